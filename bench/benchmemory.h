#pragma once
#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

// Resident set size of this process in MiB, from /proc/self/statm; 0 where it cannot be read.
inline double rssMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0)
                             : 0;
}
