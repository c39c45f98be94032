// The WebSocket rows of the settings dialog: live state and client count, start and stop
// requests, Apply of both keys, and a new access token that lands in the system keychain (read
// back by a second process), never in korvu.ini.
#include "app/settingsdialog.h"
#include "base/appsettings.h"
#include "base/colorcontrast.h"
#include "remote/secretstore.h"
#include "remote/websocketserver.h"
#include "statustone.h"
#include "testutil.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <cstdio>

namespace {

// Looks up a descendant by object name and returns null when none matches; the tests dereference
// the result unchecked, so a renamed widget crashes the run instead of failing one check.
template <typename T> T *child(QWidget *w, const char *name)
{
    return w->findChild<T *>(QString::fromLatin1(name));
}

} // namespace

// Every test function writes to its own ini file inside m_dir, which lives as long as the test
// object, so keys stored by one function are never seen by another.
class TestSettingsWebSocket : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void init()
    {
        // Named after the running function, e.g. korvu-applyWritesBothKeys.ini, so a dialog built
        // in a test starts from settings that only that test wrote.
        AppSettings::instance().setFileName(
            m_dir.filePath(QStringLiteral("korvu-%1.ini").arg(QTest::currentTestFunction())));
    }

    void startStopAndCount()
    {
        // The server has no parent and runs on its own worker thread; BlockingQueuedConnection
        // makes start finish there before listeningPort is read, and port 0 lets the system pick a
        // free one.
        auto *server = new WebSocketServer;
        server->moveToWorkerThread();
        QThread *thread = server->workerThread();
        QMetaObject::invokeMethod(server, "start", Qt::BlockingQueuedConnection, Q_ARG(quint16, 0));
        QVERIFY(server->listeningPort() != 0);

        SettingsDialog dialog;
        dialog.setWebSocketServer(server);
        auto *status = child<QLabel>(&dialog, "wsStatus");
        auto *button = child<QPushButton>(&dialog, "wsBtn");
        // The count wording follows the number: "0 clients", "1 client", "2 clients".
        QCOMPARE(status->text(), QStringLiteral("● 0 clients"));
        QCOMPARE(button->text(), QStringLiteral("Stop"));

        QWebSocket a, b;
        const QUrl url(QStringLiteral("ws://127.0.0.1:%1/").arg(server->listeningPort()));
        a.open(url);
        // The handshake completes through the event loop and the worker thread, so the label is
        // polled until it changes.
        QTRY_COMPARE(status->text(), QStringLiteral("● 1 client"));
        b.open(url);
        QTRY_COMPARE(status->text(), QStringLiteral("● 2 clients"));
        QCOMPARE(statusTone(status), QStringLiteral("green"));
        // A dialog opened later shows the clients already there.
        {
            // The count is taken from the server when it is attached, not only from later
            // connection events.
            SettingsDialog later;
            later.setWebSocketServer(server);
            QCOMPARE(child<QLabel>(&later, "wsStatus")->text(), QStringLiteral("● 2 clients"));
        }

        QSignalSpy stop(&dialog, &SettingsDialog::webSocketStopRequested);
        QSignalSpy start(&dialog, &SettingsDialog::webSocketStartRequested);
        // Nothing is connected to the request signals here, so Stopped and the Start caption come
        // from the dialog itself while the server keeps listening.
        button->click();
        QCOMPARE(stop.count(), 1);
        QCOMPARE(status->text(), QStringLiteral("○ Stopped"));
        QCOMPARE(button->text(), QStringLiteral("Start"));
        auto *port = child<QLineEdit>(&dialog, "wsPortEdit");
        port->setText(QStringLiteral("70000"));
        button->click();
        // An out-of-range port such as 70000 does not go into the request; the request carries
        // 4464.
        QCOMPARE(start.takeFirst().at(0).value<quint16>(), quint16(4464));
        button->click();
        // The first click above switched the button to Stop; this one goes back to Start with an
        // empty field, whose request carries 33333.
        port->clear();
        button->click();
        QCOMPARE(start.takeFirst().at(0).value<quint16>(), quint16(33333));

        // A server that does not listen is shown stopped.
        QMetaObject::invokeMethod(server, "stop", Qt::BlockingQueuedConnection);
        // Built after the blocking stop, it finds a server that no longer listens and shows it as
        // stopped.
        SettingsDialog second;
        second.setWebSocketServer(server);
        QCOMPARE(child<QLabel>(&second, "wsStatus")->text(), QStringLiteral("○ Stopped"));
        // Only the worker thread is ended here; the wait gives up after 5 s and fails the test.
        thread->quit();
        QVERIFY(thread->wait(5000));
    }

    // The row shows the server's own state: a start refused on both ports says why and leaves the
    // button at Start; a start that works turns it green and ticks the box; the port button moves
    // a running server to the new port.
    void rowFollowsTheServer()
    {
        // Two neighbouring ports held by another program.
        QTcpServer low, high;
        // Asks the system for a free port and tries to hold the next one too, retrying up to 20
        // times if that neighbour is taken; the 65535 guard keeps the +1 inside the quint16 range.
        for (int attempt = 0; attempt < 20; ++attempt) {
            low.close();
            QVERIFY(low.listen(QHostAddress::LocalHost, 0));
            if (low.serverPort() < 65535 && high.listen(QHostAddress::LocalHost, low.serverPort() + 1))
                break;
        }
        QVERIFY(high.isListening());
        auto *server = new WebSocketServer;
        server->moveToWorkerThread();
        QThread *thread = server->workerThread();
        QMetaObject::invokeMethod(server, "start", Qt::BlockingQueuedConnection,
                                  Q_ARG(quint16, low.serverPort()));
        // Both the requested port and the one after it are held, so the start fails and nothing
        // listens.
        QCOMPARE(server->listeningPort(), quint16(0));

        SettingsDialog dialog;
        // With the server as context object, these lambdas run on the worker thread, queued, as
        // the application would call them.
        connect(&dialog, &SettingsDialog::webSocketStartRequested, server,
                [server](quint16 port) { server->start(port); });
        connect(&dialog, &SettingsDialog::webSocketStopRequested, server, [server] { server->stop(); });
        dialog.setWebSocketServer(server);
        auto *status = child<QLabel>(&dialog, "wsStatus");
        auto *button = child<QPushButton>(&dialog, "wsBtn");
        auto *check = child<QCheckBox>(&dialog, "wsCheck");
        auto *port = child<QLineEdit>(&dialog, "wsPortEdit");
        // The refusal reason is shown and names the port that was asked for.
        QVERIFY2(status->text().startsWith(QStringLiteral("○ Not running: ")), qPrintable(status->text()));
        QVERIFY2(status->text().contains(QString::number(low.serverPort())), qPrintable(status->text()));
        QCOMPARE(button->text(), QStringLiteral("Start"));

        // A failed start must leave the box unticked, while the successful start below ticks it.
        check->setChecked(false);
        port->setText(QString::number(low.serverPort()));
        button->click();
        // The start runs on the worker thread, so the label is polled until its result arrives.
        QTRY_VERIFY2(status->text().startsWith(QStringLiteral("○ Not running: ")),
                     qPrintable(status->text()));
        QCOMPARE(button->text(), QStringLiteral("Start"));
        QVERIFY(!check->isChecked());

        // Freeing both ports lets the next start succeed on the first one.
        high.close();
        low.close();
        button->click();
        QTRY_COMPARE(status->text(), QStringLiteral("● 0 clients"));
        QCOMPARE(button->text(), QStringLiteral("Stop"));
        QCOMPARE(statusTone(status), QStringLiteral("green"));
        QVERIFY(check->isChecked());

        // Gets a free port from the system and releases it so the server can take it.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 next = probe.serverPort();
        probe.close();
        port->setText(QString::number(next));
        // While running, the port button moves the server to the new port and also stores it under
        // services/websocket/port.
        child<QPushButton>(&dialog, "wsApplyBtn")->click();
        QTRY_COMPARE(server->listeningPort(), next);
        QTRY_COMPARE(status->text(), QStringLiteral("● 0 clients"));
        QCOMPARE(AppSettings::instance().value("services", "websocket/port").toInt(), int(next));

        QMetaObject::invokeMethod(server, "stop", Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(server, "deleteLater");
        thread->quit();
        QVERIFY(thread->wait(5000));
    }

    // Another program holds the configured port and the server listens on the next one: the page
    // shows that port beside the configured one, which a client set up from it would reach.
    void portInUseShown()
    {
        // Same neighbouring-port search as above; here only the lower port stays held.
        QTcpServer taken, probe;
        for (int attempt = 0; attempt < 20; ++attempt) {
            taken.close();
            probe.close();
            QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
            if (taken.serverPort() < 65535 && probe.listen(QHostAddress::LocalHost, taken.serverPort() + 1))
                break;
        }
        QVERIFY(probe.isListening());
        probe.close();
        const quint16 configured = taken.serverPort();
        AppSettings::instance().setValue("services", "websocket/port", int(configured));
        auto *server = new WebSocketServer;
        server->moveToWorkerThread();
        QThread *thread = server->workerThread();
        QMetaObject::invokeMethod(server, "start", Qt::BlockingQueuedConnection, Q_ARG(quint16, configured));
        // The configured port is taken, so the server listens on the next one.
        QCOMPARE(server->listeningPort(), quint16(configured + 1));

        SettingsDialog dialog;
        dialog.setWebSocketServer(server);
        dialog.show();
        auto *port = child<QLineEdit>(&dialog, "wsPortEdit");
        auto *inUse = child<QLabel>(&dialog, "wsPortInUse");
        QVERIFY(inUse);
        // The field keeps showing the configured port, not the one actually in use.
        QCOMPARE(port->text(), QString::number(configured));
        QVERIFY(inUse->isVisibleTo(&dialog));
        QCOMPARE(inUse->text(), QStringLiteral("In use: %1").arg(configured + 1));
        // The field names the port in use: nothing more to say.
        port->setText(QString::number(configured + 1));
        // The hint hides while the field already names the port in use and comes back when the
        // field differs.
        QVERIFY(!inUse->isVisibleTo(&dialog));
        port->setText(QString::number(configured));
        QVERIFY(inUse->isVisibleTo(&dialog));
        // Stopped: no port in use.
        QMetaObject::invokeMethod(server, "stop", Qt::BlockingQueuedConnection);
        // The stop reaches the dialog asynchronously, so visibility is polled.
        QTRY_VERIFY(!inUse->isVisibleTo(&dialog));

        // deleteLater is posted to the worker thread before that thread is told to quit.
        QMetaObject::invokeMethod(server, "deleteLater");
        thread->quit();
        QVERIFY(thread->wait(5000));
    }

    void applyWritesBothKeys()
    {
        // Written before the dialog exists, because the dialog reads its fields when it is
        // constructed.
        AppSettings::instance().setValue(QStringLiteral("services"), QStringLiteral("websocket/port"), 40001);
        SettingsDialog dialog;
        auto *check = child<QCheckBox>(&dialog, "wsCheck");
        auto *port = child<QLineEdit>(&dialog, "wsPortEdit");
        // With a fresh ini and no enabled key, the box starts ticked.
        QVERIFY(check->isChecked());
        QCOMPARE(port->text(), QStringLiteral("40001"));
        check->setChecked(false);
        port->setText(QStringLiteral("40002"));
        dialog.apply();
        const QHash<QString, QString> ini = TestUtil::parseIni(AppSettings::instance().fileName());
        // The file stores the key's own slash as a backslash, so services plus websocket/enabled
        // reads back as "services/websocket\enabled".
        QCOMPARE(ini.value(QStringLiteral("services/websocket\\enabled")), QStringLiteral("false"));
        QCOMPARE(ini.value(QStringLiteral("services/websocket\\port")), QStringLiteral("40002"));

        // The port button alone stores the port.
        SettingsDialog other;
        child<QLineEdit>(&other, "wsPortEdit")->setText(QStringLiteral("x"));
        // Without apply(), the port button alone writes the port, and a non-numeric "x" is stored
        // as 0.
        child<QPushButton>(&other, "wsApplyBtn")->click();
        QCOMPARE(TestUtil::parseIni(AppSettings::instance().fileName())
                     .value(QStringLiteral("services/websocket\\port")),
                 QStringLiteral("0"));
    }

    void newTokenGoesToKeychain()
    {
        SettingsDialog dialog;
        QSignalSpy done(&dialog, &SettingsDialog::webSocketTokenFinished);
        child<QPushButton>(&dialog, "wsTokenBtn")->click();
        // Storing in the keychain is asynchronous, so the test waits up to 20 s for the finished
        // signal.
        QVERIFY(done.wait(20000));
        auto *message = child<QLabel>(&dialog, "wsTokenMessage");
        QVERIFY(message->isVisibleTo(&dialog));
        // The first signal argument reports success; on failure the window message must explain it
        // before the test is skipped.
        if (!done.first().at(0).toBool()) {
            // Said in the window, not only in the log.
            QVERIFY(message->text().contains(QLatin1String("could not be stored")));
            QSKIP(qPrintable(QStringLiteral("no Secret Service available: ") + message->text()));
        }
        const QString token = child<QLineEdit>(&dialog, "wsTokenEdit")->text();
        // A new token is 64 lowercase hexadecimal characters.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(token).hasMatch());

        QProcess reader;
        // Runs this same binary in --print-token mode; a match shows the token can be read back
        // from the keychain by another process.
        reader.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--print-token")});
        QVERIFY(reader.waitForFinished(20000));
        QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()), token);

        dialog.apply();
        // Scans the raw ini bytes after Apply, so the token can appear under no key at all.
        QVERIFY(!TestUtil::readFile(AppSettings::instance().fileName()).contains(token.toUtf8()));
    }
};

// Runs either as the test suite or as the token reader that newTokenGoesToKeychain starts.
int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--print-token") == 0) {
        // The token reader needs no widgets, so a QCoreApplication is enough.
        QCoreApplication app(argc, argv);
        SecretStore *store = SecretStore::instance();
        int rc = 1;
        QObject::connect(store, &SecretStore::secretRead, &app,
                         [&](const QString &, const QString &value, int error, const QString &) {
                             // No newline is written, so stdout equals the token exactly; rc
                             // becomes 0 only when the read reports error 0.
                             std::fputs(value.toUtf8().constData(), stdout);
                             rc = error == 0 ? 0 : 1;
                             app.quit();
                         });
        store->read(QLatin1String(SecretStore::WebSocketTokenKey));
        // If no answer comes within 15 s, the loop ends with rc still 1 and nothing printed,
        // inside the parent's 20 s wait.
        QTimer::singleShot(15000, &app, &QCoreApplication::quit);
        app.exec();
        return rc;
    }
    // Without the flag, a QApplication is created because the dialogs under test are widgets.
    QApplication app(argc, argv);
    TestSettingsWebSocket test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingswebsocket.moc"
