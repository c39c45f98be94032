// The longest stretch the GUI thread is held when a 15 MiB answer reaches the AI chat: the
// answer shown (converted, appended, laid out, scrolled to) and then the event loop for a while
// (paints, the view's lazy layout).
// BM_ChatAnswer/<shape>: 0 blanks, 1 line feeds, 2 words, 3 one word, 4 "<br>", 5 table rows,
//   6 a wide table row, 7 bullets.
// Counters: stall_ms, the longest single step (the append or one event-loop step); shown, the
// characters the view shows; load1, the 1-minute load average at the end.
#include "../jobs/qtbenchmain.h"
#include "aichat/aichatpanel.h"
#include "base/appsettings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1.0;
}

QString answer(int shape)
{
    static const char *const units[] = {" ", "\n", "word ", "x", "<br>", "| a | b |\n", "| a ", "- item\n"};
    const QString unit = QString::fromLatin1(units[shape]);
    return unit.repeated(15 * 1024 * 1024 / unit.size());
}

// Runs the event loop for ms, timing each step; returns the longest.
qint64 longestStepNs(int ms)
{
    qint64 worst = 0;
    QElapsedTimer total;
    total.start();
    while (total.elapsed() < ms) {
        QElapsedTimer step;
        step.start();
        QApplication::processEvents(QEventLoop::AllEvents);
        worst = std::max(worst, step.nsecsElapsed());
        QThread::usleep(500);
    }
    return worst;
}

void BM_ChatAnswer(benchmark::State &state)
{
    const QString text = answer(int(state.range(0)));
    qint64 worstNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto panel = std::make_unique<AIChatPanel>();
        panel->resize(820, 540);
        panel->show();
        (void)longestStepNs(300); // the providers set up, the first paints done
        state.ResumeTiming();
        QElapsedTimer append;
        append.start();
        panel->appendMessage(QStringLiteral("assistant"), text);
        worstNs = std::max(worstNs, append.nsecsElapsed());
        worstNs = std::max(worstNs, longestStepNs(500));
    }
    state.counters["stall_ms"] = double(worstNs) / 1e6;
    state.counters["shown"] = double(AIChatPanel::shownLength(text));
    state.counters["load1"] = loadAverage();
}
BENCHMARK(BM_ChatAnswer)->DenseRange(0, 7)->ArgName("shape")->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // No keychain, no Ollama: nothing but the answer on the GUI thread.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    QTemporaryDir dir;
    return runQtBenchmarks<QApplication>(argc, argv, [&dir] {
        AppSettings::instance().setFileName(dir.filePath(QStringLiteral("korvu.ini")));
        AppSettings::instance().setValue(QStringLiteral("ai"), QStringLiteral("ollamaUrl"),
                                         QStringLiteral("http://127.0.0.1:9"));
    });
}
