/*
 * Follows the mouse over a plot canvas: moves are stored and, at most every 50 ms, turned into a
 * text label attached to the plot with each visible curve's interpolated value at the mouse's x.
 * segmentAt finds the pair of raw points around x, refusing gaps between runs, and valueAt
 * interpolates on it. A selection redraws the label at once but is throttled by the allowance
 * timer. Leaving the canvas removes the label and clears the signalled value.
 */
#include "plots/curvetracker.h"
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"

#include <QPen>
#include <qwt_picker_machine.h>
#include <qwt_plot.h>
#include <qwt_plot_textlabel.h>
#include <qwt_text.h>

CurveTracker::CurveTracker(QWidget *canvas) : QwtPlotPicker(canvas)
{
    setStateMachine(new QwtPickerTrackerMachine);
    // The picker's own tracker text stays off; values are shown by the attached label instead.
    setTrackerMode(QwtPicker::AlwaysOff);
    // The tracker machine needs every move, also with no button held.
    canvas->setMouseTracking(true);
    setRubberBand(QwtPicker::VLineRubberBand);
    setRubberBandPen(QPen(Qt::white));
    connect(this, qOverload<const QPointF &>(&QwtPlotPicker::selected), this, &CurveTracker::onSelected);
    connect(this, qOverload<const QPointF &>(&QwtPlotPicker::moved), this, &CurveTracker::onMoved);
    connect(&m_allowanceTimer, &QTimer::timeout, this, &CurveTracker::onTimer);
    // Repeats, setting m_updatesAllowed again after onSelected clears it.
    m_allowanceTimer.start(100);
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &CurveTracker::updateTrackerDisplay);
}

QList<CustomQwtCurve *> CurveTracker::curves() const
{
    QList<CustomQwtCurve *> result;
    const QwtPlot *p = plot();
    if (!p)
        return result;
    for (QwtPlotItem *item : p->itemList(QwtPlotItem::Rtti_PlotCurve)) {
        if (auto *curve = dynamic_cast<CustomQwtCurve *>(item))
            result << curve;
    }
    return result;
}

QLineF CurveTracker::segmentAt(const CustomQwtCurve *curve, double x)
{
    if (!curve)
        return {};
    const CustomQwtCurveData *data = curve->curveData();
    const qsizetype n = qsizetype(data->size());
    // A segment needs two points.
    if (n < 2)
        return {};
    // A flat curve has a value too: only the time span must not be empty.
    const QRectF bounds = data->boundingRect();
    if (!(bounds.width() > 0) || x < bounds.left() || x > bounds.right())
        return {};
    const QPointF last = data->rawSample(n - 1);
    if (x < last.x()) {
        // The segment ends at sample i; an i of 0 has no sample before it.
        const qsizetype i = data->upperBound(x);
        // Between two runs no data came: there is no value to show.
        if (i > 0 && !data->startsRun(i))
            return QLineF(data->rawSample(i - 1), data->rawSample(i));
        return {};
    }
    // At exactly the last x the final segment is used, unless the last point starts a new run.
    if (x == last.x() && !data->startsRun(n - 1))
        return QLineF(data->rawSample(n - 2), last);
    return {};
}

double CurveTracker::valueAt(const QLineF &line, double x)
{
    const double dx = line.x2() - line.x1();
    if (dx == 0)
        return line.y2();
    // Example: from (0, 10) to (2, 20) at x = 1 gives 10 + 0.5 * 10 = 15.
    return line.y1() + (x - line.x1()) / dx * (line.y2() - line.y1());
}

QwtText CurveTracker::trackerTextF(const QPointF &pos) const
{
    QStringList entries;
    for (const CustomQwtCurve *curve : curves()) {
        if (!curve->isVisible())
            continue;
        const QLineF line = segmentAt(curve, pos.x());
        if (line.isNull())
            continue;
        // Each value is coloured with its curve's pen colour, one per line.
        entries << QStringLiteral(
                       "<span style=font-weight:bold;color:%1;font-size:16px;font-family:Courier New>%2")
                       .arg(curve->pen().color().name())
                       .arg(valueAt(line, pos.x()));
    }
    QwtText text(entries.join(QStringLiteral("<br>")));
    text.setColor(m_textColor);
    text.setBorderPen(QPen(QBrush(m_textColor), 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    text.setBackgroundBrush(QBrush(m_backgroundColor));
    text.setBorderRadius(0);
    return text;
}

QRect CurveTracker::trackerRect(const QFont &font) const
{
    QRect r = QwtPlotPicker::trackerRect(font);
    // Placed 5 px in from the top-left corner of the canvas contents instead of beside the mouse.
    r.moveTo(canvas()->contentsRect().left() + 5, 5);
    return r;
}

void CurveTracker::refreshLabel(const QPointF &pos)
{
    QwtText text = trackerTextF(pos);
    text.setRenderFlags(Qt::AlignLeft | Qt::AlignTop);
    // The previous label is removed first, so at most one from this tracker is attached.
    removeLabel();
    m_label = new QwtPlotTextLabel;
    m_label->setText(text);
    m_label->attach(plot());
}

void CurveTracker::removeLabel()
{
    if (!m_label)
        return;
    m_label->detach();
    delete m_label;
    m_label = nullptr;
}

void CurveTracker::curvesChanged()
{
    if (!m_label || !plot())
        return;
    m_refreshTimer.stop();
    // Set so updateTrackerDisplay passes its guard and rebuilds now, not after the timer.
    m_refreshPending = true;
    updateTrackerDisplay();
}

void CurveTracker::setColors(const QColor &text, const QColor &background)
{
    m_textColor = text;
    m_backgroundColor = background;
    setRubberBandPen(QPen(text));
}

void CurveTracker::widgetLeaveEvent(QEvent *event)
{
    QwtPlotPicker::widgetLeaveEvent(event);
    m_refreshTimer.stop();
    // Cleared so a refresh already pending cannot bring the label back.
    m_refreshPending = false;
    if (!m_label)
        return;
    removeLabel();
    emit mouseValueChanged(QString(), QString(), QString());
    if (plot())
        plot()->replot();
}

void CurveTracker::onSelected(const QPointF &pos)
{
    if (!m_updatesAllowed)
        return;
    m_refreshTimer.stop();
    m_refreshPending = false;
    refreshLabel(pos);
    plot()->replot();
    // From here the repeating timer runs every 200 ms instead of 100.
    m_allowanceTimer.start(200);
    m_updatesAllowed = false;
}

void CurveTracker::onMoved(const QPointF &point)
{
    m_lastPosition = point;
    m_refreshPending = true;
    // Not restarted while running, so moving gives one refresh per 50 ms, and that refresh uses
    // the latest position.
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start(50);
}

void CurveTracker::onTimer()
{
    m_updatesAllowed = true;
}

void CurveTracker::updateTrackerDisplay()
{
    if (!m_refreshPending)
        return;
    m_refreshPending = false;
    refreshLabel(m_lastPosition);
    for (const CustomQwtCurve *curve : curves()) {
        if (!curve->isVisible())
            continue;
        const QLineF line = segmentAt(curve, m_lastPosition.x());
        if (!line.isNull())
            emit mouseValueChanged(QString::fromUtf8(curve->pair().resultName),
                                   QString::number(valueAt(line, m_lastPosition.x()), 'f', 3), QString());
        // Stops at the first visible curve even when it has no value at x, so then nothing is
        // signalled.
        break;
    }
    plot()->replot();
}
