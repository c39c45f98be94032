// The streaming dialog against a mock relay (plain TCP and TLS): the token from the keychain goes
// first, the client id is the relay's first line, the viewer link and its QR code follow, lines
// are forwarded, and faults of the relay end in an error. Needs a Secret Service for the token
// (ctest runs it inside a private D-Bus session with a keyring); without one only the cases that
// need no token run.
#include "base/appsettings.h"
#include "relaytestsupport.h"
#include "remote/secretstore.h"
#include "streaming/qrimage.h"
#include "streamingui/streamingdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <qrcodegen.hpp>

namespace {

// The token the keychain holds for most tests; the relay must receive exactly these bytes first.
const QByteArray kToken = "qwerty4711";

// Writes the relay settings the dialog reads; viewerPort 7593 is the port expected in every viewer
// link below.
void configure(const QString &host, quint16 port, bool tls)
{
    AppSettings &s = AppSettings::instance();
    s.setValue("streaming", "host", host);
    s.setValue("streaming", "port", port);
    s.setValue("streaming", "viewerPort", 7593);
    s.setValue("streaming", "tls", tls);
}

struct Parts
{
    QCheckBox *box;
    QLineEdit *url;
    QLabel *qr;
    QLabel *security;
};

// Looks the widgets up by object name; a renamed widget gives a null pointer that the tests then
// dereference.
Parts partsOf(StreamingDialog &d)
{
    return {d.findChild<QCheckBox *>("chkEnableStreaming"), d.findChild<QLineEdit *>("txtUrl"),
            d.findChild<QLabel *>("lblQRCode"), d.findChild<QLabel *>("lblSecurity")};
}

} // namespace

class TestStreamingDialog : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QTemporaryDir m_certs;
    QTemporaryDir m_otherCerts;
    bool m_keychain = false;
    bool m_node = false;

    // A null QString removes the token and any other value writes it; the result counts only if
    // the secretWritten signal arrives within 10 s with NoError in its second argument, so it is
    // false when no Secret Service answers.
    bool storeToken(const QString &value)
    {
        QSignalSpy written(SecretStore::instance(), &SecretStore::secretWritten);
        if (value.isNull())
            SecretStore::instance()->remove(StreamingDialog::TokenKey);
        else
            SecretStore::instance()->write(StreamingDialog::TokenKey, value);
        return written.wait(10000) && written.first().at(1).toInt() == SecretStore::NoError;
    }

    // Ticks the box and plays the relay up to the token; the relay's first bytes are checked.
    bool connectAndCheckToken(StreamingDialog &d, MockRelay &relay)
    {
        partsOf(d).box->setChecked(true);
        // The relay must first collect at least as many bytes as the token has before they are
        // compared.
        if (!QTest::qWaitFor([&] { return relay.received.size() >= kToken.size(); }, 10000))
            return false;
        QTest::qWait(50); // nothing follows the token before the relay answers
        return relay.received == kToken && partsOf(d).url->text() == QLatin1String("Authenticating...");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Points the settings at a temporary file so configure() never touches the user's real
        // settings.
        AppSettings::instance().setFileName(m_dir.filePath("korvu.ini"));
        m_keychain = storeToken(QString::fromLatin1(kToken));
        MockRelay probe;
        // A probe relay that fails to start sets m_node false, and every test that needs a relay
        // then skips.
        m_node = probe.start();
        if (m_node) {
            QVERIFY(MockRelay::makeCertificate(m_certs.path()));
            QVERIFY(MockRelay::makeCertificate(m_otherCerts.path()));
            // The test's own certificate is trusted like a public one; the other one is not.
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            // Only the first certificate is trusted through the default configuration, so a relay
            // started with m_otherCerts fails verification in untrustedCertificate.
            config.addCaCertificates(m_certs.filePath("cert.pem"));
            QSslConfiguration::setDefaultConfiguration(config);
        }
    }

    void relayTable_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QList<QByteArray>>("answer"); // written 100 ms apart
        QTest::addColumn<QString>("shown");            // link suffix, or the error
        QTest::addColumn<QList<QByteArray>>("relayLines");
        using L = QList<QByteArray>;
        // Each row gives the relay's answer pieces, the expected link suffix or error text, and
        // the lines that must be forwarded; here the leading blank and the CRLF are stripped from
        // the id.
        QTest::newRow("blank and CRLF") << false << L{" abc123\r\n"} << "?url=abc123" << L{};
        QTest::newRow("blank and CRLF, TLS") << true << L{" abc123\r\n"} << "?url=abc123" << L{};
        // The text after the second newline has no newline of its own, so only the complete JSON
        // line is forwarded.
        QTest::newRow("id and a line")
            << false << L{"abc123\n{\"viewer\":1}\npart"} << "?url=abc123" << L{"{\"viewer\":1}"};
        QTest::newRow("id in two writes") << true << L{"abc", "123"} << "?url=abc123" << L{};
        // The id is percent-encoded in the link: the blank becomes %20 and the ampersand %26.
        QTest::newRow("encoded") << false << L{"a b&c\n"} << "?url=a%20b%26c" << L{};
        QTest::newRow("plus and percent") << false << L{"x+y%z#\n"} << "?url=x%2By%25z%23" << L{};
        // An id of 129 bytes is rejected as invalid, like a control byte or an id of blanks only.
        QTest::newRow("id too long") << false << L{QByteArray(129, 'a') + "\n"}
                                     << "Error: The relay sent an invalid client id" << L{};
        QTest::newRow("control byte") << false
                                      << L{"ab\x01"
                                           "c\n"}
                                      << "Error: The relay sent an invalid client id" << L{};
        QTest::newRow("only blanks") << false << L{"  \r\n"} << "Error: The relay sent an invalid client id"
                                     << L{};
    }
    void relayTable()
    {
        QFETCH(bool, tls);
        QFETCH(QList<QByteArray>, answer);
        QFETCH(QString, shown);
        QFETCH(QList<QByteArray>, relayLines);
        if (!m_keychain || !m_node)
            QSKIP("needs a Secret Service and node");
        MockRelay relay;
        QVERIFY(relay.start(tls ? m_certs.path() : QString()));
        configure("127.0.0.1", relay.port, tls);
        StreamingDialog d;
        const Parts p = partsOf(d);
        // The unencrypted-connection warning is shown only for plain TCP.
        QCOMPARE(p.security->isVisibleTo(&d), !tls);
        if (!tls)
            QVERIFY(p.security->text().contains("unencrypted"));
        QSignalSpy ready(&d, &StreamingDialog::readyToStream);
        QVERIFY(connectAndCheckToken(d, relay));
        QList<QByteArray> fromRelay;
        connect(d.client(), &RelayTcpClient::dataReceived, this,
                [&](const QByteArray &l) { fromRelay << l; });
        for (int i = 0; i < answer.size(); ++i) {
            if (i > 0)
                QTest::qWait(100);
            relay.send(answer.at(i));
        }
        if (shown.startsWith("Error")) {
            // On an invalid id the field shows the error, no QR code appears, the relay's socket
            // is closed once and readyToStream never fires.
            QTRY_COMPARE(p.url->text(), shown);
            QVERIFY(!p.qr->isVisibleTo(&d));
            QTRY_COMPARE(relay.closed, 1);
            QCOMPARE(ready.size(), 0);
            return;
        }
        QTRY_COMPARE(ready.size(), 1);
        const QString link =
            QStringLiteral("%1://127.0.0.1:7593/app/b.html%2").arg(tls ? "https" : "http", shown);
        QCOMPARE(p.url->text(), link);
        QCOMPARE(d.currentViewerUrl(), link);
        QVERIFY(p.qr->isVisibleTo(&d));
        // The QR code is decoded only when zbarimg is installed, so the check is skipped
        // elsewhere.
        if (!QStandardPaths::findExecutable("zbarimg").isEmpty())
            QCOMPARE(decodeQr(p.qr->pixmap().toImage()), link);
        QTRY_COMPARE(fromRelay, relayLines);

        // Lines go out unchanged, in order.
        d.sendData("{\"timestamp\":1}\n");
        d.sendData("{\"timestamp\":2}\n");
        // linesAfter skips the token's bytes and returns only what the dialog sent after
        // authentication.
        QTRY_COMPARE(relay.linesAfter(kToken.size()),
                     (QList<QByteArray>{"{\"timestamp\":1}\n", "{\"timestamp\":2}\n"}));
    }

    // Closing the dialog leaves streaming on; the relay closing shows "Disconnected" and later
    // lines go nowhere.
    void closeAndRelayGone()
    {
        if (!m_keychain || !m_node)
            QSKIP("needs a Secret Service and node");
        MockRelay relay;
        QVERIFY(relay.start());
        configure("127.0.0.1", relay.port, false);
        StreamingDialog d;
        d.show();
        const Parts p = partsOf(d);
        QVERIFY(connectAndCheckToken(d, relay));
        relay.send("id42\n");
        QTRY_VERIFY(p.qr->isVisibleTo(&d));
        // Close only hides the dialog; the client stays connected and still forwards the following
        // line.
        d.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
        QVERIFY(!d.isVisible());
        d.sendData("{\"after\":\"close\"}\n");
        QTRY_COMPARE(relay.linesAfter(kToken.size()), QList<QByteArray>{"{\"after\":\"close\"}\n"});

        relay.close();
        QTRY_COMPARE(p.url->text(), QStringLiteral("Disconnected"));
        QVERIFY(!p.qr->isVisibleTo(&d));
        QVERIFY(p.box->isChecked());
        QTest::ignoreMessage(QtWarningMsg, "Cannot send data: not authenticated");
        // The client itself warns and refuses once disconnected, while the dialog's sendData drops
        // the line without a warning.
        d.client()->sendData("x\n"); // the client itself refuses
        d.sendData("{\"dropped\":1}\n");
        QTest::qWait(100);
        QCOMPARE(relay.linesAfter(kToken.size()).size(), 1);
        // A single connection shows the dialog did not reconnect after the relay closed.
        QCOMPARE(relay.connections, 1);
    }

    void relayDownAndLongLine()
    {
        if (!m_keychain || !m_node)
            QSKIP("needs a Secret Service and node");
        {
            quint16 closedPort = 0;
            {
                // The relay goes out of scope right away, so its port is known to be free and the
                // connection is refused.
                MockRelay gone;
                QVERIFY(gone.start());
                closedPort = gone.port;
            }
            configure("127.0.0.1", closedPort, false);
            StreamingDialog d;
            partsOf(d).box->setChecked(true);
            QTRY_COMPARE(partsOf(d).url->text(), QStringLiteral("Error: Connection refused"));
        }
        MockRelay relay;
        QVERIFY(relay.start());
        configure("127.0.0.1", relay.port, false);
        StreamingDialog d;
        QVERIFY(connectAndCheckToken(d, relay));
        relay.send("id\n");
        QTRY_VERIFY(d.client()->state() == RelayTcpClient::Authenticated);
        // 70 KiB with no newline exceeds the 64 KiB line limit, which ends the session with an
        // error and closes the socket.
        relay.send(QByteArray(70 * 1024, 'v'));
        QTRY_COMPARE(partsOf(d).url->text(),
                     QStringLiteral("Error: The relay sent a line longer than 64 KiB"));
        QTRY_COMPARE(relay.closed, 1);
        QCOMPARE(d.client()->state(), RelayTcpClient::Error);
    }

    // A relay that does not read: above 1 MiB unsent, lines are dropped and counted.
    void slowRelayDropsLines()
    {
        if (!m_keychain || !m_node)
            QSKIP("needs a Secret Service and node");
        MockRelay relay;
        QVERIFY(relay.start());
        configure("127.0.0.1", relay.port, false);
        StreamingDialog d;
        QVERIFY(connectAndCheckToken(d, relay));
        relay.send("slow\n");
        QTRY_VERIFY(d.client()->state() == RelayTcpClient::Authenticated);
        // The paused relay stops reading, so the client's unsent data grows past the 1 MiB limit
        // after about 32 lines of 32 KiB.
        relay.pause();
        QTest::qWait(100);
        const QByteArray line = QByteArray(32 * 1024, 'x') + '\n';
        // Sends at most 2000 lines and stops at the first dropped one; the short wait every 16
        // lines lets the event loop hand data to the socket.
        for (int i = 0; i < 2000 && d.client()->droppedLines() == 0; ++i) {
            d.sendData(line);
            if (i % 16 == 0)
                QTest::qWait(1);
        }
        QVERIFY(d.client()->droppedLines() > 0);
        // Dropping lines does not end the session; the client stays authenticated.
        QCOMPARE(d.client()->state(), RelayTcpClient::Authenticated);
    }

    // Unticked while the TLS handshake waits: the client goes, field and QR code are cleared.
    void uncheckWhileConnecting()
    {
        if (!m_keychain || !m_node)
            QSKIP("needs a Secret Service and node");
        // A plain relay never answers a TLS ClientHello, so the client stays in Connecting for as
        // long as the test needs.
        MockRelay plain; // never answers the TLS handshake
        QVERIFY(plain.start());
        configure("127.0.0.1", plain.port, true);
        StreamingDialog d;
        const Parts p = partsOf(d);
        p.box->setChecked(true);
        QTRY_COMPARE(plain.connections, 1);
        QCOMPARE(p.url->text(), QStringLiteral("Connecting..."));
        QCOMPARE(d.client()->state(), RelayTcpClient::Connecting);
        p.box->setChecked(false);
        // Unticking removes the client at once, with no event loop turn, and clears both the field
        // and the QR pixmap.
        QVERIFY(!d.client());
        QVERIFY(p.url->text().isEmpty());
        QVERIFY(!p.qr->isVisibleTo(&d));
        QVERIFY(p.qr->pixmap().isNull());
        QTRY_COMPARE(plain.closed, 1);
    }

    // A relay whose certificate nobody vouches for gets no token.
    void untrustedCertificate()
    {
        if (!m_keychain || !m_node)
            QSKIP("needs a Secret Service and node");
        MockRelay relay;
        QVERIFY(relay.start(m_otherCerts.path()));
        configure("127.0.0.1", relay.port, true);
        StreamingDialog d;
        partsOf(d).box->setChecked(true);
        QTRY_VERIFY(partsOf(d).url->text().startsWith("Error: "));
        QTest::qWait(100);
        // A failed certificate check must happen before the token is sent, so the relay receives
        // no bytes at all.
        QVERIFY(relay.received.isEmpty());
    }

    // No token in the keychain: an error, and no connection.
    void noToken()
    {
        if (!m_node)
            QSKIP("needs node");
        // Without a Secret Service the token is already missing; with one it is removed here and
        // restored at the end for the tests that follow.
        if (m_keychain)
            QVERIFY(storeToken(QString()));
        MockRelay relay;
        QVERIFY(relay.start());
        configure("127.0.0.1", relay.port, false);
        {
            StreamingDialog d;
            partsOf(d).box->setChecked(true);
            QTRY_VERIFY(partsOf(d).url->text().startsWith("Error: no relay access token in the keychain"));
            QVERIFY(!d.client());
        }
        QTest::qWait(100);
        // No connection is ever opened when the token is missing.
        QCOMPARE(relay.connections, 0);
        if (m_keychain)
            QVERIFY(storeToken(QString::fromLatin1(kToken)));
    }

    void noHostDisables()
    {
        // An empty host disables the checkbox and hides the security label; this test needs
        // neither keychain nor relay.
        configure("", 5002, true);
        StreamingDialog d;
        const Parts p = partsOf(d);
        QVERIFY(!p.box->isEnabled());
        QVERIFY(p.url->placeholderText().contains("not configured"));
        QVERIFY(!p.security->isVisibleTo(&d));
        QCOMPARE(d.windowTitle(), QStringLiteral("Streaming"));
    }

    void qrImage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("link") << "https://relay.example:7593/app/b.html?url=abc123";
        QTest::newRow("short") << "x";
        QTest::newRow("long") << QString(300, 'k');
    }
    void qrImage()
    {
        QFETCH(QString, text);
        // Asks for a 160-pixel image with a 4-module quiet zone; the test recomputes the module
        // count with the same HIGH error correction.
        const QImage image = makeQrImage(text, 160, 4);
        const int modules =
            qrcodegen::QrCode::encodeText(text.toUtf8().constData(), qrcodegen::QrCode::Ecc::HIGH).getSize();
        // The scale is the whole number of pixels per module that fits, at least 1: a 25-module
        // code gives 160 / 33 = 4 and an image 132 pixels wide, so the image can be smaller than
        // 160.
        const int scale = qMax(1, 160 / (modules + 8));
        QCOMPARE(image.width(), (modules + 8) * scale);
        QCOMPARE(image.height(), image.width());
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white));                 // the quiet zone
        // With a 4-module quiet zone, pixel (4 * scale, 4 * scale) is the first module of the
        // top-left finder pattern, which is always dark.
        QCOMPARE(image.pixelColor(4 * scale, 4 * scale), QColor(Qt::black)); // a finder pattern
        if (!QStandardPaths::findExecutable("zbarimg").isEmpty())
            QCOMPARE(decodeQr(image), text);
    }

    void qrTooLong()
    {
        // 3000 characters do not fit in a QR code at HIGH error correction, so an error image of
        // the full requested size is expected in place of a code.
        const QImage image = makeQrImage(QString(3000, 'z'), 160, 4);
        QCOMPARE(image.size(), QSize(160, 160));
        int red = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Counts strongly red pixels to show the error image really draws something red.
                red += c.red() > 200 && c.green() < 100 && c.blue() < 100;
            }
        QVERIFY(red > 20);
        // The text says what went wrong.
        QString message;
        try {
            qrcodegen::QrCode::encodeText(QByteArray(3000, 'z').constData(), qrcodegen::QrCode::Ecc::HIGH);
        } catch (const std::exception &e) {
            message = QString::fromUtf8(e.what());
        }
        QVERIFY(!message.isEmpty());
        // The error image must match pixel for pixel the one built from "QR Error: " and the
        // encoder's own exception text.
        QCOMPARE(image, makeQrErrorImage(160, "QR Error: " + message));
    }
};

QTEST_MAIN(TestStreamingDialog)
#include "tst_streamingdialog.moc"
