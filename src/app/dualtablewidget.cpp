/*
 * Builds a widget taken up entirely by a dock manager, with two empty tables docked one above the
 * other, each under three column headers. The constructor also sets the docking library's
 * process-wide flags, so they hold for every dock manager in the process, not just this one.
 */
#include "dualtablewidget.h"

#include <DockManager.h>
#include <DockWidget.h>
#include <QHeaderView>
#include <QMetaType>
#include <QTableWidget>

namespace {

const int registered = qRegisterMetaType<DualTableWidget *>();

// The table starts with no rows and one column per header label, and its last column stretches to
// fill the table's width.
QTableWidget *makeTable(const QStringList &headers)
{
    auto *table = new QTableWidget(0, int(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

} // namespace

DualTableWidget::DualTableWidget(QWidget *parent) : QWidget(parent)
{
    // No background is filled for the widget itself; its area is painted by the dock manager that
    // covers it.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    dockManager = new ads::CDockManager(this);

    // Process-wide flags of the docking library, in this order; a later setting wins.
    using M = ads::CDockManager;
    M::setConfigFlag(M::OpaqueSplitterResize, true);
    M::setConfigFlag(M::DragPreviewIsDynamic, false);
    M::setConfigFlag(M::DragPreviewShowsContentPixmap, false);
    M::setConfigFlag(M::DragPreviewHasWindowFrame, false);
    M::setConfigFlag(M::EqualSplitOnInsertion, true);
    M::setConfigFlag(M::AllTabsHaveCloseButton, false);
    for (M::eConfigFlag flag :
         {M::ActiveTabHasCloseButton, M::DockAreaHasCloseButton, M::XmlCompressionEnabled,
          M::DragPreviewShowsContentPixmap, M::DockAreaHasUndockButton, M::DockAreaHasTabsMenuButton,
          M::FloatingContainerHasWidgetTitle})
        M::setConfigFlag(flag, true);

    topTable = makeTable({tr("Column 1"), tr("Column 2"), tr("Column 3")});
    bottomTable = makeTable({tr("Data A"), tr("Data B"), tr("Data C")});
    topDock = new ads::CDockWidget(tr("Top Table"));
    topDock->setWidget(topTable);
    // The first table goes to the top area and the second to the bottom, each placed relative to
    // the manager's whole area.
    dockManager->addDockWidget(ads::TopDockWidgetArea, topDock);
    bottomDock = new ads::CDockWidget(tr("Bottom Table"));
    bottomDock->setWidget(bottomTable);
    dockManager->addDockWidget(ads::BottomDockWidgetArea, bottomDock);
    setMinimumSize(400, 300);
}

DualTableWidget::~DualTableWidget() = default;
