/*
 * Opens an SQLite file read-write through the C API and turns query results into Qt values. The
 * constructor opens the file and records any failure in the error text. rows runs one statement
 * and collects every row; value and count build on it, and exec runs statements that return
 * nothing. Each call replaces the error text, so error() describes only the latest call.
 */
#pragma once
// An independent reader of SQLite files: SQLite's own C API, no Qt SQL driver involved.
#include <QList>
#include <QString>
#include <QVariant>

#include <sqlite3.h>

class SqliteReader
{
public:
    explicit SqliteReader(const QString &path)
    {
        // No create flag is passed, so a missing file fails here instead of becoming an empty
        // database. The handle can be set even when the open fails, which is why the message is
        // read from it before it is closed.
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
            sqlite3_close(m_db);
            m_db = nullptr;
            return;
        }
        // Waits up to 10 s for locks held by another connection rather than failing at once with
        // SQLITE_BUSY.
        sqlite3_busy_timeout(m_db, 10000);
    }
    // sqlite3_close accepts a null handle, so a failed open needs no check here.
    ~SqliteReader() { sqlite3_close(m_db); }
    SqliteReader(const SqliteReader &) = delete;
    SqliteReader &operator=(const SqliteReader &) = delete;

    bool isOpen() const { return m_db != nullptr; }
    QString error() const { return m_error; }

    // Every row of a statement; integers as qint64, reals as double, texts as QString, NULL as QVariant().
    QList<QVariantList> rows(const QString &sql)
    {
        QList<QVariantList> out;
        m_error.clear();
        if (!m_db) {
            m_error = QStringLiteral("not open");
            return out;
        }
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
            return out;
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            QVariantList row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                switch (sqlite3_column_type(st, i)) {
                case SQLITE_INTEGER:
                    row.append(qint64(sqlite3_column_int64(st, i)));
                    break;
                case SQLITE_FLOAT:
                    row.append(sqlite3_column_double(st, i));
                    break;
                case SQLITE_NULL:
                    row.append(QVariant());
                    break;
                // TEXT and BLOB both end here, so blob bytes are also read as UTF-8 text.
                default:
                    row.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i)),
                                                 sqlite3_column_bytes(st, i)));
                }
            }
            out.append(row);
        }
        // Any code other than SQLITE_DONE is an error, but the rows read before it are still
        // returned.
        if (rc != SQLITE_DONE)
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_finalize(st);
        return out;
    }

    // First column of the first row.
    QVariant value(const QString &sql)
    {
        const QList<QVariantList> r = rows(sql);
        // No row or no column gives an invalid QVariant, which count then turns into 0.
        return r.isEmpty() || r.first().isEmpty() ? QVariant() : r.first().first();
    }
    qint64 count(const QString &sql) { return value(sql).toLongLong(); }

    // Runs a statement that returns nothing (used to set up faults).
    bool exec(const QString &sql)
    {
        char *msg = nullptr;
        const bool ok =
            m_db && sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &msg) == SQLITE_OK;
        // The message is allocated by SQLite and freed after copying. On success it stays null and
        // the error text is cleared.
        m_error = msg ? QString::fromUtf8(msg) : QString();
        sqlite3_free(msg);
        return ok;
    }

private:
    sqlite3 *m_db = nullptr;
    QString m_error;
};
