#include "recording/jobdatabase.h"
#include "base/klog.h"
#include "formats/dayformat.h"
#include "jobs/jobtext.h"

#include <QSqlDriver>
#include <QSqlError>

#include <algorithm>
#include <cstring>
#include <sqlite3.h>

namespace {

const char *const setUpPragmas[] = {
    "PRAGMA synchronous = NORMAL", "PRAGMA journal_mode = WAL",  "PRAGMA temp_store = MEMORY",
    "PRAGMA cache_size = -16000",  "PRAGMA page_size = 4096",    "PRAGMA foreign_keys = OFF",
    "PRAGMA automatic_index = ON", "PRAGMA busy_timeout = 5000", "PRAGMA wal_autocheckpoint = 1000",
    "PRAGMA mmap_size = 67108864",
};

// The busy timeout comes first so that a file locked by another process is waited for.
const char *const writerPragmas[] = {
    "PRAGMA busy_timeout = 5000",   "PRAGMA synchronous = NORMAL", "PRAGMA journal_mode = WAL",
    "PRAGMA temp_store = MEMORY",   "PRAGMA cache_size = -16000",  "PRAGMA wal_autocheckpoint = 1000",
    "PRAGMA mmap_size = 268435456",
};

// Text columns never hold NULL: an empty string stays an empty string.
QVariant textValue(const QByteArray &bytes)
{
    // Keeps an empty text from being bound as NULL.
    const QString text = JobText::toText(bytes);
    return text.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(text);
}

// ECU, job name and virtual name: what tells one job's rows from another's.
void bindJobIdentity(QSqlQuery &q, const CJob &job)
{
    // The bind order must follow the placeholders of the findActiveJob and findIdleActiveJob
    // statements.
    q.addBindValue(textValue(job.ecu));
    q.addBindValue(textValue(job.jobName));
    q.addBindValue(textValue(job.virtualName));
}

} // namespace

JobDatabase::JobDatabase(const QString &connectionName) : m_name(connectionName) {}

JobDatabase::~JobDatabase()
{
    close();
}

bool JobDatabase::open(const QString &path, Role role)
{
    // Closing first frees the connection name for addDatabase and drops statements prepared on an
    // earlier connection.
    close();
    m_path = path;
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(path);
    // The caller reports a file that cannot be opened: it knows whether this is news.
    if (!m_db.open())
        return fail(m_db.lastError());
    if (role == Role::SetUp)
        sendPragmas(setUpPragmas, int(std::size(setUpPragmas)));
    else
        sendPragmas(writerPragmas, int(std::size(writerPragmas)));

    // Putting ok on the right keeps every schema statement running after one fails: exec is still
    // called, and ok stays false.
    bool ok = true;
    for (const char *statement : DayFormat::schemaStatements)
        ok = exec(QString::fromLatin1(statement)) && ok;
    // The set-up role only creates the schema and prepares nothing, so the insert and find methods
    // need a connection opened as a writer.
    if (role == Role::SetUp || !ok)
        return ok;

    ok = prepare(m_insertJob, DayFormat::Sql::insertJob) && prepare(m_closeJob, DayFormat::Sql::closeJob) &&
         prepare(m_findJob, DayFormat::Sql::findActiveJob) &&
         prepare(m_findIdleJob, DayFormat::Sql::findIdleActiveJob) &&
         prepare(m_insertDefinition, DayFormat::Sql::insertDefinition) &&
         prepare(m_insertExecution, DayFormat::Sql::insertExecution);
    if (ok) {
        const QVariant handle = m_db.driver()->handle();
        // The raw handle is used only when Qt reports it as a sqlite3 pointer; otherwise every
        // call goes through the prepared QSqlQuery objects.
        if (handle.isValid() && std::strcmp(handle.typeName(), "sqlite3*") == 0) {
            sqlite3 *connection = *static_cast<sqlite3 *const *>(handle.constData());
            const auto prepareDirect = [connection](const char *sql, sqlite3_stmt **statement) {
                // A failed prepare leaves the member null, which beginTransaction, commit and
                // insertExecution read as the cue to use the Qt path.
                if (sqlite3_prepare_v2(connection, sql, -1, statement, nullptr) != SQLITE_OK) {
                    sqlite3_finalize(*statement);
                    *statement = nullptr;
                }
            };
            if (connection) {
                prepareDirect(DayFormat::Sql::insertExecution, &m_insertExecutionDirect);
                // The driver would build a query object per transaction.
                prepareDirect("BEGIN", &m_beginDirect);
                prepareDirect("COMMIT", &m_commitDirect);
            }
        }
    }
    return ok;
}

void JobDatabase::close()
{
    // sqlite3_finalize accepts a null pointer, so statements that were never prepared need no
    // check; all are finalized before the connection closes.
    for (sqlite3_stmt **statement : {&m_insertExecutionDirect, &m_beginDirect, &m_commitDirect}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    // The queries are released before removeDatabase so that none still refers to the connection.
    m_insertJob = QSqlQuery();
    m_closeJob = QSqlQuery();
    m_findJob = QSqlQuery();
    m_findIdleJob = QSqlQuery();
    m_insertDefinition = QSqlQuery();
    m_insertExecution = QSqlQuery();
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
}

bool JobDatabase::isOpen() const
{
    return m_db.isValid() && m_db.isOpen();
}

void JobDatabase::sendPragmas(const char *const *pragmas, int count)
{
    QSqlQuery q(m_db);
    for (int i = 0; i < count; ++i)
        q.exec(QString::fromLatin1(pragmas[i]));
}

bool JobDatabase::exec(const QString &sql)
{
    QSqlQuery q(m_db);
    // fail always returns false, so a failed exec yields false after its error is recorded.
    return q.exec(sql) || fail(q);
}

bool JobDatabase::prepare(QSqlQuery &query, const char *sql)
{
    query = QSqlQuery(m_db);
    return query.prepare(QString::fromLatin1(sql)) || fail(query);
}

bool JobDatabase::fail(const QSqlQuery &query)
{
    return fail(query.lastError());
}

bool JobDatabase::fail(const QSqlError &error)
{
    m_lastError = error.text();
    bool ok = false;
    // nativeErrorCode is a string; one that is not a number stores -1, which
    // lastErrorIsFileProblem masks to 255 and so does not count as a file problem.
    const int code = error.nativeErrorCode().toInt(&ok);
    m_lastErrorCode = ok ? code : -1;
    return false;
}

bool JobDatabase::lastErrorIsFileProblem() const
{
    // A closed or never opened database always counts as a file problem.
    if (!isOpen())
        return true;
    // An extended code keeps its primary code in the low byte, so for instance SQLITE_IOERR_WRITE
    // also lands on the SQLITE_IOERR case.
    switch (m_lastErrorCode & 0xff) {
    case 3:  // SQLITE_PERM
    case 5:  // SQLITE_BUSY
    case 6:  // SQLITE_LOCKED
    case 7:  // SQLITE_NOMEM
    case 8:  // SQLITE_READONLY
    case 10: // SQLITE_IOERR
    case 11: // SQLITE_CORRUPT
    case 13: // SQLITE_FULL
    case 14: // SQLITE_CANTOPEN
    case 15: // SQLITE_PROTOCOL
    case 26: // SQLITE_NOTADB
        return true;
    default:
        return false;
    }
}

bool JobDatabase::stepDirect(sqlite3_stmt *statement)
{
    // Only SQLITE_DONE counts as success, since these statements return no rows; the reset on
    // every path lets the next call step the statement again.
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE) {
        sqlite3 *connection = sqlite3_db_handle(statement);
        m_lastError = QString::fromUtf8(sqlite3_errmsg(connection));
        m_lastErrorCode = sqlite3_extended_errcode(connection);
    }
    sqlite3_reset(statement);
    return rc == SQLITE_DONE;
}

bool JobDatabase::beginTransaction()
{
    // The direct statements run on the same sqlite3 connection as the Qt queries, so both paths
    // share one transaction.
    if (m_beginDirect && isOpen())
        return stepDirect(m_beginDirect);
    return m_db.transaction() || fail(m_db.lastError());
}

bool JobDatabase::commit()
{
    if (m_commitDirect && isOpen())
        return stepDirect(m_commitDirect);
    return m_db.commit() || fail(m_db.lastError());
}

void JobDatabase::rollback()
{
    if (isOpen())
        m_db.rollback();
}

qint64 JobDatabase::insertJob(const CJob &job, qint64 startMs)
{
    // The prepared query is reused; its binds are positional and must follow the placeholder order
    // of DayFormat's insertJob statement.
    QSqlQuery &q = m_insertJob;
    q.addBindValue(textValue(job.ecu));
    q.addBindValue(textValue(job.jobName));
    q.addBindValue(textValue(job.title));
    q.addBindValue(startMs);
    q.addBindValue(qint64(0));
    q.addBindValue(job.execTimeMs);
    q.addBindValue(textValue(job.virtualName));
    if (!q.exec()) {
        fail(q);
        return -1;
    }
    const QVariant id = q.lastInsertId();
    // -1 stands both for a failed insert and for a driver that reports no id.
    return id.isValid() ? id.toLongLong() : -1;
}

int JobDatabase::closeJob(qint64 id, qint64 endMs)
{
    QSqlQuery &q = m_closeJob;
    q.addBindValue(endMs);
    q.addBindValue(id);
    if (!q.exec()) {
        fail(q);
        return -1;
    }
    // 0 means no row had that id; -1 means the update failed.
    return q.numRowsAffected();
}

qint64 JobDatabase::findActiveJob(const CJob &job)
{
    QSqlQuery &q = m_findJob;
    bindJobIdentity(q, job);
    return firstId(q);
}

qint64 JobDatabase::findIdleActiveJob(const CJob &job, qint64 sinceMs)
{
    QSqlQuery &q = m_findIdleJob;
    bindJobIdentity(q, job);
    // The statement takes the same time bound at two placeholders.
    q.addBindValue(sinceMs);
    q.addBindValue(sinceMs);
    return firstId(q);
}

qint64 JobDatabase::firstId(QSqlQuery &q)
{
    if (!q.exec()) {
        fail(q);
        // -2 for a failed query keeps it apart from -1, which means no matching row.
        return -2;
    }
    const qint64 id = q.next() ? q.value(0).toLongLong() : -1;
    // finish releases the result set so the prepared statement can run again with new bindings.
    q.finish();
    return id;
}

bool JobDatabase::insertDefinitions(qint64 jobId, const CJob &job)
{
    QSqlQuery &q = m_insertDefinition;
    bool ok = true;
    // A failing result does not stop the loop: the remaining definitions are still tried, and the
    // return is false if any of them failed.
    for (int i = 0; i < job.results.size(); ++i) {
        const CJobResult &r = job.results.at(i);
        q.addBindValue(jobId);
        q.addBindValue(qint32(i));
        q.addBindValue(textValue(r.name));
        q.addBindValue(textValue(r.unit));
        if (!q.exec()) {
            ok = fail(q);
            KLOG_ERROR("DB", "_Error inserting definition: %s", qUtf8Printable(m_lastError));
        }
    }
    return ok;
}

bool JobDatabase::insertDefinition(qint64 jobId, int idx, const QByteArray &name, const QByteArray &unit)
{
    QSqlQuery &q = m_insertDefinition;
    q.addBindValue(jobId);
    q.addBindValue(qint32(idx));
    q.addBindValue(textValue(name));
    q.addBindValue(textValue(unit));
    if (q.exec())
        return true;
    fail(q);
    KLOG_ERROR("DB", "_Error inserting definition: %s", qUtf8Printable(m_lastError));
    return false;
}

bool JobDatabase::readDefinitions(qint64 jobId, QList<QPair<int, QByteArray>> *definitions)
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.prepare(QString::fromLatin1(DayFormat::Sql::definitions)))
        return fail(q);
    q.addBindValue(jobId);
    if (!q.exec())
        return fail(q);
    // Rows are appended after anything the caller's list already holds.
    while (q.next())
        definitions->append({q.value(0).toInt(), q.value(1).toString().toUtf8()});
    return true;
}

bool JobDatabase::insertExecution(qint64 jobId, qint64 jobNum, qint64 timeMs, QByteArrayView vals)
{
    sqlite3_stmt *st = m_insertExecutionDirect;
    // Without the direct statement the bytes reach the Qt query as a QString, converted once per
    // row.
    if (!st) {
        QSqlQuery &q = m_insertExecution;
        q.addBindValue(jobId);
        q.addBindValue(jobNum);
        q.addBindValue(timeMs);
        q.addBindValue(QString::fromUtf8(vals));
        return q.exec() || fail(q);
    }
    sqlite3_bind_int64(st, 1, jobId);
    sqlite3_bind_int64(st, 2, jobNum);
    sqlite3_bind_int64(st, 3, timeMs);
    // SQLITE_STATIC skips a copy; the bytes only have to stay valid until the step below, and
    // clear_bindings afterwards drops the pointer.
    sqlite3_bind_text(st, 4, vals.data(), int(vals.size()), SQLITE_STATIC);
    const bool ok = stepDirect(st);
    sqlite3_clear_bindings(st);
    return ok;
}

bool JobDatabase::insertExecutions(const QVariantList &jobIds, const QVariantList &jobNums,
                                   const QVariantList &times, const QVariantList &vals)
{
    QSqlQuery &q = m_insertExecution;
    // execBatch binds one list per placeholder, each list holding one value per execution row.
    q.addBindValue(jobIds);
    q.addBindValue(jobNums);
    q.addBindValue(times);
    q.addBindValue(vals);
    return q.execBatch() || fail(q);
}

int JobDatabase::closeOpenJobs(qint64 endMs)
{
    QSqlQuery open(m_db);
    if (!open.exec(QString::fromLatin1(DayFormat::Sql::activeJobIds))) {
        fail(open);
        KLOG_ERROR("DB", "stop(): failed to query open jobs: %s", qUtf8Printable(m_lastError));
        return -1;
    }
    QList<qint64> ids;
    // All ids are collected and the query finished before any row is changed, so no read cursor is
    // open during the updates and deletes.
    while (open.next())
        ids.append(open.value(0).toLongLong());
    open.finish();
    return closeOpenJobs(ids, endMs);
}

int JobDatabase::closeOpenJobs(const QList<qint64> &ids, qint64 endMs)
{
    QSqlQuery stillOpen(m_db);
    stillOpen.prepare(QString::fromLatin1(DayFormat::Sql::countActiveJob));

    QSqlQuery count(m_db);
    QSqlQuery change(m_db);
    count.prepare(QString::fromLatin1(DayFormat::Sql::countExecutions));
    int handled = 0;
    for (qint64 id : ids) {
        stillOpen.addBindValue(id);
        // Each id is checked again, since its job may have been closed after the list was made; a
        // job no longer active is skipped and not counted.
        if (!stillOpen.exec() || !stillOpen.next()) {
            fail(stillOpen);
            KLOG_ERROR("DB", "stop(): failed to query job row %lld: %s", id, qUtf8Printable(m_lastError));
            return -1;
        }
        const bool open = stillOpen.value(0).toLongLong() > 0;
        stillOpen.finish();
        if (!open)
            continue;
        count.addBindValue(id);
        if (!count.exec() || !count.next()) {
            fail(count);
            KLOG_ERROR("DB", "stop(): failed to count executions of job row %lld: %s", id,
                       qUtf8Printable(m_lastError));
            return -1;
        }
        const qint64 executions = count.value(0).toLongLong();
        count.finish();
        // A job with executions is closed at endMs; one without any is deleted along with its
        // definitions, so it leaves no row behind.
        if (executions != 0) {
            if (closeJob(id, endMs) < 0) {
                KLOG_ERROR("DB", "stop(): failed to close job row: %s", qUtf8Printable(m_lastError));
                return -1;
            }
        } else {
            change.prepare(QString::fromLatin1(DayFormat::Sql::deleteJob));
            change.addBindValue(id);
            if (!change.exec()) {
                fail(change);
                KLOG_ERROR("DB", "stop(): failed to delete empty job row: %s", qUtf8Printable(m_lastError));
                return -1;
            }
            change.prepare(QString::fromLatin1(DayFormat::Sql::deleteDefinitions));
            change.addBindValue(id);
            change.exec();
        }
        // handled counts closed and deleted jobs; any failure returns -1 at once, and the jobs
        // handled before it stay changed.
        ++handled;
    }
    return handled;
}
