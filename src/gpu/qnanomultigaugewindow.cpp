/*
 * Draws many gauges in a grid on one GL window, scrolling vertically when the cells would be
 * smaller than the fonts need. Each gauge's dial and caption are painted on the CPU into pictures
 * kept in m_cache, a list index-aligned with m_gauges, and then copied to the screen. Needles and
 * hubs of every visible gauge go to m_needles and are drawn in one GL batch, and the value texts
 * are drawn last. Every change calls scheduleFrame, which merges changes into one timed update per
 * frame period. A range change repaints the dial on a two-thread pool, where a generation number
 * drops pictures that a newer render has replaced. The mouse, wheel and keys scroll the grid and
 * show a gauge's tool tip.
 */
#include "qnanomultigaugewindow.h"
#include "vectorpainter.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>

// Frames are drawn when a gauge changes (or the window is resized or uncovered), not continuously.
QNanoMultiGaugeWindow::QNanoMultiGaugeWindow()
{
    // Single-shot and precise, the timer fires once per scheduled frame.
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &QNanoMultiGaugeWindow::drawScheduledFrame);
    // Two threads serve the off-thread dial renders; m_clock times the frame starts.
    m_renderPool.setMaxThreadCount(2);
    m_clock.start();
}

QNanoMultiGaugeWindow::~QNanoMultiGaugeWindow()
{
    // Waiting first keeps pool tasks from posting to a destroyed window. The needle GL objects are
    // freed only with a context made current.
    m_renderPool.waitForDone();
    if (context()) {
        makeCurrent();
        m_needles.releaseGl();
        doneCurrent();
    }
}

int QNanoMultiGaugeWindow::addGauge(const GaugeDef &def)
{
    GaugeEntry entry;
    // The definition fills the entry's GaugeDef part, and the needle starts at the minimum with
    // angle 0.
    static_cast<GaugeDef &>(entry) = def;
    entry.value = def.minimum;
    entry.angle = 0;
    entry.scaleDiv = GaugeEntry::divide(def.minimum, def.maximum);
    m_gauges.append(entry);
    // A cache slot is added with each gauge, keeping m_cache index-aligned; the new index is size
    // - 1.
    m_cache.append(Cache());
    scheduleFrame();
    return int(m_gauges.size()) - 1;
}

void QNanoMultiGaugeWindow::copyGauges(const QNanoMultiGaugeWindow &other)
{
    m_gauges = other.m_gauges;
    // Only the gauges are taken, not the other window's pictures, and the caches are sized to
    // match.
    m_cache = QList<Cache>(m_gauges.size());
    scheduleFrame();
}

GaugeEntry *QNanoMultiGaugeWindow::gauge(int index)
{
    // Returns null outside 0..size-1. The pointer points into m_gauges, so it is not kept across
    // addGauge or copyGauges.
    if (index < 0 || index >= m_gauges.size())
        return nullptr;
    return &m_gauges[index];
}

void QNanoMultiGaugeWindow::setGaugeValue(int index, double v)
{
    GaugeEntry *g = gauge(index);
    if (!g)
        return;
    const double value = v * g->scale;
    const double angle = GaugeEntry::angleOf(value, g->minimum, g->maximum);
    // An unchanged value and angle ask for no frame.
    if (value == g->value && angle == g->angle)
        return;
    g->value = value;
    g->angle = angle;
    scheduleFrame();
}

void QNanoMultiGaugeWindow::setGaugeRange(int index, double minimum, double maximum)
{
    GaugeEntry *g = gauge(index);
    if (!g)
        return;
    g->minimum = minimum;
    g->maximum = maximum;
    // The cache stays valid here. paintGL finds that the cached range differs and either repaints
    // the dial off this thread or, for a gauge shown as text, checks whether the dial fits again.
    g->scaleDiv = GaugeEntry::divide(minimum, maximum);
    scheduleFrame();
}

void QNanoMultiGaugeWindow::setGaugeCaption(int index, const QColor &colour, const QString &source,
                                            const QString &sourceTag)
{
    GaugeEntry *g = gauge(index);
    if (!g || (g->colour == colour && g->source == source && g->sourceTag == sourceTag))
        return;
    g->colour = colour;
    g->source = source;
    g->sourceTag = sourceTag;
    // The caption picture is part of the static cache, so it is repainted.
    m_cache[index].valid = false;
    scheduleFrame();
}

void QNanoMultiGaugeWindow::setGaugeEcu(int index, const QString &ecu)
{
    // Only the tool tip reads the ECU, so no frame is scheduled.
    if (GaugeEntry *g = gauge(index))
        g->ecu = ecu;
}

void QNanoMultiGaugeWindow::setGaugeDistinct(int index, int letters)
{
    GaugeEntry *g = gauge(index);
    if (!g || g->distinct == letters)
        return;
    g->distinct = letters;
    m_cache[index].valid = false;
    scheduleFrame();
}

void QNanoMultiGaugeWindow::scheduleFrame()
{
    // The flag lets drawScheduledFrame skip a timer whose changes paintGL has already drawn.
    m_frameWanted = true;
    // Changes until the frame share it.
    if (m_frameTimer.isActive())
        return;
    // Asked an update delay before the period's end, the frame starts on time instead of a delay late.
    const qint64 updateDelay = updateDelayNs();
    const qint64 now = m_clock.nsecsElapsed();
    // Example: a limit of 60 gives a period of 16,666,666 ns. With no frame drawn yet, the frame
    // starts at the earliest time; otherwise nextFrameStart picks the start from the last one and
    // the period.
    const qint64 period = qint64(1e9 / frameRateLimit());
    const qint64 earliest = now + updateDelay;
    m_nextStart = m_frameStart < 0 ? earliest : nextFrameStart(m_frameStart, earliest, period);
    // Waits the gap between the earliest time and the planned start, rounded up to whole ms: a gap
    // of 3.2 ms waits 4.
    m_frameTimer.start(int((m_nextStart - earliest + 999'999) / 1'000'000));
}

void QNanoMultiGaugeWindow::drawScheduledFrame()
{
    // Changes made while the last request was pending are already drawn.
    if (!m_frameWanted)
        return;
    // The planned start, not the actual time, is kept as the phase for the next schedule.
    m_frameStart = m_nextStart;
    update();
}

QNanoMultiGaugeWindow::Grid QNanoMultiGaugeWindow::gridFor(int count, double width, double height)
{
    Grid grid;
    if (count <= 0 || !(width > 0) || !(height > 0))
        return grid;
    // A near-square grid: 10 gauges give floor(√10) = 3 columns and 4 rows, and in 800 × 600 each
    // cell is 266.7 × 150. An empty count or size gives the default Grid.
    grid.columns = qMax(1, int(std::sqrt(double(count))));
    grid.rows = (count + grid.columns - 1) / grid.columns;
    grid.cell = QSizeF(width / grid.columns, height / grid.rows);
    grid.contentHeight = height;
    // The fonts follow the screen's dots per inch alone.
    thread_local float leastFor = -1;
    thread_local QSizeF least;
    // smallestCell is worked out again only when 14 pt maps to another pixel size, once per
    // thread.
    if (const float pixels = GaugeRenderer::pointsToPixels(14); pixels != leastFor) {
        least = GaugeRenderer::smallestCell(GaugeRenderer::multiGaugeFonts());
        leastFor = pixels;
    }
    if (grid.cell.width() >= least.width() && grid.cell.height() >= least.height())
        return grid;
    // As many columns of the smallest width as fit, rows no lower than the smallest height.
    const auto flow = [&](double room) {
        // Example: a least width of 200 in 800 px gives 4 columns, so 10 gauges take 3 rows, each
        // at least the least height.
        grid.columns = std::clamp(int(room / least.width()), 1, count);
        grid.rows = (count + grid.columns - 1) / grid.columns;
        grid.cell = QSizeF(room / grid.columns, std::max(height / grid.rows, least.height()));
        grid.contentHeight = grid.rows * grid.cell.height();
    };
    flow(width);
    // Half a pixel of tolerance keeps rounding from adding a scroll bar. When one is needed, the
    // columns are fitted again to the width left beside it.
    if (grid.contentHeight > height + 0.5) {
        flow(std::max(1.0, width - ScrollBarWidth));
        grid.scrolls = true;
    }
    return grid;
}

QRectF QNanoMultiGaugeWindow::cellRect(int index, int count, double width, double height)
{
    if (count <= 0)
        return {};
    const Grid grid = gridFor(count, width, height);
    const double cw = grid.cell.width();
    const double ch = grid.cell.height();
    // Row-major order: index 5 in 3 columns is column 2, row 1.
    return QRectF((index % grid.columns) * cw, (index / grid.columns) * ch, cw, ch);
}

double QNanoMultiGaugeWindow::maximumScroll() const
{
    const Grid grid = gridFor(int(m_gauges.size()), width(), height());
    // The content height less the window's height, or 0 when the grid fits.
    return grid.scrolls ? std::max(0.0, grid.contentHeight - height()) : 0.0;
}

void QNanoMultiGaugeWindow::setScrollOffset(double offset)
{
    // Whole device pixels: the pictures are still copied 1:1.
    const qreal dpr = devicePixelRatio();
    // Example: a dpr of 1.5 turns 10.2 into round(15.3)/1.5 = 10.0. The top is rounded up, so the
    // last row can be reached in full.
    const double top = std::ceil(maximumScroll() * dpr) / dpr;
    const double scroll = std::clamp(std::round(offset * dpr) / dpr, 0.0, top);
    // An unchanged offset asks for no frame.
    if (scroll == m_scroll)
        return;
    m_scroll = scroll;
    scheduleFrame();
}

void QNanoMultiGaugeWindow::ensureVisible(int index)
{
    const QRectF cell = cellRect(index, int(m_gauges.size()), width(), height());
    if (cell.isEmpty())
        return;
    // Scrolls by the least amount that brings the whole cell into view, or not at all if it is
    // already in view.
    if (cell.top() < m_scroll)
        setScrollOffset(cell.top());
    else if (cell.bottom() > m_scroll + height())
        setScrollOffset(cell.bottom() - height());
}

int QNanoMultiGaugeWindow::gaugeAt(const QPointF &point) const
{
    const int n = int(m_gauges.size());
    const Grid grid = gridFor(n, width(), height());
    // Points right of the last column, over the scroll bar's strip, hit no gauge. y is moved into
    // grid coordinates by adding the scroll.
    if (n == 0 || point.x() < 0 || point.y() < 0 || point.x() >= grid.columns * grid.cell.width())
        return -1;
    const int column = int(point.x() / grid.cell.width());
    const int row = int((point.y() + m_scroll) / grid.cell.height());
    const int index = row * grid.columns + column;
    // Empty cells in the last row give -1.
    return index < n ? index : -1;
}

QString QNanoMultiGaugeWindow::gaugeToolTip(int index) const
{
    if (index < 0 || index >= m_gauges.size())
        return {};
    const GaugeEntry &g = m_gauges[index];
    QString value = GaugeDef::formatValue(g.value, g.decimals);
    if (!g.unit.isEmpty())
        value += QLatin1Char(' ') + g.unit;
    // The first line is the result name, or the label when there is none.
    QStringList lines{g.resultName.isEmpty() ? g.label : g.resultName};
    if (!g.jobName.isEmpty())
        lines << tr("Job: %1").arg(g.jobName);
    if (!g.ecu.isEmpty())
        lines << tr("ECU: %1").arg(g.ecu);
    lines << tr("Value: %1").arg(value);
    return lines.join(QLatin1Char('\n'));
}

void QNanoMultiGaugeWindow::scrollRows(double rows)
{
    const Grid grid = gridFor(int(m_gauges.size()), width(), height());
    // A grid that fits does not scroll.
    if (grid.scrolls)
        setScrollOffset(m_scroll + rows * grid.cell.height());
}

QNanoScrollBar::Style QNanoMultiGaugeWindow::scrollBarStyle()
{
    // Plainly seen on the black grid: the track 3.3:1 against the black, the handle 3.8:1 against
    // the track (lighter while hovered or dragged), no border to narrow them.
    QNanoScrollBar::Style style;
    style.trackColor = QColor(96, 96, 96);
    style.handleColor = QColor(200, 200, 200);
    style.handleHoverColor = QColor(225, 225, 225);
    style.handlePressedColor = QColor(240, 240, 240);
    style.showLabels = false;
    style.showBorder = false;
    return style;
}

void QNanoMultiGaugeWindow::updateScrollBar()
{
    const double top = maximumScroll();
    // The bar shows only while the grid scrolls.
    m_scrollBar.setVisible(top > 0);
    if (!(top > 0))
        return;
    m_scrollBar.setOrientation(1);
    m_scrollBar.setStyle(scrollBarStyle());
    m_scrollBar.x = width() - ScrollBarWidth;
    m_scrollBar.y = 0;
    m_scrollBar.width = ScrollBarWidth;
    m_scrollBar.height = height();
    // The total is the content height (top + height), and the visible part is the window from the
    // scroll offset.
    m_scrollBar.setRange({0, top + height(), m_scroll, m_scroll + height()});
}

void QNanoMultiGaugeWindow::wheelEvent(QWheelEvent *event)
{
    // A notch scrolls a row; a touch pad's pixels scroll as many pixels.
    if (!event->pixelDelta().isNull())
        setScrollOffset(m_scroll - event->pixelDelta().y());
    else
        scrollRows(-event->angleDelta().y() / 120.0);
    event->accept();
}

void QNanoMultiGaugeWindow::mousePressEvent(QMouseEvent *event)
{
    // Laid out first, so the hit test uses the current size and scroll.
    updateScrollBar();
    const QPointF at = event->position();
    if (event->button() == Qt::LeftButton && m_scrollBar.isVisible() && m_scrollBar.barRect().contains(at)) {
        if (m_scrollBar.hitTest(at)) {
            m_scrollBar.press(at);
        } else {
            // On the track: a page towards the press.
            const double page =
                std::max(1.0, height() - gridFor(gaugeCount(), width(), height()).cell.height());
            // A page is the height less one cell, at least 1 px, so one row from before stays on
            // screen. The handle's top decides the direction.
            setScrollOffset(m_scroll + (at.y() < m_scrollBar.handleRect().top() ? -page : page));
        }
        event->accept();
        return;
    }
    VectorWindow::mousePressEvent(event);
}

void QNanoMultiGaugeWindow::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF at = event->position();
    if (m_scrollBar.isDragging()) {
        // While dragging, the handle's new top becomes the scroll offset.
        setScrollOffset(m_scrollBar.drag(at).visibleMin);
        event->accept();
        return;
    }
    const int index = gaugeAt(at);
    // Over a gauge, the tip is shown again on every move, following the pointer with the current
    // value. Leaving the gauges hides it once.
    if (index != m_toolTipGauge || index >= 0) {
        m_toolTipGauge = index;
        if (index >= 0)
            QToolTip::showText(event->globalPosition().toPoint(), gaugeToolTip(index));
        else
            QToolTip::hideText();
    }
    VectorWindow::mouseMoveEvent(event);
}

void QNanoMultiGaugeWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_scrollBar.isDragging()) {
        m_scrollBar.release();
        scheduleFrame();
        event->accept();
        return;
    }
    VectorWindow::mouseReleaseEvent(event);
}

bool QNanoMultiGaugeWindow::event(QEvent *event)
{
    // The tool tip goes with the pointer.
    if (event->type() == QEvent::Leave && m_toolTipGauge >= 0) {
        m_toolTipGauge = -1;
        QToolTip::hideText();
    }
    return VectorWindow::event(event);
}

void QNanoMultiGaugeWindow::keyPressEvent(QKeyEvent *event)
{
    const Grid grid = gridFor(gaugeCount(), width(), height());
    // A page is the number of whole rows that fit in the window, at least 1.
    const double page = std::max(1.0, std::floor(height() / std::max(1.0, grid.cell.height())));
    switch (event->key()) {
    case Qt::Key_PageDown:
        scrollRows(page);
        break;
    case Qt::Key_PageUp:
        scrollRows(-page);
        break;
    case Qt::Key_Down:
        scrollRows(1);
        break;
    case Qt::Key_Up:
        scrollRows(-1);
        break;
    case Qt::Key_Home:
        setScrollOffset(0);
        break;
    case Qt::Key_End:
        setScrollOffset(maximumScroll());
        break;
    default:
        VectorWindow::keyPressEvent(event);
        return;
    }
    event->accept();
}

GaugeRenderer::Placement QNanoMultiGaugeWindow::gaugePlacement(int index, int count, double width,
                                                               double height)
{
    return GaugeRenderer::place(cellRect(index, count, width, height), GaugeRenderer::multiGaugeFonts());
}

QRectF QNanoMultiGaugeWindow::gaugeSquare(int index, int count, double width, double height)
{
    return gaugePlacement(index, count, width, height).square;
}

void QNanoMultiGaugeWindow::initializeGL()
{
    VectorWindow::initializeGL();
    if (!glUsable())
        return;
    initializeOpenGLFunctions();
    QString log;
    // A needle shader that fails to build is reported, and the painter is not set up.
    if (!m_needles.prepare(&log)) {
        shaderFailed(log);
        return;
    }
    painter()->setAntialias(0);
    painter()->setPixelAlign(VectorPainter::PixelAlign::Half);
    painter()->setPixelAlignText(VectorPainter::PixelAlign::Half);
    m_fonts = GaugeRenderer::multiGaugeFonts();
}

QRectF QNanoMultiGaugeWindow::pictureTarget(const QRectF &area, qreal dpr)
{
    // Snaps the area outward to whole device pixels. Example: at dpr 2, x from 10.3 to 20.1 covers
    // device pixels 20 to 40 inclusive, 21 wide, giving x 10 and width 10.5.
    const QRect device(
        QPoint(int(std::floor(area.left() * dpr)), int(std::floor(area.top() * dpr))),
        QPoint(int(std::ceil(area.right() * dpr)) - 1, int(std::ceil(area.bottom() * dpr)) - 1));
    return QRectF(device.x() / dpr, device.y() / dpr, device.width() / dpr, device.height() / dpr);
}

QImage QNanoMultiGaugeWindow::paintPicture(const QRectF &target, qreal dpr, bool opaque,
                                           const std::function<void(VectorPainter *)> &draw)
{
    const QSize pixels(qRound(target.width() * dpr), qRound(target.height() * dpr));
    // Opaque pictures use RGB32 on black; the others use premultiplied ARGB on transparent.
    QImage image(pixels, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(opaque ? Qt::black : Qt::transparent);
    VectorPainter raster;
    raster.beginFrame(&image);
    // The translation puts the target's top left at the image's origin, so draw paints in window
    // coordinates.
    raster.translate(float(-target.x()), float(-target.y()));
    draw(&raster);
    raster.endFrame();
    return image;
}

void QNanoMultiGaugeWindow::renderStatic(int index, const GaugeRenderer::Placement &placement, bool single)
{
    Cache &cache = m_cache[index];
    const qreal dpr = devicePixelRatio();
    const QRectF &square = placement.square;
    const float pad = GaugeRenderer::overhang(float(square.width()));
    // The pictures cover whole device pixels around their areas, the dial keeping its exact place.
    // The caption has a picture of its own: one around both would hold mostly empty space.
    cache.target = pictureTarget(square.adjusted(-pad, -pad, pad, pad), dpr);
    // Inside its cell a picture lies on the black window alone: kept opaque on black, it is drawn
    // without blending.
    const QRectF cell = cellRect(index, int(m_gauges.size()), width(), height());
    cache.opaque = cell.contains(cache.target);
    const GaugeEntry &g = m_gauges[index];
    const GaugeRenderer::Fonts fonts = GaugeRenderer::fitted(m_fonts, float(square.width()));
    // The value's place tells whether the dial shows it; it is kept for the frames.
    cache.value = GaugeRenderer::rangeValuePlace(painter(), g, placement, fonts);
    // The value's place is measured here for this range, so paintGL need not measure it again.
    cache.valueMinimum = g.minimum;
    cache.valueMaximum = g.maximum;
    cache.text = cache.value.text;
    // A gauge laid out as text gets no dial picture and, below, no hub shapes.
    cache.image =
        cache.text ? QImage() : paintPicture(cache.target, dpr, cache.opaque, [&](VectorPainter *p) {
            GaugeRenderer::drawFittedDial(p, g, placement, fonts, single);
        });
    cache.captionImage = QImage();
    cache.captionTarget = QRectF();
    // A caption picture is made only when there is a label and room for it.
    if (!g.label.isEmpty() && !placement.caption.isEmpty()) {
        cache.captionTarget = pictureTarget(placement.caption, dpr);
        cache.captionImage =
            paintPicture(cache.captionTarget, dpr, cell.contains(cache.captionTarget),
                         [&](VectorPainter *p) { GaugeRenderer::drawCaption(p, g, placement); });
    }
    cache.minimum = g.minimum;
    cache.maximum = g.maximum;
    cache.placement = placement;
    cache.square = square;
    cache.hub.clear();
    if (!cache.text)
        GaugeRenderer::hubShapes(square, [&cache](const GaugeRenderer::Shape &s) { cache.hub.append(s); });
    cache.dpr = dpr;
    cache.single = single;
    cache.valid = true;
    cache.valueValid = true;
    // A new generation makes pending off-thread renders of this gauge land nowhere.
    ++cache.generation;
    ++m_staticRenders;
}

void QNanoMultiGaugeWindow::renderStaticLater(int index)
{
    Cache &cache = m_cache[index];
    // Only one render per gauge is in flight; a later range change waits for it to end and for the
    // next frame.
    if (cache.rendering)
        return;
    cache.rendering = true;
    // Everything the task needs is captured by value, so the worker reads none of the window's
    // gauge or cache state.
    const GaugeEntry gauge = m_gauges[index];
    const GaugeRenderer::Fonts fonts = GaugeRenderer::fitted(m_fonts, float(cache.square.width()));
    const int generation = cache.generation;
    // Only the dial shows the range; the caption stays.
    m_renderPool.start([this, index, generation, gauge, fonts, placement = cache.placement,
                        target = cache.target, dpr = cache.dpr, opaque = cache.opaque,
                        single = cache.single] {
        VectorPainter measure;
        // A new range can make the value too wide for the dial: the gauge is then written as text.
        const bool fits = GaugeRenderer::dialFits(&measure, gauge, placement, fonts);
        const QImage image =
            fits ? paintPicture(target, dpr, opaque,
                                [&](VectorPainter *p) {
                                    GaugeRenderer::drawFittedDial(p, gauge, placement, fonts, single);
                                })
                 : QImage();
        // The window waits for its renders before it goes, so it is still there to take this.
        QMetaObject::invokeMethod(
            this,
            [this, index, generation, image, fits, minimum = gauge.minimum, maximum = gauge.maximum] {
                staticRendered(index, generation, image, fits, minimum, maximum);
            },
            Qt::QueuedConnection);
    });
}

void QNanoMultiGaugeWindow::staticRendered(int index, int generation, const QImage &image, bool fits,
                                           double minimum, double maximum)
{
    if (index < 0 || index >= m_cache.size())
        return;
    Cache &cache = m_cache[index];
    // The flag is cleared for every result, stale ones too, so that a newer range can start a
    // render.
    cache.rendering = false;
    // A dial that no longer fits: the next frame lays the gauge out as text.
    if (cache.generation == generation && !fits) {
        cache.valid = false;
    } else if (cache.generation == generation) {
        cache.image = image;
        // Taking the rendered range makes cache and gauge agree, so paintGL draws the needle
        // normally; a later range change starts another render.
        cache.minimum = minimum;
        cache.maximum = maximum;
        ++m_staticRenders;
    }
    // Results from an older generation are dropped, but a frame still follows.
    scheduleFrame();
}

void QNanoMultiGaugeWindow::paintGL()
{
    m_frameWanted = false;
    VectorPainter *p = painter();
    // An empty grid draws nothing at all, not even a clear.
    if (!p || m_gauges.isEmpty())
        return;
    glClearColor(0, 0, 0, 1);
    // The painter keeps its own stencil clears and uses no depth.
    glClear(GL_COLOR_BUFFER_BIT);
    const int n = int(m_gauges.size());
    const bool single = n == 1;
    const qreal dpr = devicePixelRatio();
    // A resize can leave the grid scrolled past its end.
    setScrollOffset(m_scroll);
    // Cleared again because setScrollOffset can schedule a frame; the timer that still fires then
    // finds nothing wanted.
    m_frameWanted = false;
    const double scroll = m_scroll;
    const Grid grid = gridFor(n, width(), height());
    const auto cellAt = [&grid](int i) {
        return QRectF((i % grid.columns) * grid.cell.width(), (i / grid.columns) * grid.cell.height(),
                      grid.cell.width(), grid.cell.height());
    };
    // The rows in view; the pictures keep the grid's coordinates and are moved up by the scroll.
    const int firstRow = std::max(0, int(scroll / grid.cell.height()));
    // Example: with cells 150 high, a scroll of 200 and a 600 px window, rows 1 to 5 are shown,
    // capped at the last row.
    const int lastRow = std::min(grid.rows - 1, int((scroll + height()) / grid.cell.height()));
    const int first = firstRow * grid.columns;
    // The row-major index range of those rows, capped at the last gauge.
    const int last = std::min(n - 1, (lastRow + 1) * grid.columns - 1);
    // Three passes, each drawn at once where it can be: the dial pictures, then every needle and
    // hub in one batch, then the value texts over them.
    p->beginFrame(width(), height(), dpr);
    p->save();
    p->translate(0, float(-scroll));
    // Every cell has the same size: the first one's placement, moved to each cell.
    const QRectF firstCell = cellAt(0);
    const GaugeRenderer::Placement firstPlacement = GaugeRenderer::place(firstCell, m_fonts);
    // Every gauge of the grid has the same size.
    const GaugeRenderer::Fonts fonts = GaugeRenderer::fitted(m_fonts, float(firstPlacement.square.width()));
    for (int i = first; i <= last; ++i) {
        const QPointF offset = cellAt(i).topLeft() - firstCell.topLeft();
        GaugeRenderer::Placement placement = firstPlacement;
        placement.square.translate(offset);
        placement.caption.translate(offset);
        placement.aside.translate(offset);
        placement.reading.translate(offset);
        Cache &cache = m_cache[i];
        const GaugeEntry &g = m_gauges[i];
        // A change in layout, pixel ratio or single-gauge mode makes the pictures stale.
        bool stale = !cache.valid || cache.square != placement.square ||
                     cache.placement.caption != placement.caption || cache.dpr != dpr ||
                     cache.single != single;
        if (!stale && cache.text && (cache.minimum != g.minimum || cache.maximum != g.maximum)) {
            // A new range can let the dial fit again (a dial's new range is checked off this thread).
            if (GaugeRenderer::dialFits(p, g, placement, fonts)) {
                stale = true;
            } else {
                // The gauge stays text: the range is recorded so that the fit is not tested again
                // every frame.
                cache.minimum = g.minimum;
                cache.maximum = g.maximum;
            }
        }
        // renderStatic runs here on this thread, within the frame.
        if (stale)
            renderStatic(i, placement, single);
        if (!cache.image.isNull())
            p->drawImage(cache.target, cache.image);
        if (!cache.captionImage.isNull())
            p->drawImage(cache.captionTarget, cache.captionImage);
    }
    p->restore();
    // The painter's frame ends before the needle batch, so the pictures lie underneath it.
    p->endFrame();
    // The needle batch is not under the painter's translation, so the shapes are moved up by the
    // scroll here.
    const auto addShape = [this, scroll](const GaugeRenderer::Shape &s) {
        if (scroll == 0)
            m_needles.add(s.polygon, s.start, s.end, s.centre, s.inner, s.outer);
        else
            m_needles.add(s.polygon.translated(0, -scroll), s.start, s.end, s.centre - QPointF(0, scroll),
                          s.inner, s.outer);
    };
    for (int i = first; i <= last; ++i) {
        const Cache &cache = m_cache[i];
        const GaugeEntry &g = m_gauges[i];
        if (cache.text)
            continue;
        // The range matches the one on the picture, so the needle is drawn as it is.
        if (cache.minimum == g.minimum && cache.maximum == g.maximum) {
            GaugeRenderer::needleOnlyShapes(g, cache.square, addShape);
            for (const GaugeRenderer::Shape &s : cache.hub)
                addShape(s);
            continue;
        }
        // A new range: its dial is rendered off this thread (a frame or two), and until then the
        // needle keeps to the dial on screen.
        renderStaticLater(i);
        // Example: a picture range of 0..100 and a value of 150 put the needle at 100's angle on
        // the old dial.
        GaugeEntry shown = g;
        shown.angle =
            GaugeEntry::angleOf(qBound(cache.minimum, g.value, cache.maximum), cache.minimum, cache.maximum);
        GaugeRenderer::needleOnlyShapes(shown, cache.square, addShape);
        for (const GaugeRenderer::Shape &s : cache.hub)
            addShape(s);
    }
    // All needles and hubs of the visible gauges are drawn in one batch.
    m_needles.draw(size(), dpr);
    p->beginFrame(width(), height(), dpr);
    p->save();
    p->translate(0, float(-scroll));
    for (int i = first; i <= last; ++i) {
        Cache &cache = m_cache[i];
        const GaugeEntry &g = m_gauges[i];
        // The value's place follows the range and the place alone: measured once for each.
        if (!cache.valueValid || cache.valueMinimum != g.minimum || cache.valueMaximum != g.maximum) {
            cache.value = GaugeRenderer::rangeValuePlace(p, g, cache.placement, fonts);
            cache.valueMinimum = g.minimum;
            cache.valueMaximum = g.maximum;
            cache.valueValid = true;
        }
        GaugeRenderer::drawValue(p, g, cache.value);
    }
    p->restore();
    // Drawn after the restore, the scroll bar stays fixed to the window rather than moving with
    // the grid.
    updateScrollBar();
    m_scrollBar.paint(p);
    p->endFrame();
}
