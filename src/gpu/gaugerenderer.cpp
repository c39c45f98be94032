#include "gaugerenderer.h"
#include "base/resultcolors.h"
#include "dialdrawing.h"
#include "gaugeentry.h"
#include "vectorpainter.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <optional>

using namespace DialDrawing;

namespace {

constexpr float kPi = float(M_PI);

// A dial of side s reaches overhang(s) = s / 10 + 6 beyond its square on each side.
double outerOf(double s)
{
    return s + 2 * double(GaugeRenderer::overhang(float(s)));
}

// The side of the largest dial whose square and bezel take room.
double sideFor(double room)
{
    return std::max(1.0, (room - 12) / 1.2);
}

// The caption's band: the text with 2 px above and below it, the 2 px colour line and 2 px under it.
double bandHeight(const VectorFont &font)
{
    const QFontMetricsF metrics(font.qfont());
    return metrics.ascent() + metrics.descent() + 8;
}

// Distance from a point to the farthest point of a box.
double farthest(const QPointF &c, const QRectF &b)
{
    const double dx = std::max(std::abs(b.left() - c.x()), std::abs(b.right() - c.x()));
    const double dy = std::max(std::abs(b.top() - c.y()), std::abs(b.bottom() - c.y()));
    return std::hypot(dx, dy);
}

// In the dial the value lives in its opening: below the hub's glow, and below the lines from the
// centre to the ends of the scale by the needle's reach (the needle lies there at either end). The
// place and size follow from the range alone; room is what the wider end of the range takes there.
// least: the smallest height of the digits' ink; 0: any size down to the smallest text, the value
// beside the dial then going without its unit where the unit does not fit.
GaugeRenderer::ValuePlace rangePlace(VectorPainter *p, const GaugeEntry &g,
                                     const GaugeRenderer::Placement &placement,
                                     const GaugeRenderer::Fonts &fonts, double least)
{
    using GR = GaugeRenderer;
    const QRectF &square = placement.square;
    const double cx = square.center().x();
    const double cy = square.center().y();
    const double R = GR::radius(float(square.width()));
    const double hubClear = GR::hubGlowRadius(square) + GR::TextGap;
    const double side = (GR::needleReach(float(R)) + GR::TextGap) * M_SQRT2;
    const double bottom = square.bottom() - cy - 1;
    const double full = fonts.value.pointSize();
    GR::ValuePlace place;
    place.font = fonts.value;
    if (!(full > 0))
        return place;
    p->setFont(fonts.value);
    // Height and width per pixel of font size; the width of the wider end of the range.
    const QStringList ends{GaugeDef::formatValue(g.minimum, g.decimals),
                           GaugeDef::formatValue(g.maximum, g.decimals)};
    const double perHeight = p->textBoundingBox(ends.first()).height() / full;
    double perWidth = 0;
    for (const QString &end : ends)
        perWidth = std::max(perWidth, double(p->textWidth(end)) / full);
    if (!(perHeight > 0) || !(perWidth > 0))
        return place;
    // The largest size that fits below the hub, inside the opening and above the square's bottom.
    double size =
        std::min({full, (bottom - hubClear) / perHeight, (bottom - side) / (perHeight + perWidth / 2)});
    const double height = perHeight * size;
    // At 0.5 R below the centre where the box fits there, else as little lower as it needs.
    double top = std::max({0.5 * R - height / 2, hubClear, side + perWidth * size / 2});
    top = std::min(top, bottom - height);
    double room = 2 * (top - side);
    place.at = QPointF(cx, cy + top + height / 2);
    // The font size whose digits are least high.
    const double leastSize = least / GR::digitsPerPixel(fonts.value);
    const bool readable = size >= 0.6 * full && size >= leastSize;
    // Too small to read in the dial: under the caption beside it, where it is larger.
    const QRectF aside = placement.aside.adjusted(4, GR::TextGap, -4, -GR::TextGap);
    if (!readable) {
        double asideSize = std::min({full, aside.height() / perHeight, aside.width() / perWidth});
        // The unit under the value there, as the dial is too small to show it: the value a little
        // smaller where both would not fit.
        VectorFont unitFont = fonts.unit;
        double unitHeight = 0;
        if (!g.unit.isEmpty() && !aside.isEmpty()) {
            for (float unitSize = unitFont.pointSize(); unitSize >= GR::MinTextSize; unitSize -= 0.5f) {
                unitFont.setPointSize(unitSize);
                p->setFont(unitFont);
                if (p->textWidth(g.unit) <= aside.width()) {
                    unitHeight = p->textBoundingBox(g.unit).height();
                    break;
                }
            }
        }
        const double withUnit =
            unitHeight > 0 ? std::min(asideSize, (aside.height() - unitHeight - GR::TextGap) / perHeight) : 0;
        if (withUnit >= GR::MinTextSize && withUnit > size)
            asideSize = withUnit;
        else if (least > 0 && !g.unit.isEmpty())
            asideSize = 0; // a reading is not written without its unit
        else
            unitHeight = 0;
        if (least > 0 && asideSize < leastSize) {
            place.shown = false;
            return place;
        }
        if (asideSize > size) {
            size = asideSize;
            room = aside.width();
            place.at = QPointF(aside.left(), aside.top() + perHeight * size / 2);
            place.aside = true;
            if (unitHeight > 0) {
                place.unit = g.unit;
                place.unitFont = unitFont;
                place.unitAt =
                    QPointF(aside.left(), aside.top() + perHeight * size + GR::TextGap + unitHeight / 2);
            }
        }
    }
    if (!(size >= GR::MinTextSize))
        return place;
    place.font.setPointSize(float(size));
    p->setFont(place.font);
    const double h = p->textBoundingBox(ends.first()).height();
    if (place.aside) {
        place.room = QRectF(place.at.x(), place.at.y() - h / 2, room, h);
    } else {
        const double w = std::min(room, double(std::max(p->textWidth(ends[0]), p->textWidth(ends[1]))));
        place.room = QRectF(place.at.x() - w / 2, place.at.y() - h / 2, w, h);
    }
    place.leastSize = least > 0 ? std::min(size, leastSize) : 0;
    place.shown = true;
    return place;
}

// Where no dial fits: the value and its unit as text in the reading room, on one line where they
// fit, else the unit under the value, else the value alone. The size follows from the range (its
// ends written as values), so a changing value keeps it.
GaugeRenderer::ValuePlace readingPlace(VectorPainter *p, const GaugeEntry &g,
                                       const GaugeRenderer::Placement &placement,
                                       const GaugeRenderer::Fonts &fonts, double least)
{
    using GR = GaugeRenderer;
    GR::ValuePlace place;
    place.font = fonts.value;
    place.text = true;
    const QRectF area = placement.reading.adjusted(GR::TextGap, GR::TextGap, -GR::TextGap, -GR::TextGap);
    // Up to twice the dial's value size: the text has the whole room.
    const double full = 2.0 * double(fonts.value.pointSize());
    if (area.isEmpty() || !(full > 0))
        return place;
    const double reference = 100;
    VectorFont valueFont = fonts.value;
    valueFont.setPointSize(float(reference));
    VectorFont unitFont = fonts.unit;
    unitFont.setPointSize(float(0.7 * reference));
    p->setFont(valueFont);
    const QStringList ends{GaugeDef::formatValue(g.minimum, g.decimals),
                           GaugeDef::formatValue(g.maximum, g.decimals)};
    double perValue = 0;
    for (const QString &end : ends)
        perValue = std::max(perValue, double(p->textWidth(end)) / reference);
    p->setFont(unitFont);
    const double perUnit = g.unit.isEmpty() ? 0 : double(p->textWidth(g.unit)) / reference;
    // Heights by the letters' ink above and below the baseline, not by the font's line: a value
    // is digits, which leave the line's ascent and descent empty.
    const QRectF valueInk = QFontMetricsF(valueFont.qfont()).tightBoundingRect(QStringLiteral("0123456789-"));
    const QRectF unitInk =
        g.unit.isEmpty() ? QRectF() : QFontMetricsF(unitFont.qfont()).tightBoundingRect(g.unit);
    const double perAscent = -valueInk.top() / reference;
    const double perHeight = perAscent + std::max(0.0, valueInk.bottom()) / reference;
    const double perUnitAscent = -unitInk.top() / reference;
    const double perUnitDescent = std::max(0.0, unitInk.bottom()) / reference;
    const double perUnitHeight = perUnitAscent + perUnitDescent;
    // On one line both stand on one baseline.
    const double perLineAscent = std::max(perAscent, perUnitAscent);
    const double perLineHeight = perLineAscent + std::max(perHeight - perAscent, perUnitDescent);
    const double perGap = 0.25;
    if (!(perHeight > 0) || !(perValue > 0))
        return place;
    const double oneLine =
        std::min({full, area.height() / perLineHeight, area.width() / (perValue + perGap + perUnit)});
    const double twoLines = std::min({full, area.height() / (perHeight + perGap + perUnitHeight),
                                      area.width() / std::max(perValue, perUnit)});
    const double alone = std::min({full, area.height() / perHeight, area.width() / perValue});
    enum class Layout
    {
        OneLine,
        TwoLines,
        Alone
    } layout;
    double size = 0;
    if (g.unit.isEmpty()) {
        layout = Layout::Alone;
        size = alone;
    } else if (1.25 * oneLine >= twoLines && (oneLine * perAscent >= least || twoLines <= oneLine)) {
        // One line unless two are much larger, or only two read.
        layout = Layout::OneLine;
        size = oneLine;
    } else {
        layout = Layout::TwoLines;
        size = twoLines;
    }
    // The digits never go below their least size: where the reading does not fit at it, the unit
    // gives way first (its start kept, elided to the room beside or under the value), and a value
    // too wide for its line is written shorter (fitValue).
    const double leastSize = std::ceil(2 * least / GR::digitsPerPixel(fonts.value)) / 2;
    size = std::floor(size * 2) / 2;
    double valueWidth = perValue * size;
    double unitWidth = perUnit * size;
    QString unit = g.unit;
    if (size < leastSize) {
        size = leastSize;
        if (area.height() < perHeight * size)
            return place;
        valueWidth = perValue * size;
        VectorFont unitAt = fonts.unit;
        unitAt.setPointSize(float(0.7 * size));
        const QFontMetricsF unitMetrics(unitAt.qfont());
        const QString unitStart =
            g.unit.size() <= GR::UnitLetters ? g.unit : g.unit.left(GR::UnitLetters) + QChar(0x2026);
        const double unitLeast = unitMetrics.horizontalAdvance(unitStart);
        const double gap = perGap * size;
        const bool lineFits = area.height() >= perLineHeight * size;
        const auto elide = [&](double width) {
            const QString text = unitMetrics.elidedText(g.unit, Qt::ElideRight, width);
            return unitMetrics.horizontalAdvance(text) < unitLeast || text.size() < unitStart.size()
                       ? unitStart
                       : text;
        };
        if (g.unit.isEmpty()) {
            layout = Layout::Alone;
            valueWidth = std::min(valueWidth, area.width());
        } else if (lineFits && valueWidth + gap + unitLeast <= area.width()) {
            layout = Layout::OneLine;
            unit = elide(area.width() - valueWidth - gap);
        } else if (area.height() >= (perHeight + perGap + perUnitHeight) * size) {
            layout = Layout::TwoLines;
            valueWidth = std::min(valueWidth, area.width());
            unit = elide(area.width());
        } else if (lineFits) {
            layout = Layout::OneLine;
            unit = unitStart;
            valueWidth = std::max(0.0, area.width() - gap - unitLeast);
        } else {
            layout = Layout::Alone;
            valueWidth = std::min(valueWidth, area.width());
        }
        unitWidth = unitMetrics.horizontalAdvance(unit);
    }
    if (!(size >= GR::MinTextSize))
        return place;
    place.font.setPointSize(float(size));
    place.leastSize = leastSize;
    const double valueHeight = perHeight * size;
    if (layout != Layout::Alone) {
        place.unit = unit;
        place.unitFont = fonts.unit;
        place.unitFont.setPointSize(float(0.7 * size));
    }
    // On their baselines, the block in the middle of the room: on one line the value ends where
    // the widest value of the range would, the unit after it; on two lines both are centred. A
    // value may take its line up to the room's edge.
    if (layout == Layout::TwoLines) {
        const double blockHeight = valueHeight + perGap * size + perUnitHeight * size;
        const double top = area.center().y() - blockHeight / 2;
        place.twoLines = true;
        place.at = QPointF(area.center().x(), top + perAscent * size);
        place.unitAt = QPointF(area.center().x(), top + valueHeight + perGap * size + perUnitAscent * size);
        place.room = QRectF(area.left(), top, area.width(), valueHeight);
    } else {
        const bool withUnit = !place.unit.isEmpty();
        const double blockWidth = valueWidth + (withUnit ? perGap * size + unitWidth : 0);
        const double ascent = (withUnit ? perLineAscent : perAscent) * size;
        const double blockHeight = (withUnit ? perLineHeight : perHeight) * size;
        const double left = std::max(area.left(), area.center().x() - blockWidth / 2);
        const double baseline = area.center().y() - blockHeight / 2 + ascent;
        place.at = QPointF(left + valueWidth, baseline);
        place.unitAt = QPointF(left + valueWidth + perGap * size, baseline);
        place.room =
            QRectF(area.left(), baseline - perAscent * size, place.at.x() - area.left(), valueHeight);
    }
    place.shown = true;
    return place;
}

// A text elided in its middle that still shows two letters of each of its ends.
bool showsEnds(const QString &elided, const QString &whole)
{
    const qsizetype at = elided.indexOf(QChar(0x2026));
    return elided == whole || (at >= 2 && elided.size() - at - 1 >= 2);
}

} // namespace

float GaugeRenderer::pointsToPixels(float points)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    double dpi = screen ? screen->physicalDotsPerInch() : 96.0;
    if (!std::isfinite(dpi) || dpi < 50 || dpi > 600)
        dpi = 96.0;
    return float(points * dpi / 72.0);
}

GaugeRenderer::Fonts GaugeRenderer::multiGaugeFonts()
{
    return Fonts{VectorFont(VectorFont::Face::DefaultBold, pointsToPixels(32)),
                 VectorFont(VectorFont::Face::RobotoRegular, pointsToPixels(12)),
                 VectorFont(VectorFont::Face::RobotoRegular, pointsToPixels(12)),
                 VectorFont(VectorFont::Face::RobotoRegular, pointsToPixels(14))};
}

GaugeRenderer::Fonts GaugeRenderer::fitted(const Fonts &fonts, float w)
{
    const float r = radius(w);
    const float big = std::clamp(r / 180.0f, 0.35f, 1.0f);
    const float small = std::clamp(r / 100.0f, 0.6f, 1.0f);
    Fonts out = fonts;
    out.value.setPointSize(fonts.value.pointSize() * big);
    out.unit.setPointSize(fonts.unit.pointSize() * small);
    out.tick.setPointSize(fonts.tick.pointSize() * small);
    out.caption.setPointSize(fonts.caption.pointSize() * small);
    return out;
}

QStringList GaugeRenderer::tickLabels(const QList<double> &ticks)
{
    double span = 0;
    for (const double t : ticks)
        span = std::max(span, std::abs(t));
    const double tolerance = std::max(span, 1e-12) * 1e-9;
    int decimals = 0;
    for (; decimals < 6; ++decimals) {
        const double scale = std::pow(10.0, decimals);
        bool exact = true;
        for (const double t : ticks) {
            if (std::isfinite(t) && std::abs(std::round(t * scale) / scale - t) > tolerance) {
                exact = false;
                break;
            }
        }
        if (exact)
            break;
    }
    QStringList out;
    out.reserve(ticks.size());
    for (const double t : ticks) {
        // Tiny residues of the division's arithmetic print as 0, never as "-0".
        const double v = std::abs(t) <= tolerance ? 0.0 : t;
        if (decimals == 0)
            out << QString::number(qint64(std::clamp(v, -9.0e15, 9.0e15)));
        else
            out << QString::number(v, 'f', decimals);
    }
    return out;
}

GaugeRenderer::Placement GaugeRenderer::place(const QRectF &cell, const Fonts &fonts)
{
    Placement out;
    // The cell less 4 px all round.
    const QRectF inner = cell.adjusted(4, 4, -4, -4);
    const double width = std::max(0.0, inner.width());
    const double height = std::max(0.0, inner.height());
    // The caption's size follows the dial the cell would hold without it.
    const double plain = sideFor(std::min(width, height));
    out.captionFont = fonts.caption;
    out.captionFont.setPointSize(fonts.caption.pointSize() *
                                 std::clamp(radius(float(plain)) / 100.0f, SmallestCaption, 1.0f));
    const double band = bandHeight(out.captionFont);
    const double gap = 4;
    // Beside the dial: room for about eight letters at least, for about eighteen where the dial
    // keeps its size.
    const double beside = 5 * double(out.captionFont.pointSize());
    const auto squareIn = [](const QRectF &outerBox, double side) {
        QRectF square(0, 0, side, side);
        square.moveCenter(outerBox.center());
        return square;
    };
    if (width - height >= beside + gap && band > 0.1 * height) {
        // Wide cell, where a caption above would cost the dial much: the dial as high as the
        // cell, the caption at its left.
        const double side = sideFor(height);
        const double outer = outerOf(side);
        const double column =
            std::max(beside, std::min(12 * double(out.captionFont.pointSize()), width - outer - gap));
        const double left = std::max(inner.center().x() - outer / 2, inner.left() + column + gap);
        const QRectF outerBox(left, inner.center().y() - outer / 2, outer, outer);
        out.square = squareIn(outerBox, side);
        out.caption = QRectF(left - gap - column, outerBox.top(), column, band);
        out.aside = QRectF(out.caption.left(), out.caption.bottom(), column,
                           std::max(0.0, outerBox.bottom() - out.caption.bottom()));
        // Where no dial fits, the reading goes right of the caption or under it across the cell,
        // wherever it is larger: a reading runs about four times as wide as it is high.
        const QRectF right(out.caption.right() + gap, inner.top(),
                           std::max(0.0, inner.right() - out.caption.right() - gap), height);
        const QRectF under(inner.left(), out.caption.bottom(), width,
                           std::max(0.0, inner.bottom() - out.caption.bottom()));
        const auto textSize = [](const QRectF &r) { return std::min(r.height(), r.width() / 4); };
        out.reading = textSize(under) > textSize(right) ? under : right;
        return out;
    }
    // Otherwise the caption above the dial, both together in the middle of the cell. Where the dial
    // would be smaller than the caption's band, no dial fits: the caption at the top and the reading
    // as text under it. A grid's cells are never smaller than smallestCell, which holds both; a
    // smaller cell shows the reading alone.
    if (height - band < band) {
        if (height - band >= MinTextSize + 2 * TextGap) {
            out.caption = QRectF(inner.left(), inner.top(), width, band);
            out.reading = QRectF(inner.left(), inner.top() + band, width, height - band);
        } else {
            out.reading = QRectF(inner.left(), inner.top(), width, height);
        }
        out.square = squareIn(out.reading, sideFor(std::min(width, out.reading.height())));
        return out;
    }
    const double side = sideFor(std::min(width, height - band));
    const double outer = outerOf(side);
    const double top = inner.center().y() - (band + outer) / 2;
    out.caption = QRectF(inner.left(), top, width, band);
    out.square = squareIn(QRectF(inner.center().x() - outer / 2, top + band, outer, outer), side);
    out.reading = QRectF(inner.left(), out.caption.bottom(), width, inner.bottom() - out.caption.bottom());
    return out;
}

GaugeRenderer::Placement GaugeRenderer::dialOnly(const QRectF &square)
{
    Placement out;
    out.square = square;
    return out;
}

GaugeRenderer::Caption GaugeRenderer::caption(VectorPainter *p, const GaugeEntry &g,
                                              const Placement &placement)
{
    Caption c;
    const QRectF &band = placement.caption;
    const float room = float(band.width()) - 8;
    if (g.label.isEmpty() || room <= 0 || band.height() <= 0)
        return c;
    // Long captions are elided: every caption of a grid keeps one size. A caption keeps at least
    // the letters that tell it from the grid's other captions, where they fit.
    const qsizetype keep = g.distinct < 0 ? g.label.size() : std::min<qsizetype>(g.distinct, g.label.size());
    const auto elided = [&](const QFontMetricsF &metrics, double width) {
        const QString text = metrics.elidedText(g.label, Qt::ElideRight, width);
        const QString least = keep < g.label.size() ? g.label.left(keep) + QChar(0x2026) : g.label;
        const qsizetype at = text.indexOf(QChar(0x2026));
        if (text == g.label || at < 0 || at >= keep || metrics.horizontalAdvance(least) > width)
            return text;
        return least;
    };
    c.font = placement.captionFont;
    p->setFont(c.font);
    const QFontMetricsF metrics(c.font.qfont());
    c.text = elided(metrics, room);
    if (!g.source.isEmpty()) {
        // A repeated caption must say where it comes from: the source after the whole caption,
        // in a smaller size where needed; else the source first and the caption after it as far
        // as it goes (the sources of one caption differ at their start).
        const QString whole = g.label + QStringLiteral(" (") + g.source + QLatin1Char(')');
        const float smallest = std::max(MinTextSize, c.font.pointSize() * 0.75f);
        VectorFont font = c.font;
        for (float size = font.pointSize(); size >= smallest; size -= 0.5f) {
            font.setPointSize(size);
            if (QFontMetricsF(font.qfont()).horizontalAdvance(whole) <= room)
                break;
        }
        const QFontMetricsF small(font.qfont());
        c.font = font;
        p->setFont(c.font);
        if (small.horizontalAdvance(whole) <= room) {
            c.text = whole;
        } else {
            // The caption whole after its source's two ends; else the start of the caption that
            // tells it from the grid's other captions, and the source in what is left; down to two
            // letters of each of the source's ends, else the least of the source that tells it
            // from the caption's other sources; else the caption alone (its colour line still
            // tells the source).
            // The source never takes the room of what the gauge measures: its ends only where
            // the caption keeps some letters more than those that tell it apart, else its tag.
            const qsizetype quantity = std::max<qsizetype>(keep, QuantityLetters);
            QStringList least{g.label};
            if (quantity < g.label.size())
                least << g.label.left(quantity) + QChar(0x2026);
            bool withSource = false;
            for (const QString &shown : std::as_const(least)) {
                // The elided source can come out wider than asked: narrowed until the caption fits.
                const QString after = QStringLiteral(": ") + shown;
                QString source;
                for (double width = room - small.horizontalAdvance(after); width > 0; width -= 1) {
                    source = small.elidedText(g.source, Qt::ElideMiddle, width);
                    if (small.horizontalAdvance(source + after) <= room || !showsEnds(source, g.source))
                        break;
                }
                if (showsEnds(source, g.source) && small.horizontalAdvance(source + after) <= room) {
                    const QString before = source + QStringLiteral(": ");
                    c.text = before + elided(small, room - small.horizontalAdvance(before));
                    withSource = true;
                    break;
                }
            }
            if (!withSource && !g.sourceTag.isEmpty()) {
                // Down to the smallest text where needed: the caption alone would read like the
                // same caption of another source.
                const QString before = g.sourceTag + QStringLiteral(": ");
                VectorFont tagged = font;
                for (float size = font.pointSize(); size >= MinTextSize && !withSource; size -= 0.5f) {
                    tagged.setPointSize(size);
                    const QFontMetricsF metrics(tagged.qfont());
                    if (metrics.horizontalAdvance(before + least.last()) <= room) {
                        c.font = tagged;
                        p->setFont(c.font);
                        c.text = before + elided(metrics, room - metrics.horizontalAdvance(before));
                        withSource = true;
                    }
                }
            }
            if (!withSource)
                c.text = elided(small, room);
        }
    }
    if (c.text.isEmpty())
        return Caption();
    p->setTextAlign(VectorPainter::Align::Left);
    p->setTextBaseline(VectorPainter::Baseline::Top);
    c.at = QPointF(band.x() + 4, band.y() + 2);
    c.box = p->textBoundingBox(c.text, float(c.at.x()), float(c.at.y()));
    // On whole pixels, so it is drawn crisp.
    c.line = QRectF(band.x(), std::ceil(c.box.bottom()) + 1, band.width(), 2);
    return c;
}

GaugeRenderer::DialTexts GaugeRenderer::dialTexts(VectorPainter *p, const GaugeEntry &g, const QRectF &square,
                                                  const Fonts &fonts, bool singleInWindow)
{
    return dialTexts(p, g, dialOnly(square), fonts, singleInWindow);
}

GaugeRenderer::DialTexts GaugeRenderer::dialTexts(VectorPainter *p, const GaugeEntry &g,
                                                  const Placement &placement, const Fonts &fonts,
                                                  bool singleInWindow)
{
    DialTexts out;
    const QRectF &square = placement.square;
    const double cx = square.center().x();
    const double cy = square.center().y();
    const float R = radius(float(square.width()));
    // Laid out around the centre (0, 0), then moved onto the dial.
    const QPointF c(0, 0);
    Placement local = placement;
    local.square = QRectF(-square.width() / 2, -square.height() / 2, square.width(), square.height());
    local.caption.translate(-cx, -cy);
    local.aside.translate(-cx, -cy);
    // Texts stay inside the ticks' inner ends and off the box around the hub's glow.
    const double ring = R - R / 6;
    const double hubClear = hubGlowRadius(square) + TextGap;
    const QRectF hubBox(-hubClear, -hubClear, 2 * hubClear, 2 * hubClear);
    QList<QRectF> taken;
    // The value's room in the dial, whatever the value.
    ValuePlace value = rangePlace(p, g, local, fonts, leastDigits(local));
    if (!value.shown)
        value = rangePlace(p, g, local, fonts, 0);
    if (value.shown && !value.aside)
        taken.append(value.room);
    const auto fits = [&](const QRectF &b) {
        if (farthest(c, b) > ring || b.intersects(hubBox))
            return false;
        return std::none_of(taken.cbegin(), taken.cend(), [&](const QRectF &other) {
            return other.adjusted(-TextGap, -TextGap, TextGap, TextGap).intersects(b);
        });
    };

    // Tick labels on their ticks' lines from the centre, 25 px in from the ticks (less on small
    // dials); one that reaches past the ticks moves in, and one with something in its way moves in
    // by up to its height.
    const QList<double> majors = g.scaleDiv.ticks(QwtScaleDiv::MajorTick);
    const QStringList texts = tickLabels(majors);
    QList<std::pair<qsizetype, TickLabel>> placed;
    const auto labelAt = [&](qsizetype i,
                             const VectorFont &font) -> std::optional<std::pair<QPointF, QRectF>> {
        p->setFont(font);
        p->setTextAlign(VectorPainter::Align::Center);
        p->setTextBaseline(VectorPainter::Baseline::Middle);
        const double theta = GaugeEntry::angleOf(majors[i], g.minimum, g.maximum);
        const auto at = [&](double rho) {
            const QPointF point = dialPoint(0, 0, rho, theta);
            // The glow copies reach 1 px further.
            return std::pair{
                point,
                p->textBoundingBox(texts[i], float(point.x()), float(point.y())).adjusted(-1, -1, 1, 1)};
        };
        double rho = R - R / 6 - labelInset(R);
        auto label = at(rho);
        for (int round = 0; round < 12; ++round) {
            const double past = farthest(c, label.second) - ring;
            if (!(past > 0))
                break;
            rho -= past + 0.25;
            label = at(rho);
        }
        const double lowest = rho - label.second.height();
        for (; rho >= lowest && rho > 0; rho -= 0.5) {
            label = at(rho);
            if (fits(label.second))
                return label;
        }
        return std::nullopt;
    };
    const auto placeLabel = [&](qsizetype i, bool end) {
        // Where the full size does not fit, an end of the scale may take a smaller one.
        VectorFont font = fonts.tick;
        const float smallest =
            end ? std::max(MinTextSize, 0.7f * fonts.tick.pointSize()) : fonts.tick.pointSize();
        for (float size = fonts.tick.pointSize(); size >= smallest; size *= 0.85f) {
            font.setPointSize(size);
            if (const auto label = labelAt(i, font)) {
                placed.append({i, TickLabel{texts[i], label->first, label->second, font}});
                taken.append(label->second);
                return;
            }
        }
    };
    // The two ends of the scale first, then the unit, then the ticks between.
    if (!majors.isEmpty())
        placeLabel(0, true);
    if (majors.size() > 1)
        placeLabel(majors.size() - 1, true);

    // The unit above the hub: where the top labels would run into it, lower (down to the hub's
    // glow), or a little smaller; else those labels give way; where it fits nowhere it is left out.
    // Under a value beside the dial, the unit is written there instead.
    if (!g.unit.isEmpty() && !(value.aside && !value.unit.isEmpty())) {
        QList<QRectF> between;
        for (qsizetype i = 1; i + 1 < majors.size(); ++i) {
            if (const auto label = labelAt(i, fonts.tick))
                between.append(label->second);
        }
        const double y0 = singleInWindow ? -0.15 * cy : -0.35 * double(R);
        const float smallest = std::max(MinTextSize, 0.6f * fonts.unit.pointSize());
        struct Candidate
        {
            VectorFont font;
            QPointF at;
            QRectF box;
        };
        std::optional<Candidate> chosen;
        std::optional<Candidate> crowding;
        VectorFont font = fonts.unit;
        for (float size = fonts.unit.pointSize(); size >= smallest && !chosen; size *= 0.9f) {
            font.setPointSize(size);
            p->setFont(font);
            p->setTextAlign(VectorPainter::Align::Center);
            p->setTextBaseline(VectorPainter::Baseline::Middle);
            // The glow copies reach half a pixel to each side.
            const QRectF atY0 = p->textBoundingBox(g.unit, 0, float(y0)).adjusted(-0.5, 0, 0.5, 0);
            const double lowest = -hubClear - atY0.bottom();
            for (const double shift : {std::min(0.0, lowest), lowest}) {
                const QRectF box = atY0.translated(0, shift);
                if (!fits(box))
                    continue;
                const Candidate candidate{font, QPointF(0, y0 + shift), box};
                const bool clear = std::none_of(between.cbegin(), between.cend(), [&](const QRectF &label) {
                    return label.adjusted(-TextGap, -TextGap, TextGap, TextGap).intersects(box);
                });
                // Below four fifths of its size the unit no longer shrinks for the labels.
                if (clear || (!crowding && size < 0.8f * fonts.unit.pointSize())) {
                    chosen = candidate;
                    break;
                }
                if (!crowding)
                    crowding = candidate;
            }
        }
        if (!chosen)
            chosen = crowding;
        if (chosen) {
            out.unit = g.unit;
            out.unitFont = chosen->font;
            out.unitAt = chosen->at + QPointF(cx, cy);
            out.unitBox = chosen->box.translated(cx, cy);
            taken.append(chosen->box);
        }
    }
    for (qsizetype i = 1; i + 1 < majors.size(); ++i)
        placeLabel(i, false);
    // In the scale's order.
    std::sort(placed.begin(), placed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &label : std::as_const(placed)) {
        TickLabel tick = label.second;
        tick.at += QPointF(cx, cy);
        tick.box.translate(cx, cy);
        out.ticks.append(tick);
    }
    return out;
}

void GaugeRenderer::drawStatic(VectorPainter *p, const GaugeEntry &g, const Placement &placement,
                               const Fonts &fonts, bool singleInWindow)
{
    drawDial(p, g, placement, fonts, singleInWindow);
    drawCaption(p, g, placement);
}

void GaugeRenderer::drawDial(VectorPainter *p, const GaugeEntry &g, const Placement &placement,
                             const Fonts &fonts, bool singleInWindow)
{
    // No dial where it would not show its value: the reading is written as text instead.
    if (dialFits(p, g, placement, fonts))
        drawFittedDial(p, g, placement, fonts, singleInWindow);
}

void GaugeRenderer::drawFittedDial(VectorPainter *p, const GaugeEntry &g, const Placement &placement,
                                   const Fonts &fonts, bool singleInWindow)
{
    const QRectF &square = placement.square;
    const float w = float(square.width());
    const float cx = float(square.center().x());
    const float cy = float(square.center().y());
    const float a = lineUnit(w);
    const float R = radius(w);
    const float start = 3 * kPi / 4;
    const float end = kPi / 4;

    // Bezel ring
    const float d = R + 2 * a;
    p->beginPath();
    p->circle(cx, cy, d);
    p->setStrokeStyle(VectorPainter::radialGradient(cx - 0.2f * d, cy - 0.2f * d, 0.3f * d, 1.2f * d,
                                                    rgba(60, 60, 60, 255), rgba(20, 20, 20, 255)));
    p->setLineWidth(3 * a);
    p->stroke();

    // Dial arcs
    p->setLineCap(VectorPainter::LineCap::Round);
    p->setLineJoin(VectorPainter::LineJoin::Round);
    p->beginPath();
    p->arc(cx, cy, R, start, end, VectorPainter::Winding::Clockwise);
    p->setStrokeStyle(rgba(255, 48, 48, 255));
    p->setLineWidth(a);
    p->stroke();
    p->beginPath();
    p->arc(cx, cy, R - 2, start, end, VectorPainter::Winding::Clockwise);
    p->setStrokeStyle(rgba(80, 0, 0, 255));
    p->setLineWidth(a / 2);
    p->stroke();
    for (const auto &[width, alpha] : {std::pair{4 + a / 2, 50}, std::pair{2 + a / 2, 25}}) {
        p->beginPath();
        p->circle(cx, cy, R - 2 * a);
        p->setStrokeStyle(rgba(80, 20, 20, alpha));
        p->setLineWidth(width);
        p->stroke();
    }

    // Major ticks and their labels
    const float t = (R / 20 + 1) * 0.4f;
    const float inner = R - R / 6;
    const QList<double> majors = g.scaleDiv.ticks(QwtScaleDiv::MajorTick);
    for (const double m : majors) {
        const double theta = GaugeEntry::angleOf(m, g.minimum, g.maximum);
        const QPointF outer = dialPoint(cx, cy, R - 1, theta);
        const QPointF in = dialPoint(cx, cy, inner, theta);
        strokeLine(p, outer, in, rgba(255, 70, 70, 80), 4 + t);
        strokeLine(p, outer, in, rgba(255, 70, 70, 40), 2 + t);
        strokeLine(p, outer, in, rgba(255, 70, 70, 255), t);
    }
    const DialTexts texts = dialTexts(p, g, placement, fonts, singleInWindow);
    p->setTextAlign(VectorPainter::Align::Center);
    p->setTextBaseline(VectorPainter::Baseline::Middle);
    for (const TickLabel &label : texts.ticks) {
        const QString &text = label.text;
        const QPointF at = label.at;
        p->setFont(label.font);
        p->setFillStyle(rgba(255, 70, 70, 100));
        for (int j = 0; j <= 2; ++j) {
            const float o = 0.5f * j;
            p->fillText(text, at.x() + o, at.y());
            p->fillText(text, at.x() - o, at.y());
            p->fillText(text, at.x(), at.y() + o);
            p->fillText(text, at.x(), at.y() - o);
        }
        p->setFillStyle(rgba(255, 70, 70, 255));
        p->fillText(text, at);
    }

    if (!texts.unit.isEmpty()) {
        const float ux = float(texts.unitAt.x());
        const float uy = float(texts.unitAt.y());
        p->setFont(texts.unitFont);
        p->setFillStyle(rgba(255, 70, 70, 80));
        for (int i = 0; i <= 1; ++i) {
            p->fillText(texts.unit, ux + 0.5f * i, uy);
            p->fillText(texts.unit, ux - 0.5f * i, uy);
        }
        p->setFillStyle(rgba(255, 90, 90, 255));
        p->fillText(texts.unit, ux, uy);
    }
}

void GaugeRenderer::drawCaption(VectorPainter *p, const GaugeEntry &g, const Placement &placement)
{
    const Caption c = caption(p, g, placement);
    if (!c.text.isEmpty()) {
        const QRectF &band = placement.caption;
        p->beginPath();
        p->rect(float(band.x()), float(band.y()), float(band.width()), float(band.height()));
        p->setFillStyle(rgba(0, 0, 0, 160));
        p->fill();
        p->setFont(c.font);
        p->setFillStyle(QColor(Qt::white));
        p->setTextAlign(VectorPainter::Align::Left);
        p->setTextBaseline(VectorPainter::Baseline::Top);
        p->fillText(c.text, c.at);
        // The result's colour in every window: a line under the caption, clear of its letters.
        if (!g.resultName.isEmpty()) {
            p->beginPath();
            p->rect(float(c.line.x()), float(c.line.y()), float(c.line.width()), float(c.line.height()));
            p->setFillStyle(g.colour.isValid() ? g.colour : ResultColors::colorFor(g.resultName));
            p->fill();
        }
    }
}

void GaugeRenderer::drawDynamic(VectorPainter *p, const GaugeEntry &g, const Placement &placement,
                                const Fonts &fonts)
{
    drawNeedle(p, g, placement.square);
    drawValue(p, g, placement, fonts);
}

void GaugeRenderer::needleShapes(const GaugeEntry &g, const QRectF &square,
                                 const std::function<void(const Shape &)> &out)
{
    needleOnlyShapes(g, square, out);
    hubShapes(square, out);
}

void GaugeRenderer::needleOnlyShapes(const GaugeEntry &g, const QRectF &square,
                                     const std::function<void(const Shape &)> &out)
{
    const float w = float(square.width());
    const float cx = float(square.center().x());
    const float cy = float(square.center().y());
    const float R = radius(w);
    const auto solid = [&out](QPolygonF polygon, const QColor &c) {
        out(Shape{std::move(polygon), c, c, {}, 0, 0});
    };

    // Needle and hub as convex polygons: one pass each, no stencil.
    const QPointF centre(cx, cy);
    const QPointF tip = dialPoint(cx, cy, 0.85f * R, std::isfinite(g.angle) ? g.angle : 0.0);
    const float e = (R / 20 + 1) * 0.4f;
    solid(capsule(centre, tip, 6 + e), rgba(255, 70, 70, 90));
    solid(capsule(centre, tip, 4 + e), rgba(255, 70, 70, 60));
    solid(capsule(centre, tip, 2 + e), rgba(255, 70, 70, 30));
    solid(capsule(centre, tip, e), rgba(255, 70, 70, 255));
}

void GaugeRenderer::hubShapes(const QRectF &square, const std::function<void(const Shape &)> &out)
{
    const float cx = float(square.center().x());
    const float cy = float(square.center().y());
    const QPointF centre(cx, cy);
    const float h = hubRadius(square);
    for (const auto &[grow, alpha] : {std::pair{9.0f, 120}, std::pair{6.0f, 80}, std::pair{3.0f, 40}}) {
        const QColor c = rgba(255, 70, 70, alpha);
        out(Shape{disc(centre, h + grow), c, c, {}, 0, 0});
    }
    out(Shape{disc(centre, h), rgba(255, 100, 100, 255), rgba(100, 20, 20, 255), QPointF(cx, cy - 0.3f * h),
              0.5f * h, 1.5f * h});
    const QColor highlight = rgba(255, 150, 150, 180);
    out(Shape{disc(QPointF(cx - 0.3f * h, cy - 0.3f * h), 0.4f * h), highlight, highlight, {}, 0, 0});
}

void GaugeRenderer::drawNeedle(VectorPainter *p, const GaugeEntry &g, const QRectF &square)
{
    needleShapes(g, square, [p](const Shape &s) {
        if (s.outer > s.inner)
            p->setFillStyle(VectorPainter::radialGradient(float(s.centre.x()), float(s.centre.y()), s.inner,
                                                          s.outer, s.start, s.end));
        else
            p->setFillStyle(s.start);
        p->fillConvex(s.polygon);
    });
}

void GaugeRenderer::drawValue(VectorPainter *p, const GaugeEntry &g, const Placement &placement,
                              const Fonts &fonts)
{
    drawValue(p, g, rangeValuePlace(p, g, placement, fonts));
}

void GaugeRenderer::drawValue(VectorPainter *p, const GaugeEntry &g, const ValuePlace &rangePlace)
{
    const ValuePlace place = fitValue(p, rangePlace, GaugeDef::formatValue(g.value, g.decimals));
    if (!place.shown)
        return;
    const QString &value = place.value;
    p->setFillStyle(rgba(255, 90, 90, 255));
    if (place.text) {
        const auto align = place.twoLines ? VectorPainter::Align::Center : VectorPainter::Align::Right;
        p->setFont(place.font);
        p->setTextAlign(align);
        p->setTextBaseline(VectorPainter::Baseline::Alphabetic);
        p->fillText(value, place.at);
        if (!place.unit.isEmpty()) {
            p->setFont(place.unitFont);
            p->setTextAlign(place.twoLines ? VectorPainter::Align::Center : VectorPainter::Align::Left);
            p->fillText(place.unit, place.unitAt);
        }
        return;
    }
    p->setFont(place.font);
    p->setTextAlign(place.aside ? VectorPainter::Align::Left : VectorPainter::Align::Center);
    p->setTextBaseline(VectorPainter::Baseline::Middle);
    p->fillText(value, place.at);
    if (!place.unit.isEmpty()) {
        p->setFont(place.unitFont);
        p->fillText(place.unit, place.unitAt);
    }
}

QList<GaugeRenderer::TickLabel> GaugeRenderer::shownTickLabels(VectorPainter *p, const GaugeEntry &g,
                                                               const QRectF &square, const Fonts &fonts,
                                                               bool singleInWindow)
{
    return dialTexts(p, g, square, fonts, singleInWindow).ticks;
}

QList<QRectF> GaugeRenderer::lowerTickLabelBoxes(VectorPainter *p, const GaugeEntry &g, const QRectF &square,
                                                 const Fonts &fonts, bool singleInWindow)
{
    const float cy = float(square.center().y());
    QList<QRectF> boxes;
    for (const TickLabel &label : shownTickLabels(p, g, square, fonts, singleInWindow)) {
        if (label.box.bottom() >= cy) // in the lower half, beside the value
            boxes.append(label.box);
    }
    return boxes;
}

double GaugeRenderer::digitsPerPixel(const VectorFont &valueFont)
{
    // The fonts of a process are few: their digits are measured once.
    thread_local QHash<QString, double> measured;
    const QString face = valueFont.family() + QString::number(valueFont.qfont().weight());
    const auto it = measured.constFind(face);
    if (it != measured.constEnd())
        return *it;
    VectorFont font = valueFont;
    font.setPointSize(100);
    const double per = QFontMetricsF(font.qfont()).tightBoundingRect(QStringLiteral("0")).height() / 100;
    measured.insert(face, per);
    return per;
}

double GaugeRenderer::leastDigits(const Placement &placement)
{
    if (placement.caption.isEmpty())
        return MinDigits;
    return std::max(double(MinDigits), QFontMetricsF(placement.captionFont.qfont()).capHeight());
}

QSizeF GaugeRenderer::smallestCell(const Fonts &fonts)
{
    // A caption of about ten letters in its smallest size, and under it a reading as wide as the
    // demonstration's widest ("-0000.00 [kg/h]") in digits as high as the caption's letters.
    struct Measured
    {
        float caption = -1, value = -1, unit = -1;
        QSizeF cell;
    };
    thread_local Measured last;
    if (last.caption == fonts.caption.pointSize() && last.value == fonts.value.pointSize() &&
        last.unit == fonts.unit.pointSize())
        return last.cell;
    VectorFont caption = fonts.caption;
    caption.setPointSize(fonts.caption.pointSize() * SmallestCaption);
    const QFontMetricsF captionMetrics(caption.qfont());
    const double digits = std::max(double(MinDigits), captionMetrics.capHeight());
    VectorFont value = fonts.value;
    const double size = std::ceil(2 * digits / digitsPerPixel(fonts.value)) / 2;
    value.setPointSize(float(size));
    VectorFont unit = fonts.unit;
    unit.setPointSize(float(0.7 * size));
    const QFontMetricsF valueMetrics(value.qfont());
    const QFontMetricsF unitMetrics(unit.qfont());
    const QString unitText = QStringLiteral("[kg/h]");
    const double line = std::max(-valueMetrics.tightBoundingRect(QStringLiteral("0123456789-")).top(),
                                 -unitMetrics.tightBoundingRect(unitText).top()) +
                        std::max(0.0, unitMetrics.tightBoundingRect(unitText).bottom());
    const double reading = valueMetrics.horizontalAdvance(QStringLiteral("-0000.00")) + 0.25 * size +
                           unitMetrics.horizontalAdvance(unitText) + 2 * TextGap;
    const double label = captionMetrics.horizontalAdvance(QStringLiteral("INJCRV_QMI")) + 8;
    // The cell's 4 px all round, a pixel for rounding.
    const QSizeF cell(std::ceil(std::max(reading, label) + 8 + 1),
                      std::ceil(bandHeight(caption) + line + 2 * TextGap + 8 + 1));
    last = Measured{fonts.caption.pointSize(), fonts.value.pointSize(), fonts.unit.pointSize(), cell};
    return cell;
}

GaugeRenderer::ValuePlace GaugeRenderer::rangeValuePlace(VectorPainter *p, const GaugeEntry &g,
                                                         const Placement &placement, const Fonts &fonts)
{
    // In the dial or beside it, with its unit, in digits as high as the caption's letters; else as
    // text; where neither fits, the dial shows what it can.
    const double least = leastDigits(placement);
    ValuePlace dial = rangePlace(p, g, placement, fonts, least);
    if (dial.shown && (g.unit.isEmpty() || !dial.unit.isEmpty() ||
                       !dialTexts(p, g, placement, fonts, false).unit.isEmpty()))
        return dial;
    const ValuePlace text = readingPlace(p, g, placement, fonts, least);
    if (text.shown)
        return text;
    return rangePlace(p, g, placement, fonts, 0);
}

bool GaugeRenderer::dialFits(VectorPainter *p, const GaugeEntry &g, const Placement &placement,
                             const Fonts &fonts)
{
    return !rangeValuePlace(p, g, placement, fonts).text;
}

GaugeRenderer::ValuePlace GaugeRenderer::valuePlace(VectorPainter *p, const GaugeEntry &g,
                                                    const Placement &placement, const Fonts &fonts,
                                                    const QString &value)
{
    return fitValue(p, rangeValuePlace(p, g, placement, fonts), value);
}

GaugeRenderer::ValuePlace GaugeRenderer::fitValue(VectorPainter *p, ValuePlace place, const QString &value)
{
    place.value = value;
    if (!place.shown)
        return place;
    // A text wider than its room is narrowed to it (fonts come in whole pixels), not below the
    // digits' least size.
    p->setFont(place.font);
    const double room = place.room.width();
    const double width = p->textWidth(value);
    if (width <= room)
        return place;
    const double least = std::max(double(MinTextSize), place.leastSize);
    for (double size = std::floor(place.font.pointSize() * room / width); size >= least; size -= 1) {
        place.font.setPointSize(float(size));
        p->setFont(place.font);
        if (p->textWidth(value) <= room)
            return place;
    }
    if (!(place.leastSize > 0)) {
        place.shown = false;
        return place;
    }
    // Still too wide at the least size: fewer significant digits, in exponent form where that is
    // shorter; the shortest where none fits.
    place.font.setPointSize(float(place.leastSize));
    p->setFont(place.font);
    bool number = false;
    const double v = value.toDouble(&number);
    if (!number)
        return place;
    for (int digits = 6; digits >= 1; --digits) {
        place.value = QString::number(v, 'g', digits);
        if (p->textWidth(place.value) <= room)
            break;
    }
    return place;
}

QRectF GaugeRenderer::valueBox(VectorPainter *p, const GaugeEntry &g, const Placement &placement,
                               const Fonts &fonts)
{
    const ValuePlace place = valuePlace(p, g, placement, fonts, GaugeDef::formatValue(g.value, g.decimals));
    if (!place.shown)
        return {};
    const QString &value = place.value;
    if (place.text) {
        // The letters' ink, as the room was measured.
        const auto ink = [](const VectorFont &font, const QString &text, QPointF at, double alignedAt) {
            const QFontMetricsF metrics(font.qfont());
            return metrics.tightBoundingRect(text).translated(
                at - QPointF(alignedAt * metrics.horizontalAdvance(text), 0));
        };
        QRectF box = ink(place.font, value, place.at, place.twoLines ? 0.5 : 1.0);
        if (!place.unit.isEmpty())
            box |= ink(place.unitFont, place.unit, place.unitAt, place.twoLines ? 0.5 : 0.0);
        return box;
    }
    p->setFont(place.font);
    p->setTextAlign(place.aside ? VectorPainter::Align::Left : VectorPainter::Align::Center);
    p->setTextBaseline(VectorPainter::Baseline::Middle);
    QRectF box = p->textBoundingBox(value, float(place.at.x()), float(place.at.y()));
    if (!place.unit.isEmpty()) {
        p->setFont(place.unitFont);
        box |= p->textBoundingBox(place.unit, float(place.unitAt.x()), float(place.unitAt.y()));
    }
    return box;
}
