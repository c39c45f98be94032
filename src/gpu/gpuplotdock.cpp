#include "gpuplotdock.h"
#include "base/klog.h"
#include "linestripwindow.h"
#include "plots/replaydock.h"
#include "unifiedlineplot.h"

#include <QCoreApplication>
#include <QDockWidget>
#include <QKeyEvent>
#include <QPointer>

namespace {

void exportWithDialog(GlLinePlot *window, QWidget *parent, const QString &caption, const QString &baseName,
                      const QString &suffix)
{
    if (!window)
        return;
    const QString path = askExportPath(parent, caption, defaultExportPath(baseName, suffix));
    if (path.isEmpty())
        return;
    exportPlotData(window, path, parent);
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

bool exportPlotData(GlLinePlot *window, const QString &path, QWidget *parent)
{
    if (!window->exportCsv(path)) {
        KLOG_ERROR("unifiedplot", "export to %s failed", qUtf8Printable(path));
        showExportFailed(parent, path);
        return false;
    }
    QString error;
    if (!writeInfoSidecar(path, window->startTime(), infoColumns(*window), &error)) {
        KLOG_ERROR("unifiedplot", "sidecar of %s not written: %s", qUtf8Printable(path),
                   qUtf8Printable(error));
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
