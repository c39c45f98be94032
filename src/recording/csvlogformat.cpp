/*
 * Formats the parts of a CSV data log and its XML .info sidecar. Cells are quoted for the chosen
 * separator, and numeric values are cut to six significant digits with the chosen decimal
 * character. Time cells follow one of several modes, and the header line and the info document are
 * built from the same column list. optionsProblem rejects separator and decimal-character pairs
 * that would make cells ambiguous.
 */
#include "recording/csvlogformat.h"
#include "jobs/jobtext.h"

#include <QXmlStreamWriter>

#include <charconv>

namespace {

QString twoDigits(qint64 v)
{
    // Pads to at least two digits; larger values stay whole, so 125 hours give "125".
    return QString::number(v).rightJustified(2, QLatin1Char('0'));
}

QString clock(qint64 hours, qint64 minutes, qint64 seconds, qint64 ms, QChar decimalChar)
{
    // For example, 1 h 2 min 3 s 4 ms with ',' gives "01:02:03,004".
    return twoDigits(hours) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') + twoDigits(seconds) +
           decimalChar + QString::number(ms).rightJustified(3, QLatin1Char('0'));
}

} // namespace

// XML 1.0 allows no control characters besides TAB, LF and CR.
QString CsvLogFormat::xmlText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Keeps characters from 0x20 upward except U+FFFE and U+FFFF. Below 0x20, only tab, line
        // feed and carriage return are kept.
        if (u >= 0x20 ? (u != 0xFFFE && u != 0xFFFF) : (u == 0x09 || u == 0x0A || u == 0x0D))
            out.append(c);
    }
    return out;
}

QString CsvLogFormat::baseName(const QString &prefix, const QDateTime &start)
{
    QString stamp = start.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('-') +
                    start.toString(QStringLiteral("HHmmss"));
    // The stamp is the date, a hyphen, then hours, minutes and seconds run together; any '/', ',',
    // ':' or '.' in it becomes '_'.
    for (const char c : {'/', ',', ':', '.'})
        stamp.replace(QLatin1Char(c), QLatin1Char('_'));
    return prefix + stamp;
}

QString CsvLogFormat::optionsProblem(const CsvLogOptions &options)
{
    // A comma in both roles would split every decimal value across two columns.
    if (options.decimalChar == QLatin1Char(',') && options.separator == QLatin1Char(','))
        return QStringLiteral("The decimal comma cannot be used with \",\" as column separator: "
                              "choose \";\" or Tab as separator, or \".\" as decimal character.");
    // A quote, CR, LF or null separator would clash with the quoting in quoteCell or with the line
    // breaks; any other character passes.
    if (options.separator == QLatin1Char('"') || options.separator == QLatin1Char('\r') ||
        options.separator == QLatin1Char('\n') || options.separator.isNull())
        return QStringLiteral("The column separator must be \";\", \",\" or Tab.");
    return {};
}

QString CsvLogFormat::quoteCell(const QString &cell, QChar separator)
{
    bool needsQuotes = false;
    for (QChar c : cell) {
        // Quotes only a cell that holds the separator, a quote or a line break. Inner quotes are
        // doubled, so a"b becomes "a""b".
        if (c == separator || c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes)
        return cell;
    QString quoted = cell;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool CsvLogFormat::readNumber(const QString &text, double *value)
{
    // Plain ASCII numbers (nearly every value text) go the short way; anything else through Qt.
    char buf[64];
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b).isSpace())
        ++b;
    while (e > b && text.at(e - 1).isSpace())
        --e;
    if (e - b > 0 && e - b < qsizetype(sizeof buf)) {
        bool plain = true;
        qsizetype n = 0;
        for (qsizetype i = b; i < e && plain; ++i) {
            const char16_t c = text.at(i).unicode();
            // The loop copies the first character outside this set before it stops, and that
            // character marks the text as not plain.
            plain = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
            buf[n++] = char(c);
        }
        if (plain) {
            // from_chars does not accept a leading '+', so it is skipped unless another sign
            // follows it. "+1.5" reads as 1.5, while "+-1" is passed on whole.
            const char *first = buf[0] == '+' && n > 1 && buf[1] != '-' && buf[1] != '+' ? buf + 1 : buf;
            double v = 0;
            const auto res = std::from_chars(first, buf + n, v, std::chars_format::general);
            // The whole text must be used. "1.5e" or "1-2" stop early and return false without
            // trying Qt.
            if (res.ec == std::errc() && res.ptr == buf + n) {
                if (value)
                    *value = v;
                return true;
            }
            if (res.ec != std::errc::result_out_of_range)
                return false;
        }
    }
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (ok && value)
        *value = v;
    return ok;
}

QString CsvLogFormat::valueCell(const QString &text, bool binary, QChar decimalChar)
{
    double v = 0;
    // Binary values, empty texts and texts that are not numbers are written unchanged.
    if (binary || text.isEmpty() || !readNumber(text, &v))
        return text;
    char buf[64];
    // Uses six significant digits in general form: 3.14159265 becomes 3.14159 and 1234567 becomes
    // 1.23457e+06. With ',' as decimal character, 2.5 becomes 2,5.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    QString cell = QString::fromLatin1(buf, res.ptr - buf);
    if (decimalChar != QLatin1Char('.'))
        cell.replace(QLatin1Char('.'), decimalChar);
    return cell;
}

QString CsvLogFormat::elapsedClock(qint64 ms, QChar decimalChar)
{
    if (ms < 0)
        return QLatin1Char('-') + elapsedClock(-ms, decimalChar);
    // Hours do not wrap at 24: 90061001 ms gives 25:01:01.001.
    return clock(ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60, ms % 1000, decimalChar);
}

QString CsvLogFormat::timeOfDay(qint64 epochMs, QChar decimalChar)
{
    const QTime t = QDateTime::fromMSecsSinceEpoch(epochMs).time();
    return clock(t.hour(), t.minute(), t.second(), t.msec(), decimalChar);
}

QString CsvLogFormat::timeCell(const CsvLogOptions &options, qint64 execMs, qint64 startMs, qint64 nowMs)
{
    // SystemMs writes nowMs as given and ignores the execution time. Any mode not listed writes
    // the plain elapsed milliseconds.
    switch (options.timeMode) {
    case ElapsedClock:
        return elapsedClock(execMs - startMs, options.decimalChar);
    case TimeOfDay:
        return timeOfDay(execMs, options.decimalChar);
    case SystemMs:
        return QString::number(nowMs);
    default:
        return QString::number(execMs - startMs);
    }
}

QString CsvLogFormat::columnTitle(const CJobResultPair &column)
{
    return JobText::toText(column.resultDisplayName.isEmpty() ? column.resultName : column.resultDisplayName);
}

QString CsvLogFormat::headerLine(const QList<CJobResultPair> &columns, const CsvLogOptions &options)
{
    QString line = QStringLiteral("time");
    for (const CJobResultPair &column : columns) {
        QString title = columnTitle(column);
        if (options.unitsInHeading && !column.result.unit.isEmpty())
            title += QStringLiteral(" [") + JobText::toText(column.result.unit) + QLatin1Char(']');
        // Each title is quoted on its own. The line starts with the time column, may end with a
        // MARKER column, and carries no line end.
        line += options.separator + quoteCell(title, options.separator);
    }
    if (options.markers)
        line += options.separator + QStringLiteral("MARKER");
    return line;
}

void CsvLogFormat::writeInfoStart(QXmlStreamWriter &xml, qint64 startMs, int timeMode, QChar separator)
{
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(4);
    xml.writeStartDocument(QStringLiteral("1.0"));
    // CSVFile and info are left open here; infoDocument adds its columns inside info and then
    // closes both.
    xml.writeStartElement(QStringLiteral("CSVFile"));
    xml.writeStartElement(QStringLiteral("info"));
    xml.writeTextElement(QStringLiteral("starttime"), QString::number(startMs));
    xml.writeTextElement(QStringLiteral("startdate"), QDateTime::fromMSecsSinceEpoch(startMs).toString(
                                                          QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    xml.writeTextElement(QStringLiteral("timeformat"), QString::number(timeMode));
    xml.writeStartElement(QStringLiteral("CSVSeparator"));
    // CDATA keeps the separator, even a tab, as a literal character inside the element.
    xml.writeCDATA(QString(separator));
    xml.writeEndElement();
}

QByteArray CsvLogFormat::infoDocument(qint64 startMs, const CsvLogOptions &options,
                                      const QList<CJobResultPair> &columns)
{
    QByteArray doc;
    QXmlStreamWriter xml(&doc);
    writeInfoStart(xml, startMs, options.timeMode, options.separator);
    if (!columns.isEmpty()) {
        xml.writeStartElement(QStringLiteral("columns"));
        // Columns are numbered from 1 in list order, which is the order headerLine uses after the
        // time column.
        int number = 1;
        for (const CJobResultPair &column : columns) {
            xml.writeStartElement(QStringLiteral("column"));
            xml.writeTextElement(QStringLiteral("number"), QString::number(number++));
            // Each text passes through xmlText, so characters that XML 1.0 cannot carry are
            // dropped rather than breaking the document.
            xml.writeTextElement(QStringLiteral("ecu"), xmlText(JobText::toText(column.ecu)));
            xml.writeTextElement(QStringLiteral("jobname"), xmlText(column.jobKey));
            xml.writeTextElement(QStringLiteral("virtualname"), xmlText(JobText::toText(column.virtualName)));
            xml.writeTextElement(QStringLiteral("resultname"), xmlText(columnTitle(column)));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    // Closes info, then CSVFile, both opened in writeInfoStart.
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return doc;
}
