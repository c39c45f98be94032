#pragma once
// main() of the benchmarks that need an application object (timers, worker threads), with
// logging at WARN into nothing, as the application logs by default.
#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <functional>

// App is QCoreApplication, or QApplication for benchmarks with windows; setUp runs once the
// application object exists.
template <typename App = QCoreApplication>
int runQtBenchmarks(int argc, char **argv, const std::function<void()> &setUp = {})
{
    App app(argc, argv);
    if (setUp)
        setUp();
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#define KORVU_QT_BENCHMARK_MAIN()                                                                            \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        return runQtBenchmarks(argc, argv);                                                                  \
    }
