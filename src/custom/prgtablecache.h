#pragma once
#include <QString>

#include <map>
#include <memory>

class PRGTable;

// ECU tables read once per window. A table that could not be read is tried again on the next request.
class PrgTableCache
{
public:
    explicit PrgTableCache(const char *logCategory);
    ~PrgTableCache();

    // The table of the ECU file (file name with ".prg") in the ECU folder, or null.
    const PRGTable *get(const QString &fileName, const QString &tableName);

private:
    const char *m_logCategory;
    std::map<QString, std::unique_ptr<PRGTable>> m_tables;
};
