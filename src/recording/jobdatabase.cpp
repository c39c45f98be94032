#include "recording/jobdatabase.h"
#include "base/klog.h"
#include "jobs/jobtext.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <cmath>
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
    const QString text = JobText::toText(bytes);
    return text.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(text);
}

} // namespace

const char *const JobDatabase::schemaStatements[7] = {
    "CREATE TABLE IF NOT EXISTS jobs (id INTEGER PRIMARY KEY AUTOINCREMENT,prgName TEXT,name TEXT,"
    "displayname TEXT,startTime INTEGER,endTime INTEGER,runningTime INTEGER,virtualName TEXT)",
    "CREATE TABLE IF NOT EXISTS result_definitions (id INTEGER PRIMARY KEY AUTOINCREMENT,jobId INTEGER NOT "
    "NULL,idx INTEGER NOT NULL,name TEXT NOT NULL,unit TEXT,UNIQUE(jobId, idx),UNIQUE(jobId, name))",
    "CREATE TABLE IF NOT EXISTS job_executions (id INTEGER PRIMARY KEY AUTOINCREMENT,jobId INTEGER NOT "
    "NULL,jobNum INTEGER NOT NULL,ts INTEGER NOT NULL,vals TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_jobs_active ON jobs(prgName, name) WHERE endTime=0",
    "CREATE INDEX IF NOT EXISTS idx_executions_jobid ON job_executions(jobId, jobNum)",
    "CREATE INDEX IF NOT EXISTS idx_definitions_jobid ON result_definitions(jobId)",
    "CREATE INDEX IF NOT EXISTS idx_jobs_startTime ON jobs(startTime)",
};

JobDatabase::JobDatabase(const QString &connectionName) : m_name(connectionName) {}

JobDatabase::~JobDatabase()
{
    close();
}

bool JobDatabase::open(const QString &path, Role role)
{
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

    bool ok = true;
    for (const char *statement : schemaStatements)
        ok = exec(QString::fromLatin1(statement)) && ok;
    if (role == Role::SetUp || !ok)
        return ok;

    ok = prepare(m_insertJob,
                 QStringLiteral("INSERT INTO jobs (prgName, name, displayName, startTime, endTime, "
                                "runningTime, virtualName) VALUES (?,?,?,?,?,?,?)")) &&
         prepare(m_closeJob, QStringLiteral("UPDATE jobs SET endTime = MAX(?, startTime) WHERE id = ?")) &&
         prepare(m_findJob, QStringLiteral("SELECT id FROM jobs WHERE prgName = ? AND name = ? AND "
                                           "IFNULL(virtualName, '') = ? AND endTime = 0")) &&
         prepare(m_findIdleJob,
                 QStringLiteral(
                     "SELECT id FROM jobs WHERE prgName = ? AND name = ? AND IFNULL(virtualName, '') = ? "
                     "AND endTime = 0 AND startTime < ? AND NOT EXISTS (SELECT 1 FROM job_executions "
                     "WHERE job_executions.jobId = jobs.id AND ts >= ?) ORDER BY id DESC")) &&
         prepare(
             m_insertDefinition,
             QStringLiteral(
                 "INSERT OR IGNORE INTO result_definitions (jobId, idx, name, unit) VALUES (?, ?, ?, ?)")) &&
         prepare(m_insertExecution,
                 QStringLiteral("INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES (?, ?, ?, ?)"));
    if (ok) {
        const QVariant handle = m_db.driver()->handle();
        if (handle.isValid() && std::strcmp(handle.typeName(), "sqlite3*") == 0) {
            sqlite3 *connection = *static_cast<sqlite3 *const *>(handle.constData());
            const auto prepareDirect = [connection](const char *sql, sqlite3_stmt **statement) {
                if (sqlite3_prepare_v2(connection, sql, -1, statement, nullptr) != SQLITE_OK) {
                    sqlite3_finalize(*statement);
                    *statement = nullptr;
                }
            };
            if (connection) {
                prepareDirect("INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES (?, ?, ?, ?)",
                              &m_insertExecutionDirect);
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
    for (sqlite3_stmt **statement : {&m_insertExecutionDirect, &m_beginDirect, &m_commitDirect}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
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
    return q.exec(sql) || fail(q);
}

bool JobDatabase::prepare(QSqlQuery &query, const QString &sql)
{
    query = QSqlQuery(m_db);
    return query.prepare(sql) || fail(query);
}

bool JobDatabase::fail(const QSqlQuery &query)
{
    return fail(query.lastError());
}

bool JobDatabase::fail(const QSqlError &error)
{
    m_lastError = error.text();
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    m_lastErrorCode = ok ? code : -1;
    return false;
}

bool JobDatabase::lastErrorIsFileProblem() const
{
    if (!isOpen())
        return true;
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
    return q.numRowsAffected();
}

qint64 JobDatabase::findActiveJob(const CJob &job)
{
    QSqlQuery &q = m_findJob;
    q.addBindValue(textValue(job.ecu));
    q.addBindValue(textValue(job.jobName));
    q.addBindValue(textValue(job.virtualName));
    if (!q.exec()) {
        fail(q);
        return -2;
    }
    const qint64 id = q.next() ? q.value(0).toLongLong() : -1;
    q.finish();
    return id;
}

qint64 JobDatabase::findIdleActiveJob(const CJob &job, qint64 sinceMs)
{
    QSqlQuery &q = m_findIdleJob;
    q.addBindValue(textValue(job.ecu));
    q.addBindValue(textValue(job.jobName));
    q.addBindValue(textValue(job.virtualName));
    q.addBindValue(sinceMs);
    q.addBindValue(sinceMs);
    if (!q.exec()) {
        fail(q);
        return -2;
    }
    const qint64 id = q.next() ? q.value(0).toLongLong() : -1;
    q.finish();
    return id;
}

bool JobDatabase::insertDefinitions(qint64 jobId, const CJob &job)
{
    QSqlQuery &q = m_insertDefinition;
    bool ok = true;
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
    if (!q.prepare(QStringLiteral("SELECT idx, name FROM result_definitions WHERE jobId = ? ORDER BY idx")))
        return fail(q);
    q.addBindValue(jobId);
    if (!q.exec())
        return fail(q);
    while (q.next())
        definitions->append({q.value(0).toInt(), q.value(1).toString().toUtf8()});
    return true;
}

bool JobDatabase::insertExecution(qint64 jobId, qint64 jobNum, qint64 timeMs, QByteArrayView vals)
{
    sqlite3_stmt *st = m_insertExecutionDirect;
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
    sqlite3_bind_text(st, 4, vals.data(), int(vals.size()), SQLITE_STATIC);
    const bool ok = stepDirect(st);
    sqlite3_clear_bindings(st);
    return ok;
}

bool JobDatabase::insertExecutions(const QVariantList &jobIds, const QVariantList &jobNums,
                                   const QVariantList &times, const QVariantList &vals)
{
    QSqlQuery &q = m_insertExecution;
    q.addBindValue(jobIds);
    q.addBindValue(jobNums);
    q.addBindValue(times);
    q.addBindValue(vals);
    return q.execBatch() || fail(q);
}

int JobDatabase::closeOpenJobs(qint64 endMs)
{
    QSqlQuery open(m_db);
    if (!open.exec(QStringLiteral("SELECT id FROM jobs WHERE endTime = 0"))) {
        fail(open);
        KLOG_ERROR("DB", "stop(): failed to query open jobs: %s", qUtf8Printable(m_lastError));
        return -1;
    }
    QList<qint64> ids;
    while (open.next())
        ids.append(open.value(0).toLongLong());
    open.finish();
    return closeOpenJobs(ids, endMs);
}

int JobDatabase::closeOpenJobs(const QList<qint64> &ids, qint64 endMs)
{
    QSqlQuery stillOpen(m_db);
    stillOpen.prepare(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE id = ? AND endTime = 0"));

    QSqlQuery count(m_db);
    QSqlQuery change(m_db);
    count.prepare(QStringLiteral("SELECT COUNT(*) FROM job_executions WHERE jobId = ?"));
    int handled = 0;
    for (qint64 id : ids) {
        stillOpen.addBindValue(id);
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
        if (executions != 0) {
            if (closeJob(id, endMs) < 0) {
                KLOG_ERROR("DB", "stop(): failed to close job row: %s", qUtf8Printable(m_lastError));
                return -1;
            }
        } else {
            change.prepare(QStringLiteral("DELETE FROM jobs WHERE id = ?"));
            change.addBindValue(id);
            if (!change.exec()) {
                fail(change);
                KLOG_ERROR("DB", "stop(): failed to delete empty job row: %s", qUtf8Printable(m_lastError));
                return -1;
            }
            change.prepare(QStringLiteral("DELETE FROM result_definitions WHERE jobId = ?"));
            change.addBindValue(id);
            change.exec();
        }
        ++handled;
    }
    return handled;
}

QString JobDatabase::fileNameForDate(const QDate &date)
{
    return QStringLiteral("%1_%2_%3.db")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

void JobDatabase::appendJsonString(QByteArray &out, const QByteArray &utf8)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (c < 0x20) {
                const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out.append(esc, sizeof esc);
            } else {
                out.append(ch);
            }
        }
    }
    out.append('"');
}

namespace {

bool isNumber(const CJobResult &r)
{
    switch (r.format) {
    case FormatChar:
    case FormatByte:
    case FormatInteger:
    case FormatWord:
    case FormatLong:
    case FormatDword:
    case FormatReal:
        return true;
    default:
        return false;
    }
}

// Room a value takes at most: a number in 32 bytes, a text escaped from UTF-8 (three bytes per
// UTF-16 unit at most, six per byte at most when escaped) and quoted.
qsizetype valueRoom(const CJobResult &r)
{
    return isNumber(r) ? 32 : 18 * r.valueText.size() + 2;
}

char *writeEscaped(char *p, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    switch (c) {
    case '"':
        *p++ = '\\';
        *p++ = '"';
        return p;
    case '\\':
        *p++ = '\\';
        *p++ = '\\';
        return p;
    case '\b':
        *p++ = '\\';
        *p++ = 'b';
        return p;
    case '\f':
        *p++ = '\\';
        *p++ = 'f';
        return p;
    case '\n':
        *p++ = '\\';
        *p++ = 'n';
        return p;
    case '\r':
        *p++ = '\\';
        *p++ = 'r';
        return p;
    case '\t':
        *p++ = '\\';
        *p++ = 't';
        return p;
    default:
        if (c < 0x20) {
            const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            std::memcpy(p, esc, sizeof esc);
            return p + sizeof esc;
        }
        *p++ = char(c);
        return p;
    }
}

// The JSON string of a text, as appendJsonString writes its UTF-8 bytes.
char *writeText(char *p, const QString &text)
{
    const QChar *chars = text.constData();
    const qsizetype n = text.size();
    bool ascii = true;
    for (qsizetype i = 0; i < n && ascii; ++i)
        ascii = chars[i].unicode() < 0x80;
    *p++ = '"';
    if (ascii) {
        for (qsizetype i = 0; i < n; ++i)
            p = writeEscaped(p, static_cast<unsigned char>(chars[i].unicode()));
    } else {
        const QByteArray utf8 = text.toUtf8();
        for (const char ch : utf8)
            p = writeEscaped(p, static_cast<unsigned char>(ch));
    }
    *p++ = '"';
    return p;
}

template <typename T> char *writeInteger(char *p, T value)
{
    return std::to_chars(p, p + 32, value).ptr;
}

// printf "%.15g" without the locale's decimal separator; JSON has no form for NaN and infinities.
char *writeReal(char *p, double value)
{
    if (!std::isfinite(value)) {
        std::memcpy(p, "null", 4);
        return p + 4;
    }
    return std::to_chars(p, p + 32, value, std::chars_format::general, 15).ptr;
}

char *writeValue(char *p, const CJobResult &r)
{
    switch (r.format) {
    case FormatChar:
        return writeInteger(p, int(r.charValue));
    case FormatByte:
        return writeInteger(p, unsigned(r.byteValue));
    case FormatInteger:
        return writeInteger(p, int(r.intValue));
    case FormatWord:
        return writeInteger(p, unsigned(r.wordValue));
    case FormatLong:
        return writeInteger(p, r.longValue);
    case FormatDword:
        return writeInteger(p, r.dwordValue);
    case FormatReal:
        return writeReal(p, r.realValue);
    default:
        return writeText(p, r.valueText);
    }
}

} // namespace

void JobDatabase::appendJsonString(QByteArray &out, const QString &text)
{
    const qsizetype start = out.size();
    out.resize(start + 18 * text.size() + 2);
    char *end = writeText(out.data() + start, text);
    out.truncate(end - out.constData());
}

void JobDatabase::appendValues(QByteArray &out, const CJob &job)
{
    // Written in place: room for the longest form first, the rest cut off at the end.
    qsizetype room = 2;
    for (const CJobResult &r : job.results)
        room += 1 + valueRoom(r);
    const qsizetype start = out.size();
    out.resize(start + room);
    char *p = out.data() + start;
    *p++ = '[';
    bool first = true;
    for (const CJobResult &r : job.results) {
        if (!first)
            *p++ = ',';
        first = false;
        p = writeValue(p, r);
    }
    *p++ = ']';
    out.truncate(p - out.constData());
}

void JobDatabase::appendValues(QByteArray &out, const CJob &job, const QList<int> &positions)
{
    int size = 0;
    for (const int p : positions)
        size = std::max(size, p + 1);
    QVarLengthArray<int, 64> at(size, -1);
    for (qsizetype i = 0; i < positions.size() && i < job.results.size(); ++i) {
        if (positions.at(i) >= 0)
            at[positions.at(i)] = int(i);
    }
    qsizetype room = 2;
    for (int p = 0; p < size; ++p)
        room += 1 + (at[p] < 0 ? 4 : valueRoom(job.results.at(at[p])));
    const qsizetype start = out.size();
    out.resize(start + room);
    char *w = out.data() + start;
    *w++ = '[';
    for (int p = 0; p < size; ++p) {
        if (p > 0)
            *w++ = ',';
        if (at[p] < 0) {
            std::memcpy(w, "null", 4);
            w += 4;
        } else {
            w = writeValue(w, job.results.at(at[p]));
        }
    }
    *w++ = ']';
    out.truncate(w - out.constData());
}

QByteArray JobDatabase::encodeValues(const CJob &job)
{
    QByteArray out;
    out.reserve(512);
    appendValues(out, job);
    return out;
}

QByteArray JobDatabase::encodeValues(const CJob &job, const QList<int> &positions)
{
    QByteArray out;
    out.reserve(512);
    appendValues(out, job, positions);
    return out;
}
