#include "appsettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>
#include <QThread>
#include <QtDebug>

#include <cstdlib>

namespace {
QString fullKey(const QString &group, const QString &key)
{
    return group.isEmpty() ? key : group + QLatin1Char('/') + key;
}

const char *statusName(int status)
{
    switch (status) {
    case QSettings::AccessError:
        return "AccessError";
    case QSettings::FormatError:
        return "FormatError";
    default:
        return "Unknown";
    }
}

// A writer fills its lock file right after creating it.
constexpr qint64 EmptyLockAgeMs = 500;

// A writer killed between creating its lock file and filling it leaves an empty one, which the next
// write would take for a live writer's for 30 s. Before a write an empty lock is removed once it is
// older than a moment; a young one is given that moment to be filled or removed by its writer.
void removeEmptyLock(const QString &iniPath)
{
    const QString lockPath = iniPath + QStringLiteral(".lock");
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const QFileInfo lock(lockPath);
        if (!lock.exists() || lock.size() > 0)
            return;
        const qint64 age = std::abs(lock.lastModified().msecsTo(QDateTime::currentDateTime()));
        if (age >= EmptyLockAgeMs || waited.elapsed() >= EmptyLockAgeMs) {
            if (QFile::remove(lockPath))
                qWarning() << "AppSettings: removed the empty lock file" << lockPath
                           << "of a writer that ended before filling it";
            return;
        }
        QThread::msleep(20);
    }
}

// Why the system refuses to write the file: the steps of QSettings' write taken in turn, the file
// opened for writing where it exists, then a new file in its folder (where the lock file and the
// replacement are made). The first refusal is the one the write met.
AppSettings::WriteProblem probeWrite(const QString &iniPath, int status)
{
    using Problem = AppSettings::WriteProblem;
    const QFileInfo info(iniPath);
    if (info.isDir()) {
        QFile file(iniPath);
        file.open(QIODevice::ReadWrite);
        return {file.errorString(), Problem::FolderInPlace};
    }
    if (info.exists()) {
        QFile file(iniPath);
        if (!file.open(QIODevice::ReadWrite)) // never truncates
            return {file.errorString(), Problem::FileReadOnly};
    }
    QTemporaryFile beside(info.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    if (!beside.open())
        return {beside.errorString(), info.dir().exists() ? Problem::FolderReadOnly : Problem::Other};
    // Nothing refused now (a full disk, a passing fault): all that is known.
    return {QStringLiteral("the write did not complete (%1)").arg(QLatin1String(statusName(status))),
            Problem::Other};
}

} // namespace

AppSettings::AppSettings()
{
    // The application directory, not the working directory: the same file wherever we start from.
    const QString dir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    m_iniPath = QDir(dir).absoluteFilePath(QStringLiteral("korvu.ini"));
    // Last sync while Qt is still alive: when the application object goes away.
    if (QCoreApplication::instance())
        qAddPostRoutine(&AppSettings::syncAtExit);
}

AppSettings &AppSettings::instance()
{
    // Never destroyed: worker threads may still read settings while the process ends.
    static AppSettings *settings = new AppSettings;
    return *settings;
}

void AppSettings::syncAtExit()
{
    AppSettings &s = instance();
    QMutexLocker lock(&s.m_mutex);
    if (!s.m_pending.isEmpty())
        s.writeOwn({}, lock);
    else
        QSettings(s.m_iniPath, QSettings::IniFormat).sync();
}

QVariant AppSettings::value(const QString &group, const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker lock(&m_mutex);
    const QString full = fullKey(group, key);
    if (const auto kept = m_pending.constFind(full); kept != m_pending.constEnd())
        return kept->isValid() ? *kept : defaultValue;
    QSettings settings(m_iniPath, QSettings::IniFormat);
    return settings.value(full, defaultValue);
}

bool AppSettings::setValue(const QString &group, const QString &key, const QVariant &value)
{
    QMutexLocker lock(&m_mutex);
    const int status = writeOwn({{group, key, value}}, lock);
    noteWrite(status, lock);
    return status == QSettings::NoError;
}

bool AppSettings::setValues(const QList<Entry> &entries)
{
    QMutexLocker lock(&m_mutex);
    const int status = writeOwn(entries, lock);
    noteWrite(status, lock);
    return status == QSettings::NoError;
}

int AppSettings::writeOwn(const QList<Entry> &entries, QMutexLocker<QMutex> &)
{
    // The file's values of keys about to be kept for the first time, should the write fail.
    QMap<QString, QVariant> was;
    {
        const QSettings file(m_iniPath, QSettings::IniFormat);
        for (const Entry &e : entries) {
            const QString full = fullKey(e.group, e.key);
            if (!m_pending.contains(full))
                was.insert(full, file.contains(full) ? file.value(full) : QVariant());
        }
    }
    const int status = writeEntries(m_iniPath, entries, m_pending);
    if (status == QSettings::NoError) {
        m_pending.clear();
        m_pendingWas.clear();
    } else {
        for (const Entry &e : entries) {
            const QString full = fullKey(e.group, e.key);
            if (!m_pending.contains(full))
                m_pendingWas.insert(full, was.value(full));
            m_pending.insert(full, e.value);
        }
    }
    return status;
}

void AppSettings::dropPending(const QList<Entry> &entries)
{
    QMutexLocker lock(&m_mutex);
    // Kept as the file's own values: Qt's settings objects may hold the dropped changes too, and
    // the next write that works puts the file's values over them.
    for (const Entry &e : entries) {
        const QString full = fullKey(e.group, e.key);
        if (m_pending.contains(full))
            m_pending.insert(full, m_pendingWas.value(full));
    }
}

void AppSettings::noteWrite(int status, QMutexLocker<QMutex> &lock)
{
    const WriteProblem problem =
        status == QSettings::NoError ? WriteProblem() : probeWrite(m_iniPath, status);
    if (problem == m_writeProblem)
        return;
    m_writeProblem = problem;
    const QString path = m_iniPath;
    // Told without the lock: a receiver on this thread may read the settings.
    lock.unlock();
    if (problem.cause == WriteProblem::None)
        emit m_events.writeRecovered(path);
    else
        emit m_events.writeFailed(path, problem.reason, problem.cause);
    lock.relock();
}

AppSettings::WriteProblem AppSettings::writeProblem() const
{
    QMutexLocker lock(&m_mutex);
    return m_writeProblem;
}

int AppSettings::pendingChanges() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_pending.size());
}

bool AppSettings::setValuesIn(const QString &iniPath, const QList<Entry> &entries)
{
    const QFileInfo file(iniPath);
    const QFileInfo own(instance().fileName());
    if (file.absoluteFilePath() == own.absoluteFilePath() ||
        (file.exists() && file.canonicalFilePath() == own.canonicalFilePath()))
        return instance().setValues(entries);
    return writeEntries(file.absoluteFilePath(), entries) == QSettings::NoError;
}

int AppSettings::writeEntries(const QString &iniPath, const QList<Entry> &entries,
                              const QMap<QString, QVariant> &pending)
{
    removeEmptyLock(iniPath);
    QSettings settings(iniPath, QSettings::IniFormat);
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
        if (it->isValid())
            settings.setValue(it.key(), *it);
        else
            settings.remove(it.key());
    }
    QStringList keys = entries.isEmpty() ? pending.keys() : QStringList();
    for (const Entry &e : entries) {
        const QString full = fullKey(e.group, e.key);
        keys.append(full);
        if (e.value.isValid())
            settings.setValue(full, e.value);
        else
            settings.remove(full);
    }
    settings.sync();
    const QSettings::Status status = settings.status();
    if (status != QSettings::NoError) {
        // One key as itself, a set as the list of its keys.
        if (keys.size() == 1)
            qWarning() << "AppSettings: write FAILED for" << keys.first() << "to" << iniPath
                       << "status=" << statusName(status);
        else
            qWarning() << "AppSettings: write FAILED for" << keys << "to" << iniPath
                       << "status=" << statusName(status);
    }
    return status;
}

bool AppSettings::contains(const QString &group, const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const QString full = fullKey(group, key);
    if (const auto kept = m_pending.constFind(full); kept != m_pending.constEnd())
        return kept->isValid();
    QSettings settings(m_iniPath, QSettings::IniFormat);
    return settings.contains(full);
}

void AppSettings::remove(const QString &group, const QString &key)
{
    QMutexLocker lock(&m_mutex);
    const bool hadPending = !m_pending.isEmpty();
    const int status = writeOwn({{group, key, QVariant()}}, lock);
    // Removing a key the file does not hold writes nothing: only a failure, or changes kept from
    // failed writes reaching the file, say something.
    if (status != QSettings::NoError || hadPending)
        noteWrite(status, lock);
}

QString AppSettings::fileName() const
{
    QMutexLocker lock(&m_mutex);
    return m_iniPath;
}

void AppSettings::sync()
{
    QMutexLocker lock(&m_mutex);
    if (m_pending.isEmpty()) {
        QSettings(m_iniPath, QSettings::IniFormat).sync();
        return;
    }
    noteWrite(writeOwn({}, lock), lock);
}

void AppSettings::setFileName(const QString &iniPath)
{
    QMutexLocker lock(&m_mutex);
    m_iniPath = QFileInfo(iniPath).absoluteFilePath();
    // Another file: nothing is known of it yet, and changes kept for the old one do not belong to it.
    m_writeProblem = WriteProblem();
    m_pending.clear();
    m_pendingWas.clear();
}
