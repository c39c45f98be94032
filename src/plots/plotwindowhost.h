#pragma once
class CJob;

// What a plot window asks of the main window that hosts it. The main window implements it and
// hands itself to PlotWindow::setMainWnd; a button whose action the host does not provide is hidden.
class PlotWindowHost
{
public:
    enum class Action
    {
        MultiCurve, // the line-strip and unified plot docks of the job
        Gauges,     // the gauge grid of the job
        DataLog     // the Data Logger window with its stored preset selected
    };

    virtual ~PlotWindowHost() = default;
    virtual bool provides(Action action) const = 0;
    virtual void open(Action action, const CJob &job) = 0;
};
