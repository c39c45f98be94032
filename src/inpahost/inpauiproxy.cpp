#include "inpahost/inpauiproxy.h"

#include <QMetaObject>

InpaUIProxy::InpaUIProxy(QObject *parent) : Inpa::UIProvider(parent)
{
    // Direct: remembers that something changed, for the slice hook of a block still running, and
    // queues at most one scheduleFlush however many changes the block makes.
    connect(this, &Inpa::UIProvider::needsRepaint, this, &InpaUIProxy::noteChange, Qt::DirectConnection);
    connect(this, &Inpa::UIProvider::menuChanged, this, &InpaUIProxy::noteChange, Qt::DirectConnection);
    connect(this, &Inpa::UIProvider::screenChanged, this, &InpaUIProxy::noteChange, Qt::DirectConnection);
}

InpaUIProxy::~InpaUIProxy() = default;

QString InpaUIProxy::buildFrame() const
{
    QString frame;
    frame.reserve(kFrameReserve);
    if (!title.isEmpty()) {
        frame += QLatin1String("== ");
        frame += title;
        frame += QLatin1String(" ==\n");
    }
    for (const auto &row : cells) {
        for (const Inpa::ScreenCell &cell : row)
            frame += cell.ch == u'\0' ? QChar(u' ') : QChar(cell.ch);
        frame += QLatin1Char('\n');
    }
    if (!items.isEmpty()) {
        frame += QLatin1String("-- Menu:");
        for (const Inpa::MenuItemEntry &item : items) {
            frame += QLatin1String(" [");
            frame += QString::number(item.number);
            frame += QLatin1Char(']');
            if (!item.text.isEmpty()) {
                frame += QLatin1Char(' ');
                frame += item.text;
            }
            if (!item.enabled)
                frame += QLatin1String("(off)");
        }
        frame += QLatin1String(" --\n");
    }
    return frame;
}

void InpaUIProxy::flushIfChanged()
{
    if (m_changed)
        flushFrame();
}

// The first change since the queued call ran queues it once more; the frame itself is scheduled
// when that call runs, as a queued connection per change would, without a call per change.
void InpaUIProxy::noteChange()
{
    m_changed = true;
    if (m_scheduleQueued)
        return;
    m_scheduleQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_scheduleQueued = false;
            scheduleFlush();
        },
        Qt::QueuedConnection);
}

void InpaUIProxy::scheduleFlush()
{
    if (m_flushPending)
        return;
    m_flushPending = true;
    QMetaObject::invokeMethod(this, &InpaUIProxy::deliverScheduled, Qt::QueuedConnection);
}

void InpaUIProxy::flushFrame()
{
    m_flushPending = false;
    m_changed = false;
    const QString frame = buildFrame();
    if (!frame.isEmpty())
        emit frameReady(frame);
}

// A frame the slice hook already published leaves nothing to send.
void InpaUIProxy::deliverScheduled()
{
    m_flushPending = false;
    if (m_changed)
        flushFrame();
}
