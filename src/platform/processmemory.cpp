/*
 * Measures the process's resident memory by reading /proc/self/statm, and asks glibc to hand freed
 * heap pages back. On other systems residentBytes gives -1 and releaseFreed does nothing.
 */
#include "platform/processmemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace ProcessMemory {

qint64 residentBytes()
{
#if defined(Q_OS_UNIX)
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.read(128).split(' ');
    bool ok = false;
    // The second statm field is the resident page count: 2500 pages at a 4096-byte page size give
    // 10240000 bytes.
    const qint64 pages = fields.size() > 1 ? fields.at(1).toLongLong(&ok) : 0;
    static const qint64 pageSize = ::sysconf(_SC_PAGESIZE);
    return ok && pageSize > 0 ? pages * pageSize : -1;
#else
    return -1;
#endif
}

void releaseFreed()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace ProcessMemory
