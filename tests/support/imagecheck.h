#pragma once
// Pixel counts of grabbed frames (header-only).
#include <QColor>
#include <QImage>
#include <QRect>
#include <cstdlib>

// Pixels in the rectangle whose colour lies within the tolerance of c in each channel.
inline int pixelsNear(const QImage &img, const QRect &area, const QColor &c, int tolerance = 40)
{
    int n = 0;
    const QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = img.pixel(x, y);
            if (std::abs(qRed(p) - c.red()) <= tolerance && std::abs(qGreen(p) - c.green()) <= tolerance &&
                std::abs(qBlue(p) - c.blue()) <= tolerance)
                ++n;
        }
    }
    return n;
}
