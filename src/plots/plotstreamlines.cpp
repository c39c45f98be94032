/*
 * Builds the JSON lines streamed for a job, each compact and ending in a newline. metaLine
 * describes every result column with its display name, ECU, job key, position, result name and
 * virtual name. valuesLine pairs each result name with its number under one timestamp. Values that
 * are not finite are written as null, since JSON has no NaN or infinity.
 */
#include "plots/plotstreamlines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace PlotStreamLines {

namespace {

QByteArray compactLine(const QJsonObject &object)
{
    // Compact JSON holds no line breaks, so the appended '\n' makes exactly one line per object.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

double streamedValue(const CJobResult &result)
{
    // Numeric results give their typed value; any other result gives its realValue field as it
    // stands.
    return result.isNumeric() ? result.toDouble() : result.realValue;
}

QByteArray metaLine(const CJob &job)
{
    QJsonArray columns;
    const QString ecu = job.ecuText();
    const QString key = job.key();
    const QString virtualName = QString::fromUtf8(job.virtualName);
    for (int i = 0; i < job.resultCount(); ++i) {
        const CJobResult &r = job.results.at(i);
        QJsonObject column;
        column.insert(QStringLiteral("displayname"), QString::fromUtf8(r.displayName));
        column.insert(QStringLiteral("ecu"), ecu);
        column.insert(QStringLiteral("job"), key);
        // Positions count from 1, so the first result is column 1.
        column.insert(QStringLiteral("n"), i + 1);
        column.insert(QStringLiteral("resultname"), QString::fromUtf8(r.name));
        column.insert(QStringLiteral("virtualname"), virtualName);
        columns.append(column);
    }
    QJsonObject meta;
    meta.insert(QStringLiteral("_type"), QStringLiteral("meta"));
    meta.insert(QStringLiteral("columns"), columns);
    return compactLine(meta);
}

QByteArray valuesLine(const CJob &job, qint64 timestampMs)
{
    QJsonArray values;
    for (const CJobResult &r : job.results) {
        QJsonObject entry;
        entry.insert(QStringLiteral("name"), QString::fromUtf8(r.name));
        const double v = streamedValue(r);
        entry.insert(QStringLiteral("value"),
                     std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null));
        values.append(entry);
    }
    QJsonObject line;
    // The timestamp is written exactly as the caller gives it, in ms.
    line.insert(QStringLiteral("timestamp"), timestampMs);
    line.insert(QStringLiteral("values"), values);
    return compactLine(line);
}

} // namespace PlotStreamLines
