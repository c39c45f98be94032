#pragma once
#include <QWidget>

class QTableWidget;
namespace ads {
class CDockManager;
class CDockWidget;
} // namespace ads

// Two tables, one above the other, in docks of the docking library.
class DualTableWidget : public QWidget
{
    Q_OBJECT
public:
    explicit DualTableWidget(QWidget *parent = nullptr);
    ~DualTableWidget() override;

private:
    ads::CDockManager *dockManager = nullptr;
    ads::CDockWidget *topDock = nullptr;
    ads::CDockWidget *bottomDock = nullptr;
    QTableWidget *topTable = nullptr;
    QTableWidget *bottomTable = nullptr;
};
