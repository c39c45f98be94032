// CustomExpressionsEditor::applyExpressions on a finished job of 20 results with 0, 1 and 10
// formulas. The time column is per job; the counter time_per_formula (seconds) divides it by the formulas.
#include "base/appsettings.h"
#include "custom/customexpressionseditor.h"
#include "jobs/cjob.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

namespace {

// Points at main's temporary directory and is set before any benchmark runs; editorWith builds its
// file paths from it.
QTemporaryDir *g_dir = nullptr;

// The results are STAT_VALUE0_WERT to STAT_VALUE19_WERT, with the real values 1.5 * i (0, 1.5, ...
// 28.5), which are the names the formulas refer to.
CJob twentyResults()
{
    CJob job("DME", "STATUS_MESSWERTE");
    for (int i = 0; i < 20; ++i) {
        CJobResult r;
        r.name = "STAT_VALUE" + QByteArray::number(i) + "_WERT";
        r.type = "real";
        r.format = FormatReal;
        r.realValue = 1.5 * i;
        job.addResult(r);
    }
    return job;
}

// An editor whose file has `count` formulas for the job (and some for other jobs).
CustomExpressionsEditor *editorWith(int count)
{
    // Formula i reads STAT_VALUE3_WERT*2+STAT_VALUE7_WERT/(1+STAT_VALUEi_WERT); read as plain
    // arithmetic, i = 0 gives 4.5*2 + 10.5/1 = 19.5. With at most 10 formulas, every name refers
    // to one of the job's 20 results.
    QByteArray xml = "<customexpressions>\n<customexpression><ecu>DME</ecu><job>STATUS_MESSWERTE</job>\n";
    for (int i = 0; i < count; ++i)
        xml += "<result><resultname>CALC" + QByteArray::number(i) +
               "</resultname><expression>STAT_VALUE3_WERT*2+STAT_VALUE7_WERT/(1+STAT_VALUE" +
               QByteArray::number(i) + "_WERT)</expression><unit>bar</unit></result>\n";
    // A block for another ECU and job holds one formula, so the editor loads count + 1 expressions
    // and applyExpressions has one formula that is not for this job.
    xml += "</customexpression>\n<customexpression><ecu>EGS</ecu><job>STATUS</job>"
           "<result><resultname>X</resultname><expression>1</expression><unit/></result></customexpression>\n"
           "</customexpressions>\n";
    // Each formula count gets its own file under config, and the editor is given the relative
    // name.
    const QString name = QStringLiteral("config/expressions%1.xml").arg(count);
    QDir(g_dir->path()).mkpath(QStringLiteral("config"));
    QFile file(g_dir->filePath(name));
    // Returns nullptr if the file cannot be opened or is written short; the caller treats that as
    // formulas that did not load.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(xml) != xml.size())
        return nullptr;
    file.close();
    // The caller owns the returned editor.
    auto *editor = new CustomExpressionsEditor(name);
    editor->loadConfig();
    return editor;
}

void BM_ApplyExpressions(benchmark::State &state)
{
    const int formulas = int(state.range(0));
    // The unique_ptr frees the editor on every return path, including the early returns after
    // SkipWithError.
    std::unique_ptr<CustomExpressionsEditor> editor(editorWith(formulas));
    // The file also holds one formula of another job.
    if (!editor || editor->expressionCount() != formulas + 1) {
        state.SkipWithError("formulas did not load");
        return;
    }
    CJob job = twentyResults();
    // One untimed pass checks that every formula of this job added exactly one result before
    // timing begins.
    editor->applyExpressions(job);
    if (job.resultCount() != 20 + formulas) {
        state.SkipWithError("unexpected results");
        return;
    }
    // Truncating to the original 20 results each iteration keeps the appended results from piling
    // up, so every pass does the same work.
    for (auto _ : state) {
        // Back to the job's own 20 results (part of the measured time, a few ns).
        job.results.resize(20);
        editor->applyExpressions(job);
        benchmark::DoNotOptimize(job.results.data());
    }
    // kIsRate with kInvert gives seconds per formula, elapsed / (iterations * formulas); for
    // example, 1,000,000 iterations of 10 formulas in 2 s give 2e-7 s. With 0 formulas it would
    // divide by zero, so it is left out.
    if (formulas > 0)
        state.counters["time_per_formula"] = benchmark::Counter(
            double(state.iterations()) * formulas, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["jobs_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApplyExpressions)->Arg(0)->Arg(1)->Arg(10)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    QTemporaryDir dir;
    g_dir = &dir;
    // Settings are written to a file inside the temporary directory.
    AppSettings::instance().setFileName(dir.filePath(QStringLiteral("korvu.ini")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
