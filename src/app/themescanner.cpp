/*
 * Reads the colour themes on a thread of their own. startOnThread moves the scanner to a new
 * QThread whose start runs scan. themesReady both delivers the map and quits the thread, and the
 * thread's finish deletes the scanner and the thread.
 */
#include "themescanner.h"

#include <QDir>
#include <QThread>

void ThemeScanner::startOnThread(ThemeScanner *scanner)
{
    auto *thread = new QThread;
    scanner->moveToThread(thread);
    connect(thread, &QThread::started, scanner, &ThemeScanner::scan);
    connect(scanner, &ThemeScanner::themesReady, thread, &QThread::quit);
    connect(thread, &QThread::finished, scanner, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

void ThemeScanner::scan()
{
    qt_themes::ThemeMap themes;
    for (const QString &folder : qt_themes::themeSearchPaths()) {
        const QDir dir(folder);
        if (!dir.exists())
            continue;
        const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::NoSort);
        for (const QFileInfo &file : files) {
            const std::optional<qt_themes::Theme> theme = qt_themes::readThemeFile(file.filePath());
            // Files that readThemeFile rejects are skipped. The key is the file name with ".json"
            // chopped off, and inserting into the QMap lets a later folder replace an earlier one
            // of the same name.
            if (theme)
                themes.insert(file.fileName().chopped(5), *theme);
        }
    }
    emit themesReady(themes);
}
