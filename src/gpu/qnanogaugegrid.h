#pragma once
#include "base/resultcolorindex.h"
#include "jobs/datareceiverjobhandler.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QWidget>

class DataReceiver;
class QNanoMultiGaugeWindow;

// A grid of round gauges: one per numeric "...WERT" result of every finished job it receives.
class QNanoGaugeGrid : public QWidget, public DataReceiverJobHandler
{
    Q_OBJECT
public:
    explicit QNanoGaugeGrid(QWidget *parent = nullptr);
    ~QNanoGaugeGrid() override;

    void startReceiver();
    DataReceiver *receiver() const { return m_receiver; }
    QNanoMultiGaugeWindow *gaugeWindow() const { return m_window; }
    // Index of the gauge of a job's result, -1 when there is none.
    int gaugeIndex(const CJob &job, const QByteArray &resultName) const;

    // Gauges show results whose names end in "WERT" with format integer, long or real.
    static bool qualifies(const CJobResult &result);
    // One polled job on one ECU and the result: two virtual jobs or two ECUs never share a gauge.
    static QString gaugeKey(const CJob &job, const QByteArray &resultName);

    // DataReceiverJobHandler (worker thread)
    void handleJobResult(JobPtr job) override;
    void onNewJob(const CJob *job) override;
    QObject *handlerObject() override { return this; }

public slots:
    void handleJobResultMainThread(CJob job);
    void onNewJobMainThread(CJob job);

    // How often the GL window was made again after it lost its GL objects.
    int windowRebuilds() const { return m_rebuilds; }

private:
    void makeWindow();
    // The window lost its GL objects: a new one takes its gauges and its place.
    void rebuildWindow();

    // The job and ECU of each gauge, to tell gauges of one caption apart.
    struct Source
    {
        QString jobKey;
        QString ecu;
    };
    // Writes the job or ECU after every caption that two gauges share.
    void nameSources(const QString &label);
    // The least of a source that tells it from the other sources of one caption.
    static QString sourceTag(const QStringList &sources, qsizetype j);
    // For every gauge, how many letters at the start of its caption tell it from the other captions.
    void markDistinct();

    DataReceiver *m_receiver = nullptr;
    QNanoMultiGaugeWindow *m_window = nullptr;
    QWidget *m_container = nullptr;
    int m_rebuilds = 0;
    QHash<QString, int> m_gaugeIndex;
    QList<Source> m_sources;                 // by gauge index
    ResultColors::WindowSlots m_colourSlots; // no two gauges of the grid in one colour
};
