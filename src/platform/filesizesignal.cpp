#include "filesizesignal.h"

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <csignal>

namespace {

// Caught rather than ignored: an ignored signal stays ignored in the programs started from here,
// a caught one goes back to its default there.
void onCaughtSignal(int) {}

} // namespace
#endif

namespace FileSizeSignal {

#ifndef Q_OS_WIN
namespace {

void catchSignal(int signal)
{
    struct sigaction action
    {
    };
    action.sa_handler = onCaughtSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

} // namespace
#endif

void ignore()
{
#ifndef Q_OS_WIN
    catchSignal(SIGXFSZ);
#endif
}

void ignoreBrokenPipe()
{
#ifndef Q_OS_WIN
    catchSignal(SIGPIPE);
#endif
}

} // namespace FileSizeSignal
