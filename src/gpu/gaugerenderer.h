#pragma once
#include "vectorfont.h"
#include <algorithm>

#include <QColor>
#include <QList>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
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

    // Where a gauge goes in its cell: the dial's square, and the caption's band (its text with the
    // result's colour line under it) outside the dial, so that the needle never crosses it: beside
    // the dial where the cell is wider than high by enough and a band above would take more than a
    // tenth of its height, else above it (none where the dial would be smaller than the band). The
    // band is kept whether the gauge has a caption or not, so all dials of a grid are of one size.
    // Beside the dial, the room under the caption (aside) takes the value where the dial is too
    // small for it. Where a readable dial does not fit the cell at all, the cell shows the reading
    // as text (value and unit) in the room beside or under the caption.
    struct Placement
    {
        QRectF square;
        QRectF caption;
        VectorFont captionFont;
        QRectF aside;
        QRectF reading; // the reading as text where the dial does not fit; empty: no such room
    };
    static Placement place(const QRectF &cell, const Fonts &fonts);
    // A dial in the given square alone, without a caption.
    static Placement dialOnly(const QRectF &square);

    // The caption as drawStatic draws it: the text (elided where it is too wide), its font, the
    // point of its top left, its box and the colour line under the box. Empty text: no caption.
    struct Caption
    {
        QString text;
        VectorFont font;
        QPointF at;
        QRectF box;
        QRectF line;
    };
    static Caption caption(VectorPainter *p, const GaugeEntry &g, const Placement &placement);

    // A tick label as drawStatic draws it: text, middle point, text box (glow included) and font
    // (smaller than the others where the full size does not fit).
    struct TickLabel
    {
        QString text;
        QPointF at;
        QRectF box;
        VectorFont font;
    };
    // The texts of the dial that stay put: the tick labels shown and the unit. A label lies on its
    // tick's line from the centre, in from the tick as far as the ticks and its size need; labels
    // keep apart, off the hub and off the value's room in the dial. An end of the scale may take a
    // smaller size; a label that does not fit beside its tick is left out. The unit sits above the
    // hub and makes the labels it would run into give way. Laid out around the dial's centre, so
    // dials of one size and range show the same texts wherever they are.
    struct DialTexts
    {
        QList<TickLabel> ticks;
        QString unit; // empty: no unit shown
        VectorFont unitFont;
        QPointF unitAt;
        QRectF unitBox;
    };
    // singleInWindow: the unit sits at 0.85 x cy instead of cy - 0.35 R. The square alone: the value
    // in the dial.
    static DialTexts dialTexts(VectorPainter *p, const GaugeEntry &g, const Placement &placement,
                               const Fonts &fonts, bool singleInWindow);
    static DialTexts dialTexts(VectorPainter *p, const GaugeEntry &g, const QRectF &square,
                               const Fonts &fonts, bool singleInWindow);

    // The parts that stay put: the dial with its scale and unit, and the caption; drawStatic draws
    // both.
    static void drawStatic(VectorPainter *p, const GaugeEntry &g, const Placement &placement,
                           const Fonts &fonts, bool singleInWindow);
    static void drawDial(VectorPainter *p, const GaugeEntry &g, const Placement &placement,
                         const Fonts &fonts, bool singleInWindow);
    // drawDial where dialFits is known to hold.
    static void drawFittedDial(VectorPainter *p, const GaugeEntry &g, const Placement &placement,
                               const Fonts &fonts, bool singleInWindow);
    static void drawCaption(VectorPainter *p, const GaugeEntry &g, const Placement &placement);
    static void drawDynamic(VectorPainter *p, const GaugeEntry &g, const Placement &placement,
                            const Fonts &fonts);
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
    static void drawValue(VectorPainter *p, const GaugeEntry &g, const Placement &placement,
                          const Fonts &fonts);
    // The tick labels of dialTexts.
    static QList<TickLabel> shownTickLabels(VectorPainter *p, const GaugeEntry &g, const QRectF &square,
                                            const Fonts &fonts, bool singleInWindow = false);
    // The text boxes of the tick labels in the lower half of the dial (beside the value), as
    // drawStatic places them.
    static QList<QRectF> lowerTickLabelBoxes(VectorPainter *p, const GaugeEntry &g, const QRectF &square,
                                             const Fonts &fonts, bool singleInWindow = false);
    // Whether the dial shows its value: else the gauge is drawn as text (caption, value and unit)
    // without a dial. Follows from the range and the place, as the value's place does.
    static bool dialFits(VectorPainter *p, const GaugeEntry &g, const Placement &placement,
                         const Fonts &fonts);
    // The value's font and place: centred at 0.5 R below the dial's centre where it fits, else lower
    // in the dial's opening or smaller; always off the hub and out of the needle's way at either end
    // of the scale. Where that would make it too small to read, it goes left-aligned under the
    // caption beside the dial when there is room. The place follows from the range (its ends
    // written as values), so a changing value keeps it; a text wider than its room there is
    // narrowed down to the digits' least size, then written shorter. shown is false where even a
    // tiny font does not fit. Where the dial does not fit, the value and its unit go as text in
    // the placement's reading room (text is set), the digits never below their least size: a unit
    // that does not fit beside or under the value keeps its start, elided.
    struct ValuePlace
    {
        VectorFont font;
        QPointF at;
        bool aside = false; // left-aligned beside the dial, else centred
        bool shown = false;
        QRectF room; // what any value of the range takes at this place
        // No dial: value and unit as text on their baselines, the value right-aligned at at with the
        // unit after it, or both centred, the unit under the value (twoLines).
        bool text = false;
        bool twoLines = false;
        // The unit, written with the value where the dial does not show it (as text, or under a
        // value beside the dial); empty: none.
        QString unit;
        VectorFont unitFont;
        QPointF unitAt;
        // The least font size of the digits (0: none): a value wider than its room is narrowed down
        // to it, and written shorter where it is still too wide.
        double leastSize = 0;
        QString value; // the value as written (fitValue)
    };
    static ValuePlace valuePlace(VectorPainter *p, const GaugeEntry &g, const Placement &placement,
                                 const Fonts &fonts, const QString &value);
    // valuePlace in two steps: the place of the range (in or beside the dial with the unit and
    // digits at least leastDigits high where the dial can show them so, else as text; it changes
    // only with the range and the place), and a value fitted into it: narrowed down to the least
    // size, then written with fewer significant digits in exponent form (the whole in the tool tip).
    static ValuePlace rangeValuePlace(VectorPainter *p, const GaugeEntry &g, const Placement &placement,
                                      const Fonts &fonts);
    static ValuePlace fitValue(VectorPainter *p, ValuePlace place, const QString &value);
    // drawValue with the range's place as rangeValuePlace gives it.
    static void drawValue(VectorPainter *p, const GaugeEntry &g, const ValuePlace &rangePlace);
    // The least height of a reading's digits: the caption's capital letters, and never below
    // MinDigits.
    static double leastDigits(const Placement &placement);
    // Height of the digits of a value font per pixel of its size.
    static double digitsPerPixel(const VectorFont &valueFont);
    // The smallest cell that holds a caption and under it a reading with its unit in digits as
    // high as the caption's letters: a grid's cells are never smaller.
    static QSizeF smallestCell(const Fonts &fonts);
    // The box of the value text as drawValue draws it (empty when it is not shown); where the dial
    // does not fit, the box of the value and its unit.
    static QRectF valueBox(VectorPainter *p, const GaugeEntry &g, const Placement &placement,
                           const Fonts &fonts);
    // Half the width of the needle's widest stroke (its glow), and the hub's glow radius.
    static float needleReach(float R) { return (6 + (R / 20 + 1) * 0.4f) / 2; }
    static float hubGlowRadius(const QRectF &square) { return hubRadius(square) + 9; }
    // Space kept between two texts, or a text and the hub or the needle.
    static constexpr float TextGap = 2.0f;
    // No text is drawn smaller than this (pixels).
    static constexpr float MinTextSize = 6.0f;
    // Letters of a caption's start kept before its source where both do not fit whole.
    static constexpr int QuantityLetters = 6;
    // Letters of a unit's start kept where it is elided beside or under its value.
    static constexpr int UnitLetters = 3;
    // A reading's digits are never less high than this (pixels of ink).
    static constexpr float MinDigits = 7.0f;
    // The caption's smallest size, as a share of its font.
    static constexpr float SmallestCaption = 0.6f;
    // 25 px in from the ticks; less on small dials, where labels move in from the ticks as far as
    // their size needs.
    static float labelInset(float R) { return 25.0f * std::clamp(R / 100.0f, 0.0f, 1.0f); }
};
