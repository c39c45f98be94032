/*
 * Uploads a list of crash dump files one at a time as HTTP multipart posts and moves each accepted
 * file into an "uploaded" folder next to them. setEndpoint, setDumps and grantConsent must be
 * called before uploadNext. Before a dump is opened, it is checked against the https rule and
 * against the consented files and endpoint; a refused dump is reported without any network
 * traffic. Each post has a single-shot deadline timer sized from the file. onReplyFinished reports
 * the result and calls uploadNext again until the list is empty, when allDone carries the counts
 * and the consent is dropped. DebugUtils is a small separate helper that turns a finished or
 * failed reply into signals.
 */
#include "minidumpuploader.h"
#include "platform/crashhandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSysInfo>
#include <QTimer>
#include <QtDebug>
#include <algorithm>
#include <limits>
#include <log4cplus/logger.h>
#include <qt6keychain/keychain.h>

const char *const MinidumpUploader::keychainService = "Korvu";
const char *const MinidumpUploader::keychainKey = "crash-upload-key";

MinidumpUploader::MinidumpUploader(QObject *parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)), m_crashFolder(CrashHandler::crashFolder()),
      m_deadline(new QTimer(this))
{
    // The timer is restarted for each upload in uploadNext and stopped in onReplyFinished, so one
    // timer serves the whole batch.
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        // A timeout with no reply out has nothing to cancel.
        if (!m_reply)
            return;
        // This is set before abort because abort makes the reply emit finished, and
        // onReplyFinished reads this flag to report a timeout instead of the abort error.
        m_timedOut = true;
        m_reply->abort(); // finished follows and reports it
    });
}

qint64 MinidumpUploader::uploadLimitMs(qint64 bytes, int floorMs)
{
    // Bytes are clamped at zero, divided by the slowest allowed rate, and held at or above the
    // floor. For 10 MiB (10485760 bytes) this gives 10485760 * 1000 / 32768 = 320000 ms. For 1 MiB
    // it gives 32000 ms, so the 60000 ms floor applies.
    return std::max<qint64>(floorMs, std::max<qint64>(0, bytes) * 1000 / slowestUploadBytesPerSecond);
}

MinidumpUploader::~MinidumpUploader() = default;

void MinidumpUploader::setDumps(const QStringList &paths)
{
    m_dumps = paths;
    // A new list needs a new grantConsent; consent given for an earlier list no longer applies.
    m_consented = false;
}

QString MinidumpUploader::consentQuestion(const QStringList &paths, const QString &endpoint)
{
    // Only file names go into the question, not their folders.
    QStringList names;
    for (const QString &path : paths)
        names << QFileInfo(path).fileName();
    // %n picks the plural form from the number of paths. %1 is the receiver's host, or the
    // endpoint text as typed when uploadUrl rejects it. %2 is the file names, one per line.
    return tr("Send these %n crash dump(s) to %1?\n\n%2\n\nA dump holds a copy of the program's memory "
              "at the crash and can contain personal data.",
              nullptr, int(paths.size()))
        .arg(uploadUrl(endpoint).host().isEmpty() ? endpoint : uploadUrl(endpoint).host(), names.join('\n'));
}

void MinidumpUploader::grantConsent(const QStringList &paths, const QString &endpoint)
{
    // Both are matched exactly later: a path must be in this list, and the endpoint string must
    // equal m_endpoint at upload time.
    m_consentedDumps = paths;
    m_consentedEndpoint = endpoint;
    m_consented = true;
}

QUrl MinidumpUploader::uploadUrl(const QString &address)
{
    // fromUserInput supplies a non-https scheme to text written without one, so such text gives an
    // empty result; an empty host is refused as well.
    const QUrl url = QUrl::fromUserInput(address.trimmed());
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return {};
    return url;
}

// Why nothing may be sent, or empty when the batch may go.
QString MinidumpUploader::refusal() const
{
    // The address is checked before consent, so a non-https endpoint is reported as such even when
    // the user has agreed.
    if (uploadUrl(m_endpoint).isEmpty())
        return tr("not sent: the crash-report receiver \"%1\" is not an https address").arg(m_endpoint);
    // Consent given for another endpoint does not carry over: changing m_endpoint after
    // grantConsent refuses every dump.
    if (!m_consented || m_consentedEndpoint != m_endpoint)
        return tr("not sent: the user has not agreed to send crash dumps to this receiver");
    return {};
}

void MinidumpUploader::readKeyFromKeychain()
{
    // The job is parented to this object and deletes itself after finished, so nothing else has to
    // free it.
    auto *job = new QKeychain::ReadPasswordJob(QString::fromLatin1(keychainService), this);
    job->setAutoDelete(true);
    job->setKey(QString::fromLatin1(keychainKey));
    connect(job, &QKeychain::Job::finished, this, [this, job] {
        // On failure m_uploadKey keeps whatever it held before.
        if (job->error() != QKeychain::NoError) {
            emit keyUnavailable(tr("The crash upload key cannot be read: no system keychain is available "
                                   "(%1). Crash dumps are not sent.")
                                    .arg(job->errorString()));
            return;
        }
        // The key is stored before keyRead, so a handler of keyRead can start uploading with the
        // key already in place.
        m_uploadKey = job->textData();
        emit keyRead();
    });
    job->start();
}

void MinidumpUploader::finishOne(const QString &path, bool ok, const QString &message)
{
    // These counters feed allDone and are reset there.
    if (ok)
        ++m_succeeded;
    else
        ++m_failed;
    emit uploadCompleted(path, ok, message);
}

void MinidumpUploader::uploadNext()
{
    // onReplyFinished clears m_reply and then calls back here, which keeps the batch strictly one
    // post at a time.
    if (m_reply)
        return; // one dump at a time; its end continues the batch
    // The loop skips past dumps that are refused or cannot be opened, so one call either starts
    // one post or ends the batch.
    for (;;) {
        // An empty list at the first call still emits allDone with 0 and 0.
        if (m_dumps.isEmpty()) {
            const int succeeded = m_succeeded, failed = m_failed;
            m_succeeded = m_failed = 0;
            // Consent covers one batch only; the next batch needs grantConsent again.
            m_consented = false;
            emit allDone(succeeded, failed);
            return;
        }
        // The dump is taken off the list before any check, so each dump is handled once, whether
        // it is sent or refused.
        const QString path = m_dumps.takeFirst();
        // Checked before the file is read: nothing leaves without https and consent for this file.
        QString refused = refusal();
        // The endpoint and consent checks passed, but this file was not among the consented paths.
        if (refused.isEmpty() && !m_consentedDumps.contains(path))
            refused = tr("not sent: the user has not agreed to send this file");
        if (!refused.isEmpty()) {
            finishOne(path, false, refused);
            continue;
        }

        // The file is parented to this object until the form takes it over below.
        auto *file = new QFile(path, this);
        if (!file->open(QIODevice::ReadOnly)) {
            const QString message = QStringLiteral("cannot open: %1").arg(file->errorString());
            qWarning().noquote() << "[MinidumpUploader]" << path << message;
            delete file;
            finishOne(path, false, message);
            continue;
        }
        // Remembered for onReplyFinished, which moves this file once the receiver accepts it.
        m_current = path;

        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart dump;
        dump.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
        dump.setHeader(
            QNetworkRequest::ContentDispositionHeader,
            QStringLiteral("form-data; name=\"dump\"; filename=\"%1\"").arg(QFileInfo(path).fileName()));
        dump.setBodyDevice(file); // streamed from the file, never read whole
        // Ownership chain: the file belongs to the form and the form to the reply below, so
        // deleting the reply frees both.
        file->setParent(form);
        form->append(dump);
        // Adds one plain text form field with a UTF-8 body.
        const auto field = [form](const QString &name, const QString &value) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"").arg(name));
            part.setBody(value.toUtf8());
            form->append(part);
        };
        if (!m_appVersion.isEmpty())
            field(QStringLiteral("app_version"), m_appVersion);
        field(QStringLiteral("os_version"),
              QStringLiteral("%1 / %2").arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion()));
        // The host name is sent only after setIncludeHostName(true) and only when the name is
        // non-empty.
        if (m_includeHostName && !QHostInfo::localHostName().isEmpty())
            field(QStringLiteral("hostname"), QHostInfo::localHostName());

        QNetworkRequest request(uploadUrl(m_endpoint));
        // The key is sent as given; it is empty when neither setUploadKey nor a successful
        // readKeyFromKeychain supplied one.
        request.setRawHeader("X-Upload-Key", m_uploadKey.toUtf8());
        request.setHeader(QNetworkRequest::UserAgentHeader,
                          QStringLiteral("Korvu-CrashUploader/%1").arg(m_appVersion).toUtf8());
        // Extra authorities are added to the default set, not put in its place.
        if (!m_extraCas.isEmpty()) {
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.addCaCertificates(m_extraCas);
            request.setSslConfiguration(ssl);
        }
        emit uploadStarted(path);
        // The post starts here; refusal above has already checked the URL for this dump.
        m_reply = m_manager->post(request, form);
        form->setParent(m_reply);
        connect(m_reply, &QNetworkReply::finished, this, &MinidumpUploader::onReplyFinished);
        m_timedOut = false;
        m_limitMs = uploadLimitMs(file->size(), m_limitFloorMs);
        // QTimer takes an int, so very long limits are cut to the largest int value.
        m_deadline->start(int(std::min<qint64>(m_limitMs, std::numeric_limits<int>::max())));
        return;
    }
}

void MinidumpUploader::onReplyFinished()
{
    // Guards against a finished signal that arrives after the reply was already handled.
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    // m_reply is cleared before uploadNext at the end, whose guard would otherwise stop the next
    // dump.
    m_reply = nullptr;
    m_deadline->stop();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The response body is only counted for the message.
    const QByteArray body = reply->readAll();
    const QString path = m_current;
    m_current.clear();

    // Success needs no timeout, no network error and a 2xx status. A 301 or a 404 counts as
    // failed, as does any status after a timeout.
    const bool ok = !m_timedOut && reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299;
    QString message;
    if (m_timedOut) {
        m_timedOut = false;
        // m_limitMs is in milliseconds, so a 60000 ms limit reads as 60 s.
        message =
            tr("not sent: the receiver did not complete the upload within %1 s").arg(m_limitMs / 1000.0);
    } else if (ok) {
        message = QStringLiteral("HTTP %1, %2 bytes response").arg(status).arg(body.size());
        const QString folder = QDir(m_crashFolder).filePath(QStringLiteral("uploaded"));
        const QString target = QDir(folder).filePath(QFileInfo(path).fileName());
        QDir().mkpath(folder);
        // An older copy with the same name is removed first, because QFile::rename does not
        // overwrite.
        QFile::remove(target);
        if (!QFile::rename(path, target))
            qWarning().noquote() << "[MinidumpUploader] upload OK but couldn't move to" << target;
    } else {
        // A failed or timed-out dump stays where it was.
        message = reply->errorString();
        // The status is 0 when no HTTP answer arrived, and then only the network error text is
        // shown.
        if (status > 0)
            message = QStringLiteral("HTTP %1: %2").arg(status).arg(reply->errorString());
    }
    finishOne(path, ok, message);
    // deleteLater is used because this runs inside the reply's own finished signal; it also frees
    // the form and the file.
    reply->deleteLater();
    uploadNext();
}

DebugUtils::DebugUtils(QObject *parent) : QObject(parent), m_manager(new QNetworkAccessManager(this)) {}

DebugUtils::~DebugUtils()
{
    // Removes every appender of the "values" logger when the helper goes away.
    log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("values")).removeAllAppenders();
}

void DebugUtils::progress(qlonglong, qlonglong) {}

void DebugUtils::replyFinished()
{
    // Busy is cleared first, even when the sender is not a reply.
    m_busy = false;
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const QByteArray body = reply->readAll();
    // The file name comes from m_filePath, which the caller sets before the upload; the body is
    // read as UTF-8.
    emit upReady(QFileInfo(m_filePath).fileName(), QString::fromUtf8(body));
    reply->close();
}

void DebugUtils::onError(QNetworkReply::NetworkError err)
{
    emit networkError(err);
    // Clearing busy lets the caller start another upload.
    m_busy = false;
    if (auto *reply = qobject_cast<QNetworkReply *>(sender())) {
        reply->deleteLater();
        reply->close();
    }
}

void DebugUtils::slotReadyRead() {}

void DebugUtils::namFinished(QNetworkReply *) {}
