#include "filesizesignal.h"

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <csignal>

namespace {

// Caught rather than ignored: an ignored signal stays ignored in the programs started from here,
// a caught one goes back to its default there.
void onFileSizeSignal(int) {}

} // namespace
#endif

namespace FileSizeSignal {

void ignore()
{
#ifndef Q_OS_WIN
    struct sigaction action
    {
    };
    action.sa_handler = onFileSizeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGXFSZ, &action, nullptr);
#endif
}

} // namespace FileSizeSignal
