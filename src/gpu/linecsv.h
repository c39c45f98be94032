#pragma once
#include <QList>
#include <QSharedPointer>
#include <QStringList>

class Line;

// Writes the lines as CSV through QSaveFile: "time_s" and one column per line (header from names),
// one row per distinct time, a line without a point at that time leaving its cell empty. False when
// there is no line or the file cannot be written; the target then stays as it was.
bool writeLinesCsv(const QString &path, const QStringList &names, const QList<QSharedPointer<Line>> &lines);
