#pragma once
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QStringList>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Asks the update service for the newest version and compares it with the running one as dates.
class VersionChecker : public QObject
{
    Q_OBJECT
public:
    // The update service's document.
    static const char *const updateAddress;
    // Bytes of the reply read at most; a longer reply fails the check.
    static constexpr qint64 maxReplyBytes = 64 * 1024;
    // Silence allowed within the reply, and the whole check's limit (a server that trickles its
    // reply must not hold the check).
    static constexpr int timeoutMs = 15000;
    static constexpr int totalTimeoutMs = 30000;

    explicit VersionChecker(QObject *parent = nullptr);
    ~VersionChecker() override;

    void check();
    // Tests: a shorter whole-check limit.
    void setTotalTimeout(int ms) { m_totalTimeoutMs = ms; }

    // Tests: another address and an extra trusted certificate authority for every new checker.
    static void setAddressOverride(const QUrl &url);
    static void setExtraCaCertificates(const QList<QSslCertificate> &certificates);
    // The running version; Startup::version unless a test sets another.
    static void setCurrentVersionOverride(const QString &version);
    static QString currentVersion();

signals:
    void updateAvailable(QString newVersion, QString downloadUrl, QStringList changelog);
    void noUpdate(QString currentVersion);
    void checkFailed(QString reason);

private slots:
    void onReplyFinished();

private:
    void onReadyRead();

    QNetworkAccessManager *m_manager;
    QNetworkReply *m_reply = nullptr;
    QUrl m_address;
    QByteArray m_body;
    bool m_tooLarge = false;
    QTimer *m_deadline;
    int m_totalTimeoutMs = totalTimeoutMs;
    bool m_timedOut = false;
};
