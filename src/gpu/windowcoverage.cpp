#include "windowcoverage.h"

#include <QGuiApplication>
#include <QWindow>

#if defined(KORVU_HAVE_XCB) && QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#define KORVU_WATCH_XCB 1
#endif

WindowCoverage::WindowCoverage(QWindow *window) : QObject(window), m_window(window) {}

WindowCoverage::~WindowCoverage()
{
    if (m_nativeId && qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

void WindowCoverage::watch()
{
#ifdef KORVU_WATCH_XCB
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection || !m_window->handle())
        return;
    const auto id = xcb_window_t(m_window->winId());
    if (id == m_nativeId)
        return;
    // Added to the events the window already reports: replacing them would cut Qt's own.
    const xcb_get_window_attributes_cookie_t cookie = xcb_get_window_attributes(connection, id);
    xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(connection, cookie, nullptr);
    if (!attributes)
        return;
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    free(attributes);
    xcb_change_window_attributes(connection, id, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    if (!m_nativeId)
        qGuiApp->installNativeEventFilter(this);
    m_nativeId = id;
    if (m_covered) {
        m_covered = false;
        emit coveredChanged(false);
    }
#endif
}

bool WindowCoverage::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
#ifdef KORVU_WATCH_XCB
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY)
        return false;
    const auto *visibility = reinterpret_cast<const xcb_visibility_notify_event_t *>(event);
    if (visibility->window != m_nativeId)
        return false;
    const bool covered = visibility->state == XCB_VISIBILITY_FULLY_OBSCURED;
    if (covered != m_covered) {
        m_covered = covered;
        emit coveredChanged(covered);
    }
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    return false;
}
