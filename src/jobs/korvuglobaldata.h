#pragma once
#include <QObject>
#include <atomic>

// Two process-wide timestamps (milliseconds since the epoch).
class KorvuGlobalData : public QObject
{
    Q_OBJECT
public:
    static KorvuGlobalData *instance();

    // When the main window ran its basic set-up.
    std::atomic<qint64> startTimeMs{0};
    // The CAN adapter's time base for its frame timestamps.
    std::atomic<qint64> usbTinStartMs{0};

private:
    KorvuGlobalData() = default;
};
