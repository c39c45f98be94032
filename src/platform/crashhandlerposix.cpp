#include "crashhandler.h"

// Everywhere else: a fatal-signal handler that writes a text dump.
#ifndef Q_OS_WIN

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace CrashHandler {

// Everything the handler needs is prepared at install time: it only uses async-signal-safe calls
// and static buffers (no allocation, no stdio, no locale).
static char g_folder[4096];
static char g_marker[4200];
static char g_program[4096];
static char g_buildId[80];
static long g_utcOffset = 0;
static pid_t g_mainTid = 0;
static bool g_fullDump = false;
static std::atomic<int> g_crashing{0};
static std::atomic<pid_t> g_crashTid{0};
// A fault inside the handler (in the unwinder, or reading a damaged stack) jumps back here.
static sigjmp_buf g_guard;
static std::atomic<bool> g_guardArmed{false};

// The last log lines, newest at g_logNext - 1.
constexpr unsigned kLogLines = 200;
constexpr size_t kLogLineSize = 480;
static char g_logLines[kLogLines][kLogLineSize];
static std::atomic<unsigned> g_logNext{0};

// A copy of /proc/self/maps taken in the handler.
static char g_maps[2 * 1024 * 1024];
static size_t g_mapsSize = 0;

// Another thread's backtrace, asked for with a signal.
static int g_sampleSignal = 0;
static std::atomic<pid_t> g_sampleTid{0};
static std::atomic<int> g_sampleCount{-1};
static void *g_sampleFrames[64];

static pid_t currentTid()
{
    return pid_t(syscall(SYS_gettid));
}

// Formats into a fixed buffer and writes it out when full.
class Out
{
public:
    explicit Out(int fd) : m_fd(fd) {}
    ~Out() { flush(); }
    Out &text(const char *s)
    {
        while (*s)
            put(*s++);
        return *this;
    }
    Out &text(const char *s, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            put(s[i]);
        return *this;
    }
    Out &hex(unsigned long long v, int minDigits = 1)
    {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v && n < 16);
        while (n < minDigits && n < 16)
            digits[n++] = '0';
        while (n > 0)
            put(digits[--n]);
        return *this;
    }
    Out &dec(long long v, int minDigits = 1)
    {
        if (v < 0) {
            put('-');
            v = -v;
        }
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v && n < 24);
        while (n < minDigits && n < 24)
            digits[n++] = '0';
        while (n > 0)
            put(digits[--n]);
        return *this;
    }
    void flush()
    {
        const char *p = m_buf;
        size_t left = m_used;
        while (left > 0) {
            const ssize_t n = ::write(m_fd, p, left);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                break;
            }
            p += n;
            left -= size_t(n);
        }
        m_used = 0;
    }

private:
    void put(char c)
    {
        if (m_used == sizeof m_buf)
            flush();
        m_buf[m_used++] = c;
    }
    int m_fd;
    size_t m_used = 0;
    char m_buf[2048];
};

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

static size_t readInto(const char *path, char *buf, size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t used = 0;
    while (used < size) {
        const ssize_t n = ::read(fd, buf + used, size - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += size_t(n);
    }
    ::close(fd);
    return used;
}

// "/proc/self/task/<tid>/<file>" into path (64 bytes), without allocating: safe in the handler.
static void taskFilePath(pid_t tid, const char *file, char *path)
{
    const char prefix[] = "/proc/self/task/";
    char *p = path;
    memcpy(p, prefix, sizeof prefix - 1);
    p += sizeof prefix - 1;
    char digits[16];
    int n = 0;
    unsigned long v = static_cast<unsigned long>(tid);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n > 0)
        *p++ = digits[--n];
    *p++ = '/';
    memcpy(p, file, strlen(file) + 1);
}

// The kernel's name of the thread: Qt gives a started QThread its object name (15 bytes kept).
static void threadName(pid_t tid, char *name, size_t size)
{
    char path[64];
    taskFilePath(tid, "comm", path);
    size_t got = readInto(path, name, size - 1);
    while (got > 0 && (name[got - 1] == '\n' || name[got - 1] == 0))
        --got;
    name[got] = 0;
}

static unsigned long long parseHex(const char *&p, const char *end)
{
    unsigned long long v = 0;
    for (; p < end; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            v = v * 16 + unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = v * 16 + unsigned(c - 'a' + 10);
        else
            break;
    }
    return v;
}

struct MapLine
{
    unsigned long long start = 0, end = 0, offset = 0;
    const char *path = nullptr;
    size_t pathSize = 0;
    bool readable = false;
    bool executable = false;
};

// One line of the maps copy at p; p moves to the next line. False at the end.
static bool nextMapLine(const char *&p, MapLine &line)
{
    const char *end = g_maps + g_mapsSize;
    if (p >= end)
        return false;
    const char *eol = p;
    while (eol < end && *eol != '\n')
        ++eol;
    const char *q = p;
    line.start = parseHex(q, eol);
    if (q < eol && *q == '-')
        ++q;
    line.end = parseHex(q, eol);
    // perms, offset, dev, inode, path
    line.readable = line.executable = false;
    for (int field = 0; field < 4 && q < eol; ++field) {
        while (q < eol && *q == ' ')
            ++q;
        if (field == 0 && eol - q >= 3) {
            line.readable = q[0] == 'r';
            line.executable = q[2] == 'x';
        }
        if (field == 1)
            line.offset = parseHex(q, eol);
        while (q < eol && *q != ' ')
            ++q;
    }
    while (q < eol && *q == ' ')
        ++q;
    line.path = q;
    line.pathSize = size_t(eol - q);
    p = eol < end ? eol + 1 : eol;
    return true;
}

// module+0xoffset of an address, the offset counted from the module's load address.
static void writeLocation(Out &out, unsigned long long address)
{
    out.text("0x").hex(address, 12).text(" ");
    const char *p = g_maps;
    MapLine line;
    while (nextMapLine(p, line)) {
        if (address < line.start || address >= line.end)
            continue;
        if (line.pathSize == 0 || line.path[0] != '/') {
            out.text(line.pathSize ? line.path : "[anonymous]", line.pathSize ? line.pathSize : 11);
            return;
        }
        unsigned long long base = line.start - line.offset;
        const char *r = g_maps;
        MapLine first;
        while (nextMapLine(r, first)) {
            if (first.pathSize == line.pathSize && first.offset == 0 &&
                memcmp(first.path, line.path, line.pathSize) == 0) {
                base = first.start;
                break;
            }
        }
        out.text(line.path, line.pathSize).text("+0x").hex(address - base);
        return;
    }
    out.text("[unmapped]");
}

// True when [address, address + size) lies in one mapping with the permission asked for.
static bool mapped(unsigned long long address, unsigned long long size, bool executable)
{
    const char *p = g_maps;
    MapLine line;
    while (nextMapLine(p, line)) {
        if (address >= line.start && address + size <= line.end)
            return executable ? line.executable : line.readable;
    }
    return false;
}

static void writeFrames(Out &out, void *const *frames, int count)
{
    for (int i = 0; i < count; ++i) {
        out.text("  #").dec(i, 2).text(" ");
        writeLocation(out, reinterpret_cast<unsigned long long>(frames[i]));
        out.text("\n");
    }
}

static void sampleSignalHandler(int, siginfo_t *, void *)
{
    if (g_sampleTid.load() != currentTid())
        return;
    const int count = backtrace(g_sampleFrames, 64);
    g_sampleCount.store(count);
}

// True when the thread's signal mask ("SigBlk" of its status) holds the sampling signal.
static bool blocksSampleSignal(pid_t tid)
{
    char path[64];
    taskFilePath(tid, "status", path);
    char status[4096];
    const size_t size = readInto(path, status, sizeof status - 1);
    status[size] = 0;
    const char *blk = strstr(status, "SigBlk:");
    if (!blk)
        return false;
    const char *q = blk + 7;
    while (*q == ' ' || *q == '\t')
        ++q;
    const unsigned long long mask = parseHex(q, status + size);
    return g_sampleSignal > 0 && g_sampleSignal <= 64 && (mask >> (g_sampleSignal - 1) & 1) != 0;
}

// The backtraces of the other threads: each is asked by a signal to take its own; one that does not
// answer within 200 ms (stopped in the kernel, stuck) is listed without frames, one that blocks the
// signal says so.
static void writeOtherThreads(Out &out, pid_t self)
{
    if (!g_sampleSignal)
        return;
    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    alignas(8) char entries[8192];
    int listed = 0;
    for (;;) {
        const long n = syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (n <= 0)
            break;
        for (long pos = 0; pos < n;) {
            const auto *reclen = reinterpret_cast<const unsigned short *>(entries + pos + 16);
            const char *name = entries + pos + 19;
            pos += *reclen;
            if (name[0] < '0' || name[0] > '9')
                continue;
            pid_t tid = 0;
            for (const char *c = name; *c >= '0' && *c <= '9'; ++c)
                tid = tid * 10 + (*c - '0');
            if (tid == self || ++listed > 64)
                continue;
            char tname[32];
            threadName(tid, tname, sizeof tname);
            out.text("thread ").dec(tid).text(" \"").text(tname).text("\"");
            if (tid == g_mainTid)
                out.text(" (GUI thread)");
            out.text(":\n");
            if (blocksSampleSignal(tid)) {
                out.text("  (no backtrace: the thread blocks the sampling signal)\n");
                continue;
            }
            g_sampleCount.store(-1);
            g_sampleTid.store(tid);
            int count = -1;
            if (syscall(SYS_tgkill, getpid(), tid, g_sampleSignal) == 0) {
                for (int waited = 0; waited < 200 && (count = g_sampleCount.load()) < 0; ++waited) {
                    const timespec ms{0, 1000000};
                    nanosleep(&ms, nullptr);
                }
            }
            g_sampleTid.store(0);
            out.flush();
            if (count < 0)
                out.text("  (no backtrace: the thread did not answer)\n");
            else
                writeFrames(out, g_sampleFrames, count);
        }
    }
    ::close(dir);
}

// Local civil time from seconds since the epoch, without the C library's time-zone lock.
static void civilTime(long long t, int *fields)
{
    long long days = t / 86400;
    long long secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    fields[0] = int(yoe + era * 400 + (month <= 2));
    fields[1] = int(month);
    fields[2] = int(day);
    fields[3] = int(secs / 3600);
    fields[4] = int(secs / 60 % 60);
    fields[5] = int(secs % 60);
}

static void buildFileName(char *fileName, size_t size)
{
    const char fallback[] = "MiniDump.dmp";
    if (!g_folder[0]) {
        memcpy(fileName, fallback, sizeof fallback);
        return;
    }
    int f[6];
    civilTime(static_cast<long long>(time(nullptr)) + g_utcOffset, f);
    char stamp[32];
    char *p = stamp;
    auto two = [&p](int v, int digits) {
        char d[8];
        for (int i = digits - 1; i >= 0; --i, v /= 10)
            d[i] = char('0' + v % 10);
        memcpy(p, d, size_t(digits));
        p += digits;
    };
    two(f[0], 4);
    two(f[1], 2);
    two(f[2], 2);
    *p++ = '-';
    two(f[3], 2);
    two(f[4], 2);
    two(f[5], 2);
    *p = 0;
    const size_t folderSize = strlen(g_folder);
    if (folderSize + 32 > size) {
        memcpy(fileName, fallback, sizeof fallback);
        return;
    }
    char *q = fileName;
    memcpy(q, g_folder, folderSize);
    q += folderSize;
    memcpy(q, "/crash-", 7);
    q += 7;
    memcpy(q, stamp, size_t(p - stamp));
    q += p - stamp;
    memcpy(q, ".dmp", 5);
}

// The backtrace of the crashing thread; a fault in the unwinder ends the list instead of the process.
static int guardedBacktrace(void **frames, int size)
{
    volatile int count = -1;
    if (sigsetjmp(g_guard, 1) == 0) {
        g_guardArmed.store(true);
        count = backtrace(frames, size);
    }
    g_guardArmed.store(false);
    return count;
}

// Eight bytes at address, or 0 when reading them faults.
static unsigned long long guardedRead(unsigned long long address)
{
    volatile unsigned long long value = 0;
    if (sigsetjmp(g_guard, 1) == 0) {
        g_guardArmed.store(true);
        value = *reinterpret_cast<const volatile unsigned long long *>(address);
    }
    g_guardArmed.store(false);
    return value;
}

static void crashSignalHandler(int sig, siginfo_t *info, void *context)
{
    const pid_t tid = currentTid();
    if (g_crashing.exchange(1)) {
        if (g_crashTid.load() == tid) {
            // A fault while writing the dump: back to the guarded step, or out when there is none.
            if (g_guardArmed.exchange(false))
                siglongjmp(g_guard, 1);
            signal(sig, SIG_DFL);
            raise(sig);
            return;
        }
        // A crash of another thread waits for the first to finish.
        for (;;)
            pause();
    }
    g_crashTid.store(tid);
    char fileName[4300];
    if (g_folder[0]) {
        char folder[sizeof g_folder];
        memcpy(folder, g_folder, sizeof folder);
        makeDirs(folder);
    }
    buildFileName(fileName, sizeof fileName);
    g_mapsSize = readInto("/proc/self/maps", g_maps, sizeof g_maps);

    const int fd = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        Out out(fd);
        out.text("Korvu crash dump\n");
        out.text("signal ")
            .dec(sig)
            .text(" (")
            .text(sigabbrev_np(sig) ? sigabbrev_np(sig) : "?")
            .text(") code ");
        out.dec(info ? info->si_code : 0);
        // si_code <= 0: sent with kill, tgkill or sigqueue, not a fault at an address.
        if (info && info->si_code <= 0) {
            out.text(" sent by pid ").dec(info->si_pid).text(" (uid ").dec(info->si_uid).text(")");
            if (info->si_pid == getpid())
                out.text(", this process");
            out.text("\n");
        } else {
            out.text(" address 0x")
                .hex(info ? reinterpret_cast<unsigned long long>(info->si_addr) : 0)
                .text("\n");
        }
        out.text("pid ").dec(getpid()).text("\nprogram ").text(g_program).text("\nbuild id ");
        out.text(g_buildId[0] ? g_buildId : "(none)").text("\n");
        char tname[32];
        threadName(tid, tname, sizeof tname);
        out.text("thread ").dec(tid).text(" \"").text(tname).text("\"");
        if (tid == g_mainTid)
            out.text(" (GUI thread)");
        out.text("\n");
        out.text("offsets are from each module's load address (addr2line -f -C -e <module> <offset>); "
                 "frames after the first are return addresses\n");
        // What is known so far reaches the file, and the next start hears of it, whatever comes next.
        out.flush();
        if (g_marker[0]) {
            const int marker = ::open(g_marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (marker >= 0) {
                Out note(marker);
                note.text(fileName);
                note.flush();
                ::close(marker);
            }
        }
        unsigned long long pc = 0;
        bool havePc = false;
#if defined(__x86_64__)
        auto *uc = static_cast<ucontext_t *>(context);
        if (uc) {
            pc = static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_RIP]);
            havePc = true;
            static const char *const names[] = {
                "r8",  "r9",  "r10", "r11", "r12", "r13", "r14",    "r15", "rdi",    "rsi",     "rbp", "rbx",
                "rdx", "rax", "rcx", "rsp", "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2"};
            out.text("registers:\n");
            for (int i = 0; i < NGREG && i < int(sizeof names / sizeof *names); ++i) {
                out.text("  ").text(names[i]);
                for (size_t pad = strlen(names[i]); pad < 8; ++pad)
                    out.text(" ");
                out.text("0x").hex(static_cast<unsigned long long>(uc->uc_mcontext.gregs[i]), 16).text("\n");
            }
            out.flush();
        }
#elif defined(__aarch64__)
        if (context) {
            pc = static_cast<const ucontext_t *>(context)->uc_mcontext.pc;
            havePc = true;
        }
#endif
        // A jump to an address that holds no code (a null or dangling function pointer, a null
        // vtable slot): the call left its return address at the top of the stack, so the caller is
        // the fault's frame. A pc of 0 is such an address too, not a missing one.
        unsigned long long callerReturn = 0;
        if (havePc) {
            out.text("fault pc ");
            writeLocation(out, pc);
            out.text("\n");
#if defined(__x86_64__)
            const unsigned long long sp =
                uc ? static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_RSP]) : 0;
            if (uc && !mapped(pc, 1, true) && mapped(sp, 8, false)) {
                callerReturn = guardedRead(sp);
                if (!mapped(callerReturn, 1, true))
                    callerReturn = 0;
            }
#endif
            out.text("fault frame ");
            if (callerReturn) {
                // The call instruction ends just before the return address.
                writeLocation(out, callerReturn - 1);
                out.text(" (the pc is not in code: the caller, from the return address at the stack top)");
            } else {
                writeLocation(out, pc);
            }
            out.text("\n");
            out.flush();
        }
        out.text("backtrace:\n");
        out.flush();
        void *frames[128];
#if defined(__x86_64__)
        // The unwinder starts from the signal frame's context: there, from the caller.
        greg_t savedIp = 0, savedSp = 0;
        if (callerReturn) {
            savedIp = uc->uc_mcontext.gregs[REG_RIP];
            savedSp = uc->uc_mcontext.gregs[REG_RSP];
            uc->uc_mcontext.gregs[REG_RIP] = greg_t(callerReturn);
            uc->uc_mcontext.gregs[REG_RSP] = savedSp + 8;
        }
#endif
        const int count = guardedBacktrace(frames, 128);
#if defined(__x86_64__)
        if (callerReturn) {
            uc->uc_mcontext.gregs[REG_RIP] = savedIp;
            uc->uc_mcontext.gregs[REG_RSP] = savedSp;
        }
#endif
        if (count < 0)
            out.text("  (the unwinder faulted: no frames)\n");
        else
            writeFrames(out, frames, count);
        out.text("other threads:\n");
        out.flush();
        writeOtherThreads(out, tid);
        const unsigned next = g_logNext.load();
        out.text("last log lines:\n");
        for (unsigned i = next > kLogLines ? next - kLogLines : 0; i < next; ++i)
            out.text(g_logLines[i % kLogLines]).text("\n");
        out.text("memory map:\n").text(g_maps, g_mapsSize);
        out.flush();
        ::close(fd);
    }
    (void)g_fullDump;
    // Let the default action end the process (and produce a core where enabled).
    signal(sig, SIG_DFL);
    raise(sig);
}

void recordLogLine(const char *text, size_t size)
{
    while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r'))
        --size;
    if (size >= kLogLineSize)
        size = kLogLineSize - 1;
    char *slot = g_logLines[g_logNext.fetch_add(1) % kLogLines];
    memcpy(slot, text, size);
    slot[size] = 0;
}

// Every thread gets an alternate signal stack, so a stack overflow on any of them still runs the
// handler. Threads are given theirs at their start, through pthread_create below.
constexpr size_t kAltStackSize = 128 * 1024;
static std::atomic<bool> g_altStacks{false};

namespace {
struct AltStack
{
    void *base = nullptr;
    ~AltStack()
    {
        if (!base)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(base, kAltStackSize);
    }
};
thread_local AltStack t_altStack;

void giveThreadAltStack()
{
    if (t_altStack.base)
        return;
    // A stack someone else gave the thread (a sanitizer runtime does) stays: it frees its own.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_sp)
        return;
    void *base = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED)
        return;
    stack_t ss{};
    ss.ss_sp = base;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(base, kAltStackSize);
        return;
    }
    t_altStack.base = base;
}

struct ThreadStart
{
    void *(*routine)(void *);
    void *arg;
};

void *startWithAltStack(void *p)
{
    const ThreadStart start = *static_cast<ThreadStart *>(p);
    free(p);
    giveThreadAltStack();
    return start.routine(start.arg);
}
} // namespace

static int findBuildId(dl_phdr_info *info, size_t, void *)
{
    // The first object is the program itself.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE)
            continue;
        const char *p = reinterpret_cast<const char *>(info->dlpi_addr + ph.p_vaddr);
        const char *end = p + ph.p_memsz;
        while (p + sizeof(ElfW(Nhdr)) <= end) {
            const auto *note = reinterpret_cast<const ElfW(Nhdr) *>(p);
            const char *name = p + sizeof(ElfW(Nhdr));
            const char *desc = name + ((note->n_namesz + 3) & ~3u);
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && memcmp(name, "GNU", 4) == 0) {
                size_t n = 0;
                for (unsigned j = 0; j < note->n_descsz && n + 2 < sizeof g_buildId; ++j) {
                    const unsigned char b = static_cast<unsigned char>(desc[j]);
                    g_buildId[n++] = "0123456789abcdef"[b >> 4];
                    g_buildId[n++] = "0123456789abcdef"[b & 15];
                }
                g_buildId[n] = 0;
                return 1;
            }
            p = desc + ((note->n_descsz + 3) & ~3u);
        }
    }
    return 1;
}

void install()
{
    const QByteArray folder = QFile::encodeName(crashFolder());
    if (size_t(folder.size()) + 16 < sizeof g_folder && !folder.isEmpty()) {
        memcpy(g_folder, folder.constData(), size_t(folder.size()) + 1);
        memcpy(g_marker, folder.constData(), size_t(folder.size()));
        memcpy(g_marker + folder.size(), "/last-crash", 12);
    }
    g_fullDump = qEnvironmentVariableIsSet("KORVU_FULLDUMP");
    const ssize_t exe = readlink("/proc/self/exe", g_program, sizeof g_program - 1);
    g_program[exe > 0 ? exe : 0] = 0;
    dl_iterate_phdr(findBuildId, nullptr);
    g_mainTid = currentTid();
    const time_t now = time(nullptr);
    struct tm lt;
    if (localtime_r(&now, &lt))
        g_utcOffset = lt.tm_gmtoff;

    // Load the unwinder now, not inside the handler.
    void *warm[2];
    backtrace(warm, 2);

    // This thread's alternate stack now; threads started later get theirs at their start.
    static char altStack[kAltStackSize];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    sigaltstack(&ss, nullptr);
    g_altStacks.store(true);

    // Not reset on entry: a second thread's crash waits for the first dump, and a fault inside the
    // handler returns to it (SA_NODEFER lets it arrive).
    struct sigaction sa
    {
    };
    sa.sa_sigaction = crashSignalHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigaction(sig, &sa, nullptr);

    struct sigaction sample
    {
    };
    sample.sa_sigaction = sampleSignalHandler;
    sample.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sample.sa_mask);
    g_sampleSignal = SIGRTMIN + 5;
    if (sigaction(g_sampleSignal, &sample, nullptr) != 0)
        g_sampleSignal = 0;
}

} // namespace CrashHandler

// Threads started after install() get an alternate signal stack first; the real function is the
// next definition (the C library's, or a sanitizer's).
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*routine)(void *),
                              void *arg) noexcept
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (!real)
        return EAGAIN;
    if (!CrashHandler::g_altStacks.load())
        return real(thread, attr, routine, arg);
    auto *start = static_cast<CrashHandler::ThreadStart *>(malloc(sizeof(CrashHandler::ThreadStart)));
    if (!start)
        return real(thread, attr, routine, arg);
    start->routine = routine;
    start->arg = arg;
    const int rc = real(thread, attr, CrashHandler::startWithAltStack, start);
    if (rc != 0)
        free(start);
    return rc;
}

#endif
