#pragma once
#include <Qt>

class CJob;
class QWidget;

// Opens the plot window of a job. The main window implements it; the ECU windows call it
// without knowing the application layer.
class PlotWindowFactory
{
public:
    virtual ~PlotWindowFactory() = default;
    // Creates the plot window for a copy of the job inside the main window's MDI area and
    // returns it, or null when none could be made; the caller shows it.
    virtual QWidget *createPlotWindow(CJob &job, Qt::WindowFlags flags) = 0;
    // Brings the open plot window of the job (same queue key) to the front; false when it has none.
    virtual bool showPlotWindow(const CJob &job)
    {
        Q_UNUSED(job);
        return false;
    }
};
