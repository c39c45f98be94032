#pragma once
#include "glcheck.h"
#include "jobs/cjob.h"
#include "jobs/datareceiverjobhandler.h"
#include "map3dgrid.h"

#include <QMutex>
#include <QTimer>
#include <QWidget>

class DataReceiver;
class QComboBox;
class QSpinBox;
class Q3DSurface;
class QSurface3DSeries;
class QSurfaceDataProxy;
class QValue3DAxis;
class WindowCoverage;

// Live 3D surface of three numeric results (X speed, Y load, Z value) as in an engine map: each
// run of a job carrying all three is one sample in a square grid over the ranges seen so far.
class Map3DWindow : public QWidget, public DataReceiverJobHandler
{
    Q_OBJECT
public:
    explicit Map3DWindow(QWidget *parent = nullptr);
    ~Map3DWindow() override;

    void startReceiver();
    // A job with a key restricts the receiver to that job; an empty job lets every job pass.
    void setJob(const CJob &job);

    // Combo text of a result: display name (translate on) or the name without STAT_, STATUS_
    // and _WERT, and " [unit]" when it has one.
    static QString fieldLabel(const CJobResult &result, bool translate);
    // Label of an axis tick: the ticks of a range split into equal segments share the fewest
    // decimals that show each exactly, and none reads "-0". A null text for a value that is no tick.
    static QString axisTickText(double value, double min, double max, int segments);
    // The text with every hyphen-minus as a minus sign (U+2212), which the chart draws.
    static QString withMinusSign(QString text);

    // DataReceiverJobHandler (worker thread)
    void handleJobResult(JobPtr job) override;
    void onNewJob(const CJob *job) override;
    QObject *handlerObject() override { return this; }

    DataReceiver *receiver() const { return m_receiver; }
    const Map3DGrid &grid() const { return m_grid; }
    // Null where OpenGL is missing or too old for the graph; glCheck() then says why.
    Q3DSurface *graph() const { return m_graph; }
    const GlCheck &glCheck() const { return m_glCheck; }
    QSurfaceDataProxy *proxy() const { return m_proxy; }
    QValue3DAxis *axisX() const { return m_axisX; }
    QValue3DAxis *axisY() const { return m_axisY; }
    QValue3DAxis *axisZ() const { return m_axisZ; }
    quint64 sampleCount() const { return m_samples; }
    // Pause between surface rebuilds: one frame, or twice the last frame's cost when drawing is slow.
    int refreshInterval() const { return m_refreshTimer.interval(); }
    // The renderer has drawn a surface of the grid's size off screen (before the first frame).
    bool rendererWarm() const { return m_warmedUp; }
    // Sets the pause from the cost of the last drawn frame (called after each frame).
    void noteFrameCost(int ms);

public slots:
    void onAxisComboChanged();
    void onResolutionChanged(int value);
    void handleSampleMainThread(double x, double y, double z);
    // Rebuilds the drawn surface from the grid now (samples schedule it at most once a frame).
    void refreshSurface();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Selection
    {
        QByteArray x, y, z;
        // The job (queue key) the results were offered from: another job or ECU with results of
        // the same names gives no samples.
        QString source;
        bool ready = false;
    };
    void buildUi();
    void setupGraph();
    void fillFieldCombos(const CJob &job);
    void resetGrid();
    void showPlaceholder();
    void warmUpRenderer();
    void releaseGraph();
    void scheduleRefresh();
    Selection selection() const;

    CJob m_job;
    DataReceiver *m_receiver = nullptr;
    QComboBox *m_comboX = nullptr;
    QComboBox *m_comboY = nullptr;
    QComboBox *m_comboZ = nullptr;
    QSpinBox *m_resolution = nullptr;
    QWidget *m_container = nullptr;
    Q3DSurface *m_graph = nullptr;
    GlCheck m_glCheck;
    WindowCoverage *m_coverage = nullptr; // of the graph's window
    QSurface3DSeries *m_series = nullptr;
    QSurfaceDataProxy *m_proxy = nullptr;
    QValue3DAxis *m_axisX = nullptr;
    QValue3DAxis *m_axisY = nullptr;
    QValue3DAxis *m_axisZ = nullptr;
    Map3DGrid m_grid;
    std::vector<int> m_changedCells;
    bool m_surfaceShown = false; // the proxy holds the grid's surface (not the placeholder)
    bool m_translate = false;
    quint64 m_samples = 0;
    QTimer m_refreshTimer;
    bool m_timingFrame = false;
    bool m_warmedUp = false; // the renderer has drawn a surface of this resolution off screen
    // The worker thread reads the selected names and the ready flag through copies.
    mutable QMutex m_selectionMutex;
    Selection m_selection;
};
