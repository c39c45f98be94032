#pragma once
#include "jobs/cjobresultpair.h"

#include <QColor>
#include <QMetaType>
#include <QObject>
#include <QPolygonF>
#include <qwt_plot_curve.h>

#include <array>

class CustomQwtCurveData;

// One live curve of a plot widget: the points of one result of one job.
class CustomQwtCurve : public QObject, public QwtPlotCurve
{
    Q_OBJECT
public:
    CustomQwtCurve();
    explicit CustomQwtCurve(const CJobResultPair &pair);

    const CJobResultPair &pair() const { return m_pair; }
    CustomQwtCurveData *curveData() const { return m_data; }
    // Unscaled point; 0 for a coordinate past the end.
    QPointF sampleAt(int index) const;

    // The colour the curve is meant to have; its pen gets the colour made readable on the
    // canvas of the plot's theme (PlotWidget::applyPalette).
    QColor nominalColor() const { return m_nominalColor; }
    void setNominalPen(const QColor &colour, qreal width);
    qreal nominalWidth() const { return m_nominalWidth; }
    // A pen over the curve's own one (a paused plot's grey); releasing it gives the own colour and
    // width back.
    void holdPen(const QColor &colour, qreal width);
    void releasePen();
    bool holdsPen() const { return m_held; }

    // Draws the runs of connected points between from and to, only the part the x map shows.
    void drawSeries(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                    const QRectF &canvasRect, int from, int to) const override;

    // A range is drawn through the first, lowest, highest and last point of each pixel column
    // (on by default): a dense range costs its width, not its points.
    void setReduceDenseRanges(bool on) { m_reduceDense = on; }
    bool reducesDenseRanges() const { return m_reduceDense; }

    // The title shown for a pair: its display name, else the part between "STAT_" and "_WERT"
    // of the result name, else the result name.
    static QString titleFor(const CJobResultPair &pair);

protected:
    void drawLines(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                   const QRectF &canvasRect, int from, int to) const override;

signals:
    void maxYChanged(CJobResultPair pair, qreal value);
    void minYChanged(CJobResultPair pair, qreal value);

public slots:
    void appendPoint(qreal x, qreal y);
    void runLoop() {}

public:
    // n points at once; the extremes are signalled once, with the new ones.
    void appendPoints(const double *xs, const double *ys, qsizetype n);

private:
    void init();
    // The reduced polyline of [from, to] (see drawLines), unclipped.
    QPolygonF reducedPolyline(const QwtScaleMap &xMap, const QwtScaleMap &yMap, int from, int to,
                              bool align) const;

    // The reduced polyline of the last long range drawn. Its columns stay as they are while points
    // come: a drawing of the same range grown by new points (a redraw of part of the canvas, the next
    // tidying) computes only the columns from the last one on.
    struct Reduced
    {
        std::array<double, 8> maps{};
        double factor = 0;
        bool align = false;
        qint64 dropped = -1;
        int from = -1;
        int to = -1;
        double fromX = 0;
        qsizetype lastColumn = 0;   // first point of the last column
        qsizetype lastColumnAt = 0; // where that column starts in the polyline
        QPolygonF polyline;
    };
    mutable Reduced m_reduced;

    bool m_antialiased = true;
    bool m_reduceDense = true;
    CJobResultPair m_pair;
    CustomQwtCurveData *m_data = nullptr;
    QColor m_nominalColor{Qt::red};
    qreal m_nominalWidth = 1;
    bool m_held = false;
    QColor m_ownColor;
    qreal m_ownWidth = 1;
};

Q_DECLARE_METATYPE(CustomQwtCurve *)
