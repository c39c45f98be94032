// The plot window of a live job, on a real (virtual) X display: a simulated BMS46DS1 job drawn as a
// sine curve, the exports, refresh modes, pause, job parameters and the streaming lines.
#include "base/appsettings.h"
#include "base/resultcolors.h"
#include "fontsheet.h"
#include "jobs/crunner.h"
#include "jobs/datareceiver.h"
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"
#include "jobs/runnerservice.h"
#include "plots/curvetracker.h"
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"
#include "plots/plotcolors.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetcontainer.h"
#include "plots/plotwidgetdata.h"
#include "plots/plotwindow.h"
#include "plots/resulttablemodel.h"
#include "plots/resulttableview.h"
#include "plots/streaminglinesink.h"
#include "testutil.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <cmath>
#include <memory>
#include <qwt_plot_canvas.h>
#include <qwt_scale_map.h>
#include <qwt_scale_widget.h>

namespace {

class LineCollector : public StreamingLineSink
{
public:
    void sendData(const QByteArray &line) override { lines << line; }
    QList<QByteArray> lines;
};

CJobResult realResult(const QByteArray &name, double v, int format = FormatReal)
{
    CJobResult r;
    r.name = name;
    r.format = format;
    r.type = CJobResult::typeForFormat(format);
    r.realValue = format == FormatReal ? v : 0.0;
    if (format == FormatInteger)
        r.intValue = qint16(v);
    r.valueText = QString::number(v);
    return r;
}

// Runs the job simulated every 20 ms and publishes each run into the ring, as the runner thread does.
class SimulatedPolling : public QObject
{
public:
    explicit SimulatedPolling(const CJob &job) : m_job(job)
    {
        m_runner.setSimulation(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            CJob run = m_job;
            const int code = m_runner.runJob(run);
            JobRingBuffer::instance().push(JobPtr::create(run), code);
        });
        m_timer.start(20);
    }

private:
    CJob m_job;
    CRunner m_runner;
    QTimer m_timer;
};

QImage grabWidget(QWidget *widget)
{
    const QPoint origin = widget->mapTo(widget->window(), QPoint(0, 0));
    return widget->screen()
        ->grabWindow(widget->window()->winId(), origin.x(), origin.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The colour most pixels of the picture have.
QColor background(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor(best);
}

// Pixels that stand out from the background as text does (contrast of at least 3).
int inkPixels(const QImage &image, const QColor &back)
{
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += PlotColors::contrast(QColor(image.pixel(x, y)), back) >= 3.0;
    return ink;
}

// Counts the paint events of a widget.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// Pixels drawn in one picture and background in the other (or the other way round), the
// background being each picture's most common colour. A segment drawn onto the curve's end blends
// its antialiased joint twice: those pixels get darker, not drawn or undrawn.
// where, if given, lists the first differing pixels as "(x,y) #a/#b".
int inkDiffering(const QImage &a, const QImage &b, QStringList *where = nullptr)
{
    if (a.size() != b.size())
        return -1;
    const QColor backA = background(a);
    const QColor backB = background(b);
    const auto ink = [](QRgb p, const QColor &back) {
        return std::abs(qRed(p) - back.red()) + std::abs(qGreen(p) - back.green()) +
                   std::abs(qBlue(p) - back.blue()) >
               150;
    };
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (ink(a.pixel(x, y), backA) == ink(b.pixel(x, y), backB))
                continue;
            ++n;
            if (where && where->size() < 16) {
                *where << QStringLiteral("(%1,%2) %3/%4")
                              .arg(x)
                              .arg(y)
                              .arg(QColor(a.pixel(x, y)).name(), QColor(b.pixel(x, y)).name());
            }
        }
    }
    return n;
}

// Joint pixels near the threshold may fall either way.
constexpr int AntialiasSlack = 6;

QString themeSheet(const QString &name)
{
    if (name.isEmpty())
        return {};
    QFile file(TestUtil::sourceFile(QStringLiteral("themes/") + name + QStringLiteral(".qss")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The program's dark palette (the Dark theme is this palette and its style sheet).
QPalette darkPalette()
{
    QPalette p;
    const QColor text(212, 212, 212);
    p.setColor(QPalette::Window, QColor(37, 37, 38));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(45, 45, 48));
    p.setColor(QPalette::ButtonText, text);
    return p;
}

// Waits until a resize of the plot (deferred by the plot) is over.
bool settled(PlotWidget *plot)
{
    QTest::qWait(300);
    return QTest::qWaitFor([plot] { return !plot->isResizing(); }, 5000);
}

// A shown window with a plot of result A holding two points at 2 and 4.
PlotWindow *windowWithPlot(const CJob &job)
{
    auto *w = new PlotWindow(job);
    w->resize(900, 600);
    w->show();
    if (!QTest::qWaitForWindowExposed(w, 30000))
        return w;
    w->onNewJobMainThread(job);
    ResultTableModel *m = w->findChild<ResultTableView *>(QStringLiteral("tableView"))->resultModel();
    m->setData(m->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    CJob run = job;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < 2; ++i) {
        run.lastExecMs = now + 1000 * (i + 1);
        run.results[0].valueText = QString::number(2 * (i + 1));
        w->handleJobResultMainThread(JobPtr::create(run));
    }
    return w;
}

int tableRow(PlotWindow &w, const QByteArray &name)
{
    ResultTableModel *m = w.findChild<ResultTableView *>(QStringLiteral("tableView"))->resultModel();
    for (int row = 0; row < m->rowCount(); ++row) {
        if (m->valueAt(row, 0).value<CJobResult>().name == name)
            return row;
    }
    return -1;
}

void check(PlotWindow &w, const QByteArray &name, Qt::CheckState state = Qt::Checked)
{
    ResultTableModel *m = w.findChild<ResultTableView *>(QStringLiteral("tableView"))->resultModel();
    const int row = tableRow(w, name);
    QVERIFY2(row >= 0, name.constData());
    m->setData(m->index(row, 0), state, Qt::CheckStateRole);
}

} // namespace

class TstPlotWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void simulatedSineIsDrawn();
    void runnerThreadFeedsWindow();
    void receiverBurstTakenAtOnce();
    void exportFailureIsShown();
    void refreshSettings_data();
    void refreshSettings();
    void checkingAndMarkAll();
    void newLayoutRebuildsTable();
    void doubleClickKeepsWindowAndPolling();
    void pauseAndJobParameters();
    void streamingLines();
    void statusTexts();
    void finishedJobOfOwnEcuOnly_data();
    void finishedJobOfOwnEcuOnly();
    void themeColours_data();
    void themeColours();
    void trackerLabelGoesOnLeave();
    void valueLabelFollowsData();
    void spaceKey_data();
    void spaceKey();
    void tableFitsAtDefaultSize();
    void tableFollowsFont_data();
    void tableFollowsFont();
    void longValueElidedNamesWhole();
    void fontBackGivesShareBack_data();
    void fontBackGivesShareBack();
    void noScrollWhereColumnsFit_data();
    void noScrollWhereColumnsFit();
    void redrawsWhole();
    void refreshTickDrawsOnlyNewPoints_data();
    void refreshTickDrawsOnlyNewPoints();
    void curvesTickedApartStartTogether_data();
    void curvesTickedApartStartTogether();
    void coloursApartAcrossPlots_data();
    void coloursApartAcrossPlots();
    void cleanup();

private:
    QTemporaryDir m_dir;
    QString m_logs;
};

void TstPlotWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The default log folder is made under the home folder: keep it in the test's folder.
    qputenv("HOME", m_dir.path().toUtf8());
    AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
    m_logs = m_dir.filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(m_logs));
}

void TstPlotWindow::init()
{
    AppSettings::instance().setValue(QStringLiteral("logging"), QStringLiteral("logfilepath"), m_logs);
    AppSettings::instance().remove(QStringLiteral("graph"), QStringLiteral("FPS"));
}

void TstPlotWindow::simulatedSineIsDrawn()
{
    CJob job("BMS46DS1", "STATUS_SIN");
    job.title = "BMS46DS1: sine/test";
    auto *w = new PlotWindow(job);
    QPointer<PlotWindow> guard(w);
    w->resize(900, 600);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w, 30000));
    SimulatedPolling polling(job);
    QTRY_COMPARE_WITH_TIMEOUT(tableRow(*w, "STAT_SIN0_WERT") >= 0, true, 20000);
    w->findChild<QComboBox *>(QStringLiteral("cmbRefreshRate"))->setCurrentIndex(3); // 10 Hz
    QCOMPARE(w->refreshInterval(), 100);
    check(*w, "STAT_SIN0_WERT");
    QCOMPARE(w->plotWidgetMap().size(), 1);
    PlotWidget *plot = w->plotWidgetMap().value(QStringLiteral("STAT_SIN0_WERT"))->widget();

    // About two sine periods (the phase moves by 0.1 per run).
    QTRY_VERIFY_WITH_TIMEOUT(plot->curveAt(0) && plot->curveAt(0)->curveData()->size() > 140, 30000);
    CustomQwtCurve *curve = plot->curveAt(0);
    double lo = 0, hi = 0;
    for (size_t i = 1; i < curve->curveData()->size(); ++i) {
        lo = std::min(lo, curve->sampleAt(int(i)).y());
        hi = std::max(hi, curve->sampleAt(int(i)).y());
    }
    QVERIFY2(lo < -0.95 && hi > 0.95, qPrintable(QStringLiteral("%1 .. %2").arg(lo).arg(hi)));
    // Let the next refresh ticks draw what arrived, then read the screen itself.
    QTRY_COMPARE_WITH_TIMEOUT(curve->curveData()->drawnCount() > 140, true, 10000);
    QWidget *canvas = plot->canvas();
    const QPoint origin = canvas->mapTo(w, QPoint(0, 0));
    const QImage shot =
        w->screen()
            ->grabWindow(w->winId(), origin.x(), origin.y(), canvas->width(), canvas->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shot.size(), canvas->size());
    // Red, also where antialiasing blends it with a light or dark canvas.
    const auto isCurve = [](QRgb c) { return qRed(c) - std::max(qGreen(c), qBlue(c)) > 60; };
    int topBand = 0, bottomBand = 0, total = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (!isCurve(shot.pixel(x, y)))
                continue;
            ++total;
            topBand += y < shot.height() / 4;
            bottomBand += y > shot.height() * 3 / 4;
        }
    }
    QVERIFY2(
        total > 100 && topBand > 5 && bottomBand > 5,
        qPrintable(
            QStringLiteral("curve pixels %1, top %2, bottom %3").arg(total).arg(topBand).arg(bottomBand)));
    // Every drawn point of the visible page lies on red pixels where the plot maps it.
    const QwtScaleMap xMap = plot->canvasMap(QwtPlot::xBottom);
    const QwtScaleMap yMap = plot->canvasMap(QwtPlot::yLeft);
    int checked = 0, onCurve = 0;
    for (int i = 2; i < curve->curveData()->drawnCount(); i += 7) {
        const QPointF p = curve->curveData()->sample(size_t(i));
        if (p.x() < xMap.s1() || p.x() > xMap.s2())
            continue;
        const int px = qRound(xMap.transform(p.x()));
        const int py = qRound(yMap.transform(p.y()));
        bool found = false;
        for (int dy = -2; dy <= 2 && !found; ++dy)
            for (int dx = -2; dx <= 2 && !found; ++dx)
                found = shot.valid(px + dx, py + dy) && isCurve(shot.pixel(px + dx, py + dy));
        ++checked;
        onCurve += found;
    }
    QVERIFY(checked >= 10);
    QVERIFY2(onCurve >= checked * 9 / 10, qPrintable(QStringLiteral("%1 of %2").arg(onCurve).arg(checked)));

    // CSV export: one file in the log folder, written on the export thread, the curve's points
    // read back; the status line names the file.
    QSignalSpy exported(w, &PlotWindow::csvExportFinished);
    const QStringList csv = w->exportCsv();
    QCOMPARE(csv.size(), 1);
    QVERIFY(exported.wait(20000));
    QCOMPARE(exported.first().at(0).toStringList(), csv);
    QCOMPARE(w->exportStatus(), QStringLiteral("CSV written: ") + QDir::toNativeSeparators(csv.first()));
    QVERIFY(w->findChild<QLabel *>(QStringLiteral("lblExport"))->isVisible());
    QVERIFY(csv.first().startsWith(m_logs));
    QVERIFY(csv.first().endsWith(QStringLiteral("_BMS46DS1_ sine_test_STAT_SIN0_WERT.csv")));
    QFile file(csv.first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QCOMPARE(lines.first(), QByteArray("Time;STAT_SIN0_WERT"));
    QVERIFY(lines.size() - 1 >= 140);
    for (int i = 1; i < 20; ++i) {
        const QList<QByteArray> fields = lines.at(i).split(';');
        QCOMPARE(fields.size(), 2);
        QVERIFY(qAbs(QByteArray(fields.at(1)).replace(',', '.').toDouble() - curve->sampleAt(i - 1).y()) <
                1e-5);
    }
    // Two exports at once get two files.
    const QStringList again = w->exportCsv();
    const QStringList third = w->exportCsv();
    QCOMPARE(again.size(), 1);
    QVERIFY(again.first() != csv.first());
    QVERIFY(third.first() != again.first());
    QTRY_COMPARE_WITH_TIMEOUT(exported.count(), 3, 20000);
    QVERIFY(QFile::exists(again.first()) && QFile::exists(third.first()));

    // PNG export: the window's picture at its size.
    const QString png = w->exportPng();
    QVERIFY(!png.isEmpty());
    QVERIFY(png.startsWith(m_logs));
    const QImage picture(png);
    QCOMPARE(picture.size(), w->size());
    QCOMPARE(w->exportStatus(), QStringLiteral("Screenshot written: ") + QDir::toNativeSeparators(png));

    w->close();
    QTRY_VERIFY(guard.isNull());
}

// The whole road: the job queued, the runner thread simulating it, the ring, the window's receiver.
void TstPlotWindow::runnerThreadFeedsWindow()
{
    CJob job("BMS46DS1", "STATUS_RUNNER");
    CJob queued = job;
    QVERIFY(JobQueue::instance()->addJob(queued));
    auto *w = new PlotWindow(job);
    QPointer<PlotWindow> guard(w);
    w->resize(700, 400);
    w->show();
    RunnerService runner(true);
    runner.start(true);
    QTRY_VERIFY_WITH_TIMEOUT(tableRow(*w, "STAT_SIN3_WERT") >= 0, 20000);
    check(*w, "STAT_SIN3_WERT");
    PlotWidget *plot = w->plotWidgetMap().value(QStringLiteral("STAT_SIN3_WERT"))->widget();
    QTRY_VERIFY_WITH_TIMEOUT(plot->curveAt(0) && plot->curveAt(0)->curveData()->size() > 50, 20000);
    runner.shutdown();
    w->close();
    QTRY_VERIFY(guard.isNull());
    QVERIFY(JobQueue::instance()->getJob(JobQueue::keyFor(job)).jobName.isEmpty());
}

// A burst of jobs from a receiver thread while the GUI thread is busy: one queued call takes them
// all (the window draws once, not once per job, and cannot fall behind) and no point is lost.
void TstPlotWindow::receiverBurstTakenAtOnce()
{
    struct MetaCalls : QObject
    {
        int count = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            count += e->type() == QEvent::MetaCall;
            return false;
        }
    } calls;
    CJob job("E", "BURST");
    job.addResult(realResult("A", 1));
    std::unique_ptr<PlotWindow> w(windowWithPlot(job));
    PlotWidget *plot = w->plotWidgetMap().value(QStringLiteral("A"))->widget();
    QCOMPARE(plot->curveAt(0)->curveData()->size(), 2);
    QVERIFY(settled(plot));
    w->installEventFilter(&calls);
    const qint64 start = QDateTime::currentMSecsSinceEpoch() + 10000;
    std::unique_ptr<QThread> receiver(QThread::create([&] {
        CJob run = job;
        for (int i = 0; i < 500; ++i) {
            run.lastExecMs = start + 100 * i;
            run.results[0].valueText = QString::number(i % 7);
            w->handleJobResult(JobPtr::create(run));
        }
    }));
    receiver->start();
    QVERIFY(receiver->wait(20000));
    QTRY_COMPARE(plot->curveAt(0)->curveData()->size(), size_t(502));
    QVERIFY2(calls.count < 5, qPrintable(QString::number(calls.count)));
    w->removeEventFilter(&calls);
}

void TstPlotWindow::exportFailureIsShown()
{
    // A job title longer than any file name the file system takes.
    CJob job("E", "EXPORTFAIL");
    job.title = QByteArray(300, 'x');
    job.addResult(realResult("A", 1));
    PlotWindow w(job);
    w.show();
    w.onNewJobMainThread(job);
    check(w, "A");
    CJob run = job;
    run.lastExecMs = QDateTime::currentMSecsSinceEpoch() + 5;
    w.handleJobResultMainThread(JobPtr::create(run));
    QSignalSpy failed(&w, &PlotWindow::exportFailed);
    QSignalSpy finished(&w, &PlotWindow::csvExportFinished);
    QCOMPARE(w.exportCsv().size(), 1);
    QVERIFY(finished.wait(20000));
    QVERIFY(finished.first().at(0).toStringList().isEmpty());
    QVERIFY(!finished.first().at(1).toString().isEmpty());
    QVERIFY(w.exportPng().isEmpty());
    QCOMPARE(failed.count(), 2);
    const QList<QMessageBox *> boxes = w.findChildren<QMessageBox *>();
    QVERIFY(!boxes.isEmpty());
    QVERIFY(boxes.first()->isVisible());
    QVERIFY(boxes.first()->text().contains(QStringLiteral("xxxxxxxx")));
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("errorStatus"))->text(), failed.last().first().toString());
}

void TstPlotWindow::refreshSettings_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("realtime");
    QTest::addColumn<int>("comboIndex");
    QTest::addColumn<int>("interval");
    QTest::newRow("none") << QVariant() << true << 0 << 500;
    QTest::newRow("realtime") << QVariant(QStringLiteral("RealTime")) << true << 0 << 500;
    QTest::newRow("10 Hz") << QVariant(10) << false << 3 << 100;
    QTest::newRow("50 Hz text") << QVariant(QStringLiteral("50")) << false << 5 << 20;
    QTest::newRow("3: no entry") << QVariant(3) << true << 0 << 500;
    QTest::newRow("0") << QVariant(0) << true << 0 << 500;
    QTest::newRow("garbage") << QVariant(QStringLiteral("fast")) << true << 0 << 500;
}

void TstPlotWindow::refreshSettings()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, realtime);
    QFETCH(int, comboIndex);
    QFETCH(int, interval);
    if (stored.isValid())
        AppSettings::instance().setValue(QStringLiteral("graph"), QStringLiteral("FPS"), stored);
    PlotWindow w(CJob("E", "REFRESH"));
    QCOMPARE(w.isRealtime(), realtime);
    QCOMPARE(w.findChild<QComboBox *>(QStringLiteral("cmbRefreshRate"))->currentIndex(), comboIndex);
    QCOMPARE(w.refreshInterval(), interval);
    QVERIFY(w.isRefreshTimerActive());
    // The user's choice is stored.
    w.findChild<QComboBox *>(QStringLiteral("cmbRefreshRate"))->setCurrentIndex(2);
    QCOMPARE(AppSettings::instance().value(QStringLiteral("graph"), QStringLiteral("FPS")).toInt(), 5);
    QCOMPARE(w.refreshInterval(), 200);
}

void TstPlotWindow::checkingAndMarkAll()
{
    CJob job("E", "MARKALL");
    job.addResult(realResult("REAL", 1.5));
    job.addResult(realResult("INT", 3, FormatInteger));
    job.addResult(realResult("BYTE", 3, FormatByte));
    job.addResult(realResult("TEXT", 0, FormatText));
    PlotWindow w(job);
    w.onNewJobMainThread(job);
    QSignalSpy status(&w, &PlotWindow::plotWidgetStatusChanged);
    auto *hint = w.findChild<QLabel *>(QStringLiteral("emptyHint"));
    QVERIFY(hint && !hint->isHidden());
    check(w, "REAL");
    QVERIFY(hint->isHidden());
    check(w, "REAL"); // already there
    QCOMPARE(w.plotWidgetMap().size(), 1);
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.first().at(2).toString(), QStringLiteral("REAL"));

    w.findChild<QPushButton *>(QStringLiteral("btnMarkAll"))->click();
    QCOMPARE(w.plotWidgetMap().keys(), QStringList({QStringLiteral("INT"), QStringLiteral("REAL")}));
    QCOMPARE(w.findChild<QPushButton *>(QStringLiteral("btnMarkAll"))->text(), QStringLiteral("Unmark"));
    check(w, "BYTE"); // by hand
    QCOMPARE(w.plotWidgetMap().size(), 3);
    w.findChild<QPushButton *>(QStringLiteral("btnMarkAll"))->click();
    QCOMPARE(w.plotWidgetMap().keys(), QStringList({QStringLiteral("BYTE")}));
    check(w, "BYTE", Qt::Unchecked);
    QVERIFY(!hint->isHidden()); // the empty column says what to do again
    check(w, "BYTE");

    // Plots added later share the window's start time.
    PlotWidget *first = w.plotWidgetMap().value(QStringLiteral("BYTE"))->widget();
    check(w, "REAL");
    QCOMPARE(w.plotWidgetMap().value(QStringLiteral("REAL"))->widget()->feeder()->startTime(),
             first->feeder()->startTime());
}

void TstPlotWindow::newLayoutRebuildsTable()
{
    CJob job("E", "LAYOUT");
    job.addResult(realResult("A", 1));
    job.addResult(realResult("B", 2));
    PlotWindow w(job);
    w.onNewJobMainThread(job);
    check(w, "A");
    QCOMPARE(w.plotWidgetMap().size(), 1);
    job.addResult(realResult("C", 3));
    w.onNewJobMainThread(job);
    QCOMPARE(w.plotWidgetMap().size(), 0);
    QCOMPARE(w.findChild<ResultTableView *>(QStringLiteral("tableView"))->rowCount(), 3);
    QVERIFY(tableRow(w, "C") >= 0);
}

void TstPlotWindow::doubleClickKeepsWindowAndPolling()
{
    CJob job("E", "DOUBLECLICK");
    job.addResult(realResult("A", 1));
    CJob queued = job;
    JobQueue::instance()->addJob(queued);
    auto *w = new PlotWindow(job);
    QPointer<PlotWindow> guard(w);
    w->resize(700, 400);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w, 30000));
    w->onNewJobMainThread(job);
    check(*w, "A");
    QWidget *canvas = w->plotWidgetMap().value(QStringLiteral("A"))->widget()->canvas();
    QTest::mouseDClick(canvas, Qt::LeftButton, Qt::NoModifier, canvas->rect().center());
    QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCoreApplication::processEvents();
    QVERIFY(!guard.isNull());
    QVERIFY(w->isVisible());
    QCOMPARE(JobQueue::instance()->getJob(JobQueue::keyFor(job)).key(), job.key());
    w->close();
    QTRY_VERIFY(guard.isNull());
    QVERIFY(JobQueue::instance()->getJob(JobQueue::keyFor(job)).jobName.isEmpty());
}

void TstPlotWindow::pauseAndJobParameters()
{
    CJob job("E", "PAUSE");
    job.argument = "OLD";
    job.addResult(realResult("A", 1));
    job.addResult(realResult("B", 2));
    job.addResult(realResult("C", 3));
    CJob queued = job;
    JobQueue::instance()->addJob(queued);
    PlotWindow w(job);
    w.onNewJobMainThread(job);
    const QList<QByteArray> names{"A", "B", "C"};
    for (const QByteArray &name : names)
        check(w, name);
    CJob run = job;
    run.lastExecMs = QDateTime::currentMSecsSinceEpoch() + 10;
    w.handleJobResultMainThread(JobPtr::create(run));
    QList<CustomQwtCurve *> curves;
    QList<QColor> own;
    QList<qreal> ownWidth;
    for (const QByteArray &name : names) {
        CustomQwtCurve *c = w.plotWidgetMap().value(QString::fromLatin1(name))->widget()->curveAt(0);
        QVERIFY(c);
        curves.append(c);
        own.append(c->nominalColor());
        ownWidth.append(c->nominalWidth());
    }
    CustomQwtCurve *curve = curves.first();

    QTest::keyClick(&w, Qt::Key_Space);
    QVERIFY(w.isPaused());
    QVERIFY(JobQueue::instance()->getJob(JobQueue::keyFor(job)).jobName.isEmpty());
    // Grey while paused, each curve's own colour after the pause, made readable on the canvas.
    PlotWidget *plot = w.plotWidgetMap().value(QStringLiteral("A"))->widget();
    const QColor canvas = PlotColors::canvas(plot->palette());
    for (CustomQwtCurve *c : std::as_const(curves)) {
        QCOMPARE(c->nominalColor(), QColor(Qt::gray));
        QCOMPARE(c->pen().width(), 2);
        QVERIFY(PlotColors::contrast(c->pen().color(), canvas) >= 4.5);
    }
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("errorStatus"))->text(), QStringLiteral("Paused"));
    QTest::keyClick(&w, Qt::Key_Space);
    QVERIFY(!w.isPaused());
    for (qsizetype i = 0; i < curves.size(); ++i) {
        QCOMPARE(curves[i]->nominalColor(), own[i]);
        QCOMPARE(curves[i]->nominalWidth(), ownWidth[i]);
        QCOMPARE(curves[i]->pen().color(), PlotColors::curve(plot->palette(), own[i]));
    }
    QCOMPARE(JobQueue::instance()->getJob(JobQueue::keyFor(job)).key(), job.key());
    // No line bridges the pause: the first point after it starts a new run.
    run.lastExecMs += 50;
    w.handleJobResultMainThread(JobPtr::create(run));
    QCOMPARE(curve->curveData()->gaps(), QList<qsizetype>{1});

    // The job argument dialog: Cancel keeps the old argument and still re-queues the job.
    QTimer closer;
    QString seen;
    connect(&closer, &QTimer::timeout, [&seen] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            seen = QString::fromLatin1(dialog->metaObject()->className());
            dialog->reject();
        }
    });
    closer.start(20);
    JobQueue::instance()->removeJob(job);
    w.runContextAction(QStringLiteral("Job parameters"));
    closer.stop();
    QCOMPARE(seen, QStringLiteral("JobArgumentDialog"));
    QCOMPARE(w.job().argument, QByteArray("OLD"));
    QCOMPARE(JobQueue::instance()->getJob(JobQueue::keyFor(job)).argument, QByteArray("OLD"));

    PlotWindow::setArgumentEditor([](QWidget *, const QString &) { return std::optional<QString>(); });
    w.runContextAction(QStringLiteral("Job parameters"));
    QCOMPARE(w.job().argument, QByteArray("OLD"));
    QCOMPARE(JobQueue::instance()->getJob(JobQueue::keyFor(job)).argument, QByteArray("OLD"));
    PlotWindow::setArgumentEditor(
        [](QWidget *, const QString &old) { return std::optional<QString>(old + QStringLiteral(";NEW")); });
    w.runContextAction(QStringLiteral("Job parameters"));
    QCOMPARE(w.job().argument, QByteArray("OLD;NEW"));
    QCOMPARE(JobQueue::instance()->getJob(JobQueue::keyFor(job)).argument, QByteArray("OLD;NEW"));
    PlotWindow::setArgumentEditor({});
    w.close();
}

void TstPlotWindow::streamingLines()
{
    CJob job("E", "STREAM");
    job.addResult(realResult("R", 2.5));
    job.addResult(realResult("I", 7, FormatInteger));
    PlotWindow w(job);
    LineCollector sink;
    w.setStreamingSink(&sink);
    w.handleJobResultMainThread(JobPtr::create(job));
    w.handleJobResultMainThread(JobPtr::create(job));
    QCOMPARE(sink.lines.size(), 3);
    QVERIFY(sink.lines.at(0).startsWith(R"({"_type":"meta")"));
    const QJsonObject values = QJsonDocument::fromJson(sink.lines.at(1)).object();
    QCOMPARE(values.value(QStringLiteral("values"))
                 .toArray()
                 .at(1)
                 .toObject()
                 .value(QStringLiteral("value"))
                 .toInt(),
             7);
    QVERIFY(sink.lines.at(2).startsWith(R"({"timestamp")"));

    w.onStreamingReady(); // the relay client authenticated again
    w.handleJobResultMainThread(JobPtr::create(job));
    QCOMPARE(sink.lines.size(), 5);
    QVERIFY(sink.lines.at(3).startsWith(R"({"_type":"meta")"));

    // A changed result layout is described again before its values.
    CJob changed = job;
    changed.results[1].name = "J";
    w.handleJobResultMainThread(JobPtr::create(changed));
    QCOMPARE(sink.lines.size(), 7);
    QVERIFY(sink.lines.at(5).contains(R"("resultname":"J")"));
    w.setStreamingSink(nullptr);
}

void TstPlotWindow::statusTexts()
{
    CJob job("E", "STATUS");
    PlotWindow w(job);
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("errorStatus"))->text(),
             QStringLiteral("Not connected / no data yet"));
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("lblThroughPut"))->text(),
             QStringLiteral("Waiting for data..."));
    CJob failed = job;
    failed.errorText = "IFH-0009: NO RESPONSE FROM CONTROLUNIT";
    failed.execTimeMs = 12;
    failed.lastExecMs = QDateTime::currentMSecsSinceEpoch();
    JobRingBuffer::instance().push(JobPtr::create(failed), 42);
    QTRY_COMPARE_WITH_TIMEOUT(w.receiver()->receivedCount(), quint64(1), 20000);
    w.timerTimeout();
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("errorStatus"))->text(),
             QStringLiteral("  Error: IFH-0009: NO RESPONSE FROM CONTROLUNIT"));
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("lblJobTime"))->text(), QStringLiteral("Job:   12 ms"));
    QVERIFY(w.findChild<QLabel *>(QStringLiteral("lblUI"))->text().startsWith(QStringLiteral("UI: ")));
    QVERIFY(
        w.findChild<QLabel *>(QStringLiteral("lblThroughPut"))->text().endsWith(QStringLiteral("msg / sec")));
    QVERIFY(w.findChild<QLabel *>(QStringLiteral("lblReadyWait"))->text().isEmpty());

    // In a narrow window the times keep their whole texts apart from each other; a long error gives
    // way and stays readable as tool tip.
    CJob wordy = failed;
    wordy.errorText =
        "directcall to the sensor port failed: the port could not be opened (" + QByteArray(200, 'x') + ")";
    w.showJobTimes(wordy);
    w.resize(480, 400);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    QCoreApplication::processEvents();
    auto *status = w.findChild<QLabel *>(QStringLiteral("errorStatus"));
    QCOMPARE(status->toolTip(), QStringLiteral("Error: ") + QString::fromUtf8(wordy.errorText));
    QList<QLabel *> times;
    for (const char *name : {"lblUI", "lblThroughPut", "lblJobTime"}) {
        auto *label = w.findChild<QLabel *>(QLatin1String(name));
        QVERIFY2(label->width() >= label->sizeHint().width(), name);
        times << label;
    }
    for (int i = 0; i < times.size(); ++i)
        for (int j = i + 1; j < times.size(); ++j) {
            const QRect a(times[i]->mapTo(&w, QPoint(0, 0)), times[i]->size());
            const QRect b(times[j]->mapTo(&w, QPoint(0, 0)), times[j]->size());
            QVERIFY2(!a.adjusted(-3, 0, 3, 0).intersects(b),
                     qPrintable(times[i]->objectName() + " touches " + times[j]->objectName()));
        }
    w.hide();

    // Hours after the run the UI time difference does not wrap.
    CJob old = job;
    old.lastExecMs = QDateTime::currentMSecsSinceEpoch() - 30LL * 24 * 3600 * 1000;
    w.showJobTimes(old);
    const qint64 shown =
        w.findChild<QLabel *>(QStringLiteral("lblUI"))->text().mid(4).chopped(3).trimmed().toLongLong();
    QVERIFY(shown >= 30LL * 24 * 3600 * 1000);
}

// A finished job reaches the window's status and history only when it is the window's job on the
// window's ECU; many ECUs run jobs of the same name.
void TstPlotWindow::finishedJobOfOwnEcuOnly_data()
{
    QTest::addColumn<QByteArray>("ecu");
    QTest::addColumn<QByteArray>("jobName");
    QTest::addColumn<QByteArray>("virtualName");
    QTest::addColumn<bool>("own");
    QTest::newRow("own job") << QByteArray("DME") << QByteArray("STATUS") << QByteArray() << true;
    QTest::newRow("same job name, another ECU")
        << QByteArray("EGS") << QByteArray("STATUS") << QByteArray() << false;
    QTest::newRow("another job, same ECU")
        << QByteArray("DME") << QByteArray("IDENT") << QByteArray() << false;
    QTest::newRow("same virtual name, another ECU")
        << QByteArray("EGS") << QByteArray("RAW") << QByteArray("STATUS") << false;
}

void TstPlotWindow::finishedJobOfOwnEcuOnly()
{
    QFETCH(QByteArray, ecu);
    QFETCH(QByteArray, jobName);
    QFETCH(QByteArray, virtualName);
    QFETCH(bool, own);
    PlotWindow w(CJob("DME", "STATUS"));
    auto *status = w.findChild<QLabel *>(QStringLiteral("errorStatus"));
    const QString idle = status->text();

    CJob finished(ecu, jobName);
    finished.virtualName = virtualName;
    finished.lastExecMs = QDateTime::currentMSecsSinceEpoch();
    finished.results = {realResult("RPM", 812)};
    w.onJobFinished(finished, 0);
    QCOMPARE(status->text(), own ? QStringLiteral("Status: OK") : idle);
    QCOMPARE(w.history().runs(), own ? 1 : 0);

    finished.errorText = "IFH-0009: NO RESPONSE FROM CONTROLUNIT";
    w.onJobFinished(finished, 42);
    QCOMPARE(status->text(), own ? QStringLiteral("  Error: IFH-0009: NO RESPONSE FROM CONTROLUNIT") : idle);
}

void TstPlotWindow::cleanup()
{
    qApp->setStyleSheet(QString());
    QApplication::setPalette(QApplication::style()->standardPalette());
}

void TstPlotWindow::themeColours_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<bool>("dark");
    QTest::newRow("Light") << "Light" << false;
    QTest::newRow("Midnight") << "Midnight" << false;
    QTest::newRow("Dark") << "Dark" << true;
}

// Canvas, tick labels, curve and value label follow the theme, also when it changes while the
// window is open.
void TstPlotWindow::themeColours()
{
    QFETCH(QString, sheet);
    QFETCH(bool, dark);
    if (dark)
        QApplication::setPalette(darkPalette());
    const QString styleSheet = themeSheet(sheet);
    QVERIFY(!styleSheet.isEmpty());
    qApp->setStyleSheet(styleSheet);
    CJob job("E", "THEME");
    job.addResult(realResult("A", 2));
    std::unique_ptr<PlotWindow> w(windowWithPlot(job));
    PlotWidget *plot = w->plotWidgetMap().value(QStringLiteral("A"))->widget();
    QVERIFY(settled(plot));
    plot->replot();

    const auto checkColours = [&](const char *when) {
        // A loaded machine can grab before a palette change reached the canvas.
        QTRY_COMPARE(background(grabWidget(plot->canvas())), PlotColors::canvas(plot->palette()));
        const QColor canvas = PlotColors::canvas(plot->palette());
        for (int axis : {int(QwtPlot::yLeft), int(QwtPlot::xBottom)}) {
            const QColor back = background(grabWidget(plot->axisWidget(axis)));
            // A loaded machine can grab before the scale's layout caught up with the replot.
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             plot->replot();
                             return inkPixels(grabWidget(plot->axisWidget(axis)), back) > 30;
                         },
                         5000),
                     when);
            QVERIFY2(PlotColors::contrast(plot->axisWidget(axis)->palette().color(QPalette::WindowText),
                                          back) >= 4.5,
                     when);
        }
        QVERIFY2(PlotColors::contrast(plot->curveAt(0)->pen().color(), canvas) >= 4.5, when);
        QVERIFY(plot->valueLabelText().contains(PlotColors::canvasText(plot->palette()).name()));
    };
    checkColours("theme set before the window");
    // The other kind of theme while the window is open.
    // As the main window switches: palette first, then the style sheet.
    qApp->setStyleSheet(QString());
    QApplication::setPalette(dark ? QApplication::style()->standardPalette() : darkPalette());
    qApp->setStyleSheet(themeSheet(dark ? QStringLiteral("Light") : QStringLiteral("Dark")));
    QVERIFY(settled(plot));
    const bool darkCanvas = PlotColors::contrast(PlotColors::canvas(plot->palette()), Qt::black) < 4.5;
    QCOMPARE(darkCanvas, !dark);
    plot->replot();
    checkColours("theme changed");
}

// The tracker's label and line are there while the mouse is over the canvas and gone after.
void TstPlotWindow::trackerLabelGoesOnLeave()
{
    CJob job("E", "TRACKER");
    job.addResult(realResult("A", 2));
    std::unique_ptr<PlotWindow> w(windowWithPlot(job));
    PlotWidget *plot = w->plotWidgetMap().value(QStringLiteral("A"))->widget();
    QVERIFY(settled(plot));
    plot->rebuildValueLabel();
    QWidget *canvas = plot->canvas();
    // The screen as it settles with no mouse over the canvas.
    QImage before;
    QVERIFY(QTest::qWaitFor(
        [&] {
            before = grabWidget(canvas);
            QTest::qWait(100);
            return differingPixels(before, grabWidget(canvas)) == 0;
        },
        5000));
    const QPoint inside(plot->canvasMap(QwtPlot::xBottom).transform(1500), canvas->height() / 2);
    QTest::mouseMove(canvas, inside);
    QTest::mouseMove(canvas, inside + QPoint(1, 0));
    QTRY_VERIFY_WITH_TIMEOUT(plot->tracker()->label(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(differingPixels(before, grabWidget(canvas)) > 50, 5000);
    QTest::mouseMove(w.get(), QPoint(5, w->height() - 5));
    QTRY_VERIFY_WITH_TIMEOUT(!plot->tracker()->label(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(differingPixels(before, grabWidget(canvas)), 0, 5000);
    // Nor is it in an exported picture.
    const QImage picture(w->exportPng());
    const QPoint origin = canvas->mapTo(w.get(), QPoint(0, 0));
    QCOMPARE(differingPixels(
                 before, picture.copy(QRect(origin, canvas->size())).convertToFormat(QImage::Format_RGB32)),
             0);
}

// The value label shows the newest value, readable on the canvas.
void TstPlotWindow::valueLabelFollowsData()
{
    CJob job("E", "VALUELABEL");
    job.addResult(realResult("A", 2));
    std::unique_ptr<PlotWindow> w(windowWithPlot(job));
    PlotWidget *plot = w->plotWidgetMap().value(QStringLiteral("A"))->widget();
    QVERIFY(settled(plot));
    CJob run = job;
    run.lastExecMs = QDateTime::currentMSecsSinceEpoch() + 5000;
    run.results[0].valueText = QStringLiteral("42.5");
    w->handleJobResultMainThread(JobPtr::create(run));
    w->timerTimeout(); // the refresh tick draws the point
    QTRY_VERIFY_WITH_TIMEOUT(plot->valueLabelText().contains(QStringLiteral(": 42.50")), 5000);
    QVERIFY(!plot->valueLabelText().contains(QStringLiteral(": 0.00")));
    // Ink in the top right corner of the canvas, where the label sits (drawn within a label frame).
    const auto cornerInk = [plot] {
        const QImage canvas = grabWidget(plot->canvas());
        const QImage corner = canvas.copy(canvas.width() * 2 / 3, 0, canvas.width() / 3, 40);
        return inkPixels(corner, background(canvas));
    };
    QTRY_VERIFY_WITH_TIMEOUT(cornerInk() > 20, 5000);
}

void TstPlotWindow::spaceKey_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("pauses");
    QTest::newRow("result table") << "tableView" << true;
    QTest::newRow("Mark all button") << "btnMarkAll" << true;
    QTest::newRow("filter field") << "txtFilter" << false;
}

// Space pauses wherever the focus is, but a text field types it.
void TstPlotWindow::spaceKey()
{
    QFETCH(QString, focus);
    QFETCH(bool, pauses);
    CJob job("E", "SPACE");
    job.addResult(realResult("A", 1));
    job.addResult(realResult("B", 2));
    CJob queued = job;
    JobQueue::instance()->addJob(queued);
    PlotWindow w(job);
    w.resize(900, 600);
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w, 30000));
    w.onNewJobMainThread(job);
    auto *table = w.findChild<ResultTableView *>(QStringLiteral("tableView"));
    table->setCurrentIndex(table->model()->index(0, 0));
    auto *target = w.findChild<QWidget *>(focus);
    QVERIFY(target);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    QTest::keyClick(target, Qt::Key_Space);
    QCOMPARE(w.isPaused(), pauses);
    QCOMPARE(table->resultModel()->data(table->resultModel()->index(0, 0), Qt::CheckStateRole).toInt(),
             int(Qt::Unchecked));
    QVERIFY(w.plotWidgetMap().isEmpty());
    QCOMPARE(w.findChild<QLineEdit *>(QStringLiteral("txtFilter"))->text(),
             pauses ? QString() : QStringLiteral(" "));
    QCOMPARE(w.findChild<QPushButton *>(QStringLiteral("btnMarkAll"))->text(), QStringLiteral("Mark all"));
    QTest::keyClick(target, Qt::Key_Space);
    QVERIFY(!w.isPaused());
    w.close();
}

// At the window's default size the result table shows whole names and values.
void TstPlotWindow::tableFitsAtDefaultSize()
{
    CJob job("BMS46DS1", "STATUS_MESSWERTBLOCK_LESEN");
    job.addResult(realResult("STAT_MOTORTEMPERATUR_WERT", -1234.567));
    job.addResult(realResult("STAT_LADELUFTTEMPERATUR_WERT", 12.5));
    job.addResult(realResult("STAT_DREHZAHL_WERT", 123456.789));
    PlotWindow w(job);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    QCOMPARE(w.size(), QSize(718, 494));
    w.onNewJobMainThread(job);
    auto *table = w.findChild<ResultTableView *>(QStringLiteral("tableView"));
    int used = 0;
    for (int column = 0; column < table->model()->columnCount(); ++column) {
        int widest = 0;
        for (int row = 0; row < table->model()->rowCount(); ++row)
            widest = std::max(widest, table->sizeHintForIndex(table->model()->index(row, column)).width());
        QVERIFY2(table->columnWidth(column) >= widest, qPrintable(QString::number(column)));
        used += table->columnWidth(column);
    }
    QVERIFY2(used <= table->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(used).arg(table->viewport()->width())));
    // The plots keep a good part.
    QVERIFY(table->width() <= w.width() * 3 / 5);
}

void TstPlotWindow::tableFollowsFont_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("9 to 14 pt") << 9 << 14;
    QTest::newRow("14 to 9 pt") << 14 << 9;
}

// The font set the way the Themes dialog sets it, after the table was fitted at the window's
// default size: the values stay in sight without scrolling, and the rows show their lines whole.
void TstPlotWindow::tableFollowsFont()
{
    QFETCH(int, from);
    QFETCH(int, to);
    auto reset = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    qApp->setStyleSheet(FontSheet::sized(from));
    CJob job("BMS46DS1", "STATUS_MESSWERTBLOCK_LESEN");
    job.addResult(realResult("STAT_MOTORTEMPERATUR_WERT", -1234.567));
    job.addResult(realResult("STAT_LADELUFTTEMPERATUR_WERT", 12.5));
    job.addResult(realResult("STAT_DREHZAHL_WERT", 123456.789));
    PlotWindow w(job);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    w.onNewJobMainThread(job);
    auto *table = w.findChild<ResultTableView *>(QStringLiteral("tableView"));
    qApp->setStyleSheet(FontSheet::sized(to));
    QTRY_COMPARE(table->font().pointSize(), to);
    const auto valuesInSight = [table] {
        int widest = 0;
        for (int row = 0; row < table->model()->rowCount(); ++row)
            widest = std::max(widest, table->fontMetrics().horizontalAdvance(
                                          table->model()->index(row, 2).data().toString()));
        return widest > 0 && table->columnViewportPosition(2) >= 0 &&
               table->columnViewportPosition(2) + widest <= table->viewport()->width();
    };
    QTRY_VERIFY2(valuesInSight(), qPrintable(QStringLiteral("Value column at %1 of %2")
                                                 .arg(table->columnViewportPosition(2))
                                                 .arg(table->viewport()->width())));
    for (int row = 0; row < table->model()->rowCount(); ++row)
        QVERIFY2(FontSheet::rowHoldsLine(*table, row), qPrintable(QString::number(table->rowHeight(row))));
    // The plots keep a good part.
    QVERIFY(table->width() <= w.width() * 3 / 5);
}

namespace {

// A job of MSV70's measurement block: two results alike up to their ends, and a binary value of
// 300 characters.
CJob longValueJob()
{
    CJob job("MSV70", "STATUS_MESSWERTBLOCK_LESEN");
    job.addResult(realResult("STATUS_MESSWERTBLOCK_LESEN_TEXT_A", 1.5));
    job.addResult(realResult("STATUS_MESSWERTBLOCK_LESEN_TEXT_B", 2.5));
    CJobResult binary = realResult("DATEN", 0, FormatBinary);
    binary.valueText = QStringLiteral("6D5E7332") + QString(292, QLatin1Char('0'));
    job.addResult(binary);
    return job;
}

QList<int> columnWidths(const QTableView &table)
{
    QList<int> widths;
    for (int column = 0; column < table.model()->columnCount(); ++column)
        widths.append(table.columnWidth(column));
    return widths;
}

} // namespace

// At the default font, with no font change: a long value is elided and has its whole text in
// the tool tip; the names read whole and apart.
void TstPlotWindow::longValueElidedNamesWhole()
{
    auto reset = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    qApp->setStyleSheet(FontSheet::sized(9));
    const CJob job = longValueJob();
    PlotWindow w(job);
    w.resize(1000, 500);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    w.onNewJobMainThread(job);
    auto *table = w.findChild<ResultTableView *>(QStringLiteral("tableView"));
    QCoreApplication::processEvents();
    // Names whole: the column as wide as its widest name (and check box).
    QVERIFY2(
        table->columnWidth(0) >= FontSheet::fittedWidth(*table, 0),
        qPrintable(
            QStringLiteral("%1 of %2 px").arg(table->columnWidth(0)).arg(FontSheet::fittedWidth(*table, 0))));
    int binaryRow = -1;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        if (table->model()->index(row, 0).data().toString() == QLatin1String("DATEN"))
            binaryRow = row;
    }
    QVERIFY(binaryRow >= 0);
    // The value elided within the table, its whole text in the cell's tool tip.
    const QModelIndex value = table->model()->index(binaryRow, 2);
    QVERIFY(table->columnViewportPosition(2) + table->columnWidth(2) <= table->viewport()->width() + 1);
    QVERIFY(table->fontMetrics().horizontalAdvance(value.data().toString()) > table->columnWidth(2));
    const QPoint at = table->visualRect(value).center();
    QHelpEvent help(QEvent::ToolTip, at, table->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(table->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text().remove(QLatin1Char('\n')), job.results.at(2).valueText);
    QToolTip::hideText();
    QVERIFY(table->width() <= w.width() * 3 / 5);
}

void TstPlotWindow::fontBackGivesShareBack_data()
{
    QTest::addColumn<bool>("dragged");
    QTest::newRow("window's share") << false;
    QTest::newRow("share the user dragged to") << true;
}

// 9 pt, 14 pt and back: the table's share of the window and its columns return to the 9 pt ones.
void TstPlotWindow::fontBackGivesShareBack()
{
    QFETCH(bool, dragged);
    auto reset = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    qApp->setStyleSheet(FontSheet::sized(9));
    CJob job("BMS46DS1", "STATUS_MESSWERTBLOCK_LESEN");
    job.addResult(realResult("STAT_MOTORTEMPERATUR_WERT", -1234.567));
    job.addResult(realResult("STAT_LADELUFTTEMPERATUR_WERT", 12.5));
    job.addResult(realResult("STAT_DREHZAHL_WERT", 123456.789));
    PlotWindow w(job);
    w.resize(1000, 500);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    w.onNewJobMainThread(job);
    auto *table = w.findChild<ResultTableView *>(QStringLiteral("tableView"));
    auto *splitter = w.findChild<QSplitter *>(QStringLiteral("splitter"));
    QCoreApplication::processEvents();
    if (dragged) {
        // As a drag of the handle ends: the sizes set, then the splitter's word.
        const int total = splitter->sizes().value(0) + splitter->sizes().value(1);
        splitter->setSizes({total / 2, total - total / 2});
        emit splitter->splitterMoved(total / 2, 1);
        QCoreApplication::processEvents();
    }
    const QList<int> shares = splitter->sizes();
    const QList<int> widths = columnWidths(*table);
    qApp->setStyleSheet(FontSheet::sized(14));
    QTRY_COMPARE(table->font().pointSize(), 14);
    QTRY_VERIFY(splitter->sizes() != shares || dragged);
    qApp->setStyleSheet(FontSheet::sized(9));
    QTRY_COMPARE(table->font().pointSize(), 9);
    const auto near = [](const QList<int> &a, const QList<int> &b) {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (std::abs(a.at(i) - b.at(i)) > 3)
                return false;
        }
        return true;
    };
    const auto said = [](const QList<int> &a, const QList<int> &b) {
        QStringList t;
        for (const QList<int> &l : {a, b}) {
            QStringList n;
            for (int v : l)
                n.append(QString::number(v));
            t.append(n.join(QLatin1Char(',')));
        }
        return t.join(QStringLiteral(" against "));
    };
    QTRY_VERIFY2(near(splitter->sizes(), shares), qPrintable(said(splitter->sizes(), shares)));
    QTRY_VERIFY2(near(columnWidths(*table), widths), qPrintable(said(columnWidths(*table), widths)));
}

namespace {

CJobResult textResult(const QByteArray &name, const QString &text)
{
    CJobResult r = realResult(name, 0, FormatText);
    r.valueText = text;
    return r;
}

// The demonstration's sine job as the simulation answers it: ten curves, a value with its unit
// and the job's status text.
CJob sineLikeJob()
{
    CJob job("DEMO", "STATUS_SINUS");
    for (int i = 0; i < 10; ++i)
        job.addResult(realResult("STAT_SIN" + QByteArray::number(i) + "_WERT", 0.5 - i * 0.1));
    job.addResult(realResult("STATUS_UNKNOWN_WERT", 137));
    job.addResult(textResult("JOB_STATUS", QStringLiteral("OKAY")));
    job.addResult(textResult("STATUS_UNKNOWN_EINH", QStringLiteral("kg/h")));
    return job;
}

CJob longUnitJob()
{
    CJob job("BMS46DS1", "STATUS_MESSWERTBLOCK_LESEN");
    job.addResult(realResult("STAT_LUFTMASSE_WERT", 412.25));
    job.addResult(textResult("STAT_LUFTMASSE_EINH", QStringLiteral("Kilogramm pro Stunde")));
    job.addResult(realResult("STAT_DREHZAHL_WERT", 850));
    return job;
}

} // namespace

void TstPlotWindow::noScrollWhereColumnsFit_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("longUnit");
    QTest::addColumn<QSize>("size");
    // The window's own size, and about the size the main window's work area opens it at.
    for (const QSize size : {QSize(), QSize(690, 370)}) {
        for (int points : {9, 14}) {
            QTest::addRow("sine job, %d pt, %dx%d", points, size.width(), size.height())
                << points << false << size;
            QTest::addRow("long unit, %d pt, %dx%d", points, size.width(), size.height())
                << points << true << size;
        }
    }
}

// At the window's opening size: where the table got the room its columns need, every column is
// in sight without a horizontal scroll bar, a vertical one beside the rows or not.
void TstPlotWindow::noScrollWhereColumnsFit()
{
    QFETCH(int, points);
    QFETCH(bool, longUnit);
    QFETCH(QSize, size);
    auto reset = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    qApp->setStyleSheet(FontSheet::sized(points));
    const CJob job = longUnit ? longUnitJob() : sineLikeJob();
    PlotWindow w(job);
    if (size.isValid())
        w.resize(size);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    w.onNewJobMainThread(job);
    auto *table = w.findChild<ResultTableView *>(QStringLiteral("tableView"));
    QCoreApplication::processEvents();
    int widestValue = 0;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        widestValue = std::max(widestValue, table->sizeHintForIndex(table->model()->index(row, 2)).width());
    const int needed = FontSheet::fittedWidth(*table, 0) + FontSheet::fittedWidth(*table, 1) +
                       std::max(widestValue, table->horizontalHeader()->sectionSizeHint(2));
    QHeaderView *header = table->horizontalHeader();
    if (needed > table->viewport()->width()) {
        // Too narrow for the columns: the names give way, a number stays whole.
        QVERIFY2(table->columnWidth(2) >= widestValue,
                 qPrintable(QStringLiteral("%1 of %2 px").arg(table->columnWidth(2)).arg(widestValue)));
        return;
    }
    QVERIFY2(header->length() <= table->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(header->length()).arg(table->viewport()->width())));
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
    QVERIFY(!table->horizontalScrollBar()->isVisible());
}

void TstPlotWindow::curvesTickedApartStartTogether_data()
{
    QTest::addColumn<int>("firstTick"); // runs before the first result is ticked (-1: before any run)
    QTest::addColumn<int>("secondTick");
    QTest::newRow("first at once, second six seconds later") << 0 << 120;
    QTest::newRow("both ticked later") << 30 << 90;
    QTest::newRow("first before any run") << -1 << 60;
}

// A result ticked later shows the window's data from the same start as the first one: equal
// start times and points on screen, and the same rows in their CSV files.
void TstPlotWindow::curvesTickedApartStartTogether()
{
    QFETCH(int, firstTick);
    QFETCH(int, secondTick);
    CJob job("E", "APART");
    job.title = "E APART";
    job.addResult(realResult("SIN0", 0));
    job.addResult(realResult("SIN1", 0));
    PlotWindow w(job);
    w.resize(700, 400);
    w.show();
    w.onNewJobMainThread(job);
    if (firstTick < 0)
        check(w, "SIN0");
    const qint64 origin = QDateTime::currentMSecsSinceEpoch() + 1000;
    const int runs = 150;
    for (int k = 0; k < runs; ++k) {
        if (k == firstTick)
            check(w, "SIN0");
        if (k == secondTick)
            check(w, "SIN1");
        CJob run = job;
        run.results = {realResult("SIN0", std::sin(k * 0.1)), realResult("SIN1", std::cos(k * 0.1))};
        run.lastExecMs = origin + 50 * k;
        w.handleJobResultMainThread(JobPtr::create(run));
    }
    QCOMPARE(w.plotWidgetMap().size(), 2);
    const CustomQwtCurveData *a =
        w.plotWidgetMap().value(QStringLiteral("SIN0"))->widget()->curveAt(0)->curveData();
    const CustomQwtCurveData *b =
        w.plotWidgetMap().value(QStringLiteral("SIN1"))->widget()->curveAt(0)->curveData();
    QCOMPARE(a->size(), size_t(runs));
    QCOMPARE(b->size(), a->size());
    for (qsizetype i = 0; i < qsizetype(a->size()); i += 7)
        QCOMPARE(b->rawSample(i).x(), a->rawSample(i).x());
    QVERIFY(qAbs(b->rawSample(runs - 1).y() - std::cos((runs - 1) * 0.1)) < 1e-5);

    QSignalSpy exported(&w, &PlotWindow::csvExportFinished);
    const QStringList files = w.exportCsv();
    QCOMPARE(files.size(), 2);
    QVERIFY(exported.wait(20000));
    QList<QList<QByteArray>> contents;
    for (const QString &path : files) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        contents << file.readAll().trimmed().split('\n');
    }
    QCOMPARE(contents.at(1).size(), contents.at(0).size());
    QCOMPARE(contents.at(0).size(), runs + 1);
    QCOMPARE(contents.at(1).at(1).split(';').first(), contents.at(0).at(1).split(';').first());
}

void TstPlotWindow::coloursApartAcrossPlots_data()
{
    QTest::addColumn<QByteArrayList>("before"); // names the session met first
    QTest::addColumn<QByteArrayList>("shown");
    QByteArrayList others;
    for (int i = 0; i < 20; ++i)
        others << "OTHER" + QByteArray::number(i);
    QByteArrayList sinus;
    for (int i = 0; i < 10; ++i)
        sinus << "STAT_SIN" + QByteArray::number(i) + "_WERT";
    // SIN3 has the session's tenth colour, STATUS_UNKNOWN_WERT the thirtieth: the same one.
    QTest::newRow("twenty apart") << QByteArrayList{"A", "B", "C", "SIN3"} + others.mid(0, 19)
                                  << QByteArrayList{"STAT_SIN3_WERT", "STATUS_UNKNOWN_WERT"};
    QTest::newRow("sinus after twenty others") << others << sinus + QByteArrayList{"STATUS_UNKNOWN_WERT"};
    QTest::newRow("twenty of a fresh session") << QByteArrayList{} << others;
}

// Each ticked result has a plot of its own; no two of them show one colour.
void TstPlotWindow::coloursApartAcrossPlots()
{
    QFETCH(QByteArrayList, before);
    QFETCH(QByteArrayList, shown);
    ResultColors::reset();
    for (const QByteArray &name : std::as_const(before))
        ResultColors::colorFor(QString::fromUtf8(name));
    CJob job("E", "STATUS_SINUS");
    for (const QByteArray &name : std::as_const(shown))
        job.addResult(realResult(name, 1));
    PlotWindow w(job);
    w.onNewJobMainThread(job);
    for (const QByteArray &name : std::as_const(shown))
        check(w, name);
    CJob run = job;
    run.lastExecMs = QDateTime::currentMSecsSinceEpoch() + 10;
    w.handleJobResultMainThread(JobPtr::create(run));
    QList<QColor> colours;
    for (const QByteArray &name : std::as_const(shown)) {
        const CustomQwtCurve *c = w.plotWidgetMap().value(QString::fromLatin1(name))->widget()->curveAt(0);
        QVERIFY(c);
        for (qsizetype k = 0; k < colours.size(); ++k)
            QVERIFY2(c->nominalColor() != colours.at(k),
                     qPrintable(QStringLiteral("%1 and %2 both %3")
                                    .arg(QString::fromLatin1(name), QString::fromLatin1(shown.at(k)),
                                         c->nominalColor().name())));
        colours << c->nominalColor();
    }
    // Reset and ticked again, a result keeps its colour in the window.
    const QColor first = colours.first();
    QTest::keyClick(&w, Qt::Key_R);
    run.lastExecMs = QDateTime::currentMSecsSinceEpoch() + 1000;
    w.handleJobResultMainThread(JobPtr::create(run));
    const CustomQwtCurve *again =
        w.plotWidgetMap().value(QString::fromLatin1(shown.first()))->widget()->curveAt(0);
    QVERIFY(again);
    QCOMPARE(again->nominalColor(), first);
}

QTEST_MAIN(TstPlotWindow)
#include "tst_plotwindow.moc"

// What the screen shows after the window was covered, and after a theme change, is what a full
// replot draws: no part of the curve is missing and no stray line stays.
void TstPlotWindow::redrawsWhole()
{
    CJob job("BMS46DS1", "STATUS_SIN");
    job.title = "BMS46DS1: sine/test";
    QMdiArea area;
    area.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    area.setGeometry(40, 40, 1000, 700);
    auto *w = new PlotWindow(job);
    QMdiSubWindow *sub = area.addSubWindow(w);
    sub->setGeometry(0, 0, 900, 600);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area, 30000));
    auto polling = std::make_unique<SimulatedPolling>(job);
    QTRY_COMPARE_WITH_TIMEOUT(tableRow(*w, "STAT_SIN0_WERT") >= 0, true, 20000);
    w->findChild<QComboBox *>(QStringLiteral("cmbRefreshRate"))->setCurrentIndex(3); // 10 Hz
    check(*w, "STAT_SIN0_WERT");
    check(*w, "STAT_SIN3_WERT");
    PlotWidget *plot = w->plotWidgetMap().value(QStringLiteral("STAT_SIN0_WERT"))->widget();
    QTRY_VERIFY_WITH_TIMEOUT(plot->curveAt(0) && plot->curveAt(0)->curveData()->drawnCount() > 40, 30000);
    QWidget *canvas = plot->canvas();
    // The curve keeps growing until the picture is taken; then the screen is read as it stands and
    // after a forced full replot.
    const auto sameAsFullReplot = [&](const char *when) {
        polling.reset();
        // The last refresh and label ticks draw what arrived: the screen as it stands once it has
        // stopped changing (later on a loaded machine).
        // Every point that arrived is drawn (a loaded machine delays the last ticks), and two
        // grabs in a row agree.
        const auto allDrawn = [plot] {
            for (int i = 0; i < plot->curveCount(); ++i) {
                const auto *data = plot->curveAt(i)->curveData();
                if (data->drawnCount() != int(data->size()))
                    return false;
            }
            return true;
        };
        const auto points = [plot] {
            size_t n = 0;
            for (int i = 0; i < plot->curveCount(); ++i)
                n += plot->curveAt(i)->curveData()->size();
            return n;
        };
        QImage shown;
        QImage whole;
        // A point the receiver hands over late (a loaded machine) lands between the two pictures:
        // then both are taken again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            shown = grabWidget(canvas);
            for (int settled = 0, tries = 0; settled < 2 && tries < 100; ++tries) {
                QTest::qWait(300);
                const QImage again = grabWidget(canvas);
                settled = again == shown && allDrawn() && !plot->drawingPending() ? settled + 1 : 0;
                shown = again;
            }
            const size_t counted = points();
            plot->replot();
            QTest::qWait(200);
            whole = grabWidget(canvas);
            if (points() == counted)
                break;
        }
        QStringList where;
        const int differing = inkDiffering(shown, whole, &where);
        if (differing > AntialiasSlack) {
            // Kept for a look: the folder stays after the run.
            m_dir.setAutoRemove(false);
            shown.save(m_dir.filePath(QStringLiteral("shown-%1.png").arg(QLatin1String(when))));
            whole.save(m_dir.filePath(QStringLiteral("whole-%1.png").arg(QLatin1String(when))));
        }
        QVERIFY2(differing <= AntialiasSlack,
                 qPrintable(QStringLiteral("%1: %2 pixels differ (shown/whole; pictures in %3): %4")
                                .arg(when)
                                .arg(differing)
                                .arg(m_dir.path(), where.join(QStringLiteral(", ")))));
        polling = std::make_unique<SimulatedPolling>(job);
    };

    // A window covers the plot while the curve grows, and is closed again.
    QWidget *coverWidget = new QWidget;
    coverWidget->setAutoFillBackground(true);
    QPalette coverPalette = coverWidget->palette();
    coverPalette.setColor(QPalette::Window, Qt::magenta);
    coverWidget->setPalette(coverPalette);
    QMdiSubWindow *cover = area.addSubWindow(coverWidget);
    cover->setAttribute(Qt::WA_DeleteOnClose);
    cover->setGeometry(100, 80, 500, 400);
    cover->show();
    cover->raise();
    const int before = plot->curveAt(0)->curveData()->drawnCount();
    QTRY_VERIFY_WITH_TIMEOUT(plot->curveAt(0)->curveData()->drawnCount() > before + 20, 30000);
    cover->close();
    QTest::qWait(300);
    sameAsFullReplot("uncovered");

    // A point drawn after the plot's colours changed and before the repaint that shows them (before
    // the theme changes below: a loaded machine applies a style sheet late, over these colours).
    polling.reset();
    QTest::qWait(300);
    CustomQwtCurve *curve = plot->curveAt(0);
    const QPointF last = curve->sampleAt(int(curve->curveData()->size()) - 1);
    // As a theme sets them: the canvas brush and the canvas's style sheet.
    plot->setCanvasBackground(QColor(20, 40, 90));
    plot->canvas()->setStyleSheet(QStringLiteral("QwtPlotCanvas { background: #14285a; border: none; }"));
    plot->replot();
    curve->appendPoint(last.x() + 20, last.y());
    plot->drawNewPoints(curve);
    polling = std::make_unique<SimulatedPolling>(job);
    sameAsFullReplot("points before the repaint");

    // Another theme while the curve grows, as the main window switches: palette, then style sheet.
    QApplication::setPalette(darkPalette());
    qApp->setStyleSheet(themeSheet(QStringLiteral("Midnight")));
    QTest::qWait(1500);
    sameAsFullReplot("theme");
    QApplication::setPalette(QApplication::style()->standardPalette());
    qApp->setStyleSheet(themeSheet(QStringLiteral("Light")));
    QTest::qWait(1500);
    sameAsFullReplot("theme back");
}

// Refresh ticks draw only what arrived since the last drawing: without a new point a plot does
// not draw and its canvas is not repainted, however many ticks pass.
void TstPlotWindow::refreshTickDrawsOnlyNewPoints_data()
{
    QTest::addColumn<int>("comboIndex");
    QTest::addColumn<int>("newPoints");
    QTest::addColumn<int>("fewestDrawings");
    QTest::addColumn<int>("mostDrawings");
    QTest::newRow("10 Hz, no new point") << 3 << 0 << 0 << 0;
    // Drawn by the ticks that came while they arrived: at most one drawing per point.
    QTest::newRow("10 Hz, three new points") << 3 << 3 << 1 << 3;
    QTest::newRow("Realtime, no new point") << 0 << 0 << 0 << 0;
    // One drawing per job as it arrives, none by the ticks.
    QTest::newRow("Realtime, three new points") << 0 << 3 << 3 << 3;
}

void TstPlotWindow::refreshTickDrawsOnlyNewPoints()
{
    QFETCH(int, comboIndex);
    QFETCH(int, newPoints);
    QFETCH(int, fewestDrawings);
    QFETCH(int, mostDrawings);
    CJob job("E", "TICKDRAW");
    job.addResult(realResult("A", 2));
    PlotWindow w(job);
    w.resize(900, 600);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    w.findChild<QComboBox *>(QStringLiteral("cmbRefreshRate"))->setCurrentIndex(comboIndex);
    // Runs through the ring, as the runner publishes them: the tick then has a latest job.
    const qint64 start = QDateTime::currentMSecsSinceEpoch() + 5000;
    CJob run = job;
    int published = 0;
    const auto publish = [&] {
        run.lastExecMs = start + 100 * published;
        run.results[0].valueText = QString::number(3 + published % 4);
        ++published;
        JobRingBuffer::instance().push(JobPtr::create(run), 0);
        return published;
    };
    publish();
    QTRY_VERIFY_WITH_TIMEOUT(tableRow(w, "A") >= 0, 20000);
    check(w, "A");
    QVERIFY(w.plotWidgetMap().contains(QStringLiteral("A")));
    PlotWidget *plot = w.plotWidgetMap().value(QStringLiteral("A"))->widget();
    const auto size = [plot] { return plot->curveAt(0) ? plot->curveAt(0)->curveData()->size() : 0; };
    // The table row may come before the first run is handed over (later on a loaded machine): the
    // plot has its point once it is.
    QTRY_VERIFY2_WITH_TIMEOUT(size() == 1, qPrintable(QStringLiteral("%1 points").arg(size())), 20000);
    // Points of the plot, one by one (each handed over before the next).
    const auto addPoint = [&] {
        const size_t points = size();
        publish();
        QTRY_VERIFY2_WITH_TIMEOUT(
            size() == points + 1,
            qPrintable(QStringLiteral("%1 points, %2 wanted").arg(size()).arg(points + 1)), 20000);
    };
    addPoint();
    addPoint();
    QVERIFY(settled(plot));
    w.timerTimeout();
    // The label and tidying timers run out: nothing is left to draw.
    QTest::qWait(2 * PlotWidget::ValueLabelDelayMs);
    CustomQwtCurveData *data = plot->curveAt(0)->curveData();
    QCOMPARE(data->drawnCount(), int(data->size()));

    PaintCounter counter;
    plot->canvas()->installEventFilter(&counter);
    const quint64 before = plot->drawCount();
    for (int i = 0; i < newPoints; ++i)
        addPoint();
    for (int tick = 0; tick < 3; ++tick)
        w.timerTimeout();
    QTest::qWait(2 * PlotWidget::ValueLabelDelayMs);
    plot->canvas()->removeEventFilter(&counter);
    const quint64 drawn = plot->drawCount() - before;
    QVERIFY2(drawn >= quint64(fewestDrawings) && drawn <= quint64(mostDrawings),
             qPrintable(QStringLiteral("%1 drawings").arg(drawn)));
    QCOMPARE(data->drawnCount(), int(data->size()));
    if (newPoints == 0)
        QCOMPARE(counter.paints, 0);
    else
        QVERIFY(counter.paints > 0);
}
