#pragma once
#include "base/resultcolorindex.h"
#include "jobs/cjob.h"
#include "jobs/cjobresultpair.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <memory>

class CustomQwtCurve;

// The data feeder of one plot widget: turns (result, job) pairs into points, one curve per
// job key and result name. x is the job's end time in ms since the start time, kept as a
// 64-bit integer and as a double (exact to the millisecond for far longer than any session).
class PlotWidgetData : public QObject
{
    Q_OBJECT
public:
    explicit PlotWidgetData(QObject *parent = nullptr);

    QList<CustomQwtCurve *> curves() const { return m_curveMap.values(); }
    CustomQwtCurve *findCurve(const CJobResultPair &pair) const { return m_curveMap.value(pair, nullptr); }
    int curveCount() const { return int(m_curveMap.size()); }
    // Deletes every curve and empties the map.
    void deleteCurves();

    void setStartTime(const qint64 &startTime);
    qint64 startTime() const { return m_startTime; }
    qint64 newestElapsed() const { return m_newestElapsed; }
    double newestTime() const { return m_newestTime; }
    void setNewestTime(qint64 elapsedMs);

    bool acceptAll() const { return m_acceptAll; }
    void setAcceptAll(bool accept) { m_acceptAll = accept; }
    QList<CJobResultPair> selectedPairs() const { return m_selectedPairs; }
    // Pairs and curves keyed by the queue key (job key and ECU) instead of the job key: the same
    // job polled on two ECUs gives two curves.
    void setKeyByQueueKey(bool on) { m_keyByQueueKey = on; }
    bool keyByQueueKey() const { return m_keyByQueueKey; }
    // The pair under which a result of the job is plotted.
    CJobResultPair pairFor(const CJob &job, const QByteArray &resultName) const;
    void setSelectedPairs(const QList<CJobResultPair> &pairs) { m_selectedPairs = pairs; }
    // The curve of the pair, made (and announced by curveAdded) on first use.
    CustomQwtCurve *curveFor(const CJobResultPair &pair);

    double peak() const { return m_peak; }
    void setPeak(double peak) { m_peak = peak; }
    // Point cap of each curve (applied to existing and new curves).
    void setMaxCurvePoints(int maxPoints);
    int maxCurvePoints() const { return m_maxCurvePoints; }

    // The nominal colour of a new curve of the pair: the session's colour of its result name,
    // unless another curve of the plot has that colour already.
    QColor colorFor(const CJobResultPair &pair);
    // Colours handed out across the plots of one window (null: this plot's own). Shared colours
    // outlive the curves: a result keeps its colour in the window after a reset.
    void setColourSlots(std::shared_ptr<ResultColors::WindowSlots> shared);

signals:
    void appendPoint(qreal x, qreal y);
    void curveAdded(const CustomQwtCurve *curve);

public slots:
    void onJobResultUpdated(const CJobResult &result, const CJob &job, int result_ = 0);
    void onMaxYChanged(CJobResultPair pair, qreal value);
    void onMinYChanged(CJobResultPair, qreal) {}

private:
    QMap<CJobResultPair, CustomQwtCurve *> m_curveMap;
    std::shared_ptr<ResultColors::WindowSlots> m_colourSlots;
    bool m_sharedSlots = false;
    QList<CJobResultPair> m_selectedPairs;
    qint64 m_startTime = 0;
    qint64 m_newestElapsed = 0;
    double m_newestTime = 0.0;
    bool m_acceptAll = true;
    bool m_keyByQueueKey = false;
    double m_peak = 0.0;
    CJobResultPair m_peakPair;
    int m_maxCurvePoints;
};
