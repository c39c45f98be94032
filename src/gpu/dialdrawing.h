#pragma once
#include "vectorpainter.h"

#include <QColor>
#include <QPointF>
#include <QPolygonF>
#include <QtGlobal>
#include <algorithm>
#include <cmath>

// Small drawing helpers shared by the gauge renderers.
namespace DialDrawing {

inline QColor rgba(int r, int g, int b, int a)
{
    return QColor(r, g, b, qBound(0, a, 255));
}

// A point of the needle convention (y up) around the centre.
inline QPointF dialPoint(float cx, float cy, double rho, double theta)
{
    return QPointF(cx + rho * std::cos(theta), cy - rho * std::sin(theta));
}

inline void strokeLine(VectorPainter *p, const QPointF &a, const QPointF &b, const QColor &c, float width)
{
    p->beginPath();
    p->moveTo(a.x(), a.y());
    p->lineTo(b.x(), b.y());
    p->setStrokeStyle(c);
    p->setLineWidth(width);
    p->stroke();
}

// Corners of a polygon around a circular arc of radius r from angle a0 to a1 (y down), with
// enough of them that the chords stay within a quarter pixel of the circle.
inline void appendArc(QPolygonF &out, const QPointF &c, double r, double a0, double a1)
{
    const double span = std::abs(a1 - a0);
    const double step = r > 0.25 ? 2 * std::acos(1 - 0.25 / r) : span;
    const int n = std::clamp(int(std::ceil(span / std::max(step, 1e-3))), 1, 256);
    for (int i = 0; i <= n; ++i) {
        const double a = a0 + (a1 - a0) * i / n;
        out << QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    }
}

// A disc as a convex polygon.
inline QPolygonF disc(const QPointF &c, double r)
{
    QPolygonF out;
    appendArc(out, c, r, 0, 2 * M_PI);
    out.removeLast();
    return out;
}

// The shape a round-capped stroke of the given width from a to b covers, as a convex polygon.
inline QPolygonF capsule(const QPointF &a, const QPointF &b, double width)
{
    const double r = width / 2;
    const QPointF d = b - a;
    const double angle = (d.x() == 0 && d.y() == 0) ? 0.0 : std::atan2(d.y(), d.x());
    QPolygonF out;
    appendArc(out, b, r, angle - M_PI / 2, angle + M_PI / 2);
    appendArc(out, a, r, angle + M_PI / 2, angle + 3 * M_PI / 2);
    return out;
}

// A round-capped line filled in one pass: the same picture as strokeLine with a round cap, without
// the stencil passes a translucent stroke takes.
inline void fillLine(VectorPainter *p, const QPointF &a, const QPointF &b, const QColor &c, float width)
{
    p->setFillStyle(c);
    p->fillConvex(capsule(a, b, width));
}

} // namespace DialDrawing
