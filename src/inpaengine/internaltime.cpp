#include "inpaengine/internaltime.h"

#include "base/klog.h"
#include "inpaengine/executioncontext.h"
#include "inpaengine/hostimports.h"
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

constexpr qint64 kPauseSliceMs = 20;
// A line longer than this comes in parts, one per read.
constexpr qint64 kMaxReadChars = 64 * 1024;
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
    const int n = ++g_fileRefusals;
    if (n <= kMaxRefusalWarnings)
        KLOG_WARN(INPA_LOG, "fileopen refused: %s: %s%s", logText(name.left(256)).constData(), why,
                  n == kMaxRefusalWarnings ? " (further refusals not logged)" : "");
}

void closeScriptFile(VM &vm)
{
    if (vm.scriptFile && debugEnabled())
        KLOG_DEBUG(INPA_LOG, "FILECLOSE: %s", logText(vm.scriptFile->file->fileName()).constData());
    vm.scriptFile.reset();
}

void writeScriptFile(VM &vm, const QByteArray &text)
{
    ScriptFile *f = vm.scriptFile.get();
    if (!f || !f->file->isWritable())
        return;
    *f->stream << QString::fromUtf8(text) << '\n';
    f->stream->flush();
}

void readScriptFile(VM &vm, ExecutionContext &ctx)
{
    const Value eof = ctx.pop();
    const Value str = ctx.pop();
    ScriptFile *f = vm.scriptFile.get();
    const bool readable = f && f->file->isReadable() && !f->stream->atEnd();
    const QString line = readable ? f->stream->readLine(kMaxReadChars) : QString();
    ctx.assignThroughReference(str, Value::fromText(line.toUtf8()));
    ctx.assignThroughReference(eof, Value::fromBool(!readable));
}

} // namespace

bool hasCallArguments(const ExecutionContext &ctx, quint8 id, size_t count)
{
    const quint64 base = ctx.markerStackSize();
    const size_t pushed = ctx.stack.size() > base ? ctx.stack.size() - size_t(base) : 0;
    if (pushed >= count)
        return true;
    const char *name = systemFunctionName(id);
    KLOG_WARN(INPA_LOG, "%s: %zu arguments expected, %zu given; call ignored", name ? name : "?", count,
              pushed);
    return false;
}

QDateTime scriptNow(const VM &vm)
{
    return vm.clock ? vm.clock() : QDateTime::currentDateTime();
}

void pauseScript(const VM &vm, qint32 ms)
{
    if (ms <= 0)
        return;
    const QDeadlineTimer deadline(ms);
    const QThread *thread = QThread::currentThread();
    while (!vm.cancelRequested.load(std::memory_order_relaxed) && !thread->isInterruptionRequested()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        QThread::msleep(quint64(qMin(left, kPauseSliceMs)));
    }
}

void openScriptFile(VM &vm, const QByteArray &fileName, const QByteArray &openMode)
{
    vm.scriptFile.reset();
    const QString path = QString::fromUtf8(fileName).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString mode = QString::fromUtf8(openMode).toLower();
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
    if (resolved.isEmpty() && !base.isEmpty()) {
        chosen = base + QLatin1Char('/') + path;
        resolved = existing(chosen);
        if (resolved.isEmpty())
            chosen = base + QLatin1Char('/') + path.section(QLatin1Char('/'), -1);
    }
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

    auto file = std::make_unique<QFile>(resolved);
    QIODevice::OpenMode flags = QIODevice::Text;
    if (write)
        flags |= QIODevice::WriteOnly | QIODevice::Truncate;
    else if (append)
        flags |= QIODevice::WriteOnly | QIODevice::Append;
    else
        flags |= QIODevice::ReadOnly;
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
    record->stream = std::make_unique<QTextStream>(file.get());
    record->file = std::move(file);
    record->mode = mode;
    vm.scriptFile = std::move(record);
}

bool handleScriptControlFunction(VM &vm, quint8 id, ExecutionContext &ctx)
{
    switch (id) {
    case 5: // setstatemachine .. returnstatemachine, setjobstatus, scriptselect .. stop: accepted,
    case 6: // nothing done; their arguments go with the call's marker
    case 7:
    case 8:
    case 11:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
        return true;
    case 9: { // settimer
        if (!hasCallArguments(ctx, id, 2))
            return true;
        const qint32 ms = ctx.popInt();
        const qint32 number = ctx.popInt();
        if (vm.timers)
            vm.timers->set(number, scriptNow(vm).addMSecs(ms));
        return true;
    }
    case 10: { // testtimer
        if (!hasCallArguments(ctx, id, 2))
            return true;
        const Value flag = ctx.pop();
        const qint32 number = ctx.popInt();
        const bool expired = !vm.timers || vm.timers->expired(number, scriptNow(vm));
        ctx.assignThroughReference(flag, Value::fromBool(expired));
        return true;
    }
    case 27: // delay
        if (hasCallArguments(ctx, id, 1))
            pauseScript(vm, ctx.popInt());
        return true;
    case 28:   // getdate
    case 29: { // gettime
        if (!hasCallArguments(ctx, id, 1))
            return true;
        const Value result = ctx.pop();
        const QDateTime now = scriptNow(vm);
        const QString text = id == 28 ? now.date().toString(QStringLiteral("dd.MM.yyyy"))
                                      : now.time().toString(QStringLiteral("hh:mm:ss"));
        ctx.assignThroughReference(result, Value::fromText(text.toUtf8()));
        return true;
    }
    case 121: { // fileopen
        if (!hasCallArguments(ctx, id, 2))
            return true;
        const QByteArray mode = ctx.popString();
        const QByteArray name = ctx.popString();
        openScriptFile(vm, name, mode);
        return true;
    }
    case 122: // fileclose
        closeScriptFile(vm);
        return true;
    case 123: // filewrite
        if (hasCallArguments(ctx, id, 1))
            writeScriptFile(vm, ctx.popString());
        return true;
    case 124: // fileread
        if (hasCallArguments(ctx, id, 2))
            readScriptFile(vm, ctx);
        return true;
    default:
        return false;
    }
}

} // namespace Inpa
