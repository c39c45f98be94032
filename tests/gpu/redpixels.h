#pragma once

// Red pixels of a grabbed frame: the gauges' needles and the red zones of their dials.
#include <QColor>
#include <QImage>
#include <QPointF>

inline bool isRed(const QColor &c)
{
    return c.red() > 140 && c.green() < 110 && c.blue() < 110;
}

// Any red pixel within d pixels of the point.
inline bool redNear(const QImage &img, QPointF at, int d = 2)
{
    for (int dy = -d; dy <= d; ++dy)
        for (int dx = -d; dx <= d; ++dx) {
            const QPoint p = at.toPoint() + QPoint(dx, dy);
            if (img.rect().contains(p) && isRed(img.pixelColor(p)))
                return true;
        }
    return false;
}
