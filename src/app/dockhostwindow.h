#pragma once
#include <QWidget>

namespace ads {
class CDockManager;
}

// A job list with details and logs, laid out by the docking library.
class DockHostWindow : public QWidget
{
    Q_OBJECT
public:
    explicit DockHostWindow(QWidget *parent = nullptr);
    ~DockHostWindow() override;

private:
    ads::CDockManager *dockManager = nullptr;
};
