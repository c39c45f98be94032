/*
 * Draws a window of stacked strips, one per plotted job result, each with a line drawn through
 * OpenGL and a vector-painted overlay of value scales, name boxes, a value column, a tooltip and
 * status text. onNewJobMainThread rebuilds the strips from a job: plotted results are kept in
 * layout order in m_layoutResults, with m_made flags, and when linesAtFirstNumber() holds, the
 * strips are made later by addLineFor. m_lines and m_lineResults stay parallel, and
 * m_lineIndexByName maps a name to its first strip. layoutFrame fits the paging, the time axis and
 * the m_scales that drawGridGL and drawAxes read. drawOverlay fills m_hover before drawStripLabels
 * and drawTooltip read it, and m_paging decides which strips show and how cells are cut from
 * plotRect.
 */
#include "linestripwindow.h"
#include "base/klog.h"
#include "base/resultcolors.h"
#include "jobs/jobtranslation.h"
#include "nicescaleengine.h"
#include "vectorpainter.h"

#include <QCursor>
#include <QMouseEvent>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <algorithm>
#include <cmath>

namespace {

// Log category, also passed to the GlLineWindow base together with the window name.
constexpr const char *Cat = "linestrip";

} // namespace

// The parent widget argument is ignored. Refitting on each height change keeps auto paging in step
// with the window, since fitPaging divides plotRect's height by the minimum strip height.
LineStripWindow::LineStripWindow(QWidget *) : GlLineWindow("LineStripWindow", Cat, 1.5f)
{
    KLOG_DEBUG(Cat, "> LineStripWindow");
    m_multisampleLines = true;
    // Time axis labels are formatted by timeText; value axes use valueText instead (see drawAxes).
    m_timeAxis.setLabelFormatter(&LineStripWindow::timeText);
    m_debugText.lineHeight = 16;
    connect(this, &QWindow::heightChanged, this, [this] { fitPaging(); });
}

LineStripWindow::~LineStripWindow()
{
    // The clean-up runs inside shutDown. The grid buffer is deleted only when one was generated,
    // since drawGridGL creates the buffer and its vertex array lazily on the first grid draw.
    shutDown([this] {
        m_lines.clear();
        if (m_gridBuffer)
            glDeleteBuffers(1, &m_gridBuffer);
        m_gridVao.reset();
    });
}

QColor LineStripWindow::lineColor(const CJobResult &result)
{
    // The colour is chosen by ResultColors from the raw result name and m_colourSlots, which
    // onNewJobMainThread clears for each new job.
    return ResultColors::colorFor(m_colourSlots, QString::fromUtf8(result.name));
}

QString LineStripWindow::displayName(const CJobResult &r) const
{
    // With translation on and a translated name present, the display name is used unchanged.
    // Otherwise the raw name has every STAT_, STATUS_ and _WERT removed, in any case. E.g. raw
    // STAT_SPEED_WERT with unit km/h gives "SPEED [km/h]". With translation on but no display
    // name, the raw name is kept without stripping.
    QString title = m_translate && !r.displayName.isEmpty() ? QString::fromUtf8(r.displayName)
                                                            : QString::fromUtf8(r.name);
    if (!m_translate) {
        title.remove(QStringLiteral("STAT_"), Qt::CaseInsensitive);
        title.remove(QStringLiteral("STATUS_"), Qt::CaseInsensitive);
        title.remove(QStringLiteral("_WERT"), Qt::CaseInsensitive);
    }
    if (!r.unit.isEmpty())
        title += QStringLiteral(" [") + QString::fromUtf8(r.unit) + QLatin1Char(']');
    return title;
}

void LineStripWindow::onNewJobMainThread(const CJob &job)
{
    // Rebuilds every strip for a new job.
    PerfTimer::Scope scope(&newJobTimer());
    // The old lines' GL objects belong to the context: they go at the end of the next frame.
    for (const auto &line : std::as_const(m_lines))
        retireLine(line);
    // All per-job lists are emptied together, so m_lines, m_lineResults, m_layoutResults and
    // m_made never mix entries of two jobs.
    m_lines.clear();
    m_colourSlots.clear();
    m_lineResults.clear();
    m_lineIndexByName.clear();
    m_layoutResults.clear();
    m_made.clear();
    KLOG_DEBUG(Cat, "onNewJob, arg resultcount:%d", job.resultCount());
    // The untranslated job is kept so that renameLines can translate and process it again.
    m_layoutJob = job;
    m_hasLayoutJob = true;
    // Translation works on a copy, which leaves m_layoutJob untranslated.
    CJob work = job;
    if (m_translate)
        translateJobResults(work);
    m_processor.processJob(work);
    const QMap<int, CJobResult> entries = m_processor.entries();
    noteNotPlotted(entries.values());
    for (const CJobResult &r : entries) {
        if (!isPlotted(r))
            continue;
        m_layoutResults.append(r);
        // m_made runs parallel to m_layoutResults. A false entry marks a result whose strip is
        // left to addLineFor, which is every plotted result while linesAtFirstNumber() is true.
        m_made.append(!linesAtFirstNumber());
        if (linesAtFirstNumber())
            continue;
        m_lineResults.append(r);
        m_lines.append(makeLine(r));
    }
    indexLines();
    // The paging learns the new strip count before fitPaging recomputes rows and pages from it.
    m_paging.setTotal(int(m_lines.size()));
    fitPaging();
    // Clearing m_hoverValid forces updateHoverValues to recompute instead of reusing the old job's
    // values.
    m_hoverValid = false;
    KLOG_DEBUG(Cat, "lines:%d, results:%d", int(m_lines.size()), int(m_lineResults.size()));
    update();
}

QSharedPointer<Line> LineStripWindow::makeLine(const CJobResult &r)
{
    const QString title = displayName(r);
    KLOG_DEBUG(Cat, "append result, name:%s,type:%d", qUtf8Printable(title), r.format);
    auto line = QSharedPointer<Line>::create();
    line->setName(title);
    line->setMaxPoints(m_maxPoints);
    line->setColor(lineColor(r));
    return line;
}

// A name's first line takes its values.
void LineStripWindow::indexLines()
{
    // Rebuilt from scratch because each insertion shifts the indices of later strips. With two
    // results named A at indices 1 and 3, A maps to 1.
    m_lineIndexByName.clear();
    for (qsizetype k = 0; k < m_lineResults.size(); ++k) {
        if (!m_lineIndexByName.contains(m_lineResults.at(k).name))
            m_lineIndexByName.insert(m_lineResults.at(k).name, int(k));
    }
}

// The new strip goes where the layout has it among the strips made so far.
bool LineStripWindow::addLineFor(const QByteArray &name)
{
    // A name that already has a strip returns false at once. So does one that is not in the
    // layout, or whose layout entries are all made (the loop below finds nothing).
    if (m_lineIndexByName.contains(name))
        return false;
    // at counts the strips made before layout position i, which is the new strip's index in
    // m_lines. E.g. layout A, B, C with A and C made: a value for B passes A (at becomes 1),
    // matches B and is inserted at 1, between A and C.
    int at = 0;
    for (qsizetype i = 0; i < m_layoutResults.size(); ++i) {
        if (m_made.at(i)) {
            ++at;
            continue;
        }
        const CJobResult &r = m_layoutResults.at(i);
        if (r.name != name)
            continue;
        // The flag makes later calls count this strip when they compute their insert position.
        m_made[i] = true;
        m_lineResults.insert(at, r);
        m_lines.insert(at, makeLine(r));
        indexLines();
        m_paging.setTotal(int(m_lines.size()));
        fitPaging();
        m_hoverValid = false;
        update();
        return true;
    }
    return false;
}

QStringList LineStripWindow::csvNames() const
{
    QStringList names;
    // One entry per made strip, in strip order, using raw names rather than display titles.
    for (const CJobResult &r : m_lineResults)
        names.append(QString::fromUtf8(r.name));
    return names;
}

QList<QPair<QString, QString>> LineStripWindow::csvColumns() const
{
    QList<QPair<QString, QString>> columns;
    // (name, unit) pairs, one per made strip, in strip order.
    for (const CJobResult &r : m_lineResults)
        columns.append({QString::fromUtf8(r.name), QString::fromUtf8(r.unit)});
    return columns;
}

QString LineStripWindow::valueText(double v)
{
    // Nonzero magnitudes below 0.001 use exponent form with one decimal. Magnitudes of 1000 and up
    // get no decimals (1234.7 gives "1235"), and the rest get two (3.14159 gives "3.14"). Zero
    // gives "0.00".
    const double a = std::abs(v);
    if (v != 0 && a < 0.001)
        return QString::number(v, 'e', 1);
    return QString::number(v, 'f', a >= 1000 ? 0 : 2);
}

QString LineStripWindow::statusText() const
{
    QString text;
    // In modes 1 and 2 the paging text wins over FOLLOW, which only mode 0 can show, and only
    // while following.
    if (m_paging.mode == 1 || m_paging.mode == 2)
        text = m_paging.statusText();
    else if (isFollowing())
        text = QStringLiteral("FOLLOW");
    // Paging the user did not ask for, or strips too low to read: the keys that change it.
    if (m_autoPaging && m_paging.mode == 1)
        text += tr("  PgUp/PgDn: page, F12: all");
    else if (m_paging.mode == 0 && stripsTooLow())
        text += (text.isEmpty() ? QString() : QStringLiteral("  ")) + tr("F12: pages");
    return text;
}

float LineStripWindow::stripTextHeight() const
{
    // A positive m_textHeight below 10 is raised to 10. Zero or a negative value falls back to
    // m_fontSize.
    return m_textHeight > 0 ? float(std::max(m_textHeight, 10)) : float(m_fontSize);
}

bool LineStripWindow::stripsTooLow() const
{
    // With no visible strips nothing counts as too low. Cell (0,0) is tested because only the last
    // row differs, taking the division's remainder.
    if (m_paging.visibleCount() <= 0)
        return false;
    const int rows = m_paging.rowCount();
    return cellRect(0, 0, rows, columnsForLayout()).height() < minStripHeight(stripTextHeight());
}

void LineStripWindow::setAutoPaging(bool on)
{
    // The mode, rows and page may change here, so hover values are dropped and a repaint is
    // requested.
    m_autoPaging = on;
    fitPaging();
    m_hoverValid = false;
    update();
}

void LineStripWindow::fitPaging()
{
    // Does nothing with auto paging off or with no plot height. Otherwise the row count is the
    // plot height over the minimum strip height, e.g. 600 over 75 gives 8.
    const int h = plotRect().height();
    if (!m_autoPaging || h <= 0)
        return;
    // The old state only serves to detect a changed layout: strips then moved under the cursor, so
    // the hover values must be recomputed.
    const StripPaging before = m_paging;
    m_paging.fitRows(h / minStripHeight(stripTextHeight()));
    if (m_paging.mode != before.mode || m_paging.linesPerPage != before.linesPerPage ||
        m_paging.page != before.page)
        m_hoverValid = false;
}

void LineStripWindow::keyPressed(int key, Qt::KeyboardModifiers modifiers)
{
    // Keys go through handleKey; the window-specific ones reach handleOwnKey.
    handleKey(key, modifiers);
}

bool LineStripWindow::handleOwnKey(int key, Qt::KeyboardModifiers)
{
    // Returns true for every key, and every handled key ends in a repaint.
    switch (key) {
    case Qt::Key_I:
        m_showTooltip = !m_showTooltip;
        break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // Up adds one strip per page, Down removes one: mode 1 changes linesPerPage, mode 2
        // gridLinesPerPage. Mode 0 returns without a change or a repaint. A manual change turns
        // auto paging off, so fitPaging no longer overrides it.
        const int step = key == Qt::Key_Up ? 1 : -1;
        if (m_paging.mode == 1)
            m_paging.setLinesPerPage(m_paging.linesPerPage + step);
        else if (m_paging.mode == 2)
            m_paging.setGridLinesPerPage(m_paging.gridLinesPerPage + step);
        else
            return true;
        m_autoPaging = false;
        m_hoverValid = false;
        break;
    }
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // Paging keys do nothing in mode 0.
        if (m_paging.mode == 0)
            return true;
        m_paging.stepPage(key == Qt::Key_PageUp ? -1 : 1);
        m_hoverValid = false;
        break;
    case Qt::Key_F12:
        // From the window's own pages to all strips, then the usual cycle.
        if (m_autoPaging && m_paging.mode == 1)
            m_paging.showAll();
        else
            m_paging.cycleMode();
        m_autoPaging = false;
        m_hoverValid = false;
        break;
    default:
        break;
    }
    update();
    return true; // every key is consumed
}

void LineStripWindow::renameLines()
{
    // Re-derives the strip titles from the stored layout job under the current m_translate
    // setting. Does nothing before the first job.
    if (!m_hasLayoutJob)
        return;
    CJob copy = m_layoutJob;
    if (m_translate)
        translateJobResults(copy);
    m_processor.processJob(copy);
    // The lines in layout order, some not made yet: each takes the next title of its name.
    QHash<QByteArray, QStringList> titles;
    for (const CJobResult &r : m_processor.entries()) {
        if (isPlotted(r))
            titles[r.name].append(displayName(r));
    }
    // Strips sharing a name take that name's titles in order: the first strip named A gets the
    // first A title, the second gets the next. A strip with no title left keeps its name. The loop
    // stops at the shorter of the two parallel lists.
    for (qsizetype k = 0; k < m_lines.size() && k < m_lineResults.size(); ++k) {
        QStringList &left = titles[m_lineResults.at(k).name];
        if (!left.isEmpty())
            m_lines[k]->setName(left.takeFirst());
    }
    m_hoverValid = false;
    update();
}

QRect LineStripWindow::plotRect() const
{
    // The window height less the time axis and the scroll bar when they are shown, and the width
    // less RightMargin, which holds the value column; both are clamped at zero.
    const int h = height() - (m_showTimeAxis ? TimeAxisHeight : 0) - (m_showScrollBar ? ScrollBarHeight : 0);
    return QRect(0, 0, std::max(0, width() - RightMargin), std::max(0, h));
}

QRect LineStripWindow::cellRect(int row, int column, int rows, int columns) const
{
    const QRect plot = plotRect();
    // Rows and columns are at least 1 to avoid dividing by zero. The last row and column take the
    // remainder: 100 pixels in 3 rows gives heights 33, 33 and 34.
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
    const int w = plot.width() / columns;
    const int h = plot.height() / rows;
    const int x = plot.x() + column * w;
    const int y = plot.y() + row * h;
    const int cw = column == columns - 1 ? plot.width() - column * w : w;
    const int ch = row == rows - 1 ? plot.height() - row * h : h;
    return QRect(x, y, cw, ch);
}

int LineStripWindow::bandWidth() const
{
    // The left value band exists only in modes 0 and 1 with value labels on. Every layout
    // computation subtracts it from the cells.
    return m_showValueLabels && (m_paging.mode == 0 || m_paging.mode == 1) ? ValueBand : 0;
}

int LineStripWindow::columnsForLayout() const
{
    return m_paging.mode == 2 ? std::max(m_paging.columns, 1) : 1;
}

QPoint LineStripWindow::tooltipPosition(const QPoint &cursor, const QSize &size) const
{
    // The tooltip goes 20 pixels below and right of the cursor. On each axis it flips to the other
    // side where it would pass the window edge.
    int x = cursor.x() + 20;
    int y = cursor.y() + 20;
    if (cursor.x() + size.width() + 20 > width())
        x = cursor.x() - size.width() - 20;
    if (cursor.y() + size.height() + 20 > height())
        y = cursor.y() - size.height() - 20;
    return QPoint(x, y);
}

QPoint LineStripWindow::cursorInWindow() const
{
    return mapFromGlobal(QCursor::pos());
}

float LineStripWindow::anchorAt(const QPointF &pos) const
{
    // Returns the fraction across the area under pos, from 0 to 1. In mode 2 with several columns
    // the cell under pos is used, otherwise the whole plot. E.g. a plot 1000 wide and x 250 gives
    // 0.25. An area without width gives 0.
    QRect area = plotRect();
    const int columns = columnsForLayout();
    if (m_paging.mode == 2 && columns > 1) {
        const int rows = m_paging.rowCount();
        for (int i = 0; i < rows * columns; ++i) {
            const QRect cell = cellRect(i / columns, i % columns, rows, columns);
            if (cell.contains(pos.toPoint())) {
                area = cell;
                break;
            }
        }
    }
    if (area.width() <= 0)
        return 0.0f;
    return std::clamp(float((pos.x() - area.x()) / area.width()), 0.0f, 1.0f);
}

void LineStripWindow::closeEvent(QCloseEvent *event)
{
    // The strips' GL objects are retired before the base class handles the close.
    for (const auto &line : std::as_const(m_lines))
        retireLine(line);
    update();
    VectorWindow::closeEvent(event);
}

void LineStripWindow::mouseMoveEvent(QMouseEvent *event)
{
    // Right button: the hover zoom, finer below 1.
    if ((event->buttons() & Qt::RightButton) && !(event->buttons() & Qt::LeftButton)) {
        // The step is 0.05 above zoom 1, 0.005 below 0.5 and 0.01 in between. Moving right of
        // m_pointer zooms in, moving left zooms out, and the result is clamped to 0.001 to 1000.
        const float step = m_hoverZoom > 1.0f ? 0.05f : (m_hoverZoom < 0.5f ? 0.005f : 0.01f);
        m_hoverZoom += event->position().x() > m_pointer.x() ? step : -step;
        m_hoverZoom = std::clamp(m_hoverZoom, 0.001f, 1000.0f);
    }
    GlLineWindow::mouseMoveEvent(event);
}

void LineStripWindow::layoutFrame()
{
    // Paging is fitted first, since the band, the time axis rect and the scales all depend on the
    // mode and rows it sets.
    fitPaging();
    if (m_showTimeAxis) {
        const QRect plot = plotRect();
        const int band = bandWidth();
        m_timeAxis.setRect(
            QRectF(plot.x() + band, plot.y() + plot.height(), plot.width() - band, TimeAxisHeight));
        m_timeAxis.setPosition(QNanoAxis::Bottom);
    }
    computeScales();
}

// The grid, then the lines of the page, each in its cell (the program is bound).
void LineStripWindow::drawLines()
{
    // The grid is drawn first, whatever the line count, so the lines are drawn over it.
    drawGridGL();
    const int n = int(m_lines.size());
    const int H = height();
    const qreal dpr = devicePixelRatio();
    // Nothing is drawn without lines, without window height, or when the line and result lists
    // differ in size.
    if (n <= 0 || n != m_lineResults.size() || H <= 0)
        return;
    const int first = m_paging.firstLine();
    const int visible = m_paging.visibleCount();
    const int rows = m_paging.rowCount();
    const int columns = columnsForLayout();
    const int band = bandWidth();
    for (int i = 0; i < visible; ++i) {
        const int index = first + i;
        // Slots on the last page past the final strip stay empty.
        if (index < 0 || index >= n)
            continue;
        const QRect cell = cellRect(i / columns, i % columns, rows, columns);
        // Viewports in device pixels, origin bottom left.
        const int x = cell.x() + band;
        // GL viewports count from the bottom, so y is flipped and inset 2 pixels at each end. E.g.
        // in a 600 high window, a cell at y 0 and 100 high gets y 502 and height 96.
        const int y = H - cell.y() - cell.height() + 2;
        const int w = cell.width() - band;
        const int h = cell.height() - 4;
        if (w <= 0 || h <= 0)
            continue;
        // Logical pixels are scaled by the device pixel ratio for the viewport.
        drawLine(*m_lines[index], QRect(qRound(x * dpr), qRound(y * dpr), qRound(w * dpr), qRound(h * dpr)));
    }
}

void LineStripWindow::drawOverlay()
{
    VectorPainter *p = painter();
    const int W = width();
    const int H = height();
    const QRect plot = plotRect();
    if (m_showScrollBar) {
        syncScrollBar();
        m_scrollBar.paint(p);
    }
    if (!m_lines.isEmpty()) {
        // Value axes exist only in the single-column modes 0 and 1.
        if (m_paging.mode == 0 || m_paging.mode == 1)
            drawAxes();
        // Hover values come first because drawStripLabels and drawTooltip read m_hover. The status
        // box below reads the m_nameBoxes that drawStripLabels has just laid out.
        updateHoverValues();
        drawStripLabels();
        drawTooltip();
        const QPoint cursor = cursorInWindow();
        const QRect hoverRect(0, 0, W, H);
        // m_cursorX is -1 while the cursor is outside the window, which also suppresses the
        // pointer line.
        m_cursorX = hoverRect.contains(cursor) ? cursor.x() : -1;
        if (m_cursorX >= 0 && m_showCursorLine)
            drawPointerLine(float(m_cursorX), float(hoverRect.top()), float(hoverRect.height()));
        const QString status = statusText();
        if (!status.isEmpty() && m_showStatus) {
            // The status text sits in a 150-pixel area at the top right of the plot.
            const QRect statusRect(plot.x() + plot.width() - 150, plot.y(), 150, 20);
            p->setFont(m_font);
            // Left of the name boxes beside it at the top right.
            float right = float(statusRect.right() + 1 - 10);
            // m_nameBoxes is in strip order with nondecreasing tops, so the scan stops at the
            // first box below the status row.
            for (const NameBox &box : std::as_const(m_nameBoxes)) {
                if (box.rect.top() >= statusRect.bottom() + 1)
                    break;
                right = std::min(right, float(box.rect.left()) - 8);
            }
            // On the dark of the name boxes: it lies over the first strip's curve.
            const float width = p->textWidth(status);
            p->beginPath();
            p->rect(right - width - 4, float(statusRect.top() + 2), width + 8, stripTextHeight() + 2);
            p->setFillStyle(QColor(0, 0, 0, 180));
            p->fill();
            // Green in mode 0, yellow in the paged modes.
            drawStatusText(status, m_paging.mode == 0 ? QColor(0, 200, 0, 200) : QColor(200, 200, 0, 200),
                           right, float(statusRect.top() + 16));
        }
        if ((m_paging.mode == 0 || m_paging.mode == 1) && m_showTimeAxis)
            m_timeAxis.draw(p);
    }
    if (timingShown())
        drawDebug();
}

// Tick sets of the frame (modes 0 and 1): the time axis, and per strip the value ticks whose labels
// fit inside the strip without touching each other.
void LineStripWindow::computeScales()
{
    // Scales are rebuilt every frame and stay empty in mode 2, which leaves drawGridGL and
    // drawAxes with nothing to draw.
    m_scales.clear();
    if (m_lines.isEmpty() || (m_paging.mode != 0 && m_paging.mode != 1))
        return;
    const QRect plot = plotRect();
    const int band = bandWidth();
    setTimeTicks(plot.width());
    const int visible = m_paging.visibleCount();
    const int rows = m_paging.rowCount();
    NiceScaleEngine valueEngine;
    valueEngine.mediumTicks = 0;
    valueEngine.minorTicks = 0;
    // The same floor of 10 as stripTextHeight, but with no fallback to the font size.
    const double textHeight = std::max(m_textHeight, 10);
    struct Fit
    {
        QList<double> nice;
        double lineMin = 0;
        double lineMax = 0;
        QRect cell;
    };
    QList<Fit> fits;
    float rangeScale = 1.0f;
    for (int i = 0; i < visible; ++i) {
        const int index = m_paging.firstLine() + i;
        if (index >= m_lines.size())
            break;
        const Line &line = *m_lines[index];
        // Modes 0 and 1 have one column, so strip i is row i.
        const QRect cell = cellRect(i, 0, rows, 1);
        StripScale scale;
        // The value range as the line draws it: 5 % margin above and below.
        float h = line.yMax - line.yMin;
        // A flat line gets a range of 1. E.g. yMin 10 and yMax 20 give h 10, mid 15, lo 9.5 and hi
        // 20.5.
        if (h < 1e-6f)
            h = 1.0f;
        const double mid = (double(line.yMax) + double(line.yMin)) / 2;
        scale.lo = mid - 0.55 * h;
        scale.hi = mid + 0.55 * h;
        scale.axisRect = QRectF(cell.x(), cell.y() + 2, band, cell.height() - 4);
        scale.gridRect = QRectF(cell.x() + band, cell.y() + 2, cell.width() - band, cell.height() - 4);
        scale.ticks = valueEngine.divideScale(scale.lo, scale.hi, cell.height(), 40);
        // The untrimmed nice ticks are kept so that the second pass can refit range labels at a
        // smaller font.
        const Fit fit{scale.ticks.ticks[TickSet::Major], line.yMin, line.yMax, cell};
        const FittedScale fitted =
            fittedStripScale(fit.nice, scale.lo, scale.hi, fit.lineMin, fit.lineMax, scale.axisRect,
                             cell.top(), cell.bottom() + 1, textHeight);
        scale.ticks.ticks[TickSet::Major] = fitted.ticks;
        scale.fontScale = fitted.fontScale;
        scale.rangeLabels = fitted.rangeLabels;
        // rangeScale ends as the smallest font scale among strips that need range labels.
        if (!fitted.rangeLabels.isEmpty())
            rangeScale = std::min(rangeScale, fitted.fontScale);
        m_scales.append(scale);
        fits.append(fit);
    }
    // Range labels of one size in every strip (the last strip may be a little higher).
    for (qsizetype i = 0; i < m_scales.size(); ++i) {
        StripScale &scale = m_scales[i];
        // Only strips with range labels larger than the common size are refitted, capped at
        // rangeScale.
        if (scale.rangeLabels.isEmpty() || scale.fontScale <= rangeScale)
            continue;
        const Fit &fit = fits[i];
        const FittedScale fitted =
            fittedStripScale(fit.nice, scale.lo, scale.hi, fit.lineMin, fit.lineMax, scale.axisRect,
                             fit.cell.top(), fit.cell.bottom() + 1, textHeight, rangeScale);
        scale.fontScale = fitted.fontScale;
        scale.rangeLabels = fitted.rangeLabels;
    }
}

QList<double> LineStripWindow::fittedValueTicks(const QList<double> &nice, double lo, double hi,
                                                const QRectF &axis, double top, double bottom,
                                                double textHeight)
{
    // Maps lo to the axis bottom and hi to its top.
    const auto pixelOf = [&](double v) { return axis.bottom() - (v - lo) / (hi - lo) * axis.height(); };
    // The label's baseline lies 4 pixels below the tick: these are the tick pixels whose labels fit.
    const double firstFit = top - 4 + 0.8 * textHeight;
    const double lastFit = bottom - 4 - 0.2 * textHeight;
    QList<double> kept;
    double lastPixel = -1e9;
    for (const double v : nice) {
        const double p = pixelOf(v);
        // Ticks are taken in order. Each must lie between firstFit and lastFit and at least
        // textHeight pixels from the last kept tick. With textHeight 10 and ticks at pixels 100,
        // 105 and 115, the ticks at 100 and 115 are kept. The first candidate passes the distance
        // test because lastPixel starts far off.
        if (p < firstFit || p > lastFit || std::abs(p - lastPixel) < textHeight)
            continue;
        kept.append(v);
        lastPixel = p;
    }
    return kept;
}

LineStripWindow::FittedScale LineStripWindow::fittedStripScale(const QList<double> &nice, double lo,
                                                               double hi, double lineMin, double lineMax,
                                                               const QRectF &axis, double top, double bottom,
                                                               double textHeight, float largestScale)
{
    FittedScale fitted;
    // A degenerate value range or axis yields no ticks and the default font scale.
    if (!(hi > lo) || !(axis.height() > 0))
        return fitted;
    const QList<double> kept = fittedValueTicks(nice, lo, hi, axis, top, bottom, textHeight);
    // Two or more readable nice ticks are used at full size, without range labels.
    if (kept.size() >= 2) {
        fitted.ticks = kept;
        return fitted;
    }
    const auto pixelOf = [&](double v) { return axis.bottom() - (v - lo) / (hi - lo) * axis.height(); };
    if (!(lineMax > lineMin)) {
        // A constant line: its value is its range.
        if (fittedValueTicks({lineMin}, lo, hi, axis, top, bottom, textHeight).size() == 1)
            fitted.ticks = {lineMin};
        return fitted;
    }
    // The maximum's label at its tick or below the strip's top, the minimum's at its tick or above
    // the strip's bottom, a pixel apart.
    const int largest = std::clamp(int(std::lround(largestScale * 10)), 1, 10);
    for (int tenths = largest; tenths >= int(std::lround(MinValueFontScale * 10)); --tenths) {
        const float scale = float(tenths) / 10.0f;
        const double h = textHeight * double(scale);
        // The max label is centred on its tick but starts at least 1 pixel below the top, and the
        // min label is centred on its tick but ends at least 1 pixel above the bottom. E.g. top 0,
        // bottom 100, text 10, ticks at pixels 5 and 95: maxTop is 1 and minTop is 89, and 1 + 10
        // + 1 <= 89, so they fit.
        const double maxTop = std::max(top + 1, pixelOf(lineMax) - h / 2);
        const double minTop = std::min(bottom - 1, pixelOf(lineMin) + h / 2) - h;
        if (maxTop + h + 1 <= minTop) {
            fitted.ticks = {lineMin, lineMax};
            fitted.fontScale = scale;
            fitted.rangeLabels = {{lineMax, maxTop}, {lineMin, minTop}};
            return fitted;
        }
    }
    // If no scale fits, there are no ticks and no range labels.
    return fitted;
}

// With the line shader, before the lines, so it never covers them.
void LineStripWindow::drawGridGL()
{
    if (!m_showGrid || m_scales.isEmpty())
        return;
    const int W = width();
    const int H = height();
    if (W <= 0 || H <= 0)
        return;
    const QRect plot = plotRect();
    const int band = bandWidth();
    m_gridVertices.clear();
    // All grid lines share one dark grey.
    const float c = 40.0f / 255.0f;
    const auto add = [&](double x0, double y0, double x1, double y1) {
        // Pixel centres are mapped to normalised device coordinates, with y flipped. E.g. with W
        // 200, x 0 maps to -0.995.
        const auto nx = [W](double x) { return float((x + 0.5) / W * 2.0 - 1.0); };
        const auto ny = [H](double y) { return float(1.0 - (y + 0.5) / H * 2.0); };
        m_gridVertices.append({nx(x0), ny(y0), c, c, c});
        m_gridVertices.append({nx(x1), ny(y1), c, c, c});
    };
    const QRectF timeRect(plot.x() + band, plot.y(), plot.width() - band, plot.height());
    for (const double t : m_timeAxis.ticks(TickSet::Major)) {
        // The time ticks are floored to whole pixels and kept only inside the plot right of the
        // band.
        const double x = std::floor(m_timeAxis.valueToPixel(t));
        if (x >= timeRect.left() && x <= timeRect.right())
            add(x, timeRect.top(), x, timeRect.bottom());
    }
    for (const StripScale &scale : std::as_const(m_scales)) {
        for (const double v : scale.ticks.ticks[TickSet::Major]) {
            // The same value-to-pixel mapping as fittedValueTicks, so grid lines sit on the value
            // ticks.
            const double y = std::floor(scale.axisRect.bottom() -
                                        (v - scale.lo) / (scale.hi - scale.lo) * scale.axisRect.height());
            add(scale.gridRect.left(), y, scale.gridRect.right(), y);
        }
    }
    if (m_gridVertices.isEmpty())
        return;
    // The vertex array is made once. Attribute 0 reads two floats of position, and attribute 1
    // reads three floats of colour at byte offset 8, matching the {x, y, r, g, b} vertices built
    // by add.
    if (!m_gridVao) {
        m_gridVao = std::make_unique<QOpenGLVertexArrayObject>();
        m_gridVao->create();
        m_gridVao->bind();
        glGenBuffers(1, &m_gridBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, m_gridBuffer);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(LineVertex), nullptr);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(LineVertex),
                              reinterpret_cast<const void *>(8));
        m_gridVao->release();
    }
    const qreal dpr = devicePixelRatio();
    // The vertices are already in device coordinates for the whole window, so the viewport covers
    // it all and the transform is the identity.
    glViewport(0, 0, int(W * dpr), int(H * dpr));
    m_program->setUniformValue("transform", QMatrix4x4());
    m_gridVao->bind();
    glBindBuffer(GL_ARRAY_BUFFER, m_gridBuffer);
    // The vertices are re-uploaded each frame as a stream.
    glBufferData(GL_ARRAY_BUFFER, m_gridVertices.size() * qsizetype(sizeof(LineVertex)),
                 m_gridVertices.constData(), GL_STREAM_DRAW);
    glDrawArrays(GL_LINES, 0, GLsizei(m_gridVertices.size()));
    m_gridVao->release();
    // The buffer binding is released so that later line drawing does not write into the grid
    // buffer.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The value scales in the left bands (the ticks of computeScales).
void LineStripWindow::drawAxes()
{
    if (!m_showValueLabels || bandWidth() <= 0)
        return;
    VectorPainter *p = painter();
    for (const StripScale &scale : std::as_const(m_scales)) {
        VectorFont font = m_font;
        // Each strip's labels use that strip's fitted font scale; the base font is restored after
        // the loop.
        font.setPointSize(m_font.pointSize() * scale.fontScale);
        p->setFont(font);
        QNanoAxis axis;
        axis.setPosition(QNanoAxis::Left);
        axis.setRect(scale.axisRect);
        axis.setTickSet(scale.ticks);
        axis.min = scale.lo;
        axis.max = scale.hi;
        axis.setLabelFormatter(&LineStripWindow::valueText);
        // Range labels replace the axis's own tick labels in that strip.
        axis.labelsVisible = scale.rangeLabels.isEmpty();
        axis.draw(p);
        if (scale.rangeLabels.isEmpty())
            continue;
        // The range's ends where the axis would put its labels across, kept inside the strip.
        p->setFillStyle(axis.labelColor);
        p->setTextAlign(VectorPainter::Align::Right);
        p->setTextBaseline(VectorPainter::Baseline::Top);
        // Range labels line up right-aligned with the x where the axis places its first tick
        // label.
        const float x = float(axis.labelAnchor(0).x());
        for (const RangeLabel &label : scale.rangeLabels)
            p->fillText(valueText(label.value), x, float(label.top));
    }
    p->setFont(m_font);
}

void LineStripWindow::updateHoverValues()
{
    // Without visible strips the hover cache is cleared and marked stale.
    const int visible = m_paging.visibleCount();
    if (visible <= 0) {
        m_hover.clear();
        m_hoverValid = false;
        return;
    }
    const QPoint cursor = cursorInWindow();
    const int rows = m_paging.rowCount();
    const int columns = columnsForLayout();
    const int band = bandWidth();
    QList<float> nx(visible);
    for (int i = 0; i < visible; ++i) {
        const QRect cell = cellRect(i / columns, i % columns, rows, columns);
        const float w = float(cell.width() - band);
        // Each cell maps the cursor to -1..1 across its data area right of the band, divided by
        // the zoom. E.g. a cell at x 0 with band 60 and width 560 leaves 500 pixels: cursor x 310
        // gives f 0.5 and nx 0. With zoom 2, x 560 gives nx 0.5.
        const float f = w < 1.0f ? 0.0f : float(cursor.x() - (cell.x() + band)) / w;
        nx[i] = (2.0f * f - 1.0f) / m_hoverZoom;
    }
    const bool moved =
        std::abs(nx[0] - m_hoverPos) * 100000.0f > std::min(std::abs(nx[0]), std::abs(m_hoverPos));
    qint64 points = 0;
    // The total point count of the visible strips stands for new data arriving.
    for (int i = 0; i < visible && m_paging.firstLine() + i < m_lines.size(); ++i)
        points += m_lines[m_paging.firstLine() + i]->pointCount();
    const bool viewMoved = m_viewStart != m_hoverViewStart || m_viewEnd != m_hoverViewEnd;
    // The cache is reused only when nothing moved, the view range and point count are unchanged
    // and the entry count matches.
    if (m_hoverValid && !moved && !viewMoved && points == m_hoverPoints && m_hover.size() == visible)
        return;
    // Only the first strip's position is stored; drawTooltip turns it into a time.
    m_hoverPos = nx[0];
    m_hoverViewStart = m_viewStart;
    m_hoverViewEnd = m_viewEnd;
    m_hoverPoints = points;
    m_hover.resize(visible);
    for (int i = 0; i < visible; ++i) {
        const int index = m_paging.firstLine() + i;
        if (index >= m_lines.size()) {
            m_hover[i] = HoverEntry();
            continue;
        }
        Line &line = *m_lines[index];
        // Each visible strip reads its value at its own cell's position.
        m_hover[i] = {line.valueAt(nx[i]).y, line.name(), line.color()};
    }
    m_hoverValid = true;
}

void LineStripWindow::drawStripLabels()
{
    VectorPainter *p = painter();
    const float textHeight = stripTextHeight();
    const float scale = nameScale(textHeight);
    VectorFont font = m_font;
    font.setBlur(0);
    font.setPointSize(float(m_fontSize) * scale);
    p->setFont(font);
    m_nameWidths.resize(m_hover.size());
    for (qsizetype i = 0; i < m_hover.size(); ++i)
        m_nameWidths[i] = m_hover[i].name.isEmpty() ? 0.0f : p->textWidth(m_hover[i].name);
    m_nameBoxes = nameBoxes(textHeight, scale, m_nameWidths);
    p->setFillStyle(QColor(0, 0, 0, 180));
    for (const NameBox &box : std::as_const(m_nameBoxes)) {
        p->beginPath();
        p->rect(box.rect);
        p->fill();
    }
    p->setFillStyle(QColor(255, 255, 255));
    p->setTextAlign(VectorPainter::Align::Left);
    p->setTextBaseline(VectorPainter::Baseline::Top);
    for (const NameBox &box : std::as_const(m_nameBoxes))
        p->fillText(m_hover[box.strip].name, std::round(float(box.rect.x()) + 4), float(box.rect.y()) + 1);
    if (!m_showValueColumn || m_hover.isEmpty())
        return;
    const QStringList values = valueColumnTexts();
    if (values.isEmpty())
        return;
    const QRect plot = plotRect();
    // The value column is the RightMargin strip right of the plot.
    const QRect column(plot.x() + plot.width(), 0, RightMargin, plot.height());
    p->setFillStyle(QColor(Qt::yellow));
    p->setTextAlign(VectorPainter::Align::Right);
    p->setTextBaseline(VectorPainter::Baseline::Alphabetic);
    // Sized from m_textHeight directly, not from stripTextHeight.
    const ValueColumnLayout layout = valueColumnPlaces(float(m_textHeight));
    VectorFont valueFont = m_font;
    valueFont.setPointSize(m_font.pointSize() * layout.scale);
    p->setFont(valueFont);
    for (const ValuePlace &place : layout.places) {
        // Strips that were given no place get no value.
        if (place.strip < values.size())
            p->fillText(values[place.strip], float(column.x() + column.width() - 2), place.baseline);
    }
}

float LineStripWindow::nameScale(float textHeight) const
{
    const float step = float(cellRect(0, 0, m_paging.rowCount(), columnsForLayout()).height());
    // The box is 2 pixels higher than the text, and 2 below the strip's top where there is room.
    if (textHeight <= 0 || step >= textHeight + 4)
        return 1.0f;
    return std::clamp((step - 2) / textHeight, MinValueFontScale, 1.0f);
}

QList<LineStripWindow::NameBox> LineStripWindow::nameBoxes(float textHeight, float scale,
                                                           const QList<float> &widths) const
{
    QList<NameBox> boxes;
    const int count = std::min(m_paging.visibleCount(), int(widths.size()));
    if (count <= 0)
        return boxes;
    const int rows = m_paging.rowCount();
    const int columns = columnsForLayout();
    const float height = textHeight * scale + 2;
    // Inside its own strip or not at all: a name never covers another strip or its name.
    for (int i = 0; i < count; ++i) {
        if (!(widths[i] > 0))
            continue;
        const QRect cell = cellRect(i / columns, i % columns, rows, columns);
        const float width = widths[i] + 8;
        // The box is right-aligned 6 pixels inside the cell, with 4 pixels of padding on each side
        // of the text.
        const float x = float(cell.x() + cell.width()) - 6 - width;
        // A box taller than its cell, or one that would cross the cell's left edge, is left out.
        if (height > float(cell.height()) || x < float(cell.x()))
            continue;
        // The top is 2 pixels below the cell's top, or less when the cell is barely taller than
        // the box: a 15-pixel cell with a 14-pixel box gives 1.
        const float top = float(cell.y()) + std::min(2.0f, float(cell.height()) - height);
        boxes.append({i, QRectF(x, top, width, height)});
    }
    return boxes;
}

LineStripWindow::ValueColumnLayout LineStripWindow::valueColumnPlaces(float textHeight) const
{
    const int count = m_paging.visibleCount();
    if (count <= 0)
        return {};
    const int rows = m_paging.rowCount();
    const int columns = columnsForLayout();
    // Low strips: a smaller font.
    ValueColumnLayout layout = valueColumnLayout(float(cellRect(0, 0, rows, columns).height()), textHeight);
    const float shown = textHeight * layout.scale;
    // Each value at the top of its own strip, or on its bottom where the strip is lower than the
    // text; one that would run into the value above it (or out at the top) is left out.
    float above = float(plotRect().top());
    for (int i = 0; i < count; ++i) {
        const QRect cell = cellRect(i / columns, i % columns, rows, columns);
        // The baseline is one text height below the cell's top, capped at the cell's bottom: a
        // 10-pixel cell at y 40 with 16-pixel text puts it at 50.
        const float baseline = std::min(float(cell.top()) + shown, float(cell.top() + cell.height()));
        // above is the previous baseline, so a value whose top would rise above it is skipped.
        if (baseline - shown < above)
            continue;
        layout.places.append({i, baseline});
        above = baseline;
    }
    return layout;
}

QStringList LineStripWindow::valueColumnTexts() const
{
    QStringList values;
    const int visible = m_paging.visibleCount();
    for (int i = 0; i < visible; ++i) {
        const int index = m_paging.firstLine() + i;
        const Line *line = index < m_lines.size() ? m_lines[index].get() : nullptr;
        // The last value with two decimals, or an empty string when the strip is missing or has no
        // points.
        values.append(line && line->pointCount() > 0 ? QString::number(double(line->lastY()), 'f', 2)
                                                     : QString());
    }
    return values;
}

LineStripWindow::ValueColumnLayout LineStripWindow::valueColumnLayout(float step, float textHeight)
{
    ValueColumnLayout layout;
    const float needed = textHeight + 2;
    // Cells at least 2 pixels taller than the text, and non-positive inputs, keep the layout's
    // default scale. Otherwise the scale is step over text height + 2, floored at
    // MinValueFontScale: a 12-pixel step with 16-pixel text gives 0.667.
    if (step <= 0 || textHeight <= 0 || step >= needed)
        return layout;
    layout.scale = std::max(MinValueFontScale, step / needed);
    return layout;
}

void LineStripWindow::drawTooltip()
{
    if (!m_showTooltip || m_hover.isEmpty())
        return;
    const QPoint cursor = cursorInWindow();
    QList<QNanoTooltip::Entry> rows;
    for (const HoverEntry &h : std::as_const(m_hover)) {
        if (h.name.isEmpty())
            continue;
        QNanoTooltip::Entry e;
        e.name = h.name;
        e.color = h.color;
        e.value = h.value;
        // Every row is drawn highlighted.
        e.highlighted = true;
        rows.append(e);
    }
    if (rows.isEmpty())
        return;
    VectorPainter *p = painter();
    m_tooltip.setFont(m_font);
    m_tooltip.setFontSize(12);
    m_tooltip.setAlpha(200);
    // The first strip's hover position maps -1..1 onto the view range: view 10 to 20 with position
    // 0.5 gives time 17.5.
    m_tooltip.setTime(double(m_viewEnd - m_viewStart) * m_hoverPos * 0.5 +
                      double(m_viewEnd + m_viewStart) * 0.5);
    m_tooltip.setEntries(rows);
    const QSize size = m_tooltip.sizeHint(p);
    const QPoint pos = tooltipPosition(cursor, size);
    m_tooltip.setPosition(pos.x(), pos.y());
    m_tooltip.paint(p);
}

void LineStripWindow::drawDebug()
{
    const QRect plot = plotRect();
    // The pointer is normalised to -1..1 over the width less RightMargin and over the height, with
    // y flipped, both divided by the hover zoom.
    const float nX = float(2.0 * m_pointer.x() / std::max(1, width() - RightMargin) - 1.0) / m_hoverZoom;
    const float nY = float(1.0 - 2.0 * m_pointer.y() / std::max(1, height())) / m_hoverZoom;
    m_debugText.x = plot.x();
    m_debugText.y = plot.y();
    m_debugText.width = plot.width();
    m_debugText.height = plot.height();
    m_debugText.lineHeight = std::max(m_textHeight, 1);
    m_debugText.lines = {
        QStringLiteral("nX: %1, nY: %2, scale(%3,%4), zoomX: %5, zoomY: %6")
            .arg(nX, 6, 'g')
            .arg(nY, 6, 'g')
            .arg(m_viewStart, 0, 'g')
            .arg(m_viewEnd, 0, 'g')
            .arg(m_hoverZoom, 6, 'g')
            .arg(m_hoverZoom, 6, 'g'),
        QStringLiteral("pan_nX: 0, pan_nY: 0, points:0, vbo:%1").arg(uploadedPoints()),
        frameTimesText(QStringLiteral("cpu:%1 ms (%2 fps), gpu:%3 ms (%4 fps)")),
    };
    VectorFont font = m_font;
    // Debug text is drawn two points larger than the normal font.
    font.setPointSize(float(m_fontSize + 2));
    m_debugText.draw(painter(), font);
}
