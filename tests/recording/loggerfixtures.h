#pragma once
// Jobs, columns and file helpers shared by the recording tests.
#include "jobs/cjob.h"
#include "jobs/cjobresultpair.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <utility>

namespace LoggerFixtures {

inline CJobResult result(const char *name, const QString &valueText, int format = FormatReal,
                         const QByteArray &unit = {})
{
    CJobResult r;
    r.name = name;
    r.format = format;
    r.type = CJobResult::typeForFormat(format);
    r.valueText = valueText;
    r.unit = unit;
    return r;
}

inline CJob job(const char *ecu, const char *name, qint64 execMs, const QList<CJobResult> &results,
                const QByteArray &virtualName = {})
{
    CJob j(ecu, name);
    j.virtualName = virtualName;
    j.lastExecMs = execMs;
    j.results = results;
    return j;
}

// A column as the Data Logger window builds it: display name = result name unless given.
inline CJobResultPair column(const CJob &job, const CJobResult &result, const QByteArray &displayName = {})
{
    CJobResultPair pair(job, result.name);
    pair.resultDisplayName = displayName.isEmpty() ? result.name : displayName;
    pair.result = result;
    return pair;
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a Python snippet (an independent reader) with arguments; returns its standard output.
inline QByteArray python(const QString &code, const QStringList &args, bool *ok)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), code} + args);
    *ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!*ok)
        qWarning("python failed: %s", p.readAllStandardError().constData());
    return p.readAllStandardOutput();
}

} // namespace LoggerFixtures
