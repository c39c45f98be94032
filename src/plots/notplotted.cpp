/*
 * Builds the summary of results left off a plot: a clause for text results first, then one for
 * empty ones, each with its count and the noun made plural by a plain "s", joined by "; ".
 */
#include "plots/notplotted.h"

QString notPlottedText(const QString &noun, const QStringList &texts, const QStringList &empties)
{
    constexpr qsizetype listed = 5;
    QStringList parts;
    for (const bool text : {true, false}) {
        const QStringList &names = text ? texts : empties;
        if (names.isEmpty())
            continue;
        QString list = names.mid(0, listed).join(QStringLiteral(", "));
        // With seven names the clause lists the first five and then "…", while its count still
        // says 7.
        if (names.size() > listed)
            list += QStringLiteral(", …");
        parts.append(QStringLiteral("%1 %2 %3 not plotted: %4")
                         .arg(names.size())
                         .arg(text ? QStringLiteral("text") : QStringLiteral("empty"))
                         .arg(names.size() == 1 ? noun : noun + QLatin1Char('s'))
                         .arg(list));
    }
    return parts.join(QStringLiteral("; "));
}
