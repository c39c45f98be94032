/*
 * Writes a semicolon-separated data log of clock times and 20 numeric columns, with a side .info
 * XML file naming each column's job and result. It also provides helpers that read /proc for
 * memory and load figures. GeneratedLog's constructor writes rows until the size target is reached
 * and records the row count and the last cell's value. referenceParse maps the written file,
 * parses every row, and compares those two figures with what the generator recorded.
 * generatedLog() hands out one shared instance, so the large file is written once per process.
 */
#pragma once
// A generated CSV data log of 20 columns, ";" and clock times of the day (500 MB;
// KORVU_BENCH_CSV_MB sets another size), and the process's resident memory.
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace BenchLog {

// Fixes the header names RESULT_1 to RESULT_20 and the size of referenceParse's value vector.
constexpr int Columns = 20;
// In the .info, column c belongs to job STATUS_((c - 1) / 5), so columns 1 to 5 form STATUS_0 and
// column 20 falls in STATUS_3.
constexpr int ResultsPerJob = 5;

// The field must include its colon, for example "VmRSS:". With "VmRSS" the remainder would start
// with ':' and toLongLong would give 0. For "VmRSS:\t 1234 kB" the trimmed rest splits at ' ' into
// 1234. Returns -1 when the file won't open or no line matches.
inline qint64 statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Sets the peak resident size back to the current one.
inline void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

struct GeneratedLog
{
    QTemporaryDir dir;
    QString path;
    qint64 bytes = 0;
    int rows = 0;
    // Read back from the six-digit text that was written, so it equals what a parser of the file
    // gets rather than the full-precision double.
    double lastValue = 0;

    GeneratedLog()
    {
        // The variable is in MiB and is shifted by 20, so the default 500 becomes 524,288,000
        // bytes.
        const qint64 target = qgetenv("KORVU_BENCH_CSV_MB").isEmpty()
                                  ? 500LL << 20
                                  : qgetenv("KORVU_BENCH_CSV_MB").toLongLong() << 20;
        path = dir.filePath(QStringLiteral("bench.csv"));
        const qint64 start = QDateTime(QDate(2026, 1, 10), QTime(6, 0)).toMSecsSinceEpoch();

        QByteArray info(
            "<?xml version=\"1.0\"?>\n<CSVFile><info><starttime>" + QByteArray::number(start) +
            "</starttime><timeformat>2</timeformat><CSVSeparator><![CDATA[;]]></CSVSeparator><columns>");
        QByteArray header("time");
        for (int c = 1; c <= Columns; ++c) {
            const QByteArray name = "RESULT_" + QByteArray::number(c);
            info += "<column><number>" + QByteArray::number(c) +
                    "</number><ecu>D_MOTOR</ecu><jobname>STATUS_" +
                    QByteArray::number((c - 1) / ResultsPerJob) +
                    "</jobname><virtualname></virtualname><resultname>" + name + "</resultname></column>";
            header += ';' + name;
        }
        info += "</columns></info></CSVFile>\n";
        QFile infoFile(path + QStringLiteral(".info"));
        infoFile.open(QIODevice::WriteOnly);
        infoFile.write(info);

        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray buf = header + "\r\n";
        // Reserved above the 1 MiB flush threshold, so a buffer being filled rarely reallocates
        // before it is written.
        buf.reserve(2 << 20);
        qint64 written = 0;
        char cell[64];
        // The loop stops once the flushed bytes plus the pending buffer reach the target, so the
        // file ends at most one row past it. Times start at 06:00 and step 10 ms per row.
        for (qint64 t = 6 * 3600000LL; written + buf.size() < target; t += 10) {
            // At large sizes the clock wraps at midnight back to 00:00:00.000, so row times then
            // stop rising.
            const qint64 tod = t % 86400000;
            // For t = 21,612,345 this prints "06:00:12.345".
            std::snprintf(cell, sizeof cell, "%02lld:%02lld:%02lld.%03lld", tod / 3600000, tod / 60000 % 60,
                          tod / 1000 % 60, tod % 1000);
            buf += cell;
            for (int c = 0; c < Columns; ++c) {
                // Every fourth column holds an integer from 0 to 6999; the others hold sine values
                // within ±1000.
                const double v =
                    (c % 4 == 0) ? double((rows + c) % 7000) : std::sin(rows * 0.001 + c) * 1000.0;
                // Six significant digits in general format, so 841.4709848 becomes "841.471".
                const auto res = std::to_chars(cell, cell + sizeof cell, v, std::chars_format::general, 6);
                buf += ';';
                buf.append(cell, res.ptr - cell);
                if (c == Columns - 1)
                    std::from_chars(cell, res.ptr, lastValue);
            }
            buf += "\r\n";
            ++rows;
            // Writes in chunks just over 1 MiB.
            if (buf.size() > (1 << 20)) {
                written += file.write(buf);
                buf.clear();
            }
        }
        written += file.write(buf);
        // Counts the data file only, not the .info.
        bytes = written;
    }
};

// The reference for reading the log back: the file mapped and each row's clock time and numbers
// read with memchr and from_chars in one pass. False when it reads the log wrong.
inline bool referenceParse(const GeneratedLog &log)
{
    QFile file(log.path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The mapping stays valid only while the file is open, and the file closes when the function
    // returns.
    const char *p = reinterpret_cast<const char *>(file.map(0, file.size()));
    if (!p)
        return false;
    const char *const end = p + file.size();
    p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p))) + 1; // the header
    std::vector<double> values(Columns);
    qint64 rows = 0;
    qint64 timeMs = 0;
    while (p < end) {
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *lineEnd = lf ? lf : end;
        // Drops the CR of CRLF endings so the last cell stops before it.
        if (lineEnd > p && lineEnd[-1] == '\r')
            --lineEnd;
        const char *sep = static_cast<const char *>(std::memchr(p, ';', size_t(lineEnd - p)));
        int h = 0, m = 0, sec = 0, ms = 0;
        // Each from_chars stops at ':' or '.', and +1 steps over it: "06:00:12.345" gives 6, 0, 12
        // and 345, which is 21,612,345 ms.
        const char *q = std::from_chars(p, sep, h).ptr + 1;
        q = std::from_chars(q, sep, m).ptr + 1;
        q = std::from_chars(q, sep, sec).ptr + 1;
        std::from_chars(q, sep, ms);
        timeMs = ((h * 60 + m) * 60 + sec) * 1000LL + ms;
        // When no further ';' is found, the cell runs to lineEnd.
        for (int c = 0; c < Columns && sep; ++c) {
            const char *cell = sep + 1;
            sep = static_cast<const char *>(std::memchr(cell, ';', size_t(lineEnd - cell)));
            std::from_chars(cell, sep ? sep : lineEnd, values[size_t(c)]);
        }
        ++rows;
        p = lf ? lf + 1 : end;
    }
    // Keeps the time parsing from being optimised away.
    benchmark::DoNotOptimize(timeMs);
    // The check uses only the row count and the final column of the last row.
    return rows == log.rows && values.back() == log.lastValue;
}

// The 1-minute load average, to print beside a figure.
inline double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

// Built on the first call, and destroyed at program exit together with its temporary folder.
inline GeneratedLog &generatedLog()
{
    static GeneratedLog log;
    return log;
}

} // namespace BenchLog
