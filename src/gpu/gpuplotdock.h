#pragma once
#include "jobs/cjob.h"

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class GlLinePlot;
class LineStripWindow;
class QDockWidget;
class QMainWindow;
class QWidget;
class UnifiedLinePlot;

// Docks of the live GL line windows: title bar with follow (sends the window an F key), CSV export
// with its .info sidecar, close. The window outlives the dock (the dock holds its container).
QDockWidget *createLineStripDock(QMainWindow *parent, LineStripWindow *window, QWidget *container,
                                 const CJob *job, const QString &title, const QString &windowTitle,
                                 const QString &baseName);
QDockWidget *createUnifiedPlotDock(QMainWindow *parent, UnifiedLinePlot *window, QWidget *container,
                                   const CJob *job, const QString &title, const QString &windowTitle,
                                   const QString &baseName);

// Save dialog in the log folder, the window's CSV, then its sidecar; a failure shows "Export failed".
void exportLineStripData(LineStripWindow *window, const CJob *job, QWidget *parent, const QString &baseName);
void exportUnifiedData(UnifiedLinePlot *window, const CJob *job, QWidget *parent, const QString &baseName);
// The same without the dialog; false after showing the failure.
bool exportPlotData(GlLinePlot *window, const QString &path, QWidget *parent);

// The window's CSV and sidecar written on the export thread from a snapshot of its lines; progress
// and done (the error, empty when written) arrive on the calling thread.
void startLinesExport(GlLinePlot *window, const QString &path, const std::function<void(int)> &progress,
                      const std::function<void(const QString &)> &done);

// Name and unit of each data column the window's CSV has, in order.
QList<QPair<QString, QString>> infoColumns(const GlLinePlot &window);
