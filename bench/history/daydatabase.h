#pragma once
// A day database written by the recorder's JobDatabase: executions of one job with n real results
// (1 M with 10 results, 200 k with 50; KORVU_BENCH_EXECUTIONS sets the count).
#include "recording/jobdatabase.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <map>
#include <memory>
#include <unistd.h>

struct DayDatabase
{
    QTemporaryDir dir;
    QString path;
    qint64 jobId = -1;
    int executions = 0;

    explicit DayDatabase(int results)
    {
        const QByteArray env = qgetenv("KORVU_BENCH_EXECUTIONS");
        executions = !env.isEmpty() ? env.toInt() : results <= 10 ? 1000000 : 200000;
        path = dir.filePath(QStringLiteral("2026_01_10.db"));
        CJob job("D_MOTOR", "STATUS_MESSWERTE");
        for (int r = 0; r < results; ++r) {
            CJobResult res;
            res.name = "STAT_RESULT_" + QByteArray::number(r) + "_WERT";
            res.unit = "rpm";
            res.format = FormatReal;
            job.addResult(res);
        }
        JobDatabase db(QStringLiteral("bench-writer"));
        if (!db.open(path, JobDatabase::Role::Writer))
            return;
        const qint64 start = QDateTime(QDate(2026, 1, 10), QTime(6, 0)).toMSecsSinceEpoch();
        jobId = db.insertJob(job, start);
        db.insertDefinitions(jobId, job);
        QVariantList ids, nums, times, vals;
        db.beginTransaction();
        for (int i = 0; i < executions; ++i) {
            for (int r = 0; r < results; ++r)
                job.results[r].realValue =
                    (r % 4 == 0) ? double((i + r) % 7000) : std::sin(i * 0.001 + r) * 1000.0;
            ids.append(jobId);
            nums.append(i);
            times.append(start + qint64(i) * 10);
            vals.append(QString::fromUtf8(JobDatabase::encodeValues(job)));
            if (ids.size() == 20000 || i + 1 == executions) {
                db.insertExecutions(ids, nums, times, vals);
                ids.clear();
                nums.clear();
                times.clear();
                vals.clear();
            }
        }
        db.commit();
        db.closeJob(jobId, start + qint64(executions) * 10);
        db.close();
        // On disk before anything is timed: the kernel's write-back would otherwise run during the
        // first reads.
        QFile file(path);
        if (file.open(QIODevice::ReadWrite))
            ::fsync(file.handle());
    }
};

// Made once per result count; removed with its folder when the program ends.
inline DayDatabase &dayDatabase(int results)
{
    static std::map<int, std::unique_ptr<DayDatabase>> made;
    std::unique_ptr<DayDatabase> &db = made[results];
    if (!db)
        db = std::make_unique<DayDatabase>(results);
    return *db;
}
