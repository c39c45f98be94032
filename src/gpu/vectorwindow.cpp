#include "vectorwindow.h"
#include "base/klog.h"
#include "exportsystemfont.h"
#include "vectorfont.h"
#include "vectorpainter.h"
#include "windowcoverage.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMetaMethod>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QResizeEvent>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cmath>

VectorWindow::VectorWindow(QWindow *parent)
    : QOpenGLWindow(QOpenGLWindow::NoPartialUpdate, parent), m_coverage(new WindowCoverage(this))
{
    setFormat(surfaceFormat());
    connect(m_coverage, &WindowCoverage::shown, this, [this] { update(); });
    m_clock.start();
    // The first frame after a resize can reach a surface that still has the old size (the X server
    // resizes it late): a still picture (a replay, a paused plot) would keep that frame shifted and
    // cut. One more frame follows once the size has stopped changing.
    m_settleFrame.setSingleShot(true);
    m_settleFrame.setInterval(SettleFrameMs);
    connect(&m_settleFrame, &QTimer::timeout, this, [this] { update(); });
    m_pacer.setSingleShot(true);
    m_pacer.setTimerType(Qt::PreciseTimer);
    connect(&m_pacer, &QTimer::timeout, this, [this] {
        // The frame counts from when it was due (the platform delays the update a little); a late
        // timer counts from now.
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 period = qint64(1e9 / frameRateLimit());
        m_lastFrameStart = (m_pacerDue >= 0 && now - m_pacerDue < period / 2) ? m_pacerDue : now;
        update();
    });
    connect(this, &QOpenGLWindow::frameSwapped, this, &VectorWindow::onFrameSwapped);
}

VectorWindow::~VectorWindow()
{
    // The painter's paint device holds GL resources of this window's context.
    if (m_painter && context()) {
        makeCurrent();
        m_painter.reset();
        doneCurrent();
    }
}

bool VectorWindow::isCloseKey(const QKeyEvent &key)
{
    return key.matches(QKeySequence::Close) ||
           (key.key() == Qt::Key_W && key.modifiers() == Qt::ControlModifier);
}

QWidget *VectorWindow::hostWidget() const
{
    return WindowCoverage::hostWidget(this);
}

bool VectorWindow::isShownOnScreen() const
{
    return m_coverage->isShown();
}

bool VectorWindow::event(QEvent *event)
{
    if (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint) {
        if (!m_glChecked)
            checkBeforePaint();
        if (m_glFailed)
            return true;
    }
    if (event->type() == QEvent::Resize)
        m_settleFrame.start();
    // The window container shows its window again with itself: the message stays in front.
    if (event->type() == QEvent::Show && m_glFailed && m_failureLabel)
        QTimer::singleShot(0, this, [this] { hide(); });
    // Nothing of the window shows: the frame waits until some of it does.
    if (event->type() == QEvent::UpdateRequest && !m_coverage->isShown()) {
        m_coverage->holdFrame();
        return true;
    }

    const auto subWindow = [this]() -> QMdiSubWindow * {
        for (QWidget *w = hostWidget(); w; w = w->parentWidget()) {
            if (auto *sub = qobject_cast<QMdiSubWindow *>(w))
                return sub;
        }
        return nullptr;
    };
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (isCloseKey(*key)) {
            if (QMdiSubWindow *sub = subWindow()) {
                sub->close();
                return true;
            }
        }
    } else if (event->type() == QEvent::MouseButtonPress) {
        if (QMdiSubWindow *sub = subWindow();
            sub && sub->mdiArea() && sub->mdiArea()->activeSubWindow() != sub)
            sub->mdiArea()->setActiveSubWindow(sub);
    }
    return QOpenGLWindow::event(event);
}

void VectorWindow::initializeGL()
{
    m_glChecked = true;
    const auto [major, minor] = requiredGlVersion();
    m_glCheck = GlCheck::of(context(), major, minor);
    if (!m_glCheck.ok()) {
        glUnavailable(m_glCheck.problem() == GlCheck::Problem::OldVersion
                          ? QStringLiteral("%1, needs %2").arg(m_glCheck.offered(), m_glCheck.needed())
                          : QStringLiteral("no current context"));
        return;
    }
    if (!m_painter)
        m_painter = std::make_unique<VectorPainter>();
}

void VectorWindow::shaderFailed(const QString &log)
{
    if (m_glFailed)
        return;
    m_glCheck = GlCheck::shaderFailed();
    glUnavailable(QStringLiteral("shader failed: %1").arg(log.trimmed()));
}

QString VectorWindow::viewName() const
{
    return tr("The view");
}

void VectorWindow::glUnavailable(const QString &detail)
{
    stopDrawing();
    const log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT(logCategory()));
    LOG4CPLUS_WARN_FMT(logger, "%s: no usable OpenGL (%s): the window draws nothing",
                       metaObject()->className(), qUtf8Printable(detail));
    // Not inside Qt's set-up of the context, which called initializeGL.
    QMetaObject::invokeMethod(
        this, [this] { showGlFailure(glUnavailableText()); }, Qt::QueuedConnection);
}

void VectorWindow::checkBeforePaint()
{
    if (!handle())
        return;
    // Qt's resize handling makes the context and runs initializeGL, then resizeGL at the same size.
    QResizeEvent resize(size(), size());
    QOpenGLWindow::resizeEvent(&resize);
}

void VectorWindow::exposeEvent(QExposeEvent *event)
{
    if (!m_glChecked && isExposed())
        checkBeforePaint();
    if (m_glFailed)
        return;
    QOpenGLWindow::exposeEvent(event);
}

void VectorWindow::resizeEvent(QResizeEvent *event)
{
    if (m_glFailed) {
        // The container may not have had the window's place when the message was first due.
        if (!m_glCheck.ok() && !m_failureLabel)
            showGlFailure(glUnavailableText());
        return;
    }
    QOpenGLWindow::resizeEvent(event);
}

int VectorWindow::loadOverlayFont(VectorFont &font, int *pointSize)
{
    const QFont appFont = QGuiApplication::font();
    *pointSize = std::max(appFont.pointSize(), 12);
    const QString file = exportSystemFont(appFont);
    font = file.isEmpty() ? VectorFont(VectorFont::Face::DefaultRegular) : VectorFont(file);
    font.setPointSize(float(*pointSize));
    font.setBlur(0);
    m_painter->setFont(font);
    return int(m_painter->textBoundingBox(QStringLiteral("TEXT")).height());
}

QSurfaceFormat VectorWindow::surfaceFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setVersion(3, 3);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    format.setSamples(sampleCount());
    format.setSwapInterval(1);
    return format;
}

bool VectorWindow::isSoftwareRenderer(const QByteArray &rendererName)
{
    const QByteArray r = rendererName.toLower();
    return r.contains("llvmpipe") || r.contains("softpipe") || r.contains("software rasterizer") ||
           r.contains("swiftshader") || r.contains("microsoft basic render") || r.contains("gdi generic");
}

namespace {

// The renderer's name, read with a small context of its own, on a worker thread where the platform
// allows it.
struct RendererProbe
{
    bool started = false;
    QOffscreenSurface *surface = nullptr;
    QThread *thread = nullptr;
    QByteArray renderer;
    bool ok = false;
};

RendererProbe &rendererProbe()
{
    static RendererProbe probe;
    return probe;
}

bool onGuiThread()
{
    return qGuiApp && QThread::currentThread() == qGuiApp->thread();
}

bool samplesFromEnvironment(int *samples)
{
    bool ok = false;
    const int fromEnv = qEnvironmentVariableIntValue("KORVU_GL_SAMPLES", &ok);
    if (ok)
        *samples = qBound(0, fromEnv, 16);
    return ok;
}

// Platforms without windows on a screen (tests) get no probe context.
bool platformHasScreens()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void readRenderer(RendererProbe &probe, QOffscreenSurface *surface)
{
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(surface))
        return;
    const char *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    probe.renderer = QByteArray(name ? name : "");
    probe.ok = true;
    context.doneCurrent();
}

// GUI thread: the probe's result, once its thread has ended.
void finishProbe(RendererProbe &probe)
{
    if (probe.thread) {
        probe.thread->wait();
        delete probe.thread;
        probe.thread = nullptr;
    }
    delete probe.surface;
    probe.surface = nullptr;
}

} // namespace

void VectorWindow::startRendererProbe()
{
    RendererProbe &probe = rendererProbe();
    int samples = 0;
    if (probe.started || !onGuiThread() || samplesFromEnvironment(&samples) || !platformHasScreens())
        return;
    probe.started = true;
    // X11 offscreen surfaces are pbuffers, which any thread may make; making one loads the driver.
    // (Asking xcb whether GL may run on threads makes a context on this thread, the cost avoided.)
    // Elsewhere the surface may be a hidden window, made on the GUI thread.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        probe.thread = QThread::create([&probe] {
            QOffscreenSurface surface;
            surface.create();
            readRenderer(probe, &surface);
        });
    } else {
        probe.surface = new QOffscreenSurface;
        probe.surface->create();
        if (!QOpenGLContext::supportsThreadedOpenGL()) {
            readRenderer(probe, probe.surface);
            finishProbe(probe);
            return;
        }
        probe.thread = QThread::create([&probe] { readRenderer(probe, probe.surface); });
    }
    probe.thread->start();
    // A probe still running at exit ends before the platform goes.
    qAddPostRoutine([] { finishProbe(rendererProbe()); });
}

int VectorWindow::sampleCount()
{
    static const int samples = [] {
        int fromEnv = 0;
        if (samplesFromEnvironment(&fromEnv))
            return fromEnv;
        if (!onGuiThread() || !platformHasScreens())
            return 4;
        startRendererProbe();
        RendererProbe &probe = rendererProbe();
        finishProbe(probe);
        if (!probe.ok)
            return 4;
        const int chosen = isSoftwareRenderer(probe.renderer) ? 0 : 4;
        KLOG_INFO("gpu", "OpenGL renderer '%s': %d samples (KORVU_GL_SAMPLES overrides)",
                  probe.renderer.constData(), chosen);
        return chosen;
    }();
    return samples;
}

void VectorWindow::setContinuousUpdates(bool on)
{
    if (m_continuous == on)
        return;
    m_continuous = on;
    if (on)
        update();
    else
        m_pacer.stop();
    m_nextFrameStart = -1;
}

void VectorWindow::requestFrame(int afterMs)
{
    if (m_continuous)
        return;
    const qint64 now = m_clock.nsecsElapsed();
    const qint64 period = qint64(1e9 / frameRateLimit());
    qint64 due = now + qint64(std::max(afterMs, 0)) * 1'000'000;
    if (m_lastFrameStart >= 0)
        due = std::max(due, m_lastFrameStart + period);
    if (m_pacer.isActive() && m_pacerDue <= due)
        return;
    // Through the timer even when due: a request made while painting must not be lost.
    m_pacerDue = due;
    m_pacer.start(int(std::max<qint64>(due - updateDelayNs() - now + 999'999, 0) / 1'000'000));
}

double VectorWindow::frameRateLimit() const
{
    const QScreen *s = screen();
    const double rate = s ? s->refreshRate() : 0.0;
    return (std::isfinite(rate) && rate >= 1.0 && rate <= 1000.0) ? rate : 60.0;
}

void VectorWindow::onFrameSwapped()
{
    ++m_framesSwapped;
    if (m_framesSwapped >= m_nextGlCheck)
        checkGlErrors();
    if (!m_continuous || !isExposed())
        return;
    const qint64 period = qint64(1e9 / frameRateLimit());
    const qint64 now = m_clock.nsecsElapsed();
    const qint64 last = m_nextFrameStart >= 0 ? m_nextFrameStart : now - period;
    m_nextFrameStart = nextFrameStart(last, now, period);
    m_pacerDue = m_nextFrameStart;
    m_pacer.start(int(std::max<qint64>(m_nextFrameStart - updateDelayNs() - now + 999'999, 0) / 1'000'000));
}

qint64 VectorWindow::updateDelayNs()
{
    static const qint64 delay = [] {
        bool ok = false;
        const int ms = qEnvironmentVariableIntValue("QT_QPA_UPDATE_IDLE_TIME", &ok);
        return qint64(ok ? qMax(0, ms) : 5) * 1'000'000;
    }();
    return delay;
}

qint64 VectorWindow::nextFrameStart(qint64 lastStart, qint64 now, qint64 period)
{
    // A deadline one period after the last start, not after the swap: frames that draw quickly
    // would otherwise start a little early each time. Late frames start at once, without a burst
    // to catch up.
    return qMax(lastStart + period, now);
}

QString VectorWindow::glFailureText()
{
    return tr("This window can no longer draw: the graphics driver reported errors. Close it and open "
              "it again.");
}

// After a swap, the context still current. The flags hold errors since the last check.
void VectorWindow::checkGlErrors()
{
    m_nextGlCheck = m_framesSwapped + GlCheckFrames;
    QOpenGLContext *ctx = context();
    if (!ctx || QOpenGLContext::currentContext() != ctx)
        return;
    QOpenGLFunctions *f = ctx->functions();
    GLenum first = GL_NO_ERROR;
    // Each call clears one flag; a lost context may report GL_CONTEXT_LOST for ever.
    for (int i = 0; i < 8; ++i) {
        const GLenum e = f->glGetError();
        if (e == GL_NO_ERROR)
            break;
        if (first == GL_NO_ERROR)
            first = e;
    }
    if (first == GL_NO_ERROR) {
        m_failedGlChecks = 0;
        return;
    }
    if (++m_failedGlChecks < 2)
        return;
    m_failedGlChecks = 0;
    // Not while the frame's swap is being handled.
    QMetaObject::invokeMethod(
        this, [this, first] { onGlLost(first); }, Qt::QueuedConnection);
}

void VectorWindow::onGlLost(unsigned error)
{
    if (m_glFailed)
        return;
    stopDrawing();
    const bool replaced = isSignalConnected(QMetaMethod::fromSignal(&VectorWindow::glLost));
    const log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT(logCategory()));
    LOG4CPLUS_ERROR_FMT(logger, "%s: GL error 0x%x at every check, its GL objects were lost: %s",
                        metaObject()->className(), error,
                        replaced ? "the window is made again" : "the window stops drawing");
    if (replaced)
        emit glLost();
    else
        showGlFailure();
}

void VectorWindow::stopDrawing()
{
    m_glFailed = true;
    setContinuousUpdates(false);
    m_pacer.stop();
    m_settleFrame.stop();
}

void VectorWindow::showGlFailure(const QString &text)
{
    stopDrawing();
    if (m_failureLabel)
        return;
    QWidget *container = containerWidget();
    if (!container)
        return;
    // The native GL window covers the widgets of its container: the message shows once it hides.
    m_failureLabel = new QLabel(text, container);
    m_failureLabel->setObjectName(QStringLiteral("glFailure"));
    m_failureLabel->setAlignment(Qt::AlignCenter);
    m_failureLabel->setWordWrap(true);
    m_failureLabel->setMargin(12);
    m_failureLabel->setAutoFillBackground(true);
    m_failureLabel->setBackgroundRole(QPalette::Window);
    m_failureLabel->setForegroundRole(QPalette::WindowText);
    // Hosts set style sheets of their own (the gauge grid's is black): the message keeps the palette's
    // readable pair.
    m_failureLabel->setStyleSheet(
        QStringLiteral("QLabel { background-color: palette(window); color: palette(window-text); }"));
    m_failureLabel->setGeometry(container->rect());
    container->installEventFilter(this);
    m_failureLabel->show();
    hide();
}

// The QWindowContainer that embeds the window: the host itself, or its descendant in the window's place.
QWidget *VectorWindow::containerWidget() const
{
    QWidget *host = hostWidget();
    if (!host)
        return nullptr;
    // A native container (a sub-window's widget) is the host itself.
    if (host->inherits("QWindowContainer") && host->size() == size() && position() == QPoint(0, 0))
        return host;
    const QList<QWidget *> children = host->findChildren<QWidget *>();
    for (QWidget *w : children) {
        if (w->inherits("QWindowContainer") && w->size() == size() &&
            w->mapTo(host, QPoint(0, 0)) == position())
            return w;
    }
    return nullptr;
}

bool VectorWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (m_failureLabel && watched == m_failureLabel->parent() && event->type() == QEvent::Resize)
        m_failureLabel->setGeometry(static_cast<QWidget *>(watched)->rect());
    return QOpenGLWindow::eventFilter(watched, event);
}
