#pragma once
#include <QFileInfoList>
#include <QSqlDatabase>
#include <QString>

// A read-only connection to one day database of the recorder, under a name no other call or
// thread uses; closed and removed when it goes out of scope. Opening never creates or changes a
// file, and a write lock of the recorder is waited for up to 5 s.
class DayDatabaseConnection
{
public:
    DayDatabaseConnection(const QString &purpose, const QString &path);
    ~DayDatabaseConnection();
    DayDatabaseConnection(const DayDatabaseConnection &) = delete;
    DayDatabaseConnection &operator=(const DayDatabaseConnection &) = delete;

    bool isOpen() const { return m_open; }
    // Valid while this object lives; queries on it must end before it does.
    QSqlDatabase database() const { return m_db; }

    // The *.db files of folder, most recently modified first.
    static QFileInfoList dayDatabases(const QString &folder);

private:
    QString m_name;
    QSqlDatabase m_db;
    bool m_open = false;
};
