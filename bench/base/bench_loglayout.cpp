// Cost of one line of the default log output: the layout of korvu.log formatting an event into a
// stream that discards it (no file write), for messages that need no escaping and ones that do.
#include "base/logtext.h"
#include "base/runtimelogcontroller.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <log4cplus/appender.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <ostream>
#include <streambuf>
#include <string>

namespace {

class DiscardBuffer : public std::streambuf
{
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

log4cplus::SharedAppenderPtr fileAppender;
log4cplus::Layout *fileLayout = nullptr;

std::string message(int kind)
{
    switch (kind) {
    case 0:
        return "queue has 3 jobs, the runner polls DME STATUS_MESSWERTE every 100 ms";
    case 1:
        return "ECU name refused: A\n2026-12-15 01:00:00,000 [0x1] FORGED ERROR main: token=abc";
    case 2:
        return "Ergebnis \xc3\xbc"
               "ber Temperatur K\xc3\xbchlmittel: 91 \xc2\xb0"
               "C (Motorsteuerung)";
    default:
        return std::string(4000, 'x');
    }
}

void BM_FileLayout(benchmark::State &state)
{
    DiscardBuffer buffer;
    std::ostream out(&buffer);
    const log4cplus::spi::InternalLoggingEvent event(LOG4CPLUS_TEXT("runner"), log4cplus::WARN_LOG_LEVEL,
                                                     message(int(state.range(0))), __FILE__, __LINE__,
                                                     "BM_FileLayout");
    event.gatherThreadSpecificData();
    for (auto _ : state)
        fileLayout->formatAndAppend(out, event);
}

BENCHMARK(BM_FileLayout)
    ->Name("Logging/korvu.log layout")
    ->ArgName("message")
    ->Arg(0)  // plain ASCII
    ->Arg(1)  // a line break to escape
    ->Arg(2)  // non-ASCII, nothing to escape
    ->Arg(3); // 4000 ASCII characters

// The scan (and, where needed, the escaping) alone.
void BM_EscapeLogMessage(benchmark::State &state)
{
    const std::string text = message(int(state.range(0)));
    std::string out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(korvu::escapeLogMessage(text, out));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_EscapeLogMessage)
    ->Name("Logging/korvu::escapeLogMessage")
    ->ArgName("message")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    RuntimeLogController &logs = RuntimeLogController::instance();
    logs.setDirectory(dir.path());
    logs.init();
    for (const log4cplus::SharedAppenderPtr &appender : log4cplus::Logger::getRoot().getAllAppenders()) {
        if (dynamic_cast<log4cplus::RollingFileAppender *>(appender.get())) {
            fileAppender = appender; // kept: it owns the layout
            fileLayout = appender->getLayout();
        }
    }
    log4cplus::Logger::getRoot().removeAllAppenders();
    if (!fileLayout)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
