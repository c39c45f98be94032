#pragma once
#include "history/csvscanner.h"
#include "jobs/cjob.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <climits>
#include <string_view>
#include <vector>

class TranslationMgr;

// One column of a log as its sidecar (or its header) describes it.
struct ColumnDescription
{
    int columnNumber = 0; // the column's field in a row; field 0 is the time
    CJob job;             // ECU, job name and virtual name only
    QString resultName;
    QString unit;
};

// A described column prepared for row parsing.
struct ColumnMapping
{
    int columnNumber = 0;
    int jobIndex = 0; // in the job templates
    QString resultName;
    QString unit;
};

// The time and the values of one row in mapping order; NaN for empty and text cells.
struct CsvRowValues
{
    qint64 timeMs = 0;
    std::vector<double> values;
};

// Reads a log's .info sidecar and turns the rows of the log into jobs: one job per distinct
// (ECU, job, virtual name) of the columns, each with one result per column of it.
// A number cell gives a real result (format 8), a text cell a text result (format 6) with its
// text, an empty cell a real NaN with empty text, so every row carries the same results.
// Row times: with a sidecar's start time and time format, ms since the epoch; otherwise clock
// times count from midnight and numbers are taken as they stand.
class CSVJobParser
{
public:
    CSVJobParser();

    // Reads the sidecar; false when it cannot be opened (the parser is then unchanged).
    bool loadJobsInfoFromFile(const QString &infoPath);
    QString separator() const { return m_separator; }
    // One character other than a quote or a line end; anything else is refused.
    bool setSeparator(const QString &separator);
    void setColumnDescriptions(const QMap<int, ColumnDescription> &descriptions);
    const QMap<int, ColumnDescription> &columnDescriptions() const { return m_descriptions; }

    QList<CJob> parseRow(const QString &line);
    // Number times in seconds (the GL line plots' exports, headed "time_s") instead of ms.
    void setTimeInSeconds(bool seconds) { m_timeInSeconds = seconds; }
    // The row time of a time cell; 0 when it reads as no time.
    qint64 parseTime(const QString &text) const;

    // Sidecar time format of exported plot lines: seconds since the start time, as a decimal
    // (the logger's own formats are 0 to 3).
    static constexpr int ElapsedSecondsFormat = 4;
    // What the sidecar gave besides the columns; -1 where it gave nothing.
    qint64 startTimeMs() const { return m_startMs; }
    int timeFormat() const { return m_timeFormat; }
    bool sidecarHasSeparator() const { return m_sidecarSeparator; }

    // The fields a row has (0: the columns + 1, and one more for a marker) and whether the last
    // one is the marker, which carries no result.
    void setRowLayout(qsizetype fieldCount, bool marker);
    qsizetype expectedFieldCount() const;
    void setUtf8(bool utf8) { m_utf8 = utf8; }
    // Units of sidecar columns from their own headings, written as "<name> [<unit>]"; a column
    // the sidecar left without a name takes its name from its heading.
    void takeUnitsFromHeading(const QStringList &heading);
    // "<name> [<unit>]" split in two; false for a heading without a unit.
    static bool splitHeading(const QString &heading, QString *name, QString *unit);
    // The name of a column that neither its sidecar nor its heading names.
    static QString unnamedColumnName(int number);
    // A column of the log that no row result carries: its field in the rows (-1 when the rows have
    // none for it) and what is wrong with it.
    struct LeftOutColumn
    {
        int field = -1;
        QString text;
    };
    // The columns of the log that no row result carries, each with the reason.
    const QList<LeftOutColumn> &leftOutColumns();

    const QList<CJob> &jobTemplates();
    const QList<ColumnMapping> &mappings();
    // The results of a row's jobs merged into one job, the first job's results first: for each
    // merged position its mapping, and the result each position starts from (name, unit, real).
    const std::vector<int> &mergedOrder();
    const QList<CJobResult> &resultTemplates();
    // The result templates in merged order, under the names the merged job shows them by: a
    // result whose name another job of the log also has (as the plots compare names: without
    // STAT_, STATUS_ and _WERT) carries its job, "<name> (<job>)", so the two stay apart.
    const QList<CJobResult> &mergedResults();

    // The jobs of one split row, or false with what is wrong with it. `days` is the number of
    // midnights the log's clock times have passed before this row.
    bool parseFields(const CsvFields &fields, int days, QList<CJob> *jobs, QString *problem);
    bool parseValues(const CsvFields &fields, int days, CsvRowValues *values, QString *problem);
    bool rowTime(std::string_view cell, int days, qint64 *ms) const;
    // The row's field count and time only: false with what is wrong with it.
    bool checkRow(const CsvFields &fields, int days, qint64 *time, QString *problem);
    // A cell's text as written (ISO 8859-1, or UTF-8 after a BOM).
    QString decode(std::string_view cell) const
    {
        return m_utf8 ? QString::fromUtf8(cell.data(), qsizetype(cell.size()))
                      : QString::fromLatin1(cell.data(), qsizetype(cell.size()));
    }

    // "[-]H:mm:ss,zzz" or "[-]H:mm:ss.zzz" (hours past 23 allowed) in ms; in a UTF-8 file the
    // Arabic decimal point (U+066B) as well.
    static bool readClock(std::string_view text, qint64 *ms, bool utf8 = false);
    enum CellKind
    {
        EmptyCell,
        NumberCell,
        TextCell,
    };
    // A "," between two digits reads as the decimal point when it is not the separator, and in a
    // UTF-8 file the Arabic decimal point (U+066B) does ("1," and ",5" are texts). A cell whose digits a
    // number would lose is text: leading zeros ("0011", "007"; "0" and "0.5" are numbers), or
    // more significant digits than its double gives back (a long serial, a binary dump).
    CellKind readCell(std::string_view cell, double *value) const;

private:
    // readCell without the digit rules: every text that reads as a number (row times).
    CellKind readDecimal(std::string_view cell, double *value) const;
    // A trimmed, non-empty cell as a number.
    bool readNumber(std::string_view t, double *value) const;
    bool readOtherPoint(std::string_view t, double *value) const;
    void prepare();
    void nameMergedResults();
    void nameUnnamedColumns();
    qint64 localTime(int days, qint64 timeOfDay) const;

    QMap<int, ColumnDescription> m_descriptions;
    qint64 m_columnCount = 0;
    QString m_separator = QStringLiteral(";");
    char m_sep = ';';
    TranslationMgr *m_translation = nullptr;
    bool m_prepared = false;
    bool m_timeInSeconds = false;
    QList<CJob> m_templates;
    QList<ColumnMapping> m_mappings;

    QMap<int, QString> m_rawNames;       // result names as the sidecar wrote them
    QList<CJobResult> m_resultTemplates; // one per mapping
    QList<int> m_resultsPerJob;
    std::vector<int> m_mergedOrder;
    QList<CJobResult> m_mergedResults;
    QStringList m_skippedColumns; // sidecar columns with numbers below 1
    QList<LeftOutColumn> m_leftOut;
    qsizetype m_fieldCount = 0;
    bool m_marker = false;
    bool m_utf8 = false;
    bool m_sidecarSeparator = false;
    qint64 m_startMs = -1;
    int m_timeFormat = -1;
    QDate m_startDate;
    mutable qint64 m_localKey = LLONG_MIN;
    mutable qint64 m_localBase = 0;
};
