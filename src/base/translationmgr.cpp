/*
 * Keeps one translator for job and result names, created lazily under a global mutex and loaded
 * from the locale in the settings, with en_EN as a fallback. load replaces the catalogue under the
 * write lock while lookup reads under the read lock, so another thread's lookup sees either the
 * old or the new catalogue. The instance is held by a QPointer, so once the object is destroyed
 * getInstance builds a new one and reload returns false.
 */
#include "base/translationmgr.h"

#include "base/appsettings.h"
#include "base/klog.h"

#include <QMutex>
#include <QPointer>

namespace {
QMutex g_createMutex;
QPointer<TranslationMgr> g_instance;
} // namespace

TranslationMgr::TranslationMgr(QObject *parent) : QObject(parent) {}

TranslationMgr *TranslationMgr::getInstance(QObject *parent)
{
    QMutexLocker locker(&g_createMutex);
    if (!g_instance) {
        g_instance = new TranslationMgr(parent);
        g_instance->load();
    }
    return g_instance.data();
}

bool TranslationMgr::reload()
{
    // Holding the creation mutex keeps reload from running while getInstance is still constructing
    // or loading.
    QMutexLocker locker(&g_createMutex);
    return g_instance ? g_instance->load() : false;
}

bool TranslationMgr::load()
{
    const QString locale =
        AppSettings::instance()
            .value(QStringLiteral("translation"), QStringLiteral("locale"), QStringLiteral("en_EN"))
            .toString();
    const QString folder = QStringLiteral("translations");
    const QString delimiters = QStringLiteral("_.");
    QWriteLocker locker(&m_lock);
    bool ok = m_translator.load(QStringLiteral("jobs_all_") + locale, folder, delimiters);
    if (!ok)
        ok = m_translator.load(QStringLiteral("jobs_all_en_EN"), folder, delimiters);
    KLOG_INFO("main", "job name catalogue for locale %s %s", qUtf8Printable(locale),
              ok ? "loaded" : "not found");
    return ok;
}

QString TranslationMgr::lookup(const char *context, const QString &name) const
{
    // The name is upper-cased before lookup, so "status_text" finds the entry "STATUS_TEXT".
    const QByteArray key = name.toUpper().toUtf8();
    QReadLocker locker(&m_lock);
    return m_translator.translate(context, key.constData(), nullptr, -1);
}

QString TranslationMgr::translateName(const QString &name) const
{
    const QString text = lookup("RES_L", name);
    const QString trimmed = text.trimmed();
    return (trimmed.isEmpty() || trimmed == QLatin1String("-")) ? name : text;
}
