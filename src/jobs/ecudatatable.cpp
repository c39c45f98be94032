/*
 * Holds one ECU data table built from a built-in text, plus the process-wide registry of those
 * texts. The registry is created on first use under a mutex and handed out as a copy, so callers
 * keep their copy after it is destroyed. loadTable chooses the text by the file's base name, and
 * parseText splits it into tab-separated rows of 17 fields, keeping every row in order and
 * grouping rows by telegram. getResultsByTelegram then hands one group to the caller.
 */
#include "jobs/ecudatatable.h"

#include "base/klog.h"
#include "jobs/cjob.h"

#include <QFileInfo>
#include <QMutex>

namespace {

constexpr const char *Log = "datatable";

QBasicMutex registryMutex;
QHash<QString, QString> *registry = nullptr;

} // namespace

QHash<QString, QString> builtInDataTables()
{
    QMutexLocker locker(&registryMutex);
    // Built lazily; after destroyBuiltInDataTables the next call builds it again.
    if (!registry) {
        registry = new QHash<QString, QString>;
        registerBuiltInDataTables(*registry);
    }
    // The copy is made while the lock is held, so no caller reads the registry unlocked.
    return *registry;
}

void destroyBuiltInDataTables()
{
    QMutexLocker locker(&registryMutex);
    delete registry;
    registry = nullptr;
}

EcuDataTable::EcuDataTable(const QString &name, QObject *parent) : QObject(parent), m_name(name) {}

bool EcuDataTable::loadTable(const QString &path)
{
    KLOG_DEBUG(Log, "EcuDataTable loadTable:%s", qUtf8Printable(path));
    const QString baseName = QFileInfo(path).fileName().section(QLatin1Char('.'), 0, 0);
    const QHash<QString, QString> texts = builtInDataTables();
    const auto it = texts.constFind(baseName);
    if (it == texts.constEnd()) {
        KLOG_WARN(Log, "table not found: %s", qUtf8Printable(baseName));
        // An unknown name still returns true, and the table simply stays empty.
        return true;
    }
    // Appends to the rows already held; nothing is cleared first, so loading twice adds each row
    // twice.
    parseText(it.value());
    return true;
}

void EcuDataTable::parseText(const QString &text)
{
    for (QStringView line : QStringView(text).tokenize(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty())
            break; // the table ends at the first empty line
        if (line.startsWith(u"!!!"))
            continue; // a switched-off row
        const QList<QStringView> fields = line.split(u'\t');
        // Rows with more than 17 fields are still kept with their extra fields ignored; only short
        // rows are dropped.
        if (fields.size() != FieldCount) {
            KLOG_WARN(Log, "resultrow columns count NOT 17 !!!!!!!!!!: size %d,%s", int(fields.size()),
                      qUtf8Printable(fields.first().toString()));
            // A short row would leave fields unset: it is dropped rather than guessed.
            if (fields.size() < FieldCount)
                continue;
        }
        ResultInfoRow row;
        row.name = fields[0].toString();
        row.telegram = fields[1].toString();
        row.posAdr = fields[2].toString();
        row.lenAdr = fields[3].toString();
        row.adr = fields[4].toString();
        row.byte = fields[5].toString();
        row.dataType = fields[6].toString();
        row.compuType = fields[7].toString();
        row.factA = fields[8].toString();
        row.factB = fields[9].toString();
        row.mask = fields[10].toString();
        row.value = fields[11].toString();
        row.anz = fields[12].toString();
        row.meas = fields[13].toString();
        row.range = fields[14].toString();
        row.jobName = fields[15].toString();
        row.lname = fields[16].toString();
        m_rows.append(row);
        // The first row of a telegram creates its group and records the telegram's place in the
        // order list.
        auto group = m_rowsByTelegram.find(row.telegram);
        if (group == m_rowsByTelegram.end()) {
            group = m_rowsByTelegram.insert(row.telegram, {});
            m_telegramOrder.append(row.telegram);
        }
        group->append(row);
        KLOG_DEBUG(Log, "added row: %s %s,%s,%s, total telegrams count:%d", qUtf8Printable(m_name),
                   qUtf8Printable(row.telegram), qUtf8Printable(row.name), qUtf8Printable(row.jobName),
                   int(group->size()));
    }
}

bool EcuDataTable::getResultsByTelegram(const CJob &job, QList<ResultInfoRow> &rows) const
{
    // An exact, case-sensitive match on the job's telegram text. The rows are appended, so a
    // caller that wants only these rows clears the list first.
    const auto group = m_rowsByTelegram.constFind(QString::fromUtf8(job.telegram));
    if (group == m_rowsByTelegram.constEnd()) {
        KLOG_WARN(Log, "job telegram:%s NOT FOUND from table", job.telegram.constData());
        return false;
    }
    rows.append(*group);
    return true;
}
