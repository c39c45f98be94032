/*
 * Detects the engine ECU variant through the EDIABAS API. detect() claims the session from the
 * runner. detectWithSession() then opens a fresh session and runs INITIALISIERUNG on each group
 * file in groupFiles() order through execApiJob(). execApiJob() polls until the job is no longer
 * busy and reads its result sets, and the first non-empty VARIANTE ends the search. API call
 * sequences run under EdiabasApi::Lock, and the thread's interruption flag is checked between
 * groups, while polling and during pauses.
 */
#include "ecu/ecudetectworker.h"

#include "base/klog.h"
#include "ediabas/ediabasapi.h"
#include "jobs/ediabassessionclaim.h"

#include <QThread>

namespace {

constexpr const char *Log = "ecudetectworker";
// Passed to waitWhileBusy as its poll limit; beyond it the job counts as timed out.
constexpr int PollLimit = 200;
const QString JobName = QStringLiteral("INITIALISIERUNG");

bool stopRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

// Logging helper: an empty error text prints as (null) rather than as nothing.
QByteArray orNull(const QByteArray &text)
{
    return text.isEmpty() ? QByteArray("(null)") : text;
}

} // namespace

EcuDetectWorker::EcuDetectWorker(QRunnerThread *runner) : m_runner(runner) {}

QStringList EcuDetectWorker::groupFiles()
{
    return {QStringLiteral("D_0012"), QStringLiteral("D_MOTOR"), QStringLiteral("D_MOTOR2"),
            QStringLiteral("G_MOTOR"), QStringLiteral("G_MOTOR2")};
}

void EcuDetectWorker::detect()
{
    emit started();
    QString ecu;
    {
        // The claim lives only in this block, so it is released before ecuDetected or
        // detectionFailed is emitted.
        EdiabasSessionClaim claim(m_runner, QStringLiteral("ECU detection"),
                                  EdiabasPolling::pacing().releaseTimeoutMs);
        // A window closed while the runner was handing over wants nothing more.
        if (claim.isHeld() && !stopRequested())
            ecu = detectWithSession();
        else
            emit progress(claim.errorText()); // nothing was called
    }
    // An empty name ends in detectionFailed, whether it comes from a refused claim, a stop or no
    // VARIANTE in any group; finished follows in every case.
    if (!ecu.isEmpty())
        emit ecuDetected(ecu);
    else
        emit detectionFailed();
    emit finished();
}

QString EcuDetectWorker::detectWithSession()
{
    const EdiabasPolling::Pacing pacing = EdiabasPolling::pacing();
    bool opened = false;
    QByteArray openError;
    {
        EdiabasApi::Lock lock;
        // Whatever session is open (the runner has released its own) ends; ours is a fresh one.
        apiEnd();
        KLOG_DEBUG(Log, "apistate: %d, before apiInit", apiState());
        KLOG_DEBUG(Log, "code: %d", apiErrorCode());
        KLOG_DEBUG(Log, "error: %s", orNull(apiErrorText()).constData());
        KLOG_DEBUG(Log, "doing apiInit");
        opened = apiInit();
        KLOG_DEBUG(Log, "apiInit==%d", int(opened));
        // The error text is read while the lock is still held, so no other caller can touch the
        // session first.
        if (!opened)
            openError = apiErrorText();
    }
    // A failed open skips every group and ends the detection with an empty name.
    if (!opened) {
        emit progress(
            QStringLiteral("EDIABAS could not be opened: %1").arg(QString::fromLocal8Bit(openError)));
        return {};
    }
    EdiabasPolling::sleepUnlessStopped(pacing.initPauseMs, stopRequested);
    KLOG_DEBUG(Log, "post-apiInit delay done");

    QString found;
    for (const QString &group : groupFiles()) {
        if (stopRequested()) {
            KLOG_DEBUG(Log, "detect: interruption requested, aborting loop");
            break;
        }
        emit progress(QStringLiteral("Querying: ") + group);
        ResultList results;
        const int state = execApiJob(group, JobName, QString(), results);
        if (state == EdiabasApi::ApiReady) {
            // Searches set by set and stops at the first non-empty VARIANTE; an empty VARIANTE
            // lets the search go on to later results and sets.
            for (int i = 0; i < results.size() && found.isEmpty(); ++i) {
                for (const CJobResult &r : results.value(i)) {
                    KLOG_DEBUG(Log, "set: %d, name: %s, res: %s", i, r.name.constData(),
                               qUtf8Printable(r.valueText));
                    if (r.name != "VARIANTE")
                        continue;
                    KLOG_DEBUG(Log, "variante: %s", qUtf8Printable(r.valueText));
                    if (!r.valueText.isEmpty()) {
                        found = r.valueText;
                        KLOG_DEBUG(Log, "ecu found: %s", qUtf8Printable(found));
                        break;
                    }
                }
            }
            if (!found.isEmpty())
                break;
        } else {
            // A failed group is reported through progress with EDIABAS's error text, and the next
            // group is tried.
            KLOG_DEBUG(Log, "error: %s", m_lastError.isEmpty() ? "(null)" : qUtf8Printable(m_lastError));
            emit progress(m_lastError);
        }
    }
    // Reached after every successful open, whether the loop found a name, ran out of groups or was
    // stopped, so the session opened here is ended.
    EdiabasApi::Lock lock;
    apiEnd();
    return found;
}

int EcuDetectWorker::execApiJob(QString ecu, const QString &jobName, QString jobArgs, ResultList &results)
{
    KLOG_DEBUG(Log, ">execApiJob: %s, %s, %s", qUtf8Printable(ecu), qUtf8Printable(jobName),
               qUtf8Printable(jobArgs));
    const EdiabasPolling::Pacing pacing = EdiabasPolling::pacing();
    // The job, its polls and its result reads stay together on the session.
    EdiabasApi::Lock lock;
    // Cleared first, so a successful job leaves no stale error from an earlier group.
    m_lastError.clear();
    apiJob(ecu.toUtf8().constData(), jobName.toUtf8().constData(), jobArgs.toUtf8().constData(), "");
    const EdiabasPolling::Outcome outcome = EdiabasPolling::waitWhileBusy(PollLimit, stopRequested);
    const int state = outcome.state;
    KLOG_DEBUG(Log, "state=%d", state);
    if (outcome.stopped) {
        KLOG_DEBUG(Log, "execApiJob: interruption requested, calling apiBreak()");
    } else if (outcome.timedOut) {
        KLOG_DEBUG(Log, "timeout after %d polls, calling apiBreak()", outcome.polls);
        KLOG_DEBUG(Log, "apiBreak settled after %d polls, state=%d", outcome.settlePolls, state);
    }
    if (state == EdiabasApi::ApiReady) {
        // When apiResultSets fails, sets stays 0 and only set 0 is read.
        quint16 sets = 0;
        if (!apiResultSets(&sets))
            sets = 0;
        KLOG_DEBUG(Log, "sets: %d", int(sets));
        // Reads sets 0 through sets inclusive: with sets = 2 the list gets keys 0, 1 and 2.
        for (int j = 0; j <= sets; ++j) {
            QList<CJobResult> list;
            fillResults(list, j);
            results.insert(j, list);
        }
        KLOG_DEBUG(Log, "result sets count: %d", int(results.size()));
    } else {
        m_lastError = QString::fromLocal8Bit(apiErrorText());
        KLOG_DEBUG(Log, "state=%d, err=%s", state,
                   m_lastError.isEmpty() ? "(null)" : qUtf8Printable(m_lastError));
        // A job still busy after waitWhileBusy gave up gets the session ended and reopened under
        // the same lock, with the reset and init pauses, so the next group starts on a fresh
        // session; the returned state stays busy.
        if (state == EdiabasApi::ApiBusy) {
            KLOG_WARN(Log, "EDIABAS stuck in APIBUSY after apiBreak(), resetting session");
            apiEnd();
            QThread::msleep(pacing.resetPauseMs);
            const bool ok = apiInit();
            KLOG_DEBUG(Log, "apiInit after reset==%d", int(ok));
            EdiabasPolling::sleepUnlessStopped(pacing.initPauseMs, stopRequested);
        }
    }
    KLOG_DEBUG(Log, "<execApiJob");
    return state;
}

// Appends rather than replaces, so results keeps whatever the caller put in it before.
void EcuDetectWorker::fillResults(QList<CJobResult> &results, int set)
{
    const QList<CJobResult> read = EdiabasPolling::readSet(set);
    KLOG_DEBUG(Log, "fillResults: set=%d", set);
    KLOG_DEBUG(Log, "%d results in set %d", int(read.size()), set);
    for (const CJobResult &r : read)
        KLOG_DEBUG(Log, "name: %s, val: %s", r.name.constData(), qUtf8Printable(r.valueText));
    results.append(read);
}
