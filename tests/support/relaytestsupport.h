#pragma once
// A streaming relay played by Node (tests/remote/node/relay.js, plain TCP or TLS with a
// certificate made by openssl), and the text of a QR code read back with zbarimg.
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

class MockRelay : public QObject
{
public:
    // Empty when node is missing; the folder comes from KORVU_RELAY_NODE_DIR.
    static QString nodeProgram() { return QStandardPaths::findExecutable(QStringLiteral("node")); }

    // A self-signed certificate for 127.0.0.1 and localhost in dir: cert.pem and key.pem.
    static bool makeCertificate(const QString &dir)
    {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                       "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                       dir + "/key.pem", "-out", dir + "/cert.pem"});
        return openssl.waitForFinished(60000) && openssl.exitCode() == 0 &&
               QFileInfo::exists(dir + "/cert.pem");
    }

    // certDir empty: plain TCP.
    bool start(const QString &certDir = QString())
    {
        const QString node = nodeProgram();
        const QString dir = qEnvironmentVariable("KORVU_RELAY_NODE_DIR");
        if (node.isEmpty() || dir.isEmpty())
            return false;
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] {
            while (m_process.canReadLine()) {
                const QJsonObject e = QJsonDocument::fromJson(m_process.readLine()).object();
                const QString kind = e.value("event").toString();
                if (kind == QLatin1String("listening"))
                    port = quint16(e.value("port").toInt());
                else if (kind == QLatin1String("connection"))
                    ++connections;
                else if (kind == QLatin1String("closed"))
                    ++closed;
                else if (kind == QLatin1String("data"))
                    received += QByteArray::fromBase64(e.value("b64").toString().toLatin1());
            }
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{dir + "/relay.js"};
        if (certDir.isEmpty())
            args << "plain";
        else
            args << "tls" << certDir + "/cert.pem" << certDir + "/key.pem";
        m_process.start(node, args);
        return m_process.waitForStarted(5000) && QTest::qWaitFor([this] { return port != 0; }, 10000);
    }
    ~MockRelay() override
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
    void send(const QByteArray &bytes)
    {
        command({{"op", "send"}, {"b64", QString::fromLatin1(bytes.toBase64())}});
    }
    void close() { command({{"op", "close"}}); }
    void pause() { command({{"op", "pause"}}); }
    // The received bytes after the 10-byte token, split into lines that keep their newline.
    QList<QByteArray> linesAfter(int skip) const
    {
        QList<QByteArray> lines;
        QByteArray rest = received.mid(skip);
        qsizetype at;
        while ((at = rest.indexOf('\n')) >= 0) {
            lines << rest.left(at + 1);
            rest.remove(0, at + 1);
        }
        if (!rest.isEmpty())
            lines << rest;
        return lines;
    }

    quint16 port = 0;
    int connections = 0;
    int closed = 0;
    QByteArray received;

private:
    void command(const QJsonObject &cmd)
    {
        m_process.write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
    }
    QProcess m_process;
};

// The text zbarimg reads from the picture; empty when it reads nothing or is missing.
inline QString decodeQr(const QImage &image)
{
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        return QString();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("qr.png"));
    // zbar wants a few pixels per module.
    const int factor = qMax(1, 640 / qMax(1, image.width()));
    if (!image.scaled(image.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(file))
        return QString();
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {"--raw", "-q", file});
    if (!zbar.waitForFinished(20000) || zbar.exitCode() != 0)
        return QString();
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}
