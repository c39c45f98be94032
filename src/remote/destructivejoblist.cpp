/*
 * Compiles job-name wildcard patterns into anchored, case-insensitive expressions and checks names
 * against them. The constructor seeds the built-in patterns, and fromFile starts from those and
 * adds the file's lines. addPattern keeps m_patterns and m_expressions in step at the same index.
 * matchingPattern returns the first match in insertion order, so built-in patterns are reported
 * before file patterns.
 */
#include "remote/destructivejoblist.h"

#include "base/configfiles.h"
#include "base/klog.h"

#include <QFile>

namespace {
// A pattern file is a short hand-written list; more than this is not one.
constexpr qint64 MaxFileBytes = 256 * 1024;
// A longer line is skipped whole, not cut short.
constexpr int MaxPatternLength = 256;
} // namespace

DestructiveJobList::DestructiveJobList()
{
    for (const QString &pattern : builtInPatterns())
        addPattern(pattern);
}

QStringList DestructiveJobList::builtInPatterns()
{
    return {QStringLiteral("FS_LOESCHEN*"),  QStringLiteral("IS_LOESCHEN*"),
            QStringLiteral("HS_LOESCHEN*"),  QStringLiteral("*CODIER*"),
            QStringLiteral("*PROGRAMMIER*"), QStringLiteral("*FLASH*"),
            QStringLiteral("*SCHREIBEN*"),   QStringLiteral("STEUERGERAETE_RESET*"),
            QStringLiteral("*_RESET"),       QStringLiteral("ENERGIESPARMODE*")};
}

DestructiveJobList DestructiveJobList::fromConfig()
{
    return fromFile(ConfigFiles::path(QStringLiteral("config/destructive_jobs.txt")));
}

DestructiveJobList DestructiveJobList::fromFile(const QString &path)
{
    DestructiveJobList list;
    QFile file(path);
    // A missing file adds nothing without any warning; an unreadable one is logged. Either way the
    // built-in list is returned.
    if (!file.exists())
        return list;
    if (!file.open(QIODevice::ReadOnly)) {
        KLOG_WARN("websocket", "destructive job list %s not readable: %s", qUtf8Printable(path),
                  qUtf8Printable(file.errorString()));
        return list;
    }
    if (file.size() > MaxFileBytes)
        KLOG_WARN("websocket", "destructive job list %s is larger than %lld bytes; the rest is ignored",
                  qUtf8Printable(path), MaxFileBytes);
    // Only the first MaxFileBytes bytes are read and split into lines.
    const QByteArray content = file.read(MaxFileBytes);
    for (const QByteArray &raw : content.split('\n')) {
        // Trimming also removes the '\r' of CRLF line ends.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.size() > MaxPatternLength)
            continue;
        list.addPattern(line);
    }
    return list;
}

void DestructiveJobList::addPattern(const QString &pattern)
{
    const QString trimmed = pattern.trimmed();
    // The duplicate check ignores letter case, so "*flash*" after "*FLASH*" is dropped and neither
    // list gets a second entry.
    if (trimmed.isEmpty() || m_patterns.contains(trimmed, Qt::CaseInsensitive))
        return;
    QString regex;
    // Any character other than '*' and '?' is escaped, so '.' or '+' match literally. "*_RESET"
    // becomes the anchored ".*_RESET", which matches "X_RESET" but not "X_RESET2".
    for (const QChar c : trimmed) {
        if (c == QLatin1Char('*'))
            regex += QLatin1String(".*");
        else if (c == QLatin1Char('?'))
            regex += QLatin1Char('.');
        else
            regex += QRegularExpression::escape(QString(c));
    }
    m_patterns << trimmed;
    m_expressions << QRegularExpression(QRegularExpression::anchoredPattern(regex),
                                        QRegularExpression::CaseInsensitiveOption |
                                            QRegularExpression::DotMatchesEverythingOption);
}

bool DestructiveJobList::matches(const QString &jobName) const
{
    return !matchingPattern(jobName).isEmpty();
}

QString DestructiveJobList::matchingPattern(const QString &jobName) const
{
    // Names are trimmed first, so " FLASH_X " is checked as "FLASH_X".
    const QString name = jobName.trimmed();
    for (qsizetype i = 0; i < m_expressions.size(); ++i)
        if (m_expressions.at(i).match(name).hasMatch())
            return m_patterns.at(i);
    return {};
}
