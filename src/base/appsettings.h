#pragma once
#include <QList>
#include <QMutex>
#include <QString>
#include <QVariant>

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

private:
    AppSettings();
    static void syncAtExit();
    static bool writeEntries(const QString &iniPath, const QList<Entry> &entries);

    mutable QMutex m_mutex;
    QString m_iniPath;
};
