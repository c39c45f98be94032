#pragma once
#include "bardata.h"
#include "jobs/datareceiverjobhandler.h"
#include "vectorfont.h"
#include "vectorwindow.h"

#include <QMap>
#include <QOpenGLFunctions>
#include <QStringList>
#include <atomic>
#include <memory>
#include <vector>

class BarVisualizationMode;
class DataReceiver;
class QMdiSubWindow;
class QWidget;

// One live horizontal bar per numeric result of every finished job, ranged by unit and fitted to
// the values seen; Space switches between the basic and the variance drawing.
class NanoBarGraphWindow : public VectorWindow, protected QOpenGLFunctions, public DataReceiverJobHandler
{
    Q_OBJECT
public:
    explicit NanoBarGraphWindow(QWidget *parent = nullptr);
    ~NanoBarGraphWindow() override;

    static void defaultRange(const QString &unit, float firstValue, float &minimum, float &maximum);
    // Bars of a job's result: one polled job on one ECU and the result name.
    static QString barKey(const CJob &job, const QByteArray &resultName);

    const QMap<QString, BarData> &bars() const { return m_bars; }
    // The bars and drawing mode of another window, in place of these.
    void copyBars(const NanoBarGraphWindow &other);
    // Once bars (shown through a window container that is sub's widget) lose their GL objects, a new
    // window with its bars takes the container's place, up to MaxRebuilds times.
    static void remakeOnGlLoss(QMdiSubWindow *sub, NanoBarGraphWindow *bars, int rebuilds = 0);
    const QStringList &barOrder() const { return m_order; }
    // Name drawn for a bar: the result name, with the job beside it when another job shares the name.
    static QString displayName(const BarData &bar);
    int modeIndex() const { return m_mode; }
    QString modeName() const;
    // The banner's text while it shows ("Mode: Basic"), empty otherwise.
    QString bannerText() const;
    bool isInitialised() const { return m_initialised.load(std::memory_order_acquire); }
    DataReceiver *receiver() const { return m_receiver; }
    QString viewName() const override { return tr("The bar graph view"); }

    // DataReceiverJobHandler (worker thread)
    void handleJobResult(JobPtr job) override;
    void onNewJob(const CJob *job) override;
    QObject *handlerObject() override { return this; }

public slots:
    void processJob(CJob job);
    void onNewJobMainThread(CJob job);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void initializeGL() override;
    const char *logCategory() const override { return "nanobargraph"; }
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void drawBanner();

    DataReceiver *m_receiver = nullptr;
    VectorFont m_nameFont;
    VectorFont m_smallFont;
    QMap<QString, BarData> m_bars;
    QStringList m_order;
    std::vector<std::unique_ptr<BarVisualizationMode>> m_modes;
    int m_mode = 0;
    qint64 m_lastModeSwitchMs = 0;
    std::atomic<bool> m_initialised{false};
};
