/*
 * Turns termination signals into a Qt signal. The handler writes the signal number as one byte
 * into a socket pair, and a notifier on the read end emits terminationRequested inside the event
 * loop.
 */
#include "terminationwatcher.h"

#ifndef Q_OS_WIN
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

static int g_pipe[2] = {-1, -1};

static void onSignal(int sig)
{
    const char c = char(sig);
    // The handler only writes one byte, because write may be called from a signal handler.
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &c, 1);
}
#endif

TerminationWatcher::TerminationWatcher(QObject *parent) : QObject(parent)
{
#ifndef Q_OS_WIN
    // Only the first watcher creates the process-wide pair; later watchers reuse it. If creation
    // fails, no handler is installed.
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char c = 0;
        if (::read(g_pipe[0], &c, 1) == 1)
            emit terminationRequested(int(c));
    });
    struct sigaction sa
    {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // With SA_RESTART, system calls that a signal interrupts resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
#endif
}
