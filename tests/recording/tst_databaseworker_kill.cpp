#include "recording/jobdatabase.h"
#include "sqlitereader.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// A recording process killed without warning keeps in its file every execution published a
// while before: nothing waits in memory for more company or for a clean shut-down.
class TestDatabaseWorkerKill : public QObject
{
    Q_OBJECT

private slots:
    void killedProcessKeepsExecutions()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess proc;
        proc.setProgram(QStringLiteral(KORVU_KILLEE_PATH));
        proc.setArguments({dir.path(), QStringLiteral("7")});
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start();
        QVERIFY2(proc.waitForStarted(30000), qPrintable(proc.errorString()));
        QByteArray out;
        while (!out.contains('\n') && proc.state() == QProcess::Running) {
            if (proc.waitForReadyRead(30000))
                out += proc.readAllStandardOutput();
            else
                break;
        }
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
};

QTEST_GUILESS_MAIN(TestDatabaseWorkerKill)
#include "tst_databaseworker_kill.moc"
