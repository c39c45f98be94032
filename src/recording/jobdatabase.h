#pragma once
#include "formats/dayformat.h"
#include "jobs/cjob.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

// One connection to a daily job database file (its shape: DayFormat). Owns its named QSqlDatabase
// connection and must be used on one thread only.
struct sqlite3_stmt;

class JobDatabase
{
public:
    enum class Role
    {
        SetUp,  // creates the schema; the file is switched to WAL
        Writer, // long-lived writer connection
    };

    explicit JobDatabase(const QString &connectionName);
    ~JobDatabase();
    JobDatabase(const JobDatabase &) = delete;
    JobDatabase &operator=(const JobDatabase &) = delete;

    // Opens the file and sends the role's PRAGMA statements and the schema statements.
    bool open(const QString &path, Role role);
    void close();
    bool isOpen() const;
    QString path() const { return m_path; }
    QString connectionName() const { return m_name; }
    QString lastError() const { return m_lastError; }
    // True when the last failure concerns the file as a whole (cannot be opened, read-only, full, busy,
    // I/O error, damaged) rather than one statement: retrying the same work elsewhere in the batch is
    // pointless then.
    bool lastErrorIsFileProblem() const;

    bool beginTransaction();
    bool commit();
    void rollback();

    // Inserts an active row (endTime 0); returns its id or -1.
    qint64 insertJob(const CJob &job, qint64 startMs);
    // Sets endTime (never below startTime); returns the rows changed or -1 on failure.
    int closeJob(qint64 id, qint64 endMs);
    // Active row of the job by ECU, job name and virtual name; -1 when there is none, -2 on failure.
    qint64 findActiveJob(const CJob &job);
    // The same among rows nobody writes any more: started before sinceMs and without an execution
    // of sinceMs or later (a row another running recorder writes is not one to take over).
    qint64 findIdleActiveJob(const CJob &job, qint64 sinceMs);
    // One definition per result name of the run (INSERT OR IGNORE); false on a failed insert.
    bool insertDefinitions(qint64 jobId, const CJob &job);
    // One definition at a position (INSERT OR IGNORE); false on a failed insert.
    bool insertDefinition(qint64 jobId, int idx, const QByteArray &name, const QByteArray &unit);
    // The stored definitions of a row as (idx, name); false on a failed query.
    bool readDefinitions(qint64 jobId, QList<QPair<int, QByteArray>> *definitions);
    // One execution row per list entry, as one batch.
    // One execution row; vals is its JSON text in UTF-8. Goes to SQLite directly: the Qt driver
    // would hand the text over as UTF-16 inside a QVariant and SQLite convert it back.
    bool insertExecution(qint64 jobId, qint64 jobNum, qint64 timeMs, QByteArrayView vals);
    bool insertExecutions(const QVariantList &jobIds, const QVariantList &jobNums, const QVariantList &times,
                          const QVariantList &vals);
    // Closes every active row of the file that has executions and deletes the others with their
    // definitions; returns the number of rows handled or -1 on failure.
    int closeOpenJobs(qint64 endMs);
    // The same for the listed rows only (those one recorder opened).
    int closeOpenJobs(const QList<qint64> &ids, qint64 endMs);

    // The file's shape, for callers that know the recorder only.
    static QString fileNameForDate(const QDate &date) { return DayFormat::fileNameForDate(date); }
    static QByteArray encodeValues(const CJob &job) { return DayFormat::encodeValues(job); }
    static QByteArray encodeValues(const CJob &job, const QList<int> &positions)
    {
        return DayFormat::encodeValues(job, positions);
    }

private:
    bool exec(const QString &sql);
    bool prepare(QSqlQuery &query, const char *sql);
    // Runs a statement that selects ids: the first, -1 when there is none, -2 on failure.
    qint64 firstId(QSqlQuery &query);
    bool fail(const QSqlQuery &query);
    bool fail(const QSqlError &error);
    void sendPragmas(const char *const *pragmas, int count);

    QString m_name;
    QString m_path;
    QString m_lastError;
    int m_lastErrorCode = 0; // SQLite result code; -1 for a failure without one
    QSqlDatabase m_db;
    QSqlQuery m_insertJob;
    QSqlQuery m_closeJob;
    QSqlQuery m_findJob;
    QSqlQuery m_findIdleJob;
    QSqlQuery m_insertDefinition;
    QSqlQuery m_insertExecution;
    bool stepDirect(sqlite3_stmt *statement);

    // Straight SQLite statements; null where the driver gives no handle (the Qt ones serve then).
    sqlite3_stmt *m_insertExecutionDirect = nullptr;
    sqlite3_stmt *m_beginDirect = nullptr;
    sqlite3_stmt *m_commitDirect = nullptr;
};
