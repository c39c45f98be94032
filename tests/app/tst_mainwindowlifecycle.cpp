// The main window's services from construction to shut-down: what is published while the
// window lives reaches the day's database, and a disabled recorder makes no file.
#include "app/mainwindow.h"
#include "app/settingsdialog.h"
#include "base/appsettings.h"
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"
#include "jobs/qrunnerthread.h"
#include "recording/databaseworker.h"
#include "recording/jobdatabase.h"
#include "ringpublish.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

namespace {

CJob polledJob()
{
    CJob job("D_MOTOR", "STATUS_LESEN");
    return job;
}

} // namespace

class TestMainWindowLifecycle : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    QString dayFile() const { return m_dir.filePath(JobDatabase::fileNameForDate(QDate::currentDate())); }
    QStringList databaseFiles() const { return QDir(m_dir.path()).entryList({"*.db"}, QDir::Files); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath("korvu.ini"));
    }

    void init()
    {
        for (const QString &f : QDir(m_dir.path()).entryList({"*.db*"}, QDir::Files))
            QFile::remove(m_dir.filePath(f));
    }

    void recordingAtShutdown_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("recorder enabled") << true;
        QTest::newRow("recorder disabled") << false;
    }
    // A queued job runs on the (simulating) runner; every run published before the window is gone,
    // including those of the last milliseconds, is in the day's database.
    void recordingAtShutdown()
    {
        QFETCH(bool, enabled);
        AppSettings::instance().setValue("services", "database/enabled", enabled);
        AppSettings::instance().setValue("services", "runner/autostart", true);
        AppSettings::instance().setValue("ediabas", "pause_after_job", 2); // a few hundred runs a second
        JobRingCursor *published = JobRingBuffer::instance().addReader();
        {
            MainWindow w({"korvu", "simulation"});
            QCOMPARE(AppServices::databaseFolder(), QFileInfo(m_dir.path()).absoluteFilePath());
            QCOMPARE(w.services().databaseWorker() != nullptr, enabled);
            QVERIFY(w.services().runner());
            QVERIFY(w.services().runner()->isSimulation());
            // What a double-click in the ECU Jobs window does.
            CJob job = polledJob();
            QVERIFY(JobQueue::instance()->addJob(job));
            QWidget *plot = w.createPlotWindow(job, Qt::WindowFlags(0x37));
            QVERIFY(plot);
            plot->show();
            publishRuns(job, 150, 800); // runs from another producer travel the same road
            if (enabled)
                QTRY_VERIFY(countRows(dayFile(), "job_executions") > 150);
            else
                QTRY_VERIFY(JobRingBuffer::instance().head() > published->next + 200);
        }
        qint64 runs = 0;
        JobPtr run;
        int rc = 0;
        while (JobRingBuffer::instance().tryRead(published, run, rc))
            runs += run->queueKey() == polledJob().queueKey() ? 1 : 0;
        QVERIFY(runs > 150);
        if (!enabled) {
            QVERIFY2(databaseFiles().isEmpty(), qPrintable(databaseFiles().join(',')));
            return;
        }
        QCOMPARE(databaseFiles(), QStringList{JobDatabase::fileNameForDate(QDate::currentDate())});
        QCOMPARE(countRows(dayFile(), "jobs"), 1);
        QCOMPARE(countRows(dayFile(), "job_executions"), runs);
    }

    // Recording switched on while the program runs, with a job already polled; then off and on again.
    void recorderStartedLaterAndRestarted()
    {
        AppSettings::instance().setValue("services", "database/enabled", false);
        AppSettings::instance().setValue("services", "runner/autostart", false); // only this test publishes
        {
            MainWindow w({"korvu"});
            QVERIFY(!w.services().databaseWorker());
            QVERIFY(w.services().runner()->isPaused());
            CJob job = polledJob();
            QVERIFY(JobQueue::instance()->addJob(job));
            publishRuns(job, 5, 800); // not recorded: recording is off
            QVERIFY(databaseFiles().isEmpty());

            w.services().restartDatabaseWorker();
            QVERIFY(w.services().databaseWorker());
            QVERIFY(QFile::exists(dayFile()));
            publishRuns(job, 7, 800);
            QTRY_COMPARE(countRows(dayFile(), "job_executions"), 7);

            w.services().stopDatabaseWorker();
            QVERIFY(w.services().databaseWorker()->isStopRequested());
            QVERIFY(w.services().databaseWorker()->waitForWriter(30000));
            publishRuns(job, 3, 800); // taken in after the restart: the ring still holds them

            w.services().restartDatabaseWorker();
            QVERIFY(!w.services().databaseWorker()->isStopRequested());
            w.services().restartDatabaseWorker(); // running: nothing changes
            publishRuns(job, 4, 800);
        }
        QCOMPARE(countRows(dayFile(), "job_executions"), 7 + 3 + 4);
        // The stop closed the first row; the restart opened a second for the job still polled.
        QCOMPARE(countRows(dayFile(), "jobs"), 2);
    }

    // The writer stalls while runs keep coming: what does not fit the queue is lost, and the window
    // says so in the status bar; what was queued is still written once the writer moves again.
    void forcedLossShownInStatusBar()
    {
        AppSettings::instance().setValue("services", "database/enabled", true);
        AppSettings::instance().setValue("services", "runner/autostart", false);
        std::atomic<bool> stalled{true};
        {
            MainWindow w({"korvu"});
            DatabaseWorker *worker = w.services().databaseWorker();
            QVERIFY(worker);
            // The hook is only set while no writer runs.
            w.services().stopDatabaseWorker();
            QVERIFY(worker->waitForWriter(30000));
            worker->setQueueLimits(50, DatabaseWorker::DefaultMaxQueuedBytes);
            worker->setBeforeWriteHook([&stalled] {
                while (stalled)
                    QThread::msleep(1);
            });
            w.services().restartDatabaseWorker();
            CJob job = polledJob();
            QVERIFY(JobQueue::instance()->addJob(job));
            publishRuns(job, 400, 800);
            QTRY_VERIFY_WITH_TIMEOUT(
                w.statusBar()->currentMessage().startsWith(QStringLiteral("Job recording lost executions: ")),
                10000);
            QVERIFY2(w.statusBar()->currentMessage().endsWith(
                         QStringLiteral(" lost since start; details in korvu.log).")),
                     qPrintable(w.statusBar()->currentMessage()));
            QVERIFY(worker->lostCount() > 0);
            stalled = false;
            QTRY_COMPARE_WITH_TIMEOUT(quint64(worker->writtenCount() + worker->lostCount()), quint64(400),
                                      30000);
            QCOMPARE(countRows(dayFile(), "job_executions"), qint64(worker->writtenCount()));
            JobQueue::instance()->removeJob(job);
        }
    }

    // Start in the settings dialog on a recorder that was never made (switched off at start-up):
    // the recorder is made, the row follows it, and what is published is recorded.
    void settingsStartMakesTheRecorder()
    {
        AppSettings::instance().setValue("services", "database/enabled", false);
        AppSettings::instance().setValue("services", "runner/autostart", false);
        MainWindow w({"korvu"});
        QVERIFY(!w.services().databaseWorker());
        CJob job = polledJob();
        QVERIFY(JobQueue::instance()->addJob(job));
        w.findChild<QAction *>(QStringLiteral("actionSerial_Port_2"))->trigger();
        SettingsDialog *dialog = w.settingsDialog();
        QVERIFY(dialog);
        auto *status = dialog->findChild<QLabel *>(QStringLiteral("dbStatus"));
        auto *button = dialog->findChild<QPushButton *>(QStringLiteral("dbBtn"));
        QCOMPARE(status->text(), QStringLiteral("○ Stopped"));
        QCOMPARE(button->text(), QStringLiteral("Start"));

        button->click();
        QVERIFY(w.services().databaseWorker());
        QCOMPARE(status->text(), QStringLiteral("● Running  queue: 0"));
        QCOMPARE(button->text(), QStringLiteral("Stop"));
        publishRuns(job, 6, 800);
        QTRY_COMPARE(countRows(dayFile(), "job_executions"), 6);
        QCOMPARE(countRows(dayFile(), "jobs"), 1);

        button->click();
        QVERIFY(w.services().databaseWorker()->isStopRequested());
        dialog->onPollTimer();
        QCOMPARE(status->text(), QStringLiteral("○ Stopped"));
        QVERIFY(w.services().databaseWorker()->waitForWriter(30000));
        dialog->close();
    }
};

QTEST_MAIN(TestMainWindowLifecycle)
#include "tst_mainwindowlifecycle.moc"
