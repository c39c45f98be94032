#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <optional>

// Secrets (access tokens, keys) in the system keychain, never in korvu.ini. Reads and writes are
// asynchronous; what was read or written once is cached for the rest of the process. Lives on
// the GUI thread (the keychain talks over D-Bus from the thread that made the request).
class SecretStore : public QObject
{
    Q_OBJECT
public:
    // Keychain errors as QtKeychain numbers them: 0 none, 1 entry not found, 7 other (for example
    // no Secret Service running).
    enum Error
    {
        NoError = 0,
        EntryNotFound = 1,
        NoBackendAvailable = 5,
        OtherError = 7
    };

    static constexpr const char *WebSocketTokenKey = "websocket-token";

    explicit SecretStore(const QString &service = QStringLiteral("Korvu"), QObject *parent = nullptr);
    // The process-wide store (service "Korvu"), created on first use on the GUI thread.
    static SecretStore *instance();

    // Answered by secretRead, from the cache at once (queued) when the key is known.
    void read(const QString &key);
    // Answered by secretWritten; the cache holds the value once it is stored.
    void write(const QString &key, const QString &value);
    // Answered by secretWritten; the cache forgets the key once it is gone.
    void remove(const QString &key);
    // The cached value, if the key was read or written in this process.
    std::optional<QString> cached(const QString &key) const;

    // Plain words for an error, for a window or a log line.
    static QString describe(int error, const QString &detail);

signals:
    // An empty value with EntryNotFound when nothing is stored.
    void secretRead(const QString &key, const QString &value, int error, const QString &errorText);
    void secretWritten(const QString &key, int error, const QString &errorText);

private:
    QString m_service;
    QHash<QString, QString> m_cache;
};
