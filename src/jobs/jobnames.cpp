/*
 * Checks names that come from outside before a job starts: each check returns an empty string when
 * the name is acceptable, or a short reason. The start checks take ECU, job name, virtual name,
 * argument and requestor id in that order, and prefix the first failure with the field it came
 * from.
 */
#include "jobs/jobnames.h"

#include "base/logtext.h"

namespace JobNames {

namespace {

bool hasUnprintable(const QString &name)
{
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = name.at(i);
        // A valid surrogate pair is tested as one code point, and the index skips its low half so
        // that half is not tested again on its own.
        if (c.isHighSurrogate() && i + 1 < n && name.at(i + 1).isLowSurrogate()) {
            if (korvu::isHiddenChar(QChar::surrogateToUcs4(c, name.at(i + 1))))
                return true;
            ++i;
            continue;
        }
        // A lone surrogate falls in Other_Surrogate.
        if (korvu::isHiddenChar(c.unicode()))
            return true;
    }
    return false;
}

QString commonProblem(const QString &name, qsizetype maxChars)
{
    if (name.isEmpty())
        return QStringLiteral("is empty");
    // Length is counted in UTF-16 code units, so a character outside the basic plane counts as
    // two.
    if (name.size() > maxChars)
        return QStringLiteral("is longer than %1 characters").arg(maxChars);
    // Runs after the length bound, so an over-long name is refused without being scanned.
    if (hasUnprintable(name))
        return QStringLiteral("holds a line break or another control character");
    return {};
}

} // namespace

QString ecuNameProblem(const QString &ecu)
{
    const QString problem = commonProblem(ecu, MaxEcuNameChars);
    if (!problem.isEmpty())
        return problem;
    // Any slash, backslash, "..", or colon refuses the name; the empty, length, and character
    // checks have already run.
    if (ecu.contains(QLatin1Char('/')) || ecu.contains(QLatin1Char('\\')) ||
        ecu.contains(QLatin1String("..")) || ecu.contains(QLatin1Char(':')))
        return QStringLiteral("is not a plain file name");
    return {};
}

QString jobNameProblem(const QString &job)
{
    return commonProblem(job, MaxJobNameChars);
}

QString requestorIdProblem(const QString &requestorId)
{
    // An empty tag passes because the field is optional; a non-empty one gets the common length
    // and character rules.
    return requestorId.isEmpty() ? QString() : commonProblem(requestorId, MaxRequestorIdChars);
}

QString argumentProblem(const QString &argument)
{
    return argument.isEmpty() ? QString() : commonProblem(argument, MaxArgumentChars);
}

QString startProblem(const QString &ecu, const QString &job, const QString &virtualName)
{
    QString problem = ecuNameProblem(ecu);
    if (!problem.isEmpty())
        return QStringLiteral("ECU name ") + problem;
    problem = jobNameProblem(job);
    if (!problem.isEmpty())
        return QStringLiteral("job name ") + problem;
    // Only a given virtual name is checked; an empty one is allowed.
    if (!virtualName.isEmpty()) {
        problem = jobNameProblem(virtualName);
        if (!problem.isEmpty())
            return QStringLiteral("virtual name ") + problem;
    }
    return {};
}

QString startProblem(const JobStartParams &params)
{
    QString problem = startProblem(params.prgName, params.jobName, params.virtualName);
    if (!problem.isEmpty())
        return problem;
    problem = argumentProblem(params.argument);
    if (!problem.isEmpty())
        return QStringLiteral("argument ") + problem;
    problem = requestorIdProblem(params.requestorId);
    if (!problem.isEmpty())
        return QStringLiteral("requestor id ") + problem;
    return {};
}

} // namespace JobNames
