#include "qnanomultigaugewindow.h"
#include "vectorpainter.h"

#include <QPainter>
#include <cmath>

// Frames are drawn when a gauge changes (or the window is resized or uncovered), not continuously.
QNanoMultiGaugeWindow::QNanoMultiGaugeWindow()
{
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &QNanoMultiGaugeWindow::drawScheduledFrame);
    m_renderPool.setMaxThreadCount(2);
    m_clock.start();
}

QNanoMultiGaugeWindow::~QNanoMultiGaugeWindow()
{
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
    static_cast<GaugeDef &>(entry) = def;
    entry.value = def.minimum;
    entry.angle = 0;
    entry.scaleDiv = GaugeEntry::divide(def.minimum, def.maximum);
    m_gauges.append(entry);
    m_cache.append(Cache());
    scheduleFrame();
    return int(m_gauges.size()) - 1;
}

void QNanoMultiGaugeWindow::copyGauges(const QNanoMultiGaugeWindow &other)
{
    m_gauges = other.m_gauges;
    m_cache = QList<Cache>(m_gauges.size());
    scheduleFrame();
}

GaugeEntry *QNanoMultiGaugeWindow::gauge(int index)
{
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
    m_cache[index].valid = false;
    scheduleFrame();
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
    m_frameWanted = true;
    // Changes until the frame share it.
    if (m_frameTimer.isActive())
        return;
    // Asked an update delay before the period's end, the frame starts on time instead of a delay late.
    const qint64 updateDelay = updateDelayNs();
    const qint64 now = m_clock.nsecsElapsed();
    const qint64 period = qint64(1e9 / frameRateLimit());
    const qint64 earliest = now + updateDelay;
    m_nextStart = m_frameStart < 0 ? earliest : nextFrameStart(m_frameStart, earliest, period);
    m_frameTimer.start(int((m_nextStart - earliest + 999'999) / 1'000'000));
}

void QNanoMultiGaugeWindow::drawScheduledFrame()
{
    // Changes made while the last request was pending are already drawn.
    if (!m_frameWanted)
        return;
    m_frameStart = m_nextStart;
    update();
}

QRectF QNanoMultiGaugeWindow::cellRect(int index, int count, double width, double height)
{
    if (count <= 0)
        return {};
    const int columns = qMax(1, int(std::sqrt(double(count))));
    const int rows = (count + columns - 1) / columns;
    const double cw = width / columns;
    const double ch = height / rows;
    return QRectF((index % columns) * cw, (index / columns) * ch, cw, ch);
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
    const QRect device(
        QPoint(int(std::floor(area.left() * dpr)), int(std::floor(area.top() * dpr))),
        QPoint(int(std::ceil(area.right() * dpr)) - 1, int(std::ceil(area.bottom() * dpr)) - 1));
    return QRectF(device.x() / dpr, device.y() / dpr, device.width() / dpr, device.height() / dpr);
}

QImage QNanoMultiGaugeWindow::paintPicture(const QRectF &target, qreal dpr, bool opaque,
                                           const std::function<void(VectorPainter *)> &draw)
{
    const QSize pixels(qRound(target.width() * dpr), qRound(target.height() * dpr));
    QImage image(pixels, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(opaque ? Qt::black : Qt::transparent);
    VectorPainter raster;
    raster.beginFrame(&image);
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
    cache.text = !GaugeRenderer::dialFits(painter(), g, placement, fonts);
    cache.image =
        cache.text ? QImage() : paintPicture(cache.target, dpr, cache.opaque, [&](VectorPainter *p) {
            GaugeRenderer::drawDial(p, g, placement, fonts, single);
        });
    cache.captionImage = QImage();
    cache.captionTarget = QRectF();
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
    ++cache.generation;
    ++m_staticRenders;
}

void QNanoMultiGaugeWindow::renderStaticLater(int index)
{
    Cache &cache = m_cache[index];
    if (cache.rendering)
        return;
    cache.rendering = true;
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
            fits ? paintPicture(
                       target, dpr, opaque,
                       [&](VectorPainter *p) { GaugeRenderer::drawDial(p, gauge, placement, fonts, single); })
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
    cache.rendering = false;
    // A dial that no longer fits: the next frame lays the gauge out as text.
    if (cache.generation == generation && !fits) {
        cache.valid = false;
    } else if (cache.generation == generation) {
        cache.image = image;
        cache.minimum = minimum;
        cache.maximum = maximum;
        ++m_staticRenders;
    }
    scheduleFrame();
}

void QNanoMultiGaugeWindow::paintGL()
{
    m_frameWanted = false;
    VectorPainter *p = painter();
    if (!p || m_gauges.isEmpty())
        return;
    glClearColor(0, 0, 0, 1);
    // The painter keeps its own stencil clears and uses no depth.
    glClear(GL_COLOR_BUFFER_BIT);
    const int n = int(m_gauges.size());
    const bool single = n == 1;
    const qreal dpr = devicePixelRatio();
    // Three passes, each drawn at once where it can be: the dial pictures, then every needle and
    // hub in one batch, then the value texts over them.
    p->beginFrame(width(), height(), dpr);
    // Every cell has the same size: the first one's placement, moved to each cell.
    const QRectF firstCell = cellRect(0, n, width(), height());
    const GaugeRenderer::Placement first = GaugeRenderer::place(firstCell, m_fonts);
    // Every gauge of the grid has the same size.
    const GaugeRenderer::Fonts fonts = GaugeRenderer::fitted(m_fonts, float(first.square.width()));
    for (int i = 0; i < n; ++i) {
        const QPointF offset = cellRect(i, n, width(), height()).topLeft() - firstCell.topLeft();
        GaugeRenderer::Placement placement = first;
        placement.square.translate(offset);
        placement.caption.translate(offset);
        placement.aside.translate(offset);
        placement.reading.translate(offset);
        Cache &cache = m_cache[i];
        const GaugeEntry &g = m_gauges[i];
        bool stale = !cache.valid || cache.square != placement.square ||
                     cache.placement.caption != placement.caption || cache.dpr != dpr ||
                     cache.single != single;
        if (!stale && cache.text && (cache.minimum != g.minimum || cache.maximum != g.maximum)) {
            // A new range can let the dial fit again (a dial's new range is checked off this thread).
            if (GaugeRenderer::dialFits(p, g, placement, fonts)) {
                stale = true;
            } else {
                cache.minimum = g.minimum;
                cache.maximum = g.maximum;
            }
        }
        if (stale)
            renderStatic(i, placement, single);
        if (!cache.image.isNull())
            p->drawImage(cache.target, cache.image);
        if (!cache.captionImage.isNull())
            p->drawImage(cache.captionTarget, cache.captionImage);
    }
    p->endFrame();
    const auto addShape = [this](const GaugeRenderer::Shape &s) {
        m_needles.add(s.polygon, s.start, s.end, s.centre, s.inner, s.outer);
    };
    for (int i = 0; i < n; ++i) {
        const Cache &cache = m_cache[i];
        const GaugeEntry &g = m_gauges[i];
        if (cache.text)
            continue;
        if (cache.minimum == g.minimum && cache.maximum == g.maximum) {
            GaugeRenderer::needleOnlyShapes(g, cache.square, addShape);
            for (const GaugeRenderer::Shape &s : cache.hub)
                addShape(s);
            continue;
        }
        // A new range: its dial is rendered off this thread (a frame or two), and until then the
        // needle keeps to the dial on screen.
        renderStaticLater(i);
        GaugeEntry shown = g;
        shown.angle =
            GaugeEntry::angleOf(qBound(cache.minimum, g.value, cache.maximum), cache.minimum, cache.maximum);
        GaugeRenderer::needleOnlyShapes(shown, cache.square, addShape);
        for (const GaugeRenderer::Shape &s : cache.hub)
            addShape(s);
    }
    m_needles.draw(size(), dpr);
    p->beginFrame(width(), height(), dpr);
    for (int i = 0; i < n; ++i)
        GaugeRenderer::drawValue(p, m_gauges[i], m_cache[i].placement, fonts);
    p->endFrame();
}
