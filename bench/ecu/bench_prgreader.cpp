// ECU file reading on a large generated file: 500 jobs with descriptions, 50 tables of
// 200 rows. Figures: time per call and MB/s of the bytes the call decodes.
// BM_ReferenceFileRead is the reference: the whole file read into memory.
// Run them alternately: --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include "ecu/prgutils.h"
#include "ecu/prgwriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {
// These three counts shape the generated file and are also the counts the benchmarks check their
// results against.
constexpr int kJobs = 500;
constexpr int kTables = 50;
constexpr int kRows = 200;
const QString kFile = QStringLiteral("BIGECU.prg");

// Generates the file once, in its constructor, and records the byte counts that the benchmarks
// report as bytes processed.
struct BigFile
{
    QTemporaryDir dir;
    qint64 fileBytes = 0;
    qint64 jobBytes = 0;   // job directory and info block
    qint64 tableBytes = 0; // all cell data

    BigFile()
    {
        PrgWriter w;
        QByteArray info = "ECU:Generated engine control unit\nORIGIN:benchmark\n";
        for (int j = 0; j < kJobs; ++j) {
            const QByteArray name = "STATUS_MESSWERT_" + QByteArray::number(j);
            // Each job gets 64 code bytes, all equal to char(j).
            w.addJob(name, QByteArray(64, char(j)));
            // Each job adds a name, two comment lines, two arguments and six results to the info
            // text, with three lines for each argument and each result.
            info += "JOBNAME:" + name + "\nJOBCOMMENT:Reads measured value block " + QByteArray::number(j) +
                    "\nJOBCOMMENT:second comment line\n";
            for (int a = 0; a < 2; ++a)
                info += "ARG:ARG_" + QByteArray::number(a) + "\nARGTYPE:int\nARGCOMMENT:argument comment\n";
            for (int r = 0; r < 6; ++r)
                info += "RESULT:STAT_WERT_" + QByteArray::number(r) +
                        "_WERT\nRESULTTYPE:real\nRESULTCOMMENT:measured value in physical units\n";
        }
        w.setInfoText(info);
        for (int t = 0; t < kTables; ++t) {
            // A header row of six column names comes first; row r = 26 then reads 0x1a, NAME_26,
            // rpm, 0.25, -40, Description of row 26.
            QList<PrgWriter::Row> rows{{"WERT", "NAME", "EINHEIT", "FAKTOR", "OFFSET", "TEXT"}};
            for (int r = 0; r < kRows; ++r) {
                const QByteArray n = QByteArray::number(r);
                rows.append({"0x" + QByteArray::number(r, 16), "NAME_" + n, "rpm", "0.25", "-40",
                             "Description of row " + n});
            }
            w.addTable("TAB_" + QByteArray::number(t), rows);
        }
        const QByteArray bytes = w.build();
        w.write(dir.filePath(kFile));
        // The size is taken from the built bytes, not from the file on disk.
        fileBytes = bytes.size();
        // The sum of two 4-byte words, 500 job entries of kJobEntrySize and the info text.
        jobBytes = 4 + kJobs * PrgWriter::kJobEntrySize + 4 + info.size();
        // The table bytes are the offset stored in the table directory word minus the header and
        // the 500 * 64 job code bytes, that is, the bytes in front of the table directory.
        const qint32 tableDir = PrgWriter::readPlainWord(bytes, PrgWriter::kTableDirWord);
        tableBytes = tableDir - (PrgWriter::kHeaderSize + kJobs * 64);
    }
};

// The function-local static builds the file on first use and keeps it until exit, so every
// benchmark reads the same file without generating it again.
BigFile &bigFile()
{
    static BigFile f;
    return f;
}

void BM_ListJobsAndDescriptions(benchmark::State &state)
{
    BigFile &f = bigFile();
    for (auto _ : state) {
        const QList<PrgJobEntry> jobs = PRGUtils::listJobEntries(f.dir.path(), kFile);
        const auto descriptions = PRGUtils::readJobDescriptions(f.dir.path(), kFile);
        // SkipWithError marks the run as failed but does not leave the loop.
        if (jobs.size() != kJobs || descriptions.size() != kJobs)
            state.SkipWithError("unexpected job count");
        benchmark::DoNotOptimize(descriptions);
    }
    // Bytes per iteration divided by the time give the MB/s figure, counted over the job directory
    // and info block only.
    state.SetBytesProcessed(state.iterations() * f.jobBytes);
    state.counters["file_MB"] = double(f.fileBytes) / 1e6;
}
BENCHMARK(BM_ListJobsAndDescriptions)->Unit(benchmark::kMillisecond);

void BM_ListJobs(benchmark::State &state)
{
    BigFile &f = bigFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(PRGUtils::listJobs(f.dir.path(), kFile));
    // Only the job directory is counted here, because listJobs is given no descriptions to decode.
    state.SetBytesProcessed(state.iterations() * (4 + kJobs * PrgWriter::kJobEntrySize));
}
BENCHMARK(BM_ListJobs)->Unit(benchmark::kMicrosecond);

void BM_ReadAllTables(benchmark::State &state)
{
    BigFile &f = bigFile();
    for (auto _ : state) {
        // The table list is read again each iteration, then every table is read by name.
        const QStringList names = PRGUtils::listTables(f.dir.path(), kFile);
        for (const QString &name : names)
            benchmark::DoNotOptimize(PRGUtils::readTable(f.dir.path(), kFile, name));
        if (names.size() != kTables)
            state.SkipWithError("unexpected table count");
    }
    state.SetBytesProcessed(state.iterations() * f.tableBytes);
}
BENCHMARK(BM_ReadAllTables)->Unit(benchmark::kMillisecond);

void BM_ReferenceFileRead(benchmark::State &state)
{
    BigFile &f = bigFile();
    for (auto _ : state) {
        QFile file(f.dir.filePath(kFile));
        // Unbuffered keeps QFile from adding its own buffer, so the reference is the read alone.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            state.SkipWithError("cannot open");
        benchmark::DoNotOptimize(file.readAll());
    }
    state.SetBytesProcessed(state.iterations() * f.fileBytes);
}
BENCHMARK(BM_ReferenceFileRead)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
