/*
 * Keeps one process-wide Pacing behind a mutex: pacing() returns a copy, so a caller works with
 * one consistent set even while setPacing runs. waitWhileBusy reads pollMs once at its start, and
 * readSet walks a result set by its 1-based result index.
 */
#include "jobs/ediabaspolling.h"

#include "ediabas/apiexports.h"
#include "ediabas/ediabasapi.h"

#include <QMutex>
#include <QThread>

namespace EdiabasPolling {

namespace {
constexpr int SettlePolls = 20;
// Longest sleep between stop checks.
constexpr int SleepStepMs = 10;

QMutex &pacingMutex()
{
    static QMutex m;
    return m;
}

Pacing &currentPacing()
{
    static Pacing p;
    return p;
}
} // namespace

Pacing pacing()
{
    QMutexLocker lock(&pacingMutex());
    return currentPacing();
}

void setPacing(const Pacing &p)
{
    QMutexLocker lock(&pacingMutex());
    currentPacing() = p;
}

bool sleepUnlessStopped(int ms, const std::function<bool()> &stopRequested)
{
    while (ms > 0) {
        if (stopRequested && stopRequested())
            return false;
        const int step = qMin(ms, SleepStepMs);
        QThread::msleep(step);
        ms -= step;
    }
    // A stop that arrives during the last step is still reported.
    return !(stopRequested && stopRequested());
}

Outcome waitWhileBusy(int pollLimit, const std::function<bool()> &stopRequested)
{
    const int pollMs = pacing().pollMs;
    Outcome out;
    out.state = apiState();
    while (out.state == EdiabasApi::ApiBusy) {
        QThread::msleep(pollMs);
        out.state = apiState();
        ++out.polls;
        out.stopped = stopRequested && stopRequested();
        // When a stop and the limit come together, only stopped is set.
        out.timedOut = !out.stopped && out.polls > pollLimit;
        if (out.stopped || out.timedOut) {
            apiBreak();
            while (out.state == EdiabasApi::ApiBusy && out.settlePolls < SettlePolls) {
                QThread::msleep(pollMs);
                out.state = apiState();
                ++out.settlePolls;
            }
            break;
        }
    }
    return out;
}

QList<CJobResult> readSet(int set)
{
    QList<CJobResult> list;
    quint16 count = 0;
    // A failed count read yields an empty list.
    if (!apiResultNumber(&count, quint16(set)))
        count = 0;
    char name[ApiResultBufferSize];
    char text[ApiResultBufferSize];
    for (int i = 1; i <= count; ++i) {
        // Cleared so that a call that fills nothing gives an empty name or text, not the previous
        // result's.
        name[0] = '\0';
        text[0] = '\0';
        apiResultName(name, quint16(i), quint16(set));
        apiResultText(text, name, quint16(set), "");
        // Stays −1 when the API does not report a format.
        int format = -1;
        apiResultFormat(&format, name, quint16(set));
        CJobResult r;
        r.name = QByteArray(name);
        r.displayName = r.name;
        r.format = format;
        r.type = CJobResult::typeForFormat(format);
        r.valueText = QString::fromUtf8(text);
        list.append(r);
    }
    return list;
}

} // namespace EdiabasPolling
