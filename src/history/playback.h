#pragma once
#include "history/csvjobparser.h"
#include "history/csvreader.h"
#include "jobs/cjob.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

// A CSV data log walked like a tape: the jobs of the row at a position that moves between the
// first row and the end (one past the last row). Columns come from the .info sidecar, or from
// the header as results of the job DUMMYJOB on DUMMYECU when the sidecar gives none.
// A damaged row yields no jobs like the end does; rowStatus() tells the two apart.
class PlayBack : public QObject
{
    Q_OBJECT
public:
    enum Op
    {
        StepForward = 2,
        StepBack = 3,
        GoTo = 4,
    };
    Q_ENUM(Op)

    // For a view that follows the playback; nothing emits it yet.
    enum FileStatus
    {
        NoFile = 0,
        FileLoaded = 1,
        FileFailed = 2,
    };
    Q_ENUM(FileStatus)

    // What the last row request found.
    enum RowStatus
    {
        RowNotLoaded = 0,
        RowRead = 1,
        RowAtEnd = 2,
        RowDamaged = 3,
    };
    Q_ENUM(RowStatus)

    using Progress = std::function<void(qint64 done, qint64 total)>;

    explicit PlayBack(QObject *parent = nullptr);
    ~PlayBack() override;

    bool load(const QString &path);
    // With the bytes indexed so far and a flag another thread sets to give up.
    bool load(const QString &path, const Progress &progress, const std::atomic<bool> *cancel);
    QString errorString() const { return m_error; }

    bool atEnd() const { return m_loaded && m_position >= rowCount(); }
    int position() const { return m_position; }
    const QMap<int, ColumnDescription> &columnDescriptions() const { return m_parser.columnDescriptions(); }
    // The log's start in ms since the epoch when its row times are epoch times (a sidecar gave
    // the start and the time format); -1 otherwise.
    qint64 epochStartMs() const;
    // The log's first line split into cells.
    QStringList headerFields() const { return m_reader.headerFields(); }

    RowStatus rowStatus() const { return m_rowStatus; }
    // "Row <n>: <what is wrong>" (n counting from 1) after a damaged row; empty otherwise.
    QString rowProblem() const { return m_problem; }

    // The time and values of the row at the position, in column order, without building jobs.
    bool currentValues(CsvRowValues *values);
    // The time and the split cells of the row at the position, valid until the next row request;
    // the parser reads the cells.
    bool currentFields(qint64 *timeMs, const CsvFields **fields);
    CSVJobParser &parser() { return m_parser; }

public slots:
    int rowCount() const;
    QList<CJob> seek(int sampleIndex);
    QList<CJob> current();
    void execOp(PlayBack::Op operation, int pos);

signals:
    void jobExecuted(CJob *job);
    void fileStatusChanged(PlayBack::FileStatus status);

private:
    bool validPosition(int pos) const { return m_loaded && pos >= 0 && pos <= rowCount(); }
    bool readRow(int pos, QList<CJob> *jobs, CsvRowValues *values, qint64 *timeOnly = nullptr);
    int daysBefore(qint64 record) const;
    void columnsFromHeader(const QStringList &heading, bool marker);

    int m_position = 0;
    CSVReader m_reader;
    CSVJobParser m_parser;
    bool m_loaded = false;
    CsvFields m_fields;
    std::vector<qint64> m_dayWraps; // records at which the clock times passed midnight
    RowStatus m_rowStatus = RowNotLoaded;
    QString m_problem;
    QString m_error;
};
