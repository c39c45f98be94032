#pragma once
// Shared by the MCP server tests: a catalogue folder (settings file, ECU folder with small
// description files) and a raw HTTP/1.1 client that waits in the event loop for its answer.
#include "base/appsettings.h"
#include "ecu/prgutils.h"
#include "ecu/prgwriter.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

// A tool list as compact JSON texts, one per tool: a comparison names the first tool that differs.
inline QStringList compactEntries(const QJsonArray &tools)
{
    QStringList texts;
    for (const QJsonValue &tool : tools)
        texts << QString::fromUtf8(QJsonDocument(tool.toObject()).toJson(QJsonDocument::Compact));
    return texts;
}

// The tool list kept in a file of the source tree; empty when it cannot be read.
inline QStringList savedToolList(const QString &relative)
{
    QFile file(TestUtil::sourceFile(relative));
    return file.open(QIODevice::ReadOnly) ? compactEntries(QJsonDocument::fromJson(file.readAll()).array())
                                          : QStringList();
}

// <tmp>/korvu.ini and <tmp>/ecu with MSD80.prg (40 jobs STATUS_00.. with descriptions),
// msd81.prg and OTHER.prg; the working directory, the settings file and the ECU folder.
class McpCatalogue
{
public:
    static constexpr int JobCount = 40;

    bool enter()
    {
        if (!m_dir.isValid() || !QDir().mkpath(ecuFolder()) || !QDir::setCurrent(m_dir.path()))
            return false;
        PrgWriter msd80;
        QByteArray info;
        for (int i = 0; i < JobCount; ++i) {
            const QByteArray name = "STATUS_" + QByteArray::number(i).rightJustified(2, '0');
            msd80.addJob(name);
            info += "JOBNAME:" + name + "\nJOBCOMMENT:Status value " + QByteArray::number(i) + "\n";
        }
        msd80.setInfoText("ECU:MSD80\n" + info);
        PrgWriter small;
        small.addJob("IDENT");
        if (!msd80.write(ecuFolder() + QStringLiteral("/MSD80.prg")) ||
            !small.write(ecuFolder() + QStringLiteral("/msd81.prg")) ||
            !small.write(ecuFolder() + QStringLiteral("/OTHER.prg")))
            return false;
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        AppSettings::instance().setValue(QStringLiteral("ediabas"), QStringLiteral("implementation"),
                                         QStringLiteral("other"));
        PRGUtils::EcuPathEnvironment env;
        const QString app = m_dir.filePath(QStringLiteral("app"));
        env.applicationDir = [app] { return app; };
        PRGUtils::setEcuPathEnvironment(env);
        return QDir(PRGUtils::refreshEcuPath()) == QDir(ecuFolder());
    }
    QString path() const { return m_dir.path(); }
    QString ecuFolder() const { return m_dir.filePath(QStringLiteral("ecu")); }

private:
    QTemporaryDir m_dir;
};

struct HttpAnswer
{
    int status = 0; // 0: no answer
    QByteArray head;
    QByteArray body;
    bool closed = false;

    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// One keep-alive connection; each exchange writes bytes and waits for one whole answer.
class RawHttp
{
public:
    explicit RawHttp(quint16 port) { m_socket.connectToHost(QHostAddress::LocalHost, port); }
    bool connected() { return m_socket.waitForConnected(5000); }
    QTcpSocket &socket() { return m_socket; }

    void write(const QByteArray &bytes) { m_socket.write(bytes); }
    // Waits for the next answer (skipping "100 Continue").
    HttpAnswer read(int timeoutMs = 10000)
    {
        HttpAnswer a;
        (void)QTest::qWaitFor(
            [&] {
                m_buffer += m_socket.readAll();
                for (;;) {
                    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
                    if (end < 0)
                        return m_socket.state() == QAbstractSocket::UnconnectedState;
                    a.head = m_buffer.left(end);
                    a.status = a.head.mid(9, 3).toInt();
                    if (a.status == 100) {
                        m_buffer.remove(0, end + 4);
                        continue;
                    }
                    const qsizetype length = a.header("Content-Length").toLongLong();
                    if (m_buffer.size() < end + 4 + length)
                        return m_socket.state() == QAbstractSocket::UnconnectedState;
                    a.body = m_buffer.mid(end + 4, length);
                    m_buffer.remove(0, end + 4 + length);
                    return true;
                }
            },
            timeoutMs);
        if (a.head.isEmpty())
            a.status = 0;
        a.closed = m_socket.state() != QAbstractSocket::ConnectedState;
        return a;
    }
    HttpAnswer exchange(const QByteArray &bytes, int timeoutMs = 10000)
    {
        write(bytes);
        return read(timeoutMs);
    }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

// A POST of a JSON body with the usual headers; extra lines end with CR LF each.
inline QByteArray mcpPost(const QByteArray &body, const QByteArray &extra = {},
                          const QByteArray &contentType = "application/json", const QByteArray &path = "/mcp")
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extra + "\r\n" + body;
}

inline QByteArray toolCall(const QByteArray &id, const QByteArray &name, const QByteArray &arguments = "{}")
{
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + name +
           R"(","arguments":)" + arguments + "}}";
}
