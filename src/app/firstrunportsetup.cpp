#include "app/firstrunportsetup.h"

#include "app/startup.h"
#include "app/steplog.h"
#include "base/appsettings.h"
#include "base/klog.h"
#include "ediabas/firstrunportconfig.h"
#include "serialui/serialportpickerdialog.h"

#include <QFutureWatcher>
#include <QMessageBox>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

FirstRunPortSetup::FirstRunPortSetup(QWidget *window, QObject *parent) : QObject(parent), m_window(window) {}

namespace {
FirstRunPortSetup::ConfigWriteAnswer &configWriteAnswerHook()
{
    static FirstRunPortSetup::ConfigWriteAnswer hook;
    return hook;
}
const QString kSerial = QStringLiteral("serial");
const QString kDeclined = QStringLiteral("config_port_write_declined");
} // namespace

void FirstRunPortSetup::setConfigWriteAnswerHook(const ConfigWriteAnswer &hook)
{
    configWriteAnswerHook() = hook;
}

// On the first run the diagnostic cable's port is looked for once, and again at each start while
// EdiabasLib has no ObdComPort (unless the user declined to have it written). Probing the ports takes
// time, so it runs on the pool and the answer arrives on this thread later.
void FirstRunPortSetup::maybeAutoDetectPortOnFirstRun()
{
    StepLog step("maybeAutoDetectPortOnFirstRun");
    AppSettings &settings = AppSettings::instance();
    const bool done = settings.value(kSerial, QStringLiteral("autodetect_done"), false).toBool();
    const bool libPortMissing =
        !settings.value(kSerial, kDeclined, false).toBool() && FirstRunPortConfig::ediabasLibPortMissing();
    if (done && !libPortMissing) {
        KLOG_DEBUG("portpicker",
                   "maybeAutoDetectPortOnFirstRun: already done and EdiabasLib has a port, skipping");
        return;
    }
    // Written first: a search that finds nothing is not repeated at the next start.
    settings.setValue(kSerial, QStringLiteral("autodetect_done"), true);
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
        applyDetectedPort(watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run([] { return SerialPortPickerDialog::tryAutoDetect(); }));
}

void FirstRunPortSetup::applyDetectedPort(const QString &port)
{
    if (port.isEmpty()) {
        KLOG_INFO("portpicker", "first-run auto-detect: no clear OBD adapter found, leaving COM port unset");
    } else {
        KLOG_INFO("portpicker", "first-run auto-detect: selected port '%s'", qUtf8Printable(port));
        AppSettings::instance().setValue(kSerial, QStringLiteral("port"), port);
        offerConfigPortWrites(port);
    }
    emit detectionFinished(port);
}

// The EDIABAS files are the user's: the detected port goes into them only after a Yes. A No is kept,
// so the question is not put at every start.
void FirstRunPortSetup::offerConfigPortWrites(const QString &port)
{
    if (AppSettings::instance().value(kSerial, kDeclined, false).toBool())
        return;
    const QList<FirstRunPortConfig::Write> writes = FirstRunPortConfig::proposals(port);
    if (writes.isEmpty())
        return;
    const QString question =
        QStringLiteral(
            "Korvu found the diagnostic cable on %1. Write it into the EDIABAS configuration?\n\n%2")
            .arg(port, FirstRunPortConfig::describe(writes));
    auto settle = [this, writes](bool yes) {
        bool written = false;
        if (yes) {
            written = true;
            for (const FirstRunPortConfig::Write &w : writes)
                written = FirstRunPortConfig::apply(w) && written;
            if (!written)
                emit statusMessage(
                    QStringLiteral("The detected port could not be written into the EDIABAS configuration; "
                                   "see korvu.log"),
                    10000);
        } else {
            KLOG_INFO("portpicker", "first-run auto-detect: writing the port into the EDIABAS configuration "
                                    "declined");
            AppSettings::instance().setValue(kSerial, kDeclined, true);
        }
        emit configPortWriteSettled(written);
    };
    if (configWriteAnswerHook()) {
        settle(configWriteAnswerHook()(question));
        return;
    }
    if (Startup::isHeadlessPlatform()) {
        KLOG_INFO("portpicker", "first-run auto-detect: nobody to ask, EDIABAS configuration left unchanged");
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Diagnostic cable found"), question,
                                QMessageBox::Yes | QMessageBox::No, m_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    connect(box, &QMessageBox::finished, this,
            [box, settle](int) { settle(box->clickedButton() == box->button(QMessageBox::Yes)); });
    box->show();
}
