/*
 * Builds positional and name views of a job's results in two passes. The first pass indexes every
 * result by name; the second skips unit and info results and fills each value result's unit from
 * its matching unit result.
 */
#include "jobs/jobresultlistprocessor.h"

#include "jobs/jobtext.h"

#include <QHash>

JobResultListProcessor::JobResultListProcessor(QObject *parent) : QObject(parent) {}

void JobResultListProcessor::processJob(CJob &job)
{
    // When two results share a name, the later index wins.
    QHash<QString, int> byName;
    for (int i = 0; i < job.resultCount(); ++i)
        byName.insert(JobText::toText(job.resultPtr(i)->name), i);

    m_entries.clear();
    m_keys.clear();
    int position = 0;
    for (int i = 0; i < job.resultCount(); ++i) {
        CJobResult result = job.resultAt(i);
        const QString name = JobText::toText(result.name);
        if (name.endsWith(QLatin1String("_EINH")) || name.endsWith(QLatin1String("_INFO")))
            continue;
        if (name.endsWith(QLatin1String("_WERT")) && !m_keepUnits) {
            // For example, "RPM_WERT" takes its unit from "RPM_EINH"; when there is no such
            // result, the unit is cleared.
            const auto unit = byName.constFind(name.left(name.size() - 5) + QLatin1String("_EINH"));
            result.unit = unit == byName.cend() ? QByteArray() : job.resultPtr(*unit)->valueText.toUtf8();
            job.setResult(result, i);
        }
        m_entries.insert(position, result);
        m_keys.insert(name, position);
        ++position;
    }
    m_count = position;
}
