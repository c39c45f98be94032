#pragma once
#include <QChar>
#include <QDateTime>
#include <QString>
#include <QStringList>

class CustomQwtCurve;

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
// The path in the folder that no file has yet: the name itself, else "<base>_2.<ext>", "_3", ...
QString uniquePath(const QString &folder, const QString &fileName);
// The header line and one line per point of the curve.
QByteArray curveCsv(const CustomQwtCurve &curve, const QString &resultName, QChar decimalPoint);
// Writes the bytes through a save file; false with an error text on failure.
bool writeFile(const QString &path, const QByteArray &bytes, QString *error);

} // namespace PlotExport
