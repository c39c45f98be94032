// The statistics window and its two table models.
#include "app/jobqueuetablemodel.h"
#include "app/statstablemodel.h"
#include "app/statswindow.h"
#include "base/statsregistry.h"
#include "fontsheet.h"
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QThreadPool>

using korvu::MetricSnapshot;
using korvu::StatsRegistry;
using korvu::StatsTableModel;
using korvu::StatsWindow;

namespace {

// Puts one value into last, window average, minimum, maximum and rate alike, so a row shows the
// same number in every numeric column that displays it. Only the age time and the count vary
// separately.
MetricSnapshot snap(const QString &name, int kind, qint64 count, double value = 0, qint64 lastTimeMs = 0)
{
    MetricSnapshot s;
    s.name = name;
    s.kind = kind;
    s.count = count;
    s.last = value;
    s.windowAvg = value;
    s.windowMin = value;
    s.windowMax = value;
    s.rate = value;
    s.lastTimeMs = lastTimeMs;
    return s;
}

// Reads a cell's DisplayRole text, the form in which every column below is compared.
QString cell(const QAbstractItemModel &m, int row, int column)
{
    return m.data(m.index(row, column)).toString();
}

// A window with a clock the test moves.
struct ClockedWindow
{
    // The clock starts at a fixed millisecond count instead of real time, so the once-per-second
    // throttling depends only on how far a test moves now.
    qint64 now = 1'000'000;
    StatsWindow window;
    // Records each snapshotHandled emission. Its first argument tells whether the result was put
    // into the tables.
    QSignalSpy handled{&window, &StatsWindow::snapshotHandled};

    ClockedWindow()
    {
        // The lambda captures this. Members are destroyed in reverse order (spy, then window, then
        // now), so the clock stays valid for as long as the window exists.
        window.setClock([this] { return now; });
        // The window is shown because hiddenWindowDropsResults expects a hidden window's results
        // not to be applied.
        window.show();
    }
    // Waits for the computation in flight and returns whether it was shown.
    bool settle()
    {
        // An emission that already arrived is used at once; otherwise the wait lasts up to five
        // seconds, and a timeout counts as not shown. takeFirst consumes the emission, so the next
        // settle waits for a new one.
        if (handled.isEmpty() && !handled.wait(5000))
            return false;
        const bool applied = handled.takeFirst().at(0).toBool();
        return applied;
    }
};

} // namespace

class TestStatsWindow : public QObject
{
    Q_OBJECT
    static constexpr int QuietInterval = 3'600'000;

private slots:
    // No registry tick during a test: every computation is one the test started.
    void initTestCase() { StatsRegistry::instance().setInterval(QuietInterval); }

    // Ages under one second read "now". Seconds are truncated, so 59 999 ms gives 59s. From a
    // minute on, only whole minutes are shown with no hour unit, so 7 200 000 ms gives 120m.
    void ageTexts_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "now";
        QTest::newRow("999") << qint64(999) << "now";
        QTest::newRow("5 s") << qint64(5000) << "5s ago";
        QTest::newRow("59.9 s") << qint64(59999) << "59s ago";
        QTest::newRow("60 s") << qint64(60000) << "1m ago";
        QTest::newRow("90 s") << qint64(90000) << "1m ago";
        QTest::newRow("2 h") << qint64(7'200'000) << "120m ago";
    }
    void ageTexts()
    {
        QFETCH(qint64, age);
        QFETCH(QString, text);
        // Each row is turned into the pair (5 000 000 minus age, 5 000 000). The result depends
        // only on the difference, not on the current time.
        QCOMPARE(korvu::ageText(5'000'000 - age, 5'000'000), text);
    }

    void metricRows()
    {
        StatsTableModel m;
        QAbstractItemModelTester tester(&m);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The ages of 90.5 s and 5.5 s are half a unit from any boundary, so the few milliseconds
        // the test takes cannot move them to another text.
        m.setSnapshots({snap("A::timing", korvu::StatMetric::Timing, 3, 1.23456, now - 90500),
                        snap("B::gauge", korvu::StatMetric::Gauge, 0, 60.0, now - 5500),
                        snap("C::idle", 7, 0)});
        QCOMPARE(m.rowCount(), 3);
        QCOMPARE(m.columnCount(), 9);
        const QStringList headers{"Name",     "Type",     "Count",  "Last (ms)", "Avg (ms)",
                                  "Min (ms)", "Max (ms)", "Rate/s", "Age"};
        for (int c = 0; c < 9; ++c)
            QCOMPARE(m.headerData(c, Qt::Horizontal).toString(), headers.at(c));
        // Only horizontal DisplayRole headers are provided: there are no row numbers and no header
        // tooltips.
        QVERIFY(!m.headerData(0, Qt::Vertical).isValid());
        QVERIFY(!m.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());

        // Timing values get four decimals (1.23456 shows as 1.2346) and the rate gets one. A gauge
        // fills only Rate and Age. The unknown kind shows a zero average and rate but an empty
        // type, last, min, max and age.
        const QStringList timing{"A::timing", "Timing", "3",   "1.2346", "1.2346",
                                 "1.2346",    "1.2346", "1.2", "1m ago"};
        const QStringList gauge{"B::gauge", "Gauge", "0", "", "", "", "", "60.0", "5s ago"};
        const QStringList unknown{"C::idle", "", "0", "", "0.0000", "", "", "0.0", ""};
        for (int c = 0; c < 9; ++c) {
            QCOMPARE(cell(m, 0, c), timing.at(c));
            QCOMPARE(cell(m, 1, c), gauge.at(c));
            QCOMPARE(cell(m, 2, c), unknown.at(c));
        }
        // Numeric columns are right-aligned and vertically centred. The name column returns no
        // alignment, which leaves the view's default.
        QCOMPARE(m.data(m.index(0, 2), Qt::TextAlignmentRole).toInt(),
                 int(Qt::AlignRight | Qt::AlignVCenter));
        QVERIFY(!m.data(m.index(0, 0), Qt::TextAlignmentRole).isValid());
        // UserRole carries raw values: the unrounded double, the epoch milliseconds behind Age,
        // and for the Type column the metric name.
        QCOMPARE(m.data(m.index(0, 3), Qt::UserRole).toDouble(), 1.23456);
        QCOMPARE(m.data(m.index(0, 8), Qt::UserRole).toLongLong(), now - 90500);
        QCOMPARE(m.data(m.index(0, 1), Qt::UserRole).toString(), QStringLiteral("A::timing"));
    }

    void onlyChangedRowsAreSignalled()
    {
        StatsTableModel m;
        m.setSnapshots({snap("A", 0, 1, 1.0), snap("B", 0, 1, 2.0), snap("C", 0, 1, 3.0)});
        QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
        // Only B differs: its count goes from 1 to 2 and its value from 2.0 to 2.5. So one
        // dataChanged is expected, spanning B's whole row from column 0 to 8, and no reset.
        m.setSnapshots({snap("A", 0, 1, 1.0), snap("B", 0, 2, 2.5), snap("C", 0, 1, 3.0)});
        QCOMPARE(reset.count(), 0);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex(), m.index(1, 0));
        QCOMPARE(changed.first().at(1).toModelIndex(), m.index(1, 8));
        QCOMPARE(cell(m, 1, 2), QStringLiteral("2"));
        // A probe added (or gone) resets the model.
        m.setSnapshots({snap("A", 0, 1, 1.0), snap("AA", 0, 1), snap("B", 0, 2, 2.5), snap("C", 0, 1, 3.0)});
        QCOMPARE(reset.count(), 1);
        // Removing AA again is a second reset. Neither change of the row set adds a dataChanged.
        m.setSnapshots({snap("A", 0, 1, 1.0), snap("B", 0, 2, 2.5), snap("C", 0, 1, 3.0)});
        QCOMPARE(reset.count(), 2);
        QCOMPARE(changed.count(), 1);
    }

    void jobRows()
    {
        korvu::JobQueueTableModel m;
        QAbstractItemModelTester tester(&m);
        CJob never("DME", "STATUS_LESEN");
        never.virtualName = "STATUS_V";
        never.argument = "ARG1";
        never.requestorId = "plot";
        // Two empty results give the Results count "2". The job's lastExecMs is never set, so Last
        // Exec is expected to show the dash.
        never.addResult(CJobResult());
        never.addResult(CJobResult());
        CJob ran("EGS", "GANG");
        // 5.5 s back is half a second from either boundary, so it reads "5s ago".
        ran.lastExecMs = QDateTime::currentMSecsSinceEpoch() - 5500;
        m.setJobs({never, ran});
        QCOMPARE(m.columnCount(), 7);
        const QStringList headers{"ECU (prgName)", "Job Name", "Virtual Name", "Argument",
                                  "Requestor",     "Results",  "Last Exec"};
        for (int c = 0; c < 7; ++c)
            QCOMPARE(m.headerData(c, Qt::Horizontal).toString(), headers.at(c));
        const QStringList first{"DME", "STATUS_LESEN",        "STATUS_V", "ARG1", "plot",
                                "2",   QString(QChar(0x2014))};
        for (int c = 0; c < 7; ++c)
            QCOMPARE(cell(m, 0, c), first.at(c));
        QCOMPARE(cell(m, 1, 6), QStringLiteral("5s ago"));
        QCOMPARE(m.data(m.index(0, 5), Qt::TextAlignmentRole).toInt(),
                 int(Qt::AlignRight | Qt::AlignVCenter));
    }

    void windowShowsProbesAndJobs()
    {
        // Three full seconds of a 10 Hz probe, ending before the current second.
        korvu::TimingMetric probe(QStringLiteral("TestStats::tenHertz"));
        korvu::GaugeMetric gauge(QStringLiteral("TestStats::gauge"), QStringLiteral("fps"));
        StatsRegistry::instance().registerMetric(&probe);
        StatsRegistry::instance().registerMetric(&gauge);
        // Now is floored to a whole second. The thirty samples, 100 ms apart, run from 3000 ms to
        // 100 ms before it, and the expected rate 10.0 is those 30 samples over 3 seconds.
        const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
        for (int i = 0; i < 30; ++i)
            probe.recordAt(2'000'000.0, second - 3000 + i * 100);
        gauge.setValueAt(59.0, second - 100);
        CJob queued("DME", "STATUS_QUEUED");
        // The job is removed again at the end, so later tests see the queue as it was.
        QVERIFY(JobQueue::instance()->addJob(queued));

        ClockedWindow w;
        QCOMPARE(w.window.windowTitle(), QStringLiteral("Korvu Stats"));
        QCOMPARE(w.window.size(), QSize(1200, 700));
        // The registry tick is an hour away, so this is the computation started when the window
        // appeared.
        QVERIFY(w.settle());
        const StatsTableModel *m = w.window.metricsModel();
        // Other metrics registered in the process may be listed as well, so the rows are found by
        // name rather than by position.
        int probeRow = -1;
        int gaugeRow = -1;
        for (int r = 0; r < m->rowCount(); ++r) {
            if (cell(*m, r, 0) == QLatin1String("TestStats::tenHertz"))
                probeRow = r;
            if (cell(*m, r, 0) == QLatin1String("TestStats::gauge"))
                gaugeRow = r;
        }
        QVERIFY(probeRow >= 0 && gaugeRow >= 0);
        QCOMPARE(cell(*m, probeRow, 7), QStringLiteral("10.0"));
        QCOMPARE(cell(*m, probeRow, 2), QStringLiteral("30"));
        QCOMPARE(cell(*m, probeRow, 3), QStringLiteral("2.0000"));
        // A gauge keeps a count of 0 and leaves Last through Max empty.
        QCOMPARE(cell(*m, gaugeRow, 2), QStringLiteral("0"));
        for (int c = 3; c <= 6; ++c)
            QVERIFY(cell(*m, gaugeRow, c).isEmpty());
        // The counts are found by text among all labels. The metric label must match the model's
        // row count, whatever else is registered.
        const QList<QLabel *> labels = w.window.findChildren<QLabel *>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [&](QLabel *l) {
            return l->text() == QStringLiteral("%1 metrics").arg(m->rowCount());
        }));
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [&](QLabel *l) { return l->text() == QStringLiteral("1 job in queue"); }));
        QCOMPARE(cell(*w.window.jobsModel(), 0, 1), QStringLiteral("STATUS_QUEUED"));
        JobQueue::instance()->removeJob(queued);
        StatsRegistry::instance().unregisterMetric(&probe);
        StatsRegistry::instance().unregisterMetric(&gauge);
    }

    // The font set the way the Themes dialog sets it: at 14 pt the tables' rows show their lines
    // whole, and after 9 pt again they are as compact as before.
    void rowsFollowFont()
    {
        // The guard clears the application sheet even when a failed check returns early, so later
        // tests start without the font sheet.
        auto reset = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        qApp->setStyleSheet(FontSheet::sized(9));
        ClockedWindow w;
        QVERIFY(w.settle());
        const QList<QTableView *> views = w.window.findChildren<QTableView *>();
        QCOMPARE(views.size(), 2);
        // A row holds a line when its default height, less the 1-pixel grid line if the grid is
        // shown, is at least the font's line height.
        const auto holdsLine = [](const QTableView *view) {
            return view->verticalHeader()->defaultSectionSize() - (view->showGrid() ? 1 : 0) >=
                   QFontMetrics(view->font()).height();
        };
        QList<int> compact;
        for (const QTableView *view : views) {
            QVERIFY(holdsLine(view));
            // The 9 pt heights are kept so the later return to 9 pt can be checked to restore them
            // exactly.
            compact << view->verticalHeader()->defaultSectionSize();
        }
        qApp->setStyleSheet(FontSheet::sized(14));
        for (const QTableView *view : views) {
            // The QTRY macros keep processing events until the condition holds or time runs out,
            // since the views may pick up the new sheet only through events.
            QTRY_COMPARE(view->font().pointSize(), 14);
            QTRY_VERIFY2(holdsLine(view),
                         qPrintable(QString::number(view->verticalHeader()->defaultSectionSize())));
        }
        qApp->setStyleSheet(FontSheet::sized(9));
        for (int i = 0; i < views.size(); ++i)
            QTRY_COMPARE(views.at(i)->verticalHeader()->defaultSectionSize(), compact.at(i));
    }

    // The two counts in words that fit the number.
    void countTexts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("metrics");
        QTest::addColumn<QString>("jobs");
        // Only 1 takes the singular; 0 and 11 take the plural like 2.
        QTest::newRow("none") << 0 << "0 metrics"
                              << "0 jobs in queue";
        QTest::newRow("one") << 1 << "1 metric"
                             << "1 job in queue";
        QTest::newRow("two") << 2 << "2 metrics"
                             << "2 jobs in queue";
        QTest::newRow("eleven") << 11 << "11 metrics"
                                << "11 jobs in queue";
    }
    void countTexts()
    {
        QFETCH(int, count);
        QFETCH(QString, metrics);
        QFETCH(QString, jobs);
        QList<CJob> queued;
        QList<MetricSnapshot> snapshots;
        for (int i = 0; i < count; ++i) {
            // Each job gets a distinct name, and each addJob must succeed.
            queued << CJob("DME", "STATUS_COUNT_" + QByteArray::number(i));
            QVERIFY(JobQueue::instance()->addJob(queued.last()));
            snapshots << snap(QStringLiteral("Count::%1").arg(i), korvu::StatMetric::Timing, 1);
        }
        ClockedWindow w;
        w.settle(); // the registry's own snapshot, started with the window
        // From here on the window reads this fixed list instead of the registry, so its metric
        // label counts exactly the rows given.
        w.window.setSnapshotSource([snapshots] { return snapshots; });
        // Two seconds on the clock passes the once-per-second limit checked in
        // atMostOneUpdatePerSecond, so this refresh is applied.
        w.now += 2000;
        w.window.refresh();
        QVERIFY(w.settle());
        QStringList texts;
        for (const QLabel *label : w.window.findChildren<QLabel *>())
            texts << label->text();
        // The jobs are removed before the checks, so a failing check does not leave them queued
        // for the next test.
        for (CJob &job : queued)
            JobQueue::instance()->removeJob(job);
        QVERIFY2(texts.contains(metrics), qPrintable(texts.join(" | ")));
        QVERIFY2(texts.contains(jobs), qPrintable(texts.join(" | ")));
    }

    // "Results" and "Last Exec" come from each job's last finished execution; a job that never ran
    // shows 0 and the dash.
    void jobColumnsFromTheLastExecution()
    {
        CJob ran("DME", "STATUS_RAN"), idle("DME", "STATUS_IDLE");
        QVERIFY(JobQueue::instance()->addJob(ran));
        QVERIFY(JobQueue::instance()->addJob(idle));
        StatsWindow window;
        // create builds a copy of ran, and the copy gets the execution time and three results. The
        // queued ran has neither, so the expected "3" can only come from the pushed execution.
        auto done = QSharedPointer<CJob>::create(ran);
        done->lastExecMs = QDateTime::currentMSecsSinceEpoch() - 5000;
        for (const char *name : {"STAT_A", "STAT_B", "STAT_C"}) {
            CJobResult r;
            r.name = name;
            done->addResult(r);
        }
        JobRingBuffer::instance().push(done, 0);
        // The job table is refreshed directly, without showing the window or waiting for a
        // snapshot.
        window.refreshJobQueue();
        const auto *m = window.jobsModel();
        // Rows are keyed by job name, so the order of the queue's rows is not relied on.
        QMap<QString, QStringList> rows;
        for (int r = 0; r < m->rowCount(); ++r)
            rows.insert(cell(*m, r, 1), {cell(*m, r, 5), cell(*m, r, 6)});
        QCOMPARE(rows.value("STATUS_RAN").value(0), QStringLiteral("3"));
        // Last Exec is compared with ageText of the same time, so the check holds whatever age
        // text the pushed time produces.
        QCOMPARE(rows.value("STATUS_RAN").value(1),
                 korvu::ageText(done->lastExecMs, QDateTime::currentMSecsSinceEpoch()));
        QCOMPARE(rows.value("STATUS_IDLE"), (QStringList{"0", QStringLiteral("\u2014")}));
        JobQueue::instance()->removeJob(ran);
        JobQueue::instance()->removeJob(idle);
    }

    void atMostOneUpdatePerSecond()
    {
        ClockedWindow w;
        QVERIFY(w.settle());
        // The spy starts after the first computation, so it counts only resets that follow the new
        // probe.
        QSignalSpy reset(w.window.metricsModel(), &QAbstractItemModel::modelReset);
        korvu::TimingMetric probe(QStringLiteral("TestStats::new"));
        StatsRegistry::instance().registerMetric(&probe);

        // Offsets are measured from the first applied computation. 500 and 999 ms are dropped.
        // 1000 is applied and starts a new second, so 1999 (999 ms later) is dropped and 2000 is
        // applied.
        const QList<std::pair<qint64, bool>> steps{
            {500, false}, {999, false}, {1000, true}, {1999, false}, {2000, true}};
        const qint64 start = w.now;
        for (const auto &[at, applied] : steps) {
            w.now = start + at;
            w.window.refresh();
            QCOMPARE(w.settle(), applied);
        }
        // The new probe was shown by a reset, once.
        QCOMPARE(reset.count(), 1);
        StatsRegistry::instance().unregisterMetric(&probe);
    }

    void pauseFreezesResumeUpdates()
    {
        ClockedWindow w;
        QVERIFY(w.settle());
        // findChild returns the first QPushButton found, which the test expects to be the pause
        // button.
        auto *pause = w.window.findChild<QPushButton *>();
        QVERIFY(pause);
        QCOMPARE(pause->text(), QStringLiteral("Pause"));
        pause->click();
        QCOMPARE(pause->text(), QStringLiteral("Resume"));
        w.now += 5000;
        // The registry's update signal is emitted directly, because its timer is set to an hour.
        emit StatsRegistry::instance().metricsUpdated();
        // While paused, the signal neither starts a computation nor marks a refresh as pending,
        // and a 200 ms wait sees no result.
        QVERIFY(!w.window.isRefreshPending());
        QVERIFY(!w.handled.wait(200));
        pause->click();
        QCOMPARE(pause->text(), QStringLiteral("Pause"));
        // Resuming starts a refresh at once, and it is reported as pending until its result
        // arrives.
        QVERIFY(w.window.isRefreshPending());
        QVERIFY(w.settle());
    }

    void hiddenWindowDropsResults()
    {
        ClockedWindow w;
        QVERIFY(w.settle());
        w.window.hide();
        // Five seconds is past the once-per-second limit, so the hidden window is the only reason
        // for a result not to be shown.
        w.now += 5000;
        w.window.refresh();
        // settle gives false both for a result that came back unapplied and for none within the
        // timeout.
        QVERIFY(!w.settle());
        w.window.show();
        // The clock is not moved after showing. This refresh is applied at the same time, so the
        // dropped result did not count as an update.
        w.window.refresh();
        QVERIFY(w.settle());
    }

    void twoWindowsShareTheRegistry()
    {
        StatsRegistry &registry = StatsRegistry::instance();
        // Counts are taken relative to this starting value, so the check holds whatever subscribed
        // earlier.
        const int before = registry.subscriberCount();
        korvu::TimingMetric probe(QStringLiteral("TestStats::shared"));
        registry.registerMetric(&probe);
        // first is created on the heap so it can be deleted while second lives, showing that the
        // count drops by one.
        auto *first = new StatsWindow;
        StatsWindow second;
        QCOMPARE(registry.subscriberCount(), before + 2);
        QVERIFY(registry.isTimerActive());
        // The window's own choice is not applied when it opens; a user's choice is, for both.
        QCOMPARE(registry.interval(), QuietInterval);
        // Choosing index 1 in the window's first combo box is expected to set the shared registry
        // to 1000 ms.
        second.findChild<QComboBox *>()->setCurrentIndex(1);
        QCOMPARE(registry.interval(), 1000);
        delete first;
        QCOMPARE(registry.subscriberCount(), before + 1);
        // Recording still works with one subscriber left.
        probe.record(qint64(1000));
        QCOMPARE(probe.snapshot().count, 1);
        // Puts back the hour interval for the tests that follow.
        registry.setInterval(QuietInterval);
        registry.unregisterMetric(&probe);
    }

    // Under AddressSanitizer this also shows the pool task never touches the deleted window.
    void closingWhileASnapshotRuns()
    {
        // Shared pointers let the lambda, which is copied into the window and run on a pool
        // thread, keep the semaphores alive after the window is deleted.
        auto started = std::make_shared<QSemaphore>();
        auto release = std::make_shared<QSemaphore>();
        auto *window = new StatsWindow;
        // The source signals that it has started and then blocks until released, which holds one
        // computation in flight.
        window->setSnapshotSource([started, release] {
            started->release();
            release->acquire();
            return StatsRegistry::instance().snapshots();
        });
        window->show();
        // The constructor's computation used the registry; wait for it, then start a blocked one.
        QSignalSpy handled(window, &StatsWindow::snapshotHandled);
        QVERIFY(handled.wait(5000));
        window->refresh();
        // tryAcquire confirms the blocked computation is running before the window is deleted.
        QVERIFY(started->tryAcquire(1, 5000));
        delete window;
        // Releasing lets the pool task finish after its window is gone.
        release->release();
        // Waiting for the pool and then processing events handles anything the finished task
        // queued while the test is still running.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(TestStatsWindow)
#include "tst_statswindow.moc"
