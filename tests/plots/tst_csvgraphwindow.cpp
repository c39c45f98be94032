// The CSV graph window: one curve per result of the jobs handed to it, drawn by its redraw
// timer, the zoom toggle and the scroll bar.
#include "plots/csvgraphwindow.h"
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"
#include "plots/plottoolbar.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetdata.h"
#include "plots/zoomer.h"

#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <qwt_legend.h>
#include <qwt_legend_label.h>
#include <qwt_plot_panner.h>

namespace {

// Drives a CSV graph window with hand-made job runs and checks what it shows. replayed builds one
// run of DUMMYJOB at time t that carries the same value for RPM, SPEED and TEMP. The tests hand
// these runs to the window by emitting its onJobFinished with 0 as the second argument, and each
// result becomes a curve of the plot widget. Points are drawn by the window's redraw timer or by a
// direct redraw call, so checks on drawn points wait with QTRY.
CJob replayed(qint64 t, double value, const QByteArray &ecu = "DUMMYECU")
{
    CJob job(ecu, "DUMMYJOB");
    job.lastExecMs = t;
    // Three results per run, so each new ECU gets three curves; jobsBecomeCurvesAndShow counts 3
    // curves and then 6.
    for (const char *name : {"RPM", "SPEED", "TEMP"}) {
        CJobResult r;
        r.name = name;
        r.format = FormatReal;
        r.realValue = value;
        r.valueText = QString::number(value);
        job.addResult(r);
    }
    return job;
}

} // namespace

class TstCsvGraphWindow : public QObject
{
    Q_OBJECT
private slots:
    void zoomToggle();
    void scrollBarFollowsScale();
    void jobsBecomeCurvesAndShow();
};

void TstCsvGraphWindow::zoomToggle()
{
    CSVGraphWindow window;
    // The button is taken from the toolbar and clicked, so the test goes through the same toggle
    // the user does.
    QToolButton *zoom = window.toolBar()->button(PlotToolBar::Zoom);
    QCOMPARE(zoom->text(), QStringLiteral("Zoom"));
    QVERIFY(zoom->isCheckable());
    QVERIFY(!window.panner()->isEnabled());
    QVERIFY(!window.plotWidget()->panner()->isEnabled());
    // The left axis interval is saved before the click, so the check below can show that the
    // toggle changed no scale.
    const QwtInterval shownY = window.plotWidget()->axisInterval(QwtPlot::yLeft);
    zoom->click();
    QVERIFY(window.panner()->isEnabled());
    QVERIFY(window.zoomer(0)->isEnabled());
    QVERIFY(window.zoomer(1)->isEnabled());
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
    // The panner is bound to Ctrl with the left button, as read back through getMouseButton.
    window.panner()->getMouseButton(button, modifiers);
    QCOMPARE(button, Qt::LeftButton);
    QCOMPARE(modifiers, Qt::ControlModifier);
    // Switching zoom mode on does not move the picture.
    QCOMPARE(window.plotWidget()->axisInterval(QwtPlot::yLeft).minValue(), shownY.minValue());
    QCOMPARE(window.plotWidget()->axisInterval(QwtPlot::yLeft).maxValue(), shownY.maxValue());
    // A second click turns zoom mode off again: the panner and both zoomers are disabled.
    zoom->click();
    QVERIFY(!window.panner()->isEnabled());
    QVERIFY(!window.zoomer(0)->isEnabled());
    QVERIFY(!window.zoomer(1)->isEnabled());
}

void TstCsvGraphWindow::scrollBarFollowsScale()
{
    CSVGraphWindow window;
    PlotWidget *plot = window.plotWidget();
    const qint64 start = plot->feeder()->startTime();
    // The two runs are 100 ms and 55000 ms after the plot's start. After redraw the bar ranges up
    // to 3 and sits on the latest position, so the view follows the newest data.
    emit window.onJobFinished(replayed(start + 100, 1), 0);
    emit window.onJobFinished(replayed(start + 55000, 2), 0);
    window.redraw();
    QCOMPARE(window.scrollBar()->maximum(), 3);
    QCOMPARE(window.scrollBar()->value(), 3);
    // Moving the bar back off its maximum makes the plot stop following new data.
    window.scrollBar()->setValue(1);
    QVERIFY(!plot->isFollowing());
    // The bar also follows the scale: showing 20000..40000 ms puts it at 2.
    plot->setTimeScale(QwtPlot::xBottom, 20000, 40000);
    QCOMPARE(window.scrollBar()->value(), 2);
}

void TstCsvGraphWindow::jobsBecomeCurvesAndShow()
{
    CSVGraphWindow window;
    window.resize(700, 400);
    window.show();
    // The window is exposed before any data arrives, so the timer-driven drawing and the legend
    // checks below run on a visible window.
    QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
    PlotWidget *plot = window.plotWidget();
    const qint64 start = plot->feeder()->startTime();
    emit window.onJobFinished(replayed(start + 100, 1), 0);
    // The first run creates all three curves at once and starts the redraw timer at 20 ms.
    QCOMPARE(plot->curveCount(), 3);
    QCOMPARE(window.redrawTimer().interval(), 20);
    QVERIFY(window.redrawTimer().isActive());
    emit window.onJobFinished(replayed(start + 200, 2), 0);
    emit window.onJobFinished(replayed(start + 300, 3), 0);
    // Later points are drawn by the next redraw, and every new curve gets its legend mark.
    for (int i = 0; i < 3; ++i) {
        CustomQwtCurve *curve = plot->curveAt(i);
        // drawnCount reaches 3 only after a timer redraw has taken the two later points, so QTRY
        // waits for it.
        QTRY_COMPARE(curve->curveData()->drawnCount(), 3);
        const QList<QWidget *> labels = window.legend()->legendWidgets(plot->itemToInfo(curve));
        QCOMPARE(labels.size(), 1);
        QTRY_VERIFY(qobject_cast<QwtLegendLabel *>(labels.first())->isChecked());
    }
    // The same job from another ECU gets curves of its own.
    emit window.onJobFinished(replayed(start + 400, 9, "OTHERECU"), 0);
    // OTHERECU adds three curves, and the DUMMYECU curves still hold three points, so its value 9
    // did not land in them.
    QCOMPARE(plot->curveCount(), 6);
    QCOMPARE(plot->curveAt(0)->curveData()->size(), size_t(3));
    // A short log is shown whole.
    QCOMPARE(plot->axisInterval(QwtPlot::xBottom).minValue(), 0.0);
    QCOMPARE(plot->axisInterval(QwtPlot::xBottom).maxValue(), 20000.0);
}

QTEST_MAIN(TstCsvGraphWindow)
#include "tst_csvgraphwindow.moc"
