#pragma once
#include "glcheck.h"

#include <QElapsedTimer>
#include <QOpenGLWindow>
#include <QTimer>
#include <memory>
#include <utility>

class VectorFont;
class VectorPainter;
class QExposeEvent;
class QKeyEvent;
class QLabel;
class QResizeEvent;
class QWidget;
class WindowCoverage;

// Base of the OpenGL windows drawn with the vector painter. It owns one painter, made in
// initializeGL (subclasses call VectorWindow::initializeGL first), requests the surface format of
// these windows and, while repainting continuously, paints again after every swapped frame but never
// faster than the screen's refresh rate: software GL ignores the swap interval. A window of which
// nothing can be seen (covered, minimised, its host widget hidden) draws nothing; the frame it held
// back is drawn as soon as some of it shows again.
// Every GlCheckFrames swapped frames the window reads the GL error flags. Errors at two checks in a
// row mean the window lost GL objects (code that took its context for another freed them): the paint
// engine's caches of the context keep the dead names, and QOpenGLWindow keeps its context for its
// life, so this window cannot draw again. It logs one line and stops drawing. An owner connected to
// glLost() then makes a new window with this one's state; without one the window shows
// glFailureText() in its window container instead of a picture that no longer changes.
// Before its first GL call the window checks its context: made, valid, current and of the version
// its drawing needs (requiredGlVersion()). Where there is none, or a shader of the window does not
// compile, the window draws nothing, Qt's painting of it is held off (it would call GL without a
// context), and its window container says why (glUnavailableText()).
class VectorWindow : public QOpenGLWindow
{
    Q_OBJECT
public:
    explicit VectorWindow(QWindow *parent = nullptr);
    ~VectorWindow() override;

    VectorPainter *painter() const { return m_painter.get(); }

    // Core profile, depth 24, stencil 8, swap interval 1 and sampleCount() samples.
    static QSurfaceFormat surfaceFormat();
    // Multisampling: KORVU_GL_SAMPLES (0..16) when set; otherwise 4, or 0 on a software renderer,
    // where 4x costs about six times the frame time. Probed once per process; waits for a probe
    // startRendererProbe() began.
    static int sampleCount();
    // GUI thread: probes the renderer on a worker thread (loading the driver takes a while), so the
    // first window need not wait for it. Does nothing once a probe ran or where there is no probe.
    static void startRendererProbe();
    static bool isSoftwareRenderer(const QByteArray &rendererName);

    // Repaint after every swapped frame (paced to the refresh rate) while on.
    void setContinuousUpdates(bool on);
    // One frame, no sooner than afterMs from now nor than one refresh period after the last frame
    // started: many requests within a period give one frame, and an earlier request replaces a later
    // one still waiting. Nothing while repainting continuously.
    void requestFrame(int afterMs = 0);
    bool continuousUpdates() const { return m_continuous; }
    // Frames per second the pacing allows: the screen's refresh rate, 60 when unknown.
    double frameRateLimit() const;
    qint64 framesSwapped() const { return m_framesSwapped; }
    // When the next frame starts (nanoseconds on one clock) after the frame that started at
    // lastStart has been swapped at now.
    static qint64 nextFrameStart(qint64 lastStart, qint64 now, qint64 period);
    // How long update() waits before it paints (QT_QPA_UPDATE_IDLE_TIME, 5 ms by default), in ns:
    // a frame asked for that much before it is due starts on time.
    static qint64 updateDelayNs();

    // The widget that embeds this window (its window container), or null.
    QWidget *hostWidget() const;
    // Ctrl+W (and the platform's close keys): closes the sub-window the window shows in.
    static bool isCloseKey(const QKeyEvent &key);
    // Whether some of the window can be seen: exposed, not reported covered, not minimised, and
    // for an embedded window its host widget shown with a visible region.
    bool isShownOnScreen() const;

    // Whether the window stopped drawing: it lost its GL objects, or found no usable OpenGL.
    bool glFailed() const { return m_glFailed; }
    // Stops drawing for good and shows the text (glFailureText() by default) in the window container.
    void showGlFailure(const QString &text = glFailureText());
    static QString glFailureText();
    // What the check of the context found; ok() before the first check.
    const GlCheck &glCheck() const { return m_glCheck; }
    // The text the window shows when it found no usable OpenGL; empty while it has one.
    QString glUnavailableText() const { return m_glCheck.text(viewName()); }
    // The view's name in its messages, as in "The gauge view".
    virtual QString viewName() const;
    static constexpr int GlCheckFrames = 60;
    // How often an owner makes a window again after it lost its GL objects; after that the window
    // says it cannot draw.
    static constexpr int MaxRebuilds = 3;

signals:
    // The window lost its GL objects and stopped drawing (queued after the frame). The connected
    // owner replaces it by a new window with the same state, or calls showGlFailure().
    void glLost();

protected:
    // Checks the context first (subclasses call it first, then return at once unless glUsable()).
    void initializeGL() override;
    // The context passed the check and the window has not stopped drawing.
    bool glUsable() const { return m_glChecked && m_glCheck.ok() && !m_glFailed; }
    // OpenGL version the window's drawing needs: 2.0 for the painter's GL paint engine.
    virtual std::pair<int, int> requiredGlVersion() const { return {2, 0}; }
    // A shader of the window did not compile or link (its context current): the window stops drawing
    // and says why.
    void shaderFailed(const QString &log);
    // No paint reaches Qt's GL window once the window stopped drawing: without a context it would
    // call GL through null functions.
    void exposeEvent(QExposeEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // A GL window takes the keyboard from its MDI sub-window: the close shortcut and a click that
    // should activate the sub-window are handed on here.
    bool event(QEvent *event) override;
    // After initializeGL: the application font as painter font at max(12, its point size), handed to
    // the painter; returns the height of the text "TEXT".
    int loadOverlayFont(VectorFont &font, int *pointSize);
    // Logger category of the window's log lines.
    virtual const char *logCategory() const { return "gpu"; }

private:
    void onFrameSwapped();
    void checkGlErrors();
    void onGlLost(unsigned error);
    void stopDrawing();
    // Has Qt make the context (and run initializeGL) before the first paint, so the check comes first.
    void checkBeforePaint();
    void glUnavailable(const QString &detail);
    QWidget *containerWidget() const;
    bool eventFilter(QObject *watched, QEvent *event) override;

    static constexpr int SettleFrameMs = 150;

    std::unique_ptr<VectorPainter> m_painter;
    QTimer m_pacer;
    QTimer m_settleFrame; // one more frame once a resize has settled
    QElapsedTimer m_clock;
    qint64 m_nextFrameStart = -1; // start of the frame the pacer waits for
    qint64 m_pacerDue = -1;       // when the running pacer fires
    qint64 m_lastFrameStart = -1;

    WindowCoverage *m_coverage;

    bool m_continuous = false;
    qint64 m_framesSwapped = 0;
    qint64 m_nextGlCheck = GlCheckFrames;
    int m_failedGlChecks = 0; // checks in a row that found errors
    bool m_glFailed = false;
    bool m_glChecked = false;
    GlCheck m_glCheck;
    QLabel *m_failureLabel = nullptr;
};
