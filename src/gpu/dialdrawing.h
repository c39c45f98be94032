#pragma once
#include "vectorpainter.h"

#include <QColor>
#include <QPointF>
#include <QtGlobal>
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

} // namespace DialDrawing
