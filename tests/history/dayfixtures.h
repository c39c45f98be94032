#pragma once
// Day databases for the replay tests, written through the recorder's own JobDatabase.
#include "../recording/sqlitereader.h"
#include "history/executionsloader.h"
#include "recording/jobdatabase.h"

#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cmath>

namespace DayFixtures {

// A job on an ECU with one real result per name.
inline CJob realJob(const QByteArray &ecu, const QByteArray &name, const QList<QByteArray> &results)
{
    CJob job(ecu, name);
    job.title = name + " title";
    for (const QByteArray &r : results) {
        CJobResult res;
        res.name = r;
        res.unit = "rpm";
        res.format = FormatReal;
        job.addResult(res);
    }
    return job;
}

// Writes one job row with its definitions and `count` executions (value i + position / 10 at
// ts start + i); returns the row id or -1.
inline qint64 writeJob(const QString &path, const CJob &job, qint64 startMs, int count, int firstJobNum = 0,
                       bool definitions = true)
{
    JobDatabase db(QStringLiteral("fixture-writer"));
    if (!db.open(path, JobDatabase::Role::Writer))
        return -1;
    const qint64 id = db.insertJob(job, startMs);
    if (id < 0 || (definitions && !db.insertDefinitions(id, job)) || !db.beginTransaction())
        return -1;
    QVariantList ids, nums, times, vals;
    CJob run = job;
    for (int i = 0; i < count; ++i) {
        for (qsizetype r = 0; r < run.results.size(); ++r)
            run.results[r].realValue = i + double(r) / 10;
        ids.append(id);
        nums.append(firstJobNum + i);
        times.append(startMs + i);
        vals.append(QString::fromUtf8(JobDatabase::encodeValues(run)));
        if (ids.size() == 20000 || i + 1 == count) {
            if (!db.insertExecutions(ids, nums, times, vals))
                return -1;
            ids.clear();
            nums.clear();
            times.clear();
            vals.clear();
        }
    }
    if (!db.commit() || db.closeJob(id, startMs + count) != 1)
        return -1;
    return id;
}

// Runs statements through SQLite's C API; false with the error on failure.
inline bool sql(const QString &path, const QStringList &statements, QString *error = nullptr)
{
    if (!QFile::exists(path)) { // an empty file is an empty database
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
    }
    SqliteReader db(path);
    for (const QString &s : statements) {
        db.rows(s);
        if (!db.error().isEmpty()) {
            if (error)
                *error = db.error();
            return false;
        }
    }
    return db.isOpen();
}

// Collects what a loader sends and resumes after every signal (unless told to hold).
class Consumer : public QObject
{
public:
    explicit Consumer(ExecutionsLoader *loader, bool keepJobs = true) : m_loader(loader), m_keep(keepJobs)
    {
        connect(loader, &ExecutionsLoader::queryStarted, this, [this](int total, const CJob &base) {
            ++started;
            totalRows = total;
            baseJob = base;
            events.append(QStringLiteral("started %1").arg(total));
            if (autoResume)
                m_loader->resume();
        });
        connect(loader, &ExecutionsLoader::chunkReady, this,
                [this](ReplayChunk *chunk, int index, int total) {
                    sizes.append(int(chunk->size()));
                    indexes.append(index);
                    totals.append(total);
                    events.append(QStringLiteral("chunk %1").arg(chunk->size()));
                    if (m_keep)
                        jobs.append(chunk->jobs());
                    delete chunk;
                    if (autoResume)
                        m_loader->resume();
                });
        connect(loader, &ExecutionsLoader::queryFinished, this, [this](int n) {
            finished.append(n);
            events.append(QStringLiteral("finished %1").arg(n));
        });
        connect(loader, &ExecutionsLoader::error, this, [this](const QString &m) {
            errors.append(m);
            events.append(QStringLiteral("error"));
        });
        connect(loader, &ExecutionsLoader::problem, this, [this](const QString &m, const QString &d) {
            problems.append(m);
            problemDetails.append(d);
        });
    }

    // Waits for the end of the n-th query (an error or queryFinished), without polling. ms is the
    // longest silence: every query start and chunk shows the loader at work (a busy machine slows a
    // large query down, it does not stall it).
    bool waitForEnd(int n = 1, int ms = 20000)
    {
        const auto done = [&] { return finished.size() + errors.size() >= n; };
        if (done())
            return true;
        QEventLoop loop;
        QTimer silence;
        silence.setSingleShot(true);
        connect(&silence, &QTimer::timeout, &loop, &QEventLoop::quit);
        silence.start(ms);
        const auto check = [&] {
            if (done())
                loop.quit();
        };
        const auto progress = [&] { silence.start(ms); };
        const QMetaObject::Connection a =
            connect(m_loader, &ExecutionsLoader::queryFinished, &loop, check, Qt::QueuedConnection);
        const QMetaObject::Connection b =
            connect(m_loader, &ExecutionsLoader::error, &loop, check, Qt::QueuedConnection);
        const QMetaObject::Connection c =
            connect(m_loader, &ExecutionsLoader::chunkReady, &loop, progress, Qt::QueuedConnection);
        const QMetaObject::Connection d =
            connect(m_loader, &ExecutionsLoader::queryStarted, &loop, progress, Qt::QueuedConnection);
        loop.exec();
        return done();
    }

    bool autoResume = true;
    int started = 0;
    int totalRows = -1;
    CJob baseJob;
    QList<int> sizes, indexes, totals, finished;
    QList<CJob> jobs;
    QStringList errors, problems, problemDetails, events;

private:
    ExecutionsLoader *m_loader;
    bool m_keep;
};

} // namespace DayFixtures
