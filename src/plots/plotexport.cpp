#include "plots/plotexport.h"
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace PlotExport {

QString timeText(double x, QChar decimalPoint)
{
    const qint64 ms = qint64(x);
    const qint64 h = ms / 3600000;
    const qint64 m = ms / 60000;
    const qint64 s = ms / 1000 - 60 * m;
    // Milliseconds stay also after the first hour: a log of many hours keeps its resolution.
    const QString text = h != 0
                             ? QString::asprintf("%02lld:%02lld:%02lld.%03lld", h, m - 60 * h, s, ms % 1000)
                             : QString::asprintf("00:%02lld:%02lld.%03lld", m, s, ms % 1000);
    return QString(text).replace(QLatin1Char('.'), decimalPoint);
}

QString valueText(double y, QChar decimalPoint)
{
    return QString::number(y, 'g', 6).replace(QLatin1Char('.'), decimalPoint);
}

QString safeFileName(QString name)
{
    static const QRegularExpression unsafe(QStringLiteral("[/\\\\,:.]"));
    return name.replace(unsafe, QStringLiteral("_"));
}

QString csvFileName(const QString &title, const QString &resultName, const QDateTime &now)
{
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

QString uniquePath(const QString &folder, const QString &fileName)
{
    const QDir dir(folder);
    QString path = dir.filePath(fileName);
    const QFileInfo info(fileName);
    for (int n = 2; QFileInfo::exists(path); ++n)
        path =
            dir.filePath(QStringLiteral("%1_%2.%3").arg(info.completeBaseName()).arg(n).arg(info.suffix()));
    return path;
}

QByteArray curveCsv(const CustomQwtCurve &curve, const QString &resultName, QChar decimalPoint)
{
    const CustomQwtCurveData *data = curve.curveData();
    QString text = QStringLiteral("Time;") + resultName + QLatin1Char('\n');
    const size_t n = data->size();
    text.reserve(text.size() + qsizetype(n) * 24);
    for (size_t i = 0; i < n; ++i) {
        const QPointF p = data->sample(i);
        text += timeText(p.x(), decimalPoint) + QLatin1Char(';') + valueText(p.y(), decimalPoint) +
                QLatin1Char('\n');
    }
    return text.toUtf8();
}

bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace PlotExport
