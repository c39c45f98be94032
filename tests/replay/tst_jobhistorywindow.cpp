// The Job History window: the listing of day databases, replaying a job into an analysis, the
// protection against double loads, errors in the strip, Cancel and closing during a load.
#include "../history/dayfixtures.h"
#include "plots/replaydock.h"
#include "recordingplot.h"
#include "replay/jobhistorywindow.h"
#include "replay/replayanalysis.h"
#include "replay/replayprogress.h"

#include <QDockWidget>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Milliseconds since the epoch for the given day of the fixture month at h:m:s, in local time.
qint64 at(int day, int h, int m, int s = 0)
{
    return QDateTime(QDate(2025, 1, day), QTime(h, m, s)).toMSecsSinceEpoch();
}

} // namespace

class TestJobHistoryWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Ids that writeJob returned for the RPM job and for the job with no executions, both stored
    // in m_day30.
    qint64 m_rpmId = 0, m_emptyId = 0;
    QString m_day30;

    // The window on the fixture folder; the scan has ended.
    std::unique_ptr<JobHistoryWindow> window(TestHost *host, RecordingPlotFactory *factory,
                                             QStringList *statuses = nullptr)
    {
        // The scan begins when the window is constructed; its statuses are watched until the final
        // count arrives.
        auto w = std::make_unique<JobHistoryWindow>(host, nullptr, m_dir.path(), factory);
        bool finished = false;
        // Connected only while this frame lives: later statuses must not reach its locals.
        const QMetaObject::Connection watch =
            connect(w.get(), &JobHistoryWindow::statusChanged, this, [&, statuses](const QString &text) {
                if (statuses)
                    statuses->append(text);
                // finished latches true; progress lines also contain "jobs loaded", as in "Reading
                // 1/1 databases — 2 jobs loaded", hence the Reading check.
                finished = finished ||
                           (!text.startsWith("Reading") && (text.contains(QLatin1String("jobs loaded")) ||
                                                            text.contains(QLatin1String("job loaded"))));
            });
        // Returns null if the final status does not arrive within 20 seconds, and callers verify
        // the pointer.
        const bool scanned = QTest::qWaitFor([&] { return finished; }, 20000);
        disconnect(watch);
        if (!scanned)
            return nullptr;
        return w;
    }

    // Fills only id, dbFile, name and displayName, and narrows the id to int.
    JobData job(qint64 id, const QString &db, const QString &name = QStringLiteral("x"))
    {
        JobData d;
        d.id = int(id);
        d.dbFile = db;
        d.name = name;
        d.displayName = name;
        return d;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_day30 = m_dir.filePath(QStringLiteral("2025_01_30.db"));
        const QString day31 = m_dir.filePath(QStringLiteral("2025_01_31.db"));
        using DayFixtures::realJob;
        using DayFixtures::writeJob;
        // The RPM job is written with 12000 executions and EMPTY with none; each writeJob returns
        // the job's id, which is positive on success.
        m_rpmId =
            writeJob(m_day30, realJob("DME", "RPM", {"STAT_RPM_WERT", "LOAD"}), at(30, 14, 5, 9), 12000);
        m_emptyId = writeJob(m_day30, realJob("DME", "EMPTY", {"A"}), at(30, 10, 0), 0);
        QVERIFY(m_rpmId > 0 && m_emptyId > 0);
        // A_JOB and B_JOB go into the later day's database with 3 executions each.
        QVERIFY(writeJob(day31, realJob("EGS", "A_JOB", {"A"}), at(31, 9, 0), 3) > 0);
        QVERIFY(writeJob(day31, realJob("EGS", "B_JOB", {"B"}), at(31, 12, 0), 3) > 0);
        // broken.db holds 4096 filler bytes and no database, so the scan reports it unreadable.
        QFile broken(m_dir.filePath(QStringLiteral("broken.db")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write(QByteArray(4096, 'x'));
    }

    void listing()
    {
        TestHost host;
        RecordingPlotFactory factory;
        QStringList statuses;
        auto w = window(&host, &factory, &statuses);
        QVERIFY(w);
        // The first status counts three databases: the two day files and broken.db.
        QCOMPARE(statuses.first(), QStringLiteral("Reading 0/3 databases"));
        // The four jobs come from the two readable files, and broken.db is named both in the final
        // status and in the strip's tool tip.
        QVERIFY2(statuses.last().startsWith(QStringLiteral("4 jobs loaded")), qPrintable(statuses.last()));
        QVERIFY2(statuses.last().contains(QStringLiteral("broken.db")), qPrintable(statuses.last()));
        QVERIFY(w->statusLabel()->toolTip().contains(QStringLiteral("broken.db")));

        QStringList names;
        // Each item carries its JobData under Qt::UserRole; newest first gives B_JOB at 12:00 and
        // A_JOB at 9:00 on the later day, then RPM at 14:05 and EMPTY at 10:00.
        for (int i = 0; i < w->listWidget()->count(); ++i)
            names.append(w->listWidget()->item(i)->data(Qt::UserRole).value<JobData>().name);
        QCOMPARE(names, (QStringList{"B_JOB", "A_JOB", "RPM", "EMPTY"}));
        // The static getDbFiles also lists broken.db, first in its list.
        QCOMPARE(JobHistoryWindow::getDbFiles(m_dir.path()).first(),
                 m_dir.filePath(QStringLiteral("broken.db")));
    }

    // A press, a second press and an activation (a double click) load the job once.
    void replay()
    {
        TestHost host;
        RecordingPlotFactory factory;
        auto w = window(&host, &factory);
        QVERIFY(w);
        QList<QWidget *> opened;
        connect(w.get(), &JobHistoryWindow::analysisOpened, this, [&](QWidget *f) { opened.append(f); });
        // Item 2 is the RPM job in the newest-first list.
        QListWidgetItem *rpm = w->listWidget()->item(2);
        // The signals are emitted directly, one after another, before any load can finish; only
        // one analysis may open.
        emit w->listWidget()->itemPressed(rpm);
        emit w->listWidget()->itemPressed(rpm);
        emit w->listWidget()->itemActivated(rpm);
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 20000);
        // A later load that ends runs after any queued duplicate.
        QStringList statuses;
        connect(w.get(), &JobHistoryWindow::statusChanged, this,
                [&](const QString &t) { statuses.append(t); });
        // Job 9999 does not exist, so this load ends with an Error status and opens nothing;
        // opened still being 1 afterwards shows that no duplicate RPM load opened a second
        // analysis.
        w->openJob(job(9999, m_day30));
        QTRY_VERIFY_WITH_TIMEOUT(!statuses.isEmpty() && statuses.last().startsWith("Error"), 20000);
        QCOMPARE(opened.size(), 1);

        QCOMPARE(factory.made.size(), 2);
        // The RPM job was written at 14:05:09, and that time becomes each plot's start time and
        // its job's lastExecMs.
        const qint64 start = at(30, 14, 5, 9);
        for (const auto &plot : factory.made) {
            QVERIFY(plot);
            QCOMPARE(plot->startTime, start);
            QCOMPARE(plot->newJobs.size(), 1);
            QCOMPARE(plot->newJobs.first().lastExecMs, start);
            // 12000 executions in chunks of 5000 give batches of 5000, 5000 and 2000.
            QCOMPARE(plot->batches, (QList<int>{5000, 5000, 2000}));
            // Each plot is made inactive first and finished last.
            QCOMPARE(plot->calls.first(), QStringLiteral("active 0"));
            QCOMPARE(plot->calls.last(), QStringLiteral("finish"));
            QCOMPARE(plot->parentWidget() != nullptr, true);
        }
        auto *frame = qobject_cast<QMainWindow *>(opened.first());
        QVERIFY(frame);
        QMdiSubWindow *sub = host.area.subWindowList().value(0);
        QVERIFY(sub);
        QCOMPARE(sub->windowTitle(), QStringLiteral("Job Analysis: RPM"));
        // The sub-window opens at 900 by 700 with a title naming the job.
        QCOMPARE(sub->size(), QSize(900, 700));
        const QList<QDockWidget *> docks = frame->findChildren<QDockWidget *>();
        QCOMPARE(docks.size(), 2);
        QStringList files;
        for (QDockWidget *dock : docks) {
            auto *bar = qobject_cast<DockTitleBar *>(dock->titleBarWidget());
            QVERIFY(bar);
            files.append(bar->exportFileName());
            // The line strip dock sits at the top and the unified dock at the bottom, told apart
            // by the suffix of the export name.
            QCOMPARE(frame->dockWidgetArea(dock), bar->exportFileName().endsWith("_linestrip.csv")
                                                      ? Qt::TopDockWidgetArea
                                                      : Qt::BottomDockWidgetArea);
        }
        files.sort();
        // Export names join the job name, the start time and the plot kind.
        QCOMPARE(files, (QStringList{"RPM_2025-01-30_14-05-09_linestrip.csv",
                                     "RPM_2025-01-30_14-05-09_unified.csv"}));
        QCOMPARE(docks.first()->windowTitle().contains(QStringLiteral("RPM [2025-01-30 14:05:09]")), true);

        // Closing the analysis frees its plots.
        sub->close();
        // Polled rather than checked once, since the plots may go only after the event loop runs.
        QTRY_VERIFY(!factory.made.first() && !factory.made.last());
    }

    // A result recorded as text in every execution gets no line (the plots are offered it, and
    // draw a line from a first number only); the status names it, not as a warning.
    void textResultSaid()
    {
        // A folder of its own, so the shared fixture folder keeps its job count.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString db = dir.filePath(QStringLiteral("2025_01_29.db"));
        CJob recorded = DayFixtures::realJob("DME", "STATE", {"STAT_V_WERT"});
        CJobResult text;
        text.name = "JOB_STATUS";
        text.format = FormatText;
        text.valueText = QStringLiteral("OKAY");
        // The text result is prepended, so it comes first among the job's results.
        recorded.results.prepend(text);
        const qint64 id = DayFixtures::writeJob(db, recorded, at(29, 8, 0), 10);
        QVERIFY(id > 0);
        TestHost host;
        RecordingPlotFactory factory;
        JobHistoryWindow w(&host, nullptr, dir.path(), &factory);
        QStringList statuses;
        connect(&w, &JobHistoryWindow::statusChanged, this, [&](const QString &t) { statuses.append(t); });
        // Waiting for exactly this text means the scan of this folder has ended before openJob.
        QTRY_VERIFY_WITH_TIMEOUT(!statuses.isEmpty() && statuses.last() == QLatin1String("1 job loaded"),
                                 20000);
        w.openJob(job(id, db, QStringLiteral("STATE")));
        QTRY_VERIFY_WITH_TIMEOUT(statuses.last().startsWith("10 executions"), 20000);
        QCOMPARE(statuses.last(),
                 QStringLiteral("10 executions of STATE loaded — 1 text result not plotted: JOB_STATUS"));
        QCOMPARE(w.statusLabel()->styleSheet(), statusStyleSheet(StatusTone::Normal));
        for (const auto &plot : factory.made) {
            QVERIFY(plot);
            // Each plot is offered both results, the text one included.
            QCOMPARE(plot->newJobs.first().results.size(), 2);
        }
    }

    // The strip counts jobs and unreadable databases in words that fit the number.
    void countTexts_data()
    {
        QTest::addColumn<int>("jobs");
        QTest::addColumn<int>("broken");
        QTest::addColumn<QString>("progress");
        QTest::addColumn<QString>("finished");
        // The database count is one for the day file when any job is written, plus one for each
        // broken file: two jobs and two broken files give 3/3, and no job and no broken file give
        // 0/0.
        QTest::newRow("no job") << 0 << 0 << "Reading 0/0 databases — 0 jobs loaded"
                                << "0 jobs loaded";
        QTest::newRow("one job") << 1 << 0 << "Reading 1/1 databases — 1 job loaded"
                                 << "1 job loaded";
        QTest::newRow("two jobs") << 2 << 0 << "Reading 1/1 databases — 2 jobs loaded"
                                  << "2 jobs loaded";
        QTest::newRow("one unreadable database") << 1 << 1 << "Reading 2/2 databases — 1 job loaded"
                                                 << "1 job loaded — 1 database unreadable: b0.db";
        QTest::newRow("two unreadable databases") << 2 << 2 << "Reading 3/3 databases — 2 jobs loaded"
                                                  << "2 jobs loaded — 2 databases unreadable: b1.db, b0.db";
    }
    void countTexts()
    {
        QFETCH(int, jobs);
        QFETCH(int, broken);
        QFETCH(QString, progress);
        QFETCH(QString, finished);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString db = dir.filePath(QStringLiteral("2025_01_29.db"));
        for (int i = 0; i < jobs; ++i)
            QVERIFY(DayFixtures::writeJob(db,
                                          DayFixtures::realJob("DME", "JOB_" + QByteArray::number(i), {"A"}),
                                          at(29, 8, i), 2) > 0);
        for (int i = 0; i < broken; ++i) {
            // Broken files are named b0.db, b1.db and so on, each holding 4096 filler bytes.
            QFile file(dir.filePath(QStringLiteral("b%1.db").arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'x'));
        }
        TestHost host;
        RecordingPlotFactory factory;
        JobHistoryWindow w(&host, nullptr, dir.path(), &factory);
        QStringList statuses;
        connect(&w, &JobHistoryWindow::statusChanged, this, [&](const QString &t) { statuses.append(t); });
        // The first status that is not a Reading line is the final one.
        QTRY_VERIFY_WITH_TIMEOUT(!statuses.isEmpty() && !statuses.last().startsWith("Reading"), 20000);
        QCOMPARE(statuses.last(), finished);
        // The progress line with the final counts, once its pace allows another.
        const auto progressShown = [&] {
            // Invoked by name through the meta-object; the lambda is true once a Reading line has
            // been emitted, which may take several polls.
            QMetaObject::invokeMethod(&w, "updateProgressLabel");
            return statuses.last().startsWith("Reading");
        };
        QTRY_VERIFY_WITH_TIMEOUT(progressShown(), 5000);
        QCOMPARE(statuses.last(), progress);
    }

    void failures_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::addColumn<QString>("message");
        // "no executions" opens the EMPTY job, which has 0 executions; "no such job" opens id
        // 4242, which is not in the database.
        QTest::newRow("no executions") << true << QStringLiteral("Error: No executions for jobId %1");
        QTest::newRow("no such job") << false << QStringLiteral("Error: jobId 4242 not found");
    }
    void failures()
    {
        QFETCH(bool, empty);
        QFETCH(QString, message);
        TestHost host;
        RecordingPlotFactory factory;
        auto w = window(&host, &factory);
        QVERIFY(w);
        QStringList statuses;
        connect(w.get(), &JobHistoryWindow::statusChanged, this,
                [&](const QString &t) { statuses.append(t); });
        w->openJob(job(empty ? m_emptyId : 4242, m_day30));
        QTRY_VERIFY_WITH_TIMEOUT(!statuses.isEmpty() && statuses.last().startsWith("Error"), 20000);
        // Only the no-executions message carries the job's id.
        QCOMPARE(statuses.last(), empty ? message.arg(m_emptyId) : message);
        QVERIFY(w->statusLabel()->styleSheet().contains(QStringLiteral("#ff6666")));
        // A failed load adds no sub-window and makes no plot.
        QCOMPARE(host.area.subWindowList().size(), 0);
        QVERIFY(factory.made.isEmpty());
    }

    // Cancel at the first chunk: the load ends, no further chunk, nothing opens, the window works on.
    void cancel()
    {
        TestHost host;
        RecordingPlotFactory factory;
        auto w = window(&host, &factory);
        QVERIFY(w);
        // At the unified plot's first batch, the progress is visible with a maximum of 12000
        // executions, and Cancel is clicked from inside that batch.
        factory.onBatch = [&](RecordingPlot *plot) {
            if (plot->kind == ReplayPlot::Kind::Unified && plot->batches.size() == 1) {
                QVERIFY(w->progress()->isVisibleTo(w.get()));
                QCOMPARE(w->progress()->bar()->maximum(), 12000);
                w->progress()->cancelButton()->click();
            }
        };
        QStringList statuses;
        connect(w.get(), &JobHistoryWindow::statusChanged, this,
                [&](const QString &t) { statuses.append(t); });
        w->openJob(job(m_rpmId, m_day30));
        QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(QStringLiteral("Loading cancelled.")), 20000);
        // A short wait gives any chunk that would follow the cancel a chance to arrive before the
        // checks.
        QTest::qWait(50);
        QCOMPARE(factory.made.size(), 2);
        QVERIFY(!factory.made.first()); // the discarded analysis freed its plots
        // No sub-window was added, and the progress is hidden again.
        QCOMPARE(host.area.subWindowList().size(), 0);
        QVERIFY(!w->progress()->isVisibleTo(w.get()));

        factory.onBatch = nullptr;
        QList<QWidget *> opened;
        connect(w.get(), &JobHistoryWindow::analysisOpened, this, [&](QWidget *f) { opened.append(f); });
        // A second openJob of the same job, with the hook cleared, opens one analysis.
        w->openJob(job(m_rpmId, m_day30));
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 20000);
    }

    // Deleting the window in the middle of a load, and closing an analysis before its splitter step.
    void closeDuringLoad()
    {
        TestHost host;
        RecordingPlotFactory factory;
        auto w = window(&host, &factory);
        QVERIFY(w);
        // Ownership leaves the unique_ptr, so deleteLater can delete the window without a second
        // delete at the end of the scope.
        JobHistoryWindow *raw = w.release();
        bool deleted = false;
        connect(raw, &QObject::destroyed, this, [&] { deleted = true; });
        // Every batch asks again for deletion; the window goes when the event loop next runs after
        // the first request.
        factory.onBatch = [&](RecordingPlot *) { raw->deleteLater(); };
        raw->openJob(job(m_rpmId, m_day30));
        QTRY_VERIFY_WITH_TIMEOUT(deleted, 20000);
        // Both plots are freed along with the window.
        QTRY_VERIFY(!factory.made.first() && !factory.made.last());

        factory.onBatch = nullptr;
        // A new window on the same host; window() waits until its scan has ended.
        auto w2 = window(&host, &factory);
        QVERIFY(w2);
        QList<QWidget *> opened;
        connect(w2.get(), &JobHistoryWindow::analysisOpened, this, [&](QWidget *f) { opened.append(f); });
        w2->openJob(job(m_rpmId, m_day30));
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 20000);
        // The sub-window is closed as soon as analysisOpened has arrived.
        host.area.subWindowList().first()->close();
        QTest::qWait(200); // past the splitter step
        // The closed sub-window is gone from the area.
        QCOMPARE(host.area.subWindowList().size(), 0);
    }
};

// Creates the application object the widgets need and runs each private slot, data rows included.
QTEST_MAIN(TestJobHistoryWindow)
#include "tst_jobhistorywindow.moc"
