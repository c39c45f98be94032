#pragma once

// Reading the frames of the GL windows in tests: red pixels of a grabbed frame (the gauges'
// needles and the red zones of their dials), and the frame counter once it has settled.
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QPointF>
#include <QTest>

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

// Frames still in flight (an expose, a value set just before) settle first: waits until the counter
// has not moved for 200 ms, at most maxMs, and returns it.
template <typename W> qint64 settledFrames(const W &w, int maxMs = 5000)
{
    qint64 last = w.framesSwapped();
    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer total;
    total.start();
    while (quiet.elapsed() < 200 && total.elapsed() < maxMs) {
        QTest::qWait(20);
        const qint64 now = w.framesSwapped();
        if (now != last) {
            last = now;
            quiet.restart();
        }
    }
    return last;
}
