#include "gaugerenderer.h"
#include "base/resultcolors.h"
#include "dialdrawing.h"
#include "gaugeentry.h"
#include "vectorpainter.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

using namespace DialDrawing;

namespace {

constexpr float kPi = float(M_PI);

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

void GaugeRenderer::drawStatic(VectorPainter *p, const GaugeEntry &g, const QRectF &square,
                               const Fonts &fonts, bool singleInWindow)
{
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
    for (const TickLabel &label : shownTickLabels(p, g, square, fonts)) {
        const QString &text = label.text;
        const QPointF at = label.at;
        p->setFont(fonts.tick);
        p->setTextAlign(VectorPainter::Align::Center);
        p->setTextBaseline(VectorPainter::Baseline::Middle);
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

    if (!g.unit.isEmpty()) {
        const float uy = singleInWindow ? 0.85f * cy : cy - 0.35f * R;
        p->setFont(fonts.unit);
        p->setTextAlign(VectorPainter::Align::Center);
        p->setTextBaseline(VectorPainter::Baseline::Middle);
        p->setFillStyle(rgba(255, 70, 70, 80));
        for (int i = 0; i <= 1; ++i) {
            p->fillText(g.unit, cx + 0.5f * i, uy);
            p->fillText(g.unit, cx - 0.5f * i, uy);
        }
        p->setFillStyle(rgba(255, 90, 90, 255));
        p->fillText(g.unit, cx, uy);
    }

    if (!g.label.isEmpty()) {
        p->beginPath();
        p->rect(float(square.x()), float(square.y()), w, 18);
        p->setFillStyle(rgba(0, 0, 0, 160));
        p->fill();
        // Long captions shrink to fit the strip instead of being cut off.
        VectorFont caption = fonts.caption;
        p->setFont(caption);
        const float room = w - 8;
        const float needed = p->textWidth(g.label);
        if (needed > room && needed > 0) {
            caption.setPointSize(std::max(4.0f, caption.pointSize() * room / needed));
            p->setFont(caption);
        }
        p->setFillStyle(QColor(Qt::white));
        p->setTextAlign(VectorPainter::Align::Left);
        p->setTextBaseline(VectorPainter::Baseline::Top);
        p->fillText(g.label, float(square.x() + 4), float(square.y() + 4), room);
        // The result's colour in every window: a mark under the caption.
        if (!g.resultName.isEmpty()) {
            p->beginPath();
            p->rect(float(square.x()), float(square.y()) + 16, w, 2);
            p->setFillStyle(ResultColors::colorFor(g.resultName));
            p->fill();
        }
    }
}

void GaugeRenderer::drawDynamic(VectorPainter *p, const GaugeEntry &g, const QRectF &square,
                                const Fonts &fonts)
{
    drawNeedle(p, g, square);
    drawValue(p, g, square, fonts);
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

void GaugeRenderer::drawValue(VectorPainter *p, const GaugeEntry &g, const QRectF &square, const Fonts &fonts)
{
    const float cx = float(square.center().x());
    const QString value = GaugeDef::formatValue(g.value, g.decimals);
    const ValuePlace place = valuePlace(p, g, square, fonts, value);
    p->setFont(place.font);
    p->setTextAlign(VectorPainter::Align::Center);
    p->setTextBaseline(VectorPainter::Baseline::Middle);
    p->setFillStyle(rgba(255, 90, 90, 255));
    p->fillText(value, cx, place.y);
}

// The labels of the major ticks, 25 px in from the ticks (less on small dials, so they keep clear
// of the unit); on a small dial a label that would run into one already placed is left out, the
// two ends of the scale placed first.
QList<GaugeRenderer::TickLabel> GaugeRenderer::shownTickLabels(VectorPainter *p, const GaugeEntry &g,
                                                               const QRectF &square, const Fonts &fonts)
{
    const float cx = float(square.center().x());
    const float cy = float(square.center().y());
    const float R = radius(float(square.width()));
    const float rho = R - R / 6 - labelInset(R);
    const QList<double> majors = g.scaleDiv.ticks(QwtScaleDiv::MajorTick);
    QList<TickLabel> shown;
    if (majors.isEmpty())
        return shown;
    const QStringList texts = tickLabels(majors);
    p->setFont(fonts.tick);
    const float h = fonts.tick.pointSize();
    QList<qsizetype> order{0};
    if (majors.size() > 1)
        order.append(majors.size() - 1);
    for (qsizetype i = 1; i + 1 < majors.size(); ++i)
        order.append(i);
    // Labels keep half a text height apart and stay off the hub and its glow (small dials pull
    // them towards the middle).
    const float gap = 0.5f * h;
    const float hub = hubRadius(square) + 9;
    const QRectF hubBox(cx - hub, cy - hub, 2 * hub, 2 * hub);
    for (const qsizetype i : std::as_const(order)) {
        const QPointF at = dialPoint(cx, cy, rho, GaugeEntry::angleOf(majors[i], g.minimum, g.maximum));
        const float w = p->textWidth(texts[i]);
        const QRectF box(at.x() - w / 2, at.y() - h / 2, w, h);
        const bool clear = !box.intersects(hubBox) &&
                           std::none_of(shown.cbegin(), shown.cend(), [&](const TickLabel &other) {
                               return other.box.adjusted(-gap, -gap, gap, gap).intersects(box);
                           });
        if (clear)
            shown.append({texts[i], at, box});
    }
    return shown;
}

QList<QRectF> GaugeRenderer::lowerTickLabelBoxes(VectorPainter *p, const GaugeEntry &g, const QRectF &square,
                                                 const Fonts &fonts)
{
    const float cy = float(square.center().y());
    QList<QRectF> boxes;
    for (const TickLabel &label : shownTickLabels(p, g, square, fonts)) {
        if (label.box.bottom() >= cy) // in the lower half, beside the value
            boxes.append(label.box);
    }
    return boxes;
}

// At most 0.7 R wide, and clear of the tick labels (the ends of the scale) beside it: on small
// dials those come close to the middle.
GaugeRenderer::ValuePlace GaugeRenderer::valuePlace(VectorPainter *p, const GaugeEntry &g,
                                                    const QRectF &square, const Fonts &fonts,
                                                    const QString &value)
{
    const float cx = float(square.center().x());
    const float cy = float(square.center().y());
    const float R = radius(float(square.width()));
    const float h = fonts.value.pointSize();
    p->setFont(fonts.value);
    const float needed = p->textWidth(value);
    const auto narrowed = [&](float room) {
        VectorFont font = fonts.value;
        if (needed > room && needed > 0)
            font.setPointSize(std::max(4.0f, font.pointSize() * std::max(room, 0.0f) / needed));
        return font;
    };
    const QList<QRectF> labels = lowerTickLabelBoxes(p, g, square, fonts);
    float room = 0.7f * R;
    float labelsBottom = cy;
    const QRectF band(cx - R, cy + 0.5f * R - h / 2 - 2, 2 * R, h + 4);
    for (const QRectF &box : labels) {
        labelsBottom = std::max(labelsBottom, float(box.bottom()));
        if (!box.intersects(band))
            continue;
        const float gap = box.center().x() < cx ? float(cx - box.right()) : float(box.left() - cx);
        room = std::min(room, 2 * (gap - 3));
    }
    ValuePlace place{narrowed(room), cy + 0.5f * R};
    // Too small to read between the labels: below them, in the dial's opening, when it fits there.
    if (place.font.pointSize() < 0.6f * h) {
        const VectorFont below = narrowed(0.7f * R);
        const float y = labelsBottom + 2 + below.pointSize() / 2;
        if (y + below.pointSize() / 2 <= float(square.bottom()))
            place = {below, y};
    }
    return place;
}

QRectF GaugeRenderer::valueBox(VectorPainter *p, const GaugeEntry &g, const QRectF &square,
                               const Fonts &fonts)
{
    const float cx = float(square.center().x());
    const QString value = GaugeDef::formatValue(g.value, g.decimals);
    const ValuePlace place = valuePlace(p, g, square, fonts, value);
    p->setFont(place.font);
    const float w = p->textWidth(value);
    const float h = place.font.pointSize();
    return QRectF(cx - w / 2, place.y - h / 2, w, h);
}
