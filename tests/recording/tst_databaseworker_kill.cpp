#include "recording/jobdatabase.h"
#include "sqlitereader.h"

#include <QDateTime>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 kOnDiskWithinMs = 250;

// Starts the recording helper; false when it does not say it is ready.
bool startKillee(QProcess &proc, const QString &dir, const QString &mode, QByteArray &out)
{
    proc.setProgram(QStringLiteral(KORVU_KILLEE_PATH));
    proc.setArguments({dir, mode});
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc.start();
    if (!proc.waitForStarted(30000))
        return false;
    while (!out.contains('\n') && proc.state() == QProcess::Running && proc.waitForReadyRead(30000))
        out += proc.readAllStandardOutput();
    return out.contains('\n');
}

} // namespace

// A recording process killed without warning keeps in its file every execution published a
// while before: nothing waits in memory for more company, for the GUI thread or for a clean
// shut-down.
class TestDatabaseWorkerKill : public QObject
{
    Q_OBJECT

private slots:
    void killedProcessKeepsExecutions()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess proc;
        QByteArray out;
        QVERIFY2(startKillee(proc, dir.path(), QStringLiteral("7"), out), qPrintable(proc.errorString()));
        QCOMPARE(out.trimmed(), QByteArray("published 7"));

        // Well past the 250 ms within which a published execution must be on disk.
        QTest::qWait(1000);
        proc.kill();
        QVERIFY(proc.waitForFinished(30000));
        QCOMPARE(proc.exitStatus(), QProcess::CrashExit);

        SqliteReader reader(dir.filePath(JobDatabase::fileNameForDate(QDate::currentDate())));
        QVERIFY2(reader.isOpen(), qPrintable(reader.error()));
        QCOMPARE(reader.count("SELECT COUNT(*) FROM job_executions"), 7);
        QCOMPARE(reader.rows("SELECT vals FROM job_executions ORDER BY jobNum LIMIT 2"),
                 (QList<QVariantList>{{"[0]"}, {"[1]"}}));
        // The row stays open: nobody closed it.
        QCOMPARE(reader.count("SELECT COUNT(*) FROM jobs WHERE endTime = 0"), 1);
    }

    // The helper's GUI thread sleeps 400 ms of every second (from "ready" on: 0-400, 1000-1400, ...)
    // while executions are published every 5 ms; killed in the middle or at the end of a stall.
    void killedDuringGuiStall_data()
    {
        QTest::addColumn<int>("killAfterMs");
        QTest::newRow("end of the first stall") << 390;
        QTest::newRow("350 ms into the second stall") << 1350;
    }
    void killedDuringGuiStall()
    {
        QFETCH(int, killAfterMs);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess proc;
        QByteArray out;
        QVERIFY2(startKillee(proc, dir.path(), QStringLiteral("stall"), out), qPrintable(proc.errorString()));
        QVERIFY(out.startsWith("ready\n"));
        QElapsedTimer sinceReady;
        sinceReady.start();
        while (sinceReady.elapsed() < killAfterMs) {
            proc.waitForReadyRead(int(std::max<qint64>(1, killAfterMs - sinceReady.elapsed())));
            out += proc.readAllStandardOutput();
        }
        const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
        proc.kill();
        QVERIFY(proc.waitForFinished(30000));
        QCOMPARE(proc.exitStatus(), QProcess::CrashExit);
        out += proc.readAllStandardOutput();

        SqliteReader reader(dir.filePath(JobDatabase::fileNameForDate(QDate::currentDate())));
        QVERIFY2(reader.isOpen(), qPrintable(reader.error()));
        QSet<QString> stored;
        for (const QVariantList &row : reader.rows("SELECT vals FROM job_executions"))
            stored.insert(row.value(0).toString());

        int due = 0;
        for (const QByteArray &line : out.split('\n').mid(1)) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 2)
                continue;
            if (fields[1].toLongLong() >= killedAt - kOnDiskWithinMs)
                continue;
            ++due;
            const QString vals = QStringLiteral("[%1]").arg(QString::fromLatin1(fields[0]));
            QVERIFY2(stored.contains(vals), qPrintable(QStringLiteral("execution %1, published %2 ms before "
                                                                      "the kill, is not in the file")
                                                           .arg(QString::fromLatin1(fields[0]))
                                                           .arg(killedAt - fields[1].toLongLong())));
        }
        QVERIFY2(due > 5, qPrintable(QString::number(due)));
    }
};

QTEST_GUILESS_MAIN(TestDatabaseWorkerKill)
#include "tst_databaseworker_kill.moc"
