#pragma once
#include <QPointer>

#include <functional>

class QOpenGLWindow;
class VectorFont;
class VectorPainter;

// The first draws into a fresh GL context are slow: the driver compiles its shader variants and the
// painter fills its glyph cache, about a tenth of a second each on a software renderer. With the
// warm-up on, a window's first frames show only its background while its shader program is built
// and its lines, a line of text, then the rest of its frame are drawn unseen on later event-loop
// turns; then the full picture follows. The steps of all windows run one per turn in the order queued, so other events run
// between them.
class FrameWarmUp
{
public:
    enum Part
    {
        Lines = 1,
        Overlay = 2,
        Text = 4, // a line of text in the overlay's font alone
        Setup = 8 // GL objects initializeGL leaves for later while the warm-up is on; nothing drawn
    };

    // draw(parts): draws those parts of the window's frame into its current context.
    FrameWarmUp(QOpenGLWindow *window, std::function<void(int parts)> draw);

    void setEnabled(bool on) { m_enabled = on; }
    bool isEnabled() const { return m_enabled; }
    // In paintGL, before drawing: true while the frame is to show the background only (the first
    // call queues the warm-up).
    bool holdsFrame();
    bool isWarm() const { return m_state == State::Warm; }

    // Runs step on a later event-loop turn, after the steps queued before it (one per turn); skipped
    // when guard is gone by then.
    static void queueStep(QObject *guard, std::function<void()> step);

    // The Text part: digits, letters and signs in font at pointSize (no blur), in a frame of the
    // painter's own.
    static void drawSampleText(VectorPainter *painter, VectorFont &font, float pointSize, float width,
                               float height, qreal devicePixelRatio);

private:
    enum class State
    {
        Cold,
        Warming,
        Warm
    };
    void drawUnseen(int parts);

    QPointer<QOpenGLWindow> m_window;
    std::function<void(int)> m_draw;
    bool m_enabled = false;
    State m_state = State::Cold;
};
