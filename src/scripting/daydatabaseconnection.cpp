/*
 * Opens one SQLite day database read-only under a connection name built from the purpose, the
 * current thread's id in hex and a process-wide counter. The destructor closes the connection and
 * removes that name again. dayDatabases lists the folder's matching files.
 */
#include "scripting/daydatabaseconnection.h"
#include "formats/dayformat.h"

#include <QDir>
#include <QThread>

#include <atomic>

namespace {

// The counter is atomic, so connections made on different threads still get distinct numbers.
std::atomic<quint64> g_nextConnection{0};

} // namespace

DayDatabaseConnection::DayDatabaseConnection(const QString &purpose, const QString &path)
    : m_name(QStringLiteral("%1_%2_%3")
                 .arg(purpose)
                 .arg(quintptr(QThread::currentThreadId()), 0, 16)
                 .arg(++g_nextConnection))
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    // The database is opened read-only and waits up to 5000 ms on a lock before failing.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    m_db.setDatabaseName(path);
    m_open = m_db.open();
}

DayDatabaseConnection::~DayDatabaseConnection()
{
    m_db.close();
    // Qt warns if a connection is removed while a handle still refers to it.
    m_db = QSqlDatabase(); // the last handle goes before the name is removed
    QSqlDatabase::removeDatabase(m_name);
}

QFileInfoList DayDatabaseConnection::dayDatabases(const QString &folder)
{
    return QDir(folder).entryInfoList({QLatin1String(DayFormat::fileNameFilter)}, QDir::Files, QDir::Time);
}
