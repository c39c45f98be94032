#include "folderopener.h"

#include "base/klog.h"

#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QUrl>

namespace {

void warn(QWidget *parent, const QString &title, const QString &text)
{
    KLOG_WARN("main", "%s", qUtf8Printable(text));
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

bool FolderOpener::open(QWidget *parent, const QString &folder, const QString &title)
{
    const QString path = QDir::toNativeSeparators(QDir(folder).absolutePath());
    if (!QDir().mkpath(folder)) {
        warn(parent, title, QObject::tr("The folder %1 does not exist and cannot be created.").arg(path));
        return false;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QDir(folder).absolutePath()))) {
        warn(parent, title,
             QObject::tr("No file manager could be started for %1. Open the folder by hand.").arg(path));
        return false;
    }
    return true;
}
