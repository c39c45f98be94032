#pragma once
#include "vectorfont.h"
#include <algorithm>

#include <QColor>
#include <QList>
#include <QPolygonF>
#include <QRectF>
#include <QStringList>
#include <functional>

struct GaugeEntry;
class VectorPainter;

// Draws the round gauges of the gauge windows. The static part (bezel, arcs, ticks, labels, unit,
// caption) changes only with the range or size, so the windows keep it as an image; the needle and
// the value are drawn every frame.
class GaugeRenderer
{
public:
    struct Fonts
    {
        VectorFont value;
        VectorFont unit;
        VectorFont tick;
        VectorFont caption;
    };

    // The multi-gauge window's fonts: Roboto Bold 32 pt, Regular 12, 12 and 14 pt.
    static Fonts multiGaugeFonts();
    // The fonts shrunk for a gauge in a square of side w, so value and tick labels stay apart on
    // small dials; full size from a dial radius of 180 px (value) and 100 px (the others) up.
    static Fonts fitted(const Fonts &fonts, float w);
    // Points to pixels by the primary screen's physical dots per inch.
    static float pointsToPixels(float points);

    // Dial radius and line-width unit of a gauge in a square of side w.
    static float lineUnit(float w) { return w / 40 + 1; }
    static float radius(float w) { return (w - lineUnit(w) * 0.25f) * 0.5f; }
    // How far the static picture reaches beyond the square (the bezel ring and its width).
    static float overhang(float w) { return 4 * lineUnit(w) + 2; }

    // Tick label texts of a division: as few decimals as tell every tick apart and show it exactly
    // (0..1 in steps of 0.25 reads "0.00" "0.25" ...), whole numbers where the ticks are whole.
    static QStringList tickLabels(const QList<double> &ticks);

    // singleInWindow: the unit sits at 0.85 x cy instead of cy - 0.35 R.
    static void drawStatic(VectorPainter *p, const GaugeEntry &g, const QRectF &square, const Fonts &fonts,
                           bool singleInWindow);
    static void drawDynamic(VectorPainter *p, const GaugeEntry &g, const QRectF &square, const Fonts &fonts);
    // A convex shape of the needle or hub: filled with start, or when outer > inner with a radial
    // gradient around centre from start (up to radius inner) to end (from radius outer on).
    struct Shape
    {
        QPolygonF polygon;
        QColor start;
        QColor end;
        QPointF centre;
        float inner = 0;
        float outer = 0;
    };
    // The needle and the hub over it, shape by shape in drawing order.
    static void needleShapes(const GaugeEntry &g, const QRectF &square,
                             const std::function<void(const Shape &)> &out);
    // needleShapes in two parts: the needle alone, and the hub (the same at every value).
    static void needleOnlyShapes(const GaugeEntry &g, const QRectF &square,
                                 const std::function<void(const Shape &)> &out);
    static void hubShapes(const QRectF &square, const std::function<void(const Shape &)> &out);
    // The hub's radius; its glow reaches 9 px further.
    static float hubRadius(const QRectF &square) { return radius(float(square.width())) / 15; }
    // The parts of drawDynamic in its order: needle with hub, value text.
    static void drawNeedle(VectorPainter *p, const GaugeEntry &g, const QRectF &square);
    static void drawValue(VectorPainter *p, const GaugeEntry &g, const QRectF &square, const Fonts &fonts);
    // A tick label as drawStatic draws it: text, middle point and text box.
    struct TickLabel
    {
        QString text;
        QPointF at;
        QRectF box;
    };
    static QList<TickLabel> shownTickLabels(VectorPainter *p, const GaugeEntry &g, const QRectF &square,
                                            const Fonts &fonts);
    // The text boxes of the tick labels in the lower half of the dial (beside the value), as
    // drawStatic places them.
    static QList<QRectF> lowerTickLabelBoxes(VectorPainter *p, const GaugeEntry &g, const QRectF &square,
                                             const Fonts &fonts);
    // The value's font and the y of its middle: at 0.5 R below the centre, narrowed to fit between
    // the tick labels beside it, or below them where narrowing would make it too small to read.
    struct ValuePlace
    {
        VectorFont font;
        float y = 0;
    };
    static ValuePlace valuePlace(VectorPainter *p, const GaugeEntry &g, const QRectF &square,
                                 const Fonts &fonts, const QString &value);
    // The box of the value text as drawValue draws it.
    static QRectF valueBox(VectorPainter *p, const GaugeEntry &g, const QRectF &square, const Fonts &fonts);
    // 25 px in from the ticks; less on small dials.
    static float labelInset(float R) { return 25.0f * std::clamp(R / 100.0f, 0.6f, 1.0f); }
};
