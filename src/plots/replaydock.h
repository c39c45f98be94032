#pragma once
#include "jobs/cjob.h"
#include "plots/replayplot.h"

#include <QString>
#include <QTimer>
#include <QWidget>

class QDockWidget;
class QLabel;
class QMainWindow;
class QToolButton;

// The title bar of a replay plot's dock: the title, export to CSV, follow and close.
class DockTitleBar : public QWidget
{
    Q_OBJECT
public:
    DockTitleBar(QDockWidget *dock, ReplayPlot *plot, const CJob &baseJob, const QString &title,
                 const QString &exportDialogTitle, const QString &exportFileName);

    QLabel *titleLabel() const { return m_title; }
    QToolButton *exportButton() const { return m_export; }
    QToolButton *followButton() const { return m_follow; }
    QString exportFileName() const { return m_exportFileName; }

private:
    void exportData();
    void syncFollow();

    ReplayPlot *m_plot;
    CJob m_baseJob;
    QString m_dialogTitle;
    QString m_exportFileName;
    QLabel *m_title;
    QToolButton *m_export;
    QToolButton *m_follow;
    QTimer m_followTimer;
};

// A dock (child of host, not yet added) holding the plot's widget: closable, movable, floatable,
// allowed in every area, with a DockTitleBar whose export proposes "<exportBaseName>_linestrip.csv".
QDockWidget *createLineStripDock(QMainWindow *host, ReplayPlot *plot, const CJob &baseJob,
                                 const QString &titleBarText, const QString &windowTitle,
                                 const QString &exportBaseName);
// The same for the unified plot: "<exportBaseName>_unified.csv".
QDockWidget *createUnifiedPlotDock(QMainWindow *host, ReplayPlot *plot, const CJob &baseJob,
                                   const QString &titleBarText, const QString &windowTitle,
                                   const QString &exportBaseName);
