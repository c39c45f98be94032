#pragma once
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

struct PrgJobDescription;

// What the scripting service and the script job runner share when they read ECU files for
// scripts: the file behind an ECU name, a table split into cells, and the JSON of rows and job
// descriptions.
namespace EcuFiles {

// The ECU name with ".prg" appended, unless it already ends in ".prg" in any letter case.
QString fileName(const QString &ecu);

// A table's text split at LF (empty lines dropped) and each line at TAB (empty cells kept).
struct SplitTable
{
    QStringList headers;
    QStringList lines; // the data lines as read, for searches over whole lines
    QList<QStringList> rows;
};
SplitTable split(const QString &content);

// The most rows of a table one call answers (readTable, searchTable): far more than ECU files
// hold, few enough that an answer stays a few MiB. More is refused with a message that says how
// to ask for less.
constexpr qsizetype MaxTableRows = 100000;

// The leading min(headers, cells) cells keyed by their column names (a later duplicate wins).
QJsonObject rowObject(const QStringList &headers, const QStringList &cells);

// {"name", "comments", "args", "results"}.
QJsonObject jobDescription(const PrgJobDescription &description);

} // namespace EcuFiles
