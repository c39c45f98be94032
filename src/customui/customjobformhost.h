#pragma once
#include <QString>

class QMdiSubWindow;
class QWidget;

// What the Custom jobs window needs of the main window besides plot windows.
class CustomJobFormHost
{
public:
    virtual ~CustomJobFormHost() = default;
    // The ECU chosen in the ECU Jobs window; empty when none.
    virtual QString selectedEcu() const = 0;
    // Adds the widget to the MDI area as a new sub-window; the caller shows it.
    virtual QMdiSubWindow *addSubWindow(QWidget *widget) = 0;
};
