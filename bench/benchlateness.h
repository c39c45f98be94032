// The GUI thread while a benchmark runs: its lateness (the worst delay of a 10 ms timer) and the
// cost of each frame a window draws.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <algorithm>

class LatenessProbe
{
public:
    LatenessProbe()
    {
        m_timer.setInterval(10);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_worst = std::max(m_worst, m_clock.restart() - 10); });
        m_clock.start();
        m_timer.start();
    }
    qint64 worst() const { return m_worst; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_worst = 0;
};

// Times each frame of a window drawn on the GUI thread on an update request (paint and swap).
// Installed as the window's event filter.
class FrameTimer : public QObject
{
public:
    qint64 worstNs = 0, totalNs = 0, count = 0;
    void clear() { worstNs = totalNs = count = 0; }
    double meanMs() const { return count ? totalNs / 1e6 / count : 0.0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_inside || event->type() != QEvent::UpdateRequest)
            return false;
        m_inside = true;
        QElapsedTimer clock;
        clock.start();
        QCoreApplication::sendEvent(watched, event);
        const qint64 ns = clock.nsecsElapsed();
        worstNs = std::max(worstNs, ns);
        totalNs += ns;
        ++count;
        m_inside = false;
        return true;
    }

private:
    bool m_inside = false;
};
