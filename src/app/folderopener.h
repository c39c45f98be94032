#pragma once
#include <QString>

class QWidget;

// Shows a folder in the desktop's file manager. A missing folder is created first; when it cannot
// be created or nothing opens it, a warning box on parent says so with the path.
namespace FolderOpener {

bool open(QWidget *parent, const QString &folder, const QString &title);

} // namespace FolderOpener
