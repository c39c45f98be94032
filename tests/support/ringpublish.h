// Finished runs published into the ring from another thread, as the runner does, and the rows of a
// day's database counted afterwards.
#pragma once

#include "jobs/cjob.h"
#include "jobs/cjobresult.h"
#include "jobs/jobringbuffer.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QThread>

// count runs of the job with one real result "STAT_DREHZAHL_WERT" = firstValue, firstValue + 1, ...
inline void publishRuns(const CJob &job, int count, int firstValue = 0)
{
    QThread *producer = QThread::create([job, count, firstValue] {
        for (int i = 0; i < count; ++i) {
            auto run = QSharedPointer<CJob>::create(job);
            CJobResult result;
            result.name = "STAT_DREHZAHL_WERT";
            result.type = "real";
            result.format = 8;
            result.realValue = firstValue + i;
            result.valueText = QString::number(firstValue + i) + ".000";
            run->addResult(result);
            run->lastExecMs = QDateTime::currentMSecsSinceEpoch();
            JobRingBuffer::instance().push(run, 0);
        }
    });
    producer->start();
    producer->wait();
    delete producer;
}

// Rows of a table of an SQLite file, -1 when it cannot be read.
inline qint64 countRows(const QString &file, const QString &table)
{
    qint64 n = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)) && q.next())
                n = q.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return n;
}
