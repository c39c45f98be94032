/*
 * Turns raw serial replies into job results using per-ECU data tables. loadTables fills the
 * key-to-table map from the "ecudata" folder. fillJobResults then finds the table for the job's
 * ECU name and copies the rows of the job's telegram into a reused scratch list. It skips rows
 * whose bytes lie outside the reply, and for each remaining row solveResults appends one "real"
 * result, computed by getSingleResult as FACT_B + FACT_A × raw. The scratch list is a member that
 * each call clears and refills, so calls must not overlap.
 */
#include "jobs/ecudatasolver.h"

#include "base/klog.h"
#include "jobs/cjob.h"
#include "jobs/ecudataresponse.h"
#include "jobs/ecudatatable.h"

#include <QDir>

namespace {

constexpr const char *Log = "datatable";
const QLatin1String TableSuffix("_DATATABLE");

// Scientific notation with six fraction digits in printf style; for example, 1 gives
// "1.000000E+00".
QString formatE(double value)
{
    return QString::asprintf("%E", value);
}

// Reads a byte as unsigned 0..255; the char from QByteArray::at may be signed, and 0xFF would
// otherwise become -1.
quint8 at(const QByteArray &m, qsizetype i)
{
    return quint8(m.at(i));
}

} // namespace

EcuDataSolver::EcuDataSolver(QObject *parent) : QObject(parent) {}

bool EcuDataSolver::loadTables()
{
    // A relative path, so it is resolved against the process's working directory.
    QDir dir(QStringLiteral("ecudata"));
    // Any letter case of the suffix; entries may carry an extension ("X_DATATABLE.txt").
    const QStringList entries =
        dir.entryList({QStringLiteral("*_DATATABLE"), QStringLiteral("*_DATATABLE.*")},
                      QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString &entry : entries) {
        const QString path = dir.absolutePath() + QLatin1Char('/') + entry;
        KLOG_DEBUG(Log, "read datafile:%s", qUtf8Printable(path));
        // Example: "ABC_DATATABLE.txt" gives base name "ABC_DATATABLE", the suffix at index 3, and
        // key "ABC".
        const QString baseName = entry.section(QLatin1Char('.'), 0, 0);
        const qsizetype at = baseName.indexOf(TableSuffix);
        // A name that is only the suffix (index 0) has no key, and a name where the suffix is not
        // found as written (index -1) is skipped as well.
        if (at <= 0)
            continue;
        const QString key = baseName.left(at);
        // Parented to the solver, so Qt deletes every table along with it.
        auto *table = new EcuDataTable(key, this);
        table->loadTable(path);
        // Two entries with one key, such as "ABC_DATATABLE" and "ABC_DATATABLE.txt": the later one
        // in name order frees and replaces the earlier one.
        if (EcuDataTable *old = m_tables.value(key))
            delete old;
        m_tables.insert(key, table);
        KLOG_DEBUG(Log, "insert datatable: %s", qUtf8Printable(key));
    }
    return true;
}

EcuDataTable *EcuDataSolver::getEcuDataTable(const CJob &job) const
{
    KLOG_DEBUG(Log, "getEcuDataTable for job: %s", job.ecu.constData());
    // Every "_SERIAL" is removed, so "BMSS501_SERIAL" gives the key "BMSS501".
    const QString key = QString::fromUtf8(job.ecu).remove(QStringLiteral("_SERIAL"));
    KLOG_DEBUG(Log, "key: %s", qUtf8Printable(key));
    EcuDataTable *table = m_tables.value(key);
    if (table)
        KLOG_DEBUG(Log, "return EcuDataTable: %s", qUtf8Printable(table->tableName()));
    else
        KLOG_ERROR(Log, "no EcuDataTable found for key: %s", qUtf8Printable(key));
    return table;
}

bool EcuDataSolver::fillJobResults(CJob &job, const EcuDataResponse &response)
{
    KLOG_DEBUG(Log, "fillJobResults: %s", job.jobName.constData());
    const QByteArray &message = response.data();
    // The flags are added before the table lookup, so they stay on the job even when this returns
    // false.
    if (job.ecu == "BMSS501_SERIAL" && job.jobName.startsWith("STATUS_DIGITAL"))
        addIgnitionFlags(job, message);

    const EcuDataTable *table = getEcuDataTable(job);
    if (!table)
        return false;
    // Cleared first because getResultsByTelegram appends to the list rather than replacing it.
    m_rowScratch.clear();
    if (!table->getResultsByTelegram(job, m_rowScratch))
        return false;
    for (const ResultInfoRow &row : std::as_const(m_rowScratch)) {
        bool ok = false;
        // A BYTE field that is not a number reads from position 0.
        const qint64 byte = row.byte.toLongLong(&ok);
        const qint64 pos = ok ? byte : 0;
        // Example: a 10-byte message with BYTE 9 and coding 4 (two bytes) would need 11 bytes, so
        // the row is skipped; a coding of width 0 passes whenever the position is inside the
        // message.
        if (pos < 0 || pos + bytesOfType(row.dataType) > message.size()) {
            KLOG_ERROR(Log, "getSingleResult: dataLen [%d] smaller than row byte [%lld]", int(message.size()),
                       static_cast<long long>(pos));
            continue;
        }
        solveResults(job, row, response);
    }
    // True even when every row was skipped.
    return true;
}

void EcuDataSolver::addIgnitionFlags(CJob &job, const QByteArray &message) const
{
    // The flags sit in byte 7; a shorter message has none to give.
    if (message.size() < 8) {
        KLOG_ERROR(Log, "ignition flags: message of %d bytes has no byte 7", int(message.size()));
        return;
    }
    const quint8 flags = at(message, 7);
    // Bit k of byte 7 becomes ZUENDUNG<k>_AKTIV for bits 0 to 5; for example, flags 0x05 set
    // results 0 and 2 to 1 and the rest to 0.
    for (int k = 0; k < 6; ++k) {
        CJobResult result;
        result.name = "ZUENDUNG" + QByteArray::number(k) + "_AKTIV";
        result.displayName = result.name;
        result.type = "int";
        result.format = FormatInteger;
        const int value = (flags >> k) & 1;
        result.intValue = qint16(value);
        result.realValue = value;
        result.valueText = formatE(value);
        KLOG_DEBUG(Log, "addResult: %s,%s", result.name.constData(), result.displayName.constData());
        job.addResult(result);
    }
}

void EcuDataSolver::solveResults(CJob &job, const ResultInfoRow &row, const EcuDataResponse &response) const
{
    KLOG_DEBUG(Log, "solveresult: %s", qUtf8Printable(row.name));
    const double value = getSingleResult(row, response);
    CJobResult result;
    result.name = row.jobName.toUtf8();
    result.type = "real";
    // Falls back to the row's JOBNAME when LNAME is empty.
    result.displayName = row.lname.isEmpty() ? result.name : row.lname.toUtf8();
    result.comment = row.lname.toUtf8();
    result.format = FormatReal;
    result.realValue = value;
    result.unit = row.meas.toUtf8();
    result.displayFormat = row.anz.toUtf8();
    result.valueText = formatE(value);
    KLOG_DEBUG(Log, "addResult: %s,%s", result.name.constData(), result.displayName.constData());
    job.addResult(result);
}

double EcuDataSolver::getSingleResult(const ResultInfoRow &row, const EcuDataResponse &response) const
{
    const QByteArray &m = response.data();
    bool ok = false;
    qint64 p = row.byte.toLongLong(&ok);
    if (!ok)
        p = 0;
    const int width = bytesOfType(row.dataType);
    if (p < 0 || p + width > m.size())
        return parseFactor(row.factB); // not reachable through fillJobResults; never read outside
    const double factA = parseFactor(row.factA);
    const double factB = parseFactor(row.factB);
    double raw = 0;
    // The codings are: 2 is an unsigned byte, 3 a signed byte, 4 a little-endian signed 16-bit
    // value, 5 a big-endian unsigned 16-bit value, and 7 a big-endian signed 16-bit value.
    if (row.dataType == u"2") {
        raw = at(m, p);
        KLOG_DEBUG(Log, "c=%d,signed_c=%d", int(at(m, p)), int(qint8(at(m, p))));
    } else if (row.dataType == u"3") {
        raw = qint8(at(m, p));
        KLOG_DEBUG(Log, "type=3: c=%d", int(qint8(at(m, p))));
    } else if (row.dataType == u"4") {
        KLOG_DEBUG(Log, "%d", int(at(m, p)));
        // Low byte first: bytes 0x34 0x12 give 0x1234 = 4660, and 0xFF 0xFF give -1.
        raw = qint16(quint16(at(m, p) | at(m, p + 1) << 8));
        KLOG_DEBUG(Log, "%s,c1=%d,c2=%d,c3=%f", qUtf8Printable(row.name), int(at(m, p)), int(at(m, p + 1)),
                   raw);
        KLOG_DEBUG(Log, "fact_a=%f,fact_b=%f", factA, factB);
        KLOG_DEBUG(Log, "type=4: val2= %f, val1=%f", factB + factA * raw, factA * raw);
    } else if (row.dataType == u"5") {
        raw = quint16(at(m, p) << 8 | at(m, p + 1));
        KLOG_DEBUG(Log, "c1=%d,c2=%d,c3=%d", int(at(m, p)), int(at(m, p + 1)), int(raw));
    } else if (row.dataType == u"7") {
        // Example: bytes 0xFF 0xFE give -2; with FACT_A 0.1 and FACT_B 10 the result is 9.8.
        raw = qint16(quint16(at(m, p) << 8 | at(m, p + 1)));
    } else {
        KLOG_WARN(Log, "unknown type: %d", row.dataType.toInt());
    }
    return factB + factA * raw;
}

int EcuDataSolver::bytesOfType(const QString &dataType)
{
    if (dataType == u"2" || dataType == u"3")
        return 1;
    if (dataType == u"4" || dataType == u"5" || dataType == u"7")
        return 2;
    return 0;
}

double EcuDataSolver::parseFactor(const QString &text)
{
    // QString::toDouble reads the C locale whatever the default locale is.
    bool ok = false;
    // A comma becomes a dot first, so "0,5" reads as 0.5; empty or non-numeric text gives 0.
    const double value = QString(text).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok ? value : 0.0;
}
