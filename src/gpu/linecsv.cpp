#include "linecsv.h"
#include "line.h"

#include <QSaveFile>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <limits>

bool writeLinesCsv(const QString &path, const QStringList &names, const QList<QSharedPointer<Line>> &lines)
{
    if (lines.isEmpty() || names.size() != lines.size())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QList<QList<LineVertex>> points;
    for (const auto &line : lines)
        points.append(line ? line->vertices() : QList<LineVertex>());
    QTextStream out(&file);
    out << "time_s";
    for (const QString &name : names)
        out << ',' << name;
    out << '\n';
    QList<qsizetype> next(points.size(), 0);
    while (true) {
        float x = std::numeric_limits<float>::infinity();
        for (qsizetype c = 0; c < points.size(); ++c) {
            if (next[c] < points[c].size())
                x = std::min(x, points[c][next[c]].x);
        }
        if (!std::isfinite(x))
            break;
        out << QString::number(double(x), 'g', 9);
        for (qsizetype c = 0; c < points.size(); ++c) {
            out << ',';
            // Points of one line at the same time go to rows of their own.
            if (next[c] < points[c].size() && points[c][next[c]].x == x) {
                out << QString::number(double(points[c][next[c]].y), 'g', 9);
                ++next[c];
            }
        }
        out << '\n';
    }
    out.flush();
    return out.status() == QTextStream::Ok && file.commit();
}
