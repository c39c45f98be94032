#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace TestUtil {

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QHash<QString, QString> parseIni(const QString &path)
{
    QHash<QString, QString> out;
    QString section;
    const QList<QByteArray> lines = readFile(path).split('\n');
    for (QByteArray raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        out.insert(section + QLatin1Char('/') + line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return out;
}

QString builtProgram(const QString &name)
{
    return QStringLiteral(KORVU_BUILD_BIN_DIR) + QLatin1Char('/') + name;
}

QString sourceFile(const QString &relative)
{
    return QStringLiteral(KORVU_SOURCE_DIR) + QLatin1Char('/') + relative;
}

} // namespace TestUtil
