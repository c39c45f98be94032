#pragma once
#include "jobs/resultinforow.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class CJob;

// One loaded ECU data table, its rows grouped by request telegram. Filled once, read-only after.
class EcuDataTable : public QObject
{
    Q_OBJECT
public:
    // Fields per row, in text order NAME, TELEGRAM, POS_ADR, LEN_ADR, ADR, BYTE, DATA_TYPE,
    // COMPU_TYPE, FACT_A, FACT_B, MASK, VALUE, ANZ, MEAS, RANGE, JOBNAME, LNAME.
    static constexpr int FieldCount = 17;

    explicit EcuDataTable(const QString &name, QObject *parent = nullptr);

    // Fills the table from the built-in text named by the path's base name (up to its first dot);
    // the file itself is not read. An unknown name leaves the table empty. Always true.
    bool loadTable(const QString &path);
    // Fills the table from a text in the table format.
    void parseText(const QString &text);
    // Appends the rows of the job's telegram (exact text) in table order; false when there are none.
    bool getResultsByTelegram(const CJob &job, QList<ResultInfoRow> &rows) const;

    QString tableName() const { return m_name; }
    const QList<ResultInfoRow> &rows() const { return m_rows; }
    // Telegrams in the order of their first row.
    const QStringList &telegrams() const { return m_telegramOrder; }

private:
    QList<ResultInfoRow> m_rows;
    QString m_name;
    QHash<QString, QList<ResultInfoRow>> m_rowsByTelegram;
    QStringList m_telegramOrder;
};

// The built-in table texts by name ("ME72KWP1_DATATABLE" ...), built once on first use under a
// lock and never changed; the copy returned stays valid after destroyBuiltInDataTables.
QHash<QString, QString> builtInDataTables();
// Releases the registry; a later call of builtInDataTables builds it again.
void destroyBuiltInDataTables();
// Puts the 21 built-in texts into the registry.
void registerBuiltInDataTables(QHash<QString, QString> &registry);
