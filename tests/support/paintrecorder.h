/*
 * A paint device whose engine records paint calls instead of producing pixels. QPainter reports
 * state changes to updateState(), which keeps the latest pen, brush and transform. Each rectangle,
 * filled polygon or path then becomes one fill Item: its bounding rectangle, mapped through that
 * transform, with the brush's colours. Text items keep the pen colour and the string. Lines,
 * points and pixmaps record nothing, so items() holds only fills and texts, in the order painted.
 */
#pragma once
// What a widget paints, as fills and texts in paint order (header-only). A widget rendered into a
// PaintRecorder shows the colours it draws with, free of antialiasing and of the screen's pixels.
#include <QBrush>
#include <QGradient>
#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPolygonF>
#include <QTextItem>
#include <QTransform>

class PaintRecorder : public QPaintDevice
{
public:
    struct Item
    {
        bool text = false;
        QRectF rect;           // device coordinates; a text's from its ascent to its descent
        QList<QColor> colours; // a fill's colour, or every stop of its gradient; a text's pen
        QString string;
    };

    explicit PaintRecorder(const QSize &size) : m_size(size) {}
    ~PaintRecorder() override = default;

    // The engine is mutable because paintEngine() is const; every painter on this device records
    // into the same list.
    QPaintEngine *paintEngine() const override { return &m_engine; }
    const QList<Item> &items() const { return m_engine.items; }

protected:
    // Reports a fixed 96-dpi, 32-bit device at pixel ratio 1, so layout does not depend on the
    // screen; 960 pixels give qRound(960 * 25.4 / 96) = 254 mm.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            return qRound(m_size.width() * 25.4 / 96);
        case PdmHeightMM:
            return qRound(m_size.height() * 25.4 / 96);
        case PdmNumColors:
            return 0x7fffffff;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        // With every feature claimed, QPainter hands gradients, transforms and paths to this
        // engine instead of emulating them.
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        QList<Item> items;

        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        Type type() const override { return QPaintEngine::User; }
        // Only the parts flagged as changed are read; the others keep their earlier values.
        void updateState(const QPaintEngineState &state) override
        {
            if (state.state() & DirtyPen)
                m_pen = state.pen();
            if (state.state() & DirtyBrush)
                m_brush = state.brush();
            if (state.state() & DirtyTransform)
                m_transform = state.transform();
            if (state.state() & DirtyBrushOrigin)
                m_brushOrigin = state.brushOrigin();
        }
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawLines(const QLineF *, int) override {}
        void drawLines(const QLine *, int) override {}
        void drawPoints(const QPointF *, int) override {}
        void drawPoints(const QPoint *, int) override {}
        void drawRects(const QRectF *rects, int count) override
        {
            for (int i = 0; i < count; ++i)
                fill(rects[i]);
        }
        void drawRects(const QRect *rects, int count) override
        {
            for (int i = 0; i < count; ++i)
                fill(QRectF(rects[i]));
        }
        void drawPolygon(const QPointF *points, int count, PolygonDrawMode mode) override
        {
            // Polylines are outlines without a fill, so they record nothing.
            if (mode != PolylineMode)
                fill(QPolygonF(QList<QPointF>(points, points + count)).boundingRect());
        }
        void drawPolygon(const QPoint *points, int count, PolygonDrawMode mode) override
        {
            QPolygonF polygon;
            for (int i = 0; i < count; ++i)
                polygon << QPointF(points[i]);
            if (mode != PolylineMode)
                fill(polygon.boundingRect());
        }
        void drawPath(const QPainterPath &path) override { fill(path.boundingRect()); }
        void drawTextItem(const QPointF &p, const QTextItem &item) override
        {
            Item text;
            text.text = true;
            // Raises the baseline point by the ascent; at p = (10, 20) with ascent 12 and descent
            // 3 the rect is (10, 8, width, 15) before the transform.
            text.rect = m_transform.mapRect(
                QRectF(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent()));
            text.colours << m_pen.color();
            text.string = item.text();
            items << text;
        }

    private:
        void fill(const QRectF &rect)
        {
            Item fill;
            // Under rotation mapRect gives the enclosing axis-aligned rectangle.
            fill.rect = m_transform.mapRect(rect);
            switch (m_brush.style()) {
            // No brush and texture brushes record nothing; texture brushes have no single colour.
            case Qt::NoBrush:
                return;
            case Qt::LinearGradientPattern:
            case Qt::RadialGradientPattern:
            case Qt::ConicalGradientPattern:
                // Records each stop's colour in stop order; the positions are dropped.
                for (const QGradientStop &stop : m_brush.gradient()->stops())
                    fill.colours << stop.second;
                break;
            case Qt::TexturePattern:
                return;
            default:
                fill.colours << m_brush.color();
            }
            items << fill;
        }

        QPen m_pen;
        QBrush m_brush;
        QTransform m_transform;
        QPointF m_brushOrigin;
    };

    QSize m_size;
    mutable Engine m_engine;
};
