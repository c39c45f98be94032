/*
 * Fetches the update service's JSON, reads its body within a size bound and compares its "version"
 * with the running version, both read as yyyy.MM.dd dates. check() starts a request and drops any
 * earlier one. onReadyRead collects the body as it arrives. onReplyFinished settles the result and
 * emits one of updateAvailable, noUpdate or checkFailed. Two limits apply: the request's own
 * silence timeout, and a single-shot deadline that aborts the whole check. The static overrides
 * are process-wide: the address is read when a checker is built, the extra authorities and version
 * on each check.
 */
#include "versionchecker.h"
#include "app/startup.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QtDebug>

const char *const VersionChecker::updateAddress = "https://updates.korvu.app/Korvu-2.0/version.json";

namespace {

QUrl &addressOverride()
{
    static QUrl url;
    return url;
}

QList<QSslCertificate> &extraCas()
{
    static QList<QSslCertificate> certificates;
    return certificates;
}

QString &versionOverride()
{
    static QString version;
    return version;
}

} // namespace

VersionChecker::VersionChecker(QObject *parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)),
      m_address(addressOverride().isValid() ? addressOverride() : QUrl(QString::fromLatin1(updateAddress))),
      m_deadline(new QTimer(this))
{
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        if (!m_reply)
            return;
        m_timedOut = true;
        m_reply->abort(); // finished follows and reports it
    });
}

VersionChecker::~VersionChecker() = default;

void VersionChecker::setAddressOverride(const QUrl &url)
{
    addressOverride() = url;
}

void VersionChecker::setExtraCaCertificates(const QList<QSslCertificate> &certificates)
{
    extraCas() = certificates;
}

void VersionChecker::setCurrentVersionOverride(const QString &version)
{
    versionOverride() = version;
}

QString VersionChecker::currentVersion()
{
    // Only a null override falls back; one set to an empty but non-null string is used as it
    // stands.
    return versionOverride().isNull() ? QString::fromLatin1(Startup::version) : versionOverride();
}

void VersionChecker::check()
{
    // The old reply is cut loose before its abort, so the finished signal that abort causes never
    // reaches onReplyFinished or reports on the new check.
    if (m_reply) {
        QNetworkReply *old = m_reply;
        m_reply = nullptr;
        old->disconnect(this);
        old->abort();
        old->deleteLater();
    }
    m_body.clear();
    m_tooLarge = false;
    m_timedOut = false;

    QNetworkRequest request(m_address);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Korvu/%1").arg(currentVersion()).toUtf8());
    request.setTransferTimeout(timeoutMs);
    // The extra authorities are added to the default ones, so the usual authorities still count.
    if (!extraCas().isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(extraCas());
        request.setSslConfiguration(ssl);
    }
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &VersionChecker::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &VersionChecker::onReplyFinished);
    m_deadline->start(m_totalTimeoutMs);
}

// The body is read as it arrives, so a reply larger than the bound is never held whole.
void VersionChecker::onReadyRead()
{
    if (!m_reply || m_tooLarge)
        return;
    // Asks for at most one byte past the bound, so crossing it shows. With 65,000 bytes held it
    // reads up to 65,536 + 1 − 65,000 = 537; reaching 65,537 marks the reply too large.
    m_body += m_reply->read(maxReplyBytes + 1 - m_body.size());
    if (m_body.size() > maxReplyBytes) {
        m_tooLarge = true;
        m_body.clear();
        m_reply->abort();
    }
}

void VersionChecker::onReplyFinished()
{
    if (!m_reply)
        return;
    // Runs before m_reply is cleared, since onReadyRead does nothing without it.
    onReadyRead(); // what is left of the body
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    m_deadline->stop();

    // Timeout and size come before the network error because both abort the reply, which sets an
    // error of its own; this order keeps the specific reason.
    if (m_timedOut) {
        m_body.clear();
        emit checkFailed(
            tr("The update server did not complete its reply within %1 s.").arg(m_totalTimeoutMs / 1000.0));
        return;
    }
    if (m_tooLarge) {
        emit checkFailed(tr("The update server's reply is larger than %1 KiB.").arg(maxReplyBytes / 1024));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "[VersionChecker] network error:" << reply->errorString();
        emit checkFailed(QStringLiteral("Network error: %1").arg(reply->errorString()));
        return;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(m_body, &parseError);
    m_body.clear();
    // A reply that parses but is not an object, such as an array, also fails here.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        emit checkFailed(QStringLiteral("Invalid JSON: %1").arg(parseError.errorString()));
        return;
    }
    const QJsonObject object = document.object();
    // A missing or non-string field becomes empty and is caught below; download_url is passed on
    // unchecked, possibly empty.
    const QString version = object.value(QLatin1String("version")).toString().trimmed();
    const QString downloadUrl = object.value(QLatin1String("download_url")).toString();
    if (version.isEmpty()) {
        emit checkFailed(QStringLiteral("Server response missing 'version' field."));
        return;
    }

    const QString format = QStringLiteral("yyyy.MM.dd");
    const QDate latest = QDate::fromString(version, format);
    if (!latest.isValid()) {
        // A version that is no date is a failed check, not a reason to say all is current.
        emit checkFailed(tr("The update server names version \"%1\", which is not a date of the form "
                            "yyyy.MM.dd.")
                             .arg(version.left(40)));
        return;
    }
    const QDate running = QDate::fromString(currentVersion(), format);
    // A running version that is not a date, or is the same date or later, counts as current.
    if (!running.isValid() || running >= latest) {
        emit noUpdate(currentVersion());
        return;
    }

    QStringList lines;
    // A missing or non-array changelog gives no lines; non-string and blank entries are skipped.
    const QJsonArray changelog = object.value(QLatin1String("changelog")).toArray();
    for (const QJsonValue &entry : changelog) {
        if (!entry.isString())
            continue;
        const QString line = entry.toString().trimmed();
        if (!line.isEmpty())
            lines << line;
    }
    emit updateAvailable(version, downloadUrl, lines);
}
