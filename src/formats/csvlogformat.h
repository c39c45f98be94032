#pragma once
#include "jobs/cjobresultpair.h"

#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QList>
#include <QString>

// The options that shape one CSV data log; frozen for the life of one file.
struct CsvLogOptions
{
    QChar separator = QLatin1Char(';');
    QChar decimalChar = QLatin1Char('.');
    int timeMode = 0; // 0 elapsed ms, 1 elapsed clock, 2 time of day, 3 system ms
    bool markers = false;
    bool unitsInHeading = false;

    bool operator==(const CsvLogOptions &other) const = default;
};

// Text of the CSV data log and its XML .info sidecar: names, header, cells and the sidecar
// document, written and read back here. The sidecar carries no version: its elements are the only
// ones there are.
class QIODevice;
class CsvLogFormat
{
public:
    enum TimeMode
    {
        ElapsedMs = 0,
        ElapsedClock = 1,
        TimeOfDay = 2,
        SystemMs = 3,
        // Not a logger option: exports of plotted lines, seconds since the start as a decimal.
        ElapsedSeconds = 4,
    };

    // "<prefix>yyyy-MM-dd-HHmmss" from the local start time; the caller adds ".csv" (and a counter).
    static QString baseName(const QString &prefix, const QDateTime &start);
    static QString infoPath(const QString &csvPath) { return csvPath + QStringLiteral(".info"); }

    // Why these options cannot make a readable log; empty when they can.
    static QString optionsProblem(const CsvLogOptions &options);

    // RFC 4180: a cell holding the separator, a quote or a line break is quoted, quotes doubled.
    static QString quoteCell(const QString &cell, QChar separator);

    // A value text as a cell: numbers at 6 significant digits ("%.6g") with the decimal character,
    // binary results and texts that are no number as they are.
    static QString valueCell(const QString &text, bool binary, QChar decimalChar);
    // Reads a value text as a number ("." decimal point, blanks around allowed).
    static bool readNumber(const QString &text, double *value);

    // "HH:mm:ss.zzz" of an elapsed time; hours go past 23.
    static QString elapsedClock(qint64 ms, QChar decimalChar);
    static QString timeOfDay(qint64 epochMs, QChar decimalChar);
    // The time cell of a row for the job executed at execMs.
    static QString timeCell(const CsvLogOptions &options, qint64 execMs, qint64 startMs, qint64 nowMs);

    // Header title of a column without unit: its display name, else its result name.
    static QString columnTitle(const CJobResultPair &column);
    // The first line, without line end.
    static QString headerLine(const QList<CJobResultPair> &columns, const CsvLogOptions &options);

    // The text without the characters XML 1.0 does not allow (lone surrogates included): names and
    // units from ECU files reach the sidecar this way rather than failing the log.
    static QString xmlText(const QString &text);

    // One column of a sidecar.
    struct InfoColumn
    {
        int number = 0; // as written, from 1; a reader skips those below 1
        QString ecu;
        QString jobName;
        QString virtualName;
        QString resultName;
        QString unit;
    };
    // What a sidecar says of a column: a logged result its ECU, job key, virtual name and title; an
    // exported plot line its name and its unit when it has one.
    enum class ColumnForm
    {
        LoggedResult,
        PlottedLine,
    };
    // The complete .info document (UTF-8); the columns are numbered from 1 in list order.
    static QByteArray infoDocument(qint64 startMs, int timeMode, QChar separator,
                                   const QList<InfoColumn> &columns, ColumnForm form);
    // The logger's: its options and its columns as logged results.
    static QByteArray infoDocument(qint64 startMs, const CsvLogOptions &options,
                                   const QList<CJobResultPair> &columns);
    // Writes a document beside the log through a save file; false with the reason on failure.
    static bool writeInfo(const QString &csvPath, const QByteArray &document, QString *error);

    // The sidecar as a reader finds it, read as far as the document parses.
    struct Info
    {
        using Column = InfoColumn;
        int separatorElements = 0;
        QString separatorText; // of the last separator element
        qint64 startMs = -1;   // -1 when missing or no count of milliseconds
        int timeMode = -1;     // -1 when missing or no number
        QList<Column> columns; // complete column elements in document order
        QString error;         // empty when the whole document parsed
        qint64 errorLine = 0;
    };
    static Info readInfo(QIODevice *device);

    // The first heading of the time column, and the last one of the marker column.
    static constexpr char TimeHeading[] = "time";
    static constexpr char MarkerHeading[] = "MARKER";

    // The CSV line bytes: ISO 8859-1, "?" for anything outside it.
    static QByteArray encodeLine(const QString &text) { return text.toLatin1(); }

    // A log's reader takes its lines as ISO 8859-1 unless the file starts with this mark.
    static constexpr char Utf8Mark[] = "\xEF\xBB\xBF";
    // What a file of UTF-8 text starts with so that a log reader reads it as written: the mark
    // when the text holds anything past ASCII, else nothing (plain files stay as other readers
    // know them).
    static QByteArray utf8MarkFor(const QByteArray &utf8)
    {
        for (const char c : utf8) {
            if (static_cast<unsigned char>(c) >= 0x80)
                return QByteArray(Utf8Mark);
        }
        return {};
    }
};
