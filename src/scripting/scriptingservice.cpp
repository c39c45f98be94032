/*
 * Serves scripts and tools with JSON envelopes built by okResult and errorResult: {ok:true,
 * result} or {ok:false, error:{code, message}}. Its calls read ECU description files, run EDIABAS
 * jobs through the caller's ScriptSession, run JavaScript on a new ScriptRunner per call, read
 * recorded samples from day databases, and edit custom jobs and settings. EDIABAS calls are
 * refused on the GUI thread and touch the API only under EdiabasApi::Lock or through
 * ScriptSession. Script runs share one process-wide count of live engines, so only one top-level
 * script runs at a time while its nested runs go on beneath it.
 */
#include "scripting/scriptingservice.h"

#include "base/appsettings.h"
#include "base/configfiles.h"
#include "base/klog.h"
#include "base/logtext.h"
#include "base/textcheck.h"
#include "custom/customjobseditor.h"
#include "ecu/prgutils.h"
#include "ediabas/ediabasapi.h"
#include "formats/dayformat.h"
#include "jobs/cjob.h"
#include "jobs/jobnames.h"
#include "scripting/daydatabaseconnection.h"
#include "scripting/ecufiles.h"
#include "scripting/jobrunner.h"
#include "scripting/scriptanswer.h"
#include "scripting/scriptrunner.h"
#include "scripting/scriptsession.h"
#include "scripting/scripttext.h"
#include "scripting/scriptthread.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QMutex>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <optional>

namespace {

const char *const Log = "scripting.service";

bool onGuiThread()
{
    // Without an application object there is no GUI thread, so calls made before QCoreApplication
    // exists are never refused as GUI-thread calls.
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// EDIABAS calls wait for a running job: never on the GUI thread.
QJsonObject guiThreadRefusal(const char *method)
{
    KLOG_ERROR(Log, "%s refused on the GUI thread", method);
    // It carries the same EDIABAS_ERROR code as a failed job, so a caller sees one code for both.
    return ScriptingService::errorResult(QStringLiteral("EDIABAS_ERROR"),
                                         QStringLiteral("EDIABAS cannot be called on the GUI thread"));
}

QString errorTextNow()
{
    // The API's current error text, decoded as UTF-8. getApiState reads it under the API lock
    // together with the state and code.
    return QString::fromUtf8(apiErrorText());
}

QString tableNotFound(const QString &tableName, const QString &ecu)
{
    return QStringLiteral("Table '%1' not found for ECU %2").arg(tableName, ecu);
}

// The table split into cells, or nothing when the file or the table (exact name) is missing.
std::optional<EcuFiles::SplitTable> splitTable(const QString &ecu, const QString &tableName)
{
    // A null table stands for a missing file and for a missing table alike; both become nullopt.
    const std::unique_ptr<PRGTable> table =
        PRGUtils::readTable(PRGUtils::ecuPath(), EcuFiles::fileName(ecu), tableName);
    if (!table)
        return std::nullopt;
    // The split gives headers, rows of cells and the raw lines. searchTable matches on a line and
    // returns the row with the same index.
    return EcuFiles::split(table->content());
}

QStringList sortedNames(const QHash<QString, PrgJobDescription> &descriptions)
{
    // Hash keys come in no fixed order. Sorting them makes searchJobDescriptions stop at the same
    // jobs on every call with the same limit.
    QStringList names = descriptions.keys();
    std::sort(names.begin(), names.end());
    return names;
}

bool matches(const PrgJobDescription &d, const QString &needle)
{
    // needle arrives lower-cased and each text is lowered here, so matching ignores case. An empty
    // needle matches every job, because every string contains the empty string.
    if (d.name.toLower().contains(needle))
        return true;
    for (const QString &line : d.comments)
        if (line.toLower().contains(needle))
            return true;
    // Arguments and results are searched by both their name and their comment.
    for (const QList<PrgJobField> *list : {&d.args, &d.results})
        for (const PrgJobField &f : *list)
            if (f.name.toLower().contains(needle) || f.comment.toLower().contains(needle))
                return true;
    return false;
}

// One fault from the results of one set: known names to their keys, the rest to "environment".
QJsonObject faultOf(const QJsonArray &results)
{
    // Built once, on first use, and shared by every later call.
    static const QHash<QString, QString> keys{{QStringLiteral("F_ORT_NR"), QStringLiteral("code")},
                                              {QStringLiteral("F_ORT_TEXT"), QStringLiteral("description")},
                                              {QStringLiteral("F_HFK"), QStringLiteral("frequency")},
                                              {QStringLiteral("F_READY"), QStringLiteral("readyStatus")},
                                              {QStringLiteral("F_VORHANDEN"), QStringLiteral("present")}};
    QJsonObject fault;
    QJsonObject environment;
    for (const QJsonValue &v : results) {
        const QJsonObject r = v.toObject();
        const QString name = r.value(QStringLiteral("name")).toString();
        const QString value = r.value(QStringLiteral("value")).toString();
        const auto key = keys.constFind(name);
        // A known name goes into the fault under its own key; a name seen twice keeps its last
        // value, since insert replaces.
        if (key != keys.cend())
            fault.insert(*key, value);
        else
            environment.insert(name, value);
    }
    // environment appears only when some result has an unknown name. For example, results F_ORT_NR
    // and X give {code:…, environment:{X:…}}.
    if (!environment.isEmpty())
        fault.insert(QStringLiteral("environment"), environment);
    return fault;
}

QString messageOf(const QJsonObject &envelope)
{
    // Empty when the envelope has no error object or no message in it.
    return envelope.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
}

bool refusedAsBusy(const QJsonObject &envelope)
{
    // EDIABAS_BUSY is the code given when the session belongs to someone else, as startDirectJob
    // and setConfig answer.
    return envelope.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString() ==
           QLatin1String("EDIABAS_BUSY");
}

} // namespace

ScriptingService::ScriptingService()
{
    // Created by whichever thread asks first (a script thread ends): keep it on the main thread.
    if (QCoreApplication::instance())
        moveToThread(QCoreApplication::instance()->thread());
    KLOG_INFO(Log, "ScriptingService created");
}

ScriptingService *ScriptingService::instance()
{
    // A function-local static: built on the first call, with thread-safe initialization, and never
    // deleted.
    static ScriptingService *const service = new ScriptingService;
    return service;
}

QJsonObject ScriptingService::okResult(const QJsonValue &value)
{
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("result"), value}};
}

QJsonObject ScriptingService::errorResult(const QString &code, const QString &message)
{
    return QJsonObject{{QStringLiteral("ok"), false},
                       {QStringLiteral("error"),
                        QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
}

QJsonObject ScriptingService::apiErrorResult(const QJsonObject &result)
{
    // Only APIERROR turns the answer into a failure. Any other state, APIBUSY included, gives ok
    // with the result unchanged.
    if (apiState() != EdiabasApi::ApiError)
        return okResult(result);
    // Here the error code is the numeric EDIABAS code, not a text code, and the result stays
    // attached so the caller still sees what was asked.
    const int code = apiErrorCode();
    QString message = errorTextNow();
    if (message.isEmpty())
        message = QStringLiteral("EDIABAS is in APIERROR state (code %1, no text)").arg(code);
    return QJsonObject{
        {QStringLiteral("ok"), false},
        {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code},
                                              {QStringLiteral("message"), message},
                                              {QStringLiteral("state"), QStringLiteral("APIERROR")}}},
        {QStringLiteral("result"), result}};
}

QString ScriptingService::stateName(int state)
{
    switch (state) {
    case EdiabasApi::ApiBusy:
        return QStringLiteral("APIBUSY");
    case EdiabasApi::ApiReady:
        return QStringLiteral("APIREADY");
    case EdiabasApi::ApiBreak:
        return QStringLiteral("APIBREAK");
    case EdiabasApi::ApiError:
        return QStringLiteral("APIERROR");
    default:
        // A state outside the four known ones is named with its number, for example 7 gives
        // UNKNOWN_7.
        return QStringLiteral("UNKNOWN_%1").arg(state);
    }
}

QString ScriptingService::jobArgument(const QVariantMap &params)
{
    // A _raw entry is used verbatim as the whole argument and every other entry is ignored;
    // otherwise JobRunner formats the map.
    const auto raw = params.constFind(QStringLiteral("_raw"));
    if (raw != params.cend())
        return raw->toString();
    return JobRunner::formatParams(params);
}

QJsonObject ScriptingService::listJobs(const QString &ecu)
{
    KLOG_INFO(Log, "listJobs ecu=%s", KLOG_TEXT(ecu));
    // index is the job's position in the list PRGUtils returns.
    const QStringList names = PRGUtils::listJobs(PRGUtils::ecuPath(), EcuFiles::fileName(ecu));
    QJsonArray jobs;
    for (qsizetype i = 0; i < names.size(); ++i)
        jobs.append(QJsonObject{{QStringLiteral("name"), names.at(i)}, {QStringLiteral("index"), int(i)}});
    KLOG_DEBUG(Log, "listJobs returned %d jobs", int(jobs.size()));
    return okResult(QJsonObject{{QStringLiteral("ecu"), ecu},
                                {QStringLiteral("jobs"), jobs},
                                {QStringLiteral("count"), int(jobs.size())}});
}

QJsonObject ScriptingService::getJobDef(const QString &ecu, const QString &jobName)
{
    KLOG_INFO(Log, "getJobDef ecu=%s job=%s", KLOG_TEXT(ecu), KLOG_TEXT(jobName));
    // The fields come from the ECU's MESSWERTETAB, not from the job. jobName is only logged and
    // echoed, so every job of one ECU gets the same fields.
    const std::optional<EcuFiles::SplitTable> table = splitTable(ecu, QStringLiteral("MESSWERTETAB"));
    if (!table) {
        KLOG_WARN(Log, "getJobDef: MESSWERTETAB not found for %s", KLOG_TEXT(ecu));
        return errorResult(QStringLiteral("TABLE_NOT_FOUND"),
                           QStringLiteral("MESSWERTETAB not found for ECU ") + ecu);
    }
    // indexOf gives -1 for a missing header, and such a column is skipped for every row.
    // description uses INFO and falls back to LNAME when INFO is absent.
    const qsizetype nameColumn = table->headers.indexOf(QStringLiteral("RESULTNAME"));
    const qsizetype infoColumn = table->headers.indexOf(QStringLiteral("INFO"));
    const QList<std::pair<QString, qsizetype>> columns{
        {QStringLiteral("name"), nameColumn},
        {QStringLiteral("type"), table->headers.indexOf(QStringLiteral("DATENTYP"))},
        {QStringLiteral("unit"), table->headers.indexOf(QStringLiteral("EINHEIT"))},
        {QStringLiteral("description"),
         infoColumn >= 0 ? infoColumn : table->headers.indexOf(QStringLiteral("LNAME"))}};
    QJsonArray fields;
    for (const QStringList &cells : table->rows) {
        // Rows too short to reach the name column are skipped. Without a RESULTNAME column every
        // row is kept, with whatever other columns it reaches.
        if (nameColumn >= 0 && cells.size() <= nameColumn)
            continue;
        QJsonObject field;
        // A cell is added only when its column exists and the row reaches it, so fields may have
        // fewer keys than columns.
        for (const auto &[key, column] : columns)
            if (column >= 0 && column < cells.size())
                field.insert(key, cells.at(column));
        fields.append(field);
    }
    KLOG_DEBUG(Log, "getJobDef returned %d fields", int(fields.size()));
    return okResult(QJsonObject{{QStringLiteral("ecu"), ecu},
                                {QStringLiteral("jobName"), jobName},
                                {QStringLiteral("fields"), fields},
                                {QStringLiteral("fieldCount"), int(fields.size())}});
}

QJsonObject ScriptingService::listTables(const QString &ecu)
{
    KLOG_INFO(Log, "listTables ecu=%s", KLOG_TEXT(ecu));
    const QStringList names = PRGUtils::listTables(PRGUtils::ecuPath(), EcuFiles::fileName(ecu));
    KLOG_DEBUG(Log, "listTables returned %d tables", int(names.size()));
    return okResult(QJsonObject{{QStringLiteral("ecu"), ecu},
                                {QStringLiteral("tables"), QJsonArray::fromStringList(names)},
                                {QStringLiteral("count"), int(names.size())}});
}

QJsonObject ScriptingService::readTable(const QString &ecu, const QString &tableName)
{
    KLOG_INFO(Log, "readTable ecu=%s table=%s", KLOG_TEXT(ecu), KLOG_TEXT(tableName));
    const std::optional<EcuFiles::SplitTable> table = splitTable(ecu, tableName);
    if (!table) {
        KLOG_WARN(Log, "readTable: table not found");
        return errorResult(QStringLiteral("TABLE_NOT_FOUND"), tableNotFound(tableName, ecu));
    }
    // Too many rows fails the whole call instead of returning part of the table, and the message
    // points to searchTable.
    if (table->rows.size() > EcuFiles::MaxTableRows) {
        KLOG_WARN(Log, "readTable: %lld rows, more than %lld", qint64(table->rows.size()),
                  qint64(EcuFiles::MaxTableRows));
        return errorResult(QStringLiteral("TOO_MANY_ROWS"),
                           QStringLiteral("Table '%1' of ECU %2 has %3 rows, more than the %4 readTable "
                                          "returns; use searchTable with a keyword and maxRows")
                               .arg(tableName, ecu, QString::number(table->rows.size()),
                                    QString::number(EcuFiles::MaxTableRows)));
    }
    QJsonArray rows;
    // Each row becomes an object keyed by the table's headers.
    for (const QStringList &cells : table->rows)
        rows.append(EcuFiles::rowObject(table->headers, cells));
    KLOG_DEBUG(Log, "readTable returned %d rows", int(rows.size()));
    return okResult(QJsonObject{{QStringLiteral("ecu"), ecu},
                                {QStringLiteral("tableName"), tableName},
                                {QStringLiteral("headers"), QJsonArray::fromStringList(table->headers)},
                                {QStringLiteral("rows"), rows},
                                {QStringLiteral("rowCount"), int(rows.size())}});
}

QJsonObject ScriptingService::searchTable(const QString &ecu, const QString &tableName,
                                          const QString &keyword, int maxRows)
{
    KLOG_INFO(Log, "searchTable ecu=%s table=%s keyword=%s", KLOG_TEXT(ecu), KLOG_TEXT(tableName),
              KLOG_TEXT(keyword));
    const std::optional<EcuFiles::SplitTable> table = splitTable(ecu, tableName);
    if (!table)
        return errorResult(QStringLiteral("TABLE_NOT_FOUND"), tableNotFound(tableName, ecu));
    const QString needle = keyword.toLower();
    // One more than the cap tells whether more would have come.
    const qsizetype limit = qBound(qsizetype(0), qsizetype(maxRows), EcuFiles::MaxTableRows + 1);
    QJsonArray rows;
    // lines and rows share indexes, so a match in line i returns row i.
    for (qsizetype i = 0; i < table->lines.size() && rows.size() < limit; ++i)
        if (table->lines.at(i).toLower().contains(needle))
            rows.append(EcuFiles::rowObject(table->headers, table->rows.at(i)));
    // Reached only when maxRows exceeded the cap and more rows than the cap matched. The call then
    // fails rather than returning a cut list.
    if (rows.size() > EcuFiles::MaxTableRows) {
        KLOG_WARN(Log, "searchTable: more than %lld rows match", qint64(EcuFiles::MaxTableRows));
        return errorResult(QStringLiteral("TOO_MANY_ROWS"),
                           QStringLiteral("More than %1 rows of table '%2' of ECU %3 match; use a narrower "
                                          "keyword or a maxRows of at most %1")
                               .arg(QString::number(EcuFiles::MaxTableRows), tableName, ecu));
    }
    KLOG_DEBUG(Log, "searchTable matched %d rows", int(rows.size()));
    return okResult(QJsonObject{{QStringLiteral("ecu"), ecu},
                                {QStringLiteral("tableName"), tableName},
                                {QStringLiteral("keyword"), keyword},
                                {QStringLiteral("headers"), QJsonArray::fromStringList(table->headers)},
                                {QStringLiteral("rows"), rows},
                                {QStringLiteral("matchCount"), int(rows.size())}});
}

QJsonObject ScriptingService::getJobDescription(const QString &ecu, const QString &jobName)
{
    KLOG_INFO(Log, "getJobDescription ecu=%s job=%s", KLOG_TEXT(ecu), KLOG_TEXT(jobName));
    const QHash<QString, PrgJobDescription> descriptions =
        PRGUtils::readJobDescriptions(PRGUtils::ecuPath(), EcuFiles::fileName(ecu));
    // The job name must match exactly, case included.
    const auto found = descriptions.constFind(jobName);
    if (found == descriptions.cend()) {
        KLOG_WARN(Log, "getJobDescription: job not found");
        return errorResult(QStringLiteral("JOB_NOT_FOUND"),
                           QStringLiteral("Job '%1' not found for ECU %2").arg(jobName, ecu));
    }
    KLOG_DEBUG(Log, "getJobDescription returned %d results", int(found->results.size()));
    return okResult(EcuFiles::jobDescription(*found));
}

QJsonObject ScriptingService::getAllJobDescriptions(const QString &ecu)
{
    KLOG_INFO(Log, "getAllJobDescriptions ecu=%s", KLOG_TEXT(ecu));
    const QHash<QString, PrgJobDescription> descriptions =
        PRGUtils::readJobDescriptions(PRGUtils::ecuPath(), EcuFiles::fileName(ecu));
    QJsonObject jobs;
    // The job names become the keys of jobs, which QJsonObject keeps in its own sorted order.
    for (auto it = descriptions.cbegin(); it != descriptions.cend(); ++it)
        jobs.insert(it.key(), EcuFiles::jobDescription(*it));
    KLOG_DEBUG(Log, "getAllJobDescriptions returned %d jobs", int(jobs.size()));
    return okResult(QJsonObject{{QStringLiteral("ecu"), ecu},
                                {QStringLiteral("jobs"), jobs},
                                {QStringLiteral("count"), int(jobs.size())}});
}

QJsonObject ScriptingService::searchJobDescriptions(const QString &ecu, const QString &keyword,
                                                    int maxResults)
{
    KLOG_INFO(Log, "searchJobDescriptions ecu=%s keyword=%s", KLOG_TEXT(ecu), KLOG_TEXT(keyword));
    const QHash<QString, PrgJobDescription> descriptions =
        PRGUtils::readJobDescriptions(PRGUtils::ecuPath(), EcuFiles::fileName(ecu));
    const QString needle = keyword.toLower();
    // A negative maxResults gives 0 and no matches. The descriptions are still read, so totalJobs
    // is reported either way.
    const qsizetype limit = qMax(maxResults, 0);
    QJsonArray found;
    // By name, so that the same call fills "matches" alike every time.
    for (const QString &name : sortedNames(descriptions)) {
        if (found.size() >= limit)
            break;
        // The name comes from the hash's own keys, so the lookup always finds it.
        const PrgJobDescription &d = *descriptions.constFind(name);
        if (matches(d, needle))
            found.append(EcuFiles::jobDescription(d));
    }
    KLOG_DEBUG(Log, "searchJobDescriptions matched %d of %d", int(found.size()), int(descriptions.size()));
    return okResult(QJsonObject{{QStringLiteral("ecu"), ecu},
                                {QStringLiteral("keyword"), keyword},
                                {QStringLiteral("matches"), found},
                                {QStringLiteral("matchCount"), int(found.size())},
                                {QStringLiteral("totalJobs"), int(descriptions.size())}});
}

QJsonObject ScriptingService::readEcuDescription(const QString &ecu)
{
    KLOG_INFO(Log, "readEcuDescription ecu=%s", KLOG_TEXT(ecu));
    const QString dir = PRGUtils::ecuPath();
    // There is no error path here: an unknown ECU gets whatever the two readers return, inside an
    // ok answer.
    return okResult(QJsonObject{{QStringLiteral("ecu"), ecu},
                                {QStringLiteral("ecuDescription"), PRGUtils::readEcuDescription(dir, ecu)},
                                {QStringLiteral("prgDescription"), PRGUtils::readDescription(dir, ecu)}});
}

std::optional<QJsonObject> ScriptingService::startDirectJob(const char *method, const QString &ecu,
                                                            const QString &jobName, const QVariantMap &params,
                                                            QString &argument, ScriptSession::Job &job)
{
    // Checked before anything else, so a GUI-thread call neither checks names nor touches the
    // session.
    if (onGuiThread())
        return guiThreadRefusal(method);
    KLOG_INFO(Log, "execJob ecu=%s job=%s", KLOG_TEXT(ecu), KLOG_TEXT(jobName));
    // The same names a polled job may have; EDIABAS is not called otherwise.
    const QString badName = JobNames::startProblem(ecu, jobName);
    if (!badName.isEmpty()) {
        KLOG_WARN(Log, "%s refused: %s", method, KLOG_TEXT(badName));
        return errorResult(QStringLiteral("INVALID_ARGS"), badName);
    }
    // Handed back through the out parameter so the answer can echo the exact text sent.
    argument = jobArgument(params);
    // EDIABAS takes the argument as a C string of UTF-8.
    if (const QString problem = TextCheck::utf8Problem(argument, QStringLiteral("argument"), true);
        !problem.isEmpty()) {
        KLOG_WARN(Log, "%s refused: %s", method, KLOG_TEXT(problem));
        return errorResult(QStringLiteral("INVALID_ARGS"), problem);
    }
    // directJob fills job with the run's state, result sets and error, or marks it refused with a
    // reason when the session is not this caller's.
    job = ScriptSession::directJob(ecu, jobName, argument);
    if (job.refused)
        return errorResult(QStringLiteral("EDIABAS_BUSY"), job.refusal);
    // nullopt means carry on: job and argument hold the run's outcome for the caller to answer
    // from.
    return std::nullopt;
}

QJsonObject ScriptingService::execJob(const QString &ecu, const QString &jobName, const QVariantMap &params)
{
    QString argument;
    ScriptSession::Job job;
    // A refusal envelope is returned as it is; otherwise the finished job is turned into the
    // answer.
    if (std::optional<QJsonObject> refused = startDirectJob("execJob", ecu, jobName, params, argument, job))
        return *refused;
    return directJobAnswer(ecu, jobName, argument, job);
}

QJsonObject ScriptingService::directJobAnswer(const QString &ecu, const QString &jobName,
                                              const QString &argument, const ScriptSession::Job &job)
{
    QJsonObject answer{{QStringLiteral("ecu"), ecu},
                       {QStringLiteral("jobName"), jobName},
                       {QStringLiteral("params"), argument},
                       {QStringLiteral("apiState"), job.state},
                       {QStringLiteral("apiStateName"), stateName(job.state)}};
    // Only APIREADY counts as success. A run that ends in APIBUSY or APIBREAK takes the error
    // branch just as APIERROR does.
    if (job.state == EdiabasApi::ApiReady) {
        // Sets are listed by ascending set number, whatever order the keys come in.
        QList<int> numbers = job.sets.keys();
        std::sort(numbers.begin(), numbers.end());
        QJsonArray sets;
        for (int number : std::as_const(numbers)) {
            QJsonArray results;
            // Every number comes from the keys, so value always finds a list.
            for (const CJobResult &r : job.sets.value(number))
                results.append(QJsonObject{{QStringLiteral("name"), QString::fromUtf8(r.name)},
                                           {QStringLiteral("value"), r.valueText},
                                           {QStringLiteral("unit"), QString::fromUtf8(r.unit)},
                                           {QStringLiteral("type"), QString::fromUtf8(r.type)}});
            sets.append(
                QJsonObject{{QStringLiteral("setNumber"), number}, {QStringLiteral("results"), results}});
        }
        answer.insert(QStringLiteral("sets"), sets);
        answer.insert(QStringLiteral("setCount"), int(sets.size()));
        KLOG_INFO(Log, "execJob succeeded. Sets=%d", int(sets.size()));
        return okResult(answer);
    }
    // The error gets the numeric code and the state name beside the text, and the full answer goes
    // under result. A failed job's params and apiState stay readable that way.
    const QString text = ScriptSession::errorText(job);
    KLOG_ERROR(Log, "execJob failed. State=%d Code=%d Error=%s", job.state, job.errorCode, KLOG_TEXT(text));
    answer.insert(QStringLiteral("apiErrorCode"), job.errorCode);
    answer.insert(QStringLiteral("apiErrorText"), text);
    QJsonObject envelope = errorResult(QStringLiteral("EDIABAS_ERROR"), text);
    QJsonObject error = envelope.value(QStringLiteral("error")).toObject();
    error.insert(QStringLiteral("apiErrorCode"), job.errorCode);
    error.insert(QStringLiteral("state"), stateName(job.state));
    envelope.insert(QStringLiteral("error"), error);
    envelope.insert(QStringLiteral("result"), answer);
    return envelope;
}

QString ScriptingService::execJobText(const QString &ecu, const QString &jobName, const QVariantMap &params)
{
    QString argument;
    ScriptSession::Job job;
    if (std::optional<QJsonObject> refused = startDirectJob("execJob", ecu, jobName, params, argument, job))
        return QString::fromUtf8(QJsonDocument(*refused).toJson(QJsonDocument::Compact));
    // Refusals and failures reuse the object path; only the ready answer is written by hand.
    if (job.state != EdiabasApi::ApiReady)
        return QString::fromUtf8(
            QJsonDocument(directJobAnswer(ecu, jobName, argument, job)).toJson(QJsonDocument::Compact));

    // The ready answer written directly, members in QJsonObject's (sorted) order.
    QList<int> numbers = job.sets.keys();
    std::sort(numbers.begin(), numbers.end());
    QByteArray out;
    // The reserve is only an estimate and out grows past it as needed. For example, 3 sets reserve
    // 256 + 384 + 288 = 928 bytes.
    out.reserve(256 + 128 * job.sets.size() + 96 * numbers.size());
    // appendJsonString adds the quoted, escaped string, so each call here writes one complete JSON
    // string.
    const auto text = [&out](QStringView t) { DayFormat::appendJsonString(out, t); };
    // The keys are written in sorted order: apiState, apiStateName, ecu, jobName, params,
    // setCount, sets. A key added to directJobAnswer must be written here at its sorted place too.
    out += "{\"ok\":true,\"result\":{\"apiState\":";
    out += QByteArray::number(job.state);
    out += ",\"apiStateName\":";
    text(stateName(job.state));
    out += ",\"ecu\":";
    text(ecu);
    out += ",\"jobName\":";
    text(jobName);
    out += ",\"params\":";
    text(argument);
    out += ",\"setCount\":";
    // numbers holds one entry per set, so this equals setCount in directJobAnswer.
    out += QByteArray::number(numbers.size());
    out += ",\"sets\":[";
    bool firstSet = true;
    for (int number : std::as_const(numbers)) {
        if (!firstSet)
            out += ',';
        firstSet = false;
        out += "{\"results\":[";
        bool first = true;
        for (const CJobResult &r : job.sets.value(number)) {
            if (!first)
                out += ',';
            first = false;
            out += "{\"name\":";
            text(QString::fromUtf8(r.name));
            // Result keys follow the same sorted order (name, type, unit, value), and setNumber
            // comes after results for the same reason.
            out += ",\"type\":";
            text(QString::fromUtf8(r.type));
            out += ",\"unit\":";
            text(QString::fromUtf8(r.unit));
            out += ",\"value\":";
            text(r.valueText);
            out += '}';
        }
        out += "],\"setNumber\":";
        out += QByteArray::number(number);
        out += '}';
    }
    out += "]}}";
    KLOG_INFO(Log, "execJob succeeded. Sets=%d", int(numbers.size()));
    return QString::fromUtf8(out);
}

QJsonObject ScriptingService::readFaultCodes(const QString &ecu, bool detailed)
{
    KLOG_INFO(Log, "readFaultCodes ecu=%s detailed=%d", KLOG_TEXT(ecu), detailed ? 1 : 0);
    // The detailed read falls back to FS_LESEN; the plain read has no fallback, shown by an empty
    // name.
    const QString primary = detailed ? QStringLiteral("FS_LESEN_DETAIL") : QStringLiteral("FS_LESEN");
    const QString fallback = detailed ? QStringLiteral("FS_LESEN") : QString();
    // The ecu and primary name are checked before any job runs; the fallback differs only by a
    // fixed job name.
    const QString badName = JobNames::startProblem(ecu, primary);
    if (!badName.isEmpty())
        return errorResult(QStringLiteral("INVALID_ARGS"), badName);
    QString used = primary;
    QString tried = primary;
    QJsonObject answer = execJob(ecu, primary);
    // A session held by someone else refuses the fallback just the same.
    if (!answer.value(QStringLiteral("ok")).toBool() && !fallback.isEmpty() && !refusedAsBusy(answer)) {
        KLOG_INFO(Log, "primary job failed, trying %s", KLOG_TEXT(fallback));
        answer = execJob(ecu, fallback);
        used = fallback;
        // For example, tried becomes "FS_LESEN_DETAIL and FS_LESEN", which the failure message
        // lists.
        tried += QStringLiteral(" and ") + fallback;
    }
    // Only the last attempt's message is reported, behind the list of jobs tried.
    if (!answer.value(QStringLiteral("ok")).toBool())
        return errorResult(
            QStringLiteral("FAULT_READ_FAILED"),
            QStringLiteral("Could not read fault codes (tried %1): %2").arg(tried, messageOf(answer)));
    QJsonArray faults;
    const QJsonArray sets =
        answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("sets")).toArray();
    for (const QJsonValue &v : sets) {
        const QJsonObject set = v.toObject();
        // Set 0 is skipped, and so is a set with no setNumber, which reads as 0; faults are taken
        // from the other sets.
        if (set.value(QStringLiteral("setNumber")).toInt() == 0)
            continue;
        const QJsonObject fault = faultOf(set.value(QStringLiteral("results")).toArray());
        // A set with no results gives an empty fault and adds nothing.
        if (!fault.isEmpty())
            faults.append(fault);
    }
    KLOG_INFO(Log, "readFaultCodes returned %d fault entries", int(faults.size()));
    return okResult(QJsonObject{{QStringLiteral("ecu"), ecu},
                                {QStringLiteral("jobUsed"), used},
                                {QStringLiteral("faultCount"), int(faults.size())},
                                {QStringLiteral("faults"), faults}});
}

QJsonObject ScriptingService::clearFaultCodes(const QString &ecu)
{
    KLOG_INFO(Log, "clearFaultCodes ecu=%s", KLOG_TEXT(ecu));
    const QString badName = JobNames::startProblem(ecu, QStringLiteral("FS_LOESCHEN"));
    if (!badName.isEmpty())
        return errorResult(QStringLiteral("INVALID_ARGS"), badName);
    const QJsonObject answer = execJob(ecu, QStringLiteral("FS_LOESCHEN"));
    if (!answer.value(QStringLiteral("ok")).toBool())
        return errorResult(QStringLiteral("FAULT_CLEAR_FAILED"),
                           QStringLiteral("FS_LOESCHEN failed: ") + messageOf(answer));
    // EDIABAS may finish the job while the ECU refused to clear: its own status says so.
    const QJsonArray sets =
        answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("sets")).toArray();
    for (const QJsonValue &set : sets) {
        // Every JOB_STATUS of every set must read OKAY, and the first other value fails the clear.
        // With no JOB_STATUS at all, the clear is reported as done.
        for (const QJsonValue &v : set.toObject().value(QStringLiteral("results")).toArray()) {
            const QJsonObject r = v.toObject();
            if (r.value(QStringLiteral("name")).toString() != QLatin1String("JOB_STATUS"))
                continue;
            const QString status = r.value(QStringLiteral("value")).toString();
            if (status != QLatin1String("OKAY")) {
                KLOG_WARN(Log, "clearFaultCodes %s: JOB_STATUS %s", KLOG_TEXT(ecu), KLOG_TEXT(status));
                return errorResult(QStringLiteral("FAULT_CLEAR_FAILED"),
                                   QStringLiteral("FS_LOESCHEN failed: JOB_STATUS ") + status);
            }
        }
    }
    return okResult(QJsonObject{{QStringLiteral("ecu"), ecu}, {QStringLiteral("cleared"), true}});
}

QJsonObject ScriptingService::getApiState()
{
    if (onGuiThread())
        return guiThreadRefusal("getApiState");
    int state = 0;
    int code = 0;
    QString text;
    {
        // The three readings describe one moment.
        EdiabasApi::Lock lock;
        state = apiState();
        code = apiErrorCode();
        text = errorTextNow();
    }
    const QString name = stateName(state);
    KLOG_DEBUG(Log, "getApiState: state=%s code=%d error=%s", KLOG_TEXT(name), code, KLOG_TEXT(text));
    const QJsonObject answer{{QStringLiteral("state"), state},
                             {QStringLiteral("stateName"), name},
                             {QStringLiteral("errorCode"), code},
                             {QStringLiteral("errorText"), text},
                             {QStringLiteral("isReady"), state == EdiabasApi::ApiReady}};
    // Outside APIERROR the readings are returned as ok, even while the API is busy.
    if (state != EdiabasApi::ApiError)
        return okResult(answer);
    // In APIERROR the envelope matches apiErrorResult's shape, but it uses the readings taken
    // together under one lock.
    return QJsonObject{
        {QStringLiteral("ok"), false},
        {QStringLiteral("error"),
         QJsonObject{{QStringLiteral("code"), code},
                     {QStringLiteral("message"),
                      text.isEmpty() ? QStringLiteral("EDIABAS is in APIERROR state (no error text)") : text},
                     {QStringLiteral("state"), name}}},
        {QStringLiteral("result"), answer}};
}

QJsonObject ScriptingService::setConfig(const QString &key, const QString &value)
{
    // The argument checks come before the GUI-thread check, so bad input is reported as
    // INVALID_ARGS even on the GUI thread.
    if (key.isEmpty())
        return errorResult(QStringLiteral("INVALID_ARGS"), QStringLiteral("key is required"));
    // EDIABAS takes both as C strings of UTF-8.
    for (const auto &[text, what] : {std::pair{&key, "key"}, std::pair{&value, "value"}})
        if (const QString problem = TextCheck::utf8Problem(*text, QLatin1String(what), true);
            !problem.isEmpty())
            return errorResult(QStringLiteral("INVALID_ARGS"), problem);
    if (onGuiThread())
        return guiThreadRefusal("setConfig");
    KLOG_INFO(Log, "setConfig key=%s value=%s", KLOG_TEXT(key), KLOG_TEXT(value));
    // The job runner's session is configured by the runner alone.
    ScriptSession *session = ScriptSession::current();
    // Only a caller inside a stretch it opened with apiInit may change the configuration.
    if (!session || !session->inStretch()) {
        KLOG_WARN(Log, "setConfig %s refused: the caller holds no EDIABAS session of its own",
                  KLOG_TEXT(key));
        return errorResult(QStringLiteral("EDIABAS_BUSY"),
                           QStringLiteral("EDIABAS is busy: the session belongs to the job runner; "
                                          "setConfig needs the caller's own session (apiInit first)"));
    }
    // The lock also covers the state reading that apiErrorResult makes, because it is released
    // only after the return value is built.
    EdiabasApi::Lock lock;
    const bool ok = apiSetConfig(key.toUtf8().constData(), value.toUtf8().constData());
    KLOG_DEBUG(Log, "setConfig returned %d", ok ? 1 : 0);
    return apiErrorResult(QJsonObject{
        {QStringLiteral("key"), key}, {QStringLiteral("value"), value}, {QStringLiteral("success"), ok}});
}

QJsonObject ScriptingService::apiInit()
{
    if (onGuiThread())
        return guiThreadRefusal("apiInit");
    KLOG_INFO(Log, "apiInit called");
    ScriptSession *session = ScriptSession::current();
    bool taken = false;
    // Without a current session the API is initialised directly, with no stretch taken or given
    // back.
    if (session) {
        QString refusal;
        // taken tells whether this call itself took the stretch; a stretch held from before is not
        // taken again.
        if (!session->takeStretch(&refusal, &taken))
            return errorResult(QStringLiteral("EDIABAS_BUSY"), refusal);
    }
    QJsonObject answer;
    bool ok = false;
    {
        // apiInit and the state reading that follows it describe one moment.
        EdiabasApi::Lock lock;
        ok = ::apiInit();
        KLOG_DEBUG(Log, "apiInit returned %d", ok ? 1 : 0);
        answer = apiErrorResult(
            QJsonObject{{QStringLiteral("success"), ok}, {QStringLiteral("apiState"), apiState()}});
    }
    // A failed apiInit gives back only a stretch this call took; one held from before stays held.
    if (!ok && taken)
        session->dropStretch(); // nothing was opened: the runner gets the session back
    return answer;
}

QJsonObject ScriptingService::apiEnd()
{
    if (onGuiThread())
        return guiThreadRefusal("apiEnd");
    KLOG_INFO(Log, "apiEnd called");
    ScriptSession *session = ScriptSession::current();
    // True when the caller's stretch was ended; the answer then reports plain success without
    // reading the API.
    if (session && session->endStretch()) {
        KLOG_DEBUG(Log, "apiEnd done");
        // The session is closed (or already the runner's again): there is no state of it to report.
        return okResult(QJsonObject{{QStringLiteral("success"), true}});
    }
    // No apiEnd is made. The envelope is still ok unless the API is in APIERROR, so success:false
    // is what tells the caller nothing was ended.
    KLOG_WARN(Log, "apiEnd outside the caller's own EDIABAS session: the job runner's session is left alone");
    return apiErrorResult(QJsonObject{{QStringLiteral("success"), false}});
}

// ---- Scripts -------------------------------------------------------------------------------

namespace {

// The engines of runScript calls that have not ended, their teardown included. A script
// interrupted inside a native call (a split of a long text) keeps its engine and all it built
// until that call returns, which can take minutes: a further call is refused meanwhile instead of
// adding an engine of its own. Nested calls run under the call that holds the engines.
struct ServiceEngines
{
    // Guards live, stopping, and the per-call ended flags set from the thread-ended callback.
    QMutex mutex;
    // Woken each time an engine's thread ends.
    QWaitCondition changed;
    // Counts engines from their reservation, before the runner exists, until their thread-ended
    // callback, nested calls' engines included.
    int live = 0;
    // Cleared only when live drops back to 0.
    bool stopping = false; // an interrupted call answered while its engine still ran
};

ServiceEngines &serviceEngines()
{
    static ServiceEngines engines;
    return engines;
}

// Waits while busy() holds, up to ms; lock holds the engines' mutex. The GUI thread goes on
// delivering its events meanwhile.
template <typename Busy> void waitForEngines(QMutexLocker<QMutex> &lock, Busy busy, int ms)
{
    ServiceEngines &engines = serviceEngines();
    const QDeadlineTimer deadline(ms);
    while (busy() && !deadline.hasExpired()) {
        // Waits in slices of at most 20 ms, so the GUI thread handles its events that often even
        // when changed is never signalled.
        engines.changed.wait(&engines.mutex, QDeadlineTimer(qMin<qint64>(deadline.remainingTime(), 20)));
        if (onGuiThread()) {
            // The mutex is released during the events, so other threads and callbacks run by these
            // events can take it meanwhile.
            lock.unlock();
            // User input is held back, so no user action starts new work while this waits.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            lock.relock();
        }
    }
}

// A per-thread pointer set by whoever serves a request on this thread. runScript reads it to give
// up waiting, or stop running, once the flag turns true.
thread_local const std::atomic_bool *t_cancelFlag = nullptr;

const QString StillStopping = QStringLiteral(
    ". The script is still being stopped: a call it made has not returned yet, and it keeps its memory "
    "until then. Further scripts are refused until it has ended.");

} // namespace

void ScriptingService::setCancelFlag(const std::atomic_bool *flag)
{
    // Only the pointer is stored, so the flag must outlive every runScript that reads it on this
    // thread.
    t_cancelFlag = flag;
}

QJsonObject ScriptingService::runScript(const QString &code)
{
    KLOG_INFO(Log, "runScript code length=%d", int(code.size()));
    QElapsedTimer clock;
    clock.start();
    QString returnValue;
    // Console lines are bounded as they arrive and fitted with the return value and errors at the
    // end, in the JsonAndText form.
    ScriptAnswer console(scriptAnswerTextBytes(), ScriptText::Form::JsonAndText, MaxConsoleLines);
    QStringList errors;
    // Script-level outcomes end here as an ok answer: a failed script, nesting too deep, an empty
    // text, or an interruption. The failure shows in errors. Only a cancellation before start and
    // a busy service get an error envelope.
    auto answer = [&] {
        const qint64 ms = clock.elapsed();
        const ScriptAnswer::Texts texts = console.fit(returnValue, errors);
        KLOG_INFO(Log, "runScript finished in %lld ms, console=%d errors=%d", ms, int(texts.console.size()),
                  int(texts.errors.size()));
        return okResult(
            QJsonObject{{QStringLiteral("returnValue"), texts.returnValue},
                        {QStringLiteral("consoleOutput"), QJsonArray::fromStringList(texts.console)},
                        {QStringLiteral("errors"), QJsonArray::fromStringList(texts.errors)},
                        {QStringLiteral("executionTimeMs"), ms}});
    };
    // The script thread drops an empty text without an answer: nothing to wait for.
    if (code.trimmed().isEmpty()) {
        errors.append(QStringLiteral("No script code given"));
        return answer();
    }
    ScriptThread *caller = ScriptThread::current();
    // A caller outside any script thread starts at depth 1. A script run here at depth 1 that
    // calls runScript gets depth 2 and counts as nested below.
    const int depth = caller ? caller->nestingDepth() + 1 : 1;
    if (depth > MaxScriptNesting) {
        KLOG_WARN(Log, "runScript refused: nesting deeper than %d", MaxScriptNesting);
        errors.append(QStringLiteral("Script nesting deeper than %1 refused").arg(MaxScriptNesting));
        return answer();
    }

    // Copied once. The cancelled check, used by the engine wait and the poll below, reads it
    // through this copy.
    const std::atomic_bool *cancelFlag = t_cancelFlag;
    const auto cancelled = [cancelFlag] { return cancelFlag && cancelFlag->load(); };
    const auto notRun = [] {
        KLOG_INFO(Log, "runScript not run: the request was cancelled");
        return errorResult(QStringLiteral("CANCELLED"),
                           QStringLiteral("Script not run: the request was cancelled"));
    };
    if (cancelled())
        return notRun();

    // A nested call belongs to the running call that started its caller.
    const bool nested = caller && caller->nestingDepth() > 0;
    ServiceEngines &engines = serviceEngines();
    {
        // Held across the wait and the reservation, so the check and ++live happen as one step.
        QMutexLocker lock(&engines.mutex);
        if (!nested) {
            // An engine still tearing down ends within moments, a running script within its limit;
            // one stopped inside a native call may take minutes: it was given its moment to end
            // already, and a further call is refused at once rather than held waiting.
            waitForEngines(
                lock,
                [&] {
                    // The wait ends when the engines are free, when a stop is known to hang, when
                    // the calling script is interrupted, or when the request is cancelled. The
                    // checks just below then decide.
                    return engines.live > 0 && !engines.stopping &&
                           !(caller && caller->evaluationInterrupted()) && !cancelled();
                },
                EngineWaitMs);
        }
        if (cancelled())
            return notRun();
        // A nested call too, should one of its chain be stuck already.
        if (engines.live > 0 && (!nested || engines.stopping)) {
            // A stuck stop gets its own message, since waiting for a running script would not
            // help.
            const QString message =
                engines.stopping
                    ? QStringLiteral("Script not run: an earlier script is still being stopped (a call it "
                                     "made has not returned yet); try again once it has ended")
                    : QStringLiteral("Script not run: another script is still running; one runs at a "
                                     "time, try again once it has ended");
            KLOG_WARN(Log, "runScript refused: %s", KLOG_TEXT(message));
            return errorResult(QStringLiteral("SCRIPT_BUSY"), message);
        }
        // Reserved before the runner exists; the thread-ended callback gives the slot back.
        ++engines.live;
    }

    auto runner = std::make_unique<ScriptRunner>();
    // Shared with the callback because the callback may run after this call has returned and the
    // runner is gone.
    auto ended = std::make_shared<bool>(false); // under engines.mutex
    runner->whenThreadEnded([ended] {
        ServiceEngines &engines = serviceEngines();
        QMutexLocker lock(&engines.mutex);
        *ended = true;
        // stopping clears only once every engine, nested ones included, has ended.
        if (--engines.live == 0)
            engines.stopping = false;
        engines.changed.wakeAll();
    });
    runner->setNestingDepth(depth);
    // The answer need not wait for the engine's teardown where an event loop finishes it.
    runner->setDetachedStop(onGuiThread());
    // The limit covers the script and its asynchronous callbacks: kept here rather than in the
    // runner, whose watchdog restarts for every evaluation.
    const int limitMs = runner->timeLimitMs();
    runner->setTimeLimitMs(0);

    QEventLoop loop;
    bool done = false;
    bool interrupted = false;
    // A finished script with asynchronous jobs still pending keeps the loop running; the poll
    // quits it once they are done.
    auto finished = [&] {
        done = true;
        if (runner->pendingAsyncJobs() == 0)
            loop.quit();
    };
    QObject::connect(runner.get(), &ScriptRunner::scriptCompleted, &loop, [&](const QString &result) {
        returnValue = result;
        finished();
    });
    QObject::connect(runner.get(), &ScriptRunner::scriptFailed, &loop, [&](const QString &error) {
        errors.append(error);
        finished();
    });
    QObject::connect(runner.get(), &ScriptRunner::consoleOutput, &loop,
                     [&](const QString &line) { console.addConsoleLine(line); });
    // Polled rather than signalled: the time limit, the end of the callbacks and an interruption
    // of the calling script.
    QTimer poll;
    bool callerInterrupted = false;
    bool requestCancelled = false;
    // The checks run in this order: time limit, caller interruption, cancellation, normal end. A
    // script that finished but whose callbacks ran past the limit is therefore reported as
    // interrupted.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // The clock started on entry, so time spent waiting for the engines counts against the
        // limit too.
        if (limitMs > 0 && clock.elapsed() >= limitMs) {
            interrupted = true;
            loop.quit();
        } else if (caller && caller->evaluationInterrupted()) {
            callerInterrupted = true;
            loop.quit();
        } else if (cancelled()) {
            requestCancelled = true;
            loop.quit();
        } else if (done && runner->pendingAsyncJobs() == 0) {
            loop.quit();
        }
    });
    // Checked every 5 ms, so the limit can be overrun by about one poll.
    poll.start(5);
    runner->runScript(code);
    // Events are run here, user input excluded, until a poll or the script's end quits the loop.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    poll.stop();
    // Lines still buffered in the runner reach the console bound before the connections are cut.
    runner->flushConsole();
    QString cutShort;
    if (interrupted) {
        KLOG_WARN(Log, "runScript: time limit of %d ms reached", limitMs);
        // A result that did arrive is kept when only its callbacks ran over time.
        if (!done)
            returnValue.clear();
        cutShort = QStringLiteral("Script interrupted after %1 ms").arg(limitMs);
    } else if (callerInterrupted) {
        cutShort = QStringLiteral("Script interrupted: the calling script was interrupted");
    } else if (requestCancelled) {
        KLOG_INFO(Log, "runScript: the request was cancelled; stopping the script");
        cutShort = QStringLiteral("Script interrupted: the request was cancelled");
    }
    // Cut before the reset, so no late signal writes into this call's locals.
    QObject::disconnect(runner.get(), nullptr, &loop, nullptr);
    runner.reset(); // interrupts what still runs and returns within ScriptRunner::StopWaitMs
    if (!cutShort.isEmpty()) {
        // A nested call waits for its own engine only; a top-level call waits for every engine,
        // those its nested calls started included.
        QMutexLocker lock(&engines.mutex);
        // A call on top answers for its nested calls' engines too.
        const auto running = [&] { return nested ? !*ended : engines.live > 0; };
        // An interrupted script is given a moment to end, so that the answer can tell whether it has.
        waitForEngines(lock, running, InterruptedEndWaitMs);
        if (running()) {
            // From now on the next top-level call is refused at once instead of waiting
            // EngineWaitMs.
            engines.stopping = true;
            KLOG_WARN(Log, "runScript: the interrupted script is still running; further scripts are refused "
                           "until it has ended");
            cutShort += StillStopping;
        }
    }
    if (!cutShort.isEmpty())
        errors.append(cutShort);
    return answer();
}

QString ScriptingService::scriptFolder()
{
    // The folder name comes from the scripting group of the settings, "scripts" when unset.
    const QString folder =
        AppSettings::instance()
            .value(QStringLiteral("scripting"), QStringLiteral("scriptFolder"), QStringLiteral("scripts"))
            .toString();
    // An empty setting falls back to "scripts". A relative path is taken from the settings file's
    // folder, an absolute one as it stands.
    return QDir::cleanPath(
        QDir(databaseFolder()).absoluteFilePath(folder.isEmpty() ? QStringLiteral("scripts") : folder));
}

QJsonObject ScriptingService::runScriptFile(const QString &filePath)
{
    KLOG_INFO(Log, "runScriptFile path=%s", KLOG_TEXT(filePath));
    const QString folder = scriptFolder();
    // An absolute filePath replaces the folder in absoluteFilePath, and cleanPath resolves "..".
    // For example, "../x.js" lands outside the folder and fails the check below.
    const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(filePath));
    auto inside = [](const QString &file, const QString &dir) {
        // The trailing slash keeps a sibling such as scripts2 from passing for scripts, and the
        // folder itself never counts as inside.
        return !dir.isEmpty() && file.startsWith(dir + QLatin1Char('/'));
    };
    // Links are followed before the check: a link in the folder must not lead out of it.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // Both sides are canonical, so a folder reached through a link still compares equal with its
    // files.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    // A file that does not exist has an empty canonical path, so it is judged by its cleaned path
    // alone and then fails to open.
    if (!inside(path, folder) || (!canonical.isEmpty() && !inside(canonical, canonicalFolder))) {
        KLOG_ERROR(Log, "runScriptFile: %s is outside the scripts folder %s", KLOG_TEXT(filePath),
                   KLOG_TEXT(folder));
        return errorResult(QStringLiteral("FILE_NOT_FOUND"),
                           QStringLiteral("Script file outside the scripts folder: ") + filePath);
    }
    // The canonical file is the one that was checked, so it is the one opened.
    QFile file(canonical.isEmpty() ? path : canonical);
    // A directory is refused here. Text mode converts line endings as the file is read.
    if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        KLOG_ERROR(Log, "runScriptFile: cannot open file %s", KLOG_TEXT(filePath));
        return errorResult(QStringLiteral("FILE_NOT_FOUND"),
                           QStringLiteral("Cannot open script file: ") + filePath);
    }
    // A file over the bound is refused outright rather than run partly.
    if (file.size() > MaxScriptFileBytes) {
        KLOG_ERROR(Log, "runScriptFile: %s is larger than 1 MB", KLOG_TEXT(filePath));
        return errorResult(QStringLiteral("FILE_NOT_FOUND"),
                           QStringLiteral("Script file larger than 1 MB: ") + filePath);
    }
    // Reading at most the bound holds even if the file grew after the size check.
    const QString code = QString::fromUtf8(file.read(MaxScriptFileBytes));
    file.close();
    KLOG_DEBUG(Log, "runScriptFile loaded %d chars from %s", int(code.size()), KLOG_TEXT(filePath));
    // The file's code takes the same path as an inline script, refusals and limits included.
    return runScript(code);
}

// ---- Recorded sessions ---------------------------------------------------------------------

namespace {

int boundedLimit(int limit, int bound)
{
    // A negative or too-large limit means the bound. For example, -1 with bound 100 gives 100, and
    // 0 stays 0.
    return limit < 0 || limit > bound ? bound : limit;
}

// Names element i of a sample's values by the session's result definitions.
class FieldSelection
{
public:
    // m_field is kept even when empty; definitions are loaded only when a field was asked for.
    FieldSelection(const QSqlDatabase &db, qint64 sessionId, const QString &fieldName) : m_field(fieldName)
    {
        if (fieldName.isEmpty())
            return;
        QSqlQuery q(db);
        q.prepare(QString::fromLatin1(DayFormat::Sql::definitions));
        q.addBindValue(sessionId);
        // A failed query leaves the names empty, and every sample then comes back whole.
        if (q.exec())
            while (q.next())
                m_names.insert(q.value(0).toInt(), q.value(1).toString());
    }

    QJsonObject sample(qint64 ts, const QByteArray &vals) const
    {
        QJsonArray values; // empty when the row holds no recorded array
        DayFormat::parseRecordedJson(std::string_view(vals.constData(), size_t(vals.size())), &values);
        QJsonObject sample{{QStringLiteral("timestamp"), ts}};
        if (!m_names.isEmpty()) {
            // An index without a definition is named val_i, but indexes at or past the number of
            // definitions are never searched.
            const qsizetype n = qMin(values.size(), qsizetype(m_names.size()));
            for (qsizetype i = 0; i < n; ++i) {
                const QString name = m_names.value(int(i), QStringLiteral("val_%1").arg(i));
                if (name == m_field) {
                    sample.insert(QStringLiteral("value"), values.at(i));
                    return sample;
                }
            }
        }
        // No field asked or none matched: the whole array comes back as values, while a match
        // comes back as a single value.
        sample.insert(QStringLiteral("values"), values);
        return sample;
    }

private:
    QString m_field;
    QMap<int, QString> m_names;
};

QJsonArray readSamples(const QSqlDatabase &db, qint64 sessionId, const QString &fieldName, int limit)
{
    const FieldSelection selection(db, sessionId, fieldName);
    QJsonArray samples;
    QSqlQuery q(db);
    // A forward-only query, since each row is read once in order.
    q.setForwardOnly(true);
    q.prepare(QString::fromLatin1(DayFormat::Sql::latestExecutions));
    q.addBindValue(sessionId);
    // Bound in the order the query expects: session id, then the limit.
    q.addBindValue(limit);
    if (q.exec())
        while (q.next())
            samples.append(selection.sample(q.value(0).toLongLong(), q.value(1).toByteArray()));
    return samples;
}

} // namespace

QString ScriptingService::databaseFolder()
{
    // Day databases and the scripts folder sit beside the settings file, so moving that file moves
    // them too.
    return QFileInfo(AppSettings::instance().fileName()).absolutePath();
}

QJsonObject ScriptingService::getSession(const QString &ecu, const QString &jobName, const QString &fieldName,
                                         int limit)
{
    KLOG_INFO(Log, "getSession ecu=%s job=%s field=%s limit=%d", KLOG_TEXT(ecu), KLOG_TEXT(jobName),
              KLOG_TEXT(fieldName), limit);
    // Only today's database, by the local current date, is searched.
    const QString name = DayFormat::fileNameForDate(QDate::currentDate());
    const QString path = QDir(databaseFolder()).filePath(name);
    if (!QFileInfo(path).isFile()) {
        KLOG_WARN(Log, "getSession: DB not found: %s", KLOG_TEXT(path));
        return errorResult(QStringLiteral("DB_NOT_FOUND"),
                           QStringLiteral("No database found for today: ") + name);
    }
    QJsonArray samples;
    {
        // The connection closes at the end of this block, before the answer is built.
        DayDatabaseConnection conn(QStringLiteral("ScriptingServiceConn"), path);
        if (!conn.isOpen()) {
            KLOG_ERROR(Log, "getSession: failed to open DB");
            return errorResult(QStringLiteral("DB_OPEN_FAILED"),
                               QStringLiteral("Cannot open database: ") + name);
        }
        qint64 sessionId = -1;
        {
            QSqlQuery q(conn.database());
            // Both filters on, with a limit of 1, so the row the query returns first decides the
            // session.
            q.prepare(DayFormat::Sql::listJobsLimited(true, true));
            q.addBindValue(ecu);
            q.addBindValue(jobName);
            q.addBindValue(1);
            if (q.exec() && q.next())
                sessionId = q.value(DayFormat::Sql::ListId).toLongLong();
        }
        if (sessionId < 0)
            return errorResult(QStringLiteral("JOB_NOT_FOUND"),
                               QStringLiteral("No job session found for %1/%2").arg(ecu, jobName));
        // A session with no field definitions still returns its samples, each as a whole values
        // array.
        samples = readSamples(conn.database(), sessionId, fieldName, boundedLimit(limit, MaxSamples));
    }
    KLOG_INFO(Log, "getSession returned %d samples", int(samples.size()));
    return okResult(QJsonObject{{QStringLiteral("ecu"), ecu},
                                {QStringLiteral("jobName"), jobName},
                                {QStringLiteral("fieldName"), fieldName},
                                {QStringLiteral("samples"), samples},
                                {QStringLiteral("count"), int(samples.size())}});
}

QJsonObject ScriptingService::listSessions(const QString &ecu, const QString &jobName, int limit)
{
    KLOG_INFO(Log, "listSessions ecu=%s job=%s limit=%d", KLOG_TEXT(ecu), KLOG_TEXT(jobName), limit);
    // The query is built with filters only for a non-empty ecu and jobName, so empty ones list
    // every session.
    const int wanted = boundedLimit(limit, MaxSessions);
    const QString sql = DayFormat::Sql::listJobsLimited(!ecu.isEmpty(), !jobName.isEmpty());
    QVariantList bound;
    if (!ecu.isEmpty())
        bound << ecu;
    if (!jobName.isEmpty())
        bound << jobName;

    QJsonArray sessions;
    const QFileInfoList files = DayDatabaseConnection::dayDatabases(databaseFolder());
    // Databases are read in the order dayDatabases gives. Reading stops once the wanted count is
    // reached.
    for (const QFileInfo &file : files) {
        if (sessions.size() >= wanted)
            break;
        DayDatabaseConnection conn(QStringLiteral("ScriptingServiceListConn"), file.absoluteFilePath());
        // A file that will not open, or whose query fails, is skipped without an error.
        if (!conn.isOpen())
            continue;
        QSqlQuery q(conn.database());
        q.setForwardOnly(true);
        q.prepare(sql);
        for (const QVariant &v : std::as_const(bound))
            q.addBindValue(v);
        // Each file is asked only for the sessions still missing. For example, wanted 10 with 7
        // found asks the next file for 3.
        q.addBindValue(int(wanted - sessions.size()));
        if (!q.exec())
            continue;
        using namespace DayFormat::Sql;
        while (q.next()) {
            const qint64 start = q.value(ListStartTime).toLongLong();
            // The start time is in ms since the epoch. An invalid one gives "?" as the date.
            const QDateTime started = QDateTime::fromMSecsSinceEpoch(start);
            sessions.append(QJsonObject{
                {QStringLiteral("sessionId"), q.value(ListId).toLongLong()},
                {QStringLiteral("date"),
                 started.isValid() ? started.toString(QStringLiteral("yyyy-MM-dd")) : QStringLiteral("?")},
                {QStringLiteral("ecu"), q.value(ListPrgName).toString()},
                {QStringLiteral("jobName"), q.value(ListName).toString()},
                {QStringLiteral("displayName"), q.value(ListDisplayName).toString()},
                {QStringLiteral("startTime"), start},
                {QStringLiteral("endTime"), q.value(ListEndTime).toLongLong()},
                {QStringLiteral("virtualName"), q.value(ListVirtualName).toString()},
                {QStringLiteral("database"), file.fileName()}});
        }
    }
    KLOG_INFO(Log, "listSessions returned %d sessions", int(sessions.size()));
    return okResult(QJsonObject{{QStringLiteral("ecu"), ecu},
                                {QStringLiteral("jobName"), jobName},
                                {QStringLiteral("sessions"), sessions},
                                {QStringLiteral("count"), int(sessions.size())}});
}

QJsonObject ScriptingService::getSessionById(int sessionId, const QString &date, const QString &fieldName,
                                             int limit)
{
    KLOG_INFO(Log, "getSessionById sessionId=%d date=%s field=%s limit=%d", sessionId, KLOG_TEXT(date),
              KLOG_TEXT(fieldName), limit);
    const QString folder = databaseFolder();
    QFileInfoList candidates;
    // A valid date narrows the search to that day's file when the file exists.
    const QDate day = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
    if (day.isValid()) {
        const QFileInfo named(QDir(folder).filePath(DayFormat::fileNameForDate(day)));
        if (named.isFile())
            candidates.append(named);
    }
    // An invalid or missing date, or no file for that day, means every day database is searched.
    if (candidates.isEmpty())
        candidates = DayDatabaseConnection::dayDatabases(folder);

    QFileInfo holder;
    QString ecu;
    QString job;
    // The first candidate that holds the id is used, and later files are not looked at.
    for (const QFileInfo &file : std::as_const(candidates)) {
        DayDatabaseConnection conn(QStringLiteral("ScriptingServiceByIdConn"), file.absoluteFilePath());
        if (!conn.isOpen())
            continue;
        QSqlQuery q(conn.database());
        q.prepare(QString::fromLatin1(DayFormat::Sql::jobById));
        q.addBindValue(sessionId);
        if (q.exec() && q.next()) {
            holder = file;
            ecu = q.value(DayFormat::Sql::JobPrgName).toString();
            job = q.value(DayFormat::Sql::JobName).toString();
            break;
        }
    }
    // holder keeps an empty path when no file held the id.
    if (holder.filePath().isEmpty()) {
        QString message = QStringLiteral("No session found with ID: %1").arg(sessionId);
        if (!date.isEmpty())
            message += QStringLiteral(" on date: ") + date;
        return errorResult(QStringLiteral("SESSION_NOT_FOUND"), message);
    }
    QJsonArray samples;
    {
        // Opened again under another name, since the search connection ended with its loop
        // iteration.
        DayDatabaseConnection conn(QStringLiteral("ScriptingServiceByIdReadConn"), holder.absoluteFilePath());
        if (!conn.isOpen())
            return errorResult(QStringLiteral("DB_OPEN_FAILED"),
                               QStringLiteral("Cannot open database: ") + holder.fileName());
        samples = readSamples(conn.database(), sessionId, fieldName, boundedLimit(limit, MaxSamples));
    }
    KLOG_INFO(Log, "getSessionById returned %d samples", int(samples.size()));
    return okResult(QJsonObject{{QStringLiteral("sessionId"), sessionId},
                                {QStringLiteral("ecu"), ecu},
                                {QStringLiteral("jobName"), job},
                                {QStringLiteral("database"), holder.fileName()},
                                {QStringLiteral("fieldName"), fieldName},
                                {QStringLiteral("samples"), samples},
                                {QStringLiteral("count"), int(samples.size())}});
}

// ---- Custom jobs and settings --------------------------------------------------------------

namespace {

QJsonObject customJobObject(const CJob &job)
{
    // The CJob fields are UTF-8 bytes, decoded back to text for the JSON.
    return QJsonObject{{QStringLiteral("ecu"), QString::fromUtf8(job.ecu)},
                       {QStringLiteral("jobname"), QString::fromUtf8(job.jobName)},
                       {QStringLiteral("virtualname"), QString::fromUtf8(job.virtualName)},
                       {QStringLiteral("comment"), QString::fromUtf8(job.comment)},
                       {QStringLiteral("argument"), QString::fromUtf8(job.argument)}};
}

// The caller learns the cause: a job the file cannot hold is a bad argument, anything else a
// failed write.
QJsonObject customJobsWriteFailed(const char *method, const CustomJobsEditor &editor)
{
    KLOG_ERROR(Log, "%s: %s", method, KLOG_TEXT(editor.lastError()));
    // refusedJob tells a job the file cannot hold apart from a failed write.
    if (editor.refusedJob())
        return ScriptingService::errorResult(QStringLiteral("INVALID_ARGS"), editor.lastError());
    return ScriptingService::errorResult(QStringLiteral("FILE_WRITE_FAILED"),
                                         QStringLiteral("Cannot write config/customjobs.xml: ") +
                                             editor.lastError());
}

} // namespace

QJsonObject ScriptingService::getCustomJobs(const QString &ecu)
{
    KLOG_INFO(Log, "getCustomJobs ecu=%s", KLOG_TEXT(ecu));
    CustomJobsEditor editor;
    // An empty ecu lists every custom job; otherwise only those of that ECU.
    const QList<CJob> found = ecu.isEmpty() ? editor.getCustomJobs() : editor.getCustomJobs(ecu);
    QJsonArray jobs;
    for (const CJob &job : found)
        jobs.append(customJobObject(job));
    KLOG_DEBUG(Log, "getCustomJobs returned %d jobs", int(jobs.size()));
    return okResult(QJsonObject{{QStringLiteral("ecu"), ecu},
                                {QStringLiteral("jobs"), jobs},
                                {QStringLiteral("count"), int(jobs.size())}});
}

QJsonObject ScriptingService::addCustomJob(const QString &ecu, const QString &jobname,
                                           const QString &virtualname, const QString &comment,
                                           const QString &argument)
{
    KLOG_INFO(Log, "addCustomJob ecu=%s job=%s vname=%s", KLOG_TEXT(ecu), KLOG_TEXT(jobname),
              KLOG_TEXT(virtualname));
    if (ecu.isEmpty() || jobname.isEmpty() || virtualname.isEmpty())
        return errorResult(QStringLiteral("INVALID_ARGS"),
                           QStringLiteral("ecu, jobname and virtualname are required"));
    // Checked before the texts become UTF-8: that would turn a lone surrogate into "?".
    if (const QString problem =
            CustomJobsEditor::jobTextProblem(ecu, jobname, virtualname, comment, argument);
        !problem.isEmpty()) {
        KLOG_WARN(Log, "addCustomJob refused: %s", KLOG_TEXT(problem));
        return errorResult(QStringLiteral("INVALID_ARGS"), problem);
    }
    // The job is started from the custom jobs later: it takes the names a started job may have.
    const QString badName = JobNames::startProblem(ecu, jobname, virtualname);
    if (!badName.isEmpty())
        return errorResult(QStringLiteral("INVALID_ARGS"), badName);
    // The texts were checked above, so the conversion to UTF-8 changes nothing.
    CJob job(ecu.toUtf8(), jobname.toUtf8());
    job.virtualName = virtualname.toUtf8();
    job.comment = comment.toUtf8();
    job.argument = argument.toUtf8();
    CustomJobsEditor editor;
    // addJobAndSave both adds the job and writes the file; the answer echoes the arguments as
    // given.
    if (!editor.addJobAndSave(job))
        return customJobsWriteFailed("addCustomJob", editor);
    KLOG_INFO(Log, "addCustomJob: added %s", KLOG_TEXT(jobname));
    return okResult(QJsonObject{{QStringLiteral("ecu"), ecu},
                                {QStringLiteral("jobname"), jobname},
                                {QStringLiteral("virtualname"), virtualname},
                                {QStringLiteral("comment"), comment},
                                {QStringLiteral("argument"), argument}});
}

QJsonObject ScriptingService::deleteCustomJob(const QString &ecu, const QString &jobname,
                                              const QString &virtualname)
{
    KLOG_INFO(Log, "deleteCustomJob ecu=%s job=%s vname=%s", KLOG_TEXT(ecu), KLOG_TEXT(jobname),
              KLOG_TEXT(virtualname));
    if (ecu.isEmpty() || jobname.isEmpty() || virtualname.isEmpty())
        return errorResult(QStringLiteral("INVALID_ARGS"),
                           QStringLiteral("ecu, jobname and virtualname are required"));
    // A name no job can have: as UTF-8 it could match another job's ("?" for a lone surrogate).
    if (const QString problem = CustomJobsEditor::jobTextProblem(ecu, jobname, virtualname, {}, {});
        !problem.isEmpty()) {
        KLOG_WARN(Log, "deleteCustomJob refused: %s", KLOG_TEXT(problem));
        return errorResult(QStringLiteral("INVALID_ARGS"), problem);
    }
    CJob job(ecu.toUtf8(), jobname.toUtf8());
    job.virtualName = virtualname.toUtf8();
    CustomJobsEditor editor;
    // Without a file there is nothing to delete.
    if (QFileInfo::exists(ConfigFiles::path(editor.fileName())) && !editor.delJobAndSave(job))
        return customJobsWriteFailed("deleteCustomJob", editor);
    KLOG_INFO(Log, "deleteCustomJob: deleted %s", KLOG_TEXT(jobname));
    return okResult(QJsonObject{{QStringLiteral("ecu"), ecu},
                                {QStringLiteral("jobname"), jobname},
                                {QStringLiteral("virtualname"), virtualname}});
}

QJsonObject ScriptingService::applyConfig(const QJsonObject &config)
{
    KLOG_INFO(Log, "applyConfig keys=%d", int(config.size()));
    const QString group = QStringLiteral("services");
    QJsonArray applied;
    QJsonArray errors;
    // Each key is stored on its own, so one failure does not stop the others; the answer lists
    // both outcomes.
    auto store = [&](const QString &name, const QString &key, const QVariant &value) {
        if (AppSettings::instance().setValue(group, key, value))
            applied.append(name);
        else
            errors.append(name + QStringLiteral(": cannot write korvu.ini"));
    };
    auto wrongType = [&](const QString &name, const char *expected) {
        errors.append(QStringLiteral("%1: expected %2").arg(name, QLatin1String(expected)));
    };
    // korvu.ini is UTF-8: a text it cannot hold is reported, never stored changed.
    auto unwritable = [&](const QString &name, const QString &text) {
        const QString problem = TextCheck::utf8Problem(text, name);
        if (!problem.isEmpty())
            errors.append(problem);
        return !problem.isEmpty();
    };
    // A key given with the wrong type goes to errors; a key left out is not mentioned at all.
    if (config.contains(QStringLiteral("logging"))) {
        const QJsonValue logging = config.value(QStringLiteral("logging"));
        if (!logging.isObject()) {
            wrongType(QStringLiteral("logging"), "object");
        } else {
            const QJsonObject l = logging.toObject();
            if (l.contains(QStringLiteral("enabled"))) {
                const QJsonValue v = l.value(QStringLiteral("enabled"));
                if (v.isBool())
                    store(QStringLiteral("logging.enabled"), QStringLiteral("logging/enabled"), v.toBool());
                else
                    wrongType(QStringLiteral("logging.enabled"), "boolean");
            }
            if (l.contains(QStringLiteral("format"))) {
                const QJsonValue v = l.value(QStringLiteral("format"));
                if (!v.isString())
                    wrongType(QStringLiteral("logging.format"), "string");
                else if (!unwritable(QStringLiteral("logging.format"), v.toString()))
                    store(QStringLiteral("logging.format"), QStringLiteral("logging/format"), v.toString());
            }
            if (l.contains(QStringLiteral("fields"))) {
                const QJsonValue v = l.value(QStringLiteral("fields"));
                // toArray gives an empty array for a non-array, so isArray is checked too. An
                // empty array passes and stores an empty text.
                const QJsonArray items = v.toArray();
                const bool strings =
                    v.isArray() &&
                    std::all_of(items.begin(), items.end(), [](const QJsonValue &e) { return e.isString(); });
                if (strings) {
                    QStringList fields;
                    for (const QJsonValue &e : items)
                        fields.append(e.toString());
                    // Stored as one comma-joined text, for example ["a","b"] becomes "a,b".
                    const QString joined = fields.join(QLatin1Char(','));
                    if (!unwritable(QStringLiteral("logging.fields"), joined))
                        store(QStringLiteral("logging.fields"), QStringLiteral("logging/fields"), joined);
                } else {
                    wrongType(QStringLiteral("logging.fields"), "array of strings");
                }
            }
        }
    }
    if (config.contains(QStringLiteral("samplingRateMs"))) {
        const QJsonValue v = config.value(QStringLiteral("samplingRateMs"));
        const double d = v.toDouble();
        // JSON numbers are doubles, so 250.0 passes as 250, while 250.5, 3e10 and NaN are refused.
        if (v.isDouble() && d == std::floor(d) && d >= INT_MIN && d <= INT_MAX)
            store(QStringLiteral("samplingRateMs"), QStringLiteral("samplingRateMs"), int(d));
        else
            wrongType(QStringLiteral("samplingRateMs"), "whole number");
    }
    KLOG_INFO(Log, "applyConfig applied %d settings", int(applied.size()));
    if (!errors.isEmpty())
        KLOG_WARN(Log, "applyConfig: %d keys not applied", int(errors.size()));
    // ok even when every key failed; the caller learns what was refused from errors.
    return okResult(QJsonObject{{QStringLiteral("applied"), applied}, {QStringLiteral("errors"), errors}});
}
