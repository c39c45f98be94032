#pragma once
#include <QList>
#include <QMap>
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
    // reason: the system's ("Permission denied", "Is a directory"); cause: an
    // AppSettings::WriteProblem::Cause.
    void writeFailed(const QString &path, const QString &reason, int cause);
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

    // Why the last write to the settings file failed, as the system refused it.
    struct WriteProblem
    {
        enum Cause
        {
            None,           // the last write worked
            FolderInPlace,  // a folder stands where the file should be
            FileReadOnly,   // the file is there but may not be written
            FolderReadOnly, // no file may be made in its folder
            Other
        };
        QString reason; // the system's words; empty when the last write worked
        Cause cause = None;
        bool operator==(const WriteProblem &o) const { return reason == o.reason && cause == o.cause; }
    };
    WriteProblem writeProblem() const;
    // Changes that did not reach the file yet: kept here, read back by value and contains, and
    // written by the next write that works (or at exit).
    int pendingChanges() const;
    // Takes back kept changes of these keys (values ignored): the file's values stand again.
    void dropPending(const QList<Entry> &entries);
    AppSettingsEvents *events() { return &m_events; }

private:
    AppSettings();
    static void syncAtExit();
    static int writeEntries(const QString &iniPath, const QList<Entry> &entries,
                            const QMap<QString, QVariant> &pending = {});
    // Writes the changes with those still pending; keeps them pending when the write fails.
    // Called with the mutex held.
    int writeOwn(const QList<Entry> &entries, QMutexLocker<QMutex> &lock);
    // Records the outcome of a write; called with the mutex held, it tells the change afterwards.
    void noteWrite(int status, QMutexLocker<QMutex> &lock);

    mutable QMutex m_mutex;
    QString m_iniPath;
    WriteProblem m_writeProblem;
    // Full key -> value not yet in the file; an invalid value is a removal.
    QMap<QString, QVariant> m_pending;
    // What the file held for each pending key before its first kept change (invalid: absent).
    QMap<QString, QVariant> m_pendingWas;
    AppSettingsEvents m_events;
};
