// The application's services without a window: everything started from the settings is stopped by
// one shut-down that returns, and the recorder goes last, so every execution published up to the
// shut-down, by the runner or by another producer, is in the day's database.
#include "app/appservices.h"
#include "base/appsettings.h"
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"
#include "jobs/qrunnerthread.h"
#include "ringpublish.h"
#include "logcapture.h"
#include "recording/databaseworker.h"
#include "recording/jobdatabase.h"
#include "remote/mcpserver.h"
#include "remote/websocketserver.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWebSocket>

namespace {

// The one job queued and counted. A fresh instance is built for each comparison, so its queueKey
// is compared value for value.
CJob polledJob()
{
    return CJob("D_MOTOR", "STATUS_LESEN");
}

} // namespace

class TestAppServices : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // Today's database file inside m_dir. The test expects the database there because initTestCase
    // makes m_dir the current directory.
    QString dayFile() const { return m_dir.filePath(JobDatabase::fileNameForDate(QDate::currentDate())); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
    }

    // Each data row gets its own settings file, named after the data tag with spaces replaced. Old
    // database files are deleted, so the row count below covers only this row's executions.
    void init()
    {
        AppSettings::instance().setFileName(
            m_dir.filePath(QStringLiteral("korvu-%1.ini")
                               .arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'))));
        for (const QString &f : QDir(m_dir.path()).entryList({"*.db*"}, QDir::Files))
            QFile::remove(m_dir.filePath(f));
    }

    void shutDownWithEveryServiceRunning_data()
    {
        QTest::addColumn<bool>("autostart");
        QTest::addColumn<bool>("remote");
        QTest::newRow("polling, remote servers with a client") << true << true;
        QTest::newRow("paused runner, remote servers with a client") << false << true;
        QTest::newRow("polling, no remote servers") << true << false;
    }
    void shutDownWithEveryServiceRunning()
    {
        QFETCH(bool, autostart);
        QFETCH(bool, remote);
        AppSettings &s = AppSettings::instance();
        s.setValue("serial", "autodetect_done", true); // no probing of this machine's ports
        s.setValue("services", "database/enabled", true);
        s.setValue("services", "runner/autostart", autostart);
        s.setValue("ediabas", "pause_after_job", 2); // a few hundred runs a second
        s.setValue("services", "websocket/enabled", remote);
        s.setValue("services", "websocket/port", 0); // any free port
        s.setValue("services", "websocket/bindHost", "127.0.0.1");
        s.setValue("mcp", "enabled", remote);
        s.setValue("mcp", "httpPort", 0);

        LogCapture mainLog("main");
        // Added before the services start, so the reader sees every execution published from here
        // on. It is removed after draining.
        JobRingCursor *published = JobRingBuffer::instance().addReader();
        QWebSocket client;
        int closeCode = -1;
        // Records the close code. 1000 is the WebSocket normal-closure code that the shut-down
        // must send to a connected client.
        connect(&client, &QWebSocket::disconnected, this, [&] { closeCode = int(client.closeCode()); });
        {
            AppServices services({"korvu", "simulation"}, nullptr);
            services.start();
            QVERIFY(services.runner());
            QVERIFY(services.runner()->isSimulation());
            QVERIFY(services.databaseWorker());
            QVERIFY(services.globalJobReceiver());
            if (remote) {
                QTRY_VERIFY(services.webSocketServer()->listeningPort() != 0);
                QTRY_VERIFY(services.mcpServer() && services.mcpServer()->isRunning());
                client.open(QUrl(
                    QStringLiteral("ws://127.0.0.1:%1/").arg(services.webSocketServer()->listeningPort())));
                QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
            }
            CJob job = polledJob();
            QVERIFY(JobQueue::instance()->addJob(job));
            if (autostart) // the runner itself publishes up to the shut-down
                QTRY_VERIFY(JobRingBuffer::instance().head() > published->next + 50);
            publishRuns(job, 200); // the last ones before the shut-down
            // Cleared so the checks below see only messages from the shut-down.
            mainLog.clear();

            services.shutDown();
            QVERIFY(!services.runner());
            QVERIFY(!services.webSocketServer());
            QVERIFY(!services.mcpServer());
            QVERIFY(!services.databaseWorker());
            services.shutDown(); // a second call finds nothing to do
        }
        // The last log line must be the database worker finishing, which shows the recorder
        // stopped after everything else.
        const QStringList lines = mainLog.messages();
        QVERIFY2(!lines.isEmpty() && lines.last() == QStringLiteral("dbWorker finished"),
                 qPrintable(lines.join('\n')));
        QVERIFY2(mainLog.matching("leaving it").isEmpty() && mainLog.matching("did not finish").isEmpty(),
                 qPrintable(lines.join('\n')));
        if (remote)
            QTRY_COMPARE(closeCode, 1000);

        qint64 runs = 0;
        JobPtr run;
        int rc = 0;
        // Drains the reader and counts executions of the polled job. The day's table must hold
        // exactly that many rows, so nothing published before the shut-down is lost.
        while (JobRingBuffer::instance().tryRead(published, run, rc))
            runs += run->queueKey() == polledJob().queueKey() ? 1 : 0;
        JobRingBuffer::instance().removeReader(published);
        QVERIFY(runs >= 200);
        QCOMPARE(countRows(dayFile(), "job_executions"), runs);
    }
};

QTEST_MAIN(TestAppServices)
#include "tst_appservices.moc"
