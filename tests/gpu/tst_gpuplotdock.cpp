// The docks of the GL line windows: title bar, follow kept in step with the window, default file
// names, and the export through the save dialog with its .info sidecar, read back by the job
// history's CSV reader.
#include "base/appsettings.h"
#include "gpu/gpuplotdock.h"
#include "gpu/linestripwindow.h"
#include "gpu/unifiedlineplot.h"
#include "history/csvjobexecutionsloader.h"
#include "history/csvjobparser.h"
#include "history/replaychunk.h"
#include "plots/replaydock.h"

#include <QDockWidget>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QXmlStreamReader>
#include <functional>

namespace {

// Builds a result with FormatReal and the given value; the unit defaults to empty, and the export
// test expects an empty unit to produce no unit element in the sidecar.
CJobResult real(const QByteArray &name, double value, const QByteArray &unit = QByteArray())
{
    CJobResult r;
    r.name = name;
    r.format = FormatReal;
    r.realValue = value;
    r.unit = unit;
    return r;
}

// Runs f on the next modal dialog once it shows.
void onModal(std::function<void(QWidget *)> f)
{
    // The timer has no parent and polls every 20 ms. It must be armed before the click that opens
    // the dialog, because the dialog's exec blocks the caller. Once a modal widget shows, the
    // timer stops and deletes itself, so f runs only once.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, f] {
        if (QWidget *w = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            f(w);
        }
    });
    timer->start();
}

// Answers the save dialog with a path (empty: Cancel) and keeps the path it proposed.
void answerSaveDialog(const QString &path, QString *proposed = nullptr)
{
    // Replaces the save dialog: the hook stores the path the dock offered in *proposed and returns
    // the given path, so an empty path reaches the dock the same way a Cancel would.
    setExportPathHook([path, proposed](QWidget *, const QString &, const QString &offered) {
        if (proposed)
            *proposed = offered;
        return path;
    });
}

// Closes the next message box and keeps its title and text.
void closeMessageBox(QString *text)
{
    onModal([text](QWidget *w) {
        // QVERIFY inside the lambda only returns from the lambda; a failure is still recorded
        // against the running test.
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        *text = box->windowTitle() + QLatin1Char('|') + box->text();
        box->accept();
    });
}

} // namespace

class TstGpuPlotDock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void titleBar();
    void followFollowsTheWindow();
    void defaultNames_data();
    void defaultNames();
    void exportThroughDocks_data();
    void exportThroughDocks();
    void exportRefused();
    void namesNeedingQuotes_data();
    void namesNeedingQuotes();
    void sidecarWithoutColumns();

private:
    // A frame with both docks over windows fed three jobs.
    struct Frame
    {
        // The main window is a member, so it is destroyed with the Frame. The two windows are
        // created without a parent and are handed to createWindowContainer in build.
        QMainWindow main;
        LineStripWindow *strips = new LineStripWindow;
        UnifiedLinePlot *unified = new UnifiedLinePlot;
        // Both dock pointers stay null until build creates the docks.
        QDockWidget *stripDock = nullptr;
        QDockWidget *unifiedDock = nullptr;
    };
    // With feed false the windows get the job but receive no runs, so they hold no lines.
    void build(Frame &f, const CJob &job, bool feed);
    // Holds the settings file and the logging path; defaultNames expects default export paths to
    // land in this directory.
    QTemporaryDir m_dir;
    // Start time of both windows in milliseconds; sidecarWithoutColumns expects it back as the
    // starttime element.
    qint64 m_origin = 1700000000000;
};

void TstGpuPlotDock::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Points the settings at a file inside the temporary directory before any test reads them.
    AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
    // The logging path is set to the temporary directory, and defaultNames checks that exported
    // files default to this same directory.
    AppSettings::instance().setValue(QStringLiteral("logging"), QStringLiteral("logfilepath"), m_dir.path());
}

void TstGpuPlotDock::build(Frame &f, const CJob &job, bool feed)
{
    // Both windows are cast to their GlLinePlot base so that one loop can set the start time and
    // the unit keeping on each.
    for (GlLinePlot *p : {static_cast<GlLinePlot *>(f.strips), static_cast<GlLinePlot *>(f.unified)}) {
        p->setStartTime(m_origin);
        // Keeps units on the processed results; the export test expects degC to reach the sidecar.
        p->processor().setKeepUnits(true);
    }
    f.strips->setJob(job);
    f.unified->setJob(job);
    if (feed) {
        // Each window learns the job before it gets any result.
        f.strips->onNewJobMainThread(job);
        f.unified->onNewJobMainThread(job);
        // Three runs at 0, 500 and 1000 ms after the origin, each value raised by i. The last run
        // therefore carries 90+2=92 and 800+2=802 at 1 s, which is the exported row "1,92,802".
        for (int i = 0; i < 3; ++i) {
            CJob run = job;
            run.lastExecMs = m_origin + 500 * i;
            for (CJobResult &r : run.results)
                r.realValue += i;
            f.strips->handleJobResultMainThread(run);
            f.unified->handleJobResultMainThread(run);
        }
    }
    // Both docks use the base name "a b:c/d"; the export test expects it to turn into "a_b-c_d" in
    // the proposed file names.
    f.stripDock = createLineStripDock(&f.main, f.strips, QWidget::createWindowContainer(f.strips),
                                      &f.strips->job(), "LineStrip: X", "LineStrip: X", "a b:c/d");
    f.unifiedDock = createUnifiedPlotDock(&f.main, f.unified, QWidget::createWindowContainer(f.unified),
                                          &f.unified->job(), "Unified: X", "Unified: X", "a b:c/d");
    f.main.addDockWidget(Qt::TopDockWidgetArea, f.stripDock);
    f.main.addDockWidget(Qt::BottomDockWidgetArea, f.unifiedDock);
}

void TstGpuPlotDock::titleBar()
{
    // A title bar with no dock: its follow button stays hidden, and only closeRequested reports
    // the close click.
    DockTitleBar loose(QStringLiteral("Plot"));
    QSignalSpy closes(&loose, &DockTitleBar::closeRequested);
    loose.closeButton()->click();
    QCOMPARE(closes.size(), 1);
    QVERIFY(loose.followButton()->isHidden());
    QCOMPARE(loose.saveButton()->toolTip(), QStringLiteral("Export data to CSV"));
    QCOMPARE(loose.followButton()->toolTip(), QStringLiteral("Follow live data (F)"));
    QVERIFY(!loose.saveButton()->icon().isNull());
    QSignalSpy toggles(&loose, &DockTitleBar::followToggled);
    // Setting the check from code must not emit followToggled, which the count of 0 confirms.
    loose.setFollowChecked(true);
    QVERIFY(loose.followButton()->isChecked());
    QCOMPARE(toggles.size(), 0);

    QMainWindow main;
    QWidget content;
    // The dock gets the title label text "T" and the window title "W" separately, and the
    // callbacks passed do nothing.
    QDockWidget *dock = makeFollowingPlotDock(&main, &content, "T", "W", "x.csv",
                                              {[](QWidget *) {}, [] { return false; }, [](bool) {}, nullptr});
    main.addDockWidget(Qt::TopDockWidgetArea, dock);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main, 30000));
    auto *bar = qobject_cast<DockTitleBar *>(dock->titleBarWidget());
    QVERIFY(bar);
    QCOMPARE(bar->titleLabel()->text(), QStringLiteral("T"));
    QCOMPARE(dock->windowTitle(), QStringLiteral("W"));
    QVERIFY(!bar->followButton()->isHidden());
    QSignalSpy dockCloses(bar, &DockTitleBar::closeRequested);
    // Inside a dock, the close button hides the dock instead of emitting closeRequested, so the
    // spy stays at 0.
    bar->closeButton()->click();
    QVERIFY(!dock->isVisible());
    QCOMPARE(dockCloses.size(), 0);
}

void TstGpuPlotDock::followFollowsTheWindow()
{
    Frame f;
    // The job is never fed, but the windows are still live, so both start out following.
    build(f, CJob("D_MOTOR", "STATUS"), false);
    auto *stripBar = qobject_cast<DockTitleBar *>(f.stripDock->titleBarWidget());
    auto *unifiedBar = qobject_cast<DockTitleBar *>(f.unifiedDock->titleBarWidget());
    // Live windows: both follow from the start; the button turns it off and on again.
    QVERIFY(stripBar->followButton()->isChecked());
    QVERIFY(unifiedBar->followButton()->isChecked());
    QVERIFY(f.unified->isFollowing());
    // The window stops following at once, while the button's checked state catches up later, hence
    // the QTRY with a 1 s limit.
    unifiedBar->followButton()->click();
    QVERIFY(!f.unified->isFollowing());
    QTRY_VERIFY_WITH_TIMEOUT(!unifiedBar->followButton()->isChecked(), 1000);
    unifiedBar->followButton()->click();
    QVERIFY(f.unified->isFollowing());
    QVERIFY(unifiedBar->followButton()->isChecked());
    // A replayed (inactive) window refuses: the button is unchecked again within 250 ms.
    f.strips->setActive(false);
    QTRY_VERIFY_WITH_TIMEOUT(!stripBar->followButton()->isChecked(), 1000);
    // A click on an inactive window's button does not start following, and the button drops back
    // to unchecked.
    stripBar->followButton()->click();
    QVERIFY(!f.strips->isFollowing());
    QTRY_VERIFY_WITH_TIMEOUT(!stripBar->followButton()->isChecked(), 1000);
}

void TstGpuPlotDock::defaultNames_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("file");
    // A blank becomes '_', a colon '-', and the timestamp stays as it is; the suffix is appended
    // after it.
    QTest::newRow("colon and blank") << "a b:c_2025-01-30_14-05-09"
                                     << "a_b-c_2025-01-30_14-05-09_linestrip.csv";
    // Both slash and backslash become '_'.
    QTest::newRow("separators") << "x/y\\z"
                                << "x_y_z_linestrip.csv";
}

void TstGpuPlotDock::defaultNames()
{
    QFETCH(QString, base);
    QFETCH(QString, file);
    const QString path = defaultExportPath(base, QStringLiteral("_linestrip.csv"));
    QCOMPARE(QFileInfo(path).fileName(), file);
    // The directory is the logging path set in initTestCase.
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(m_dir.path()).absoluteFilePath());
}

void TstGpuPlotDock::exportThroughDocks_data()
{
    QTest::addColumn<bool>("unified");
    QTest::newRow("line strips") << false;
    QTest::newRow("unified") << true;
}

void TstGpuPlotDock::exportThroughDocks()
{
    QFETCH(bool, unified);
    Frame f;
    CJob job("D_MOTOR", "STATUS");
    // The third result is switched to text below, so only the two real results become columns.
    job.results = {real("STAT_T_WERT", 90, "degC"), real("STAT_N_WERT", 800), real("STAT_V_EINH", 0)};
    job.results[2].format = FormatText;
    build(f, job, true);
    auto *bar = qobject_cast<DockTitleBar *>((unified ? f.unifiedDock : f.stripDock)->titleBarWidget());
    const QString path = m_dir.filePath(unified ? "u.csv" : "s.csv");

    // Cancel writes nothing.
    QString proposed;
    // An empty answer stands for Cancel. The proposed path is captured to check the default name,
    // which has no timestamp.
    answerSaveDialog(QString(), &proposed);
    bar->saveButton()->click();
    QCOMPARE(QFileInfo(proposed).fileName(),
             unified ? QStringLiteral("a_b-c_d_unified.csv") : QStringLiteral("a_b-c_d_linestrip.csv"));
    QVERIFY(!QFile::exists(path));

    // Written on the export thread; the status line tells when it is done.
    QStatusBar *status = f.main.statusBar();
    answerSaveDialog(path);
    bar->saveButton()->click();
    // The file is written on the export thread, so the test polls the status bar; on failure the
    // current message is printed.
    QTRY_VERIFY2(status->currentMessage().startsWith(QStringLiteral("CSV written: ")),
                 qPrintable(status->currentMessage()));
    QVERIFY(QFile::exists(path + ".info"));
    QFile csv(path);
    QVERIFY(csv.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList rows = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
    // One header row plus one row per fed run: 1 + 3.
    QCOMPARE(rows.size(), 4);
    // Header order: line strips in result order, unified plot in key order.
    const QStringList columns = unified ? QStringList{"N", "T"} : QStringList{"STAT_T_WERT", "STAT_N_WERT"};
    QCOMPARE(rows[0], QStringLiteral("time_s,") + columns.join(','));
    // Row 3 is the third run: time (1000 ms after the origin) gives 1 s, and the values are 92 and
    // 802, in the order of the header.
    QCOMPARE(rows[3], unified ? QStringLiteral("1,802,92") : QStringLiteral("1,92,802"));

    // The sidecar names the data columns in order, with their units; the history reader agrees.
    QFile info(path + ".info");
    QVERIFY(info.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&info);
    QStringList names, units, numbers, elements;
    // Records every start element's name, plus the text of each number, resultname and unit
    // element.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        elements.append(xml.name().toString());
        if (xml.name() == QLatin1String("number"))
            numbers.append(xml.readElementText());
        else if (xml.name() == QLatin1String("resultname"))
            names.append(xml.readElementText());
        else if (xml.name() == QLatin1String("unit"))
            units.append(xml.readElementText());
    }
    QVERIFY(!xml.hasError());
    QCOMPARE(names, columns);
    // Columns are numbered from 1, after the time_s column at position 0.
    QCOMPARE(numbers, (QStringList{"1", "2"}));
    // Only the temperature has a unit, so only one unit element is written.
    QCOMPARE(units, QStringList{"degC"});
    // The sidecar carries no ecu or jobname element.
    QVERIFY(!elements.contains("ecu") && !elements.contains("jobname"));
    CSVJobParser parser;
    // The same sidecar is read back through the job history's parser, which must agree with the
    // raw XML.
    QVERIFY(parser.loadJobsInfoFromFile(path + ".info"));
    const auto described = parser.columnDescriptions();
    QCOMPARE(described.keys(), (QList<int>{1, 2}));
    QCOMPARE(described.value(1).resultName, columns[0]);
    QCOMPARE(described.value(2).resultName, columns[1]);
    // degC belongs to the temperature column: column 1 for the strips, column 2 for the unified
    // plot, where it sorts after N.
    QCOMPARE(described.value(unified ? 2 : 1).unit, QStringLiteral("degC"));
}

void TstGpuPlotDock::exportRefused()
{
    Frame f;
    // Without fed runs the unified plot has no lines to export.
    build(f, CJob("D_MOTOR", "STATUS"), false);
    auto *bar = qobject_cast<DockTitleBar *>(f.unifiedDock->titleBarWidget());
    // No lines: the box, nothing written.
    const QString empty = m_dir.filePath("empty.csv");
    QString shown;
    answerSaveDialog(empty);
    // The box is modal, so its handler must be armed before the click that opens it.
    closeMessageBox(&shown);
    bar->saveButton()->click();
    QTRY_VERIFY(!shown.isEmpty());
    // An export with no lines shows the same "Could not write file" box, and neither the CSV nor
    // the sidecar appears.
    QVERIFY(shown.startsWith(QStringLiteral("Export failed|Could not write file:\n")));
    QVERIFY(!QFile::exists(empty));
    QVERIFY(!QFile::exists(empty + ".info"));

    // An unwritable path: the box, no sidecar.
    CJob job("D_MOTOR", "STATUS");
    job.results = {real("A", 1)};
    // A single run of one result gives the unified plot a line, so the next failure comes from the
    // path alone.
    f.unified->onNewJobMainThread(job);
    f.unified->handleJobResultMainThread(job);
    // Neither of these directories exists.
    const QString bad = m_dir.filePath("missing/dir/x.csv");
    shown.clear();
    closeMessageBox(&shown);
    // A direct call returns false, and the box still shows.
    QVERIFY(!exportPlotData(f.unified, bad, &f.main));
    QTRY_VERIFY(shown.startsWith(QStringLiteral("Export failed|")));
    QVERIFY(!QFile::exists(bad + ".info"));

    // The CSV is written but its sidecar cannot be: reported like a failed CSV.
    const QString blocked = m_dir.filePath("blocked.csv");
    // A directory sitting at the sidecar's path makes the sidecar write fail after the CSV
    // succeeds.
    QVERIFY(QDir(m_dir.path()).mkdir("blocked.csv.info"));
    shown.clear();
    closeMessageBox(&shown);
    QVERIFY(!exportPlotData(f.unified, blocked, &f.main));
    // The message names the sidecar, not the CSV.
    QTRY_VERIFY(shown.contains(QStringLiteral("blocked.csv.info")));
}

void TstGpuPlotDock::namesNeedingQuotes_data()
{
    QTest::addColumn<QStringList>("names");
    // Names holding the separator, quotes and a semicolon.
    QTest::newRow("separator, quotes and semicolon")
        << QStringList{QStringLiteral("DRUCK;ABS,\"KPA\""), QStringLiteral("A,B"), QStringLiteral("Q\"X")};
    // A semicolon on its own is not the separator, so these names go through as they are.
    QTest::newRow("plain names") << QStringList{QStringLiteral("STAT_A"), QStringLiteral("STAT_B;C")};
}

// Result names holding the separator or quotes are quoted in the header, so Python's csv module and
// the job history's reader see one column per line and read the names back as they were.
void TstGpuPlotDock::namesNeedingQuotes()
{
    QFETCH(QStringList, names);
    Frame f;
    CJob job("D_MOTOR", "STATUS");
    for (int i = 0; i < names.size(); ++i)
        job.results.append(real(names[i].toUtf8(), 10 * (i + 1)));
    build(f, job, true);
    // The file name includes the name count (3 or 2), so the two data rows write different files.
    const QString path = m_dir.filePath(QStringLiteral("quoted-%1.csv").arg(names.size()));
    QVERIFY(exportPlotData(f.strips, path, &f.main));

    // Parses the CSV with Python's csv module and prints the header together with the distinct row
    // widths.
    const char *const reader = R"(
import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))
print(json.dumps({'header': rows[0], 'widths': sorted(set(len(r) for r in rows))}))
)";
    QProcess python;
    // Needs python3 on the PATH; the script goes in with -c and the CSV path as its argument.
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(reader), path});
    QVERIFY2(python.waitForFinished(120000), qPrintable(python.errorString()));
    QCOMPARE(python.exitCode(), 0);
    const QJsonObject read = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    QCOMPARE(read.value("header").toVariant().toStringList(), QStringList{QStringLiteral("time_s")} + names);
    // Exactly one width, time plus one field per name, means no quoted name split into extra
    // fields.
    QCOMPARE(read.value("widths").toArray(), QJsonArray{int(names.size()) + 1});

    // The job history's CSV loader delivers every row with the names in order.
    CsvJobExecutionsLoader loader;
    QList<CJob> jobs;
    bool ended = false;
    // The loader waits for resume after the query starts and after each chunk. The test takes each
    // chunk's jobs and deletes the chunk itself.
    connect(&loader, &ExecutionsLoader::queryStarted, &loader, [&loader] { loader.resume(); });
    connect(&loader, &ExecutionsLoader::chunkReady, &loader, [&](ReplayChunk *chunk, int, int) {
        jobs.append(chunk->jobs());
        delete chunk;
        loader.resume();
    });
    connect(&loader, &ExecutionsLoader::queryFinished, &loader, [&ended] { ended = true; });
    connect(&loader, &ExecutionsLoader::error, &loader, [&ended](const QString &m) {
        ended = true;
        // ended is set before QFAIL, because QFAIL only leaves this lambda and the QTRY below must
        // still stop.
        QFAIL(qPrintable(m));
    });
    loader.requestQuery(path);
    QTRY_VERIFY_WITH_TIMEOUT(ended, 30000);
    // One job per exported row.
    QCOMPARE(jobs.size(), 3);
    QStringList loaded;
    for (const CJobResult &r : jobs.last().results)
        loaded.append(QString::fromUtf8(r.name));
    QCOMPARE(loaded, names);
    // The last column's last value is 10*n+2, e.g. 32 for three names.
    QCOMPARE(jobs.last().results.last().realValue, 10.0 * names.size() + 2);
}

void TstGpuPlotDock::sidecarWithoutColumns()
{
    // An empty column list must still produce a full header with no columns element.
    const QByteArray doc = infoSidecarDocument(m_origin, {});
    QVERIFY(doc.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    QVERIFY(!doc.contains("<columns"));
    QVERIFY(doc.contains("<CSVSeparator><![CDATA[,]]></CSVSeparator>"));
    QVERIFY(doc.contains("<timeformat>4</timeformat>")); // seconds since the start, as the CSV has them
    QVERIFY(doc.contains("<starttime>1700000000000</starttime>"));
    // Characters XML does not allow are removed.
    const QByteArray cleaned =
        infoSidecarDocument(m_origin, {{QStringLiteral("A") + QChar(1) + QStringLiteral("B"), QString()}});
    QVERIFY(cleaned.contains("<resultname>AB</resultname>"));
    QVERIFY(!cleaned.contains("<unit"));
}

QTEST_MAIN(TstGpuPlotDock)
#include "tst_gpuplotdock.moc"
