/*
 * Resolves relative config names against the settings file's folder, so they move with
 * AppSettings::setFileName.
 */
#include "base/configfiles.h"

#include "base/appsettings.h"

#include <QDir>
#include <QFileInfo>

QString ConfigFiles::path(const QString &relativeName)
{
    if (QDir::isAbsolutePath(relativeName))
        return relativeName;
    const QString folder = QFileInfo(AppSettings::instance().fileName()).absolutePath();
    return QDir(folder).filePath(relativeName);
}
