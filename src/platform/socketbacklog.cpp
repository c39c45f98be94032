/*
 * Asks the kernel with FIONREAD how many received bytes wait unread on a socket, through
 * ioctlsocket on Windows and ioctl elsewhere.
 */
#include "socketbacklog.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/ioctl.h>
#endif

namespace SocketBacklog {

qint64 unreadBytes(qintptr descriptor)
{
    if (descriptor < 0)
        return -1;
#ifdef Q_OS_WIN
    u_long n = 0;
    if (ioctlsocket(SOCKET(descriptor), FIONREAD, &n) != 0)
        return -1;
#else
    int n = 0;
    if (ioctl(int(descriptor), FIONREAD, &n) != 0)
        return -1;
#endif
    return qint64(n);
}

} // namespace SocketBacklog
