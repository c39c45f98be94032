#pragma once
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>

// When writes to the settings file start failing, and when one reaches it again. Emitted on the
// writing thread, once per change: a window connected to it says so once, not once per write.
class AppSettingsEvents : public QObject
{
    Q_OBJECT
signals:
    // status: "AccessError", "FormatError" or "Unknown", as the write warning names it.
    void writeFailed(const QString &path, const QString &status);
    void writeRecovered(const QString &path);
};

// The one access point to korvu.ini. Every operation opens the file afresh under one
// process-wide mutex; every write is synced at once and its status checked.
class AppSettings
{
public:
    static AppSettings &instance();

    QVariant value(const QString &group, const QString &key, const QVariant &defaultValue = {}) const;
    // Returns false (and logs) when the write did not reach the file.
    bool setValue(const QString &group, const QString &key, const QVariant &value);

    // One key of a set written together; an invalid value removes the key.
    struct Entry
    {
        QString group;
        QString key;
        QVariant value;
    };
    // Writes the whole set with one sync of the file (replaced at once), so the file holds either
    // the old set or the new one, never a mix. False (and logged) when the write did not reach it.
    bool setValues(const QList<Entry> &entries);
    // The same whole-set write into an INI file of the caller's choice: the application's own file
    // goes through setValues, any other file gets the same lock handling.
    static bool setValuesIn(const QString &iniPath, const QList<Entry> &entries);
    bool contains(const QString &group, const QString &key) const;
    void remove(const QString &group, const QString &key);
    QString fileName() const;
    void sync();

    // Points the settings at another file (tests, portable set-ups).
    void setFileName(const QString &iniPath);

    // Why the last write to the settings file failed ("AccessError", ...); empty when it worked.
    QString writeProblem() const;
    AppSettingsEvents *events() { return &m_events; }

private:
    AppSettings();
    static void syncAtExit();
    static int writeEntries(const QString &iniPath, const QList<Entry> &entries);
    // Records the outcome of a write; called with the mutex held, it tells the change afterwards.
    void noteWrite(int status, QMutexLocker<QMutex> &lock);

    mutable QMutex m_mutex;
    QString m_iniPath;
    QString m_writeProblem;
    AppSettingsEvents m_events;
};
