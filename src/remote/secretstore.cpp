/*
 * Stores secrets under one service name in the system keychain through QtKeychain jobs, with the
 * insecure fallback off. Results arrive only by signal: secretRead for reads, secretWritten for
 * writes and removals. m_cache keeps values read or written successfully, so a later read of the
 * same key is answered without the keychain. instance gives one shared store for the whole
 * process.
 */
#include "remote/secretstore.h"

#include "base/klog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <qt6keychain/keychain.h>

SecretStore::SecretStore(const QString &service, QObject *parent) : QObject(parent), m_service(service) {}

SecretStore *SecretStore::instance()
{
    // Created on the first call and parented to the application object.
    static SecretStore *const store = new SecretStore(QStringLiteral("Korvu"), QCoreApplication::instance());
    return store;
}

void SecretStore::read(const QString &key)
{
    if (const auto value = cached(key)) {
        // Queued even on a cache hit, so secretRead never fires before read returns, just as on
        // the keychain path.
        QMetaObject::invokeMethod(
            this, [this, key, value] { emit secretRead(key, *value, NoError, QString()); },
            Qt::QueuedConnection);
        return;
    }
    auto *job = new QKeychain::ReadPasswordJob(m_service, this);
    // The job deletes itself after finished, so the lambda's job pointer is only used inside that
    // signal.
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, job, key] {
        const int error = int(job->error());
        QString value;
        if (error == QKeychain::NoError) {
            value = job->textData();
            m_cache.insert(key, value);
        } else if (error != QKeychain::EntryNotFound) {
            KLOG_WARN("websocket", "keychain read of %s failed (%d): %s", qUtf8Printable(key), error,
                      qUtf8Printable(job->errorString()));
        }
        emit secretRead(key, value, error, error == QKeychain::NoError ? QString() : job->errorString());
    });
    job->start();
}

void SecretStore::write(const QString &key, const QString &value)
{
    auto *job = new QKeychain::WritePasswordJob(m_service, this);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    connect(job, &QKeychain::Job::finished, this, [this, job, key, value] {
        const int error = int(job->error());
        // The cache changes only once the keychain has accepted the value.
        if (error == QKeychain::NoError)
            m_cache.insert(key, value);
        else
            KLOG_WARN("websocket", "keychain write of %s failed (%d): %s", qUtf8Printable(key), error,
                      qUtf8Printable(job->errorString()));
        emit secretWritten(key, error, error == QKeychain::NoError ? QString() : job->errorString());
    });
    job->start();
}

void SecretStore::remove(const QString &key)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service, this);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, job, key] {
        const int error = int(job->error());
        // Removing an absent entry counts as success and is reported with the NoError code.
        if (error == QKeychain::NoError || error == QKeychain::EntryNotFound)
            m_cache.remove(key);
        emit secretWritten(key, error == QKeychain::EntryNotFound ? int(NoError) : error,
                           error == QKeychain::NoError ? QString() : job->errorString());
    });
    job->start();
}

std::optional<QString> SecretStore::cached(const QString &key) const
{
    const auto it = m_cache.constFind(key);
    if (it == m_cache.cend())
        return std::nullopt;
    return *it;
}

// Unknown codes give e.g. "the system keychain is not available (<code>): <detail>", with the ":
// <detail>" part left out when detail is empty.
QString SecretStore::describe(int error, const QString &detail)
{
    switch (error) {
    case NoError:
        return QStringLiteral("stored");
    case EntryNotFound:
        return QStringLiteral("nothing stored");
    default:
        return QStringLiteral("the system keychain is not available (%1)%2")
            .arg(error)
            .arg(detail.isEmpty() ? QString() : QStringLiteral(": ") + detail);
    }
}
