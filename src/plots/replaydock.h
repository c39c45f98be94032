#pragma once
#include "jobs/cjob.h"
#include "plots/replayplot.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>
#include <functional>

class QDockWidget;
class QLabel;
class QMainWindow;
class QToolButton;

// The title bar of a plot dock: title, follow toggle (hidden at first), CSV export and close.
class DockTitleBar : public QWidget
{
    Q_OBJECT
public:
    explicit DockTitleBar(const QString &title, QWidget *parent = nullptr);

    void setFollowVisible(bool visible);
    // Without followToggled.
    void setFollowChecked(bool checked);

    QLabel *titleLabel() const { return m_title; }
    QToolButton *followButton() const { return m_follow; }
    QToolButton *saveButton() const { return m_save; }
    QToolButton *closeButton() const { return m_close; }
    // The file name the export proposes (without folder).
    void setExportFileName(const QString &name) { m_exportFileName = name; }
    QString exportFileName() const { return m_exportFileName; }

signals:
    void saveRequested();
    void closeRequested();
    void followToggled(bool on);

public slots:
    // Closes the dock it heads; anywhere else it emits closeRequested.
    void onCloseClicked();

private:
    QLabel *m_title;
    QToolButton *m_follow;
    QToolButton *m_save;
    QToolButton *m_close;
    QString m_exportFileName;
};

// A dock (child of parent, not yet added) around content: closable, movable, floatable, every area.
QDockWidget *makePlotDock(QMainWindow *parent, QWidget *content, const QString &title,
                          const QString &windowTitle);
void applyDockStyle(QDockWidget *dock);

// What a plot dock does with its plot: export, read and toggle follow mode. followContext ends the
// follow connections (the plot or its window).
struct PlotDockActions
{
    std::function<void(QWidget *dialogParent)> exportData;
    std::function<bool()> following;
    std::function<void(bool on)> toggleFollow;
    QObject *followContext = nullptr;
};
// makePlotDock with a DockTitleBar whose follow button shows the plot's follow state within 250 ms.
QDockWidget *makeFollowingPlotDock(QMainWindow *parent, QWidget *content, const QString &title,
                                   const QString &windowTitle, const QString &exportFileName,
                                   const PlotDockActions &actions);

// The data logger's folder ("logging"/"logfilepath"), else <Desktop or home>/Korvu_Logs.
QString plotLogFolder();
// base + suffix in the log folder, with ":" -> "-", blanks -> "_" and "/" and "\" -> "_".
QString defaultExportPath(const QString &baseName, const QString &suffix);
QString exportFileName(const QString &baseName, const QString &suffix);
// The .info sidecar of a line CSV (columns: name and unit of each data column after time_s, in
// order). False with a message when it cannot be written.
bool writeInfoSidecar(const QString &csvPath, qint64 startMs, const QList<QPair<QString, QString>> &columns,
                      QString *error = nullptr);
QByteArray infoSidecarDocument(qint64 startMs, const QList<QPair<QString, QString>> &columns);
// The save dialog of the dock exports: the chosen path, empty on Cancel. Tests answer it through the
// hook (null: the dialog again).
using ExportPathHook =
    std::function<QString(QWidget *parent, const QString &caption, const QString &proposed)>;
void setExportPathHook(const ExportPathHook &hook);
QString askExportPath(QWidget *parent, const QString &caption, const QString &proposed);
// "Export failed": "Could not write file:\n<path>".
void showExportFailed(QWidget *parent, const QString &path, const QString &reason = QString());
// A progress or result text of an export in the status line of the nearest main window that has one.
void showExportStatus(QWidget *from, const QString &text);

// Docks of the replay windows' plots; the export proposes "<exportBaseName>_linestrip.csv" and
// "<exportBaseName>_unified.csv" in the log folder.
QDockWidget *createLineStripDock(QMainWindow *host, ReplayPlot *plot, const CJob &baseJob,
                                 const QString &titleBarText, const QString &windowTitle,
                                 const QString &exportBaseName);
QDockWidget *createUnifiedPlotDock(QMainWindow *host, ReplayPlot *plot, const CJob &baseJob,
                                   const QString &titleBarText, const QString &windowTitle,
                                   const QString &exportBaseName);
