#pragma once
// Logs for the replay tests: written by the real data logger, or as bytes.
#include "../recording/loggerfixtures.h"
#include "history/csvreader.h"
#include "recording/datalogger.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <cstdlib>
#include <memory>

namespace CsvFixtures {

// Python's csv module reads the log (latin-1, the sidecar's delimiter): one list of cells a record.
inline QList<QStringList> pythonCells(const QString &csvPath, bool *ok)
{
    static const QString code =
        QStringLiteral("import csv, json, sys, xml.etree.ElementTree as ET\n"
                       "p = sys.argv[1]\n"
                       "sep = ET.parse(p + '.info').getroot().find('.//CSVSeparator').text\n"
                       "with open(p, newline='', encoding='latin-1') as f:\n"
                       "    print(json.dumps(list(csv.reader(f, delimiter=sep))))\n");
    const QByteArray out = LoggerFixtures::python(code, {csvPath}, ok);
    QList<QStringList> rows;
    for (const QJsonValue &row : QJsonDocument::fromJson(out).array()) {
        QStringList cells;
        for (const QJsonValue &cell : row.toArray())
            cells.append(cell.toString());
        rows.append(cells);
    }
    return rows;
}

// strtod of a cell written with the given decimal character, in the C locale's terms.
inline double cellNumber(QString cell, QChar decimalChar)
{
    cell.replace(decimalChar, QLatin1Char('.'));
    const QByteArray bytes = cell.toLatin1();
    return std::strtod(bytes.constData(), nullptr);
}

// The decoded cells of a record; "<overlong>" or "<unread>" when it gives none.
inline QStringList recordCells(CSVReader &reader, qint64 record)
{
    CsvFields fields;
    bool overlong = false;
    if (!reader.readFields(record, &fields, &overlong))
        return {overlong ? QStringLiteral("<overlong>") : QStringLiteral("<unread>")};
    QStringList cells;
    for (qsizetype i = 0; i < fields.size(); ++i)
        cells.append(reader.decode(fields.at(i)));
    return cells;
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace CsvFixtures
