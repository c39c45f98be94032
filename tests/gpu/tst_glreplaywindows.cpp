// The CSV Analysis window with the GL plots on a virtual X display: a log exported by the unified
// plot (CSV and .info sidecar) is read back by the history's reader and replayed into both GL plots,
// under the names and units the sidecar gives.
#include "base/appsettings.h"
#include "gpu/glreplayplot.h"
#include "gpu/gpuplotdock.h"
#include "gpu/line.h"
#include "gpu/linestripwindow.h"
#include "gpu/unifiedlineplot.h"
#include "replay/csvanalysiswindow.h"
#include "replay/replayprogress.h"

#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

class TstGlReplayWindows : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
    }

    void exportedLogReplays()
    {
        const qint64 origin = 1700000000000;
        const QString path = m_dir.filePath(QStringLiteral("drive.csv"));
        {
            UnifiedLinePlot source;
            source.setStartTime(origin);
            CJob job("D_MOTOR", "STATUS");
            CJobResult rpm, temp, unit;
            rpm.name = "STAT_RPM_WERT";
            rpm.format = FormatReal;
            temp.name = "STAT_TEMP_WERT";
            temp.format = FormatReal;
            unit.name = "STAT_TEMP_EINH";
            unit.format = FormatText;
            unit.valueText = QStringLiteral("degC");
            job.results = {rpm, temp, unit};
            source.onNewJobMainThread(job);
            for (int i = 0; i < 1500; ++i) {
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
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.loadCsv(path);
        QTRY_VERIFY_WITH_TIMEOUT(w.dockWindow() && !w.progress()->isVisibleTo(&w), 20000);
        UnifiedLinePlot *unified = nullptr;
        LineStripWindow *strips = nullptr;
        for (QWindow *window : QGuiApplication::allWindows()) {
            if (auto *u = qobject_cast<UnifiedLinePlot *>(window))
                unified = u;
            if (auto *s = qobject_cast<LineStripWindow *>(window))
                strips = s;
        }
        QVERIFY(unified && strips);
        QVERIFY(!unified->isActive());
        QCOMPARE(unified->lines().keys(), (QStringList{"RPM", "TEMP"}));
        QTRY_COMPARE(unified->lines().value("TEMP").line->pointCount(), 1500);
        QCOMPARE(unified->lines().value("TEMP").displayName, QStringLiteral("TEMP [degC]"));
        QCOMPARE(strips->lines().size(), 2);
        QCOMPARE(strips->lines().at(0)->pointCount(), 1500);
        // The whole recording is in view once the replay ends, and the next frame uploads it.
        QTRY_VERIFY(unified->viewEnd() >= 29.9f);
        QCOMPARE(unified->lines().value("RPM").line->pointAt(1).x, 0.02f);
        unified->update();
        QTRY_COMPARE(unified->lines().value("RPM").line->uploadedCount(), 1500);
        QStringList titles;
        for (QDockWidget *dock : w.dockWindow()->findChildren<QDockWidget *>())
            titles.append(dock->windowTitle());
        titles.sort();
        QCOMPARE(titles.size(), 2);
        QVERIFY(titles[0].endsWith(QStringLiteral(" [Line Strip]")) &&
                titles[1].endsWith(QStringLiteral(" [Unified]")));
    }
};

QTEST_MAIN(TstGlReplayWindows)
#include "tst_glreplaywindows.moc"
