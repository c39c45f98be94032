#pragma once
#include <QByteArray>
#include <QString>

#include <string_view>

struct sqlite3;
struct sqlite3_stmt;
class LoaderControl;

// A read-only connection to a day database for a loader thread. Never writes to the file (the
// journal mode stays as the recorder set it); a lock held by the recorder is waited for up to
// 5000 ms, and the loader's abort ends that wait and any running statement.
class HistoryDatabase
{
public:
    // interruptible: the control's abort interrupts this connection's statements (one connection
    // per control); others end their busy waits on the abort only.
    explicit HistoryDatabase(LoaderControl *control, bool interruptible = true);
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase &) = delete;
    HistoryDatabase &operator=(const HistoryDatabase &) = delete;

    bool open(const QString &path);
    void close();
    QString path() const { return m_path; }
    // The last SQLite error text.
    QString errorText() const;

    // One prepared statement of this connection.
    class Statement
    {
    public:
        Statement() = default;
        ~Statement();
        Statement(const Statement &) = delete;
        Statement &operator=(const Statement &) = delete;

        bool prepare(HistoryDatabase &db, const char *sql);
        void bind(int index, qint64 value);
        // SQLITE_ROW, SQLITE_DONE or an error code.
        int step();
        void reset();
        void finalize();

        bool isNull(int column) const;
        bool isInteger(int column) const;
        qint64 integer(int column) const;
        std::string_view text(int column) const;
        QString string(int column) const;

    private:
        sqlite3_stmt *m_stmt = nullptr;
    };

    // Runs a statement whose rows are not wanted; false on failure.
    bool exec(const char *sql);

private:
    static int busyHandler(void *self, int count);

    LoaderControl *m_control;
    bool m_interruptible = true;
    sqlite3 *m_db = nullptr;
    QString m_path;
    QString m_openError;
};
