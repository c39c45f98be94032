/*
 * Test helpers for files, processes and resource figures. Process and thread CPU and run-queue
 * times come from Linux /proc files; heap use comes from the sanitizer allocator when one is
 * linked, else from glibc mallinfo2. privateBinFolder assembles a folder of the built programs and
 * their deployed data folders, linking or copying each, so a test can run them from a place of its
 * own.
 */
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <QRegularExpression>

#include <cstddef>
#include <cstdlib>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Defined only in a process running under AddressSanitizer, and under a sanitizer with its own
// allocator (glibc's figures then stay still).
extern "C" __attribute__((weak)) int __asan_address_is_poisoned(const volatile void *address);
extern "C" __attribute__((weak)) size_t __sanitizer_get_current_allocated_bytes();

namespace TestUtil {

bool writeFile(const QString &path, const QByteArray &content)
{
    // Missing parent folders are made first; a short write counts as failure.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

namespace {

// Processor time a process has used so far in seconds, -1 where unknown.
double cpuSecondsOf(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The fields after the command name (which may hold spaces) in parentheses: utime is the 12th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    static const long ticks = sysconf(_SC_CLK_TCK);
    // Thirteen fields are needed to reach stime; a missing file gives too few.
    if (fields.size() < 13 || ticks <= 0)
        return -1;
    // utime plus stime in clock ticks: 250 + 50 at 100 ticks per second gives 3.0 seconds.
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(ticks);
}

// Time the thread of this schedstat file has waited for a CPU, in ms (0 where unknown).
qint64 runQueueWaitMsOf(const QString &schedstat)
{
    // The second field is run-queue wait in nanoseconds; 2500000 gives 2 ms.
    return readFile(schedstat).split(' ').value(1).toLongLong() / 1000000;
}

} // namespace

bool waitForProcess(QProcess &process, int cpuSeconds)
{
    // Waits in 200 ms steps; a process is killed once its CPU use passes cpuSeconds, so a busy
    // loop fails the wait instead of holding up the test.
    while (!process.waitForFinished(200)) {
        if (process.state() == QProcess::NotRunning) // it ended before the wait began, or never started
            return process.error() != QProcess::FailedToStart;
        const double used = cpuSecondsOf(process.processId());
        // Without a readable CPU figure the limit becomes wall-clock time: one more wait of
        // cpuSeconds.
        if (used < 0 ? !process.waitForFinished(cpuSeconds * 1000) : used > cpuSeconds) {
            process.kill();
            process.waitForFinished();
            return false;
        }
    }
    return true;
}

double cpuSeconds()
{
    return cpuSecondsOf(QCoreApplication::applicationPid());
}

qint64 runQueueWaitMs()
{
    return runQueueWaitMsOf(QStringLiteral("/proc/thread-self/schedstat"));
}

qint64 displayServerRunQueueWaitMs()
{
    // ":99" or ":99.0"; the server wrote its pid into its lock file.
    static const qint64 pid = [] {
        const QByteArray display = qgetenv("DISPLAY");
        if (!display.startsWith(':'))
            return qint64(0);
        // ":99.0" becomes "99", read from /tmp/.X99-lock.
        const QByteArray number = display.mid(1).split('.').value(0);
        return readFile(QStringLiteral("/tmp/.X%1-lock").arg(QString::fromLatin1(number)))
            .trimmed()
            .toLongLong();
    }();
    // Computed once per process; no local display or no lock file gives 0.
    if (pid <= 0)
        return 0;
    return runQueueWaitMsOf(QStringLiteral("/proc/%1/schedstat").arg(pid));
}

QString freedMemoryKept()
{
    // The symbol resolves only under AddressSanitizer, so elsewhere nothing is reported.
    if (!__asan_address_is_poisoned)
        return QString();
    // Options are split at ':', ',' and blanks, the last one given counts; the older
    // quarantine_size (bytes) wins over quarantine_size_mb when set.
    qint64 megabytes = -1;
    qint64 bytes = -1;
    const QString options = QString::fromLocal8Bit(std::getenv("ASAN_OPTIONS"));
    static const QRegularExpression separators(QStringLiteral("[:,\\s]+"));
    for (const QString &option : options.split(separators, Qt::SkipEmptyParts)) {
        const QString value = option.section(QLatin1Char('='), 1);
        if (option.startsWith(QLatin1String("quarantine_size_mb=")))
            megabytes = value.toLongLong();
        else if (option.startsWith(QLatin1String("quarantine_size=")))
            bytes = value.toLongLong();
    }
    // Byte counts are taken in whole megabytes: quarantine_size=1048575 gives 0 and counts as off;
    // with neither option, -1 is not 0, so the quarantine counts as on.
    if ((bytes >= 0 ? bytes >> 20 : megabytes) == 0)
        return QString();
    return QStringLiteral("AddressSanitizer keeps freed memory resident in its quarantine "
                          "(ASAN_OPTIONS quarantine_size_mb=0 turns it off)");
}

qint64 heapBytes()
{
    if (__sanitizer_get_current_allocated_bytes)
        return qint64(__sanitizer_get_current_allocated_bytes());
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    // In-use bytes of the main heap plus those of mmapped blocks.
    return qint64(info.uordblks) + qint64(info.hblkhd);
#else
    return -1;
#endif
}

// Keys become "section/key", with "/key" before any section; a repeated key keeps its last value,
// and lines without '=' are skipped.
QHash<QString, QString> parseIni(const QString &path)
{
    QHash<QString, QString> out;
    QString section;
    const QList<QByteArray> lines = readFile(path).split('\n');
    for (QByteArray raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        out.insert(section + QLatin1Char('/') + line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return out;
}

QString builtProgram(const QString &name)
{
    // KORVU_BUILD_BIN_DIR is a string fixed when this file is compiled.
    return QStringLiteral(KORVU_BUILD_BIN_DIR) + QLatin1Char('/') + name;
}

namespace {
bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    const QDir source(from);
    for (const QFileInfo &entry : source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        // Folders recurse; QFile::copy does not overwrite, so copying onto an existing file
        // returns false.
        if (entry.isDir() ? !copyTree(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}
} // namespace

QString privateBinFolder(const QString &parent)
{
    const QString bin = parent + QStringLiteral("/bin");
    if (!QDir().mkpath(bin))
        return {};
    // Programs not built are skipped; each other one is hard-linked, falling back to a copy when
    // link fails, as across file systems.
    for (const char *program : {"korvu", "korvu-demodata", "korvu-js"}) {
        const QString from = builtProgram(QString::fromLatin1(program));
        const QString to = bin + QLatin1Char('/') + QString::fromLatin1(program);
        if (!QFileInfo::exists(from))
            continue;
        if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0 &&
            !QFile::copy(from, to))
            return {};
    }
    // What the build deploys beside the programs; nothing the program writes there at run time.
    for (const char *folder : {"themes", "config", "translations", "www"}) {
        const QString from = builtProgram(QString::fromLatin1(folder));
        // Only folders the build produced are copied, each in full.
        if (QFileInfo(from).isDir() && !copyTree(from, bin + QLatin1Char('/') + QString::fromLatin1(folder)))
            return {};
    }
    return bin;
}

QString sourceFile(const QString &relative)
{
    // KORVU_SOURCE_DIR is likewise fixed at compile time and roots the relative path.
    return QStringLiteral(KORVU_SOURCE_DIR) + QLatin1Char('/') + relative;
}

} // namespace TestUtil
