// The plot window's CSV export of a long curve: written on the export thread while the window
// stays responsive, read back with Python's csv module.
#include "base/appsettings.h"
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetcontainer.h"
#include "plots/plotwindow.h"
#include "plots/resulttablemodel.h"
#include "plots/resulttableview.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <ctime>

namespace {

constexpr qsizetype Points = 1000000;

double xAt(qsizetype i)
{
    return double(10 * i + i % 3);
}

double yAt(qsizetype i)
{
    return double(i % 4001) * 0.25 - 500;
}

// CPU time the calling thread has used, in ms.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// Reads the file with Python's csv module and checks every row against the curve's formula;
// prints the number of rows and the number of rows that differ.
const char *const Reader = R"(
import csv, sys
path, name = sys.argv[1], sys.argv[2]
with open(path, newline='', encoding='utf-8') as f:
    rows = csv.reader(f, delimiter=';')
    header = next(rows)
    n = bad = 0
    for i, (t, v) in enumerate(rows):
        h, m, s = t.split(':')
        sec, ms = s.split('.')
        x = ((int(h) * 60 + int(m)) * 60 + int(sec)) * 1000 + int(ms)
        if x != 10 * i + i % 3 or float(v) != (i % 4001) * 0.25 - 500:
            bad += 1
        n += 1
print(header == ['Time', name], n, bad)
)";

} // namespace

class TstCsvExport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void millionPointsWhileTheWindowResponds();

private:
    QTemporaryDir m_dir;
};

void TstCsvExport::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QLocale::setDefault(QLocale::c()); // the reader expects a decimal point
    qputenv("HOME", m_dir.path().toUtf8());
    AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
    AppSettings::instance().setValue(QStringLiteral("logging"), QStringLiteral("logfilepath"),
                                     m_dir.filePath(QStringLiteral("logs")));
}

void TstCsvExport::millionPointsWhileTheWindowResponds()
{
    CJob job("E", "LONG");
    job.title = "E: long";
    CJobResult result;
    result.name = "STAT_A_WERT";
    result.format = FormatReal;
    result.valueText = QStringLiteral("1");
    job.addResult(result);
    PlotWindow w(job);
    w.onNewJobMainThread(job);
    ResultTableModel *model = w.findChild<ResultTableView *>(QStringLiteral("tableView"))->resultModel();
    model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    CJob run = job;
    run.lastExecMs = QDateTime::currentMSecsSinceEpoch() + 5;
    w.handleJobResultMainThread(JobPtr::create(run));
    CustomQwtCurve *curve = w.plotWidgetMap().value(QStringLiteral("STAT_A_WERT"))->widget()->curveAt(0);
    QVERIFY(curve);
    CustomQwtCurveData *data = curve->curveData();
    data->clear();
    for (qsizetype i = 0; i < Points; ++i)
        data->append(xAt(i), yAt(i));
    QCOMPARE(qsizetype(data->size()), Points);

    // A 10 ms timer on the GUI thread. A tick is late by the time the thread was kept from it;
    // only the part of that time the thread spent running counts, so a loaded machine that
    // does not schedule the test is not mistaken for a blocked event loop.
    QElapsedTimer wall;
    wall.start();
    double lastWall = 0, lastCpu = threadCpuMs(), worstBusy = 0, worstWall = 0;
    int ticks = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, [&] {
        const double nowWall = double(wall.nsecsElapsed()) / 1e6;
        const double nowCpu = threadCpuMs();
        const double gap = nowWall - lastWall;
        worstWall = std::max(worstWall, gap - 10);
        worstBusy = std::max(worstBusy, std::min(gap, nowCpu - lastCpu) - 10);
        lastWall = nowWall;
        lastCpu = nowCpu;
        ++ticks;
    });
    timer.start(10);
    QTest::qWait(50);
    worstBusy = worstWall = 0;

    QSignalSpy finished(&w, &PlotWindow::csvExportFinished);
    const QStringList paths = w.exportCsv();
    QCOMPARE(paths.size(), 1);
    QVERIFY(w.isExportingCsv());
    QVERIFY(w.exportStatus().startsWith(QStringLiteral("Writing CSV")));
    // The snapshot is taken: points appended now are not in the file.
    data->append(xAt(Points), yAt(Points));
    const int ticksBefore = ticks;
    QVERIFY(finished.wait(120000));
    timer.stop();
    qInfo("ticks while writing: %d, worst lateness: %.1f ms (%.1f ms of it busy)", ticks - ticksBefore,
          worstWall, worstBusy);
    QVERIFY2(worstBusy < 100, qPrintable(QStringLiteral("GUI thread busy %1 ms").arg(worstBusy)));
    QVERIFY(!w.isExportingCsv());
    QCOMPARE(finished.first().at(0).toStringList(), paths);
    QCOMPARE(finished.first().at(1).toString(), QString());
    QVERIFY(w.exportStatus().startsWith(QStringLiteral("CSV written: ")));
    QVERIFY(w.exportStatus().contains(QFileInfo(paths.first()).fileName()));

    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(Reader), paths.first(),
                                             QStringLiteral("STAT_A_WERT")});
    QVERIFY2(python.waitForFinished(120000), qPrintable(python.errorString()));
    QCOMPARE(python.exitCode(), 0);
    QCOMPARE(python.readAllStandardOutput().trimmed(), QByteArray("True 1000000 0"));
}

QTEST_MAIN(TstCsvExport)
#include "tst_csvexport.moc"
