#include "crashhandler.h"

#include <QDir>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <dbghelp.h>
#include <shlobj.h>
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>
#endif

namespace CrashHandler {

QString crashFolder()
{
#ifdef Q_OS_WIN
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#else
    // ~/.local/share, or $XDG_DATA_HOME: the local application-data folder of a Linux desktop.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
    if (base.isEmpty())
        return {};
    return QDir(base).filePath(QStringLiteral("Korvu/crashes"));
}

QString crashFileName(const QString &folder, const QDateTime &t)
{
    if (folder.isEmpty())
        return QStringLiteral("MiniDump.dmp");
    return QDir(folder).filePath(
        QStringLiteral("crash-%1.dmp").arg(t.toString(QStringLiteral("yyyyMMdd-HHmmss"))));
}

#ifdef Q_OS_WIN

static wchar_t g_folder[MAX_PATH];

static LONG WINAPI topLevelExceptionFilter(EXCEPTION_POINTERS *pointers)
{
    wchar_t fileName[MAX_PATH] = L"MiniDump.dmp";
    if (g_folder[0]) {
        SHCreateDirectoryExW(nullptr, g_folder, nullptr);
        SYSTEMTIME st;
        GetLocalTime(&st);
        swprintf(fileName, MAX_PATH, L"%ls\\crash-%04d%02d%02d-%02d%02d%02d.dmp", g_folder, st.wYear,
                 st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    }
    HANDLE file =
        CreateFileW(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return EXCEPTION_EXECUTE_HANDLER;
    MINIDUMP_EXCEPTION_INFORMATION info;
    info.ThreadId = GetCurrentThreadId();
    info.ExceptionPointers = pointers;
    info.ClientPointers = TRUE;
    MINIDUMP_TYPE type = MINIDUMP_TYPE(MiniDumpWithDataSegs | MiniDumpWithThreadInfo);
    if (GetEnvironmentVariableW(L"KORVU_FULLDUMP", nullptr, 0) != 0)
        type = MINIDUMP_TYPE(type | MiniDumpWithUnloadedModules | MiniDumpWithIndirectlyReferencedMemory);
    MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, type, &info, nullptr, nullptr);
    CloseHandle(file);
    return EXCEPTION_EXECUTE_HANDLER;
}

void install()
{
    const QString folder = QDir::toNativeSeparators(crashFolder());
    if (!folder.isEmpty() && folder.size() < MAX_PATH)
        folder.toWCharArray(g_folder);
    SetUnhandledExceptionFilter(topLevelExceptionFilter);
}

#else

// Everything the handler needs is prepared at install time: it may only use async-signal-safe calls.
static char g_folder[4096];
static bool g_fullDump = false;

static void writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        data += n;
        size -= size_t(n);
    }
}

static void writeText(int fd, const char *text)
{
    writeAll(fd, text, strlen(text));
}

static void makeDirs(char *path)
{
    for (char *p = path + 1; *p; ++p) {
        if (*p == '/') {
            *p = 0;
            mkdir(path, 0755);
            *p = '/';
        }
    }
    mkdir(path, 0755);
}

static void copyFileInto(int fd, const char *source)
{
    const int in = ::open(source, O_RDONLY);
    if (in < 0)
        return;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(in, buf, sizeof buf)) > 0)
        writeAll(fd, buf, size_t(n));
    ::close(in);
}

static void crashSignalHandler(int sig, siginfo_t *info, void *context)
{
    char fileName[4200] = "MiniDump.dmp";
    if (g_folder[0]) {
        char folder[4096];
        memcpy(folder, g_folder, sizeof folder);
        makeDirs(folder);
        const time_t now = time(nullptr);
        struct tm lt;
        localtime_r(&now, &lt);
        snprintf(fileName, sizeof fileName, "%s/crash-%04d%02d%02d-%02d%02d%02d.dmp", g_folder,
                 lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    }
    const int fd = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        char line[256];
        snprintf(line, sizeof line, "Korvu crash dump\nsignal %d (%s) code %d address %p pid %d\n", sig,
                 strsignal(sig), info ? info->si_code : 0, info ? info->si_addr : nullptr, int(getpid()));
        writeText(fd, line);
#if defined(__x86_64__)
        if (context) {
            const auto *uc = static_cast<const ucontext_t *>(context);
            static const char *const names[] = {
                "r8",  "r9",  "r10", "r11", "r12", "r13", "r14",    "r15", "rdi",    "rsi",     "rbp", "rbx",
                "rdx", "rax", "rcx", "rsp", "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2"};
            writeText(fd, "registers:\n");
            for (int i = 0; i < NGREG && i < int(sizeof names / sizeof *names); ++i) {
                snprintf(line, sizeof line, "  %-7s 0x%016llx\n", names[i],
                         static_cast<unsigned long long>(uc->uc_mcontext.gregs[i]));
                writeText(fd, line);
            }
        }
#endif
        writeText(fd, "backtrace:\n");
        void *frames[128];
        const int count = backtrace(frames, 128);
        backtrace_symbols_fd(frames, count, fd);
        if (g_fullDump) {
            writeText(fd, "memory map:\n");
            copyFileInto(fd, "/proc/self/maps");
        }
        ::close(fd);
    }
    // Let the default action end the process (and produce a core where enabled).
    signal(sig, SIG_DFL);
    raise(sig);
}

void install()
{
    const QByteArray folder = QFile::encodeName(crashFolder());
    if (size_t(folder.size()) < sizeof g_folder)
        memcpy(g_folder, folder.constData(), size_t(folder.size()) + 1);
    g_fullDump = qEnvironmentVariableIsSet("KORVU_FULLDUMP");

    // Load the unwinder now, not inside the handler.
    void *warm[2];
    backtrace(warm, 2);

    static char altStack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    sigaltstack(&ss, nullptr);

    struct sigaction sa
    {
    };
    sa.sa_sigaction = crashSignalHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigaction(sig, &sa, nullptr);
}

#endif

} // namespace CrashHandler
