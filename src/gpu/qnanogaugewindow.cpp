/*
 * Draws one gauge alone in a GL window, with a frame-rate readout in the corner. Until bound it
 * shows a 0 to 7000 dial. The first qualifying result of a finished job binds it to that job's
 * name, result name, ECU and key, and later results count only when all four match. setValue
 * scales the value, works out the needle's angle and asks for a repaint. paintGL then draws the
 * dial from the gauge's scale division, with the value written beneath it.
 */
#include "qnanogaugewindow.h"
#include "dialdrawing.h"
#include "qnanogaugegrid.h"
#include "vectorpainter.h"

#include <cmath>

using namespace DialDrawing;

namespace {

// Registered at static initialisation, so the pointer type can pass through queued connections.
const int kMetaTypeId = qRegisterMetaType<QNanoGaugeWindow *>("QNanoGaugeWindow*");

} // namespace

QNanoGaugeWindow::QNanoGaugeWindow()
{
    Q_UNUSED(kMetaTypeId);
    // Unbound: an engine speed dial.
    m_gauge.minimum = 0;
    m_gauge.maximum = 7000;
    m_gauge.unit = QStringLiteral("min x 1000");
    m_gauge.decimals = 0;
    m_gauge.value = 0;
    m_gauge.scaleDiv = GaugeEntry::divide(0, 7000);
}

QNanoGaugeWindow::~QNanoGaugeWindow() = default;

void QNanoGaugeWindow::onJobFinished(JobPtr job, int result)
{
    // A null job is ignored; the slot below gets its own copy.
    if (job)
        onJobFinished(CJob(*job), result);
}

void QNanoGaugeWindow::onJobFinished(CJob job, int)
{
    for (const CJobResult &r : job.results) {
        if (!QNanoGaugeGrid::qualifies(r))
            continue;
        const QString jobName = job.jobNameText();
        const QString resultName = QString::fromUtf8(r.name);
        // The first qualifying result binds the window. Its range starts at 0..0 and is widened
        // below to take the value.
        if (!m_bound) {
            m_bound = true;
            m_ecu = job.ecuText();
            m_key = job.key();
            m_gauge.jobName = jobName;
            m_gauge.resultName = resultName;
            m_gauge.unit = QString::fromUtf8(r.unit);
            m_gauge.minimum = m_gauge.maximum = 0;
            m_gauge.decimals = 2;
            m_gauge.scale = 1.0;
        } else if (jobName.compare(m_gauge.jobName, Qt::CaseInsensitive) != 0 ||
                   resultName.compare(m_gauge.resultName, Qt::CaseInsensitive) != 0 ||
                   job.ecuText() != m_ecu || job.key().compare(m_key, Qt::CaseInsensitive) != 0) {
            // Only the bound job on its own ECU: many ECUs run jobs of the same name.
            continue;
        }
        const double v = r.toDouble();
        if (GaugeDef::growRange(m_gauge.minimum, m_gauge.maximum, v))
            m_gauge.scaleDiv = GaugeEntry::divide(m_gauge.minimum, m_gauge.maximum);
        setValue(v);
        // Only one result per job reaches the dial: the first one that matches.
        return;
    }
}

void QNanoGaugeWindow::setValue(double value)
{
    // The angle follows the scaled value, so both stay in the dial's units.
    m_gauge.value = value * m_gauge.scale;
    m_gauge.angle = GaugeEntry::angleOf(m_gauge.value, m_gauge.minimum, m_gauge.maximum);
    update();
}

void QNanoGaugeWindow::initializeGL()
{
    VectorWindow::initializeGL();
    // Without usable GL, the GL functions, painter settings, fonts and frame timer are left unset.
    if (!glUsable())
        return;
    initializeOpenGLFunctions();
    painter()->setAntialias(0);
    m_fonts = GaugeRenderer::multiGaugeFonts();
    m_fpsFont = VectorFont(VectorFont::Face::RobotoRegular, GaugeRenderer::pointsToPixels(10));
    // Started here, so the first frame's time counts from initialisation.
    m_frameTimer.start();
}

void QNanoGaugeWindow::resizeGL(int w, int h)
{
    // A square inset 4 px from the top left, whose side is the shorter edge less 8 and at least 1.
    // Example: 400 × 300 gives a side of 292 at (4, 4).
    const double side = qMax(1, qMin(w, h) - 8);
    m_square = QRectF(4, 4, side, side);
}

void QNanoGaugeWindow::paintGL()
{
    VectorPainter *p = painter();
    if (!p)
        return;
    // Nanoseconds become milliseconds; the list keeps the last 60 frames for the mean.
    m_lastFrameMs = m_frameTimer.nsecsElapsed() / 1e6;
    m_frameTimer.restart();
    m_frameMs.append(m_lastFrameMs);
    if (m_frameMs.size() > 60)
        m_frameMs.removeFirst();

    glClearColor(0, 0, 0, 1);
    // Nothing here tests depth, and the painter clears the stencil where it uses it.
    glClear(GL_COLOR_BUFFER_BIT);
    // A frame drawn before any resize still gets its square.
    if (m_square.isEmpty())
        resizeGL(width(), height());
    p->beginFrame(width(), height(), devicePixelRatio());
    drawGauge(p);
    double mean = 0;
    for (const double ms : m_frameMs)
        mean += ms;
    mean = m_frameMs.isEmpty() ? 0 : mean / m_frameMs.size();
    p->setFont(m_fpsFont);
    p->setFillStyle(rgba(0, 255, 0, 255));
    p->setTextAlign(VectorPainter::Align::Right);
    p->setTextBaseline(VectorPainter::Baseline::Top);
    // Example: a mean of 20 ms reads "50.0 FPS"; with no frames yet it reads 0.0.
    p->fillText(QStringLiteral("%1 FPS / %2 ms")
                    .arg(mean > 0 ? 1000.0 / mean : 0.0, 0, 'f', 1)
                    .arg(m_lastFrameMs, 0, 'f', 1),
                float(width() - 10), 10);
    p->endFrame();
}

void QNanoGaugeWindow::drawGauge(VectorPainter *p)
{
    const float side = float(m_square.width());
    const float cx = float(m_square.center().x());
    const float cy = float(m_square.center().y());
    const float a = GaugeRenderer::lineUnit(side);
    const float R = (side - 2) * 0.5f;
    const float pi = float(M_PI);

    p->beginPath();
    p->rect(0, 0, width(), height());
    p->setFillStyle(
        VectorPainter::radialGradient(cx, cy, 0, 1.5f * R, rgba(20, 5, 5, 255), rgba(5, 0, 0, 255)));
    p->fill();

    p->setLineCap(VectorPainter::LineCap::Round);
    p->setLineJoin(VectorPainter::LineJoin::Round);
    p->beginPath();
    p->arc(cx, cy, R, 3 * pi / 4, pi / 4, VectorPainter::Winding::Clockwise);
    p->setStrokeStyle(rgba(255, 48, 48, 255));
    p->setLineWidth(a);
    p->stroke();
    p->beginPath();
    p->arc(cx, cy, R - 2, 3 * pi / 4, pi / 4, VectorPainter::Winding::Clockwise);
    p->setStrokeStyle(rgba(80, 0, 0, 255));
    p->setLineWidth(a / 2);
    p->stroke();

    // Tick width grows with the radius: R 100 gives (5 + 1) × 0.4 = 2.4.
    const float t = (R / 20 + 1) * 0.4f;
    const GaugeEntry &g = m_gauge;
    // Each tick is stroked twice between the rim and innerRadius: first wide and faint as a glow,
    // then narrow.
    const auto tickAt = [&](double v, float innerRadius, float glowWidth, int glowAlpha, float width,
                            int alpha) {
        const double theta = GaugeEntry::angleOf(v, g.minimum, g.maximum);
        const QPointF outer = dialPoint(cx, cy, R - 1, theta);
        const QPointF inner = dialPoint(cx, cy, innerRadius, theta);
        strokeLine(p, outer, inner, rgba(255, 70, 70, glowAlpha), glowWidth);
        strokeLine(p, outer, inner, rgba(255, 70, 70, alpha), width);
        return theta;
    };
    // Minor ticks reach R/12 inward, medium ones 0.7 × R/6, and majors R/6.
    for (const double v : g.scaleDiv.ticks(QwtScaleDiv::MinorTick))
        tickAt(v, R - 0.5f * R / 6, 0.4f * t + 1.5f, 40, 0.4f * t, 150);
    for (const double v : g.scaleDiv.ticks(QwtScaleDiv::MediumTick))
        tickAt(v, R - 0.7f * R / 6, 0.6f * t + 2, 60, 0.6f * t, 200);
    p->setFont(m_fonts.tick);
    p->setTextAlign(VectorPainter::Align::Center);
    p->setTextBaseline(VectorPainter::Baseline::Middle);
    for (const double v : g.scaleDiv.ticks(QwtScaleDiv::MajorTick)) {
        const double theta = GaugeEntry::angleOf(v, g.minimum, g.maximum);
        const QPointF outer = dialPoint(cx, cy, R - 1, theta);
        const QPointF inner = dialPoint(cx, cy, R - R / 6, theta);
        strokeLine(p, outer, inner, rgba(255, 70, 70, 80), 4 + t);
        strokeLine(p, outer, inner, rgba(255, 70, 70, 40), 2 + t);
        strokeLine(p, outer, inner, rgba(255, 70, 70, 255), t);
        const QPointF at = dialPoint(cx, cy, R - R / 6 - 25, theta);
        p->setFillStyle(rgba(255, 70, 70, 255));
        // Clamped to the int range, because converting a larger double to int is undefined.
        p->fillText(QString::number(int(std::clamp(v, -2147483648.0, 2147483647.0))), at);
    }
    if (!g.unit.isEmpty()) {
        p->setFont(m_fonts.unit);
        p->setFillStyle(rgba(255, 90, 90, 255));
        p->fillText(g.unit, cx, 0.6f * cy);
    }

    // Needle without glow, hub as in the grid
    const float e = (R / 20 + 1) * 0.4f;
    // A non-finite angle points the needle at angle 0 instead.
    strokeLine(p, QPointF(cx, cy), dialPoint(cx, cy, 0.85f * R, std::isfinite(g.angle) ? g.angle : 0.0),
               rgba(255, 70, 70, 255), e);
    const float h = R / 15;
    p->beginPath();
    p->circle(cx, cy, h);
    // The gradient's centre sits 0.3 h above the hub's centre, so the hub is shaded from above.
    p->setFillStyle(VectorPainter::radialGradient(cx, cy - 0.3f * h, 0.5f * h, 1.5f * h,
                                                  rgba(255, 100, 100, 255), rgba(100, 20, 20, 255)));
    p->fill();

    const QString value = GaugeDef::formatValue(g.value, g.decimals);
    p->setFont(m_fonts.value);
    p->setFillStyle(rgba(255, 70, 70, 100));
    // Faint copies shifted up to 2.1 px in four directions form a glow, and the bright text goes
    // on top.
    for (int i = 0; i <= 3; ++i) {
        p->fillText(value, cx + 0.7f * i, 1.5f * cy);
        p->fillText(value, cx - 0.7f * i, 1.5f * cy);
        p->fillText(value, cx, 1.5f * cy + 0.7f * i);
        p->fillText(value, cx, 1.5f * cy - 0.7f * i);
    }
    p->setFillStyle(rgba(255, 90, 90, 255));
    p->fillText(value, cx, 1.5f * cy);
}
