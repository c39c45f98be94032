/*
 * Finds files in a www folder under the application folder and opens them in the desktop's default
 * browser. The application folder can be overridden for the whole process. find() tries candidate
 * paths in order, the deployed folder first; debug builds add development trees and then
 * working-directory paths. It returns the first regular file's absolute path.
 */
#include "localpages.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace {
QString &appDirOverride()
{
    // A function-local static, so the override is created on first use and lasts for the whole
    // process.
    static QString dir;
    return dir;
}
} // namespace

namespace LocalPages {

void setAppDir(const QString &dir)
{
    appDirOverride() = dir;
}

QString appDir()
{
    return appDirOverride().isEmpty() ? QCoreApplication::applicationDirPath() : appDirOverride();
}

} // namespace LocalPages

namespace {
// The files find() tries, in order.
QStringList candidates(const QString &fileInWww)
{
    const QString app = LocalPages::appDir();
    QStringList list{app + QStringLiteral("/www/") + fileInWww};
#ifndef NDEBUG
    // Development trees, after the deployed folder and never before it.
    for (const char *tree : {"/../www/", "/../src/www/", "/../../www/", "/../../src/www/"})
        list << app + QLatin1String(tree) + fileInWww;
    const QString cwd = QDir::currentPath();
    list << cwd + QStringLiteral("/src/www/") + fileInWww << cwd + QStringLiteral("/www/") + fileInWww;
#endif
    return list;
}
} // namespace

namespace LocalPages {

QString find(const QString &fileInWww)
{
    for (const QString &path : candidates(fileInWww)) {
        const QFileInfo info(path);
        // Only a regular file ends the search; a directory with that name is passed over.
        if (info.isFile())
            return info.absoluteFilePath();
    }
    return QString();
}

bool open(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace LocalPages
