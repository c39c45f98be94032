#pragma once
#include <QString>

class QWidget;

// Shows a folder in the desktop's file manager. A missing folder is created first; when it cannot
// be created or nothing opens it, a warning box on parent says so with the path.
namespace FolderOpener {

bool open(QWidget *parent, const QString &folder, const QString &title);

// The program started with the folder as its argument where the desktop cannot tell whether a file
// manager opened it (xdg-open on Linux desktops); its exit code tells. Empty: the desktop services,
// which report only a launcher that cannot start.
QString program();
void setProgram(const QString &program);

} // namespace FolderOpener
