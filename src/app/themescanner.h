#pragma once
#include "app/qtthemes.h"

#include <QObject>

// Lists every valid colour theme of the search folders, once, on a thread of its own.
class ThemeScanner : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Moves the scanner to a new thread and scans there; scanner and thread delete themselves
    // after themesReady. Connect to themesReady first.
    static void startOnThread(ThemeScanner *scanner);

public slots:
    void scan();

signals:
    // Names in ascending order; a later folder's file replaces an earlier one of the same name.
    void themesReady(QMap<QString, qt_themes::Theme> themes);
};
