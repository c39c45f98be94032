#pragma once
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QTranslator>

// The process-wide translator of job and result names. It loads one compiled catalogue,
// "translations/jobs_all_<locale>.qm" under the working directory (locale from settings group
// "translation", key "locale", default "en_EN"), falling back to "jobs_all_en_EN".
// Lookups are safe from any thread, also while reload() replaces the catalogue.
class TranslationMgr : public QObject
{
    Q_OBJECT
public:
    // Creates the manager with the parent on the first call; later calls ignore the parent.
    static TranslationMgr *getInstance(QObject *parent = nullptr);
    // Reads the locale again and reloads the catalogue of the existing manager; true when a
    // catalogue file was loaded. Without a manager it returns false and creates none.
    static bool reload();

    // The catalogue. Only for the GUI thread, where reload() runs; other threads use lookup().
    QTranslator *translator() { return &m_translator; }

    // The catalogue's text for the upper-cased name in a context ("RES_L", "JOB_S", ...);
    // empty when it has none.
    QString lookup(const char *context, const QString &name) const;
    // Display name of a result name: its "RES_L" text, or the name as written when the text is
    // empty or "-" after trimming.
    QString translateName(const QString &name) const;

private:
    explicit TranslationMgr(QObject *parent);
    bool load();

    mutable QReadWriteLock m_lock;
    QTranslator m_translator;
};
