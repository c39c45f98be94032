// Lines per second of the translation pipeline's own parts on a generated 100,000-line table:
// txt -> po conversion, and loading the table into the translation viewer's model.
#include "app/bivtopoconverter.h"
#include "app/translationtableview.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

namespace {

// The line count of the generated table; both lines_per_s counters multiply it by the iterations,
// and viewerLoad checks the rows it loaded against it.
constexpr int Lines = 100000;

QString writeTable(const QString &folder)
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("jobs_all_en_EN.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // The types cycle by i % 4, so each of the four occurs 25,000 times.
    static const char *const types[] = {"JOB_S", "JOB_L", "RES_S", "RES_L"};
    QByteArray text;
    for (int i = 0; i < Lines; ++i) {
        text += "STAT_RESULT_" + QByteArray::number(i) + "_WERT\t" + types[i % 4] + "\tResult number " +
                QByteArray::number(i) + " \"quoted\" with a \\ backslash\n";
    }
    file.write(text);
    return path;
}

// The table is written once, outside the timed loop; every iteration converts the same file into
// the same target.
void txtToPo(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString table = writeTable(dir.path());
    const QString target = dir.filePath(QStringLiteral("jobs_all_en_EN.po"));
    BivToPoConverter converter;
    for (auto _ : state) {
        if (!converter.convert(table, target)) {
            state.SkipWithError("conversion failed");
            return;
        }
    }
    // kIsRate divides by the elapsed time, which is wall time under UseRealTime; for example, 10
    // iterations in 2 s give 500,000 lines per second.
    state.counters["lines_per_s"] =
        benchmark::Counter(double(Lines) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void viewerLoad(benchmark::State &state)
{
    // The viewer reads translations/jobs_all_en_EN.txt under the working directory when created.
    const QString table = writeTable(QDir::current().absoluteFilePath(QStringLiteral("translations")));
    // The view is built after writeTable, so the read it does when created finds the file and
    // stays outside the timed loop.
    TranslationTableView view;
    for (auto _ : state) {
        view.loadFile(table);
        benchmark::DoNotOptimize(view.loadedRows());
    }
    // Only the last load's row count is checked.
    if (view.loadedRows() != Lines)
        state.SkipWithError("not every line loaded");
    state.counters["lines_per_s"] =
        benchmark::Counter(double(Lines) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(txtToPo)->Name("Translations/txt->po/lines:100000")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(viewerLoad)
    ->Name("Translations/viewerLoad/lines:100000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    // The working directory is moved into a temporary directory, so the translations folder that
    // viewerLoad writes is created there.
    QTemporaryDir cwd;
    QDir::setCurrent(cwd.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
