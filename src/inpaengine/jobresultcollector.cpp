/*
 * Groups script-reported results into whole job records. feedJobStart flushes any open job and
 * opens a new record stamped with the wall-clock start; feedResult appends while a job is open, up
 * to kMaxResultsPerJob; flush hands the record to the observer and clears it.
 */
#include "inpaengine/jobresultcollector.h"

#include "base/klog.h"
#include "inpaengine/systemfunctions.h"

#include <QDateTime>
#include <QString>

#define INPA_LOG "inpaengine"

namespace Inpa {

namespace {

QByteArray logText(const QByteArray &text)
{
    return toLogText(QString::fromUtf8(text)).toLatin1();
}

} // namespace

ResultRecord makeResultRecord(const QByteArray &name, quint8 type, const QByteArray &text,
                              const QByteArray &format)
{
    ResultRecord r;
    r.name = name;
    r.type = type;
    r.text = text;
    bool ok = false;
    // A failed parse leaves numericValid false and the value 0.0, e.g. "12,5" is not a number
    // while "12.5" is.
    const double value = text.toDouble(&ok); // always the C locale
    r.numericValid = ok;
    r.numericValue = ok ? value : 0.0;
    r.formatText = format;
    return r;
}

void JobResultCollector::feedJobStart(const QByteArray &ecu, const QByteArray &job,
                                      const QByteArray &argument1, const QByteArray &argument2, int status)
{
    flush();
    m_current = EcuJobRecord();
    m_current.ecu = ecu;
    m_current.job = job;
    m_current.argument1 = argument1;
    m_current.argument2 = argument2;
    m_current.status = status;
    m_current.startTimeMs = QDateTime::currentMSecsSinceEpoch();
    m_open = true;
    // The overflow warning is allowed again for each new job.
    m_overflowWarned = false;
    KLOG_DEBUG(INPA_LOG, "[collector] jobStart ecu=%s job=%s", logText(ecu).constData(),
               logText(job).constData());
}

void JobResultCollector::feedResult(const ResultRecord &result)
{
    if (!m_open) {
        KLOG_TRACE(INPA_LOG, "[collector] feedResult with no open job \u2014 dropped: %s",
                   logText(result.name).constData());
        return;
    }
    // E.g. the 10001st result and every later one is dropped, with a single warning.
    if (m_current.results.size() >= kMaxResultsPerJob) {
        if (!m_overflowWarned) {
            m_overflowWarned = true;
            KLOG_WARN(INPA_LOG, "[collector] job %s holds %lld results: later ones are dropped",
                      logText(m_current.job).constData(), qlonglong(kMaxResultsPerJob));
        }
        return;
    }
    m_current.results.append(result);
}

void JobResultCollector::flush()
{
    if (!m_open)
        return;
    // Closed before the observer runs; with no observer the record is discarded.
    m_open = false;
    if (observer) {
        KLOG_DEBUG(INPA_LOG, "[collector] flush job=%s results=%lld status=%d",
                   logText(m_current.job).constData(), qlonglong(m_current.results.size()), m_current.status);
        observer->onJob(m_current);
    }
    m_current = EcuJobRecord();
}

void JobResultCollector::setStatusAndFlush(int status)
{
    // With no open job the status is ignored and flush does nothing.
    if (m_open)
        m_current.status = status;
    flush();
}

} // namespace Inpa
