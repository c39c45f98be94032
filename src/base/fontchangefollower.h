#pragma once
// A helper owned by a view that runs follow() once the view (or another object it watches) has
// taken in a new font or style. Several changes in a row give one call.
// Header-only: korvu_base itself does not link Qt Widgets.
#include <QEvent>
#include <QObject>
#include <QTimer>

class FontChangeFollower : public QObject
{
public:
    // Fits the view to its font now.
    virtual void follow() = 0;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if ((event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) && !m_queued) {
            // After the view has taken the font in.
            m_queued = true;
            QTimer::singleShot(0, this, [this] { follow(); });
        }
        return QObject::eventFilter(watched, event);
    }

protected:
    explicit FontChangeFollower(QObject *view) : QObject(view) { view->installEventFilter(this); }

    bool m_queued = false;
};
