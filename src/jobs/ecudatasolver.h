#pragma once
#include "jobs/resultinforow.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class CJob;
class EcuDataResponse;
class EcuDataTable;

// Decodes raw serial replies into "real" results through the data table of the job's ECU.
// The tables are loaded once from the "ecudata" folder; after that one thread uses the solver.
class EcuDataSolver : public QObject
{
    Q_OBJECT
public:
    explicit EcuDataSolver(QObject *parent = nullptr);

    // Loads a table for every "*_DATATABLE" entry of "ecudata" below the working directory. Always true.
    bool loadTables();
    // The table of the job's ECU name with every "_SERIAL" removed; null when none is loaded.
    EcuDataTable *getEcuDataTable(const CJob &job) const;
    // Appends the decoded results; false when the ECU has no table or the telegram no rows.
    bool fillJobResults(CJob &job, const EcuDataResponse &response);
    void solveResults(CJob &job, const ResultInfoRow &row, const EcuDataResponse &response) const;
    // The scaled value of one row. The caller has checked that the row's bytes lie in the message.
    // A coding other than 2, 3, 4, 5 and 7 reads no byte: its raw value counts as 0, giving FACT_B.
    double getSingleResult(const ResultInfoRow &row, const EcuDataResponse &response) const;

    // Bytes a DATA_TYPE coding reads: 1, 2, or 0 for the codings that are not decoded.
    static int bytesOfType(const QString &dataType);
    // A decimal number with "." or "," as separator; 0 when the text is no number.
    static double parseFactor(const QString &text);

    const QHash<QString, EcuDataTable *> &tables() const { return m_tables; }

private:
    void addIgnitionFlags(CJob &job, const QByteArray &message) const;

    QHash<QString, EcuDataTable *> m_tables;
    QList<ResultInfoRow> m_rowScratch;
};
