/*
 * Wraps a SQLite connection opened read-only, without SQLite's own mutex, for use by one thread,
 * and gives its prepared statements a scoped lifetime. The busy handler retries a locked database
 * in 10 ms steps until 5000 ms have passed. When a LoaderControl is given, the handler sleeps
 * through the control so that an abort cuts the wait short. An interruptible connection is
 * registered with the control only while it is open.
 */
#include "history/historydatabase.h"
#include "history/loadercontrol.h"

#include <sqlite3.h>

namespace {
// With 10 ms steps, the wait ends at the handler's 500th call.
constexpr int busyTimeoutMs = 5000;
constexpr int busyStepMs = 10;
} // namespace

HistoryDatabase::HistoryDatabase(LoaderControl *control, bool interruptible)
    : m_control(control), m_interruptible(interruptible)
{
}

HistoryDatabase::~HistoryDatabase()
{
    close();
}

bool HistoryDatabase::open(const QString &path)
{
    // Closing first lets one object be reopened on another file.
    close();
    m_path = path;
    const QByteArray name = path.toUtf8();
    const int rc =
        sqlite3_open_v2(name.constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle that carries the message. The text is kept
        // because errorText() has no connection to ask afterwards.
        m_openError = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return false;
    }
    sqlite3_busy_handler(m_db, &HistoryDatabase::busyHandler, this);
    // Plain result codes let callers compare against SQLITE_BUSY and the other primary codes.
    sqlite3_extended_result_codes(m_db, 0);
    if (m_control && m_interruptible)
        m_control->setInterruptTarget(m_db);
    return true;
}

void HistoryDatabase::close()
{
    if (!m_db)
        return;
    // The control drops the handle before it is closed, so an abort never reaches a closed
    // connection.
    if (m_control && m_interruptible)
        m_control->setInterruptTarget(nullptr);
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

QString HistoryDatabase::errorText() const
{
    if (!m_db)
        return m_openError;
    return QString::fromUtf8(sqlite3_errmsg(m_db));
}

bool HistoryDatabase::exec(const char *sql)
{
    return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

int HistoryDatabase::busyHandler(void *self, int count)
{
    auto *db = static_cast<HistoryDatabase *>(self);
    // count is the number of earlier calls for the same lock. Returning 0 ends the wait with
    // SQLITE_BUSY, for example at count 500 after about 5000 ms.
    if (count * busyStepMs >= busyTimeoutMs)
        return 0;
    if (!db->m_control) {
        sqlite3_sleep(busyStepMs);
        return 1;
    }
    // A false from pause ends the wait at once.
    return db->m_control->pause(busyStepMs) ? 1 : 0;
}

HistoryDatabase::Statement::~Statement()
{
    finalize();
}

bool HistoryDatabase::Statement::prepare(HistoryDatabase &db, const char *sql)
{
    finalize();
    return db.m_db && sqlite3_prepare_v2(db.m_db, sql, -1, &m_stmt, nullptr) == SQLITE_OK;
}

void HistoryDatabase::Statement::finalize()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
}

void HistoryDatabase::Statement::bind(int index, qint64 value)
{
    sqlite3_bind_int64(m_stmt, index, value);
}

int HistoryDatabase::Statement::step()
{
    // A statement that was never prepared gives SQLITE_MISUSE instead of passing null to SQLite.
    return m_stmt ? sqlite3_step(m_stmt) : SQLITE_MISUSE;
}

void HistoryDatabase::Statement::reset()
{
    if (m_stmt)
        sqlite3_reset(m_stmt);
}

bool HistoryDatabase::Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

bool HistoryDatabase::Statement::isInteger(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_INTEGER;
}

qint64 HistoryDatabase::Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

std::string_view HistoryDatabase::Statement::text(int column) const
{
    // The pointer is taken before the length, because SQLite counts the bytes of the converted
    // text. A NULL column gives an empty view, which stays valid until the next step, reset or
    // finalize.
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!p)
        return {};
    return std::string_view(p, size_t(sqlite3_column_bytes(m_stmt, column)));
}

QString HistoryDatabase::Statement::string(int column) const
{
    const std::string_view t = text(column);
    return QString::fromUtf8(t.data(), qsizetype(t.size()));
}
