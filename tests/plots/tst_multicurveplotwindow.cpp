// The multi-curve plot window: the job map and the settings dialog, curves per (queue key,
// result), the legend and the tracker over several curves, wheel and scroll bar; jobs reach it
// from the finished-job ring.
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"
#include "plots/curvetracker.h"
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"
#include "plots/multicurveplotsettingsdialog.h"
#include "plots/multicurveplotwindow.h"
#include "plots/plottoolbar.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetdata.h"
#include "plots/zoomer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <cmath>
#include <functional>
#include <qwt_legend.h>
#include <qwt_legend_label.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_textlabel.h>
#include <qwt_text.h>

namespace {

// Drives a MultiCurvePlotWindow through job runs, the shared JobQueue, the settings dialog and the
// finished-job ring. job and result build jobs, queue adds them to the queue, and deliver hands a
// run to the window at a time relative to the plot's start. The window remembers jobs in its job
// map, keyed by queue key, and offers their results as rows in the settings dialog. withDialog
// acts on that modal dialog from inside its event loop, and accept and rows set and read its
// table. legendLabel, clickLegend and pixelsOf inspect the legend and the drawn canvas.
CJobResult result(const QByteArray &name, double value, int format = FormatReal)
{
    CJobResult r;
    r.name = name;
    r.format = format;
    // The result carries its value twice, as realValue and as text, and its type is taken from the
    // format through typeForFormat.
    r.type = CJobResult::typeForFormat(format);
    r.realValue = value;
    r.valueText = QString::number(value);
    return r;
}

CJob job(const QByteArray &ecu, const QByteArray &name, const QList<CJobResult> &results)
{
    CJob j(ecu, name);
    j.title = ecu + ": " + name;
    for (const CJobResult &r : results)
        j.addResult(r);
    return j;
}

// A run of the job t ms after the plot's start.
void deliver(MultiCurvePlotWindow &window, CJob j, qint64 t)
{
    // deliver calls handleJobResultMainThread directly; jobsArriveThroughTheRing covers the path
    // through the ring.
    j.lastExecMs = window.plotWidget()->feeder()->startTime() + t;
    window.handleJobResultMainThread(JobPtr::create(j));
}

void queue(const CJob &j)
{
    CJob copy = j;
    JobQueue::instance()->addJob(copy);
}

// Runs the settings dialog of the window; the action sees the dialog and closes it.
void withDialog(MultiCurvePlotWindow &window,
                const std::function<void(MultiCurvePlotSettingsDialog *)> &action)
{
    bool ran = false;
    // onPreferences returns only after the dialog closes. The action is therefore queued on a
    // zero-delay timer that fires inside the dialog's event loop, where the dialog is the active
    // modal widget.
    QTimer::singleShot(0, &window, [&] {
        auto *dialog = qobject_cast<MultiCurvePlotSettingsDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        ran = true;
        action(dialog);
        // If the action left the dialog open, it is rejected here so that onPreferences can
        // return.
        if (dialog->isVisible())
            dialog->reject();
    });
    window.onPreferences();
    // A failed QVERIFY inside the lambda only leaves the lambda, so a missing dialog shows up here
    // as ran still being false.
    QVERIFY(ran);
}

QTableWidget *table(MultiCurvePlotSettingsDialog *dialog)
{
    return dialog->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
}

// Checks the rows whose result name is listed and presses OK.
void accept(MultiCurvePlotSettingsDialog *dialog, const QStringList &rowsToCheck)
{
    QTableWidget *t = table(dialog);
    for (int row = 0; row < t->rowCount(); ++row) {
        // A row's key joins column 0 (job and ECU, as "STATUS (DME)") and column 2 (the result
        // name) with a slash, the same form rows returns.
        const QString key = t->item(row, 0)->text() + QLatin1Char('/') + t->item(row, 2)->text();
        // Every row is set, so a row that is not listed is unchecked even if it was checked
        // before.
        t->item(row, 0)->setCheckState(rowsToCheck.contains(key) ? Qt::Checked : Qt::Unchecked);
    }
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
}

QStringList rows(MultiCurvePlotSettingsDialog *dialog)
{
    QStringList out;
    QTableWidget *t = table(dialog);
    for (int row = 0; row < t->rowCount(); ++row)
        out << t->item(row, 0)->text() + QLatin1Char('/') + t->item(row, 2)->text() +
                   (t->item(row, 0)->checkState() == Qt::Checked ? QStringLiteral(" [x]") : QString());
    return out;
}

QwtLegendLabel *legendLabel(MultiCurvePlotWindow &window, CustomQwtCurve *curve)
{
    const QList<QWidget *> widgets = window.legend()->legendWidgets(window.plotWidget()->itemToInfo(curve));
    // nullptr unless exactly one legend widget belongs to the curve.
    return widgets.size() == 1 ? qobject_cast<QwtLegendLabel *>(widgets.first()) : nullptr;
}

// A click on the legend box, as the user toggles a curve.
void clickLegend(MultiCurvePlotWindow &window, CustomQwtCurve *curve)
{
    QwtLegendLabel *label = legendLabel(window, curve);
    QVERIFY(label);
    QTest::mouseClick(label, Qt::LeftButton);
}

int pixelsOf(const QImage &image, const QColor &colour)
{
    int n = 0;
    // Only exact RGB matches count, so blended edge pixels are missed. That is enough to tell
    // whether a curve was drawn at all.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y).rgb() == colour.rgb();
    return n;
}

} // namespace

class TstMultiCurvePlotWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void nothingPlottedBeforeSelection();
    void offeredResults();
    void jobMapFollowsQueue();
    void cancelKeepsSelectionAndMarksFollowCurves();
    void legendHidesCurveAndTrackerSkipsIt();
    void sameJobOnTwoEcus();
    void wheelAndScrollBar();
    void jobsArriveThroughTheRing();
    void firstPageScalesToItsData_data();
    void firstPageScalesToItsData();
};

void TstMultiCurvePlotWindow::init()
{
    // The queue is a singleton, so jobs queued by earlier tests are removed before each test.
    for (CJob j : JobQueue::instance()->jobs())
        JobQueue::instance()->removeJob(j);
}

void TstMultiCurvePlotWindow::nothingPlottedBeforeSelection()
{
    MultiCurvePlotWindow window;
    // Runs that arrive before any selection fill the job map, with one entry for two runs of the
    // same job, but create no curve.
    deliver(window, job("DME", "STATUS", {result("RPM", 800)}), 100);
    deliver(window, job("DME", "STATUS", {result("RPM", 900)}), 200);
    QCOMPARE(window.plotWidget()->curveCount(), 0);
    QCOMPARE(window.jobMap().size(), 1);
    // No job yet: the dialog's table is empty.
    MultiCurvePlotWindow fresh;
    // fresh has received no run, so its table has no rows.
    withDialog(fresh, [](MultiCurvePlotSettingsDialog *dialog) { QCOMPARE(table(dialog)->rowCount(), 0); });
}

void TstMultiCurvePlotWindow::offeredResults()
{
    MultiCurvePlotWindow window;
    QList<CJobResult> all;
    // One result per format from FormatChar to FormatReal, named R plus the format number and
    // valued with it. Only R2, R4, R7 and R8 come back as rows, so the dialog offers results by
    // format.
    for (int format = FormatChar; format <= FormatReal; ++format)
        all << result("R" + QByteArray::number(format), format, format);
    const CJob first = job("DME", "STATUS", all);
    queue(first);
    deliver(window, first, 100);
    // A later copy with one more result does not replace the first one.
    CJob later = first;
    later.addResult(result("EXTRA", 1));
    deliver(window, later, 200);
    withDialog(window, [](MultiCurvePlotSettingsDialog *dialog) {
        QCOMPARE(rows(dialog),
                 QStringList({"STATUS (DME)/R2", "STATUS (DME)/R4", "STATUS (DME)/R7", "STATUS (DME)/R8"}));
        QCOMPARE(table(dialog)->horizontalHeaderItem(0)->text(), QStringLiteral("Job"));
    });
}

void TstMultiCurvePlotWindow::jobMapFollowsQueue()
{
    MultiCurvePlotWindow window;
    const CJob a = job("DME", "A", {result("X", 1)});
    const CJob b = job("DME", "B", {result("X", 1)});
    const CJob c = job("DME", "C", {result("X", 1)});
    const CJob d = job("EGS", "A", {result("X", 1)});
    for (const CJob &j : {a, b, c, d}) {
        queue(j);
        deliver(window, j, 100);
    }
    QCOMPARE(window.jobMap().size(), 4);
    CJob removed = a;
    // A removal that reaches the window drops that job's entry; QTRY allows the update to arrive
    // later.
    JobQueue::instance()->removeJob(removed);
    QTRY_COMPARE(window.jobMap().size(), 3);
    QVERIFY(window.jobMap().contains(d.queueKey())); // the same job on another ECU stays

    // Two remembered jobs in a row that left the queue without a signal reaching the window.
    {
        // QSignalBlocker silences the queue only inside this block, so the window keeps its
        // entries for B and C.
        const QSignalBlocker block(JobQueue::instance());
        CJob rb = b, rc = c;
        JobQueue::instance()->removeJob(rb);
        JobQueue::instance()->removeJob(rc);
    }
    QCOMPARE(window.jobMap().size(), 3);
    // Opening the dialog matches the map against the queue. B and C are no longer queued, so only
    // A on EGS is offered, and afterwards the map holds only that key.
    withDialog(window, [](MultiCurvePlotSettingsDialog *dialog) {
        QCOMPARE(rows(dialog), QStringList({"A (EGS)/X"}));
    });
    QCOMPARE(window.jobMap().keys(), QStringList({d.queueKey()}));
}

void TstMultiCurvePlotWindow::cancelKeepsSelectionAndMarksFollowCurves()
{
    MultiCurvePlotWindow window;
    const CJob j = job("DME", "STATUS", {result("RPM", 800), result("TEMP", 90)});
    queue(j);
    deliver(window, j, 100);
    withDialog(window, [](MultiCurvePlotSettingsDialog *dialog) {
        accept(dialog, {"STATUS (DME)/RPM", "STATUS (DME)/TEMP"});
    });
    // Accepting selects both pairs, but the curves appear only with the next run, delivered at
    // 200.
    QCOMPARE(window.plotWidget()->selectedPairs().size(), 2);
    deliver(window, j, 200);
    QCOMPARE(window.plotWidget()->curveCount(), 2);
    CustomQwtCurve *rpm = window.plotWidget()->curveAt(0);
    CustomQwtCurve *temp = window.plotWidget()->curveAt(1);
    QVERIFY(legendLabel(window, rpm)->isChecked());
    // The user hides one curve through its legend box.
    clickLegend(window, temp);
    QVERIFY(!temp->isVisible());

    withDialog(window, [](MultiCurvePlotSettingsDialog *dialog) {
        QCOMPARE(rows(dialog), QStringList({"STATUS (DME)/RPM [x]", "STATUS (DME)/TEMP [x]"}));
        table(dialog)->item(0, 0)->setCheckState(Qt::Unchecked);
        // Cancel throws away the unchecked RPM row, so both pairs stay selected.
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
    });
    QCOMPARE(window.plotWidget()->selectedPairs().size(), 2);
    // The marks are set 200 ms later; meanwhile they are scrambled.
    legendLabel(window, rpm)->setChecked(false);
    legendLabel(window, temp)->setChecked(true);
    // After the delayed pass, each mark matches its curve's visibility again: RPM is checked, and
    // TEMP is hidden and unchecked.
    QTRY_VERIFY(legendLabel(window, rpm)->isChecked());
    QVERIFY(!legendLabel(window, temp)->isChecked());
    QVERIFY(rpm->isVisible());
    QVERIFY(!temp->isVisible());
}

void TstMultiCurvePlotWindow::legendHidesCurveAndTrackerSkipsIt()
{
    MultiCurvePlotWindow window;
    window.resize(700, 450);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
    const CJob j = job("DME", "STATUS", {result("A", 0), result("B", 0), result("C", 0)});
    queue(j);
    deliver(window, j, 100);
    withDialog(window, [](MultiCurvePlotSettingsDialog *dialog) {
        // Select all checks every row, so A, B and C each get a curve.
        dialog->findChild<QCheckBox *>(QStringLiteral("chkSelectAll"))->setChecked(true);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    for (int i = 0; i < 20; ++i) {
        CJob run = j;
        // Run i gives A = 1000+i, B = 500+10i and C = 0.25i at 200+100i ms. At 1250 ms, halfway
        // between i=10 and i=11, A is 1010.5 and C is 2.625.
        run.results[0] = result("A", 1000 + i);
        run.results[1] = result("B", 500 + 10 * i);
        run.results[2] = result("C", 0.25 * i);
        deliver(window, run, 200 + 100 * i);
    }
    PlotWidget *plot = window.plotWidget();
    QCOMPARE(plot->curveCount(), 3);
    QCOMPARE(window.legend()->legendWidgets(plot->itemToInfo(plot->curveAt(1))).size(), 1);
    CustomQwtCurve *b = plot->curveAt(1);
    const QColor bColour = b->pen().color();
    plot->replot();
    // Pixels in B's exact pen colour show that B is drawn; after B is hidden, none remain.
    QVERIFY(pixelsOf(plot->canvas()->grab().toImage(), bColour) > 0);

    clickLegend(window, b);
    QVERIFY(!b->isVisible());
    plot->replot();
    QCOMPARE(pixelsOf(plot->canvas()->grab().toImage(), bColour), 0);

    CurveTracker *tracker = plot->tracker();
    QSignalSpy values(tracker, &CurveTracker::mouseValueChanged);
    tracker->onMoved(QPointF(1250, 0));
    QTRY_VERIFY(tracker->label());
    const QStringList lines = tracker->label()->text().text().split(QStringLiteral("<br>"));
    // The hidden B is skipped, so two lines remain: A and C.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).contains(plot->curveAt(0)->pen().color().name()));
    QVERIFY(lines.at(0).endsWith(QStringLiteral(">1010.5")));
    QVERIFY(lines.at(1).contains(plot->curveAt(2)->pen().color().name()));
    QVERIFY(lines.at(1).endsWith(QStringLiteral(">2.625")));
    // One signal, for A as the first visible curve, with its value given to three decimals.
    QTRY_COMPARE(values.size(), 1);
    QCOMPARE(values.first().at(0).toString(), QStringLiteral("A"));
    QCOMPARE(values.first().at(1).toString(), QStringLiteral("1010.500"));
    QCOMPARE(values.first().at(2).toString(), QString());

    // Showing the curve again brings its entry back into the label on show.
    clickLegend(window, b);
    QVERIFY(b->isVisible());
    // Two separators mean three lines: B's entry is back without the mouse moving.
    QCOMPARE(tracker->label()->text().text().count(QStringLiteral("<br>")), 2);
}

void TstMultiCurvePlotWindow::sameJobOnTwoEcus()
{
    MultiCurvePlotWindow window;
    const CJob dme = job("DME", "STATUS_LESEN", {result("STAT_SPANNUNG_WERT", 12.5)});
    const CJob egs = job("EGS", "STATUS_LESEN", {result("STAT_SPANNUNG_WERT", 13.5)});
    queue(dme);
    queue(egs);
    deliver(window, dme, 100);
    deliver(window, egs, 110);
    withDialog(window, [](MultiCurvePlotSettingsDialog *dialog) {
        QCOMPARE(rows(dialog), QStringList({"STATUS_LESEN (DME)/STAT_SPANNUNG_WERT",
                                            "STATUS_LESEN (EGS)/STAT_SPANNUNG_WERT"}));
        accept(dialog, {"STATUS_LESEN (DME)/STAT_SPANNUNG_WERT", "STATUS_LESEN (EGS)/STAT_SPANNUNG_WERT"});
    });
    for (int i = 0; i < 3; ++i) {
        deliver(window, dme, 200 + 100 * i);
        deliver(window, egs, 210 + 100 * i);
    }
    PlotWidget *plot = window.plotWidget();
    QCOMPARE(plot->curveCount(), 2);
    for (CustomQwtCurve *curve : plot->feeder()->curves()) {
        const double expected = curve->pair().ecu == "DME" ? 12.5 : 13.5;
        QCOMPARE(curve->curveData()->size(), size_t(3));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(curve->sampleAt(i).y(), expected);
        QCOMPARE(curve->title().text(),
                 QStringLiteral("SPANNUNG (%1)").arg(QString::fromUtf8(curve->pair().ecu)));
    }
    // One name, two curves in one plot: told apart by colour.
    QVERIFY(plot->curveAt(0)->nominalColor() != plot->curveAt(1)->nominalColor());
}

void TstMultiCurvePlotWindow::wheelAndScrollBar()
{
    MultiCurvePlotWindow window;
    for (int i = 0; i < 2; ++i) {
        Zoomer *z = window.zoomer(i);
        // Both zoomers get the same three-rect stack at index 0, so one wheel event can be checked
        // against each of them.
        z->setZoomStack(QStack<QRectF>({QRectF(0, 0, 100, 100), QRectF(0, 0, 50, 50), QRectF(0, 0, 10, 10)}),
                        0);
    }
    // The wheel with a negative delta leaves the stack at index 0, and the one with a positive
    // delta takes both zoomers to index 2. The window accepts neither event.
    QWheelEvent towards(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
    QApplication::sendEvent(&window, &towards);
    QCOMPARE(window.zoomer(0)->zoomRectIndex(), 0u);
    QVERIFY(!towards.isAccepted());
    QWheelEvent away(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(&window, &away);
    QCOMPARE(window.zoomer(0)->zoomRectIndex(), 2u);
    QCOMPARE(window.zoomer(1)->zoomRectIndex(), 2u);
    QVERIFY(!away.isAccepted());

    const CJob j = job("DME", "STATUS", {result("RPM", 800)});
    queue(j);
    deliver(window, j, 100);
    withDialog(window, [](MultiCurvePlotSettingsDialog *dialog) { accept(dialog, {"STATUS (DME)/RPM"}); });
    PlotWidget *plot = window.plotWidget();
    // A new plot shows a 20000 ms window.
    QCOMPARE(plot->timeWindow(), 20000);
    deliver(window, j, 45000);
    deliver(window, j, 55000);
    window.redraw();
    // Runs at 45000 and 55000 ms move the scale to end at 60000 ms, and the scroll bar sits at its
    // maximum, 3.
    QCOMPARE(plot->scaleMax(), qint64(60000));
    QCOMPARE(window.scrollBar()->maximum(), 3);
    QCOMPARE(window.scrollBar()->value(), 3);

    // Delete empties the plot and keeps the selection.
    window.toolBar()->button(PlotToolBar::Delete)->click();
    QCOMPARE(plot->curveCount(), 0);
    QCOMPARE(plot->selectedPairs().size(), 1);
    // After Delete, a run at 100 creates the curve again from the kept selection.
    deliver(window, j, 100);
    QCOMPARE(plot->curveCount(), 1);
}

void TstMultiCurvePlotWindow::jobsArriveThroughTheRing()
{
    MultiCurvePlotWindow window;
    CJob j = job("DME", "RING", {result("RPM", 800)});
    j.lastExecMs = window.plotWidget()->feeder()->startTime() + 10;
    // The second push argument is 0 here and 5 for the EGS run. Only this run should reach the job
    // map.
    JobRingBuffer::instance().push(JobPtr::create(j), 0);
    CJob failed = job("EGS", "RING", {result("RPM", 1)});
    JobRingBuffer::instance().push(JobPtr::create(failed), 5);
    QTRY_VERIFY_WITH_TIMEOUT(window.jobMap().contains(j.queueKey()), 5000);
    // The extra wait gives the EGS run time to arrive if it were accepted, so the size check below
    // means something.
    QTest::qWait(100);
    QCOMPARE(window.jobMap().size(), 1);
}

void TstMultiCurvePlotWindow::firstPageScalesToItsData_data()
{
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("amplitude");
    QTest::newRow("sine between -1 and 1") << 0.0 << 1.0;
    QTest::newRow("high and narrow") << 1000.0 << 5.0;
    QTest::newRow("below zero") << -40.0 << 10.0;
}

// The value scale fits the data of the first page, not only the first point the curve had when
// it was made (a sine was clipped to vertical strokes until the page turned).
void TstMultiCurvePlotWindow::firstPageScalesToItsData()
{
    QFETCH(double, offset);
    QFETCH(double, amplitude);
    MultiCurvePlotWindow window;
    window.resize(700, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
    const CJob sine = job("SIM", "SINE", {result("SIN0", offset)});
    queue(sine);
    deliver(window, sine, 10);
    withDialog(window, [](MultiCurvePlotSettingsDialog *dialog) { accept(dialog, {"SINE (SIM)/SIN0"}); });
    PlotWidget *plot = window.plotWidget();
    // low and high track the range of the values actually delivered, for the scale check at the
    // end.
    double low = 1e300, high = -1e300;
    // Ten seconds at 50 ms (inside the first 20-second page), drawn as the window's timer does.
    for (int k = 0; k < 200; ++k) {
        // 200 steps of 0.25 rad span about eight periods, so both peaks fall within the page.
        const double v = offset + amplitude * std::sin(k * 0.25 - 1.3);
        low = std::min(low, v);
        high = std::max(high, v);
        deliver(window, job("SIM", "SINE", {result("SIN0", v)}), 100 + 50 * k);
        // The test redraws after each run, as the window's timer would, so the scale is fitted
        // while the page fills.
        window.redraw();
    }
    QCOMPARE(plot->scaleMax(), qint64(PlotWidget::DefaultTimeWindow)); // still the first page
    const QwtScaleDiv &div = plot->axisScaleDiv(QwtPlot::yLeft);
    // The scale must cover every delivered value, yet be no wider than four times the range of the
    // data.
    QVERIFY2(div.lowerBound() <= low && div.upperBound() >= high,
             qPrintable(QStringLiteral("scale %1..%2 for data %3..%4")
                            .arg(div.lowerBound())
                            .arg(div.upperBound())
                            .arg(low)
                            .arg(high)));
    // And not far wider than the data.
    QVERIFY(div.upperBound() - div.lowerBound() <= 4 * (high - low));
}

QTEST_MAIN(TstMultiCurvePlotWindow)
#include "tst_multicurveplotwindow.moc"
