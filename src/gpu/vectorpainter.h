#pragma once
#include "vectorfont.h"

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>
#include <memory>

class QOpenGLPaintDevice;
class QPaintDevice;

// The small vector painter of the GL windows: path building, fill and stroke, text with alignment,
// baseline and a soft glow, drawn through QPainter. A frame is painted either into the current GL
// context (beginFrame with a size: QOpenGLPaintDevice, GL state saved and restored around it) or
// into any paint device such as a QImage. Style state lives outside frames too, so text can be
// measured between frames; each beginFrame starts from the default state.
class VectorPainter
{
public:
    enum class Align
    {
        Left,
        Center,
        Right
    };
    enum class Baseline
    {
        Alphabetic, // the default: y is the baseline
        Top,
        Middle,
        Bottom
    };
    enum class LineCap
    {
        Butt,
        Round,
        Square
    };
    enum class LineJoin
    {
        Miter,
        Round,
        Bevel
    };
    enum class Winding
    {
        CounterClockwise,
        Clockwise
    };
    // Pixel alignment of shapes and text; kept for callers, QPainter aligns as it does.
    enum class PixelAlign
    {
        None,
        Half,
        Full
    };

    VectorPainter();
    ~VectorPainter();
    VectorPainter(const VectorPainter &) = delete;
    VectorPainter &operator=(const VectorPainter &) = delete;

    // A frame of width x height logical pixels into the current GL context's default framebuffer.
    void beginFrame(float width, float height, qreal devicePixelRatio = 1.0);
    // A frame into a paint device (tests, exports).
    void beginFrame(QPaintDevice *device);
    void endFrame();
    bool isActive() const { return m_painter.isActive(); }

    void save();
    void restore();
    void reset();
    void translate(float x, float y);
    void rotate(float radians);
    void scale(float sx, float sy);

    // Paths
    void beginPath();
    void closePath();
    void moveTo(float x, float y);
    void lineTo(float x, float y);
    void bezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
    // Arc of radius r around (cx, cy) from angle a0 to a1 in radians (screen coordinates, y down);
    // it continues the current sub-path with a line to its start, or starts one.
    void arc(float cx, float cy, float r, float a0, float a1, Winding direction);
    void circle(float cx, float cy, float r);
    void ellipse(float cx, float cy, float rx, float ry);
    void rect(float x, float y, float w, float h);
    void rect(const QRectF &r) { rect(r.x(), r.y(), r.width(), r.height()); }
    void roundedRect(float x, float y, float w, float h, float radius);
    void roundedRect(const QRectF &r, float radius)
    {
        roundedRect(r.x(), r.y(), r.width(), r.height(), radius);
    }
    void fill();
    void stroke();
    // Fills a convex polygon (user coordinates) with the fill style in one pass: on a GL frame it
    // needs no stencil, unlike fill() of a general path or stroke() of a translucent pen.
    void fillConvex(const QPolygonF &polygon);
    const QPainterPath &path() const { return m_path; }

    // Style
    void setFillStyle(const QColor &color) { m_state.fill = QBrush(color); }
    void setFillStyle(const QBrush &brush) { m_state.fill = brush; }
    void setStrokeStyle(const QColor &color) { m_state.stroke = QBrush(color); }
    void setStrokeStyle(const QBrush &brush) { m_state.stroke = brush; }
    void setLineWidth(float width) { m_state.lineWidth = width < 0 ? 0 : width; }
    float lineWidth() const { return m_state.lineWidth; }
    void setLineCap(LineCap cap) { m_state.cap = cap; }
    void setLineJoin(LineJoin join) { m_state.join = join; }
    void setGlobalAlpha(float alpha);
    void setAntialias(float amount) { m_antialias = amount; }
    void setPixelAlign(PixelAlign align) { m_pixelAlign = align; }
    void setPixelAlignText(PixelAlign align) { m_pixelAlignText = align; }
    QColor fillColor() const { return m_state.fill.color(); }
    QColor strokeColor() const { return m_state.stroke.color(); }

    // Gradients for the fill and stroke styles, in the current user coordinates.
    static QBrush linearGradient(float sx, float sy, float ex, float ey, const QColor &start,
                                 const QColor &end);
    static QBrush radialGradient(float cx, float cy, float innerRadius, float outerRadius,
                                 const QColor &start, const QColor &end);

    // Draws an image into the target rectangle (logical pixels, current transform); on a GL frame
    // the paint engine keeps its texture while the image lives unchanged.
    void drawImage(const QRectF &target, const QImage &image);

    // Text
    void setFont(const VectorFont &font) { m_state.font = font; }
    const VectorFont &font() const { return m_state.font; }
    void setTextAlign(Align align) { m_state.align = align; }
    void setTextBaseline(Baseline baseline) { m_state.baseline = baseline; }
    Align textAlign() const { return m_state.align; }
    Baseline textBaseline() const { return m_state.baseline; }
    // Fills the text at (x, y) with the fill colour, placed by the current alignment and baseline.
    // A positive maxWidth elides the text to that width.
    void fillText(const QString &text, float x, float y, float maxWidth = -1);
    void fillText(const QString &text, const QPointF &point, float maxWidth = -1)
    {
        fillText(text, float(point.x()), float(point.y()), maxWidth);
    }
    // Box the text would cover when drawn at (x, y): advance width by ascent + descent of the font.
    QRectF textBoundingBox(const QString &text, float x = 0, float y = 0, float maxWidth = -1) const;
    float textWidth(const QString &text) const;

    // The underlying painter while a frame is active (null otherwise).
    QPainter *qpainter() { return m_painter.isActive() ? &m_painter : nullptr; }

private:
    struct State
    {
        QBrush fill{QColor(255, 255, 255)};
        QBrush stroke{QColor(0, 0, 0)};
        float lineWidth = 1.0f;
        LineCap cap = LineCap::Butt;
        LineJoin join = LineJoin::Miter;
        float alpha = 1.0f;
        VectorFont font;
        Align align = Align::Left;
        Baseline baseline = Baseline::Alphabetic;
        QTransform transform;
    };

    void startFrame();
    QPointF textOrigin(const QString &text, float x, float y, float maxWidth, QString *shown) const;
    void saveGlState();
    void restoreGlState();

    QPainter m_painter;
    std::unique_ptr<QOpenGLPaintDevice> m_glDevice;
    bool m_glFrame = false;
    QPainterPath m_path;
    // Whether the current path has a point: QPainterPath reports a lone MoveTo(0, 0) once its fill
    // rule is set, so its element count cannot tell.
    bool m_pathHasPoint = false;
    // The path is one axis-aligned rectangle (device coordinates) while it has this many elements:
    // fill() then draws it as a rectangle, which on a GL frame needs no stencil.
    QRectF m_pathRect;
    int m_pathRectElements = -1;
    State m_state;
    QList<State> m_stack;
    float m_antialias = 1.0f;
    PixelAlign m_pixelAlign = PixelAlign::None;
    PixelAlign m_pixelAlignText = PixelAlign::None;

    struct GlState
    {
        int viewport[4] = {0, 0, 0, 0};
        int program = 0;
        int vertexArray = 0;
        int arrayBuffer = 0;
        int activeTexture = 0;
        int texture2d = 0;
        int blendSrcRgb = 0, blendDstRgb = 0, blendSrcAlpha = 0, blendDstAlpha = 0;
        bool blend = false;
        bool depthTest = false;
        bool scissorTest = false;
        bool stencilTest = false;
        bool cullFace = false;
    } m_gl;
};
