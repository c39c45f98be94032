#pragma once
#include <QColor>
#include <QLineF>
#include <QList>
#include <QPointF>
#include <QTimer>
#include <qwt_plot_picker.h>

class CustomQwtCurve;
class QwtPlotTextLabel;

// Shows the values of every visible curve at the mouse's x position in the top-left corner of
// the plot, interpolated between the neighbouring points, and signals the value of the first
// visible curve. Refreshes are debounced to one per 50 ms of movement.
class CurveTracker : public QwtPlotPicker
{
    Q_OBJECT
public:
    struct CurveInfo
    {
        QString name;
        double value = 0;
    };

    explicit CurveTracker(QWidget *canvas);

    QwtText trackerTextF(const QPointF &pos) const override;
    QRect trackerRect(const QFont &font) const override;

    // The segment of the curve's unscaled points that holds x; a null line when there is none.
    static QLineF segmentAt(const CustomQwtCurve *curve, double x);
    // The y of the line at x.
    static double valueAt(const QLineF &line, double x);

    // Curves were shown, hidden or removed: a label on show is built again at the last position.
    void curvesChanged();
    // Detaches and deletes the label (the plot widget calls it before it goes).
    void removeLabel();
    // Text and background of the label and the colour of the tracker line, from the plot's theme.
    void setColors(const QColor &text, const QColor &background);
    QwtPlotTextLabel *label() const { return m_label; }

signals:
    void mouseValueChanged(QString resultName, QString valueString, QString unit);
    void curveInfos(QList<CurveTracker::CurveInfo> infos);
    void allowUpdate(bool update);

public slots:
    void onSelected(const QPointF &pos);
    void onMoved(const QPointF &point);
    void onTimer();
    void updateTrackerDisplay();

protected:
    // The mouse left the canvas: the label goes with it, so it is not left behind in the
    // picture (or in an exported one).
    void widgetLeaveEvent(QEvent *event) override;

private:
    void refreshLabel(const QPointF &pos);
    QList<CustomQwtCurve *> curves() const;

    QTimer m_allowanceTimer;
    bool m_updatesAllowed = false;
    QwtPlotTextLabel *m_label = nullptr;
    QTimer m_refreshTimer;
    QPointF m_lastPosition;
    bool m_refreshPending = false;
    QColor m_textColor{Qt::black};
    QColor m_backgroundColor{QStringLiteral("#EEEEEE")};
};
