// The main window's MCP server: started from group "mcp" at start-up, started and stopped by the
// settings dialog's rows, Apply of both keys, and an old token in korvu.ini that still guards it.
#include "app/mainwindow.h"
#include "app/settingsdialog.h"
#include "base/appsettings.h"
#include "logcapture.h"
#include "remote/mcpserver.h"
#include "remote/secretstore.h"
#include "testutil.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Looks a widget up by object name anywhere below w, so a dialog row is reached without knowing
// its layout; it returns null when no child of type T has that name, and the callers dereference
// the result at once.
template <typename T> T *child(QWidget *w, const char *name)
{
    return w->findChild<T *>(QString::fromLatin1(name));
}

// Lets the system choose a free local port by listening on port 0, then reads that number back;
// the probe stops listening when it goes out of scope, so nothing holds the port once the number
// is returned.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The status code of a ping.
int ping(quint16 port, const QByteArray &extraHeaders = {})
{
    // The request is written without waiting for the connection, because QTcpSocket buffers the
    // bytes and sends them once connected; Connection: close asks the server to end the exchange
    // after one answer.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    const QByteArray body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    s.write(
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: close\r\n" +
        extraHeaders + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // Reads until the end of the headers arrives or the socket is closed, for at most five
    // seconds; whether the wait timed out is ignored, because an empty answer already yields
    // status 0.
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            answer += s.readAll();
            return answer.contains("\r\n\r\n") || s.state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    // Takes the status code from the status line: in "HTTP/1.1 200 OK" bytes 9 to 11 are "200";
    // when no server answered, mid gives an empty array and toInt gives 0, which the tests read as
    // not listening.
    return answer.mid(9, 3).toInt();
}

} // namespace

class TestMainWindowMcp : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // Runs before each test function, giving each its own ini (for example
    // korvu-disabledByDefault.ini) so keys written by one test never reach the next; recorder and
    // websocket are switched off so only the MCP server starts.
    void init()
    {
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(
            m_dir.filePath(QStringLiteral("korvu-%1.ini").arg(QTest::currentTestFunction())));
        AppSettings &s = AppSettings::instance();
        s.setValue("services", "database/enabled", false);
        s.setValue("services", "websocket/enabled", false);
    }

    // The fresh ini has no "mcp" group, so no server is made and the start-up log gives the reason
    // exactly once.
    void disabledByDefault()
    {
        LogCapture log("main");
        MainWindow w({"korvu", "simulation"});
        QVERIFY(!w.services().mcpServer());
        QCOMPARE(log.matching("MCP server disabled in settings").size(), 1);
    }

    void startsFromSettingsAndRows()
    {
        AppSettings::instance().setValue("mcp", "enabled", true);
        // Port 0 lets the server take any free port; the test then reads the real one from the
        // server.
        AppSettings::instance().setValue("mcp", "httpPort", 0); // any free port
        LogCapture log("main");
        MainWindow w({"korvu", "simulation"});
        // QTRY because listening may begin only after the constructor has returned.
        QTRY_VERIFY(w.services().mcpServer() && w.services().mcpServer()->isRunning());
        const quint16 port = w.services().mcpServer()->port();
        QTRY_COMPARE(
            log.matching(QStringLiteral("MCP server listening at http://127.0.0.1:%1/mcp").arg(port)).size(),
            1);
        QCOMPARE(ping(port), 200);

        w.findChild<QAction *>(QStringLiteral("actionSerial_Port_2"))->trigger();
        SettingsDialog *dialog = w.settingsDialog();
        QVERIFY(dialog);
        auto *status = child<QLabel>(dialog, "mcpStatus");
        auto *button = child<QPushButton>(dialog, "mcpBtn");
        // The dialog row shows the real port, not the 0 from the settings.
        QCOMPARE(status->text(), QStringLiteral("● http://127.0.0.1:%1/mcp").arg(port));
        QCOMPARE(button->text(), QStringLiteral("Stop"));
        QVERIFY(child<QCheckBox>(dialog, "mcpCheck")->isChecked());

        button->click();
        QVERIFY(!w.services().mcpServer());
        QCOMPARE(status->text(), QStringLiteral("○ Stopped"));
        QCOMPARE(button->text(), QStringLiteral("Start"));
        // Once stopped, the connection fails and the parsed status is 0.
        QCOMPARE(ping(port), 0);

        const quint16 next = freePort();
        child<QLineEdit>(dialog, "mcpPortEdit")->setText(QString::number(next));
        button->click();
        QTRY_VERIFY(w.services().mcpServer() && w.services().mcpServer()->isRunning());
        QCOMPARE(w.services().mcpServer()->port(), next);
        QTRY_COMPARE(status->text(), QStringLiteral("● http://127.0.0.1:%1/mcp").arg(next));
        QCOMPARE(ping(next), 200);
        // A second start request while it runs changes nothing.
        McpServer *running = w.services().mcpServer();
        // Emits the dialog's signal directly, sending a start request that does not go through the
        // button.
        emit dialog->mcpStartRequested(freePort());
        QCOMPARE(w.services().mcpServer(), running);

        // The port button writes the port, and a running server moves to it at once.
        const quint16 moved = freePort();
        child<QLineEdit>(dialog, "mcpPortEdit")->setText(QString::number(moved));
        child<QPushButton>(dialog, "mcpApplyBtn")->click();
        QCOMPARE(AppSettings::instance().value("mcp", "httpPort").toInt(), int(moved));
        QTRY_VERIFY(w.services().mcpServer() && w.services().mcpServer()->isRunning() &&
                    w.services().mcpServer()->port() == moved);
        QTRY_COMPARE(status->text(), QStringLiteral("● http://127.0.0.1:%1/mcp").arg(moved));
        QCOMPARE(ping(moved), 200);

        // Stopped by the user: its box is cleared. Started on a port another program holds: the row
        // says why; on a free one it runs and its box is ticked.
        auto *check = child<QCheckBox>(dialog, "mcpCheck");
        button->click();
        QVERIFY(!w.services().mcpServer());
        QVERIFY(!check->isChecked());
        // holder keeps its port bound until the test ends, so a start on that port cannot listen
        // there.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        child<QLineEdit>(dialog, "mcpPortEdit")->setText(QString::number(holder.serverPort()));
        button->click();
        QTRY_VERIFY2(status->text().startsWith(QStringLiteral("○ Not running: ")),
                     qPrintable(status->text()));
        QVERIFY2(status->text().contains(QString::number(holder.serverPort())), qPrintable(status->text()));
        QCOMPARE(button->text(), QStringLiteral("Start"));
        QVERIFY(!check->isChecked());
        // The port button after the failed start: the new port is tried at once and the old
        // reason goes; running, its box is ticked.
        const quint16 free = freePort();
        child<QLineEdit>(dialog, "mcpPortEdit")->setText(QString::number(free));
        child<QPushButton>(dialog, "mcpApplyBtn")->click();
        // Checked without waiting: the old failure text, which contained the held port, must
        // already be gone once Apply returns.
        QVERIFY2(!status->text().contains(QString::number(holder.serverPort())), qPrintable(status->text()));
        QTRY_VERIFY(w.services().mcpServer() && w.services().mcpServer()->isRunning());
        QCOMPARE(w.services().mcpServer()->port(), free);
        QCOMPARE(AppSettings::instance().value("mcp", "httpPort").toInt(), int(free));
        QVERIFY(check->isChecked());
        QTRY_VERIFY(status->text().startsWith(QStringLiteral("● http://")));

        // Stopped, the port button only writes the port; Apply writes both keys.
        button->click();
        QVERIFY(!w.services().mcpServer());
        child<QLineEdit>(dialog, "mcpPortEdit")->setText(QStringLiteral("4567"));
        child<QPushButton>(dialog, "mcpApplyBtn")->click();
        QCOMPARE(AppSettings::instance().value("mcp", "httpPort").toInt(), 4567);
        child<QCheckBox>(dialog, "mcpCheck")->setChecked(false);
        child<QLineEdit>(dialog, "mcpPortEdit")->setText(QStringLiteral("4568"));
        // apply writes both keys; parsing the ini file from disk proves they were saved, as the
        // text "false" and "4568".
        dialog->apply();
        const QHash<QString, QString> ini = TestUtil::parseIni(AppSettings::instance().fileName());
        QCOMPARE(ini.value("mcp/enabled"), QStringLiteral("false"));
        QCOMPARE(ini.value("mcp/httpPort"), QStringLiteral("4568"));
    }

    void oldTokenInSettings()
    {
        AppSettings::instance().setValue("mcp", "enabled", true);
        AppSettings::instance().setValue("mcp", "httpPort", 0);
        AppSettings::instance().setValue("mcp", "bearerToken", "legacy-token");
        LogCapture log("main");
        MainWindow w({"korvu", "simulation"});
        QTRY_VERIFY(w.services().mcpServer() && w.services().mcpServer()->isRunning());
        const quint16 port = w.services().mcpServer()->port();
        // Without an Authorization header the legacy token refuses the call with 401; sending that
        // same token gives 200.
        QCOMPARE(ping(port), 401);
        QCOMPARE(ping(port, "Authorization: Bearer legacy-token\r\n"), 200);
        // Without a keychain the token stays where it was; with one it moves there.
        QTRY_VERIFY_WITH_TIMEOUT(!log.matching("MCP bearer token").isEmpty(), 15000);
        const bool moved = !log.matching("moved from korvu.ini").isEmpty();
        QCOMPARE(AppSettings::instance().value("mcp", "bearerToken").toString().isEmpty(), moved);
        // The token's value itself never appears in any logged line.
        QVERIFY(log.matching("legacy-token").isEmpty());
    }

    void openToNetworkNeedsToken()
    {
        AppSettings::instance().setValue("mcp", "enabled", true);
        AppSettings::instance().setValue("mcp", "httpPort", 0);
        AppSettings::instance().setValue("mcp", "bindHost", "0.0.0.0");
        // No token anywhere (an earlier case may have moved one to the keychain).
        QSignalSpy removed(SecretStore::instance(), &SecretStore::secretWritten);
        SecretStore::instance()->remove(QLatin1String(McpServer::TokenKey));
        QTRY_VERIFY_WITH_TIMEOUT(!removed.isEmpty(), 15000);
        // Both warnings are expected: QTest fails the test if an ignored message is never emitted,
        // so their absence would show the refusal did not happen.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refusing to listen on 0.0.0.0"));
        QTest::ignoreMessage(QtWarningMsg, "[McpServer] HTTP transport failed to start");
        LogCapture log("main");
        MainWindow w({"korvu", "simulation"});
        // The reason reaches the user in the status bar, possibly after the window is built, hence
        // the long wait.
        QTRY_VERIFY_WITH_TIMEOUT(w.statusBar()->currentMessage().contains("needs an access token"), 15000);
        QVERIFY(!w.services().mcpServer());
        QCOMPARE(
            log.matching("MCP server failed to start: 0.0.0.0 is not this machine and no access token is set")
                .size(),
            1);
    }
};

// Creates the application object and runs the private slots in order, with init before each test
// function.
QTEST_MAIN(TestMainWindowMcp)
#include "tst_mainwindowmcp.moc"
