/*
 * A canvas-style painter over QPainter. Path points are mapped through the current transform into
 * device space, then filled or stroked with the state's brush, alpha and line settings. A frame
 * goes either into the current OpenGL context, with GL state saved before the painter starts and
 * restored after it ends, or into any paint device. Drawing calls made while no painter is active
 * draw nothing. Non-finite coordinates are dropped call by call.
 */
#include "vectorpainter.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLPaintDevice>
#include <QPaintDevice>
#include <QRadialGradient>
#include <QtMath>
#include <cmath>

namespace {

constexpr float kTwoPi = float(2.0 * M_PI);

bool finite(float a)
{
    return std::isfinite(a);
}

// Offsets of the glow copies: a ring of eight at the full radius and eight at half of it.
QList<QPointF> glowOffsets(float blur)
{
    QList<QPointF> out;
    for (int ring = 1; ring <= 2; ++ring) {
        // Ring 1 has radius blur/2, turned by π/8; ring 2 has the full blur. For example, blur 4
        // gives eight offsets of length 2 and eight of length 4, sixteen copies in all.
        const double r = blur * ring * 0.5;
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4.0 + (ring == 1 ? M_PI / 8.0 : 0.0);
            out << QPointF(r * std::cos(a), r * std::sin(a));
        }
    }
    return out;
}

} // namespace

VectorPainter::VectorPainter() = default;

VectorPainter::~VectorPainter()
{
    if (m_painter.isActive())
        endFrame();
}

void VectorPainter::beginFrame(float width, float height, qreal devicePixelRatio)
{
    // A frame left open is closed first, so its GL state is restored before being saved again.
    if (m_painter.isActive())
        endFrame();
    // Without a current context nothing is begun, and later drawing calls do nothing because the
    // painter stays inactive.
    if (!QOpenGLContext::currentContext())
        return;
    if (devicePixelRatio <= 0)
        devicePixelRatio = 1.0;
    // The device is sized in physical pixels, at least 1×1. For example, 800×600 at ratio 1.5
    // gives 1200×900.
    const QSize size(qMax(1, qRound(width * devicePixelRatio)), qMax(1, qRound(height * devicePixelRatio)));
    if (!m_glDevice)
        m_glDevice = std::make_unique<QOpenGLPaintDevice>(size);
    else
        m_glDevice->setSize(size);
    m_glDevice->setDevicePixelRatio(devicePixelRatio);
    // GL state is read before QPainter begins, so that endFrame can put back what the paint engine
    // changes.
    saveGlState();
    m_glFrame = true;
    m_painter.begin(m_glDevice.get());
    startFrame();
}

void VectorPainter::beginFrame(QPaintDevice *device)
{
    if (m_painter.isActive())
        endFrame();
    if (!device)
        return;
    m_glFrame = false;
    m_painter.begin(device);
    startFrame();
}

void VectorPainter::startFrame()
{
    // Each frame starts from the default state with an empty stack and path, so nothing carries
    // over from the previous frame.
    m_state = State();
    m_stack.clear();
    m_path = QPainterPath();
    // Winding fill makes overlapping shapes in one path fill as a union instead of cancelling each
    // other out.
    m_path.setFillRule(Qt::WindingFill);
    m_pathHasPoint = false;
    // -1 marks that the path is not a single axis-aligned rectangle.
    m_pathRectElements = -1;
    m_painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                             QPainter::SmoothPixmapTransform);
}

void VectorPainter::endFrame()
{
    if (m_painter.isActive())
        m_painter.end();
    // Only frames begun on the GL device restore GL state; a device frame leaves m_glFrame false.
    if (m_glFrame) {
        restoreGlState();
        m_glFrame = false;
    }
}

void VectorPainter::saveGlState()
{
    QOpenGLContext *ctx = QOpenGLContext::currentContext();
    QOpenGLExtraFunctions *f = ctx->extraFunctions();
    f->glGetIntegerv(GL_VIEWPORT, m_gl.viewport);
    f->glGetIntegerv(GL_CURRENT_PROGRAM, &m_gl.program);
    f->glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &m_gl.arrayBuffer);
    f->glGetIntegerv(GL_ACTIVE_TEXTURE, &m_gl.activeTexture);
    f->glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_gl.texture2d);
    f->glGetIntegerv(GL_BLEND_SRC_RGB, &m_gl.blendSrcRgb);
    f->glGetIntegerv(GL_BLEND_DST_RGB, &m_gl.blendDstRgb);
    f->glGetIntegerv(GL_BLEND_SRC_ALPHA, &m_gl.blendSrcAlpha);
    f->glGetIntegerv(GL_BLEND_DST_ALPHA, &m_gl.blendDstAlpha);
    // Queried only on GL 3 or later or on ES, the same test restoreGlState uses before binding it
    // back; elsewhere it stays 0.
    m_gl.vertexArray = 0;
    if (ctx->format().majorVersion() >= 3 || ctx->isOpenGLES())
        f->glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &m_gl.vertexArray);
    m_gl.blend = f->glIsEnabled(GL_BLEND);
    m_gl.depthTest = f->glIsEnabled(GL_DEPTH_TEST);
    m_gl.scissorTest = f->glIsEnabled(GL_SCISSOR_TEST);
    m_gl.stencilTest = f->glIsEnabled(GL_STENCIL_TEST);
    m_gl.cullFace = f->glIsEnabled(GL_CULL_FACE);
    // Raw GL before the painter may leave its vertex array bound; the paint engine uses its own.
    if (m_gl.vertexArray)
        f->glBindVertexArray(0);
}

void VectorPainter::restoreGlState()
{
    QOpenGLContext *ctx = QOpenGLContext::currentContext();
    if (!ctx)
        return;
    QOpenGLExtraFunctions *f = ctx->extraFunctions();
    const auto setEnabled = [f](GLenum cap, bool on) { on ? f->glEnable(cap) : f->glDisable(cap); };
    f->glViewport(m_gl.viewport[0], m_gl.viewport[1], m_gl.viewport[2], m_gl.viewport[3]);
    f->glUseProgram(GLuint(m_gl.program));
    if (ctx->format().majorVersion() >= 3 || ctx->isOpenGLES())
        f->glBindVertexArray(GLuint(m_gl.vertexArray));
    f->glBindBuffer(GL_ARRAY_BUFFER, GLuint(m_gl.arrayBuffer));
    f->glActiveTexture(GLenum(m_gl.activeTexture));
    f->glBindTexture(GL_TEXTURE_2D, GLuint(m_gl.texture2d));
    f->glBlendFuncSeparate(GLenum(m_gl.blendSrcRgb), GLenum(m_gl.blendDstRgb), GLenum(m_gl.blendSrcAlpha),
                           GLenum(m_gl.blendDstAlpha));
    setEnabled(GL_BLEND, m_gl.blend);
    setEnabled(GL_DEPTH_TEST, m_gl.depthTest);
    setEnabled(GL_SCISSOR_TEST, m_gl.scissorTest);
    setEnabled(GL_STENCIL_TEST, m_gl.stencilTest);
    setEnabled(GL_CULL_FACE, m_gl.cullFace);
}

void VectorPainter::save()
{
    // Saves beyond 64 are dropped, so the restores matching them pop earlier states, and the last
    // unmatched ones change nothing.
    if (m_stack.size() < 64)
        m_stack.append(m_state);
}

void VectorPainter::restore()
{
    if (!m_stack.isEmpty())
        m_state = m_stack.takeLast();
}

void VectorPainter::reset()
{
    m_state = State();
}

void VectorPainter::translate(float x, float y)
{
    // Transforms compose onto the current one and affect only points added afterwards, because
    // existing path points are already in device space.
    m_state.transform.translate(x, y);
}

void VectorPainter::rotate(float radians)
{
    m_state.transform.rotateRadians(radians);
}

void VectorPainter::scale(float sx, float sy)
{
    m_state.transform.scale(sx, sy);
}

void VectorPainter::setGlobalAlpha(float alpha)
{
    m_state.alpha = qBound(0.0f, alpha, 1.0f);
}

void VectorPainter::beginPath()
{
    // A new path also turns off the rectangle shortcut used by fill.
    m_pathRectElements = -1;
    m_path = QPainterPath();
    m_path.setFillRule(Qt::WindingFill);
    m_pathHasPoint = false;
}

void VectorPainter::closePath()
{
    m_path.closeSubpath();
}

void VectorPainter::moveTo(float x, float y)
{
    if (!finite(x) || !finite(y))
        return;
    m_path.moveTo(m_state.transform.map(QPointF(x, y)));
    m_pathHasPoint = true;
}

void VectorPainter::lineTo(float x, float y)
{
    if (!finite(x) || !finite(y))
        return;
    const QPointF p = m_state.transform.map(QPointF(x, y));
    // A lineTo with no current point starts the path at that point, as a moveTo would.
    if (!m_pathHasPoint)
        m_path.moveTo(p);
    else
        m_path.lineTo(p);
    m_pathHasPoint = true;
}

void VectorPainter::bezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y)
{
    if (!finite(c1x) || !finite(c1y) || !finite(c2x) || !finite(c2y) || !finite(x) || !finite(y))
        return;
    const QTransform &t = m_state.transform;
    // With no current point, the curve's path first moves to the first control point.
    if (!m_pathHasPoint)
        m_path.moveTo(t.map(QPointF(c1x, c1y)));
    m_pathHasPoint = true;
    m_path.cubicTo(t.map(QPointF(c1x, c1y)), t.map(QPointF(c2x, c2y)), t.map(QPointF(x, y)));
}

void VectorPainter::arc(float cx, float cy, float r, float a0, float a1, Winding direction)
{
    if (!finite(cx) || !finite(cy) || !finite(r) || !finite(a0) || !finite(a1) || r <= 0)
        return;
    // Clockwise sweeps are made positive and counter-clockwise sweeps negative, at most one full
    // turn. For example, a0 0 and a1 -π/2 clockwise give da 3π/2, three quarters of a circle.
    float da = a1 - a0;
    if (direction == Winding::Clockwise) {
        if (std::fabs(da) >= kTwoPi)
            da = kTwoPi;
        else
            while (da < 0)
                da += kTwoPi;
    } else {
        if (std::fabs(da) >= kTwoPi)
            da = -kTwoPi;
        else
            while (da > 0)
                da -= kTwoPi;
    }
    // Built in user space (y down: positive angles turn clockwise on screen), then transformed.
    QPainterPath local;
    const QPointF start(cx + r * std::cos(a0), cy + r * std::sin(a0));
    local.moveTo(start);
    // arcTo takes degrees with positive angles counter-clockwise on screen, so both angles are
    // negated to match radians that turn clockwise with y down.
    local.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), -qRadiansToDegrees(a0), -qRadiansToDegrees(da));
    const QPainterPath mapped = m_state.transform.map(local);
    // The arc joins an open path with a straight line to its start; otherwise it begins the path.
    if (!m_pathHasPoint)
        m_path.moveTo(mapped.elementAt(0));
    else
        m_path.lineTo(mapped.elementAt(0));
    m_pathHasPoint = true;
    // Append the curve elements after the starting move.
    for (int i = 1; i < mapped.elementCount(); ++i) {
        const QPainterPath::Element e = mapped.elementAt(i);
        // arcTo emits each curve as a CurveTo element followed by two data elements, so one cubic
        // consumes three elements.
        if (e.type == QPainterPath::CurveToElement && i + 2 < mapped.elementCount()) {
            m_path.cubicTo(e, mapped.elementAt(i + 1), mapped.elementAt(i + 2));
            i += 2;
        } else if (e.type == QPainterPath::LineToElement) {
            m_path.lineTo(e);
        }
    }
}

void VectorPainter::circle(float cx, float cy, float r)
{
    ellipse(cx, cy, r, r);
}

void VectorPainter::ellipse(float cx, float cy, float rx, float ry)
{
    if (!finite(cx) || !finite(cy) || !finite(rx) || !finite(ry))
        return;
    QPainterPath local;
    local.addEllipse(QPointF(cx, cy), rx, ry);
    // Ellipses and rounded rectangles are added as their own closed subpaths and are not joined to
    // the current point.
    m_path.addPath(m_state.transform.map(local));
    m_pathHasPoint = true;
}

void VectorPainter::rect(float x, float y, float w, float h)
{
    if (!finite(x) || !finite(y) || !finite(w) || !finite(h))
        return;
    QPainterPath local;
    local.addRect(QRectF(x, y, w, h));
    const bool first = !m_pathHasPoint;
    m_path.addPath(m_state.transform.map(local));
    m_pathHasPoint = true;
    // Only a first shape drawn without rotation or shear is remembered as a rectangle. Because
    // fill compares element counts, anything added after it turns the shortcut off.
    if (first && m_state.transform.type() <= QTransform::TxScale) {
        m_pathRect = m_state.transform.mapRect(QRectF(x, y, w, h).normalized());
        m_pathRectElements = m_path.elementCount();
    }
}

void VectorPainter::roundedRect(float x, float y, float w, float h, float radius)
{
    if (!finite(x) || !finite(y) || !finite(w) || !finite(h) || !finite(radius))
        return;
    QPainterPath local;
    // The radius is clamped to half the shorter side; for example, a 40×10 rectangle with radius 8
    // gets radius 5.
    const float rmax = qMin(std::fabs(w), std::fabs(h)) * 0.5f;
    const float rr = qBound(0.0f, radius, rmax);
    local.addRoundedRect(QRectF(x, y, w, h), rr, rr);
    m_path.addPath(m_state.transform.map(local));
    m_pathHasPoint = true;
}

void VectorPainter::fill()
{
    if (!m_painter.isActive() || m_path.isEmpty())
        return;
    QBrush brush = m_state.fill;
    // Gradient coordinates are in user space while paths are in device space, so the brush takes
    // the current transform.
    if (brush.gradient())
        brush.setTransform(m_state.transform);
    m_painter.setOpacity(m_state.alpha);
    // For example, after beginPath and one rect the path has 5 elements and m_pathRectElements is
    // 5, so fillRect is used. A second shape raises the count, and fillPath is used instead.
    if (m_pathRectElements == m_path.elementCount())
        m_painter.fillRect(m_pathRect, brush);
    else
        m_painter.fillPath(m_path, brush);
}

void VectorPainter::fillConvex(const QPolygonF &polygon)
{
    // Unlike the path calls, the polygon stays in user space and the painter itself takes the
    // transform. Fewer than three points draw nothing.
    if (!m_painter.isActive() || polygon.size() < 3)
        return;
    m_painter.save();
    m_painter.setTransform(m_state.transform);
    m_painter.setOpacity(m_state.alpha);
    m_painter.setPen(Qt::NoPen);
    m_painter.setBrush(m_state.fill);
    m_painter.drawConvexPolygon(polygon);
    m_painter.restore();
}

void VectorPainter::stroke()
{
    if (!m_painter.isActive() || m_path.isEmpty() || m_state.lineWidth <= 0)
        return;
    QBrush brush = m_state.stroke;
    if (brush.gradient())
        brush.setTransform(m_state.transform);
    // Line width scales with the transform's mean scale factor. For example, scale(2, 2) has
    // determinant 4, so a width of 1.5 becomes a 3-pixel pen.
    const double scale = std::sqrt(std::fabs(m_state.transform.determinant()));
    QPen pen(brush, m_state.lineWidth * (scale > 0 ? scale : 1.0));
    pen.setCapStyle(m_state.cap == LineCap::Round    ? Qt::RoundCap
                    : m_state.cap == LineCap::Square ? Qt::SquareCap
                                                     : Qt::FlatCap);
    pen.setJoinStyle(m_state.join == LineJoin::Round   ? Qt::RoundJoin
                     : m_state.join == LineJoin::Bevel ? Qt::BevelJoin
                                                       : Qt::MiterJoin);
    m_painter.setOpacity(m_state.alpha);
    m_painter.strokePath(m_path, pen);
}

void VectorPainter::drawImage(const QRectF &target, const QImage &image)
{
    if (!m_painter.isActive() || image.isNull() || !target.isValid())
        return;
    m_painter.save();
    m_painter.setTransform(m_state.transform);
    m_painter.setOpacity(m_state.alpha);
    // Copied pixel for pixel: filtering would give the same picture at a higher cost.
    const qreal dpr = m_painter.device() ? m_painter.device()->devicePixelRatio() : 1.0;
    const QRectF device = m_state.transform.mapRect(target);
    const auto whole = [dpr](qreal v) { return std::abs(v * dpr - std::round(v * dpr)) < 1e-3; };
    // Smoothing is turned off only when the image lands unrotated and unscaled on whole device
    // pixels. For example, at ratio 2 a 100×50 target needs a 200×100 image of ratio 2, placed at
    // multiples of 0.5.
    if (m_state.transform.type() <= QTransform::TxTranslate && whole(device.x()) && whole(device.y()) &&
        QSizeF(device.size() * dpr).toSize() == image.size() &&
        std::abs(image.devicePixelRatio() - dpr) < 1e-6)
        m_painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    m_painter.drawImage(target, image);
    m_painter.restore();
}

QBrush VectorPainter::linearGradient(float sx, float sy, float ex, float ey, const QColor &start,
                                     const QColor &end)
{
    QLinearGradient g(sx, sy, ex, ey);
    g.setColorAt(0, start);
    g.setColorAt(1, end);
    return QBrush(g);
}

QBrush VectorPainter::radialGradient(float cx, float cy, float innerRadius, float outerRadius,
                                     const QColor &start, const QColor &end)
{
    // A non-positive outer radius becomes 1 so the inner radius can be divided by it.
    if (outerRadius <= 0)
        outerRadius = 1;
    QRadialGradient g(cx, cy, outerRadius);
    const double inner = qBound(0.0, double(innerRadius) / outerRadius, 1.0);
    g.setColorAt(0, start);
    // A positive inner radius adds a second start stop, keeping the colour solid out to it. For
    // example, radii 5 and 20 give stops at 0, 0.25 and 1.
    if (inner > 0)
        g.setColorAt(inner, start);
    g.setColorAt(1, end);
    return QBrush(g);
}

QPointF VectorPainter::textOrigin(const QString &text, float x, float y, float maxWidth, QString *shown) const
{
    const QFontMetricsF fm(m_state.font.qfont());
    *shown = maxWidth > 0 ? fm.elidedText(text, Qt::ElideRight, maxWidth) : text;
    const double w = fm.horizontalAdvance(*shown);
    double left = x;
    if (m_state.align == Align::Center)
        left = x - w * 0.5;
    else if (m_state.align == Align::Right)
        left = x - w;
    // The baseline setting moves y to the alphabetic baseline that QPainter draws from. For
    // example, Top adds the ascent, so y marks the top of the text.
    double base = y;
    switch (m_state.baseline) {
    case Baseline::Top:
        base = y + fm.ascent();
        break;
    case Baseline::Middle:
        base = y + (fm.ascent() - fm.descent()) * 0.5;
        break;
    case Baseline::Bottom:
        base = y - fm.descent();
        break;
    case Baseline::Alphabetic:
        break;
    }
    return QPointF(left, base);
}

void VectorPainter::fillText(const QString &text, float x, float y, float maxWidth)
{
    if (!m_painter.isActive() || text.isEmpty() || !finite(x) || !finite(y))
        return;
    QString shown;
    const QPointF origin = textOrigin(text, x, y, maxWidth, &shown);
    const QColor color = m_state.fill.color();
    m_painter.save();
    m_painter.setTransform(m_state.transform);
    m_painter.setFont(m_state.font.qfont());
    m_painter.setOpacity(m_state.alpha);
    const float blur = m_state.font.blur();
    // The glow copies replace the sharp text: every offset is non-zero, so nothing is drawn at the
    // origin itself.
    if (blur > 0) {
        // Soft glow: faint copies around the text, adding up to about half the colour's alpha.
        QColor glow = color;
        glow.setAlphaF(color.alphaF() * 0.06f);
        m_painter.setPen(glow);
        for (const QPointF &offset : glowOffsets(blur))
            m_painter.drawText(origin + offset, shown);
    } else {
        m_painter.setPen(color);
        m_painter.drawText(origin, shown);
    }
    m_painter.restore();
}

QRectF VectorPainter::textBoundingBox(const QString &text, float x, float y, float maxWidth) const
{
    QString shown;
    const QPointF origin = textOrigin(text, x, y, maxWidth, &shown);
    const QFontMetricsF fm(m_state.font.qfont());
    // The box uses the same origin and elided text that fillText would draw, spanning ascent plus
    // descent.
    return QRectF(origin.x(), origin.y() - fm.ascent(), fm.horizontalAdvance(shown),
                  fm.ascent() + fm.descent());
}

float VectorPainter::textWidth(const QString &text) const
{
    return float(QFontMetricsF(m_state.font.qfont()).horizontalAdvance(text));
}
