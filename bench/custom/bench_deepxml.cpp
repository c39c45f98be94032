// How long each reader of a user XML file takes to refuse a deeply nested file (5,000 and 100,000
// levels, closed and left open): custom jobs (listing and a write), custom expressions (run-time
// reader and window model) and both PLX files. Qt's DOM alone takes seconds to minutes on these.
#include "base/appsettings.h"
#include "custom/customexpressionseditor.h"
#include "custom/customexpressionsmodel.h"
#include "custom/customjobseditor.h"
#include "jobs/cjob.h"
#include "sensors/plxsensorconfigmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

namespace {

// Points at main's temporary directory, which main sets before the benchmarks run.
QTemporaryDir *g_dir = nullptr;

// Writes depth opening tags and, when closed, as many closing tags; depth 3 closed gives
// <a><a><a></a></a></a>, and open gives only <a><a><a>. Truncate replaces what the previous
// benchmark wrote to the same file.
void writeNested(const char *name, int depth, bool closed)
{
    QFile file(g_dir->filePath(QLatin1String(name)));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QByteArray("<a>").repeated(depth));
    if (closed)
        file.write(QByteArray("</a>").repeated(depth));
}

// A new editor is built each iteration, so every pass reads the nested file again.
void BM_CustomJobsList(benchmark::State &state)
{
    writeNested("config/customjobs.xml", int(state.range(0)), state.range(1) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(CustomJobsEditor().getCustomJobs());
}

// The write is attempted each iteration with a freshly constructed editor and the same job.
void BM_CustomJobsAdd(benchmark::State &state)
{
    writeNested("config/customjobs.xml", int(state.range(0)), state.range(1) != 0);
    const CJob job("DME", "STATUS");
    for (auto _ : state)
        benchmark::DoNotOptimize(CustomJobsEditor().addJobAndSave(job));
}

void BM_ExpressionsLoad(benchmark::State &state)
{
    writeNested("config/customexpressions.xml", int(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        CustomExpressionsEditor editor;
        benchmark::DoNotOptimize(editor.loadConfig());
    }
}

// The model is built once, and each iteration calls loadFromFile with an empty path.
void BM_ExpressionsModel(benchmark::State &state)
{
    writeNested("config/customexpressions.xml", int(state.range(0)), state.range(1) != 0);
    CustomExpressionsModel model;
    for (auto _ : state)
        model.loadFromFile(QString());
}

// Both PLX files get the same nesting, so the manager meets a deep file whichever file it reads
// first.
void BM_PlxLoad(benchmark::State &state)
{
    writeNested("config/PLXSensorsConfig.xml", int(state.range(0)), state.range(1) != 0);
    writeNested("config/PLXSensors.xml", int(state.range(0)), state.range(1) != 0);
    PLXSensorConfigManager manager;
    for (auto _ : state)
        manager.load();
}

// Registers four argument pairs per benchmark, in the order (5000, 1), (5000, 0), (100000, 1),
// (100000, 0), and reports in microseconds.
void depths(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"depth", "closed"});
    for (int depth : {5000, 100000})
        for (int closed : {1, 0})
            b->Args({depth, closed});
    b->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_CustomJobsList)->Apply(depths);
BENCHMARK(BM_CustomJobsAdd)->Apply(depths);
BENCHMARK(BM_ExpressionsLoad)->Apply(depths);
BENCHMARK(BM_ExpressionsModel)->Apply(depths);
BENCHMARK(BM_PlxLoad)->Apply(depths);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    QTemporaryDir dir;
    g_dir = &dir;
    // The config directory is created once here, because writeNested only opens files and their
    // paths lie under config.
    QDir().mkpath(dir.filePath(QStringLiteral("config")));
    AppSettings::instance().setFileName(dir.filePath(QStringLiteral("korvu.ini")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
