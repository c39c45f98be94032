/*
 * A setup window where the user picks a device, serial port and baud rate, and then connects or
 * disconnects that device's source. Choices are restored from and saved to the settings group
 * "external_source". Connect refuses a job name that is already running. It then takes one of
 * several paths: AEM and PLX get a runner thread whose port outcome arrives later by signal. The
 * 14point7 and WBO2 readers run on the GUI thread and report at once. The CAN adapter and the
 * Innovate devices each have their own factory call. Disconnect and release go by job name, so one
 * source runs per job name.
 */
#include "sensorsui/extloggersetupwindow.h"
#include "ui_extloggersetupwindow.h"

#include "base/appsettings.h"
#include "base/klog.h"
#include "ecuui/plotwindowfactory.h"
#include "jobs/globaljobreceiver.h"
#include "plots/plotwindow.h"
#include "sensors/14point7thread.h"
#include "sensors/aemdatahandler.h"
#include "sensors/canadapterfe.h"
#include "sensors/extsourcemanager.h"
#include "sensors/innovatedatahandler.h"
#include "sensors/innovateusbdevice.h"
#include "sensors/plxdatahandler.h"
#include "sensors/qextrunnerthread.h"
#include "sensors/techedgewbo2streamhandler.h"
#include "serialui/serialportpickerdialog.h"

#include <QLayout>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPointer>

#include <memory>
#include <utility>

namespace {
constexpr const char *Cat = "extsourcemanager";
const QString Group = QStringLiteral("external_source");
} // namespace

ExtLoggerSetupWindow::ExtLoggerSetupWindow(PlotWindowFactory *mainWnd, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::ExtLoggerSetupWindow>()), m_mainWnd(mainWnd)
{
    // Serial ports come from a one-time scan; a port plugged in later must be typed.
    ui->setupUi(this);
    // Room for the status line beside the choices.
    setMinimumWidth(380);
    for (const Device &device : devices())
        ui->comboBox->addItem(device.text, device.id);
    for (const SerialPortPickerDialog::PortInfo &port : SerialPortPickerDialog::scanPorts())
        ui->cmbComPort->addItem(port.portName);
    // Item data counts from 1 in list order (9600 is 1, 115200 is 6); the chosen rate itself is
    // read back from the text.
    int data = 1;
    for (const QString &baud : baudRates())
        ui->cmbBaudRate->addItem(baud, data++);
    ui->cmbComPort->lineEdit()->setPlaceholderText(tr("Serial port"));
    // Restored before the connections are made; the single call below then sets the button from
    // the restored choices.
    restoreSettings();

    // Both the device and the port text decide whether Connect is usable, so either change
    // rechecks it.
    connect(ui->comboBox, &QComboBox::currentIndexChanged, this, &ExtLoggerSetupWindow::updateConnectEnabled);
    connect(ui->cmbComPort, &QComboBox::currentTextChanged, this,
            &ExtLoggerSetupWindow::updateConnectEnabled);
    updateConnectEnabled();
    ui->pushButton->setFocus();
}

ExtLoggerSetupWindow::~ExtLoggerSetupWindow() = default;

QList<ExtLoggerSetupWindow::Device> ExtLoggerSetupWindow::devices()
{
    return {
        {QStringLiteral("AEM Air/Fuel Ratio"), AemAirFuelRatio},
        {QStringLiteral("AEM Boost"), AemBoost},
        {QStringLiteral("PLX Real-Time"), PlxRealTime},
        {QStringLiteral("14point7 SLC PP2"), FourteenPoint7},
        {QStringLiteral("Innovate Serial"), InnovateSerial},
        {QStringLiteral("Innovate USB"), InnovateUsb},
        {QStringLiteral("TechEdge WBO2"), TechEdgeWbo2},
        {QStringLiteral("USBTin CAN adapter"), UsbTinCan},
    };
}

ExtLoggerSetupWindow::SourceNames ExtLoggerSetupWindow::namesFor(int deviceId)
{
    // The job name is the key ExtSourceManager uses for isRunning, find, release and
    // disconnectSource. An unknown id gives empty names, which Disconnect reports as not running.
    switch (deviceId) {
    case AemAirFuelRatio:
        return {"AEM", "AEM_AFR", "AEM_AFR_VALUE", "Air/fuel ratio", "AEM air/fuel ratio"};
    case AemBoost:
        return {"AEM", "AEM_BOOST", "AEM_BOOST", "AEM Boost", "Boost"};
    case PlxRealTime:
        return {"PLX", "PLX_SERIAL_REALTIME", {}, {}, "PLX real-time"};
    case FourteenPoint7:
        return {"14P7", "14POINT7", {}, {}, "14point7"};
    case InnovateSerial:
        return {"INNOVATE", "INNOVATE", {}, {}, "Innovate"};
    case InnovateUsb:
        return {"INNOVATE", "INNOVATE_USB", {}, {}, "Innovate USB"};
    case TechEdgeWbo2:
        return {"WBO2", "WBO2", {}, {}, "TechEdge WBo2"};
    case UsbTinCan:
        return {"CAN", "CAN", {}, {}, "USBTin CAN adapter"};
    default:
        return {};
    }
}

const QStringList &ExtLoggerSetupWindow::baudRates()
{
    // Built once on first use and shared by every window.
    static const QStringList rates{QStringLiteral("9600"),  QStringLiteral("14400"),
                                   QStringLiteral("19200"), QStringLiteral("38400"),
                                   QStringLiteral("57600"), QStringLiteral("115200")};
    return rates;
}

QString ExtLoggerSetupWindow::statusText() const
{
    return ui->lblStatus->text();
}

// A saved text is looked up exactly. Without a saved device or baud rate the first item is taken;
// a saved port the scan does not list (unplugged, or a path typed in) is kept as typed text.
void ExtLoggerSetupWindow::restoreSettings()
{
    AppSettings &settings = AppSettings::instance();
    // findText matches exactly, so a saved rate that is no longer listed falls back to the first
    // item.
    const int device = ui->comboBox->findText(settings.value(Group, QStringLiteral("device")).toString());
    ui->comboBox->setCurrentIndex(device >= 0 ? device : 0);
    const int baud = ui->cmbBaudRate->findText(settings.value(Group, QStringLiteral("baud")).toString());
    ui->cmbBaudRate->setCurrentIndex(baud >= 0 ? baud : 0);
    const QString savedPort = settings.value(Group, QStringLiteral("comport")).toString();
    // An empty saved port gives index -1 and leaves the edit text empty.
    const int port = savedPort.isEmpty() ? -1 : ui->cmbComPort->findText(savedPort);
    ui->cmbComPort->setCurrentIndex(port);
    if (port < 0)
        ui->cmbComPort->setEditText(savedPort);
}

void ExtLoggerSetupWindow::saveSettings()
{
    AppSettings &settings = AppSettings::instance();
    bool ok = settings.setValue(Group, QStringLiteral("device"), ui->comboBox->currentText());
    // The previous result sits on the right of &&, so all three values are written even after one
    // fails, and one message covers them.
    ok = settings.setValue(Group, QStringLiteral("baud"), ui->cmbBaudRate->currentText()) && ok;
    ok = settings.setValue(Group, QStringLiteral("comport"), ui->cmbComPort->currentText().trimmed()) && ok;
    if (!ok)
        showStatus(tr("The choices could not be saved to %1.").arg(settings.fileName()));
}

void ExtLoggerSetupWindow::updateConnectEnabled()
{
    // The LM-2 on USB needs no serial port.
    ui->pushButton->setEnabled(ui->comboBox->currentIndex() >= 0 &&
                               (ui->comboBox->currentData().toInt() == InnovateUsb ||
                                !ui->cmbComPort->currentText().trimmed().isEmpty()));
}

void ExtLoggerSetupWindow::showStatus(const QString &text)
{
    ui->lblStatus->setText(text);
    // A longer message makes the window taller rather than squeezing the choices.
    QLayout *grid = layout();
    // Height-for-width layouts are asked for the height at the current width, so a wrapped status
    // line is counted.
    const int needed =
        grid->hasHeightForWidth() ? grid->totalHeightForWidth(width()) : grid->totalSizeHint().height();
    if (needed <= height())
        return;
    auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget());
    // A maximised or minimised sub-window keeps the size the area gives it.
    if (sub && (sub->isMaximized() || sub->isMinimized()))
        return;
    QWidget *frame = sub ? static_cast<QWidget *>(sub) : this;
    // The frame grows by the shortfall and never shrinks. For example, needed 260 and height 220
    // add 40 pixels to the sub-window, or to this widget when it is not in one.
    frame->resize(frame->width(), frame->height() + needed - height());
}

void ExtLoggerSetupWindow::on_pushButton_clicked()
{
    const int deviceId = ui->comboBox->currentData().toInt();
    const QString port = ui->cmbComPort->currentText().trimmed();
    // Item data 0 is taken as no device; the USB variant is the only one allowed without a port.
    if (deviceId == 0 || (port.isEmpty() && deviceId != InnovateUsb)) {
        showStatus(tr("Choose a device and a serial port first."));
        return;
    }
    // Cleared first, so a stale message from an earlier attempt does not stay beside the new one.
    showStatus(QString());
    saveSettings();
    const SourceNames names = namesFor(deviceId);
    ExtSourceManager *manager = ExtSourceManager::instance();
    // One source per job name. A second Connect for the same device stops here, before any handler
    // or window is made.
    if (manager->isRunning(QString::fromUtf8(names.jobName))) {
        showStatus(tr("%1 is already running. Disconnect it or close its plot window first.")
                       .arg(ui->comboBox->currentText()));
        return;
    }
    bool baudOk = false;
    // A non-numeric baud text falls back to each device's own default rate below.
    const int baud = ui->cmbBaudRate->currentText().toInt(&baudOk);
    switch (deviceId) {
    case AemAirFuelRatio:
    case AemBoost:
        startAem(deviceId, port, baudOk ? baud : 9600);
        break;
    case PlxRealTime:
        startPlx(port);
        break;
    case FourteenPoint7:
        start14Point7(port, baudOk ? baud : 14400);
        break;
    case TechEdgeWbo2:
        startWbo2(port, baudOk ? baud : 19200);
        break;
    case UsbTinCan:
        startCan(port, baudOk ? baud : 9600);
        break;
    case InnovateSerial:
        startInnovate(false, port, baudOk ? baud : 19200);
        break;
    case InnovateUsb:
        startInnovate(true, port, 0);
        break;
    default:
        KLOG_ERROR(Cat, "unknown device id %d", deviceId);
        break;
    }
}

void ExtLoggerSetupWindow::startAem(int deviceId, const QString &port, int baud)
{
    const SourceNames names = namesFor(deviceId);
    ExtSourceManager *manager = ExtSourceManager::instance();
    // The handler is given the manager at construction and reads lines (readLine true); PLX below
    // uses block mode.
    auto *handler = new AEMDataHandler(manager);
    ComSettings settings = handler->comSettings();
    settings.portName = port;
    settings.baudRate = baud;
    handler->setComSettings(settings);
    handler->setNames(names.jobName, names.resultName, names.resultDisplayName, names.ecu);

    CJob job(names.ecu, names.jobName);
    job.title = names.title;
    if (QExtRunnerThread *runner = startSource(job, handler, true))
        watchOpen(runner, port, baud);
}

// The rate is the chain's own 19200 whatever the baud choice says.
void ExtLoggerSetupWindow::startPlx(const QString &port)
{
    auto *handler = new PLXDataHandler(ExtSourceManager::instance());
    ComSettings settings = handler->comSettings();
    settings.portName = port;
    handler->setComSettings(settings);
    CJob job = PLXDataHandler::createJob();
    // Read back from the handler, so the status line shows the rate actually used.
    const int baud = handler->comSettings().baudRate;
    if (QExtRunnerThread *runner = startSource(job, handler, false))
        watchOpen(runner, port, baud);
}

QExtRunnerThread *ExtLoggerSetupWindow::startSource(CJob &job, ExtSourceDataHandler *handler, bool readLine)
{
    // The complete job goes to the window: its receiver filters by the key and ECU it was given.
    QWidget *window = m_mainWnd ? m_mainWnd->createPlotWindow(job, Qt::WindowFlags()) : nullptr;
    if (window)
        window->show();
    QExtRunnerThread *runner =
        ExtSourceManager::instance()->create(job, handler, GlobalJobReceiver::instance(), readLine, window);
    if (!runner) {
        if (window)
            window->close();
        showStatus(tr("%1 could not be started.").arg(ui->comboBox->currentText()));
    }
    return runner;
}

// The loop opens the port on its own thread: "Reading" only once it has, and a failure frees the
// source at once, so Connect can be pressed again with another port.
void ExtLoggerSetupWindow::watchOpen(QExtRunnerThread *runner, const QString &port, int baud)
{
    const QString device = ui->comboBox->currentText();
    const QString jobName = runner->jobName();
    const QPointer<QExtRunnerThread> watched(runner);
    // Shared between the two lambdas. Whichever runs first, from a signal or from the direct check
    // below, sets it, and the other then does nothing.
    auto decided = std::make_shared<bool>(false);
    const auto opened = [this, decided, device, port, baud] {
        if (std::exchange(*decided, true))
            return;
        showStatus(tr("Reading %1 on %2 at %3 baud.").arg(device, port).arg(baud));
    };
    const auto failed = [this, decided, device, port, jobName, watched](const QString &reason) {
        if (std::exchange(*decided, true))
            return;
        showStatus(reason.isEmpty()
                       ? tr("%1: the port %2 could not be opened.").arg(device, port)
                       : tr("%1: the port %2 could not be opened (%3).").arg(device, port, reason));
        // Only the source this Connect started, if it is still there.
        if (watched && ExtSourceManager::instance()->find(jobName) == watched.data())
            releaseFailed(jobName);
    };
    // The runner emits from its own thread, so these calls are queued to the GUI thread.
    connect(runner, &QExtRunnerThread::portOpened, this, opened);
    connect(runner, &QExtRunnerThread::openFailed, this, failed);
    showStatus(tr("Opening %1 on %2 at %3 baud ...").arg(device, port).arg(baud));
    // The loop may have decided before the connections were made.
    if (runner->isPortOpen())
        opened();
    else if (runner->hasOpenFailed())
        failed(runner->openFailureReason());
}

void ExtLoggerSetupWindow::releaseFailed(const QString &jobName)
{
    // release returns false when nothing was released under that name, and then nothing is logged.
    if (ExtSourceManager::instance()->release(jobName))
        KLOG_INFO(Cat, "source '%s' released after its port did not open", qUtf8Printable(jobName));
}

// A reader of the GUI thread: its plot window first, then its registration, then its port. False
// (status shown) when it was refused or its port did not open; an open failure also reaches the
// plot window as a failure job, and the source is released so Connect works again.
template <class Reader> bool ExtLoggerSetupWindow::startReader(int deviceId, const QString &port, int baud)
{
    const SourceNames names = namesFor(deviceId);
    CJob job(names.ecu, names.jobName);
    job.title = names.title;
    // The reader is built before the window; if registration fails it is not started.
    auto *reader = new Reader(QString::fromUtf8(names.jobName));
    QWidget *window = m_mainWnd ? m_mainWnd->createPlotWindow(job, Qt::WindowFlags()) : nullptr;
    if (window)
        window->show();
    if (!ExtSourceManager::instance()->createReader(job, reader, window)) {
        if (window)
            window->close();
        showStatus(tr("%1 could not be started.").arg(ui->comboBox->currentText()));
        return false;
    }
    // Settings go in after registration and before start, so start opens the chosen port at the
    // chosen rate.
    ComSettings settings = reader->comSettings();
    settings.portName = port;
    settings.baudRate = baud;
    reader->setComSettings(settings);
    if (!reader->start()) {
        // Read right after the failed start, while the port still holds the open error.
        const QString reason = reader->errorString();
        showStatus(reason.isEmpty()
                       ? tr("%1: the port %2 could not be opened.").arg(ui->comboBox->currentText(), port)
                       : tr("%1: the port %2 could not be opened (%3).")
                             .arg(ui->comboBox->currentText(), port, reason));
        // Releasing the source frees its job name, so Connect can be pressed again with another
        // port.
        releaseFailed(QString::fromUtf8(names.jobName));
        return false;
    }
    return true;
}

void ExtLoggerSetupWindow::start14Point7(const QString &port, int baud)
{
    if (!startReader<Q14Point7Thread>(FourteenPoint7, port, baud))
        return;
    const QString device = ui->comboBox->currentText();
    const QString reading = tr("Reading %1 on %2 at %3 baud.").arg(device, port).arg(baud);
    showStatus(reading);
    // A controller at another rate stays silent (or answers noise): say so instead of "Reading".
    auto *reader = qobject_cast<Q14Point7Thread *>(
        ExtSourceManager::instance()->reader(QString::fromUtf8(namesFor(FourteenPoint7).jobName)));
    if (!reader)
        return;
    connect(reader, &Q14Point7Thread::noAnswer, this, [this, device, port, baud](int requests) {
        showStatus(tr("%1 on %2 does not answer: %3 requests at %4 baud went unanswered. Check the baud "
                      "rate and the cable.")
                       .arg(device, port)
                       .arg(requests)
                       .arg(baud));
    });
    // Once the controller answers again, the earlier "Reading" text replaces the warning.
    connect(reader, &Q14Point7Thread::answering, this, [this, reading] { showStatus(reading); });
}

// The controller's bytes are only logged: the window says so, as the plot stays empty.
void ExtLoggerSetupWindow::startWbo2(const QString &port, int baud)
{
    const QString notice = tr("The bytes of %1 are only written to the log (category \"wbo2\"); no values "
                              "are shown.")
                               .arg(ui->comboBox->currentText());
    if (startReader<TechEdgeWBo2DataHandler>(TechEdgeWbo2, port, baud))
        showStatus(tr("%1 opened on %2. %3").arg(ui->comboBox->currentText(), port, notice));
    else
        showStatus(statusText() + QLatin1Char(' ') + notice);
}

// The source's plot window, shown; null (status shown) when there is none.
PlotWindow *ExtLoggerSetupWindow::openPlotWindow(const SourceNames &names)
{
    CJob job(names.ecu, names.jobName);
    job.title = names.title;
    auto *plot =
        m_mainWnd ? qobject_cast<PlotWindow *>(m_mainWnd->createPlotWindow(job, Qt::WindowFlags())) : nullptr;
    if (!plot) {
        showStatus(tr("%1 could not be started: it needs its plot window.").arg(ui->comboBox->currentText()));
        return nullptr;
    }
    plot->show();
    return plot;
}

// The adapter opens its port on its own thread: the outcome reaches the status line later. Its line
// rate is fixed; the baud choice is handed over and not used.
void ExtLoggerSetupWindow::startCan(const QString &port, int baud)
{
    const SourceNames names = namesFor(UsbTinCan);
    const QString device = ui->comboBox->currentText();
    PlotWindow *plot = openPlotWindow(names);
    if (!plot)
        return;
    CANAdapterFE *reader = ExtSourceManager::instance()->createCAN(
        QString::fromUtf8(names.jobName), GlobalJobReceiver::instance(), plot->job(), plot);
    if (!reader) {
        plot->close();
        showStatus(tr("%1 could not be started.").arg(device));
        return;
    }
    ComSettings settings = reader->comSettings();
    settings.portName = port;
    settings.baudRate = baud;
    reader->setComSettings(settings);
    // Connected before start, so an outcome reported during start is not missed.
    connect(reader, &CANAdapterFE::connected, this, [this, device, port] {
        showStatus(tr("Reading %1 on %2 (CAN at 500 kbit/s).").arg(device, port));
    });
    connect(reader, &CANAdapterFE::error, this, [this, device, port] {
        showStatus(tr("%1: the port %2 could not be opened.").arg(device, port));
    });
    // Set before start; a connected or error signal then overwrites this text.
    showStatus(tr("Connecting %1 on %2 ...").arg(device, port));
    reader->start();
}

// The serial chain gets the port and baud rate; the LM-2 on USB its device (settings group
// "innovate"). An open failure shows here and, as a failure job, in the plot window.
void ExtLoggerSetupWindow::startInnovate(bool usb, const QString &port, int baud)
{
    const SourceNames names = namesFor(usb ? InnovateUsb : InnovateSerial);
    const QString device = ui->comboBox->currentText();
    PlotWindow *plot = openPlotWindow(names);
    if (!plot)
        return;
    InnovateDataHandler *reader = ExtSourceManager::instance()->createInnovate(
        QString::fromUtf8(names.jobName), GlobalJobReceiver::instance(), plot->job(), plot);
    if (!reader) {
        plot->close();
        showStatus(tr("%1 could not be started.").arg(device));
        return;
    }
    if (usb) {
        reader->setUSB(true);
    } else {
        ComSettings settings = reader->comSettings();
        settings.portName = port;
        settings.baudRate = baud;
        reader->setComSettings(settings);
    }
    connect(reader, &InnovateDataHandler::error, this, [this, device, usb](const QString &message) {
        // Only the USB path adds the device's last error; for the serial chain the message alone
        // is shown.
        const QString reason = usb ? InnovateUsbDevice::lastError() : QString();
        showStatus(reason.isEmpty() ? tr("%1: %2.").arg(device, message)
                                    : tr("%1: %2 (%3).").arg(device, message, reason));
    });
    // The error lambda is connected before start and shows why a start failed, so the failure
    // branch only releases the source.
    if (reader->start())
        showStatus(usb ? tr("Reading %1.").arg(device)
                       : tr("Reading %1 on %2 at %3 baud.").arg(device, port).arg(baud));
    else
        releaseFailed(QString::fromUtf8(names.jobName)); // the error signal said why
}

void ExtLoggerSetupWindow::on_pushButton_2_clicked()
{
    const int deviceId = ui->comboBox->currentData().toInt();
    const QString jobName = QString::fromUtf8(namesFor(deviceId).jobName);
    // Both an unknown device and a source that is not registered give the same "not running"
    // message.
    if (jobName.isEmpty() || !ExtSourceManager::instance()->disconnectSource(jobName)) {
        showStatus(tr("%1 is not running.").arg(ui->comboBox->currentText()));
        return;
    }
    showStatus(tr("%1 disconnected.").arg(ui->comboBox->currentText()));
}

void ExtLoggerSetupWindow::on_pushButton_3_clicked()
{
    // Inside an MDI area the sub-window is closed, which takes this widget with it; otherwise the
    // widget closes itself.
    if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget()))
        sub->close();
    else
        close();
}
