#include "folderopener.h"

#include "base/klog.h"

#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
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
    const QString noFileManager =
        QObject::tr("No file manager could be started for %1. Open the folder by hand.").arg(path);
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // xdg-open starts whatever it finds and reports failure by its exit code only: without a file
    // manager the user would see nothing at all.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        warn(parent, title, noFileManager);
        return false;
    }
    auto *process = new QProcess;
    QPointer<QWidget> owner(parent);
    QObject::connect(process, &QProcess::finished, process,
                     [process, owner, title, noFileManager](int code, QProcess::ExitStatus status) {
                         process->deleteLater();
                         if (code != 0 || status != QProcess::NormalExit)
                             warn(owner, title, noFileManager);
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, owner, title, noFileManager](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         process->deleteLater();
                         warn(owner, title, noFileManager);
                     });
    process->start(opener, {QUrl::fromLocalFile(QDir(folder).absolutePath()).toString()});
    return true;
#else
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QDir(folder).absolutePath()))) {
        warn(parent, title, noFileManager);
        return false;
    }
    return true;
#endif
}
