#pragma once
#include "jobs/cjob.h"
#include "sensors/comsettings.h"

#include <QByteArray>
#include <QByteArrayView>

// The device-specific half of a serial sensor source: names the job, decodes the bytes of one
// read pass into results and says when the job is to be published. Every handler is also a QObject.
class ExtSourceDataHandler
{
public:
    virtual ~ExtSourceDataHandler() = default;

    virtual ComSettings &comSettings() = 0;
    // Decodes data into job; sets jobReady when the job is complete. May change data.
    virtual void onDataReceived(QByteArray &data, CJob &job, bool &jobReady) = 0;
    // One line of a line-mode source, without its CR; the view is valid during the call only.
    virtual void onLineReceived(QByteArrayView line, CJob &job, bool &jobReady)
    {
        QByteArray data = line.toByteArray();
        onDataReceived(data, job, jobReady);
    }
    // True while the handler holds further complete jobs from earlier data: the read loop then
    // calls onDataReceived again with no new bytes, so one pass can yield several jobs.
    virtual bool hasPendingJob() const { return false; }
};
