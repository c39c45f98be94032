/*
 * Makes sure a job can start once a serial port is known. ensureSerialPortForJob passes jobs
 * without a telegram, and jobs whose settings already hold a port, straight to done. Otherwise it
 * scans the ports on the global thread pool. When the scan finishes, settlePort takes an
 * auto-detected port or asks through hooks.askUser, and savePort stores the result. Each empty
 * hook falls back to its local default, so a test can replace the question or the error report
 * alone.
 */
#include "serialportguard.h"

#include "base/appsettings.h"
#include "base/klog.h"
#include "jobs/cjob.h"
#include "serialui/serialportpickerdialog.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#define SERIAL_LOG "serial"

namespace {

std::optional<QString> askWithPicker(QWidget *parent, const QString &preselectPort)
{
    SerialPortPickerDialog dialog(parent, preselectPort);
    // Any result but Accepted counts as a cancelled choice. An accepted dialog may still return an
    // empty port, which settlePort rejects separately.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedPort();
}

void showError(QWidget *parent, const QString &message)
{
    QMessageBox::warning(parent, QCoreApplication::translate("SerialPortGuard", "Serial port"), message);
}

// Writes the port and tells the user when the settings file refused it.
bool savePort(const QString &port, QWidget *parent, const SerialPortGuardHooks &hooks)
{
    if (AppSettings::instance().setValue(QStringLiteral("serial"), QStringLiteral("port"), port))
        return true;
    KLOG_ERROR(SERIAL_LOG, "could not save serial port '%s' to %s; serial job not started",
               qUtf8Printable(port), qUtf8Printable(AppSettings::instance().fileName()));
    // The message goes to hooks.reportError when one is set, else to a warning box over parent.
    const QString message =
        QCoreApplication::translate("SerialPortGuard",
                                    "The serial port %1 could not be saved to the settings file\n%2\n\n"
                                    "The serial job was not started. Check that the file is writable.")
            .arg(port, AppSettings::instance().fileName());
    (hooks.reportError ? hooks.reportError : showError)(parent, message);
    return false;
}

// Auto-detects a port, else asks the user; saves the choice.
bool settlePort(const QList<SerialPortPickerDialog::RankedPort> &ranked, QWidget *parent,
                const SerialPortGuardHooks &hooks)
{
    const QString detected = SerialPortPickerDialog::tryAutoDetect(ranked);
    if (!detected.isEmpty()) {
        KLOG_INFO(SERIAL_LOG, "auto-detected serial port '%s', saving to [serial] port",
                  qUtf8Printable(detected));
        return savePort(detected, parent, hooks);
    }
    // The picker opens on the best-ranked port even when auto-detection could not choose it. With
    // no ports at all, nothing is preselected.
    const QString preselect = ranked.isEmpty() ? QString() : ranked.first().port.portName;
    const std::optional<QString> chosen = (hooks.askUser ? hooks.askUser : askWithPicker)(parent, preselect);
    if (!chosen) {
        KLOG_INFO(SERIAL_LOG, "serial port selection cancelled; serial job not started");
        return false;
    }
    // nullopt means cancelled and an empty string means accepted without a port. Both stop the
    // job, but they are logged apart.
    if (chosen->isEmpty()) {
        KLOG_INFO(SERIAL_LOG, "serial port dialog accepted but no port chosen; not starting");
        return false;
    }
    KLOG_INFO(SERIAL_LOG, "user selected serial port '%s', saving to [serial] port", qUtf8Printable(*chosen));
    return savePort(*chosen, parent, hooks);
}

} // namespace

void ensureSerialPortForJob(const CJob &job, QWidget *parent, const std::function<void(bool)> &done,
                            const SerialPortGuardHooks &hooks)
{
    if (!job.hasTelegram()) {
        done(true);
        return;
    }
    const QString configured =
        AppSettings::instance().value(QStringLiteral("serial"), QStringLiteral("port"), QString()).toString();
    // A port made only of blanks counts as unset, so it still leads to a scan.
    if (!configured.trimmed().isEmpty()) {
        done(true);
        return;
    }
    KLOG_INFO(SERIAL_LOG, "serial job needs a COM port but [serial] port is empty");

    // One scan, on the pool: enumerating ports can take long on some machines.
    auto *watcher = new QFutureWatcher<QList<SerialPortPickerDialog::PortInfo>>(parent);
    // The watcher is both the connection's context and a child of parent. Destroying parent
    // therefore deletes it and drops the slot, and done is never called.
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, parent, done, hooks] {
        // deleteLater rather than delete, because the watcher is the sender of the running signal.
        // result() stays readable until control returns to the event loop.
        watcher->deleteLater();
        done(settlePort(SerialPortPickerDialog::rankPorts(watcher->result()), parent, hooks));
    });
    // Connecting before setFuture means a scan that ends quickly still reaches the slot.
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), &SerialPortPickerDialog::scanPorts));
}
