#pragma once
#include "history/replaychunk.h"
#include "jobs/cjob.h"

#include <QList>
#include <QString>

#include <functional>

class QWidget;

// A plot that replays recorded jobs: the replay windows talk to their two plots (one strip per
// result, all results on one axis) only through this, so the Qwt plots and the GL plots can serve.
class ReplayPlot
{
public:
    enum class Kind
    {
        LineStrip,
        Unified,
    };

    virtual ~ReplayPlot() = default;

    // Inactive plots repaint only on demand (a few times a second while a replay streams in).
    virtual void setActive(bool active) = 0;
    // The time origin in ms since the epoch: a job's time is lastExecMs minus the origin.
    virtual void setStartTime(qint64 startMs) = 0;
    // Sets up the lines for the job's results; called once with the first replayed job.
    virtual void onNewJob(const CJob &job) = 0;
    virtual void handleJobResultsBatch(const QList<CJob> &jobs) = 0;
    // A loader's chunk; by default as its jobs.
    virtual void handleReplayChunk(const ReplayChunk &chunk) { handleJobResultsBatch(chunk.jobs()); }
    // The replay ended: show the whole recorded range.
    virtual void finish() = 0;

    // Follow mode: the newest part of the data is shown; off: the whole range.
    virtual bool isFollowing() const = 0;
    virtual void setFollowing(bool on) = 0;

    // Writes the plotted points as a CSV data log with its .info sidecar; false with a message.
    virtual bool exportCsv(const QString &path, const CJob &baseJob, QString *error) const = 0;
    // The same without holding up the caller where the plot can: progress gets percents, done the
    // error (empty when written), both on the calling thread. By default exportCsv at once.
    virtual void startCsvExport(const QString &path, const CJob &baseJob, const std::function<void(int)> &progress,
                                const std::function<void(const QString &)> &done)
    {
        Q_UNUSED(progress);
        QString error;
        const bool written = exportCsv(path, baseJob, &error);
        done(written ? QString() : (error.isEmpty() ? QStringLiteral("Cannot write %1.").arg(path) : error));
    }

    // The widget to dock; it owns the plot.
    virtual QWidget *widget() = 0;
};

// Makes the plots of a replay window; the widget of a new plot is a child of parent.
class ReplayPlotFactory
{
public:
    virtual ~ReplayPlotFactory() = default;
    virtual ReplayPlot *create(ReplayPlot::Kind kind, QWidget *parent) = 0;

    // The Qwt plots.
    static ReplayPlotFactory *standard();
};

// Whether a replayed result is plotted: numeric formats only, no "_EINH" and "_INFO" results.
bool isReplayedResult(const CJobResult &result);
// The title of a replayed result: its name without "STAT_", "STATUS_" and "_WERT".
QByteArray replayResultTitle(const QByteArray &name);
