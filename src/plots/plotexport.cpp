/*
 * Writes the plot window's exports: time and value texts that do not depend on the locale, file
 * names built from a title, a result and a timestamp, a free path in a folder, and CSV files of
 * one curve. A curve is first captured with snapshot. writeCurveCsv then streams the header and
 * one row per point in blocks of about 256 KiB, and saveCurveCsv wraps that in a QSaveFile so the
 * file only appears once it is committed. Numbers are formatted with std::to_chars and the
 * caller's decimal point is substituted afterwards.
 */
#include "plots/plotexport.h"
#include "base/filewrite.h"
#include "formats/csvlogformat.h"
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <charconv>
#include <cmath>

namespace PlotExport {

namespace {

void appendNumber(QByteArray &out, qint64 v, int width)
{
    char digits[24];
    // The magnitude is formatted, and the minus sign is written before the zero padding, so -5
    // with width 2 gives "-05".
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v < 0 ? -v : v);
    if (v < 0)
        out.append('-');
    for (qsizetype pad = width - (end - digits); pad > 0; --pad)
        out.append('0');
    out.append(digits, end - digits);
}

// "hh:mm:ss.zzz" with the decimal point given as UTF-8 bytes.
void appendTime(QByteArray &out, double x, const QByteArray &point)
{
    const qint64 ms = qint64(x);
    const qint64 h = ms / 3600000;
    // m counts all minutes. Minutes of the hour are m - 60 * h, and seconds of the minute are ms /
    // 1000 - 60 * m. For example, 3723456 ms gives h 1, m 62 and s 3, written "01:02:03.456".
    const qint64 m = ms / 60000;
    const qint64 s = ms / 1000 - 60 * m;
    // Milliseconds stay also after the first hour: a log of many hours keeps its resolution.
    appendNumber(out, h, 2);
    out.append(':');
    appendNumber(out, m - 60 * h, 2);
    out.append(':');
    appendNumber(out, s, 2);
    out.append(point);
    // abs keeps a negative time's milliseconds free of a second minus sign. Hours have a minimum,
    // not a maximum, of two digits, so 100 hours prints as "100".
    appendNumber(out, std::abs(ms % 1000), 3);
}

// Six significant digits as printf's "%g" writes them, in every locale.
void appendValue(QByteArray &out, double y, const QByteArray &point)
{
    if (std::isnan(y)) {
        out.append("nan");
        return;
    }
    if (std::isinf(y)) {
        out.append(y < 0 ? "-inf" : "inf");
        return;
    }
    char text[32];
    // General format with precision 6 gives what "%g" gives: 1234567 becomes "1.23457e+06", and
    // 0.5 stays "0.5".
    const auto [end, ec] = std::to_chars(text, text + sizeof text, y, std::chars_format::general, 6);
    for (const char *c = text; c != end; ++c) {
        // Only the point is replaced, so with a comma 1.5 becomes "1,5"; an exponent is left as
        // written.
        if (*c == '.')
            out.append(point);
        else
            out.append(*c);
    }
}

QByteArray pointBytes(QChar decimalPoint)
{
    // A decimal point beyond ASCII becomes several UTF-8 bytes, which is why it is appended as a
    // byte array and not as one char.
    return QString(decimalPoint).toUtf8();
}

} // namespace

QString timeText(double x, QChar decimalPoint)
{
    QByteArray out;
    appendTime(out, x, pointBytes(decimalPoint));
    return QString::fromUtf8(out);
}

QString valueText(double y, QChar decimalPoint)
{
    QByteArray out;
    appendValue(out, y, pointBytes(decimalPoint));
    return QString::fromUtf8(out);
}

QString safeFileName(QString name)
{
    // Dots are replaced too, so callers add the extension after calling this.
    static const QRegularExpression unsafe(QStringLiteral("[/\\\\,:.]"));
    return name.replace(unsafe, QStringLiteral("_"));
}

QString csvFileName(const QString &title, const QString &resultName, const QDateTime &now)
{
    // The date and time lead the name, so the exports of one folder sort by when they were made.
    return safeFileName(now.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('-') +
                        now.toString(QStringLiteral("HHmmsszzz")) + QLatin1Char('_') + title +
                        QLatin1Char('_') + resultName) +
           QStringLiteral(".csv");
}

QString pngFileName(const QString &title, const QDateTime &now)
{
    return safeFileName(title + QLatin1Char('_') + now.toString(QStringLiteral("yyyy-MM-dd")) +
                        QLatin1Char('-') + now.toString(QStringLiteral("HHmmsszzz"))) +
           QStringLiteral(".png");
}

QString uniquePath(const QString &folder, const QString &fileName, const QSet<QString> &taken)
{
    const QDir dir(folder);
    QString path = dir.filePath(fileName);
    const QFileInfo info(fileName);
    // Counts up from 2 until the path neither exists on disk nor is in taken, so names reserved by
    // a batch not yet written are also avoided. "trace.csv" becomes "trace_2.csv", and
    // completeBaseName keeps inner dots, so "a.b.csv" becomes "a.b_2.csv".
    for (int n = 2; QFileInfo::exists(path) || taken.contains(path); ++n)
        path =
            dir.filePath(QStringLiteral("%1_%2.%3").arg(info.completeBaseName()).arg(n).arg(info.suffix()));
    return path;
}

bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    return FileWrite::saveWhole(path, bytes, error);
}

CurveSnapshot snapshot(const CustomQwtCurve &curve, const QString &resultName, const QString &path)
{
    const CustomQwtCurveData *data = curve.curveData();
    CurveSnapshot shot;
    shot.path = path;
    shot.resultName = resultName;
    // The points stay unscaled and the factor is copied beside them; writeCurveCsv multiplies the
    // two when it writes.
    shot.points = data->snapshot();
    shot.factor = data->factorY();
    return shot;
}

bool writeCurveCsv(QIODevice &out, const CurveSnapshot &curve, QChar decimalPoint, const Progress &progress)
{
    constexpr qsizetype BlockBytes = 256 * 1024;
    const QByteArray point = pointBytes(decimalPoint);
    QByteArray block;
    // The reserve is a little above the flush threshold, so the line that crosses the threshold
    // fits without a reallocation.
    block.reserve(BlockBytes + 256);
    // Quoted as the data logger quotes its heading: a ";", quote or line break stays in the cell.
    // A name or decimal point past ASCII gets the mark that makes a log reader take UTF-8.
    const QByteArray name = CsvLogFormat::quoteCell(curve.resultName, QLatin1Char(';')).toUtf8();
    block.append(CsvLogFormat::utf8MarkFor(name + point)).append("Time;").append(name).append('\n');
    const qsizetype n = curve.size();
    for (qsizetype i = 0; i < n; ++i) {
        appendTime(block, curve.points.x(i), point);
        block.append(';');
        appendValue(block, curve.points.y(i) * curve.factor, point);
        block.append('\n');
        // Writing only once a block passes BlockBytes means progress is reported, and a cancel
        // noticed, once per block rather than once per point.
        if (block.size() >= BlockBytes) {
            if (FileWrite::writeAll(out, block) != block.size())
                return false;
            block.clear();
            // At this point i + 1 points have reached the device.
            if (progress && !progress(i + 1))
                return false;
        }
    }
    // The last partial block is always written, even when it holds only the header line; progress
    // then gets the full count n.
    if (FileWrite::writeAll(out, block) != block.size())
        return false;
    return !progress || progress(n);
}

bool saveCurveCsv(const CurveSnapshot &curve, QChar decimalPoint, const Progress &progress, QString *error)
{
    QSaveFile file(curve.path);
    // Unbuffered, because the 256 KiB blocks are already the write unit.
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    bool cancelled = false;
    if (ok) {
        // The wrapper records whether progress asked to stop, so a cancel is reported as
        // "cancelled" rather than as the file's error text.
        const Progress watch = [&](qsizetype written) {
            cancelled = progress && !progress(written);
            return !cancelled;
        };
        // commit runs only after every block was written; a failed or cancelled write skips it.
        ok = writeCurveCsv(file, curve, decimalPoint, watch) && file.commit();
    }
    if (!ok && error)
        *error = cancelled ? QStringLiteral("cancelled") : file.errorString();
    // cancelWriting discards the temporary file, so any file already at the path stays as it was.
    if (!ok)
        file.cancelWriting();
    return ok;
}

} // namespace PlotExport
