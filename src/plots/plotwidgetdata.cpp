/*
 * Feeds one plot. Each job result that passes the selection and reads as a finite number becomes a
 * point on the curve of its pair, and x is the job's end time minus the start time. Curves live in
 * a map keyed by pair: curveFor makes one on first use, with the point cap, colour and y-range
 * signals wired, and deleteCurves deletes them all. Colours come from window slots that are either
 * this plot's own or shared with the window's other plots. onMaxYChanged sets the y factor of the
 * other curves against the highest maximum recorded so far.
 */
#include "plots/plotwidgetdata.h"
#include "base/klog.h"
#include "base/resultcolors.h"
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"

#include <QColor>
#include <QPen>
#include <QThread>

#include <cmath>

namespace {

// The job key as UTF-8 bytes, only for the log lines' %s.
QByteArray keyText(const CJobResultPair &pair)
{
    return pair.jobKey.toUtf8();
}

} // namespace

PlotWidgetData::PlotWidgetData(QObject *parent)
    : QObject(parent), m_colourSlots(std::make_shared<ResultColors::WindowSlots>()),
      m_maxCurvePoints(CustomQwtCurveData::DefaultMaxPoints)
{
}

void PlotWidgetData::setColourSlots(std::shared_ptr<ResultColors::WindowSlots> shared)
{
    // A null pointer means own slots: a fresh, empty set replaces any shared one.
    m_sharedSlots = shared != nullptr;
    m_colourSlots = m_sharedSlots ? std::move(shared) : std::make_shared<ResultColors::WindowSlots>();
}

void PlotWidgetData::deleteCurves()
{
    for (CustomQwtCurve *curve : std::as_const(m_curveMap)) {
        curve->curveData()->clear();
        delete curve;
    }
    m_curveMap.clear();
    // Only own slots are emptied, so the next curves get colours handed out afresh.
    if (!m_sharedSlots)
        m_colourSlots->clear();
}

void PlotWidgetData::setStartTime(const qint64 &startTime)
{
    m_startTime = startTime;
    KLOG_DEBUG("plotwidgetdata", "data: set startTime %lld", startTime);
}

void PlotWidgetData::setNewestTime(qint64 elapsedMs)
{
    m_newestElapsed = elapsedMs;
    // The double copy is the x of every point appended afterwards.
    m_newestTime = double(elapsedMs);
}

void PlotWidgetData::setMaxCurvePoints(int maxPoints)
{
    // A cap below MinMaxPoints is raised to it, and curves that already exist take the new cap at
    // once.
    m_maxCurvePoints = std::max(maxPoints, int(CustomQwtCurveData::MinMaxPoints));
    for (CustomQwtCurve *curve : std::as_const(m_curveMap))
        curve->curveData()->setMaxPoints(m_maxCurvePoints);
}

// The session's colour of the result name, as every window shows it, unless another curve of the
// plot (or of the window sharing the slots) has that colour. A second curve of the same name
// (another job or ECU) goes by its job key and name.
QColor PlotWidgetData::colorFor(const CJobResultPair &pair)
{
    return ResultColors::colorFor(*m_colourSlots, QString::fromUtf8(pair.resultName), pair.jobKey);
}

void PlotWidgetData::onJobResultUpdated(const CJobResult &result, const CJob &job, int)
{
    KLOG_TRACE("plotwidgetdata", "data: >onJobResultUpdated:%s,%s,threadid:%p", qUtf8Printable(job.key()),
               result.name.constData(), static_cast<void *>(QThread::currentThread()));
    // A run that ended before the start time is dropped before the newest time is touched, so x
    // never goes below 0.
    if (m_startTime > job.lastExecMs) {
        KLOG_DEBUG("plotwidgetdata", "data: OOOOPPS, startTime > job lastexectime, diff: %lld",
                   m_startTime - job.lastExecMs);
        return;
    }
    KLOG_TRACE("plotwidgetdata", "data: lastexectime - starttime, diff: %lld", job.lastExecMs - m_startTime);
    // The newest time advances for every accepted run, even when its result is filtered out below
    // or is no number.
    setNewestTime(job.lastExecMs - m_startTime);

    const CJobResultPair pair = pairFor(job, result.name);
    // With acceptAll off, only pairs in the selected list get a curve.
    if (!m_acceptAll && !m_selectedPairs.contains(pair))
        return;

    CustomQwtCurve *curve = curveFor(pair);
    // toFloat gives 0.0 for text that is no number, so such a value is plotted as 0.
    const double y = double(result.valueText.toFloat());
    // A failed computed result reads "NAN": no point, a single one would wreck the curve's bounds.
    if (!std::isfinite(y))
        return;
    curve->appendPoint(m_newestTime, y);
    KLOG_TRACE("plotwidgetdata", "data: < onJobResultUpdated");
}

CustomQwtCurve *PlotWidgetData::curveFor(const CJobResultPair &pair)
{
    CustomQwtCurve *curve = m_curveMap.value(pair, nullptr);
    if (curve) {
        KLOG_TRACE("plotwidgetdata", "curve exists:%s,%s", keyText(pair).constData(),
                   pair.resultName.constData());
        return curve;
    }
    KLOG_DEBUG("plotwidgetdata", "curve does not exists:%s,%s", keyText(pair).constData(),
               pair.resultName.constData());
    curve = new CustomQwtCurve(pair);
    curve->curveData()->setMaxPoints(m_maxCurvePoints);
    // Each curve made here listens to the feeder's appendPoint signal, so one emit reaches every
    // curve of this feeder.
    connect(this, &PlotWidgetData::appendPoint, curve, &CustomQwtCurve::appendPoint);
    curve->setSymbol(nullptr);
    connect(curve, &CustomQwtCurve::maxYChanged, this, &PlotWidgetData::onMaxYChanged);
    connect(curve, &CustomQwtCurve::minYChanged, this, &PlotWidgetData::onMinYChanged);
    m_curveMap.insert(pair, curve);
    curve->setNominalPen(colorFor(pair), 1);
    // The curve is in the map before curveAdded is emitted, so findCurve and curveCount already
    // see it in the handlers.
    emit curveAdded(curve);
    return curve;
}

CJobResultPair PlotWidgetData::pairFor(const CJob &job, const QByteArray &resultName) const
{
    CJobResultPair pair(job, resultName);
    // The queue key replaces the job key, so one result polled on two ECUs gives two pairs and two
    // curves.
    if (m_keyByQueueKey)
        pair.jobKey = job.queueKey();
    return pair;
}

void PlotWidgetData::onMaxYChanged(CJobResultPair pair, qreal value)
{
    const double peak = m_peak;
    KLOG_DEBUG("plotwidgetdata", "max Y changed:%s,%s,%f,curves count:%d,curvePeak:%f",
               keyText(pair).constData(), pair.resultName.constData(), value, int(m_curveMap.size()), peak);
    // An empty job key in m_peakPair means no peak has been recorded yet.
    const bool hadPeak = !m_peakPair.jobKey.isEmpty();
    // Factors are set only when a peak exists and the plot has more than one curve; the first
    // maximum only records the peak.
    if (hadPeak && m_curveMap.size() > 1) {
        for (CustomQwtCurve *curve : std::as_const(m_curveMap)) {
            CustomQwtCurveData *data = curve->curveData();
            // The curve whose new maximum beats the peak keeps factor 1. Each other curve is
            // scaled to the recorded peak: with a peak of 200, a curve whose maxY is 50 gets
            // factor 4.
            if (curve->pair() == pair && value > peak) {
                data->setFactorY(1.0);
                KLOG_DEBUG("plotwidgetdata", "data:new factorY:%f for %s", 1.0, pair.resultName.constData());
                continue;
            }
            // A curve that never rose above 0 has no scale to match: it is drawn as it is.
            const double factor = data->maxY() > 0.0 ? peak / data->maxY() : 1.0;
            data->setFactorY(factor);
            KLOG_DEBUG("plotwidgetdata", "data: set factorY:%f for %s", factor,
                       curve->pair().resultName.constData());
        }
    }
    // The peak and its pair only move upward; a lower maximum of any curve leaves them as they
    // are.
    if (!hadPeak || value > peak) {
        m_peak = value;
        m_peakPair = pair;
    }
}
