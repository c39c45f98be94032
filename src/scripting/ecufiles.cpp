/*
 * Turns ECU file text and job descriptions into JSON for scripts. split breaks a table's text into
 * a header line and data rows, rowObject pairs one row's cells with those headers, and
 * jobDescription nests argument and result fields as arrays.
 */
#include "scripting/ecufiles.h"

#include "ecu/prgrecords.h"

namespace {

// Each field becomes {"name", "type", "comment"}, in the list's order.
QJsonArray fields(const QList<PrgJobField> &list)
{
    QJsonArray out;
    for (const PrgJobField &f : list)
        out.append(QJsonObject{{QStringLiteral("name"), f.name},
                               {QStringLiteral("type"), f.type},
                               {QStringLiteral("comment"), f.comment}});
    return out;
}

} // namespace

namespace EcuFiles {

QString fileName(const QString &ecu)
{
    // "X.PRG" is returned unchanged, while "X" becomes "X.prg".
    if (ecu.endsWith(QLatin1String(".prg"), Qt::CaseInsensitive))
        return ecu;
    return ecu + QLatin1String(".prg");
}

SplitTable split(const QString &content)
{
    SplitTable table;
    // Only LF splits lines, so a CR before it stays at the end of the line's last cell.
    const QStringList lines = content.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return table;
    // The first non-empty line is the header. Text holding only empty lines returned the empty
    // table above.
    table.headers = lines.first().split(QLatin1Char('\t'));
    table.lines = lines.mid(1);
    table.rows.reserve(table.lines.size());
    for (const QString &line : std::as_const(table.lines))
        table.rows.append(line.split(QLatin1Char('\t')));
    return table;
}

QJsonObject rowObject(const QStringList &headers, const QStringList &cells)
{
    QJsonObject row;
    // Extra cells or extra headers are ignored. For example, 3 headers and 2 cells give 2 keys.
    const qsizetype n = qMin(headers.size(), cells.size());
    for (qsizetype i = 0; i < n; ++i)
        row.insert(headers.at(i), cells.at(i));
    return row;
}

QJsonObject jobDescription(const PrgJobDescription &description)
{
    // The arrays keep the order of the description's comments, args and results.
    return QJsonObject{{QStringLiteral("name"), description.name},
                       {QStringLiteral("comments"), QJsonArray::fromStringList(description.comments)},
                       {QStringLiteral("args"), fields(description.args)},
                       {QStringLiteral("results"), fields(description.results)}};
}

} // namespace EcuFiles
