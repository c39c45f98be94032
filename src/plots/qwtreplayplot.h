#pragma once
#include "base/resultcolorindex.h"
#include "plots/replayplot.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

class CustomQwtCurve;
class PlotWidget;
class PlotWidgetContainer;
class QScrollArea;
class QVBoxLayout;

// A replay plot made of the Qwt plot widgets: a column of strips (one plot per result) or one
// plot with every result as a curve, each made with the result's first number (a result recorded
// only as text gets none). Points take the result's real value; each curve keeps at most
// the "graph/maxCurvePoints" newest points. While inactive the plots redraw at most four times a
// second (less often when painting takes long).
class QwtReplayPlot : public QWidget, public ReplayPlot
{
    Q_OBJECT
public:
    static constexpr int RedrawIntervalMs = 250;

    QwtReplayPlot(Kind kind, QWidget *parent = nullptr);

    void setActive(bool active) override;
    void setStartTime(qint64 startMs) override;
    void onNewJob(const CJob &job) override;
    void handleJobResultsBatch(const QList<CJob> &jobs) override;
    void handleReplayChunk(const ReplayChunk &chunk) override;
    void finish() override;
    bool isFollowing() const override { return m_following; }
    void setFollowing(bool on) override;
    bool exportCsv(const QString &path, const CJob &baseJob, QString *error) const override;
    QWidget *widget() override { return this; }

    Kind kind() const { return m_kind; }
    // The plots: one per strip, or the one unified plot.
    QList<PlotWidget *> plots() const;
    // Every curve in strip order (or in the order the results came).
    QList<CustomQwtCurve *> curves() const { return m_curveOrder; }
    // Time of the newest point in ms since the start time.
    double newestTime() const { return m_newest; }
    int redrawCount() const { return m_redraws; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Line
    {
        CustomQwtCurve *curve = nullptr;
        PlotWidget *plot = nullptr;
        int position = 0; // in the first job's results; later results after them as they came
    };
    // create: a line for a result that has none (with its first number); the strips only for
    // results of the first job.
    Line *lineFor(const CJob &job, const CJobResult &result, bool create);
    PlotWidget *addStrip(const QByteArray &title, int index);
    void scheduleRedraw();
    void redraw();

    const Kind m_kind;
    const int m_maxPoints;
    qint64 m_startMs = 0;
    bool m_active = false;
    bool m_following = false;
    bool m_finished = false;
    double m_newest = 0.0;
    int m_redraws = 0;
    qint64 m_redrawCostMs = 0;
    QElapsedTimer m_sinceRedraw;
    QTimer m_redrawTimer;
    QHash<QByteArray, Line> m_lines; // by result name
    QList<QByteArray> m_layout;      // the plotted results of the first job, in order
    int m_later = 0;                 // results seen after the first job
    QList<CustomQwtCurve *> m_curveOrder;
    QList<PlotWidgetContainer *> m_strips;
    // The strips' colours, handed out across all of them.
    std::shared_ptr<ResultColors::WindowSlots> m_colourSlots = std::make_shared<ResultColors::WindowSlots>();
    QScrollArea *m_scrollArea = nullptr;
    QVBoxLayout *m_column = nullptr;
    PlotWidget *m_unified = nullptr;
    std::vector<double> m_xs; // a chunk's points of one curve
    std::vector<double> m_ys;
};

// Makes QwtReplayPlots.
class QwtReplayPlotFactory : public ReplayPlotFactory
{
public:
    ReplayPlot *create(ReplayPlot::Kind kind, QWidget *parent) override;
};
