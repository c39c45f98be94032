#pragma once
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QTimer>

class QWidget;
class QWindow;

// Whether anything of a window can be seen, for windows that draw nothing while nothing of them
// shows. Without a compositor a covered X11 window stays exposed: the X server's visibility reports
// tell it apart (under a compositor, and on other platforms, a covered window counts as shown).
class WindowCoverage : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit WindowCoverage(QWindow *window); // a child of the window
    ~WindowCoverage() override;

    // Exposed, not reported covered, not minimised, and for an embedded window its host widget
    // shown with a visible region.
    bool isShown() const;
    bool isCovered() const { return m_covered; }
    // A frame was held back: shown() follows once some of the window shows again.
    void holdFrame();
    // The widget that embeds the window (its window container), or null.
    static QWidget *hostWidget(const QWindow *window);

signals:
    void shown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    void watch();
    void check();

    QWindow *m_window;
    QTimer m_check; // under a compositor a covered window gets no event when it shows again
    quint32 m_nativeId = 0;
    bool m_covered = false;
    bool m_held = false;
};
