/*
 * Implements the script's timer, pause, date and time functions and the single text file each VM
 * can hold, and registers them by internal id. Every time read goes through scriptNow, so a VM
 * clock, when set, drives settimer, testtimer, getdate and gettime together. fileopen drops any
 * open file and resolves the name through the host imports. It then stores a ScriptFile holding
 * the QFile and a QTextStream on it in vm.scriptFile. filewrite and fileread use that record until
 * fileclose or the next fileopen replaces it. Each written line is charged to the host's write
 * quota before it is written.
 */
#include "inpaengine/internaltime.h"

#include "base/klog.h"
#include "inpaengine/executioncontext.h"
#include "inpaengine/hostimports.h"
#include "inpaengine/internalcall.h"
#include "inpaengine/systemfunctions.h"
#include "inpaengine/timertable.h"
#include "inpaengine/vm.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTextStream>
#include <QThread>

#include <atomic>

#define INPA_LOG "inpaengine"

namespace Inpa {

namespace {

// Longest single sleep in pauseScript, so a cancel or interruption request is noticed within about
// this many milliseconds.
constexpr qint64 kPauseSliceMs = 20;
// A line longer than this comes in parts, one per read.
constexpr qint64 kMaxReadChars = 64 * 1024;
// Refusal warnings are counted across the whole process, not per VM; past this count only the
// debug log still records refusals.
constexpr int kMaxRefusalWarnings = 50;
std::atomic<int> g_fileRefusals{0};

bool debugEnabled()
{
    return KLOG_LOGGER(INPA_LOG).isEnabledFor(log4cplus::DEBUG_LOG_LEVEL);
}

QByteArray logText(const QString &text)
{
    return toLogText(text).toLatin1();
}

void refuseFile(const QString &name, const char *why)
{
    if (debugEnabled())
        KLOG_DEBUG(INPA_LOG, "FILEOPEN FAILED: %s %s", logText(name).constData(), why);
    // The warning at exactly the limit carries the note that later ones are suppressed.
    const int n = ++g_fileRefusals;
    if (n <= kMaxRefusalWarnings)
        KLOG_WARN(INPA_LOG, "fileopen refused: %s: %s%s", logText(name.left(256)).constData(), why,
                  n == kMaxRefusalWarnings ? " (further refusals not logged)" : "");
}

void closeScriptFile(VM &vm)
{
    // With no open file only the reset runs, leaving scriptFile empty.
    if (vm.scriptFile && debugEnabled())
        KLOG_DEBUG(INPA_LOG, "FILECLOSE: %s", logText(vm.scriptFile->file->fileName()).constData());
    vm.scriptFile.reset();
}

void writeScriptFile(VM &vm, const QByteArray &text)
{
    ScriptFile *f = vm.scriptFile.get();
    // With no open file or a file opened for reading, the line is dropped and the script gets no
    // error.
    if (!f || !f->file->isWritable())
        return;
    // The charge is the UTF-8 size after the QString round trip plus the line end, e.g. "abc"
    // costs 4 bytes on Linux and 5 on Windows, where Text mode writes a carriage return before
    // each line feed.
    const QString line = QString::fromUtf8(text);
    // The line and its end as the text stream writes them.
#ifdef Q_OS_WIN
    constexpr qint64 kLineEnd = 2;
#else
    constexpr qint64 kLineEnd = 1;
#endif
    // A missing host or a refused charge drops the line without writing any of it.
    if (!vm.hostImports || !vm.hostImports->chargeWrite(line.toUtf8().size() + kLineEnd, 0))
        return;
    *f->stream << line << '\n';
    // Flushed per line so the bytes are on the device before the next call.
    f->stream->flush();
}

} // namespace

QDateTime scriptNow(const VM &vm)
{
    return vm.clock ? vm.clock() : QDateTime::currentDateTime();
}

void pauseScript(const VM &vm, qint32 ms)
{
    // Zero returns at once as well.
    if (ms <= 0)
        return;
    const QDeadlineTimer deadline(ms);
    const QThread *thread = QThread::currentThread();
    // Rechecks cancellation between slices: ms = 50 sleeps 20, 20, then 10.
    while (!vm.cancelRequested.load(std::memory_order_relaxed) && !thread->isInterruptionRequested()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        QThread::msleep(quint64(qMin(left, kPauseSliceMs)));
    }
}

void openScriptFile(VM &vm, const QByteArray &fileName, const QByteArray &openMode)
{
    // Reset first, so a refused or failed open still leaves no file open, including any earlier
    // one.
    vm.scriptFile.reset();
    const QString path = QString::fromUtf8(fileName).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString mode = QString::fromUtf8(openMode).toLower();
    // A 'w' anywhere wins: "wa" and "rw" truncate and write. Append needs an 'a' with neither 'w'
    // nor 'r'. Any other mode reads.
    const bool write = mode.contains(QLatin1Char('w'));
    // "ra" reads: a read letter wins over the append letter.
    const bool append = !write && !mode.contains(QLatin1Char('r')) && mode.contains(QLatin1Char('a'));
    INpaHostImports *host = vm.hostImports;
    if (!host) {
        refuseFile(path, "no host");
        return;
    }
    // The name chosen as the script would give it, then resolved inside the allowed roots.
    const auto existing = [&](const QString &name) {
        const QString p = host->readablePath(name.toUtf8());
        return !p.isEmpty() && QFileInfo(p).isFile() ? p : QString();
    };
    const QString base = vm.baseDirectory;
    QString chosen = path;
    QString resolved = existing(path);
    // Order: the name as given, then base/name, and if neither exists the chosen name becomes base
    // plus the last segment, e.g. "data/x.txt" with base "/b" tries "data/x.txt", "/b/data/x.txt",
    // then picks "/b/x.txt".
    if (resolved.isEmpty() && !base.isEmpty()) {
        chosen = base + QLatin1Char('/') + path;
        resolved = existing(chosen);
        if (resolved.isEmpty())
            chosen = base + QLatin1Char('/') + path.section(QLatin1Char('/'), -1);
    }
    // Write modes always go through writablePath, even when a readable match was found; reads keep
    // an existing match or ask readablePath for the chosen name.
    if (write || append)
        resolved = host->writablePath(chosen.toUtf8());
    else if (resolved.isEmpty())
        resolved = host->readablePath(chosen.toUtf8());
    if (resolved.isEmpty()) {
        refuseFile(chosen, "Access denied");
        return;
    }
    const QFileInfo info(resolved);
    if (info.exists() && !info.isFile()) {
        refuseFile(resolved, "Not a regular file");
        return;
    }
    // Only creating a new file costs one file from the quota; opening an existing one costs
    // nothing here.
    if ((write || append) && !info.exists() && !host->chargeWrite(0, 1)) {
        refuseFile(resolved, "Write quota exceeded");
        return;
    }

    auto file = std::make_unique<QFile>(resolved);
    // Text mode makes the stream's line feeds match the kLineEnd counted in writeScriptFile.
    QIODevice::OpenMode flags = QIODevice::Text;
    if (write)
        flags |= QIODevice::WriteOnly | QIODevice::Truncate;
    else if (append)
        flags |= QIODevice::WriteOnly | QIODevice::Append;
    else
        flags |= QIODevice::ReadOnly;
    // A failed open is only debug-logged and not counted among refusals; scriptFile stays empty.
    if (!file->open(flags)) {
        if (debugEnabled())
            KLOG_DEBUG(INPA_LOG, "FILEOPEN FAILED: %s %s", logText(resolved).constData(),
                       logText(file->errorString()).constData());
        return;
    }
    if (debugEnabled())
        KLOG_DEBUG(INPA_LOG, "FILEOPEN: %s mode: %s", logText(resolved).constData(),
                   logText(mode).constData());
    auto record = std::make_unique<ScriptFile>();
    // The stream keeps the raw QFile pointer, which stays valid after the unique_ptr is moved into
    // the record.
    record->stream = std::make_unique<QTextStream>(file.get());
    record->file = std::move(file);
    record->mode = mode;
    vm.scriptFile = std::move(record);
}

namespace {

void settimer(InternalCall &c) // in timernum, in timeval (ms)
{
    // Arguments come off in reverse of their declared order, so the time is read before the timer
    // number. The deadline is script time now plus ms.
    const qint32 ms = c.integer();
    const qint32 number = c.integer();
    if (c.vm.timers)
        c.vm.timers->set(number, scriptNow(c.vm).addMSecs(ms));
}

void testtimer(InternalCall &c) // in timernum, out expired
{
    const auto flag = c.reference();
    const qint32 number = c.integer();
    // Without a timer table every timer reads as expired.
    c.write(flag, Value::fromBool(!c.vm.timers || c.vm.timers->expired(number, scriptNow(c.vm))));
}

void delay(InternalCall &c)
{
    pauseScript(c.vm, c.integer());
}

void getdate(InternalCall &c)
{
    const auto result = c.reference();
    // Two-digit day and month and four-digit year, dot-separated.
    c.write(result, Value::fromText(scriptNow(c.vm).date().toString(QStringLiteral("dd.MM.yyyy")).toUtf8()));
}

void gettime(InternalCall &c)
{
    const auto result = c.reference();
    c.write(result, Value::fromText(scriptNow(c.vm).time().toString(QStringLiteral("hh:mm:ss")).toUtf8()));
}

void fileopen(InternalCall &c) // in FileName, in OpenMode
{
    const QByteArray mode = c.text();
    const QByteArray name = c.text();
    openScriptFile(c.vm, name, mode);
}

void fileclose(InternalCall &c)
{
    closeScriptFile(c.vm);
}

void filewrite(InternalCall &c)
{
    writeScriptFile(c.vm, c.text());
}

void fileread(InternalCall &c) // out str, out EOF
{
    const auto eof = c.reference();
    const auto str = c.reference();
    ScriptFile *f = c.vm.scriptFile.get();
    // A write-only file, no file or a stream at its end gives an empty string with EOF true. The
    // last line itself comes with EOF false; only the following call reports EOF.
    const bool readable = f && f->file->isReadable() && !f->stream->atEnd();
    const QString line = readable ? f->stream->readLine(kMaxReadChars) : QString();
    c.write(str, Value::fromText(line.toUtf8()));
    c.write(eof, Value::fromBool(!readable));
}

// State machines, job status, script and selection calls: accepted, nothing done.
void accepted(InternalCall &) {}

} // namespace

void addTimeFunctions(InternalTable &t)
{
    // These ids do nothing with their arguments and write no result.
    for (const int id : {5, 6, 7, 8, 11, 14, 15, 16, 17, 18, 19, 20})
        t[size_t(id)] = accepted;
    t[9] = settimer;
    t[10] = testtimer;
    t[27] = delay;
    t[28] = getdate;
    t[29] = gettime;
    t[121] = fileopen;
    t[122] = fileclose;
    t[123] = filewrite;
    t[124] = fileread;
}

} // namespace Inpa
