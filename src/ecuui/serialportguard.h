#pragma once
#include <QString>

#include <functional>
#include <optional>

class CJob;
class QWidget;

// What the guard asks of the user; the defaults open the port picker modally and show a
// message box. Tests put their own answers here.
struct SerialPortGuardHooks
{
    // The port the user chose, or nothing when the choice was cancelled.
    std::function<std::optional<QString>(QWidget *parent, const QString &preselectPort)> askUser;
    std::function<void(QWidget *parent, const QString &message)> reportError;
};

// Makes sure a raw serial job has a COM port (settings group "serial", key "port") before it
// starts: by auto-detection or by asking the user, and saves the port; then calls done with true
// when the job may start, false when the choice was cancelled or the port could not be saved.
// Returns at once: the ports are scanned once, on the global thread pool, and done runs later on
// the calling thread (at once when nothing needs settling). When parent is destroyed before the
// scan ends, done is not called.
void ensureSerialPortForJob(const CJob &job, QWidget *parent, const std::function<void(bool)> &done,
                            const SerialPortGuardHooks &hooks = {});
