/*
 * Builds one preset entry: a map of ECU, job key and result.
 */
#include "recording/dataloggerset.h"

QVariantMap DataLoggerSet::entry(const QString &ecu, const QString &job, const QString &result)
{
    return {{QStringLiteral("ecu"), ecu}, {QStringLiteral("job"), job}, {QStringLiteral("result"), result}};
}
