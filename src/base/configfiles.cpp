#include "base/configfiles.h"

#include "base/appsettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QString ConfigFiles::path(const QString &relativeName)
{
    if (QDir::isAbsolutePath(relativeName))
        return relativeName;
    const QString folder = QFileInfo(AppSettings::instance().fileName()).absolutePath();
    return QDir(folder).filePath(relativeName);
}

void ConfigFiles::removeStaleSaveTemporaries(const QString &path, int minimumAgeSeconds)
{
    const QFileInfo target(path);
    const QDir folder = target.absoluteDir();
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-minimumAgeSeconds);
    const QStringList candidates = folder.entryList({target.fileName() + QStringLiteral(".??????")},
                                                    QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : candidates) {
        // A word of one case ("backup") is far more likely a file the user keeps than a random name.
        bool upper = false, lower = false, letters = true;
        for (const QChar c : name.right(6)) {
            const bool up = c >= QLatin1Char('A') && c <= QLatin1Char('Z');
            const bool low = c >= QLatin1Char('a') && c <= QLatin1Char('z');
            upper = upper || up;
            lower = lower || low;
            letters = letters && (up || low);
        }
        if (!letters || !upper || !lower)
            continue;
        // A younger one may belong to a writer still at work.
        const QFileInfo candidate(folder.filePath(name));
        if (candidate.lastModified().toUTC() > before)
            continue;
        QFile::remove(candidate.absoluteFilePath());
    }
}
