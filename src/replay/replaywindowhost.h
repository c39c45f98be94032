#pragma once
class QMdiSubWindow;
class QWidget;

// What the replay windows ask of the main window: a sub-window of its MDI area for an analysis.
class ReplayWindowHost
{
public:
    virtual ~ReplayWindowHost() = default;
    // The new sub-window holding widget (none when the MDI area gives none); the caller shows it.
    virtual QMdiSubWindow *addSubWindow(QWidget *widget) = 0;
};
