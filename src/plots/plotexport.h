#pragma once
#include "plots/customqwtcurvedata.h"

#include <QChar>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

class CustomQwtCurve;
class QIODevice;

// The file formats of the plot window's exports: CSV of one curve and the names of the files.
namespace PlotExport {

// "hh:mm:ss.zzz" of a time in ms since the plot's start ("00:" hours below one hour), with the
// decimal point replaced.
QString timeText(double x, QChar decimalPoint = QLatin1Char('.'));
// The value as plotted, 6 significant digits, with the decimal point replaced.
QString valueText(double y, QChar decimalPoint = QLatin1Char('.'));
// Every "/", "\", ",", ":" and "." becomes "_".
QString safeFileName(QString name);
// "yyyy-MM-dd-HHmmsszzz_<title>_<result>.csv" (before the replacement of unsafe characters).
QString csvFileName(const QString &title, const QString &resultName, const QDateTime &now);
// "<title>_yyyy-MM-dd-HHmmsszzz.png".
QString pngFileName(const QString &title, const QDateTime &now);
// The path in the folder that no file has yet and that is not in taken: the name itself, else
// "<base>_2.<ext>", "_3", ...
QString uniquePath(const QString &folder, const QString &fileName, const QSet<QString> &taken = {});
// Writes the bytes through a save file; false with an error text on failure.
bool writeFile(const QString &path, const QByteArray &bytes, QString *error);

// The points of one curve at one moment, for writing on another thread; taking it costs the
// GUI thread almost nothing (CustomQwtCurveData::snapshot).
struct CurveSnapshot
{
    QString path;
    QString resultName;
    CustomQwtCurveData::Snapshot points; // unscaled
    double factor = 1.0;

    qsizetype size() const { return points.size(); }
};
CurveSnapshot snapshot(const CustomQwtCurve &curve, const QString &resultName, const QString &path = {});

// Called with the points written so far; returning false cancels the write.
using Progress = std::function<bool(qsizetype written)>;
// Streams the header line and one line per point (as plotted: y times the factor) to the device.
// False when a write fails or progress cancelled.
bool writeCurveCsv(QIODevice &out, const CurveSnapshot &curve, QChar decimalPoint,
                   const Progress &progress = {});
// The same through a save file at curve.path; the file appears only when it is whole.
bool saveCurveCsv(const CurveSnapshot &curve, QChar decimalPoint, const Progress &progress, QString *error);

} // namespace PlotExport
