/*
 * Plots numeric job results as lines in one GL window, each line keyed by its cleaned result name.
 * A new job runs through layoutLines(), which records a label and unit for each numeric result and
 * creates any missing lines. lineIndexOf() maps incoming result names to an index into the key
 * list that linesChanged() rebuilds, and noteValues() widens the value ranges through that index.
 * Each frame, layoutFrame() sizes the legend band first, because plotRect() moves down by its
 * height. Then drawLines() draws the curves in the plot's viewport, and drawOverlay() adds the
 * grid, axis, legend, pointer line, scroll bar and statistics.
 */
#include "unifiedlineplot.h"
#include "base/klog.h"
#include "base/resultcolors.h"
#include "jobs/jobtranslation.h"
#include "vectorpainter.h"

#include <QCursor>
#include <QMouseEvent>
#include <QOpenGLShaderProgram>
#include <algorithm>
#include <cmath>

namespace {

constexpr const char *Cat = "unifiedplot";

} // namespace

UnifiedLinePlot::UnifiedLinePlot(QWidget *) : GlLineWindow("UnifiedLinePlot", Cat, 1.1f)
{
    KLOG_DEBUG(Cat, ">UnifiedLinePlot");
    m_background = QColor::fromRgbF(0.1f, 0.1f, 0.1f);
    m_panEndsFollow = false;
    m_timeScaleDraw = std::make_unique<UnifiedTimeScaleDraw>();
    m_timeAxis.setScaleDraw(m_timeScaleDraw.get());
    m_stats.lineHeight = 16;
    KLOG_DEBUG(Cat, "<UnifiedLinePlot constructor");
}

UnifiedLinePlot::~UnifiedLinePlot()
{
    KLOG_DEBUG(Cat, ">~UnifiedLinePlot");
    // The callback clears the lines and then rebuilds the key list and name cache through
    // linesChanged(), so no stale index survives.
    shutDown([this] {
        m_lines.clear();
        linesChanged();
    });
    KLOG_DEBUG(Cat, "<~UnifiedLinePlot");
}

QColor UnifiedLinePlot::paletteColor(int index)
{
    return ResultColors::colorAt(index);
}

QString UnifiedLinePlot::cleanedName(const QByteArray &name)
{
    QString s = QString::fromUtf8(name);
    // The prefixes and the suffix are removed anywhere in the name, ignoring case; e.g.
    // "STAT_SPEED_WERT" becomes "SPEED".
    s.remove(QStringLiteral("STAT_"), Qt::CaseInsensitive);
    s.remove(QStringLiteral("STATUS_"), Qt::CaseInsensitive);
    s.remove(QStringLiteral("_WERT"), Qt::CaseInsensitive);
    return s;
}

bool UnifiedLinePlot::isNumeric(const CJobResult &r)
{
    return r.format == FormatInteger || r.format == FormatLong || r.format == FormatReal;
}

QString UnifiedLinePlot::displayName(const CJobResult &r, const QString &cleaned) const
{
    // The translated display name is used only when translation is on and the result has one;
    // otherwise the cleaned name. A unit is appended in brackets, e.g. "SPEED [km/h]".
    QString label = m_translate && !r.displayName.isEmpty() ? QString::fromUtf8(r.displayName) : cleaned;
    if (!r.unit.isEmpty())
        label += QStringLiteral(" [") + QString::fromUtf8(r.unit) + QLatin1Char(']');
    return label;
}

void UnifiedLinePlot::addLine(const QString &name, const QColor &color, const QString &axisName)
{
    // A duplicate name is refused with a warning, and the existing line stays as it is.
    if (m_lines.contains(name)) {
        KLOG_WARN(Cat, "Line %s already exists", qUtf8Printable(name));
        return;
    }
    LineInfo info;
    info.name = name;
    info.color = color;
    info.line = QSharedPointer<Line>::create();
    info.line->setName(name);
    info.line->setColor(color);
    info.line->setMaxPoints(m_maxPoints);
    m_lines.insert(name, info);
    // A new key changes the key list, so the indices and cached name lookups must be rebuilt.
    linesChanged();
    KLOG_DEBUG(Cat, "Added line: %s to axis: %s", qUtf8Printable(name), qUtf8Printable(axisName));
}

void UnifiedLinePlot::layoutLines(const CJob &job, bool create)
{
    // The job is copied so translation leaves the caller's job, and so the stored m_job,
    // untouched.
    CJob work = job;
    if (m_translate)
        translateJobResults(work);
    m_processor.processJob(work);
    noteNotPlotted(m_processor.entries().values());
    for (const CJobResult &r : m_processor.entries()) {
        if (!isNumeric(r))
            continue;
        const QString key = cleanedName(r.name);
        // A label is recorded for every numeric result, even one with no line, so that
        // addLineFor() and linesPending() can create the line later.
        m_labels.insert(key, {displayName(r, key), QString::fromUtf8(r.unit)});
        if (!m_lines.contains(key)) {
            // With create false, as retranslate() passes, or when linesAtFirstNumber() returns
            // true, no line is made here and only the label is kept.
            if (!create || linesAtFirstNumber())
                continue;
            // The session's colour of the result where no other line of the plot has it.
            addLine(key, ResultColors::colorFor(m_colourSlots, key), QStringLiteral("default"));
        }
        LineInfo &info = m_lines[key];
        info.displayName = m_labels.value(key).first;
        info.unit = m_labels.value(key).second;
        // The line shows the display name, while its key in m_lines stays the cleaned name.
        info.line->setName(info.displayName);
    }
}

bool UnifiedLinePlot::linesPending() const
{
    // True when any numeric result seen so far has a label but no line yet.
    for (auto it = m_labels.cbegin(); it != m_labels.cend(); ++it) {
        if (!m_lines.contains(it.key()))
            return true;
    }
    return false;
}

bool UnifiedLinePlot::addLineFor(const QByteArray &name)
{
    const QString key = cleanedName(name);
    const auto label = m_labels.constFind(key);
    // Refuses a name that already has a line, or one never seen as a numeric result.
    if (m_lines.contains(key) || label == m_labels.cend())
        return false;
    addLine(key, ResultColors::colorFor(m_colourSlots, key), QStringLiteral("default"));
    LineInfo &info = m_lines[key];
    info.displayName = label->first;
    info.unit = label->second;
    info.line->setName(info.displayName);
    update();
    return true;
}

void UnifiedLinePlot::onNewJobMainThread(const CJob &job)
{
    KLOG_DEBUG(Cat, "onNewJob, results: %d", job.resultCount());
    m_job = job;
    m_hasJob = true;
    // The job is kept so that retranslate() can lay out the same results again without creating
    // lines.
    layoutLines(job, true);
}

void UnifiedLinePlot::retranslate()
{
    if (!m_hasJob)
        return;
    layoutLines(m_job, false);
    update();
}

void UnifiedLinePlot::linesChanged()
{
    // lineIndexOf() binary-searches this list, so it relies on keys() coming in sorted order. The
    // name cache is cleared because any index may have moved.
    m_keys = m_lines.keys();
    m_indexOfName.clear();
}

// Replayed and live results find their line by cleaned name; each name is cleaned once.
int UnifiedLinePlot::lineIndexOf(const QByteArray &name) const
{
    const auto cached = m_indexOfName.constFind(name);
    if (cached != m_indexOfName.cend())
        return *cached;
    const QString key = cleanedName(name);
    const auto it = std::lower_bound(m_keys.cbegin(), m_keys.cend(), key);
    // A name with no line caches -1, so it is not cleaned again; e.g. with keys A, B, D, the name
    // C lands on D, which does not match, giving -1.
    const int index = it != m_keys.cend() && *it == key ? int(it - m_keys.cbegin()) : -1;
    m_indexOfName.insert(name, index);
    return index;
}

// The line's value range, and the shared one while it grows with the points.
void UnifiedLinePlot::noteValues(int index, const LinePoint *values, qsizetype count)
{
    // index must be one that lineIndexOf() returned since the last linesChanged(), and not -1.
    LineInfo &info = m_lines[m_keys.at(index)];
    for (qsizetype i = 0; i < count; ++i) {
        const float v = values[i].y;
        info.minValue = std::min(info.minValue, v);
        info.maxValue = std::max(info.maxValue, v);
        // The shared range grows only in shared-scale mode with auto scaling on; values noted in
        // the other mode never widen it.
        if (m_mode == SHARED_SCALE && m_autoScale) {
            m_sharedMin = std::min(m_sharedMin, v);
            m_sharedMax = std::max(m_sharedMax, v);
        }
    }
}

QList<QSharedPointer<Line>> UnifiedLinePlot::plotLines() const
{
    QList<QSharedPointer<Line>> out;
    out.reserve(m_lines.size());
    for (const LineInfo &info : m_lines)
        out.append(info.line);
    return out;
}

QStringList UnifiedLinePlot::csvNames() const
{
    return m_keys;
}

QList<QPair<QString, QString>> UnifiedLinePlot::csvColumns() const
{
    QList<QPair<QString, QString>> columns;
    for (const LineInfo &info : m_lines)
        columns.append({info.name, info.unit});
    return columns;
}

void UnifiedLinePlot::closeEvent(QCloseEvent *event)
{
    // The keys are copied first, because removeLine() rebuilds m_keys through linesChanged()
    // during the loop.
    const QStringList keys = m_keys;
    for (const QString &key : keys)
        removeLine(key);
    VectorWindow::closeEvent(event);
}

void UnifiedLinePlot::removeLine(const QString &key)
{
    const auto it = m_lines.find(key);
    if (it == m_lines.end())
        return;
    // Only lines with GL state are retired. Their buffers are released later from the event loop,
    // with the context current, and not at all once no context remains.
    if (it->line && it->line->isInitialized()) {
        retireLine(it->line);
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!context())
                    return;
                makeCurrent();
                releaseRetired();
                doneCurrent();
            },
            Qt::QueuedConnection);
    }
    m_lines.erase(it);
    linesChanged();
}

QPair<float, float> UnifiedLinePlot::valueRange(const LineInfo &info) const
{
    // In shared mode every line uses the common range, unpadded.
    if (m_mode == SHARED_SCALE)
        return {m_sharedMin, m_sharedMax};
    float lo = info.minValue;
    float hi = info.maxValue;
    // A flat or empty range gets one unit of padding on each side; e.g. a line holding only 5 gets
    // 4..6.
    if (!std::isfinite(lo) || !std::isfinite(hi) || hi - lo < 1e-6f ||
        lo == std::numeric_limits<float>::max() || hi == std::numeric_limits<float>::lowest()) {
        // No point yet: the lowest float and the highest stand for "none".
        if (lo > hi) {
            // With no point, min still lies above max, so the range ends up as -1..1.
            lo = 0.0f;
            hi = 0.0f;
        }
        lo -= 1.0f;
        hi += 1.0f;
    }
    return {lo, hi};
}

QRect UnifiedLinePlot::plotRect() const
{
    const int W = m_width > 0 ? m_width : width();
    const int H = m_height > 0 ? m_height : height();
    // Below the legend's band: the legend never covers a line.
    const int band = int(std::ceil(m_legend.height));
    // 65 pixels stay below the plot for the axis and scroll bar, and 25 of them come back when the
    // bar is hidden; e.g. H 600, band 30 and bar shown give a plot 505 tall starting at y 40.
    const int h = H - 65 + (m_showScrollBar ? 0 : 25) - band;
    return QRect(50, 10 + band, std::max(1, W - 100), std::max(1, h));
}

QString UnifiedLinePlot::legendText(const LineInfo &info) const
{
    // The value under the pointer while it is over the plot, else the newest one.
    float y = 0.0f;
    if (info.line)
        y = m_pointerInPlot ? info.line->valueAt(m_pointerNdc).y : info.line->lastY();
    return QStringLiteral("%1: %2")
        .arg(info.displayName.isEmpty() ? info.name : info.displayName)
        .arg(double(y), 0, 'f', 2);
}

QStringList UnifiedLinePlot::statisticsLines() const
{
    return {QStringLiteral("Mode: %1, Lines: %2, Zoom: %3x%4, vbo: %5")
                .arg(m_mode == SHARED_SCALE ? QStringLiteral("SHARED") : QStringLiteral("NORM"))
                .arg(m_lines.size())
                .arg(double(zoomX()), 0, 'f', 2)
                .arg(double(zoomY()), 0, 'f', 2)
                .arg(uploadedPoints()),
            frameTimesText(QStringLiteral("cpu: %1 ms (%2 fps), gpu: %3 ms (%4 fps)"))};
}

// ---- input ----

bool UnifiedLinePlot::event(QEvent *e)
{
    // Leaving the window clears the flag, so the legend goes back to the newest values.
    if (e->type() == QEvent::Leave)
        m_pointerInPlot = false;
    return GlLineWindow::event(e);
}

bool UnifiedLinePlot::handleOwnKey(int key, Qt::KeyboardModifiers)
{
    if (key != Qt::Key_M)
        return false;
    // M toggles between the two y-axis modes; any other key is left unhandled by returning false.
    m_mode = YAxisMode((int(m_mode) + 1) % 2);
    KLOG_INFO(Cat, "Y-axis mode changed to: %s", m_mode == SHARED_SCALE ? "SHARED_SCALE" : "NORMALIZED");
    update();
    return true;
}

void UnifiedLinePlot::mouseMoveEvent(QMouseEvent *event)
{
    GlLineWindow::mouseMoveEvent(event);
    // While the scroll bar is being dragged, the pointer position is not updated.
    if (scrollBar().isDragging())
        return;
    const QPointF pos = event->position();
    const QRect plot = plotRect();
    // Maps the pointer x to -1..1 across the plot; e.g. plot x 50, width 500 and pointer at 300
    // give 0.
    m_pointerNdc = float((pos.x() - plot.x()) * 2.0 / plot.width() - 1.0);
    m_pointerInPlot = plot.contains(pos.toPoint());
}

// ---- frame ----

void UnifiedLinePlot::layoutFrame()
{
    // The legend is laid out first because plotRect() depends on its height.
    layoutLegend();
    const QRect plot = plotRect();
    m_stats.x = plot.x();
    m_stats.y = plot.y();
    m_stats.width = plot.width();
    m_stats.height = plot.height();
    // A 150 by 20 area at the plot's top right holds the FOLLOW text.
    m_followRect = QRect(plot.x() + plot.width() - 150, plot.y(), 150, 20);
    m_timeAxis.setRect(QRectF(plot.x(), plot.y() + plot.height(), plot.width(), 30));
    m_timeAxis.setPosition(QNanoAxis::Bottom);
}

// Every line over the plot area (the program is bound).
void UnifiedLinePlot::drawLines()
{
    const QRect plot = plotRect();
    const int H = m_height > 0 ? m_height : height();
    const qreal dpr = devicePixelRatio();
    // GL viewport y counts up from the bottom, so the plot's bottom edge is flipped against the
    // window height and everything is scaled by the device pixel ratio; e.g. H 600, plot y 40 and
    // height 505 at ratio 2 give a viewport y of 110.
    const QRect vp(qRound(plot.x() * dpr), qRound((H - plot.y() - plot.height()) * dpr),
                   qRound(plot.width() * dpr), qRound(plot.height() * dpr));
    for (const LineInfo &info : std::as_const(m_lines)) {
        if (!info.line)
            continue;
        const auto range = valueRange(info);
        // Each line's y range is set just before it is drawn, from valueRange() in the current
        // mode.
        info.line->yMin = range.first;
        info.line->yMax = range.second;
        drawLine(*info.line, vp);
    }
}

void UnifiedLinePlot::drawOverlay()
{
    VectorPainter *p = painter();
    const QRect plot = plotRect();
    const int H = height();
    setTimeTicks(plot.width());
    m_timeAxis.drawGrid(p, QRectF(plot));
    p->setStrokeStyle(QColor(64, 64, 64, 128));
    p->setLineWidth(1.0f);
    // Six horizontal lines split the plot height into five bands.
    for (int i = 0; i <= 5; ++i) {
        const float y = float(plot.y()) + float(i) * float(plot.height()) / 5.0f;
        p->beginPath();
        p->moveTo(float(plot.x()), y);
        p->lineTo(float(plot.x() + plot.width()), y);
        p->stroke();
    }
    p->setFont(m_font);
    m_timeAxis.draw(p);
    drawLegend();
    // The pointer is read from the cursor every frame, so the line follows it even without mouse
    // events.
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    m_pointerX = pointer.x();
    // Only across the curves: not through the time axis and the scroll bar below them.
    if (m_pointerX >= plot.left() && m_pointerX <= plot.right() && pointer.y() >= 0 && pointer.y() < H)
        drawPointerLine(float(m_pointerX), float(plot.y()), float(plot.height()));
    if (m_showScrollBar) {
        // The bar is synced with the view before it is painted.
        syncScrollBar();
        m_scrollBar.paint(p);
    }
    if (isFollowing())
        drawStatusText(QStringLiteral("FOLLOW"), QColor(0, 200, 0, 200),
                       float(m_followRect.x() + m_followRect.width() - 10), float(m_followRect.y() + 16));
    if (timingShown()) {
        m_stats.lines = statisticsLines();
        // The line height never drops below 1, even before any text height is known.
        m_stats.lineHeight = std::max(m_textHeight, 1);
        m_stats.draw(p, m_font);
    }
}

QList<QPointF> UnifiedLinePlot::legendLayout(int count, float rowHeight, float columnWidth,
                                             const QRectF &area)
{
    QList<QPointF> places;
    // Entries fill rows left to right; e.g. area width 510 and column 100 give 5 per row, putting
    // entry 7 in column 2 of row 1.
    const int perRow = std::max(1, int((area.width() - 10) / std::max(columnWidth, 1.0f)));
    for (int k = 0; k < count; ++k)
        places.append(QPointF(area.x() + 5 + (k % perRow) * columnWidth,
                              area.y() + 5 + rowHeight * (k / perRow + 0.5)));
    return places;
}

UnifiedLinePlot::LegendBand UnifiedLinePlot::legendBand(int count, float rowHeight, float columnWidth,
                                                        float width, float maxHeight)
{
    LegendBand band;
    if (count <= 0)
        return band;
    band.perRow = std::max(1, int((width - 10) / std::max(columnWidth, 1.0f)));
    const int rows = (count + band.perRow - 1) / band.perRow;
    // At most as many rows as fit in maxHeight less 10 pixels of padding, but never fewer than
    // one.
    const int fitting = std::max(1, int((maxHeight - 10) / rowHeight));
    band.rows = std::min(rows, fitting);
    band.shown = count;
    if (band.rows < rows) // the last place counts the rest
        band.shown = band.rows * band.perRow - 1;
    band.height = float(band.rows) * rowHeight + 10;
    return band;
}

float UnifiedLinePlot::overlayTextWidth(const QString &text) const
{
    VectorPainter *p = painter();
    if (!p)
        return 0;
    p->setFont(m_font);
    return p->textWidth(text);
}

QString UnifiedLinePlot::fittedLegendText(const LineInfo &info, float width) const
{
    const QString text = legendText(info);
    VectorPainter *p = painter();
    if (p)
        p->setFont(m_font);
    if (!p || p->textWidth(text) <= width)
        return text;
    // The value stays whole; the name loses characters in its middle.
    const QString name = info.displayName.isEmpty() ? info.name : info.displayName;
    // The value part starts right after the name, ": " included.
    const QString value = text.mid(name.size());
    for (qsizetype keep = name.size() - 1; keep >= 1; --keep) {
        const qsizetype head = (keep + 1) / 2;
        // Keeps the first half of the kept characters (rounded up) and the rest from the end,
        // around an ellipsis; e.g. "ABCDEFG" with keep 4 gives "AB…FG".
        const QString shorter = name.left(head) + QChar(0x2026) + name.right(keep - head) + value;
        // At keep 1 the shortest form is returned even if it is still too wide.
        if (keep == 1 || p->textWidth(shorter) <= width)
            return shorter;
    }
    return text;
}

// The band's size from this frame's texts: entries as wide as the widest one (its digits as 8, room
// for a sign), narrowed to the plot's width where one entry would not fit.
void UnifiedLinePlot::layoutLegend()
{
    VectorPainter *p = painter();
    if (m_lines.isEmpty() || !p) {
        m_legend = LegendBand();
        m_legendRect = QRectF();
        return;
    }
    p->setFont(m_font);
    float widest = 0;
    for (const LineInfo &info : std::as_const(m_lines)) {
        QString text = legendText(info);
        for (QChar &c : text) {
            // Digits become 8s so the column width does not jump as values change.
            if (c.isDigit())
                c = QLatin1Char('8');
        }
        widest = std::max(widest, p->textWidth(text));
    }
    // The width of a minus sign is added to make room for negative values.
    widest += p->textWidth(QStringLiteral("-"));
    const int W = m_width > 0 ? m_width : width();
    const int H = m_height > 0 ? m_height : height();
    const float available = float(std::max(1, W - 100));
    m_legendRow = std::max(20.0f, float(m_textHeight) + 6.0f);
    // The column is the widest text plus 55 for the swatch and gaps, capped at the available width
    // less 10, but never below 60.
    m_legendColumn = std::min(float(int(widest) + 55), std::max(available - 10, 60.0f));
    const float plotHeight = float(H - 65 + (m_showScrollBar ? 0 : 25));
    // The band may take at most a third of the height the plot would have without a legend.
    m_legend = legendBand(int(m_lines.size()), m_legendRow, m_legendColumn, available, plotHeight / 3);
    m_legendRect = QRectF(50, 5, available, m_legend.height);
}

void UnifiedLinePlot::drawLegend()
{
    if (m_lines.isEmpty() || m_legend.rows == 0)
        return;
    VectorPainter *p = painter();
    p->setFont(m_font);
    p->setTextAlign(VectorPainter::Align::Left);
    p->setTextBaseline(VectorPainter::Baseline::Middle);
    const QRectF area = m_legendRect;
    const int count = int(m_lines.size());
    // One extra place is added for the "+N more" text when not every entry fits.
    const int places = m_legend.shown < count ? m_legend.shown + 1 : count;
    const QList<QPointF> at = legendLayout(places, m_legendRow, m_legendColumn, area);
    float right = 0;
    for (const QPointF &point : at)
        right = std::max(right, float(point.x()) + m_legendColumn);
    p->beginPath();
    p->rect(float(area.x()), float(area.y()), std::min(right, float(area.right())) - float(area.x()),
            float(area.height()));
    p->setFillStyle(QColor(0, 0, 0, 140));
    p->fill();
    int k = 0;
    for (const LineInfo &info : std::as_const(m_lines)) {
        if (k >= m_legend.shown)
            break;
        const QPointF point = at.at(k);
        p->beginPath();
        p->rect(float(point.x()) + 5, float(point.y()) - 2, 30, 4);
        p->setFillStyle(info.color);
        p->fill();
        p->setFillStyle(QColor(255, 255, 255, 255));
        // The text starts 45 pixels in, after the swatch, so it gets the column width less 55.
        p->fillText(fittedLegendText(info, m_legendColumn - 55), float(point.x()) + 45, float(point.y()));
        ++k;
    }
    if (m_legend.shown < count) {
        const QPointF point = at.at(m_legend.shown);
        p->setFillStyle(QColor(255, 255, 255, 255));
        p->fillText(tr("+%1 more").arg(count - m_legend.shown), float(point.x()) + 5, float(point.y()));
    }
}
