#pragma once
#include <QAbstractNativeEventFilter>
#include <QObject>

class QWindow;

// Whether the X server reports a window's native window as fully covered by other windows. Without a
// compositor a covered window stays exposed, so this is the only sign of it there. On other
// platforms, and under a compositor (which never reports cover), it always says "not covered".
class WindowCoverage : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit WindowCoverage(QWindow *window);
    ~WindowCoverage() override;

    // Asks for the visibility reports of the window's current native window (call when it is created).
    void watch();
    bool isCovered() const { return m_covered; }

signals:
    void coveredChanged(bool covered);

protected:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    QWindow *m_window;
    quint32 m_nativeId = 0;
    bool m_covered = false;
};
