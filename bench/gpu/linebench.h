#pragma once
// Shared by the GL line benchmarks: one hour at 500 Hz of sine plus noise for 20 results, replayed
// in chunks as the history windows do, and the mean frame time of a window's swapped frames.
#include "gpu/gllineplot.h"

#include <QElapsedTimer>
#include <QOpenGLWindow>
#include <QTest>
#include <cmath>

namespace linebench {

constexpr int Lines = 20;
constexpr int Rate = 500;
constexpr int Seconds = 3600;
constexpr qint64 Origin = 1700000000000;

// Lays the window out for the 20 results and replays the hour; returns the intake in jobs/s.
inline double feedHour(GlLinePlot &w)
{
    w.setActive(false);
    w.setStartTime(Origin);
    CJob layout("BENCH", "STATUS");
    for (int k = 0; k < Lines; ++k) {
        CJobResult r;
        r.name = "STAT_V" + QByteArray::number(k) + "_WERT";
        r.format = FormatReal;
        layout.addResult(r);
    }
    w.onNewJobMainThread(layout);
    quint32 seed = 12345;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24) - 0.5f;
    };
    QElapsedTimer intake;
    intake.start();
    QList<CJob> chunk;
    const qint64 total = qint64(Rate) * Seconds;
    for (qint64 i = 0; i < total; ++i) {
        CJob job = layout;
        job.lastExecMs = Origin + i * 1000 / Rate;
        const double t = double(i) / Rate;
        for (int k = 0; k < Lines; ++k)
            job.results[k].realValue = 50 + 40 * std::sin(t * 0.6 + k) + 10 * noise();
        chunk.append(std::move(job));
        if (chunk.size() == 20000 || i == total - 1) {
            w.handleJobResultsBatch(chunk);
            chunk.clear();
        }
    }
    return double(total) / (intake.nsecsElapsed() / 1e9);
}

// Frames drawn one after the other (the windows draw only when asked): frameMs(window) gives the
// time of the frame just swapped.
template <typename W, typename F> double meanFrameMs(W &w, int frames, int maxMs, F frameMs)
{
    int n = 0;
    double sum = 0;
    const auto c = QObject::connect(&w, &QOpenGLWindow::frameSwapped, &w, [&] {
        ++n;
        sum += frameMs(w);
        w.update();
    });
    w.update();
    QElapsedTimer wall;
    wall.start();
    while (n < frames && wall.elapsed() < maxMs)
        QTest::qWait(2);
    QObject::disconnect(c);
    return n > 0 ? sum / n : 0.0;
}

} // namespace linebench
