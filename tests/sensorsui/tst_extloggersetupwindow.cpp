// The set-up window as a user meets it, in an MDI area with real plot windows on a virtual display:
// choices kept and restored, Connect on a pty showing the gauge's reading, a refused second start,
// Disconnect, and a closed window freeing its port.
#include "innovateconfigwriter.h"
#include "ptypair.h"
#include "ptyresponder.h"
#include "sensortestutil.h"

#include "base/appsettings.h"
#include "ecuui/plotwindowfactory.h"
#include "jobs/externalsourceregistry.h"
#include "jobs/jobqueue.h"
#include "plots/plotwindow.h"
#include "sensors/extsourcedatahandler.h"
#include "sensors/extsourcemanager.h"
#include "sensors/qextrunnerthread.h"
#include "sensorsui/extloggersetupwindow.h"
#include "sensorsui/innovatetesterwindow.h"
#include "serialui/serialportpickerdialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What the main window does for the set-up window: plot windows in sub-windows of 800 x 400 whose
// closing takes their sub-window.
class Host : public QMainWindow, public PlotWindowFactory
{
public:
    // The MDI area is the central widget. 1200 x 760 leaves room for the 800 x 400 plot
    // sub-windows next to the set-up window.
    Host()
    {
        setCentralWidget(&area);
        resize(1200, 760);
    }
    // The set-up window calls this through PlotWindowFactory on Connect. The plot is parented to
    // the host and placed in a new sub-window.
    QWidget *createPlotWindow(CJob &job, Qt::WindowFlags flags) override
    {
        auto *plot = new PlotWindow(job, this);
        QMdiSubWindow *sub = area.addSubWindow(plot, flags);
        sub->resize(800, 400);
        // The lambda uses the sub-window as its context, so the connection goes away with it.
        // Closing the plot removes its sub-window, which is why plotWindow() later returns null.
        QObject::connect(plot, &PlotWindow::closed, sub, [sub] { sub->close(); });
        return plot;
    }
    // The host is passed both as parent and as plot factory. WA_DeleteOnClose on the sub-window
    // makes the Close button destroy the set-up window, which the QPointer checks rely on.
    ExtLoggerSetupWindow *openSetup()
    {
        auto *setup = new ExtLoggerSetupWindow(this, this);
        QMdiSubWindow *sub = area.addSubWindow(setup);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        setup->show();
        return setup;
    }
    // A linear search of the sub-windows by exact title, returning the first match. It returns
    // null when no plot with that title is open, for example after its close has gone through.
    PlotWindow *plotWindow(const QString &title) const
    {
        for (QMdiSubWindow *sub : area.subWindowList()) {
            auto *plot = qobject_cast<PlotWindow *>(sub->widget());
            if (plot && plot->windowTitle() == title)
                return plot;
        }
        return nullptr;
    }
    QMdiArea area;
};

// Looks a child up by object name and gives null when none has it; button() below works the same
// way.
QComboBox *combo(ExtLoggerSetupWindow *w, const char *name)
{
    return w->findChild<QComboBox *>(QLatin1String(name));
}

QPushButton *button(ExtLoggerSetupWindow *w, const char *name)
{
    return w->findChild<QPushButton *>(QLatin1String(name));
}

// The value shown in the plot window's result table for the row whose first column is label.
QString shownValue(PlotWindow *plot, const QString &label)
{
    auto *table = plot->findChild<QTableView *>(QStringLiteral("tableView"));
    if (!table || !table->model())
        return {};
    QAbstractItemModel *model = table->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 0).data().toString() == label)
            return model->index(row, 2).data().toString();
    }
    return {};
}

// True when one of the window's labels shows the text.
bool labelShows(QWidget *window, const QString &text)
{
    // Matches by substring, so a label holding a longer message still counts.
    for (QLabel *label : window->findChildren<QLabel *>())
        if (label->text().contains(text))
            return true;
    return false;
}

} // namespace

// The two ptys live for the whole run and are the only ports the picker lists. init() builds a
// fresh host for each test, and cleanup() tears it down and destroys the source manager, so no
// source runs from one test into the next.
class TestExtLoggerSetupWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    PtyPair m_pty1;
    PtyPair m_pty2;
    std::unique_ptr<Host> m_host;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Both ptys must open; only the first one's error text is shown on failure.
        QVERIFY2(m_pty1.isValid() && m_pty2.isValid(), qPrintable(m_pty1.errorString()));
        // The settings file lives in the temporary directory. firstStart expects no saved choices,
        // so it must stay first among the slots, since Connect saves the choices.
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        const QStringList ports{m_pty1.devicePort(), m_pty2.devicePort()};
        // The picker sees exactly these two ports, which is why the port combo holds two entries.
        SerialPortPickerDialog::setPortEnumerator([ports] {
            QList<SerialPortPickerDialog::PortInfo> list;
            for (const QString &name : ports)
                list.append({name, QStringLiteral("pty"), {}, {}, 0, 0, false});
            return list;
        });
    }

    void init()
    {
        // The timeout is long because exposure on a virtual display can be slow.
        m_host = std::make_unique<Host>();
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get(), 30000));
    }

    void cleanup()
    {
        // The host goes first, then the manager singleton is destroyed so the next test gets a new
        // one.
        m_host.reset();
        ExtSourceManager::destroy();
    }

    // An empty function is set back once all tests have run.
    void cleanupTestCase() { SerialPortPickerDialog::setPortEnumerator({}); }

    // First start: the first device and rate are chosen, no port, and Connect waits for a port.
    void firstStart()
    {
        ExtLoggerSetupWindow *setup = m_host->openSetup();
        QCOMPARE(setup->windowTitle(), QStringLiteral("External logger setup"));
        QComboBox *device = combo(setup, "comboBox");
        // The device combo holds exactly the devices() list, and each entry's data is its numeric
        // id, such as 9 for the USBTin adapter.
        QCOMPARE(device->count(), int(ExtLoggerSetupWindow::devices().size()));
        QCOMPARE(device->itemData(device->findText(QStringLiteral("USBTin CAN adapter"))).toInt(), 9);
        QCOMPARE(device->itemData(device->findText(QStringLiteral("Innovate Serial"))).toInt(), 5);
        QCOMPARE(device->itemData(device->findText(QStringLiteral("Innovate USB"))).toInt(), 8);
        // The MTS SDK source starts nothing: not offered.
        QCOMPARE(device->findText(QStringLiteral("Innovate MTS")), -1);
        QCOMPARE(device->itemText(0), QStringLiteral("AEM Air/Fuel Ratio"));
        QCOMPARE(device->itemData(1).toInt(), 2);
        QCOMPARE(device->currentIndex(), 0);
        // The first of the six rates is preselected. The port text starts empty even though two
        // ports are listed, so Connect stays disabled.
        QCOMPARE(combo(setup, "cmbBaudRate")->currentText(), QStringLiteral("9600"));
        QCOMPARE(combo(setup, "cmbBaudRate")->count(), 6);
        QCOMPARE(combo(setup, "cmbComPort")->count(), 2);
        QCOMPARE(combo(setup, "cmbComPort")->currentText(), QString());
        QVERIFY(!button(setup, "pushButton")->isEnabled());
        // Typing into the editable combo is enough to enable Connect; no list entry has to be
        // chosen.
        combo(setup, "cmbComPort")->lineEdit()->setText(m_pty1.devicePort());
        QVERIFY(button(setup, "pushButton")->isEnabled());
    }

    void connectShowsTheReadingAndClosingFreesThePort()
    {
        ExtLoggerSetupWindow *setup = m_host->openSetup();
        combo(setup, "comboBox")->setCurrentIndex(0);
        combo(setup, "cmbComPort")->setCurrentText(m_pty1.devicePort());
        QTest::mouseClick(button(setup, "pushButton"), Qt::LeftButton);
        // The plot title is the job's title, which differs in case from the device name in the
        // combo.
        PlotWindow *plot = m_host->plotWindow(QStringLiteral("AEM air/fuel ratio"));
        QVERIFY(plot);
        QVERIFY(plot->isVisible());
        QCOMPARE(plot->job().ecu, QByteArray("AEM"));
        // The job is registered under "job name.ecu", here AEM_AFR.AEM, in the same pattern as
        // CAN.CAN further on.
        QCOMPARE(JobQueue::instance()->getJob(QStringLiteral("AEM_AFR.AEM")).jobName, QByteArray("AEM_AFR"));
        QVERIFY(ExternalSourceRegistry::instance()->contains(QStringLiteral("AEM")));
        // Waits for the reader's port to open before writing, so the line goes to an open port.
        QVERIFY(waitOpen(ExtSourceManager::instance()->find(QStringLiteral("AEM_AFR"))));
        QVERIFY(m_pty1.write("14.7\r\n"));
        // The value is read from the plot's table and polled for up to 20 s while the reading
        // travels through the source and the job.
        QTRY_VERIFY_WITH_TIMEOUT(
            qAbs(shownValue(plot, QStringLiteral("Air/fuel ratio")).toDouble() - 14.7) < 1e-5, 20000);
        // A screenshot is saved only when KORVU_SHOT names a file.
        if (!qEnvironmentVariableIsEmpty("KORVU_SHOT"))
            m_host->grab().save(qEnvironmentVariable("KORVU_SHOT"));

        // A second start of the running source is refused, with a message, and opens nothing.
        const int windows = m_host->area.subWindowList().size();
        QTest::mouseClick(button(setup, "pushButton"), Qt::LeftButton);
        QVERIFY(setup->statusText().contains(QStringLiteral("already running")));
        QCOMPARE(m_host->area.subWindowList().size(), windows);

        // Closing the plot window stops the reader, frees the port and the ECU name.
        plot->close();
        QTRY_VERIFY(!m_host->plotWindow(QStringLiteral("AEM air/fuel ratio")));
        QVERIFY(!ExtSourceManager::instance()->isRunning(QStringLiteral("AEM_AFR")));
        QVERIFY(!ExternalSourceRegistry::instance()->contains(QStringLiteral("AEM")));
        QTest::mouseClick(button(setup, "pushButton"), Qt::LeftButton);
        plot = m_host->plotWindow(QStringLiteral("AEM air/fuel ratio"));
        QVERIFY(plot);
        QVERIFY(waitOpen(ExtSourceManager::instance()->find(QStringLiteral("AEM_AFR"))));
        // A different value from the first run shows that the new window gets a new reading, not
        // the old 14.7.
        QVERIFY(m_pty1.write("13.1\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(
            qAbs(shownValue(plot, QStringLiteral("Air/fuel ratio")).toDouble() - 13.1) < 1e-5, 20000);
    }

    // The three texts are saved on Connect and restored by the next window; the chosen rate is used.
    void choicesKeptAndRestored()
    {
        ExtLoggerSetupWindow *setup = m_host->openSetup();
        // Index 1 is the entry with id 2, AEM Boost, as checked in firstStart.
        combo(setup, "comboBox")->setCurrentIndex(1);
        combo(setup, "cmbBaudRate")->setCurrentText(QStringLiteral("57600"));
        combo(setup, "cmbComPort")->setCurrentText(m_pty2.devicePort());
        QTest::mouseClick(button(setup, "pushButton"), Qt::LeftButton);
        QExtRunnerThread *runner = ExtSourceManager::instance()->find(QStringLiteral("AEM_BOOST"));
        QVERIFY(runner);
        // The rate and port typed into the window reach the running handler's settings.
        QCOMPARE(runner->dataHandler()->comSettings().baudRate, 57600);
        QCOMPARE(runner->dataHandler()->comSettings().portName, m_pty2.devicePort());
        QVERIFY(m_host->plotWindow(QStringLiteral("Boost")));

        // The three choices are stored as text under the external_source group, keyed device, baud
        // and comport.
        AppSettings &settings = AppSettings::instance();
        QCOMPARE(settings.value(QStringLiteral("external_source"), QStringLiteral("device")).toString(),
                 QStringLiteral("AEM Boost"));
        QCOMPARE(settings.value(QStringLiteral("external_source"), QStringLiteral("baud")).toString(),
                 QStringLiteral("57600"));
        QCOMPARE(settings.value(QStringLiteral("external_source"), QStringLiteral("comport")).toString(),
                 m_pty2.devicePort());

        // A second set-up window, opened while the source still runs, must show the saved choices.
        ExtLoggerSetupWindow *second = m_host->openSetup();
        QCOMPARE(combo(second, "comboBox")->currentText(), QStringLiteral("AEM Boost"));
        QCOMPARE(combo(second, "cmbBaudRate")->currentText(), QStringLiteral("57600"));
        QCOMPARE(combo(second, "cmbComPort")->currentText(), m_pty2.devicePort());

        // Disconnect stops the chosen device's source and closes its window; Close closes the window.
        QTest::mouseClick(button(second, "pushButton_2"), Qt::LeftButton);
        QVERIFY(!ExtSourceManager::instance()->isRunning(QStringLiteral("AEM_BOOST")));
        QTRY_VERIFY(!m_host->plotWindow(QStringLiteral("Boost")));
        QVERIFY(second->statusText().contains(QStringLiteral("disconnected")));
        QTest::mouseClick(button(second, "pushButton_2"), Qt::LeftButton);
        QVERIFY(second->statusText().contains(QStringLiteral("not running")));
        // QPointer tracks the deletion, which happens later through WA_DeleteOnClose, hence the
        // polled null check.
        QPointer<ExtLoggerSetupWindow> guard(second);
        QTest::mouseClick(button(second, "pushButton_3"), Qt::LeftButton);
        QTRY_VERIFY(guard.isNull());

        // A port the scan does not list (unplugged, or a device path typed in) is kept too.
        settings.setValue(QStringLiteral("external_source"), QStringLiteral("comport"),
                          QStringLiteral("/dev/korvu-unplugged"));
        ExtLoggerSetupWindow *third = m_host->openSetup();
        QCOMPARE(combo(third, "cmbComPort")->currentText(), QStringLiteral("/dev/korvu-unplugged"));
        QPointer<ExtLoggerSetupWindow> thirdGuard(third);
        QTest::mouseClick(button(third, "pushButton_3"), Qt::LeftButton);
        QTRY_VERIFY(thirdGuard.isNull());
    }

    void missingPortShowsTheFailureInThePlotWindow()
    {
        ExtLoggerSetupWindow *setup = m_host->openSetup();
        combo(setup, "comboBox")->setCurrentIndex(0);
        combo(setup, "cmbComPort")->setEditText(QStringLiteral("/dev/korvu-missing"));
        QTest::mouseClick(button(setup, "pushButton"), Qt::LeftButton);
        PlotWindow *plot = m_host->plotWindow(QStringLiteral("AEM air/fuel ratio"));
        QVERIFY(plot);
        // The lambda is called inside the macro, so the labels are searched again on every poll.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (QLabel *label : plot->findChildren<QLabel *>())
                    if (label->text().contains(QStringLiteral("failed to open port /dev/korvu-missing: ")))
                        return true;
                return false;
            }(),
            5000);
    }

    // A port that does not open: the reason in the status line and the failure in the plot window,
    // the source released at once, so Connect with the right port starts it.
    void missingPortFreesTheSource_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("jobName");
        QTest::addColumn<QString>("plotText");
        QTest::newRow("AEM, read loop")
            << QStringLiteral("AEM Air/Fuel Ratio") << QStringLiteral("AEM air/fuel ratio")
            << QStringLiteral("AEM_AFR") << QStringLiteral("failed to open port");
        QTest::newRow("PLX, read loop") << QStringLiteral("PLX Real-Time") << QStringLiteral("PLX real-time")
                                        << QStringLiteral("PLX_SERIAL_REALTIME") << QString();
        QTest::newRow("14point7") << QStringLiteral("14point7 SLC PP2") << QStringLiteral("14point7")
                                  << QStringLiteral("14POINT7") << QStringLiteral("open port failed");
        QTest::newRow("TechEdge") << QStringLiteral("TechEdge WBO2") << QStringLiteral("TechEdge WBo2")
                                  << QStringLiteral("WBO2") << QStringLiteral("open port failed");
        QTest::newRow("Innovate serial") << QStringLiteral("Innovate Serial") << QStringLiteral("Innovate")
                                         << QStringLiteral("INNOVATE") << QString();
    }

    void missingPortFreesTheSource()
    {
        QFETCH(QString, device);
        QFETCH(QString, title);
        QFETCH(QString, jobName);
        QFETCH(QString, plotText);
        ExtLoggerSetupWindow *setup = m_host->openSetup();
        combo(setup, "comboBox")->setCurrentText(device);
        combo(setup, "cmbComPort")->setEditText(QStringLiteral("/dev/korvu-missing"));
        QTest::mouseClick(button(setup, "pushButton"), Qt::LeftButton);
        PlotWindow *plot = m_host->plotWindow(title);
        QVERIFY(plot);
        // Polls until the failed source no longer runs and prints the status line if it never
        // stops.
        QTRY_VERIFY2_WITH_TIMEOUT(!ExtSourceManager::instance()->isRunning(jobName),
                                  qPrintable(setup->statusText()), 5000);
        const QString status = setup->statusText();
        QVERIFY2(!status.startsWith(QStringLiteral("Reading")), qPrintable(status));
        // For Innovate the status only has to say "failed". The others must name the path and give
        // a reason after "could not be opened (".
        if (jobName == QLatin1String("INNOVATE"))
            QVERIFY2(status.contains(QStringLiteral("failed")), qPrintable(status));
        else
            QVERIFY2(status.contains(QStringLiteral("/dev/korvu-missing could not be opened (")),
                     qPrintable(status));
        if (jobName == QLatin1String("WBO2"))
            QVERIFY2(status.contains(QStringLiteral("only written to the log")), qPrintable(status));
        if (!plotText.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(labelShows(plot, plotText), 5000);
        // The longer message does not squeeze the choices.
        QComboBox *port = combo(setup, "cmbComPort");
        // Polled, because the layout settles only after events are processed.
        QTRY_VERIFY(port->height() >= port->sizeHint().height());

        // The right port at once: no "already running", the source runs.
        combo(setup, "cmbComPort")->setEditText(m_pty1.devicePort());
        QTest::mouseClick(button(setup, "pushButton"), Qt::LeftButton);
        QVERIFY2(!setup->statusText().contains(QStringLiteral("already running")),
                 qPrintable(setup->statusText()));
        QVERIFY(ExtSourceManager::instance()->isRunning(jobName));
        // Only when the manager has a runner for the job is its open port and the "Reading" status
        // waited for.
        if (QExtRunnerThread *runner = ExtSourceManager::instance()->find(jobName)) {
            QVERIFY(waitOpen(runner));
            QTRY_VERIFY2(setup->statusText().startsWith(QStringLiteral("Reading")),
                         qPrintable(setup->statusText()));
        }
        // Closing the failed source's window leaves the running one alone.
        plot->close();
        QTest::qWait(50);
        QVERIFY(ExtSourceManager::instance()->isRunning(jobName));
        // disconnectSource returns true for a running source, and the source then stops.
        QVERIFY(ExtSourceManager::instance()->disconnectSource(jobName));
        QTRY_VERIFY(!ExtSourceManager::instance()->isRunning(jobName));
    }

    // A 14point7 controller at another rate stays silent: after a few unanswered requests the
    // status line says so instead of "Reading", and an answer brings "Reading" back.
    void silent14Point7()
    {
        // Nothing answers on the second pty. Right after Connect the status says "Reading", and it
        // changes only after five requests go unanswered.
        ExtLoggerSetupWindow *setup = m_host->openSetup();
        combo(setup, "comboBox")->setCurrentText(QStringLiteral("14point7 SLC PP2"));
        combo(setup, "cmbComPort")->setEditText(m_pty2.devicePort());
        combo(setup, "cmbBaudRate")->setCurrentText(QStringLiteral("9600"));
        QTest::mouseClick(button(setup, "pushButton"), Qt::LeftButton);
        QVERIFY2(setup->statusText().startsWith(QStringLiteral("Reading")), qPrintable(setup->statusText()));
        QTRY_VERIFY_WITH_TIMEOUT(setup->statusText().contains(QStringLiteral("does not answer")), 10000);
        QVERIFY2(setup->statusText().contains(QStringLiteral("5 requests at 9600 baud went unanswered")),
                 qPrintable(setup->statusText()));
        // One byte from the other end counts as an answer and brings the "Reading" status back.
        QVERIFY(m_pty2.write(QByteArray(1, '\x01')));
        QTRY_VERIFY_WITH_TIMEOUT(setup->statusText().startsWith(QStringLiteral("Reading")), 10000);
        QVERIFY(ExtSourceManager::instance()->disconnectSource(QStringLiteral("14POINT7")));
    }

    // The USBtin adapter: its window shows the decoded signals; closing it closes the channel and
    // the port.
    void usbTinCan()
    {
        // Every carriage return sent to the pty is answered with one, so the adapter's set-up
        // commands get replies.
        PtyResponder responder(m_pty2);
        responder.setDefault('\r', {{QByteArray("\r")}});
        responder.start();
        ExtLoggerSetupWindow *setup = m_host->openSetup();
        combo(setup, "comboBox")->setCurrentText(QStringLiteral("USBTin CAN adapter"));
        combo(setup, "cmbComPort")->setCurrentText(m_pty2.devicePort());
        QTest::mouseClick(button(setup, "pushButton"), Qt::LeftButton);
        PlotWindow *plot = m_host->plotWindow(QStringLiteral("USBTin CAN adapter"));
        QVERIFY(plot);
        QCOMPARE(plot->job().ecu, QByteArray("CAN"));
        QCOMPARE(JobQueue::instance()->getJob(QStringLiteral("CAN.CAN")).jobName, QByteArray("CAN"));
        QVERIFY(ExternalSourceRegistry::instance()->contains(QStringLiteral("CAN")));
        QTRY_VERIFY_WITH_TIMEOUT(setup->statusText().startsWith(QStringLiteral("Reading")), 5000);
        // Three frames in text form, each ending in a carriage return. The value checks wait on
        // Speed, then read RPM and Wheel Speed4 once.
        QVERIFY(m_pty2.write("t0AA800000000A00F00001234\rt0CE80A000B000C000D00123A\rt1A02FFFF1240\r"));
        QTRY_VERIFY_WITH_TIMEOUT(shownValue(plot, QStringLiteral("Speed")).toDouble() == 409.5, 20000);
        QCOMPARE(shownValue(plot, QStringLiteral("RPM")).toDouble(), 1000.0);
        QCOMPARE(shownValue(plot, QStringLiteral("Wheel Speed4")).toDouble(), 13.0);
        if (!qEnvironmentVariableIsEmpty("KORVU_SHOT_CAN")) {
            plot->setFocus();
            QTest::qWait(500);
            m_host->grab().save(qEnvironmentVariable("KORVU_SHOT_CAN"));
        }
        plot->close();
        QTRY_VERIFY(!ExtSourceManager::instance()->isRunning(QStringLiteral("CAN")));
        // Polled, because the commands at close are written after the source stops. The tail of
        // what the adapter received must end in "C\r".
        QTRY_VERIFY(responder.received().endsWith("O\r\rC\r"));
    }

    // "Innovate Serial" against the tester playing an MTXb: the queries are answered and its
    // lambda word (code 0, multiplier 147, 500) becomes MTXb_1 = 14.7 AFR.
    void innovateSerialWithTheSimulatingTester()
    {
        using namespace InnovateConfigWriter;
        // The Innovate configuration files are written into the same temporary directory as the
        // settings file.
        QVERIFY(write(m_dir.path(), deviceDefs(standardDevices()), sensorDefs(standardSensors()),
                      inputConfigs({})));
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        InnovateTesterWindow tester;
        // The tester plays the device on the emulator side of the pty, and the source uses the
        // device side.
        tester.findChild<QLineEdit *>(QStringLiteral("txtComPort"))->setText(pty.emulatorPort());
        tester.findChild<QLineEdit *>(QStringLiteral("txtDataResp"))
            ->setText(QStringLiteral("B282 4313 0374"));
        tester.findChild<QPushButton *>(QStringLiteral("btnStart"))->click();
        QVERIFY(tester.isSimulating());

        // The tap exists before Connect, so the first published readings are caught.
        RingTap tap;
        ExtLoggerSetupWindow *setup = m_host->openSetup();
        combo(setup, "comboBox")->setCurrentText(QStringLiteral("Innovate Serial"));
        combo(setup, "cmbComPort")->setEditText(pty.devicePort());
        combo(setup, "cmbBaudRate")->setCurrentText(QStringLiteral("19200"));
        QTest::mouseClick(button(setup, "pushButton"), Qt::LeftButton);
        PlotWindow *plot = m_host->plotWindow(QStringLiteral("Innovate"));
        QVERIFY(plot);
        QCOMPARE(plot->job().ecu, QByteArray("INNOVATE"));
        QVERIFY(ExternalSourceRegistry::instance()->contains(QStringLiteral("INNOVATE")));
        QVERIFY2(setup->statusText().startsWith(QStringLiteral("Reading")), qPrintable(setup->statusText()));
        JobPtr reading;
        // Takes the published jobs on each poll and keeps the last one with code 0 and at least
        // one result. Failure codes and empty jobs are passed over.
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const Published &p : tap.take("INNOVATE")) {
                    if (p.code == 0 && p.job->resultCount() > 0)
                        reading = p.job;
                }
                return bool(reading);
            },
            10000));
        QCOMPARE(reading->ecu, QByteArray("INNOVATE"));
        QCOMPARE(reading->resultAt(0).name, QByteArray("MTXb_1"));
        QCOMPARE(reading->resultAt(0).unit, QByteArray("AFR"));
        QVERIFY(qAbs(reading->resultAt(0).realValue - 14.7) < 1e-4);
        // The tester's log must show its replies to both queries.
        QVERIFY(tester.outputText().contains(QStringLiteral("--> a285014e4d54586200000000")));
        QVERIFY(tester.outputText().contains(QStringLiteral("--> a285017311204d5458620387")));
        if (!qEnvironmentVariableIsEmpty("KORVU_SHOT_INNOVATE")) {
            QTest::qWait(800);
            m_host->grab().save(qEnvironmentVariable("KORVU_SHOT_INNOVATE"));
        }
        plot->close();
        QTRY_VERIFY(!ExtSourceManager::instance()->isRunning(QStringLiteral("INNOVATE")));
    }

    // No LM-2 device is set: the window and the plot window say so.
    void innovateUsbWithoutDevice()
    {
        // With Innovate USB, Connect is enabled even with an empty port text.
        ExtLoggerSetupWindow *setup = m_host->openSetup();
        combo(setup, "comboBox")->setCurrentText(QStringLiteral("Innovate USB"));
        combo(setup, "cmbComPort")->setEditText(QString());
        QVERIFY(button(setup, "pushButton")->isEnabled());
        QTest::mouseClick(button(setup, "pushButton"), Qt::LeftButton);
        PlotWindow *plot = m_host->plotWindow(QStringLiteral("Innovate USB"));
        QVERIFY(plot);
        QVERIFY2(setup->statusText().contains(QStringLiteral("open USB failed")),
                 qPrintable(setup->statusText()));
        QTRY_VERIFY_WITH_TIMEOUT(labelShows(plot, QStringLiteral("open USB failed")), 5000);
        plot->close();
        QTRY_VERIFY(!ExtSourceManager::instance()->isRunning(QStringLiteral("INNOVATE_USB")));
    }

    // With a missing port, the USBTin source shows its own message form in the plot, "port:<path>
    // not opened", while the status line says the port could not be opened.
    void usbTinCanWithMissingPort()
    {
        ExtLoggerSetupWindow *setup = m_host->openSetup();
        combo(setup, "comboBox")->setCurrentText(QStringLiteral("USBTin CAN adapter"));
        combo(setup, "cmbComPort")->setEditText(QStringLiteral("/dev/korvu-missing"));
        QTest::mouseClick(button(setup, "pushButton"), Qt::LeftButton);
        PlotWindow *plot = m_host->plotWindow(QStringLiteral("USBTin CAN adapter"));
        QVERIFY(plot);
        QTRY_VERIFY_WITH_TIMEOUT(labelShows(plot, QStringLiteral("port:/dev/korvu-missing not opened")),
                                 5000);
        QTRY_VERIFY2(setup->statusText().contains(QStringLiteral("could not be opened")),
                     qPrintable(setup->statusText()));
        plot->close();
        QTRY_VERIFY(!ExtSourceManager::instance()->isRunning(QStringLiteral("CAN")));
    }
};

QTEST_MAIN(TestExtLoggerSetupWindow)
#include "tst_extloggersetupwindow.moc"
