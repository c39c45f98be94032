#pragma once
#include "jobs/cjobresultpair.h"

#include <QMetaType>
#include <QObject>
#include <qwt_plot_curve.h>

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

    // The title shown for a pair: its display name, else the part between "STAT_" and "_WERT"
    // of the result name, else the result name.
    static QString titleFor(const CJobResultPair &pair);

signals:
    void maxYChanged(CJobResultPair pair, qreal value);
    void minYChanged(CJobResultPair pair, qreal value);

public slots:
    void appendPoint(qreal x, qreal y);
    void runLoop() {}

private:
    void init(bool withStartPoint);

    bool m_antialiased = true;
    CJobResultPair m_pair;
    CustomQwtCurveData *m_data = nullptr;
};

Q_DECLARE_METATYPE(CustomQwtCurve *)
