/*
 * Builds a window whose whole area is a dock manager with three docks: a job list on the left, a
 * details editor on the right and a log editor at the bottom. The list is filled once here from a
 * string model owned by the window, and nothing in this file updates the three views later.
 */
#include "dockhostwindow.h"

#include <DockManager.h>
#include <DockWidget.h>
#include <QListView>
#include <QMetaType>
#include <QStringListModel>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {
// Registering during static initialization makes DockHostWindow* known to the meta-type system
// before any code in this file runs.
const int registered = qRegisterMetaType<DockHostWindow *>();
}

DockHostWindow::DockHostWindow(QWidget *parent) : QWidget(parent)
{
    dockManager = new ads::CDockManager(this);
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(dockManager);
    setLayout(layout);
    setMinimumSize(400, 300);

    auto *jobs = new QListView;
    auto *model = new QStringListModel(this);
    // Each name gets a new last row, then its text under EditRole, so the list shows the names in
    // this order.
    for (const QString &name : {QStringLiteral("foo"), QStringLiteral("foo2")}) {
        const int row = model->rowCount();
        model->insertRows(row, 1);
        model->setData(model->index(row), name, Qt::EditRole);
    }
    jobs->setModel(model);
    auto *jobDock = new ads::CDockWidget(tr("Job List"));
    jobDock->setWidget(jobs);
    dockManager->addDockWidget(ads::LeftDockWidgetArea, jobDock);

    auto *details = new QTextEdit;
    details->setPlaceholderText(tr("Job details will appear here..."));
    auto *detailsDock = new ads::CDockWidget(tr("Job Details"));
    detailsDock->setWidget(details);
    dockManager->addDockWidget(ads::RightDockWidgetArea, detailsDock);

    auto *logs = new QTextEdit;
    logs->setPlaceholderText(tr("Job logs..."));
    auto *logsDock = new ads::CDockWidget(tr("Logs"));
    logsDock->setWidget(logs);
    dockManager->addDockWidget(ads::BottomDockWidgetArea, logsDock);
}

DockHostWindow::~DockHostWindow() = default;
