/*
 * Builds dock widgets for the GL line windows and writes their points to CSV with an info sidecar.
 * Both dock builders go through glDock, which reads the follow state from the window, toggles it
 * by sending the window's plot window an F key, and stores an export callback that holds the
 * window through a QPointer. That callback runs exportWithDialog: it asks for a path, then
 * startLinesExport runs a LineCsvExportJob whose progress and finished signals become status
 * messages. exportPlotData does the same work synchronously, writing the CSV first and the sidecar
 * only after it; either failure is logged and shown, and the function returns false.
 */
#include "gpuplotdock.h"
#include "base/klog.h"
#include "linecsv.h"
#include "linestripwindow.h"
#include "plots/replaydock.h"
#include "unifiedlineplot.h"

#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QKeyEvent>
#include <QPointer>

namespace {

void exportWithDialog(GlLinePlot *window, QWidget *parent, const QString &caption, const QString &baseName,
                      const QString &suffix)
{
    // A window that has been destroyed reaches here as null through the dock callback's QPointer,
    // so the export ends before any dialog opens.
    if (!window)
        return;
    const QString path = askExportPath(parent, caption, defaultExportPath(baseName, suffix));
    // An empty path ends the export without any status message.
    if (path.isEmpty())
        return;
    // The two callbacks run after this function has returned, so they reach the parent through a
    // QPointer that turns null if the widget is deleted in the meantime.
    QPointer<QWidget> context(parent);
    showExportStatus(parent, QObject::tr("Writing CSV: %1").arg(QDir::toNativeSeparators(path)));
    startLinesExport(
        window, path,
        [context, path](int percent) {
            showExportStatus(context,
                             QObject::tr("Writing CSV %1 %: %2").arg(percent).arg(QDir::toNativeSeparators(path)));
        },
        [context, path](const QString &error) {
            // The done callback gets an empty error string on success and the failure text
            // otherwise.
            if (error.isEmpty()) {
                showExportStatus(context, QObject::tr("CSV written: %1").arg(QDir::toNativeSeparators(path)));
                return;
            }
            KLOG_ERROR("unifiedplot", "export to %s failed: %s", qUtf8Printable(path), qUtf8Printable(error));
            showExportStatus(context, QObject::tr("Export failed: %1").arg(error));
            showExportFailed(context, path, error);
        });
}

QDockWidget *glDock(QMainWindow *parent, GlLinePlot *window, QWidget *container, const QString &title,
                    const QString &windowTitle, const QString &fileName,
                    std::function<void(QWidget *)> exportData)
{
    PlotDockActions actions;
    actions.exportData = std::move(exportData);
    actions.following = [window] { return window->isFollowing(); };
    // The window decides, as for its own F key (an inactive window refuses).
    actions.toggleFollow = [window](bool) {
        // Press and release go out together so the window sees a whole keystroke. sendEvent
        // delivers both before returning, so following() reads the new state straight afterwards.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier);
        QCoreApplication::sendEvent(window->plotWindow(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_F, Qt::NoModifier);
        QCoreApplication::sendEvent(window->plotWindow(), &release);
    };
    actions.followContext = window->plotWindow();
    return makeFollowingPlotDock(parent, container, title, windowTitle, fileName, actions);
}

} // namespace

QList<QPair<QString, QString>> infoColumns(const GlLinePlot &window)
{
    return window.csvColumns();
}

void startLinesExport(GlLinePlot *window, const QString &path, const std::function<void(int)> &progress,
                      const std::function<void(const QString &)> &done)
{
    // The start time and columns are read here and copied into the sidecar lambda, so the job's
    // writer never touches the window itself.
    const qint64 start = window->startTime();
    const QList<QPair<QString, QString>> columns = infoColumns(*window);
    auto *job = new LineCsvExportJob(path, window->csvNames(), window->plotLines(),
                                     [path, start, columns](QString *error) {
                                         return writeInfoSidecar(path, start, columns, error);
                                     });
    // The job is the receiver context, so both connections end when the job object is destroyed.
    QObject::connect(job, &LineCsvExportJob::progress, job, progress);
    QObject::connect(job, &LineCsvExportJob::finished, job, done);
    job->start();
}

bool exportPlotData(GlLinePlot *window, const QString &path, QWidget *parent)
{
    QString reason;
    // The sidecar is only written after the CSV has been written.
    if (!writeLinesCsv(path, window->csvNames(), window->plotLines(), &reason)) {
        KLOG_ERROR("unifiedplot", "export to %s failed: %s", qUtf8Printable(path), qUtf8Printable(reason));
        showExportFailed(parent, path, reason);
        return false;
    }
    QString error;
    if (!writeInfoSidecar(path, window->startTime(), infoColumns(*window), &error)) {
        KLOG_ERROR("unifiedplot", "sidecar of %s not written: %s", qUtf8Printable(path),
                   qUtf8Printable(error));
        // A sidecar failure names the .info file, not the CSV, and reports it without the error
        // text.
        showExportFailed(parent, path + QStringLiteral(".info"));
        return false;
    }
    return true;
}

void exportLineStripData(LineStripWindow *window, const CJob *, QWidget *parent, const QString &baseName)
{
    exportWithDialog(window, parent, QObject::tr("Export LineStrip data to CSV"), baseName,
                     QStringLiteral("_linestrip.csv"));
}

void exportUnifiedData(UnifiedLinePlot *window, const CJob *, QWidget *parent, const QString &baseName)
{
    exportWithDialog(window, parent, QObject::tr("Export Unified plot data to CSV"), baseName,
                     QStringLiteral("_unified.csv"));
}

QDockWidget *createLineStripDock(QMainWindow *parent, LineStripWindow *window, QWidget *container,
                                 const CJob *job, const QString &title, const QString &windowTitle,
                                 const QString &baseName)
{
    // The dock keeps the callback for as long as it lives. Because the callback holds a QPointer,
    // a window deleted before the user exports arrives in exportWithDialog as null.
    const QPointer<LineStripWindow> guarded(window);
    return glDock(parent, window, container, title, windowTitle,
                  exportFileName(baseName, QStringLiteral("_linestrip.csv")),
                  [guarded, job, baseName](QWidget *dialogParent) {
                      exportLineStripData(guarded, job, dialogParent, baseName);
                  });
}

QDockWidget *createUnifiedPlotDock(QMainWindow *parent, UnifiedLinePlot *window, QWidget *container,
                                   const CJob *job, const QString &title, const QString &windowTitle,
                                   const QString &baseName)
{
    const QPointer<UnifiedLinePlot> guarded(window);
    return glDock(parent, window, container, title, windowTitle,
                  exportFileName(baseName, QStringLiteral("_unified.csv")),
                  [guarded, job, baseName](QWidget *dialogParent) {
                      exportUnifiedData(guarded, job, dialogParent, baseName);
                  });
}
