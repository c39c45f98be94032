#pragma once
#include "jobs/cjob.h"

#include <QMap>
#include <QObject>
#include <QString>

// Keyed view of one job's results: the results worth showing, numbered by position. Unit
// ("_EINH") and info ("_INFO") results are left out; the unit text of each "_EINH" result is
// written into the unit of its "_WERT" result, in the job itself.
class JobResultListProcessor : public QObject
{
    Q_OBJECT
public:
    explicit JobResultListProcessor(QObject *parent = nullptr);

    // Rebuilds the views from the job and writes the units of its value results into it.
    void processJob(CJob &job);

    QMap<QString, int> keys() const { return m_keys; }
    QMap<int, CJobResult> entries() const { return m_entries; }
    int count() const { return m_count; }
    // An empty result for a position that is not there.
    CJobResult resultAt(int position) const { return m_entries.value(position); }

    // With keepUnits the units already in the job stay as they are.
    void setKeepUnits(bool keep) { m_keepUnits = keep; }
    bool keepUnits() const { return m_keepUnits; }

private:
    QMap<QString, int> m_keys;
    QMap<int, CJobResult> m_entries;
    int m_count = 0;
    bool m_keepUnits = false;
};
