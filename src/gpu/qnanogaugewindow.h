#pragma once
#include "gaugeentry.h"
#include "gaugerenderer.h"
#include "jobs/cjob.h"
#include "vectorwindow.h"

#include <QElapsedTimer>
#include <QList>
#include <QOpenGLFunctions>

// One gauge on its own window, bound to the first qualifying result it is given. Registered with the
// meta-type system; nothing in the program opens it.
class QNanoGaugeWindow : public VectorWindow, protected QOpenGLFunctions
{
    Q_OBJECT
public:
    QNanoGaugeWindow();
    ~QNanoGaugeWindow() override;

    const GaugeEntry &entry() const { return m_gauge; }
    bool isBound() const { return m_bound; }
    QString viewName() const override { return tr("The gauge view"); }

public slots:
    void onJobFinished(CJob job, int result);
    void onJobFinished(JobPtr job, int result);
    void setValue(double value);

protected:
    void initializeGL() override;
    const char *logCategory() const override { return "gauges"; }
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void drawGauge(VectorPainter *p);

    GaugeEntry m_gauge;
    bool m_bound = false;
    QString m_ecu; // of the bound job
    QString m_key;
    GaugeRenderer::Fonts m_fonts;
    VectorFont m_fpsFont;
    QRectF m_square;
    QElapsedTimer m_frameTimer;
    QList<double> m_frameMs;
    double m_lastFrameMs = 0;
};

Q_DECLARE_METATYPE(QNanoGaugeWindow *)
