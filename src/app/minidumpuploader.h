#pragma once
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslCertificate>
#include <QStringList>

class QNetworkAccessManager;
class QTimer;

// Sends crash dumps one after the other as multipart form data to a crash-report receiver and
// moves every accepted dump into "uploaded" in the crash folder. Dumps leave the machine only over
// https and only with the user's consent for the batch.
class MinidumpUploader : public QObject
{
    Q_OBJECT
public:
    explicit MinidumpUploader(QObject *parent = nullptr);
    ~MinidumpUploader() override;

    void setEndpoint(const QString &address) { m_endpoint = address; }
    QString endpoint() const { return m_endpoint; }
    // The receiver's key: kept in memory only, never logged.
    void setUploadKey(const QString &key) { m_uploadKey = key; }
    void setAppVersion(const QString &version) { m_appVersion = version; }
    void setCrashFolder(const QString &folder) { m_crashFolder = folder; }
    QString crashFolder() const { return m_crashFolder; }
    void setIncludeHostName(bool on) { m_includeHostName = on; }
    void setDumps(const QStringList &paths);
    QStringList dumps() const { return m_dumps; }
    // Tests: an extra trusted certificate authority.
    void setExtraCaCertificates(const QList<QSslCertificate> &certificates) { m_extraCas = certificates; }

    // The question that names the files and the receiver; the answer is passed to grantConsent.
    static QString consentQuestion(const QStringList &paths, const QString &endpoint);
    // The user agreed to send exactly these files to exactly this receiver.
    void grantConsent(const QStringList &paths, const QString &endpoint);

    // Each upload has a total limit in proportion to its size, never below the floor: a receiver
    // that stalls or trickles fails the upload instead of holding it.
    static constexpr int minimumUploadLimitMs = 60000;
    static constexpr qint64 slowestUploadBytesPerSecond = 32 * 1024;
    static qint64 uploadLimitMs(qint64 bytes, int floorMs = minimumUploadLimitMs);
    // Tests: a lower floor.
    void setUploadLimitFloor(int ms) { m_limitFloorMs = ms; }

    // The endpoint read as user input; empty when it is no https address.
    static QUrl uploadUrl(const QString &address);

    // Reads the key stored under the keychain entry; keyRead or keyUnavailable follows.
    void readKeyFromKeychain();
    static const char *const keychainService;
    static const char *const keychainKey;

public slots:
    void uploadNext();

signals:
    void uploadStarted(QString filePath);
    void uploadCompleted(QString filePath, bool ok, QString message);
    void allDone(int succeeded, int failed);
    void keyRead();
    void keyUnavailable(QString message);

private slots:
    void onReplyFinished();

private:
    void finishOne(const QString &path, bool ok, const QString &message);
    QString refusal() const;

    QNetworkAccessManager *m_manager;
    QString m_endpoint;
    QString m_uploadKey;
    QString m_appVersion;
    QString m_crashFolder;
    bool m_includeHostName = false;
    QStringList m_dumps;
    int m_succeeded = 0;
    int m_failed = 0;
    QString m_current;
    QNetworkReply *m_reply = nullptr;
    QTimer *m_deadline;
    int m_limitFloorMs = minimumUploadLimitMs;
    qint64 m_limitMs = 0;
    bool m_timedOut = false;
    QList<QSslCertificate> m_extraCas;
    QStringList m_consentedDumps;
    QString m_consentedEndpoint;
    bool m_consented = false;
};

// Reports the reply of a trace or dump upload.
class DebugUtils : public QObject
{
    Q_OBJECT
public:
    explicit DebugUtils(QObject *parent = nullptr);
    ~DebugUtils() override;

    void setFilePath(const QString &path) { m_filePath = path; }
    QString filePath() const { return m_filePath; }
    void setBusy(bool busy) { m_busy = busy; }
    bool isBusy() const { return m_busy; }
    QNetworkAccessManager *networkManager() const { return m_manager; }

signals:
    void networkError(QNetworkReply::NetworkError err);
    void runTraceStatusChanged(int status);
    void upReady(QString file, QString serverResponse);
    void jobStarted(QString job);
    void textMessage(QString msg);

public slots:
    void progress(qlonglong sent, qlonglong total);
    void replyFinished();
    void onError(QNetworkReply::NetworkError err);
    void slotReadyRead();
    void namFinished(QNetworkReply *reply);

private:
    QNetworkAccessManager *m_manager;
    QString m_filePath;
    bool m_busy = false;
};
