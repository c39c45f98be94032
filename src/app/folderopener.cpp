/*
 * Opens a folder in the file manager after creating it if needed, either through the desktop
 * services or through a named launcher program held in g_program. With no program set, success is
 * whatever the desktop services report at once. With a program set, the launcher runs detached
 * from any widget, and its exit or failure to start is reported later by a warning box. Each
 * failure logs and shows a non-blocking warning naming the path. False is returned only for
 * failures known before the launcher starts.
 */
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

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
// On Unix desktops other than macOS the launcher defaults to xdg-open, whose exit code tells
// whether anything opened the folder.
QString g_program = QStringLiteral("xdg-open");
#else
QString g_program;
#endif

void warn(QWidget *parent, const QString &title, const QString &text)
{
    KLOG_WARN("main", "%s", qUtf8Printable(text));
    // The box opens window-modal without blocking and deletes itself when closed, so callers
    // return at once.
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse); // the path can be copied
    box->open();
}

QString noOpener(const QString &path)
{
    return QObject::tr("No file manager could be started for %1. Open the folder by hand.").arg(path);
}

} // namespace

QString FolderOpener::program()
{
    return g_program;
}

void FolderOpener::setProgram(const QString &program)
{
    g_program = program;
}

bool FolderOpener::open(QWidget *parent, const QString &folder, const QString &title)
{
    // The absolute path is what the launcher or desktop receives; its native-separator form is
    // used only in messages.
    const QString absolute = QDir(folder).absolutePath();
    const QString path = QDir::toNativeSeparators(absolute);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        warn(parent, title, QObject::tr("The folder %1 does not exist and cannot be created.").arg(path));
        return false;
    }
    if (g_program.isEmpty()) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(absolute))) {
            warn(parent, title, noOpener(path));
            return false;
        }
        return true;
    }
    const QString executable = QStandardPaths::findExecutable(g_program);
    if (executable.isEmpty()) {
        warn(parent, title, noOpener(path));
        return false;
    }
    // The launcher ends once it handed the folder on, or at once with an error when nothing can
    // show folders; it is not parented, so closing the window does not end the file manager.
    auto *process = new QProcess;
    process->setProgram(executable);
    process->setArguments({absolute});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // The parent window may be gone when the launcher ends; the guarded pointer then yields null
    // and the warning gets no parent.
    QPointer<QWidget> owner(parent);
    QObject::connect(process, &QProcess::finished, process,
                     [process, owner, title, path](int code, QProcess::ExitStatus status) {
                         process->deleteLater();
                         if (status == QProcess::NormalExit && code == 0)
                             return;
                         KLOG_WARN("main", "%s ended with %d", qUtf8Printable(process->program()), code);
                         warn(owner, title, noOpener(path));
                     });
    // Qt does not emit finished for a process that failed to start, so that case is handled here;
    // every other error is left to the finished handler.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, owner, title, path](auto error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        warn(owner, title, noOpener(path));
    });
    process->start();
    // True means only that the launch began; a later failure arrives as a warning box.
    return true;
}
