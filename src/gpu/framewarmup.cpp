/*
 * Runs each window's warm-up as steps on one application-wide queue, which fires a zero-interval
 * single-shot timer per step so every step gets its own event-loop turn. holdsFrame queues four
 * unseen draws and then a step that marks the window Warm and asks it to repaint. Each step is
 * guarded by the window, so steps of a destroyed window are dropped. Unseen draws render into the
 * back buffer and clear it without swapping.
 */
#include "framewarmup.h"
#include "vectorfont.h"
#include "vectorpainter.h"

#include <QColor>
#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWindow>
#include <QTimer>
#include <deque>

namespace {

struct Step
{
    QPointer<QObject> guard;
    std::function<void()> run;
};

// One step per timer shot: a timer, unlike a posted call, lets due timers and input run between.
class StepQueue : public QObject
{
public:
    explicit StepQueue(QObject *parent) : QObject(parent)
    {
        m_timer.setSingleShot(true);
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, [this] { runOne(); });
    }

    static StepQueue *instance()
    {
        // Held by QPointer, so if the application object has deleted the queue, the next call
        // builds a new one.
        static QPointer<StepQueue> queue;
        if (!queue)
            queue = new StepQueue(QCoreApplication::instance());
        return queue;
    }

    void add(QObject *guard, std::function<void()> run)
    {
        m_steps.push_back({guard, std::move(run)});
        if (!m_timer.isActive())
            m_timer.start();
    }

private:
    void runOne()
    {
        // Steps whose guard is deleted are dropped without using up the turn, so at most one live
        // step runs per shot.
        while (!m_steps.empty()) {
            Step step = std::move(m_steps.front());
            m_steps.pop_front();
            if (step.guard) {
                step.run();
                break;
            }
        }
        // The timer restarts only while steps remain; an empty queue stays idle until add starts
        // it again.
        if (!m_steps.empty())
            m_timer.start();
    }

    QTimer m_timer;
    std::deque<Step> m_steps;
};

} // namespace

void FrameWarmUp::queueStep(QObject *guard, std::function<void()> step)
{
    StepQueue::instance()->add(guard, std::move(step));
}

FrameWarmUp::FrameWarmUp(QOpenGLWindow *window, std::function<void(int)> draw)
    : m_window(window), m_draw(std::move(draw))
{
}

bool FrameWarmUp::holdsFrame()
{
    if (!m_enabled || m_state == State::Warm)
        return false;
    // Only the first call queues the steps; while Warming, later calls just keep holding the
    // frame.
    if (m_state == State::Cold) {
        m_state = State::Warming;
        StepQueue *queue = StepQueue::instance();
        queue->add(m_window, [this] { drawUnseen(Setup); });
        queue->add(m_window, [this] { drawUnseen(Lines); });
        queue->add(m_window, [this] { drawUnseen(Text); });
        queue->add(m_window, [this] { drawUnseen(Overlay); });
        queue->add(m_window, [this] {
            m_state = State::Warm;
            m_window->update();
        });
    }
    return true;
}

// Into the back buffer, cleared again and never swapped.
void FrameWarmUp::drawUnseen(int parts)
{
    // A hidden or invalid window skips the draw, yet the final queued step still marks it Warm.
    if (!m_window->isExposed() || !m_window->isValid())
        return;
    m_window->makeCurrent();
    m_draw(parts);
    // Clearing colour, depth and stencil removes the unseen drawing, so the next real frame starts
    // blank.
    QOpenGLContext::currentContext()->functions()->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT |
                                                           GL_STENCIL_BUFFER_BIT);
    m_window->doneCurrent();
}

void FrameWarmUp::drawSampleText(VectorPainter *painter, VectorFont &font, float pointSize, float width,
                                 float height, qreal devicePixelRatio)
{
    font.setPointSize(pointSize);
    font.setBlur(0);
    painter->beginFrame(width, height, devicePixelRatio);
    painter->setFont(font);
    painter->setFillStyle(QColor(255, 255, 255));
    painter->fillText(QStringLiteral("0123456789 .,:-+%[] ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz"),
                      0, height / 2);
    painter->endFrame();
}
