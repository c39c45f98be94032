// What a plot window keeps of the results nobody plots yet: the memory stays within the window's
// bound however long the job runs, the oldest runs go first, and a result ticked later shows the
// kept runs at the same times as the results plotted all along.
#include "base/appsettings.h"
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"
#include "plots/plothistory.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetcontainer.h"
#include "plots/plotwindow.h"
#include "plots/resulttablemodel.h"
#include "plots/resulttableview.h"
#include "testutil.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>

namespace {

constexpr qint64 Period = 10; // ms between runs
constexpr qint64 PauseMs = 700;

CJob pollJob(int results)
{
    CJob job("D_HIST", "STATUS_HISTORY");
    job.title = "D_HIST STATUS_HISTORY";
    for (int i = 0; i < results; ++i) {
        CJobResult r;
        r.name = "STAT_" + QByteArray::number(i) + "_WERT";
        r.format = FormatReal;
        r.type = CJobResult::typeForFormat(FormatReal);
        r.valueText = QStringLiteral("0");
        job.addResult(r);
    }
    return job;
}

// Run k: result 0 reads -k, result 1 reads k (or nothing in runs that skip it), the others k % 7.
// Values are whole numbers, exact as floats: a point's y names the run it came from.
qint64 valueOf(qsizetype result, qint64 k)
{
    return result == 0 ? -k : result == 1 ? k : k % 7;
}

CJob runOf(const CJob &job, qint64 k, qint64 time, bool skipSecond)
{
    CJob run = job;
    run.lastExecMs = time;
    for (qsizetype i = 0; i < run.results.size(); ++i) {
        CJobResult &r = run.results[i];
        r.valueText = i == 1 && skipSecond ? QStringLiteral("NAN") : QString::number(valueOf(i, k));
    }
    return run;
}

void tick(PlotWindow &w, int row)
{
    ResultTableModel *m = w.findChild<ResultTableView *>(QStringLiteral("tableView"))->resultModel();
    m->setData(m->index(row, 0), Qt::Checked, Qt::CheckStateRole);
}

const CustomQwtCurveData *curveOf(PlotWindow &w, const CJob &job, int row)
{
    const PlotWidgetContainer *container =
        w.plotWidgetMap().value(QString::fromUtf8(job.results.at(row).name), nullptr);
    if (!container || !container->widget()->curveAt(0))
        return nullptr;
    return container->widget()->curveAt(0)->curveData();
}

// Runs a window with this many results can keep within the bound (times and values alone).
qint64 runsWithin(qint64 boundBytes, int results)
{
    return boundBytes / (qint64(results) * qint64(sizeof(float)) + qint64(sizeof(qint64)));
}

} // namespace

class TstPlotHistory : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void memoryStaysWithinBound_data();
    void memoryStaysWithinBound();
    void laterTickShowsKeptRuns_data();
    void laterTickShowsKeptRuns();
    void readsValuesAsPlotsDo_data();
    void readsValuesAsPlotsDo();
    void cleanup();

private:
    QTemporaryDir m_dir;
};

void TstPlotHistory::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("HOME", m_dir.path().toUtf8());
    AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
}

void TstPlotHistory::init()
{
    AppSettings::instance().remove(QStringLiteral("graph"), QStringLiteral("historyMB"));
    AppSettings::instance().remove(QStringLiteral("graph"), QStringLiteral("maxCurvePoints"));
}

void TstPlotHistory::cleanup()
{
    init();
}

void TstPlotHistory::memoryStaysWithinBound_data()
{
    QTest::addColumn<int>("results");
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("boundMb");
    QTest::addColumn<int>("curveCap");
    QTest::newRow("200 results, 6000 runs, 1 MiB") << 200 << 6000 << 1 << 0;
    QTest::newRow("20 results, 40000 runs, 1 MiB") << 20 << 40000 << 1 << 0;
    QTest::newRow("20 results, 40000 runs, 2 MiB") << 20 << 40000 << 2 << 0;
    QTest::newRow("2 results, curve cap of 1000 first") << 2 << 5000 << 64 << 1000;
}

// The heap the runs leave behind stays within the bound, and a result ticked after them gets the
// newest kept runs, without a hole, up to the newest run.
void TstPlotHistory::memoryStaysWithinBound()
{
    QFETCH(int, results);
    QFETCH(int, runs);
    QFETCH(int, boundMb);
    QFETCH(int, curveCap);
    AppSettings::instance().setValue(QStringLiteral("graph"), QStringLiteral("historyMB"), boundMb);
    if (curveCap > 0)
        AppSettings::instance().setValue(QStringLiteral("graph"), QStringLiteral("maxCurvePoints"), curveCap);
    const qint64 bound = qint64(boundMb) << 20;
    const CJob job = pollJob(results);
    PlotWindow w(job);
    w.onNewJobMainThread(job);
    const qint64 origin = QDateTime::currentMSecsSinceEpoch();
    w.handleJobResultMainThread(JobPtr::create(runOf(job, 0, origin, false)));

    const qint64 heapBefore = TestUtil::heapBytes();
    qint64 grown = 0;
    for (qint64 k = 1; k < runs; ++k) {
        w.handleJobResultMainThread(JobPtr::create(runOf(job, k, origin + Period * k, false)));
        if (k % 997 == 0)
            grown = std::max(grown, TestUtil::heapBytes() - heapBefore);
    }
    grown = std::max(grown, TestUtil::heapBytes() - heapBefore);
    // A little for what the allocator keeps around the blocks.
    QVERIFY2(grown <= bound + bound / 16,
             qPrintable(QStringLiteral("heap grew by %1 bytes for a bound of %2").arg(grown).arg(bound)));

    tick(w, results - 1);
    const CustomQwtCurveData *curve = curveOf(w, job, results - 1);
    QVERIFY(curve);
    const qsizetype n = qsizetype(curve->size());
    const qint64 allowed = curveCap > 0 ? curveCap : runsWithin(bound, results);
    QVERIFY2(n <= allowed, qPrintable(QStringLiteral("%1 points kept, %2 allowed").arg(n).arg(allowed)));
    QVERIFY2(n >= allowed / 2, qPrintable(QStringLiteral("only %1 points kept of %2").arg(n).arg(allowed)));
    const qint64 oldest = runs - n;
    QVERIFY(oldest > 0);
    for (qsizetype i = 0; i < n; ++i) {
        const qint64 k = oldest + i;
        const QPointF p = curve->rawSample(i);
        if (p.x() != double(Period * k) || p.y() != double(valueOf(results - 1, k)))
            QFAIL(qPrintable(
                QStringLiteral("point %1 is (%2, %3), run %4 expected").arg(i).arg(p.x()).arg(p.y()).arg(k)));
    }
}

void TstPlotHistory::laterTickShowsKeptRuns_data()
{
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("pauseAfter");    // run after which polling pauses (-1: none)
    QTest::addColumn<int>("skipEvery");     // the second result is missing in every n-th run (0: never)
    QTest::addColumn<int>("firstTickAt");   // run after which the first result is ticked
    QTest::addColumn<bool>("orderChanges"); // odd runs list the results backwards
    QTest::newRow("oldest runs dropped") << 16000 << -1 << 0 << 0 << false;
    QTest::newRow("second result in two runs of three") << 16000 << -1 << 3 << 0 << false;
    QTest::newRow("pause among the kept runs") << 16000 << 14000 << 0 << 0 << false;
    QTest::newRow("pause among the dropped runs") << 16000 << 500 << 0 << 0 << false;
    QTest::newRow("first ticked after the drops began") << 16000 << 15000 << 2 << 9000 << false;
    QTest::newRow("results in changing order") << 16000 << 14000 << 3 << 0 << true;
}

// One result is plotted from the first run on; the second is ticked after the oldest runs went.
// Its points are its values of every kept run through the newest, each at its run's time (the
// time the plotted result shows for that run), and a pause parts them as it parts the plotted one.
void TstPlotHistory::laterTickShowsKeptRuns()
{
    QFETCH(int, runs);
    QFETCH(int, pauseAfter);
    QFETCH(int, skipEvery);
    QFETCH(int, firstTickAt);
    QFETCH(bool, orderChanges);
    constexpr int Results = 50;
    AppSettings::instance().setValue(QStringLiteral("graph"), QStringLiteral("historyMB"), 1);
    const CJob job = pollJob(Results);
    PlotWindow w(job);
    w.onNewJobMainThread(job);
    const qint64 origin = QDateTime::currentMSecsSinceEpoch();
    const auto timeOf = [&](qint64 k) {
        return Period * k + (pauseAfter >= 0 && k > pauseAfter ? PauseMs : 0);
    };
    const auto skipped = [&](qint64 k) { return skipEvery > 0 && k % skipEvery == 0; };
    for (qint64 k = 0; k < runs; ++k) {
        CJob run = runOf(job, k, origin + timeOf(k), skipped(k));
        if (orderChanges && k % 2 == 1)
            std::reverse(run.results.begin(), run.results.end());
        w.handleJobResultMainThread(JobPtr::create(run));
        if (k == firstTickAt)
            tick(w, 0);
        if (k == pauseAfter) {
            w.togglePause();
            w.togglePause();
        }
    }
    tick(w, 1);
    const CustomQwtCurveData *plotted = curveOf(w, job, 0);
    const CustomQwtCurveData *later = curveOf(w, job, 1);
    QVERIFY(plotted && later);
    // Ticked after the drops began, the first one too starts at its oldest kept run.
    const qint64 plottedFrom = -qint64(plotted->rawSample(0).y());
    QVERIFY(plottedFrom <= firstTickAt);
    QCOMPARE(plottedFrom > 0, firstTickAt >= runsWithin(1 << 20, Results));
    QCOMPARE(plotted->size(), size_t(runs - plottedFrom));

    // The runs the later one shows: its own values, at the times of their runs, one for each kept run.
    const qsizetype n = qsizetype(later->size());
    QVERIFY(n > 0);
    const qint64 oldest = qint64(later->rawSample(0).y());
    QVERIFY2(oldest > 0, "no run was dropped");
    const qint64 keptRuns = runs - oldest;
    QVERIFY2(keptRuns <= runsWithin(1 << 20, Results), qPrintable(QString::number(keptRuns)));
    QVERIFY2(keptRuns >= runsWithin(1 << 20, Results) / 2, qPrintable(QString::number(keptRuns)));
    qsizetype i = 0;
    bool paused = false;
    for (qint64 k = oldest; k < runs; ++k) {
        paused = paused || (pauseAfter >= 0 && k == pauseAfter + 1);
        if (skipped(k))
            continue;
        QVERIFY2(i < n, qPrintable(QStringLiteral("run %1 is missing").arg(k)));
        const QPointF p = later->rawSample(i);
        if (p.x() != double(timeOf(k)) || p.y() != double(k))
            QFAIL(qPrintable(QStringLiteral("point %1 is (%2, %3); run %4 is at %5")
                                 .arg(i)
                                 .arg(p.x())
                                 .arg(p.y())
                                 .arg(k)
                                 .arg(timeOf(k))));
        // The plotted result shows the same run at the same time.
        if (k >= plottedFrom)
            QCOMPARE(plotted->rawSample(qsizetype(k - plottedFrom)).x(), p.x());
        QCOMPARE(later->startsRun(i), paused && i > 0);
        paused = false;
        ++i;
    }
    QCOMPARE(i, n);
    QCOMPARE(later->gaps().size(), pauseAfter >= oldest ? 1 : 0);
    if (pauseAfter >= plottedFrom)
        QVERIFY(plotted->startsRun(qsizetype(pauseAfter + 1 - plottedFrom)));
}

void TstPlotHistory::readsValuesAsPlotsDo_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("plain decimals") << QStringList{
        "0",   "-0",    "7",        "12.5",     "-12.5",
        "0.1", "00012", "-273.150", "16777217", "123456789012345678901234567890"};
    QTest::newRow("exponents") << QStringList{"1.25E+02", "1.25e+02", "2.5e-3", "1E5", "-4.2E-07",
                                              "1e0",      "1e+",      "1e",     "1E-"};
    QTest::newRow("beyond a float") << QStringList{"1e39",    "-1e39",   "3.4028235e38",   "3.4028236e38",
                                                   "1e-50",   "1e-45",   "1.17549435e-38", "1e400",
                                                   "-1e-400", "4.9e-324"};
    QTest::newRow("not plain") << QStringList{".5",
                                              "5.",
                                              "+5",
                                              " 5",
                                              "5 ",
                                              "1,5",
                                              "nan",
                                              "NAN",
                                              "inf",
                                              "-inf",
                                              "abc",
                                              "",
                                              "0x10",
                                              "--1",
                                              "1.2.3",
                                              QString::fromUtf8("\u0663"),
                                              QString(50, QLatin1Char('9'))};
}

// A result ticked later must show the very values the plotted ones show: the history reads a
// text to the same float as a plot does.
void TstPlotHistory::readsValuesAsPlotsDo()
{
    QFETCH(QStringList, texts);
    const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (const QString &text : std::as_const(texts)) {
        QVERIFY2(same(PlotHistory::readValue(text), text.toFloat()),
                 qPrintable(QStringLiteral("'%1': %2 against %3")
                                .arg(text)
                                .arg(double(PlotHistory::readValue(text)))
                                .arg(double(text.toFloat()))));
    }
    // Values as results format them.
    QRandomGenerator random(105);
    for (int k = 0; k < 20000; ++k) {
        const double v = (random.generateDouble() - 0.5) * std::pow(10.0, random.bounded(-12, 13));
        for (const QString &text :
             {QString::number(v, 'f', random.bounded(7)), QString::number(v, 'E', 6),
              QString::number(v, 'g', random.bounded(1, 18)), QString::asprintf("%E", v)}) {
            if (!same(PlotHistory::readValue(text), text.toFloat()))
                QFAIL(qPrintable(QStringLiteral("'%1' is read differently").arg(text)));
        }
    }
}

QTEST_MAIN(TstPlotHistory)
#include "tst_plothistory.moc"
