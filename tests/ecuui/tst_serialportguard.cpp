/*
 * Exercises ensureSerialPortForJob, which reports through a callback whether a job may start,
 * after settling which serial port it uses: a job without a telegram needs none, a non-blank
 * configured port is kept, a single clear candidate is detected and saved, and otherwise the user
 * is asked with a preselected port. The port list comes from an enumerator that each test replaces
 * through SerialPortPickerDialog and that cleanup resets. Each test points AppSettings at a fresh
 * file in a temporary folder, so the saved serial/port value can be read back. The guard's hooks
 * stand in for the dialog and the error report; without hooks the real modal picker runs.
 */
#include "base/appsettings.h"
#include "ecuui/serialportguard.h"
#include "jobs/cjob.h"
#include "serialui/serialportpickerdialog.h"
#include "testutil.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

using PortInfo = SerialPortPickerDialog::PortInfo;

namespace {

PortInfo port(const QString &name, const QString &manufacturer = {}, const QString &description = {})
{
    PortInfo p;
    p.portName = name;
    p.manufacturer = manufacturer;
    p.description = description;
    return p;
}

// With the built-in COM1, the FTDI port alone is detected as COM3; once the CP2102 port is also
// listed, the guard asks instead, still preselecting COM3 even though it is listed last.
const PortInfo kFtdi = port("COM3", "FTDI", "USB Serial Port");
const PortInfo kCp210x = port("COM4", "Silicon Labs", "CP2102 USB UART");
const PortInfo kBuiltIn = port("COM1");

CJob serialJob()
{
    CJob job("D73_SERIAL", "S1");
    // The telegram is what makes the guard consider a port; the "no telegram" row answers true
    // without asking.
    job.telegram = "12 05 0B 03 1F";
    return job;
}

// The guard's answer, waited for (the port scan runs on the thread pool).
std::optional<bool> settle(const CJob &job, const SerialPortGuardHooks &hooks = {})
{
    // The answer is captured by reference and the event loop is spun for up to 10 s; an empty
    // optional means the callback never arrived.
    std::optional<bool> answer;
    ensureSerialPortForJob(
        job, nullptr, [&answer](bool ready) { answer = ready; }, hooks);
    QTest::qWaitFor([&answer] { return answer.has_value(); }, 10000);
    return answer;
}

QString savedPort()
{
    return AppSettings::instance().value("serial", "port", QString()).toString();
}

} // namespace

class TestSerialPortGuard : public QObject
{
    Q_OBJECT
    QTemporaryDir m_tmp;

private slots:
    void init()
    {
        // Runs before every row, so a key set by one row never leaks into the next.
        AppSettings::instance().setFileName(m_tmp.filePath(QStringLiteral("korvu.ini")));
        AppSettings::instance().remove("serial", "port");
    }
    void cleanup() { SerialPortPickerDialog::setPortEnumerator({}); }

    void guard_data()
    {
        QTest::addColumn<bool>("telegram");
        QTest::addColumn<QString>("configured"); // "-": key absent
        QTest::addColumn<QList<PortInfo>>("ports");
        // The answer is what the askUser hook returns: a port string, or nullopt for "<cancel>".
        QTest::addColumn<QString>("answer"); // "<cancel>": rejected
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("asked"); // preselection offered; "-": not asked

        const QList<PortInfo> clear{kBuiltIn, kFtdi};
        const QList<PortInfo> ambiguous{kBuiltIn, kCp210x, kFtdi};
        QTest::newRow("no telegram, no port") << false << "-" << clear << "" << true << ""
                                              << "-";
        // A configured port is used as it stands even though it is not among the enumerated ports,
        // and the user is not asked.
        QTest::newRow("port configured") << true << "COM7" << clear << "" << true << "COM7"
                                         << "-";
        // A port made only of blanks counts as unset, so detection runs and replaces it with COM3.
        QTest::newRow("blank port, auto-detected") << true << "   " << clear << "" << true << "COM3"
                                                   << "-";
        // The user may type a port that is not listed, and that port is saved.
        QTest::newRow("ambiguous, user picks")
            << true << "-" << ambiguous << "/dev/pts/4" << true << "/dev/pts/4"
            << "COM3";
        QTest::newRow("ambiguous, cancelled") << true << "-" << ambiguous << "<cancel>" << false << ""
                                              << "COM3";
        // Accepting with an empty port refuses the job and saves nothing.
        QTest::newRow("accepted without a port") << true << "-" << ambiguous << "" << false << ""
                                                 << "COM3";
        // With no ports at all the user is still asked, with an empty preselection.
        QTest::newRow("no ports, cancelled") << true << "-" << QList<PortInfo>{} << "<cancel>" << false << ""
                                             << "";
        // A lone built-in port is not taken automatically, but it is offered as the preselection.
        QTest::newRow("only a built-in port")
            << true << "-" << QList<PortInfo>{kBuiltIn} << "COM1" << true << "COM1"
            << "COM1";
    }
    void guard()
    {
        QFETCH(bool, telegram);
        QFETCH(QString, configured);
        QFETCH(QList<PortInfo>, ports);
        QFETCH(QString, answer);
        QFETCH(bool, result);
        QFETCH(QString, saved);
        QFETCH(QString, asked);

        if (configured != QLatin1String("-"))
            QVERIFY(AppSettings::instance().setValue("serial", "port", configured));
        SerialPortPickerDialog::setPortEnumerator([ports] { return ports; });
        CJob job = telegram ? serialJob() : CJob("DME", "IDENT");

        QString offered = QStringLiteral("-");
        SerialPortGuardHooks hooks;
        hooks.askUser = [&](QWidget *, const QString &preselect) -> std::optional<QString> {
            offered = preselect;
            if (answer == QLatin1String("<cancel>"))
                return std::nullopt;
            return answer;
        };
        // No row expects an error report, so any report fails the row.
        hooks.reportError = [](QWidget *, const QString &message) { QFAIL(qPrintable(message)); };

        const std::optional<bool> settled = settle(job, hooks);
        QVERIFY(settled.has_value());
        QCOMPARE(*settled, result);
        QCOMPARE(offered, asked);
        // The saved value is compared trimmed, so surrounding whitespace in the stored value does
        // not affect the check.
        QCOMPARE(savedPort().trimmed(), saved);
    }

    // One scan serves detection and preselection, and it runs off the GUI thread.
    void scansOnceOffTheGuiThread()
    {
        // The enumerator runs on a pool thread, so its counter and flag are atomic; the flag only
        // ever turns on.
        std::atomic<int> scans{0};
        std::atomic<bool> onGuiThread{false};
        QThread *gui = QThread::currentThread();
        SerialPortPickerDialog::setPortEnumerator([&] {
            ++scans;
            onGuiThread = onGuiThread || QThread::currentThread() == gui;
            return QList<PortInfo>{kBuiltIn, kCp210x, kFtdi};
        });
        SerialPortGuardHooks hooks;
        hooks.askUser = [](QWidget *, const QString &preselect) -> std::optional<QString> {
            return preselect;
        };
        bool called = false;
        ensureSerialPortForJob(
            serialJob(), nullptr, [&called](bool) { called = true; }, hooks);
        // The guard returns before the port scan finishes, so the callback cannot have run yet.
        QVERIFY(!called); // returned before the scan ended
        QTRY_VERIFY(called);
        // Detection and preselection share a single enumeration.
        QCOMPARE(scans.load(), 1);
        QVERIFY(!onGuiThread);
        QCOMPARE(savedPort(), QStringLiteral("COM3"));
    }

    // A port that cannot be saved is reported and the job does not start.
    void failedWriteIsReported_data()
    {
        QTest::addColumn<QList<PortInfo>>("ports");
        QTest::newRow("auto-detected") << QList<PortInfo>{kFtdi};
        QTest::newRow("chosen") << QList<PortInfo>{kFtdi, kCp210x};
    }
    void failedWriteIsReported()
    {
        QFETCH(QList<PortInfo>, ports);
        // A file where the settings folder should be: nothing can be written below it.
        QVERIFY(TestUtil::writeFile(m_tmp.filePath(QStringLiteral("blocker")), "x"));
        AppSettings::instance().setFileName(m_tmp.filePath(QStringLiteral("blocker/korvu.ini")));
        SerialPortPickerDialog::setPortEnumerator([ports] { return ports; });

        QStringList messages;
        SerialPortGuardHooks hooks;
        hooks.askUser = [](QWidget *, const QString &preselect) -> std::optional<QString> {
            return preselect;
        };
        hooks.reportError = [&messages](QWidget *, const QString &message) { messages << message; };
        // The failed settings write logs exactly this warning; declaring it keeps the run from
        // treating it as unexpected output.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^AppSettings: write FAILED for"));
        // A single FTDI port is auto-detected and the two-port row is answered with the
        // preselection, so both rows try to save COM3; the save fails, so the job is refused with
        // one message that names COM3 and says it was not started.
        QCOMPARE(settle(serialJob(), hooks), std::optional<bool>(false));
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().contains(QLatin1String("COM3")), qPrintable(messages.first()));
        QVERIFY(messages.first().contains(QLatin1String("not started")));
    }

    // Without hooks the picker runs modally; here a timer answers it like a user would.
    void defaultPickerDialog()
    {
        SerialPortPickerDialog::setPortEnumerator([] { return QList<PortInfo>{kCp210x, kFtdi}; });
        bool answered = false;
        QTimer timer;
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [&] {
            // The timer keeps firing until the picker is the active modal widget, has listed both
            // ports and has enabled its Use button, which happens only after the background port
            // scan has filled the list.
            auto *dialog = qobject_cast<SerialPortPickerDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            auto *list = dialog->findChild<QListWidget *>("listPorts");
            auto *use = dialog->findChild<QPushButton *>("btnUse");
            if (list->count() != 2 || !use->isEnabled())
                return;
            timer.stop();
            // Records whether the current list item carries COM3 in its UserRole data, which is
            // the preselection the guard chose.
            answered =
                list->currentItem() && list->currentItem()->data(Qt::UserRole) == QLatin1String("COM3");
            // A port typed into the edit field is what gets saved, even though a list item is
            // selected.
            dialog->findChild<QLineEdit *>("editPort")->setText(QStringLiteral("/dev/pts/11"));
            use->click();
        });
        timer.start();
        QCOMPARE(settle(serialJob()), std::optional<bool>(true));
        QVERIFY(answered); // the best-ranked port was preselected
        QCOMPARE(savedPort(), QStringLiteral("/dev/pts/11"));
    }
};

QTEST_MAIN(TestSerialPortGuard)
#include "tst_serialportguard.moc"
