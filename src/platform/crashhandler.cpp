#include "crashhandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

// The parts every platform shares; the handler itself is in crashhandlerposix.cpp and crashhandlerwin.cpp.

namespace CrashHandler {

QString crashFolder()
{
    // The local application-data folder: %LOCALAPPDATA% on Windows, ~/.local/share (or $XDG_DATA_HOME)
    // on a Linux desktop.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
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

QString takeLastCrashDump()
{
    const QString folder = crashFolder();
    if (folder.isEmpty())
        return {};
    QFile marker(QDir(folder).filePath(QStringLiteral("last-crash")));
    if (!marker.open(QIODevice::ReadOnly))
        return {};
    const QString dump = QFile::decodeName(marker.readAll().trimmed());
    marker.close();
    marker.remove();
    return QFileInfo::exists(dump) ? dump : QString();
}

} // namespace CrashHandler
