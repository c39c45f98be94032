#pragma once
#include "history/replaychunk.h"
#include "jobs/cjob.h"

#include <QList>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class JobResultListProcessor;
class Line;
class QPaintDeviceWindow;

// What the docks and the replay adapter need of an OpenGL line window (the line strips and the
// unified plot), whether it is fed live or replayed.
class GlLinePlot
{
public:
    virtual ~GlLinePlot() = default;

    virtual QPaintDeviceWindow *plotWindow() = 0;
    virtual void setActive(bool active) = 0;
    virtual void setStartTime(qint64 ms) = 0;
    virtual qint64 startTime() const = 0;
    virtual JobResultListProcessor &processor() = 0;
    // GUI thread: the lines for the job's results, then stored executions.
    virtual void onNewJobMainThread(const CJob &job) = 0;
    virtual void handleJobResultsBatch(const QList<CJob> &jobs) = 0;
    // A loader's chunk of stored executions; by default as its jobs.
    virtual void handleReplayChunk(const ReplayChunk &chunk) { handleJobResultsBatch(chunk.jobs()); }
    // Replays: a result of the layout gets its line with its first number, so a result recorded
    // only as text (or never) gets none. Off: every numeric result of the layout gets one at once.
    virtual void setLinesAtFirstNumber(bool on) = 0;

    virtual bool isFollowing() const = 0;
    virtual float viewStart() const = 0;
    virtual float viewEnd() const = 0;
    virtual void setView(float start, float end) = 0;
    // Width of the view after a reset (seconds).
    virtual float defaultViewWidth() const = 0;
    virtual QList<QSharedPointer<Line>> plotLines() const = 0;
    // The first frame shows the background while the rest is drawn unseen, a part per event-loop
    // turn (FrameWarmUp); off by default.
    virtual void setWarmUpFirstFrame(bool on) = 0;

    // Time in seconds and one column per line; false when there is no line or it cannot be written.
    virtual bool exportCsv(const QString &path) const = 0;
    // The CSV header's name of each line of plotLines(), in order.
    virtual QStringList csvNames() const = 0;
    // Name (as in the CSV header) and unit of each data column of exportCsv, in column order.
    virtual QList<QPair<QString, QString>> csvColumns() const = 0;
};
