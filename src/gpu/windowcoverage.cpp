/*
 * Decides whether anything of a QWindow can be seen, and emits shown() once after a frame was held
 * back while nothing showed. holdFrame sets m_held and starts a 100 ms timer. check runs on that
 * timer, on queued Expose and Show events and after visibility reports, and the first time isShown
 * holds it clears m_held, stops the timer and emits. With XCB, watch adds visibility reports to
 * each new native window, and nativeEventFilter keeps m_covered from those reports.
 */
#include "windowcoverage.h"

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWidget>
#include <QWindow>

#if defined(KORVU_HAVE_XCB) && QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
// Without this, watch does nothing and m_covered stays false, so isShown rests on exposure,
// minimised state and the host widget alone.
#define KORVU_WATCH_XCB 1
#endif

WindowCoverage::WindowCoverage(QWindow *window) : QObject(window), m_window(window)
{
    m_check.setInterval(100);
    connect(&m_check, &QTimer::timeout, this, &WindowCoverage::check);
    window->installEventFilter(this);
    // A window whose native handle already exists gets no later SurfaceCreated event, so watch is
    // queued here.
    if (window->handle())
        QMetaObject::invokeMethod(this, &WindowCoverage::watch, Qt::QueuedConnection);
}

WindowCoverage::~WindowCoverage()
{
    // The native filter is installed only once m_nativeId is set; qGuiApp is null once the
    // application is gone.
    if (m_nativeId && qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

QWidget *WindowCoverage::hostWidget(const QWindow *window)
{
    for (QWindow *w = window->parent(); w; w = w->parent()) {
        // QWidget::find maps a native id to its widget, so climbing the parents finds the
        // container that embeds the window.
        if (QWidget *widget = QWidget::find(w->winId()))
            return widget;
    }
    return nullptr;
}

bool WindowCoverage::isShown() const
{
    if (!m_window->isExposed() || m_covered)
        return false;
    const QWindow *top = m_window;
    // Minimised state belongs to the top-level window, so the parent chain is climbed first.
    while (top->parent())
        top = top->parent();
    if (top->windowStates() & Qt::WindowMinimized)
        return false;
    if (const QWidget *host = hostWidget(m_window)) {
        if (!host->isVisible() || host->window()->isMinimized() || host->visibleRegion().isEmpty())
            return false;
    }
    return true;
}

void WindowCoverage::holdFrame()
{
    m_held = true;
    // Starting only when inactive keeps repeated holds from restarting the interval.
    if (!m_check.isActive())
        m_check.start();
}

void WindowCoverage::check()
{
    // Without a held frame there is nothing to deliver.
    if (!m_held || !isShown())
        return;
    m_held = false;
    m_check.stop();
    emit shown();
}

bool WindowCoverage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Expose:
        case QEvent::Show:
            QMetaObject::invokeMethod(this, &WindowCoverage::check, Qt::QueuedConnection);
            break;
        case QEvent::PlatformSurface:
            if (static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceCreated)
                QMetaObject::invokeMethod(this, &WindowCoverage::watch, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    // Events are never consumed here, so they still reach the window.
    return QObject::eventFilter(watched, event);
}

// Asks for the visibility reports of the window's current native window.
void WindowCoverage::watch()
{
#ifdef KORVU_WATCH_XCB
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection || !m_window->handle())
        return;
    const auto id = xcb_window_t(m_window->winId());
    // The same native window is already watched.
    if (id == m_nativeId)
        return;
    // Added to the events the window already reports: replacing them would cut Qt's own.
    const xcb_get_window_attributes_cookie_t cookie = xcb_get_window_attributes(connection, id);
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(connection, cookie, nullptr);
    if (!attributes)
        return;
    // ORed with the events this client already selects, so Qt keeps receiving its own.
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    free(attributes);
    xcb_change_window_attributes(connection, id, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    if (!m_nativeId)
        qGuiApp->installNativeEventFilter(this);
    m_nativeId = id;
    // A new native window counts as uncovered until the server reports otherwise.
    m_covered = false;
    check();
#endif
}

bool WindowCoverage::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
#ifdef KORVU_WATCH_XCB
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // Masking with 0x7f drops the bit that marks events sent by another client, so those are
    // recognised too.
    if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY)
        return false;
    const auto *visibility = reinterpret_cast<const xcb_visibility_notify_event_t *>(event);
    if (visibility->window != m_nativeId)
        return false;
    // Partly obscured counts as uncovered; only a fully obscured report holds frames back.
    m_covered = visibility->state == XCB_VISIBILITY_FULLY_OBSCURED;
    if (!m_covered)
        check();
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    // Returning false leaves every native event to Qt's usual handling.
    return false;
}
