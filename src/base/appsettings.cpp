#include "appsettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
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
    QSettings(s.m_iniPath, QSettings::IniFormat).sync();
}

QVariant AppSettings::value(const QString &group, const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker lock(&m_mutex);
    QSettings settings(m_iniPath, QSettings::IniFormat);
    return settings.value(fullKey(group, key), defaultValue);
}

bool AppSettings::setValue(const QString &group, const QString &key, const QVariant &value)
{
    QMutexLocker lock(&m_mutex);
    removeEmptyLock(m_iniPath);
    QSettings::Status status = QSettings::NoError;
    {
        QSettings settings(m_iniPath, QSettings::IniFormat);
        const QString full = fullKey(group, key);
        settings.setValue(full, value);
        settings.sync();
        status = settings.status();
        if (status != QSettings::NoError)
            qWarning() << "AppSettings: write FAILED for" << full << "to" << m_iniPath
                       << "status=" << statusName(status);
    }
    noteWrite(status, lock);
    return status == QSettings::NoError;
}

bool AppSettings::setValues(const QList<Entry> &entries)
{
    QMutexLocker lock(&m_mutex);
    const int status = writeEntries(m_iniPath, entries);
    noteWrite(status, lock);
    return status == QSettings::NoError;
}

void AppSettings::noteWrite(int status, QMutexLocker<QMutex> &lock)
{
    const QString problem =
        status == QSettings::NoError ? QString() : QString::fromLatin1(statusName(status));
    if (problem == m_writeProblem)
        return;
    const bool failed = m_writeProblem.isEmpty();
    m_writeProblem = problem;
    const QString path = m_iniPath;
    // Told without the lock: a receiver on this thread may read the settings.
    lock.unlock();
    if (problem.isEmpty())
        emit m_events.writeRecovered(path);
    else if (failed)
        emit m_events.writeFailed(path, problem);
    lock.relock();
}

QString AppSettings::writeProblem() const
{
    QMutexLocker lock(&m_mutex);
    return m_writeProblem;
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

int AppSettings::writeEntries(const QString &iniPath, const QList<Entry> &entries)
{
    removeEmptyLock(iniPath);
    QSettings settings(iniPath, QSettings::IniFormat);
    QStringList keys;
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
    if (status != QSettings::NoError)
        qWarning() << "AppSettings: write FAILED for" << keys << "to" << iniPath
                   << "status=" << statusName(status);
    return status;
}

bool AppSettings::contains(const QString &group, const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    QSettings settings(m_iniPath, QSettings::IniFormat);
    return settings.contains(fullKey(group, key));
}

void AppSettings::remove(const QString &group, const QString &key)
{
    QMutexLocker lock(&m_mutex);
    removeEmptyLock(m_iniPath);
    QSettings::Status status = QSettings::NoError;
    {
        QSettings settings(m_iniPath, QSettings::IniFormat);
        settings.remove(fullKey(group, key));
        settings.sync();
        status = settings.status();
    }
    // Removing a key the file does not hold writes nothing: only a failure says something.
    if (status != QSettings::NoError)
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
    QSettings(m_iniPath, QSettings::IniFormat).sync();
}

void AppSettings::setFileName(const QString &iniPath)
{
    QMutexLocker lock(&m_mutex);
    m_iniPath = QFileInfo(iniPath).absoluteFilePath();
    m_writeProblem.clear(); // another file: nothing is known of it yet
}
