#pragma once
#include <QString>
#include <QStringList>

// "1 text column not plotted: JOB_STATUS" (noun "column"), results with no value at all likewise
// ("empty"), joined by "; "; the first five names of each, then "…". Empty when both lists are.
QString notPlottedText(const QString &noun, const QStringList &texts, const QStringList &empties);
