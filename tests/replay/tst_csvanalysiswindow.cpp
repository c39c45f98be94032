// The CSV Analysis window: a log replayed in chunks into both plots, the dock titles, errors in the
// strip and in a non-blocking box, logs without a sound row, Cancel and closing during a load.
#include "plots/replaydock.h"
#include "recordingplot.h"
#include "replay/csvanalysiswindow.h"
#include "replay/replayanalysis.h"
#include "replay/replayprogress.h"
#include "twojoblog.h"

#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// "time;RPM;LOAD" and n rows; rows listed in damaged lack their last field.
QByteArray log(int rows, const QList<int> &damaged = {})
{
    // Rows end in CRLF; row i has time i*10 and RPM 800+i and, unless it is damaged, LOAD i%100
    // followed by ".5", so row 3 reads "30;803;3.5".
    QByteArray out = "time;RPM;LOAD\r\n";
    for (int i = 0; i < rows; ++i) {
        out += QByteArray::number(i * 10) + ';' + QByteArray::number(800 + i);
        // A damaged row stops after RPM and has two fields where the header has three.
        if (!damaged.contains(i))
            out += ";" + QByteArray::number(i % 100) + ".5";
        out += "\r\n";
    }
    return out;
}

} // namespace

class TestCsvAnalysisWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // Returns an empty path when the file cannot be opened or is written short, so callers check
    // it with isEmpty.
    QString file(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            return {};
        return path;
    }

    // True once the progress widget is hidden and the status no longer ends in an ellipsis; used
    // where no plot reaches finish, so factory.made cannot show the end.
    static bool waitForEnd(CsvAnalysisWindow &w)
    {
        return QTest::qWaitFor(
            [&] {
                // "Loading CSV..." and "Loading <file>..." while it loads.
                return !w.progress()->isVisibleTo(&w) && !w.statusLabel()->text().endsWith("...");
            },
            20000);
    }

private slots:
    void replay()
    {
        // 1200 rows replayed in chunks of 500 give each plot batches of 500, 500 and 200.
        const QString path = file(QStringLiteral("drive.csv"), log(1200));
        RecordingPlotFactory factory;
        CsvAnalysisWindow w(nullptr, nullptr, &factory);
        QCOMPARE(w.windowTitle(), QStringLiteral("CSV Analysis"));
        // Before any load the strip holds the generic loading text.
        QCOMPARE(w.statusLabel()->text(), QStringLiteral("Loading CSV..."));
        w.show();
        w.loadCsv(path);
        QCOMPARE(w.statusLabel()->text(), QStringLiteral("Loading drive.csv..."));
        // The load has ended when the second plot made has logged finish.
        QTRY_VERIFY_WITH_TIMEOUT(factory.made.size() == 2 && factory.made.last()->calls.contains("finish"),
                                 20000);
        for (const auto &plot : factory.made) {
            QCOMPARE(plot->newJobs.size(), 1);
            // The first row's time is 0, the value expected in lastExecMs and startTime.
            QCOMPARE(plot->newJobs.first().lastExecMs, 0);
            QCOMPARE(plot->batches, (QList<int>{500, 500, 200}));
            QCOMPARE(plot->startTime, 0);
        }
        QMainWindow *frame = w.dockWindow();
        QVERIFY(frame);
        QCOMPARE(frame->objectName(), QStringLiteral("CsvAnalysisDockWindow"));
        QVERIFY(!frame->isWindow()); // inside the window, in its layout
        QVERIFY(frame->isVisible());
        QVERIFY(!w.progress()->isVisible());
        QStringList titles, files;
        // Each dock's title bar is a DockTitleBar holding the export file name; both lists are
        // sorted so the checks do not depend on the order findChildren returns.
        for (QDockWidget *dock : frame->findChildren<QDockWidget *>()) {
            titles.append(dock->windowTitle());
            files.append(qobject_cast<DockTitleBar *>(dock->titleBarWidget())->exportFileName());
        }
        titles.sort();
        files.sort();
        // No sidecar: the placeholder job of the header's columns names the docks.
        QCOMPARE(titles, (QStringList{"DUMMYJOB [Line Strip]", "DUMMYJOB [Unified]"}));
        QCOMPARE(files, (QStringList{"DUMMYJOB_ls_linestrip.csv", "DUMMYJOB_ulp_unified.csv"}));
        // With no damaged row and no text column, the strip is hidden after the load.
        QVERIFY(!w.statusLabel()->isVisible());
    }

    // A column none of whose cells reads as a number gets no line, and the status above the plots
    // says so; the plots are offered every recorded column, also one whose first cell is a text.
    void notPlottedColumnsSaid_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: the two jobs' log
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("status"); // empty: the status is hidden
        QTest::addColumn<bool>("warning");
        QTest::newRow("two jobs, a text column each")
            << QByteArray() << QStringList{"JOB_STATUS (STATUS_MESSWERTE)",
                                           "STATUS_UNKNOWN_WERT (STATUS_MESSWERTE)",
                                           "STAT_DREHZAHL_WERT",
                                           "JOB_STATUS (STATUS_SINUS)",
                                           "STATUS_UNKNOWN_WERT (STATUS_SINUS)",
                                           "STAT_SINUS_WERT"}
            << QStringLiteral(
                   "2 text columns not plotted: JOB_STATUS (STATUS_MESSWERTE), JOB_STATUS (STATUS_SINUS)")
            << false;
        // A text first cell does not keep STATE off the plots, because its later cells read as
        // numbers, and no status is shown.
        QTest::newRow("text first, numbers later")
            << QByteArray("time;STATE;RPM\r\n0;n/a;800\r\n10;1;801\r\n") << QStringList{"STATE", "RPM"}
            << QString() << false;
        // SPARE has no cell with a value and MODE only text, so both are reported, each in its own
        // group.
        QTest::newRow("an empty column and a text one")
            << QByteArray("time;RPM;SPARE;MODE\r\n0;800;;OK\r\n10;801;;\r\n")
            << QStringList{"RPM", "SPARE", "MODE"}
            << QStringLiteral("1 text column not plotted: MODE; 1 empty column not plotted: SPARE") << false;
        QTest::newRow("a binary column")
            << QByteArray("time;RPM;BINARY_DATA\r\n0;800;0011223344556677889900\r\n10;801;"
                          "0011223344556677889901\r\n")
            << QStringList{"RPM", "BINARY_DATA"} << QStringLiteral("1 text column not plotted: BINARY_DATA")
            << false;
        // STAT_N_EINH holds only text, yet it is not named in the status.
        QTest::newRow("unit texts are not said")
            << QByteArray("time;STAT_N_WERT;STAT_N_EINH\r\n0;800;rpm\r\n")
            << QStringList{"STAT_N_WERT", "STAT_N_EINH"} << QString() << false;
        // The damaged row makes the status a warning, and the skipped-row note comes before the
        // column note.
        QTest::newRow("beside a damaged row")
            << QByteArray("time;RPM;MODE\r\n0;800;OK\r\n10;801\r\n20;802;OK\r\n")
            << QStringList{"RPM", "MODE"}
            << QStringLiteral(
                   "1 damaged row skipped: Row 2: 2 fields instead of 3; 1 text column not plotted: MODE")
            << true;
    }
    void notPlottedColumnsSaid()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, offered);
        QFETCH(QString, status);
        QFETCH(bool, warning);
        // Each data row writes its own file, named after its tag with spaces turned into
        // underscores.
        QString path =
            m_dir.filePath(QStringLiteral("said-%1.csv").arg(QTest::currentDataTag()).replace(' ', '_'));
        // file() takes a name inside m_dir, so only the file name part of path is passed to it.
        QVERIFY(content.isEmpty() ? TwoJobLog::write(path)
                                  : !file(QFileInfo(path).fileName(), content).isEmpty());
        RecordingPlotFactory factory;
        CsvAnalysisWindow w(nullptr, nullptr, &factory);
        w.show();
        w.loadCsv(path);
        QTRY_VERIFY_WITH_TIMEOUT(factory.made.size() == 2 && factory.made.last()->calls.contains("finish"),
                                 20000);
        for (const auto &plot : factory.made) {
            QCOMPARE(plot->newJobs.size(), 1);
            QStringList names;
            // Each plot gets one job, and the names of its results, in order, must equal the
            // offered list.
            for (const CJobResult &r : plot->newJobs.first().results)
                names.append(QString::fromUtf8(r.name));
            QCOMPARE(names, offered);
        }
        // An empty expected status means the strip stays hidden; its text is printed if it is
        // visible after all.
        if (status.isEmpty()) {
            QVERIFY2(!w.statusLabel()->isVisible(), qPrintable(w.statusLabel()->text()));
            return;
        }
        QVERIFY(w.statusLabel()->isVisible());
        QCOMPARE(w.statusLabel()->text(), status);
        // The tone is a warning only in the data row with a damaged row.
        QCOMPARE(w.statusLabel()->styleSheet(),
                 statusStyleSheet(warning ? StatusTone::Warning : StatusTone::Normal));
    }

    // A sidecar that describes fewer columns than the rows hold and more than they have: the
    // strip names the column with values, its tool tip every column left out.
    void leftOutColumnsSaid()
    {
        // With time as column 0, the rows hold A as column 1 and B as column 2, while the sidecar
        // below describes column 1 as A plus columns 5, 6 and 7, which the rows lack.
        const QString path = file(QStringLiteral("fewer.csv"), "time;A;B\r\n0;1;2\r\n10;3;4\r\n");
        QByteArray info = "<CSVFile><info><CSVSeparator>;</CSVSeparator></info><columns>";
        for (const auto &[number, name] :
             QList<QPair<int, QByteArray>>{{1, "A"}, {5, "E"}, {6, "F"}, {7, "G"}})
            info += "<column><number>" + QByteArray::number(number) + "</number><resultname>" + name +
                    "</resultname></column>";
        // The sidecar sits next to the data file, named after it with .info appended.
        QVERIFY(!file(QStringLiteral("fewer.csv.info"), info + "</columns></CSVFile>").isEmpty());
        RecordingPlotFactory factory;
        CsvAnalysisWindow w(nullptr, nullptr, &factory);
        w.show();
        w.loadCsv(path);
        QTRY_VERIFY_WITH_TIMEOUT(factory.made.size() == 2 && factory.made.last()->calls.contains("finish"),
                                 20000);
        QVERIFY(w.statusLabel()->isVisible());
        const QString text = w.statusLabel()->text();
        // Four columns are left out: column 2 holds values but is not described, and columns 5, 6
        // and 7 are described but absent from the rows.
        QVERIFY2(
            text.startsWith(QStringLiteral("4 columns left out (1 with values): column 2: not described")),
            qPrintable(text));
        const QString tip = w.statusLabel()->toolTip();
        // The tool tip names every left-out column with its reason.
        for (const char *column :
             {"column 2: not described in the .info file", "column 5 \"E\": not in the rows",
              "column 6 \"F\": not in the rows", "column 7 \"G\": not in the rows"})
            QVERIFY2(tip.contains(QLatin1String(column)), qPrintable(tip));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        // For "missing" no file is written, so the load fails to open it; for "header only" the
        // file has a header and no rows.
        QTest::newRow("missing") << "missing.csv" << QByteArray() << "Failed to load CSV: %1";
        QTest::newRow("header only") << "header.csv" << QByteArray("time;RPM\r\n")
                                     << "CSV has no data rows: %1";
    }
    void failures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        // An empty content only forms the path and writes nothing.
        const QString path = content.isEmpty() ? m_dir.filePath(name) : file(name, content);
        RecordingPlotFactory factory;
        CsvAnalysisWindow w(nullptr, nullptr, &factory);
        w.show();
        w.loadCsv(path);
        // The error box does not block, so the test polls for it to appear.
        QTRY_VERIFY_WITH_TIMEOUT(w.errorBox(), 20000);
        QCOMPARE(w.statusLabel()->text(), QStringLiteral("Error: ") + message.arg(path));
        // The strip turns red on an error.
        QVERIFY(w.statusLabel()->styleSheet().contains(QStringLiteral("#ff6666")));
        QCOMPARE(w.errorBox()->windowTitle(), QStringLiteral("CSV Load Error"));
        QCOMPARE(w.errorBox()->text(), message.arg(path));
        QVERIFY(!w.errorBox()->isModal());
        // A failed load makes no plot.
        QVERIFY(factory.made.isEmpty());
    }

    // Every row damaged: the loader skips them and reports it; no data.
    void noSoundRow()
    {
        // Three rows, every one of them lacking its last field.
        const QString path = file(QStringLiteral("bad.csv"), log(3, {0, 1, 2}));
        RecordingPlotFactory factory;
        CsvAnalysisWindow w(nullptr, nullptr, &factory);
        w.show();
        w.loadCsv(path);
        // No plot is made here, so the end of the load is seen through waitForEnd.
        QVERIFY(waitForEnd(w));
        QVERIFY2(w.statusLabel()->text().startsWith(QStringLiteral("No data loaded.")),
                 qPrintable(w.statusLabel()->text()));
        QVERIFY(w.statusLabel()->text().contains(QStringLiteral("3 damaged rows skipped")));
        QVERIFY(w.statusLabel()->isVisible());
    }

    void damagedRowReported()
    {
        // Row 700 of 1200 is damaged and skipped, which leaves 1199 rows: batches of 500, 500 and
        // 199.
        const QString path = file(QStringLiteral("one bad.csv"), log(1200, {700}));
        RecordingPlotFactory factory;
        CsvAnalysisWindow w(nullptr, nullptr, &factory);
        w.show();
        w.loadCsv(path);
        QTRY_VERIFY_WITH_TIMEOUT(factory.made.size() == 2 && factory.made.last()->calls.contains("finish"),
                                 20000);
        // Only the last chunk is shorter, so the skipped row is left out rather than replayed.
        QCOMPARE(factory.made.first()->batches, (QList<int>{500, 500, 199}));
        QVERIFY2(w.statusLabel()->text().contains(QStringLiteral("1 damaged row skipped")),
                 qPrintable(w.statusLabel()->text()));
        QVERIFY(w.statusLabel()->isVisible());
    }

    void cancel()
    {
        const QString path = file(QStringLiteral("long.csv"), log(3000));
        RecordingPlotFactory factory;
        CsvAnalysisWindow w(nullptr, nullptr, &factory);
        // Cancel is clicked from inside the unified plot's first batch, while the load is still
        // running; the status then counts the 500 rows replayed.
        factory.onBatch = [&](RecordingPlot *plot) {
            if (plot->kind == ReplayPlot::Kind::Unified && plot->batches.size() == 1)
                w.progress()->cancelButton()->click();
        };
        w.show();
        w.loadCsv(path);
        QVERIFY(waitForEnd(w));
        QCOMPARE(w.statusLabel()->text(), QStringLiteral("Loading cancelled after 500 rows."));
        // The unified plot gets no chunk after the cancel.
        QCOMPARE(factory.made.last()->batches, (QList<int>{500}));
    }

    void closeDuringLoad()
    {
        const QString path = file(QStringLiteral("close.csv"), log(3000));
        RecordingPlotFactory factory;
        // On the heap so that the hook can delete the window in the middle of the load.
        auto *w = new CsvAnalysisWindow(nullptr, nullptr, &factory);
        bool deleted = false;
        connect(w, &QObject::destroyed, this, [&] { deleted = true; });
        // deleteLater defers the deletion to the event loop, so the batch call returns before the
        // window goes.
        factory.onBatch = [&](RecordingPlot *) { w->deleteLater(); };
        w->show();
        w->loadCsv(path);
        QTRY_VERIFY_WITH_TIMEOUT(deleted, 20000);
        // Both guarded pointers are null: deleting the window also deleted its plots.
        QVERIFY(!factory.made.first() && !factory.made.last());

        // Closed just after the end: the splitter step does not run on the dead frame.
        factory.onBatch = nullptr;
        // Ten rows fit in a single chunk; w2's plots are the third and fourth in made.
        const QString small = file(QStringLiteral("small.csv"), log(10));
        auto *w2 = new CsvAnalysisWindow(nullptr, nullptr, &factory);
        w2->show();
        w2->loadCsv(small);
        // made.last() is checked for null before it is used.
        QTRY_VERIFY_WITH_TIMEOUT(factory.made.size() == 4 && factory.made.last() &&
                                     factory.made.last()->calls.contains("finish"),
                                 20000);
        // Deleted right after finish; the wait then spins the event loop for 200 ms so that any
        // step queued before the delete gets its chance to run.
        delete w2;
        QTest::qWait(200);
    }
};

// Creates the application object the widgets need and runs each private slot, data rows included.
QTEST_MAIN(TestCsvAnalysisWindow)
#include "tst_csvanalysiswindow.moc"
