// CSV export of a GL plot's lines, as the docks run it: 20 lines of 1.8 M points (one hour at 500 Hz),
// written on the export thread from snapshots that share the lines' points, while a 10 ms timer on
// the GUI thread measures how late it fires and the resident memory is sampled. For reference the
// same file written on the GUI thread (the timer cannot fire until it is done). No display needed.
// Usage: bench_lineexport [lines] [points per line] [folder]
#include "../benchmemory.h"
#include "gpu/line.h"
#include "gpu/linecsv.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

namespace {

double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

struct Watch
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worstLateMs = 0;
    double baseMb = 0;
    double peakMb = 0;

    void start()
    {
        baseMb = peakMb = rssMb();
        clock.start();
        last = 0;
        worstLateMs = 0;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            worstLateMs = std::max(worstLateMs, now - last - 10);
            last = now;
            peakMb = std::max(peakMb, rssMb());
        });
        timer.start();
    }
    void stop()
    {
        worstLateMs = std::max(worstLateMs, clock.elapsed() - last - 10);
        peakMb = std::max(peakMb, rssMb());
        timer.stop();
        QObject::disconnect(&timer, nullptr, nullptr, nullptr);
    }
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    const int lineCount = argc > 1 ? std::atoi(argv[1]) : 20;
    const qint64 perLine = argc > 2 ? std::atoll(argv[2]) : 1'800'000;
    QTemporaryDir temp;
    const QString folder = argc > 3 ? QString::fromLocal8Bit(argv[3]) : temp.path();

    QList<QSharedPointer<Line>> lines;
    QStringList names;
    for (int l = 0; l < lineCount; ++l) {
        auto line = QSharedPointer<Line>::create();
        line->setMaxPoints(perLine + Line::BlockSize);
        QList<LineVertex> batch;
        batch.reserve(Line::BlockSize);
        for (qint64 i = 0; i < perLine; ++i) {
            const float t = float(i) * 0.002f;
            batch.append({t, float(std::sin(t * 0.1 + l) * (l + 1)), 1, 1, 1});
            if (batch.size() == Line::BlockSize || i + 1 == perLine) {
                line->appendVertices(batch);
                batch.clear();
            }
        }
        lines.append(line);
        names.append(QStringLiteral("LINE_%1").arg(l));
    }
    const double pointsMb = double(lineCount) * double(perLine) * double(sizeof(LineVertex)) / (1024.0 * 1024.0);
    std::printf("%d lines x %lld points (%.0f MiB of points), load %.2f\n", lineCount, perLine, pointsMb,
                loadAverage());

    for (int run = 0; run < 2; ++run) {
        // The export thread, as the docks start it.
        const QString path = QDir(folder).filePath(QStringLiteral("export.csv"));
        Watch watch;
        watch.start();
        QElapsedTimer took;
        took.start();
        QEventLoop loop;
        QString error;
        auto *job = new LineCsvExportJob(path, names, lines);
        QObject::connect(job, &LineCsvExportJob::finished, &loop, [&](const QString &e) {
            error = e;
            loop.quit();
        });
        job->start();
        loop.exec();
        watch.stop();
        const double seconds = took.nsecsElapsed() / 1e9;
        const double fileMb = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
        std::printf("export thread: %.2f s (%.0f MiB/s of CSV), GUI timer at most %lld ms late, "
                    "peak memory growth %.1f MiB%s%s, load %.2f\n",
                    seconds, fileMb / seconds, watch.worstLateMs, watch.peakMb - watch.baseMb,
                    error.isEmpty() ? "" : ", error: ", qPrintable(error), loadAverage());
        QFile::remove(path);

        // Reference: the same file written on the GUI thread.
        watch.start();
        took.start();
        const bool ok = writeLinesCsv(path, names, lines, &error);
        QCoreApplication::processEvents();
        watch.stop();
        std::printf("GUI thread (reference): %.2f s, GUI timer at most %lld ms late, peak memory growth "
                    "%.1f MiB%s, load %.2f\n",
                    took.nsecsElapsed() / 1e9, watch.worstLateMs, watch.peakMb - watch.baseMb,
                    ok ? "" : " (failed)", loadAverage());
        QFile::remove(path);
    }
    return 0;
}
