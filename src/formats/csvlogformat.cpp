/*
 * Builds and reads back the text of a CSV data log and its XML .info sidecar. The cell helpers
 * turn recorded values into cells: readNumber parses a value text, valueCell reformats a number to
 * six significant digits with the log's decimal character, and quoteCell quotes for the chosen
 * separator. timeCell picks a clock form by options.timeMode, and headerLine assembles the first
 * row from the column titles. infoDocument renders the sidecar XML, writeInfo checks it and saves
 * it beside the log, and readInfo parses it back, keeping whatever came before a parse error.
 */
#include "formats/csvlogformat.h"
#include "base/filewrite.h"
#include "base/xmlguard.h"
#include "jobs/jobtext.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <charconv>
#include <limits>

namespace {

// Pads to at least two digits: 7 gives "07" and 123 stays "123", so elapsed hours past 99 keep all
// their digits.
QString twoDigits(qint64 v)
{
    return QString::number(v).rightJustified(2, QLatin1Char('0'));
}

// Shared by elapsedClock and timeOfDay. The decimal character goes before the milliseconds, which
// are padded to three digits: 1, 2, 3, 45 with '.' gives "01:02:03.045".
QString clock(qint64 hours, qint64 minutes, qint64 seconds, qint64 ms, QChar decimalChar)
{
    return twoDigits(hours) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') + twoDigits(seconds) +
           decimalChar + QString::number(ms).rightJustified(3, QLatin1Char('0'));
}

// Element names of the sidecar.
const QLatin1String FileTag("CSVFile");
const QLatin1String InfoTag("info");
const QLatin1String StartTimeTag("starttime");
const QLatin1String StartDateTag("startdate");
const QLatin1String TimeFormatTag("timeformat");
const QLatin1String SeparatorTag("CSVSeparator");
const QLatin1String ColumnsTag("columns");
const QLatin1String ColumnTag("column");
const QLatin1String NumberTag("number");
const QLatin1String EcuTag("ecu");
const QLatin1String JobNameTag("jobname");
const QLatin1String VirtualNameTag("virtualname");
// Only read: readInfo takes it as a virtual name, while infoDocument writes VirtualNameTag alone.
const QLatin1String OldVirtualNameTag("virtualjob");
const QLatin1String ResultNameTag("resultname");
const QLatin1String UnitTag("unit");

// QXmlStreamWriter writes a CR as it is, which every XML reader turns into a LF: a character
// reference keeps it.
void writeTextElement(QXmlStreamWriter &xml, QLatin1String tag, const QString &text)
{
    // Texts without a CR take the plain writer.
    if (!text.contains(QLatin1Char('\r'))) {
        xml.writeTextElement(tag, text);
        return;
    }
    xml.writeStartElement(tag);
    qsizetype from = 0;
    // Each CR splits the text: the part before it goes out as characters, the CR as the reference
    // "&#13;", and from moves past it. For "a\rb" this writes "a", then &#13;, and the tail "b"
    // follows after the loop.
    for (qsizetype cr = text.indexOf(QLatin1Char('\r')); cr >= 0;
         cr = text.indexOf(QLatin1Char('\r'), from)) {
        xml.writeCharacters(text.mid(from, cr - from));
        xml.writeEntityReference(QStringLiteral("#13"));
        from = cr + 1;
    }
    // The rest after the last CR, which is empty when the text ends in a CR.
    xml.writeCharacters(text.mid(from));
    xml.writeEndElement();
}

} // namespace

QString CsvLogFormat::xmlText(const QString &text)
{
    return XmlGuard::withoutBadChars(text);
}

QString CsvLogFormat::baseName(const QString &prefix, const QDateTime &start)
{
    // Only the stamp is filtered; the prefix is prepended as given.
    QString stamp = start.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('-') +
                    start.toString(QStringLiteral("HHmmss"));
    for (const char c : {'/', ',', ':', '.'})
        stamp.replace(QLatin1Char(c), QLatin1Char('_'));
    return prefix + stamp;
}

QString CsvLogFormat::optionsProblem(const CsvLogOptions &options)
{
    // With a comma as both decimal character and separator, every fractional number would split
    // into two cells.
    if (options.decimalChar == QLatin1Char(',') && options.separator == QLatin1Char(','))
        return QStringLiteral("The decimal comma cannot be used with \",\" as column separator: "
                              "choose \";\" or Tab as separator, or \".\" as decimal character.");
    // A quote or a line break would clash with quoteCell's quoting and with the row breaks. The
    // separator is also written into the sidecar, so characters XML cannot hold and lone
    // surrogates are refused too.
    if (options.separator == QLatin1Char('"') || options.separator == QLatin1Char('\r') ||
        options.separator == QLatin1Char('\n') || !XmlGuard::isXmlChar(options.separator.unicode()) ||
        options.separator.isSurrogate())
        return QStringLiteral("The column separator must be \";\", \",\" or Tab.");
    return {};
}

QString CsvLogFormat::quoteCell(const QString &cell, QChar separator)
{
    bool needsQuotes = false;
    // Stops at the first character that forces quoting. A cell without one is returned unchanged.
    for (QChar c : cell) {
        if (c == separator || c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes)
        return cell;
    QString quoted = cell;
    // Inner quotes are doubled: with ';' as separator the cell a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool CsvLogFormat::readNumber(const QString &text, double *value)
{
    // Plain ASCII numbers (nearly every value text) go the short way; anything else through Qt.
    char buf[64];
    // b and e close in on the text without leading and trailing whitespace.
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b).isSpace())
        ++b;
    while (e > b && text.at(e - 1).isSpace())
        --e;
    // The fast path takes only nonempty trimmed texts shorter than the buffer. from_chars gets an
    // explicit end, so the buffer needs no terminator.
    if (e - b > 0 && e - b < qsizetype(sizeof buf)) {
        bool plain = true;
        qsizetype n = 0;
        // Copies while checking. The first character that is not plain ends the loop, and the
        // partly filled buffer is then not used.
        for (qsizetype i = b; i < e && plain; ++i) {
            const char16_t c = text.at(i).unicode();
            plain = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
            buf[n++] = char(c);
        }
        if (plain) {
            // from_chars takes no leading '+', so a single one is skipped: "+5" reads as 5. "++5",
            // "+-5" and a lone "+" keep their sign and fail.
            const char *first = buf[0] == '+' && n > 1 && buf[1] != '-' && buf[1] != '+' ? buf + 1 : buf;
            double v = 0;
            const auto res = std::from_chars(first, buf + n, v, std::chars_format::general);
            // The whole span must be consumed: "1.2.3" stops at the second dot and is rejected.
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
    // Binary results, empty texts and texts that are no number stay exactly as they are.
    if (binary || text.isEmpty() || !readNumber(text, &v))
        return text;
    char buf[64];
    // Six significant digits as with "%g": 3.14159265 gives "3.14159", and 1234567 gives
    // "1.23457e+06".
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    QString cell = QString::fromLatin1(buf, res.ptr - buf);
    // Only the decimal point is swapped, so with ',' the text "1.23457e+06" becomes "1,23457e+06".
    if (decimalChar != QLatin1Char('.'))
        cell.replace(QLatin1Char('.'), decimalChar);
    return cell;
}

QString CsvLogFormat::elapsedClock(qint64 ms, QChar decimalChar)
{
    // Times before the start get a minus on the positive form: -1500 gives "-00:00:01.500".
    if (ms < 0)
        return QLatin1Char('-') + elapsedClock(-ms, decimalChar);
    // 3723045 ms gives hours 1, minutes 62 % 60 = 2, seconds 3723 % 60 = 3 and ms 45, so
    // "01:02:03.045".
    return clock(ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60, ms % 1000, decimalChar);
}

QString CsvLogFormat::timeOfDay(qint64 epochMs, QChar decimalChar)
{
    // The time of day in local time.
    const QTime t = QDateTime::fromMSecsSinceEpoch(epochMs).time();
    return clock(t.hour(), t.minute(), t.second(), t.msec(), decimalChar);
}

QString CsvLogFormat::timeCell(const CsvLogOptions &options, qint64 execMs, qint64 startMs, qint64 nowMs)
{
    // Each mode without a case of its own, ElapsedMs among them, writes the elapsed milliseconds
    // as an integer.
    switch (options.timeMode) {
    case ElapsedClock:
        return elapsedClock(execMs - startMs, options.decimalChar);
    case TimeOfDay:
        return timeOfDay(execMs, options.decimalChar);
    case SystemMs:
        // Here the cell is the system clock nowMs, not the execution time.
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
    // The time heading comes first. Each later cell is preceded by the separator, so the line has
    // no trailing separator.
    QString line = QLatin1String(TimeHeading);
    for (const CJobResultPair &column : columns) {
        QString title = columnTitle(column);
        // The unit is added before quoting, so a title and its " [unit]" always form one cell.
        if (options.unitsInHeading && !column.result.unit.isEmpty())
            title += QStringLiteral(" [") + JobText::toText(column.result.unit) + QLatin1Char(']');
        line += options.separator + quoteCell(title, options.separator);
    }
    if (options.markers)
        line += options.separator + QLatin1String(MarkerHeading);
    return line;
}

QByteArray CsvLogFormat::infoDocument(qint64 startMs, int timeMode, QChar separator,
                                      const QList<InfoColumn> &columns, ColumnForm form)
{
    // The writer fills doc directly, and the document is UTF-8.
    QByteArray doc;
    QXmlStreamWriter xml(&doc);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(4);
    xml.writeStartDocument(QStringLiteral("1.0"));
    xml.writeStartElement(FileTag);
    xml.writeStartElement(InfoTag);
    xml.writeTextElement(StartTimeTag, QString::number(startMs));
    // The readable local start date is written for people only; readInfo reads back just
    // starttime.
    xml.writeTextElement(StartDateTag, QDateTime::fromMSecsSinceEpoch(startMs).toString(
                                           QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    xml.writeTextElement(TimeFormatTag, QString::number(timeMode));
    xml.writeStartElement(SeparatorTag);
    // The separator is written as CDATA and comes back through readElementText in readInfo.
    xml.writeCDATA(QString(separator));
    xml.writeEndElement();
    // With no columns, the columns element is left out and readInfo finds none.
    if (!columns.isEmpty()) {
        xml.writeStartElement(ColumnsTag);
        int number = 1;
        for (const InfoColumn &column : columns) {
            xml.writeStartElement(ColumnTag);
            xml.writeTextElement(NumberTag, QString::number(number++));
            // LoggedResult writes ECU, job and virtual name. PlottedLine writes only the result
            // name, plus the unit when it is nonempty.
            if (form == ColumnForm::LoggedResult) {
                // Each text passes xmlText first, so a character that XML forbids is dropped
                // instead of making writeInfo reject the document.
                writeTextElement(xml, EcuTag, xmlText(column.ecu));
                writeTextElement(xml, JobNameTag, xmlText(column.jobName));
                writeTextElement(xml, VirtualNameTag, xmlText(column.virtualName));
            }
            writeTextElement(xml, ResultNameTag, xmlText(column.resultName));
            if (form == ColumnForm::PlottedLine && !column.unit.isEmpty())
                writeTextElement(xml, UnitTag, xmlText(column.unit));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    // Closes info, then the root element.
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return doc;
}

QByteArray CsvLogFormat::infoDocument(qint64 startMs, const CsvLogOptions &options,
                                      const QList<CJobResultPair> &columns)
{
    // Converts logged columns to sidecar columns. jobName takes the job key unconverted, the other
    // names go through JobText, and resultName is the header title without its unit.
    QList<InfoColumn> described;
    described.reserve(columns.size());
    for (const CJobResultPair &column : columns) {
        InfoColumn c;
        c.ecu = JobText::toText(column.ecu);
        c.jobName = column.jobKey;
        c.virtualName = JobText::toText(column.virtualName);
        c.resultName = columnTitle(column);
        described.append(c);
    }
    return infoDocument(startMs, options.timeMode, options.separator, described, ColumnForm::LoggedResult);
}

bool CsvLogFormat::writeInfo(const QString &csvPath, const QByteArray &document, QString *error)
{
    // readInfo takes a sidecar of any size, but nothing that is not XML.
    const QString problem = XmlGuard::writeProblem(document, false, std::numeric_limits<qint64>::max());
    if (!problem.isEmpty()) {
        if (error)
            *error = QStringLiteral("the info document %1").arg(problem);
        return false;
    }
    // The sidecar is saved at the log path plus ".info".
    return FileWrite::saveWhole(infoPath(csvPath), document, error);
}

CsvLogFormat::Info CsvLogFormat::readInfo(QIODevice *device)
{
    Info info;
    QXmlStreamReader xml(device);
    // With IncludeChildElements, an element that holds children gives their text instead of an
    // error. The reader is left on the element's end.
    const auto text = [&xml] { return xml.readElementText(QXmlStreamReader::IncludeChildElements); };
    // Every start element is examined at any depth, so the info tags are matched wherever they
    // sit.
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name == SeparatorTag) {
            // Counting lets a caller notice repeated separators; the last one's text is kept.
            ++info.separatorElements;
            info.separatorText = text();
        } else if (name == StartTimeTag) {
            bool ok = false;
            const qint64 v = text().trimmed().toLongLong(&ok);
            // Negative or unparsable start times become -1.
            info.startMs = ok && v >= 0 ? v : -1;
        } else if (name == TimeFormatTag) {
            bool ok = false;
            const int v = text().trimmed().toInt(&ok);
            info.timeMode = ok ? v : -1;
        } else if (name == ColumnTag) {
            Info::Column column;
            bool complete = false;
            // Reads the children of one column. Each child is consumed whole by text(), so the
            // next end element belongs to the column itself.
            while (!xml.atEnd() && !xml.hasError()) {
                const auto token = xml.readNext();
                if (token == QXmlStreamReader::EndElement) {
                    complete = true; // children are read whole, so this ends the column
                    break;
                }
                if (token != QXmlStreamReader::StartElement)
                    continue;
                const QString child = xml.name().toString();
                const QString value = text();
                // A number that is not an integer reads as 0, which readers skip because it is
                // below 1.
                if (child == NumberTag)
                    column.number = value.trimmed().toInt();
                else if (child == EcuTag)
                    column.ecu = value;
                else if (child == JobNameTag)
                    column.jobName = value;
                else if (child == VirtualNameTag || child == OldVirtualNameTag)
                    column.virtualName = value;
                else if (child == ResultNameTag)
                    column.resultName = value;
                else if (child == UnitTag)
                    column.unit = value;
            }
            // A column cut short by the end or by an error is dropped, and the scan stops.
            if (!complete || xml.hasError())
                break;
            info.columns.append(column);
        }
    }
    // The error is recorded only with its line; the fields parsed before it are kept.
    if (xml.hasError()) {
        info.error = xml.errorString();
        info.errorLine = xml.lineNumber();
    }
    return info;
}
