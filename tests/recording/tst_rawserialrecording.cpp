// A raw serial job queued with its ECU name in lower case, over a pty with the ECU emulator behind
// it, through the runner thread: the window of the job gets its results and the day database holds
// every execution under the name the job was queued with.
#include "../jobs/testresultwindow.h"
#include "apidouble.h"
#include "base/appsettings.h"
#include "ecuemulator.h"
#include "ediabas/ediabasapi.h"
#include "jobs/jobqueue.h"
#include "jobs/runnerservice.h"
#include "ptypair.h"
#include "recording/databaseworker.h"
#include "recording/jobdatabase.h"
#include "sqlitereader.h"
#include "testutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

namespace {

// A KWP reply to 8412F12C10188107090500076D: format byte, target, source, 6C 10, four words; the
// engine speed word at byte 5 reads 0x0C80 (1600 rpm with the table's factor 0.5).
QByteArray d73Reply()
{
    QByteArray r = QByteArray::fromHex("8AF1126C10");
    r += QByteArray::fromHex("0C800100020003");
    r.append('\x04');
    quint8 sum = 0;
    for (const char c : r)
        sum += quint8(c);
    return r + char(sum);
}

} // namespace

class TestRawSerialRecording : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_oldCwd;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        // An empty table file: the built-in table of the ECU is used.
        QVERIFY(TestUtil::writeFile(m_dir.filePath(QStringLiteral("ecudata/D73N57C0_DATATABLE")), {}));
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
        ApiDouble::setScript({});
    }
    void cleanupTestCase() { QDir::setCurrent(m_oldCwd); }

    void lowerCaseEcuKeepsItsName()
    {
        PtyPair pair;
        QVERIFY2(pair.isValid(), qPrintable(pair.errorString()));
        EcuEmulator ecu(pair);
        QList<EcuEmulator::Answer> answers;
        for (int i = 0; i < 200; ++i)
            answers.append(EcuEmulator::reply(d73Reply()));
        ecu.setAnswers(answers);
        QVERIFY(AppSettings::instance().setValue(QStringLiteral("serial"), QStringLiteral("port"),
                                                 pair.devicePort()));

        auto recorder = std::make_unique<DatabaseWorker>(m_dir.path());
        QFuture<void> writer = QtConcurrent::run([w = recorder.get()] { w->process(); });

        CJob job("d73n57c0_SERIAL", "STATUS_MESSWERTE");
        job.telegram = "8412F12C10188107090500076D";
        QVERIFY(JobQueue::instance()->addJob(job));
        TestResultWindow window;
        window.attach(&job, 2);
        RunnerService service(false);
        service.start(true);

        QTRY_VERIFY_WITH_TIMEOUT(window.resultCount() >= 5, 20000);
        const JobPtr shown = window.results().first();
        QCOMPARE(shown->ecu, QByteArray("d73n57c0_SERIAL"));
        QCOMPARE(shown->resultAt(0).name, QByteArray("STATUS_MOTORDREHZAHL_IST"));
        QCOMPARE(shown->resultAt(0).realValue, 1600.0);

        QVERIFY(service.shutdown());
        JobQueue::instance()->removeJob(job);
        recorder->flushRingBuffer();
        recorder->requestStop(true);
        writer.waitForFinished();
        const quint64 written = recorder->writtenCount();
        QVERIFY(written >= 5);
        QCOMPARE(recorder->droppedCount(), quint64(0));
        recorder.reset();

        SqliteReader reader(QDir(m_dir.path()).filePath(JobDatabase::fileNameForDate(QDate::currentDate())));
        QCOMPARE(reader.rows("SELECT prgName, name FROM jobs"),
                 (QList<QVariantList>{{"d73n57c0_SERIAL", "STATUS_MESSWERTE"}}));
        QCOMPARE(reader.count("SELECT COUNT(*) FROM job_executions"), qint64(written));
        QCOMPARE(reader.rows("SELECT name FROM result_definitions WHERE idx = 0"),
                 (QList<QVariantList>{{"STATUS_MOTORDREHZAHL_IST"}}));
    }
};

QTEST_GUILESS_MAIN(TestRawSerialRecording)
#include "tst_rawserialrecording.moc"
