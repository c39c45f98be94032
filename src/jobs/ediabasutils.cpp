#include "jobs/ediabasutils.h"

#include "base/klog.h"
#include "base/logtext.h"
#include "ediabas/ediabasapi.h"

#include <QCoreApplication>
#include <QThread>

EdiabasUtils::EdiabasUtils(QObject *parent) : QObject(parent) {}

int EdiabasUtils::execApiJob(QString ecu, QString jobName, QString params, ResultList &results)
{
    // A long job would freeze the window; the scripting service calls from its own threads.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        KLOG_ERROR("ediabas", "execApiJob %s:%s refused on the GUI thread", KLOG_TEXT(ecu),
                   KLOG_TEXT(jobName));
        emit apiFinished();
        return EdiabasApi::ApiError;
    }
    int state = EdiabasApi::ApiError;
    {
        // No events are processed while the session is held: a queued call of this thread
        // starting another job inside the recursive lock would mix the two jobs' results.
        EdiabasApi::Lock session;
        apiJob(ecu.toUtf8().constData(), jobName.toUtf8().constData(), params.toUtf8().constData(), "");
        apiState();
        const EdiabasPolling::Outcome outcome = EdiabasPolling::waitWhileBusy(PollLimit, nullptr);
        state = outcome.state;
        if (state == EdiabasApi::ApiReady) {
            quint16 count = 0;
            if (!apiResultSets(&count))
                count = 0;
            for (int set = 0; set <= count; ++set) {
                QList<CJobResult> list;
                fillResults(list, set);
                results.insert(set, list);
            }
        } else {
            const QByteArray text = apiErrorText();
            KLOG_INFO("ediabas", "execApiJob %s:%s ended in state %d: %s", KLOG_TEXT(ecu), KLOG_TEXT(jobName),
                      state, text.constData());
        }
    }
    emit apiFinished();
    return state;
}

int EdiabasUtils::execApiState()
{
    return apiState();
}

void EdiabasUtils::fillResults(QList<CJobResult> &list, int set)
{
    list.append(EdiabasPolling::readSet(set));
}
