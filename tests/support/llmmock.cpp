/*
 * Runs the Node mock server as a child process and learns its port from the first line it prints.
 * Scripting goes over HTTP to /__mock/script, while every log reader parses requests.jsonl in the
 * temporary directory, which the server writes to. Each reader reparses the whole file on each
 * call, so it sees everything logged so far. clearLog() deletes the file rather than truncating
 * it.
 */
#include "llmmock.h"

#include "testutil.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTimer>

LlmMock::LlmMock() = default;

LlmMock::~LlmMock()
{
    // Terminates the server first and kills it only if it has not exited within three seconds,
    // then waits again so the process is gone before m_process is destroyed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool LlmMock::start()
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) {
        m_error = QStringLiteral("node is not installed");
        return false;
    }
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The log path is passed as the server's second argument; log() opens the same path.
    m_process.start(node,
                    {TestUtil::sourceFile(QStringLiteral("tests/remote/node/llmmock.js")), m_dir.filePath(QStringLiteral("requests.jsonl"))});
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("node did not start: ") + m_process.errorString();
        return false;
    }
    // The first stdout line must be a JSON object with a "port" field; each wait for more output
    // gives up after ten seconds.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000)) {
            m_error = QStringLiteral("the mock server printed no port");
            return false;
        }
    }
    // A line that is not JSON, or has no "port", yields 0, which counts as a failed start.
    m_port = quint16(QJsonDocument::fromJson(m_process.readLine()).object().value("port").toInt());
    if (m_port == 0)
        m_error = QStringLiteral("the mock server printed no port");
    return m_port != 0;
}

QString LlmMock::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

bool LlmMock::script(const QJsonArray &steps)
{
    return scriptRequest("PUT", QJsonDocument(steps).toJson(QJsonDocument::Compact));
}

bool LlmMock::dropScript()
{
    return scriptRequest("DELETE", QByteArray());
}

bool LlmMock::scriptRequest(const QByteArray &verb, const QByteArray &body)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    QNetworkRequest request{QUrl(url(QStringLiteral("/__mock/script")))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = manager.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // On timeout the reply is still unfinished, so ok comes out false.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError;
    delete reply;
    return ok;
}

QList<QJsonObject> LlmMock::log() const
{
    QList<QJsonObject> entries;
    QFile file(m_dir.filePath(QStringLiteral("requests.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Blank lines are skipped; a line that is not valid JSON yields an empty object.
        if (!line.isEmpty())
            entries << QJsonDocument::fromJson(line).object();
    }
    return entries;
}

QList<QJsonObject> LlmMock::requests() const
{
    QList<QJsonObject> found;
    for (const QJsonObject &e : log()) {
        // Event entries such as "closed" or "refused" have no "method" field and are left out.
        if (e.contains(QLatin1String("method")))
            found << e;
    }
    return found;
}

bool LlmMock::closedEarly(int id) const
{
    for (const QJsonObject &e : log()) {
        if (e.value("id").toInt() == id && e.value("event").toString() == QLatin1String("closed"))
            return true;
    }
    return false;
}

QStringList LlmMock::refusals() const
{
    QStringList reasons;
    for (const QJsonObject &e : log()) {
        if (e.value("event").toString() == QLatin1String("refused"))
            reasons << e.value("reason").toString();
    }
    return reasons;
}

void LlmMock::clearLog()
{
    QFile::remove(m_dir.filePath(QStringLiteral("requests.jsonl")));
}
