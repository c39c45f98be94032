// The CSV Analysis window with the GL plots on a virtual X display: a log exported by the unified
// plot (CSV and .info sidecar) is read back by the history's reader and replayed into both GL plots,
// under the names and units the sidecar gives. Replay plots shown together open their GL windows
// one after the other, each first showing its background only, then its full picture.
#include "base/appsettings.h"
#include "gpu/glreplayplot.h"
#include "gpu/gpuplotdock.h"
#include "gpu/line.h"
#include "gpu/linestripwindow.h"
#include "gpu/unifiedlineplot.h"
#include "imagecheck.h"
#include "replay/csvanalysiswindow.h"
#include "replay/replayanalysis.h"
#include "replay/replayprogress.h"
#include "twojoblog.h"

#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QOpenGLWindow>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>

// Runs three GUI tests that QTest calls in the order they are declared, after initTestCase has
// pointed the application settings at a file inside the temporary directory m_dir. That directory
// is the only state the tests share: it holds the settings file, the logs that are written and
// read back, and the CSV exports. The first two tests feed a log file to a CsvAnalysisWindow and
// then inspect the GL plots it creates, through the window list or through the analysis object.
// The third builds two GlReplayPlot widgets directly and records the frames their GL windows swap.
class TstGlReplayWindows : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Settings written while the windows run go to this file, and the file is removed along
        // with the temporary directory when the test object is destroyed.
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
    }

    void exportedLogReplays()
    {
        // The start time is in milliseconds since the epoch. The plot times checked later are
        // seconds measured from this origin.
        const qint64 origin = 1700000000000;
        const QString path = m_dir.filePath(QStringLiteral("drive.csv"));
        {
            // The inner scope destroys the source plot once the export is written, so the window
            // below sees only the CSV and its sidecar.
            UnifiedLinePlot source;
            source.setStartTime(origin);
            CJob job("D_MOTOR", "STATUS");
            CJobResult rpm, temp, unit;
            rpm.name = "STAT_RPM_WERT";
            rpm.format = FormatReal;
            temp.name = "STAT_TEMP_WERT";
            temp.format = FormatReal;
            // This text result carries the unit. It gets no line of its own, and its value later
            // appears as "[degC]" in the TEMP display name.
            unit.name = "STAT_TEMP_EINH";
            unit.format = FormatText;
            unit.valueText = QStringLiteral("degC");
            job.results = {rpm, temp, unit};
            source.onNewJobMainThread(job);
            for (int i = 0; i < 1500; ++i) {
                // Samples are 20 ms apart, so 1500 of them span 0 to 29.98 s. That span is why
                // viewEnd must reach 29.9 and why point 1 sits at x = 0.02.
                job.lastExecMs = origin + 20 * i;
                job.results[0].realValue = 800 + 200 * std::sin(i * 0.01);
                job.results[1].realValue = 20 + i * 0.05;
                source.handleJobResultMainThread(job);
            }
            QVERIFY(exportPlotData(&source, path, nullptr));
        }

        CsvAnalysisWindow w(nullptr, nullptr, GpuReplayPlotFactory::instance());
        w.resize(1000, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        w.loadCsv(path);
        // Loading is done once the dock window exists and the progress indicator is hidden, with
        // up to 20 s allowed.
        QTRY_VERIFY_WITH_TIMEOUT(w.dockWindow() && !w.progress()->isVisibleTo(&w), 20000);
        UnifiedLinePlot *unified = nullptr;
        LineStripWindow *strips = nullptr;
        // The GL plots are QWindows rather than widgets, so they are found by casting every window
        // the application knows about.
        for (QWindow *window : QGuiApplication::allWindows()) {
            if (auto *u = qobject_cast<UnifiedLinePlot *>(window))
                unified = u;
            if (auto *s = qobject_cast<LineStripWindow *>(window))
                strips = s;
        }
        QVERIFY(unified && strips);
        QVERIFY(!unified->isActive());
        // Line keys are the result names without STAT_ and _WERT, so STAT_RPM_WERT becomes RPM.
        // The text result adds no key.
        QCOMPARE(unified->lines().keys(), (QStringList{"RPM", "TEMP"}));
        // QTRY is needed because points may still be arriving when loading reports that it has
        // finished.
        QTRY_COMPARE(unified->lines().value("TEMP").line->pointCount(), 1500);
        QCOMPARE(unified->lines().value("TEMP").displayName, QStringLiteral("TEMP [degC]"));
        QCOMPARE(strips->lines().size(), 2);
        QCOMPARE(strips->lines().at(0)->pointCount(), 1500);
        // The whole recording is in view once the replay ends, and the next frame uploads it.
        QTRY_VERIFY(unified->viewEnd() >= 29.9f);
        // (1700000000020 − 1700000000000) ms / 1000 = 0.02 s, and this exact float comparison
        // depends on that conversion.
        QCOMPARE(unified->lines().value("RPM").line->pointAt(1).x, 0.02f);
        // Asking for a repaint gives the next frame a chance to upload the points to the GPU,
        // which the uploaded count then reflects.
        unified->update();
        QTRY_COMPARE(unified->lines().value("RPM").line->uploadedCount(), 1500);
        QStringList titles;
        for (QDockWidget *dock : w.dockWindow()->findChildren<QDockWidget *>())
            titles.append(dock->windowTitle());
        // Sorting makes the check independent of the order in which the docks were created.
        titles.sort();
        QCOMPARE(titles.size(), 2);
        QVERIFY(titles[0].endsWith(QStringLiteral(" [Line Strip]")) &&
                titles[1].endsWith(QStringLiteral(" [Unified]")));
    }

    // The Log Viewer on a log of two jobs that share result names and a text column: a strip, a
    // legend entry, a colour and an export column per job and result, each with its own values; the
    // text columns get no line, and the status above the plots names them.
    void twoJobsSharingNames()
    {
        const QString path = m_dir.filePath(QStringLiteral("twojobs.csv"));
        const int rows = 40;
        // The helper writes a log of 40 rows and supplies the expected value per row through
        // firstUnknown and secondUnknown.
        QVERIFY(TwoJobLog::write(path, rows));
        CsvAnalysisWindow w(nullptr, nullptr, GpuReplayPlotFactory::instance());
        w.resize(1000, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        w.loadCsv(path);
        QTRY_VERIFY_WITH_TIMEOUT(w.dockWindow() && !w.progress()->isVisibleTo(&w), 20000);
        QTRY_VERIFY(w.statusLabel()->isVisible());
        QCOMPARE(w.statusLabel()->text(),
                 QStringLiteral(
                     "2 text columns not plotted: JOB_STATUS (STATUS_MESSWERTE), JOB_STATUS (STATUS_SINUS)"));
        // The analysis hands out the plots through their base type. dynamic_cast yields null if
        // the GL factory did not build them, and the QVERIFY below catches that.
        auto *stripPlot = dynamic_cast<GlReplayPlot *>(w.analysis()->lineStrip());
        auto *unifiedPlot = dynamic_cast<GlReplayPlot *>(w.analysis()->unified());
        QVERIFY(stripPlot && unifiedPlot);
        LineStripWindow *strips = stripPlot->lineStrip();
        UnifiedLinePlot *unified = unifiedPlot->unified();

        QStringList titles;
        for (const auto &line : strips->lines())
            titles.append(line->name());
        // Strips follow column order. The result name shared by both jobs gets the job's suffix in
        // parentheses, which keeps the two UNKNOWN lines apart.
        QCOMPARE(titles, (QStringList{"UNKNOWN (MESSWERTE)", "DREHZAHL", "UNKNOWN (SINUS)", "SINUS"}));
        QCOMPARE(unified->lines().keys(),
                 (QStringList{"DREHZAHL", "SINUS", "UNKNOWN (MESSWERTE)", "UNKNOWN (SINUS)"}));
        // The first job ran in the even rows, the second in the odd ones.
        const auto values = [](const Line &line) {
            QList<float> out;
            for (const LineVertex &v : line.vertices())
                out.append(v.y);
            return out;
        };
        QList<float> first, second;
        // Row i belongs to the first job when i is even and to the second when i is odd, so each
        // list holds 20 values.
        for (int i = 0; i < rows; i += 2) {
            first.append(float(TwoJobLog::firstUnknown(i)));
            second.append(float(TwoJobLog::secondUnknown(i + 1)));
        }
        QCOMPARE(values(*strips->lines().at(0)), first);
        QCOMPARE(values(*strips->lines().at(2)), second);
        QCOMPARE(values(*unified->lines().value("UNKNOWN (MESSWERTE)").line), first);
        QCOMPARE(values(*unified->lines().value("UNKNOWN (SINUS)").line), second);
        // A set holds distinct colours only, so a size of 4 means no two of the four lines share a
        // colour.
        QSet<QRgb> stripColours, unifiedColours;
        for (const auto &line : strips->lines())
            stripColours.insert(line->color().rgb());
        for (const auto &info : unified->lines())
            unifiedColours.insert(info.color.rgb());
        QCOMPARE(stripColours.size(), 4);
        QCOMPARE(unifiedColours.size(), 4);
        // The legend names each line once.
        QStringList legend;
        for (const auto &info : unified->lines()) {
            const QString text = unified->legendText(info);
            // Everything from the last ": " onward is dropped, leaving only the name part of each
            // legend entry.
            legend.append(text.left(text.lastIndexOf(QStringLiteral(": "))));
        }
        QCOMPARE(legend, (QStringList{"DREHZAHL", "SINUS", "UNKNOWN (MESSWERTE)", "UNKNOWN (SINUS)"}));

        // Each plot's export: a column per line, each with its own values.
        for (GlReplayPlot *plot : {stripPlot, unifiedPlot}) {
            const QString out =
                m_dir.filePath(plot == stripPlot ? QStringLiteral("s.csv") : QStringLiteral("u.csv"));
            QString error;
            // An empty CJob is passed here, and on failure the error text becomes the message of
            // the assertion.
            QVERIFY2(plot->exportCsv(out, CJob(), &error), qPrintable(error));
            QFile csv(out);
            QVERIFY(csv.open(QIODevice::ReadOnly | QIODevice::Text));
            // SkipEmptyParts drops the empty piece after the trailing newline, so every remaining
            // line is a header or a data row.
            const QStringList lines = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
            const QStringList header = lines.first().split(',');
            const QStringList expected =
                plot == stripPlot
                    ? QStringList{"time_s", "STATUS_UNKNOWN_WERT (STATUS_MESSWERTE)", "STAT_DREHZAHL_WERT",
                                  "STATUS_UNKNOWN_WERT (STATUS_SINUS)", "STAT_SINUS_WERT"}
                    : QStringList{"time_s", "DREHZAHL", "SINUS", "UNKNOWN (MESSWERTE)", "UNKNOWN (SINUS)"};
            // The strip export names its columns after the raw result names plus a job suffix,
            // while the unified export uses the line keys.
            QCOMPARE(header, expected);
            // These indices pick the two UNKNOWN columns: positions 1 and 3 in the strip header,
            // and 3 and 4 in the unified header.
            const qsizetype a = header.indexOf(expected.at(plot == stripPlot ? 1 : 3));
            const qsizetype b = header.indexOf(expected.at(plot == stripPlot ? 3 : 4));
            QList<float> inA, inB;
            for (qsizetype r = 1; r < lines.size(); ++r) {
                const QStringList cells = lines.at(r).split(',');
                // A row's cell is empty when that line has no sample at the row's time. Skipping
                // empty cells leaves only the line's own values, in row order.
                if (!cells.at(a).isEmpty())
                    inA.append(cells.at(a).toFloat());
                if (!cells.at(b).isEmpty())
                    inB.append(cells.at(b).toFloat());
            }
            QCOMPARE(inA, first);
            QCOMPARE(inB, second);
        }
    }

    void windowsOpenOneAfterTheOther()
    {
        CJob job("D_MOTOR", "STATUS");
        CJobResult rpm, temp;
        rpm.name = "STAT_RPM_WERT";
        rpm.format = FormatReal;
        temp.name = "STAT_TEMP_WERT";
        temp.format = FormatReal;
        job.results = {rpm, temp};
        const qint64 origin = 1700000000000;
        QList<CJob> jobs;
        // Samples are 10 ms apart, so 3000 of them span 0 to 29.99 s.
        for (int i = 0; i < 3000; ++i) {
            job.lastExecMs = origin + 10 * i;
            job.results[0].realValue = 800 + 200 * std::sin(i * 0.01);
            job.results[1].realValue = 20 + i * 0.01;
            jobs.append(job);
        }
        QWidget host;
        // addWidget reparents each plot into host, so the plots are destroyed together with host.
        auto *layout = new QHBoxLayout(&host);
        GlReplayPlot *plots[2] = {new GlReplayPlot(ReplayPlot::Kind::LineStrip),
                                  new GlReplayPlot(ReplayPlot::Kind::Unified)};
        // Holds one plot's first frame and whether the other plot's container was visible at that
        // moment. otherShown starts true, so a frame that never arrives cannot count as "other
        // hidden".
        struct Seen
        {
            QImage firstFrame;
            bool otherShown = true;
        } seen[2];
        for (int i = 0; i < 2; ++i) {
            GlReplayPlot *plot = plots[i];
            GlReplayPlot *other = plots[1 - i];
            layout->addWidget(plot);
            plot->setStartTime(origin);
            plot->onNewJob(job);
            // All data and the finish call come before host is shown, so the first frames already
            // have the full recording to draw.
            plot->handleJobResultsBatch(jobs);
            plot->finish();
            auto *window = static_cast<QOpenGLWindow *>(plot->plot()->plotWindow());
            // After the first frame is stored, the lambda returns at once, keeping only the first
            // swap. Using the window as the context object disconnects the lambda when the window
            // is destroyed.
            connect(window, &QOpenGLWindow::frameSwapped, window, [window, other, &seen = seen[i]] {
                if (!seen.firstFrame.isNull())
                    return;
                seen.firstFrame = window->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
                seen.otherShown = other->container()->isVisible();
            });
        }
        host.resize(1200, 450);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host, 30000));
        QTRY_VERIFY_WITH_TIMEOUT(!seen[0].firstFrame.isNull() && !seen[1].firstFrame.isNull(), 20000);
        // The window that came second was still hidden when the first showed its first frame.
        QVERIFY(!seen[0].otherShown || !seen[1].otherShown);
        for (int i = 0; i < 2; ++i) {
            const QImage &first = seen[i].firstFrame;
            const QColor background = first.pixelColor(0, 0);
            // With tolerance 0, every pixel of the first frame must match the colour at 0,0, so
            // the first frame shows background only.
            QCOMPARE(pixelsNear(first, first.rect(), background, 0), first.width() * first.height());
            // Then the lines and text, drawn over the same background.
            auto *window = static_cast<QOpenGLWindow *>(plots[i]->plot()->plotWindow());
            // Each frame as it is swapped (the back buffer is read right after the swap).
            QImage latest;
            // Each swap replaces latest, so drawn() always inspects the newest frame.
            const auto grab = connect(window, &QOpenGLWindow::frameSwapped, window, [&] {
                latest = window->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
            });
            QString seenLast = QStringLiteral("no frame");
            const auto drawn = [&] {
                if (latest.isNull())
                    return false;
                // Counts the pixels lying more than 40 away from the background colour.
                const int other = latest.width() * latest.height() - pixelsNear(latest, latest.rect(), background, 40);
                seenLast = QStringLiteral("%1 at 0,0, %2 pixels off the background %3")
                               .arg(latest.pixelColor(0, 0).name())
                               .arg(other)
                               .arg(background.name());
                // The corner must still show the first frame's background, and more than 2000
                // pixels must differ from it.
                return latest.pixelColor(0, 0) == background && other > 2000;
            };
            QElapsedTimer waited;
            waited.start();
            bool ok = false;
            // Asks for a repaint every 50 ms until a drawn frame shows up or 20 s have passed.
            while (!(ok = drawn()) && waited.elapsed() < 20000) {
                window->update();
                QTest::qWait(50);
            }
            // The grab lambda captures latest, a local variable, by reference. Disconnecting here
            // stops later swaps from writing to it after this loop iteration ends.
            disconnect(grab);
            QVERIFY2(ok, qPrintable(QStringLiteral("window %1 after %2 ms: %3").arg(i).arg(waited.elapsed()).arg(seenLast)));
        }
    }
};

// Creates the application object that the GL windows need and runs the private slots of the test
// object.
QTEST_MAIN(TstGlReplayWindows)
#include "tst_glreplaywindows.moc"
