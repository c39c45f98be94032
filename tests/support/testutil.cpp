#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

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

qint64 runQueueWaitMs()
{
    return readFile(QStringLiteral("/proc/thread-self/schedstat")).split(' ').value(1).toLongLong() / 1000000;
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

namespace {
bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    const QDir source(from);
    for (const QFileInfo &entry : source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() ? !copyTree(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}
} // namespace

QString privateBinFolder(const QString &parent)
{
    const QString bin = parent + QStringLiteral("/bin");
    if (!QDir().mkpath(bin))
        return {};
    for (const char *program : {"korvu", "korvu-demodata", "korvu-js"}) {
        const QString from = builtProgram(QString::fromLatin1(program));
        const QString to = bin + QLatin1Char('/') + QString::fromLatin1(program);
        if (!QFileInfo::exists(from))
            continue;
        if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0 &&
            !QFile::copy(from, to))
            return {};
    }
    // What the build deploys beside the programs; nothing the program writes there at run time.
    for (const char *folder : {"themes", "config", "translations", "www"}) {
        const QString from = builtProgram(QString::fromLatin1(folder));
        if (QFileInfo(from).isDir() && !copyTree(from, bin + QLatin1Char('/') + QString::fromLatin1(folder)))
            return {};
    }
    return bin;
}

QString sourceFile(const QString &relative)
{
    return QStringLiteral(KORVU_SOURCE_DIR) + QLatin1Char('/') + relative;
}

} // namespace TestUtil
