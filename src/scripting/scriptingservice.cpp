#include "scripting/scriptingservice.h"

#include "base/klog.h"
#include "ecu/prgutils.h"
#include "ediabas/ediabasapi.h"
#include "scripting/ecufiles.h"
#include "scripting/jobrunner.h"
#include "scripting/scriptsession.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

const char *const Log = "scripting.service";

bool onGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// EDIABAS calls wait for a running job: never on the GUI thread.
QJsonObject guiThreadRefusal(const char *method)
{
    KLOG_ERROR(Log, "%s refused on the GUI thread", method);
    return ScriptingService::errorResult(QStringLiteral("EDIABAS_ERROR"),
                                         QStringLiteral("EDIABAS cannot be called on the GUI thread"));
}

QString errorTextNow()
{
    return QString::fromUtf8(apiErrorText());
}

QString tableNotFound(const QString &tableName, const QString &ecu)
{
    return QStringLiteral("Table '%1' not found for ECU %2").arg(tableName, ecu);
}

// The table split into cells, or nothing when the file or the table (exact name) is missing.
std::optional<EcuFiles::SplitTable> splitTable(const QString &ecu, const QString &tableName)
{
    const std::unique_ptr<PRGTable> table =
        PRGUtils::readTable(PRGUtils::ecuPath(), EcuFiles::fileName(ecu), tableName);
    if (!table)
        return std::nullopt;
    return EcuFiles::split(table->content());
}

QStringList sortedNames(const QHash<QString, PrgJobDescription> &descriptions)
{
    QStringList names = descriptions.keys();
    std::sort(names.begin(), names.end());
    return names;
}

bool matches(const PrgJobDescription &d, const QString &needle)
{
    if (d.name.toLower().contains(needle))
        return true;
    for (const QString &line : d.comments)
        if (line.toLower().contains(needle))
            return true;
    for (const QList<PrgJobField> *list : {&d.args, &d.results})
        for (const PrgJobField &f : *list)
            if (f.name.toLower().contains(needle) || f.comment.toLower().contains(needle))
                return true;
    return false;
}

// One fault from the results of one set: known names to their keys, the rest to "environment".
QJsonObject faultOf(const QJsonArray &results)
{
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
        if (key != keys.cend())
            fault.insert(*key, value);
        else
            environment.insert(name, value);
    }
    if (!environment.isEmpty())
        fault.insert(QStringLiteral("environment"), environment);
    return fault;
}

QString messageOf(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
}

bool refusedAsBusy(const QJsonObject &envelope)
{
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
    if (apiState() != EdiabasApi::ApiError)
        return okResult(result);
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
        return QStringLiteral("UNKNOWN_%1").arg(state);
    }
}

QString ScriptingService::jobArgument(const QVariantMap &params)
{
    const auto raw = params.constFind(QStringLiteral("_raw"));
    if (raw != params.cend())
        return raw->toString();
    return JobRunner::formatParams(params);
}

QJsonObject ScriptingService::listJobs(const QString &ecu)
{
    KLOG_INFO(Log, "listJobs ecu=%s", qUtf8Printable(ecu));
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
    KLOG_INFO(Log, "getJobDef ecu=%s job=%s", qUtf8Printable(ecu), qUtf8Printable(jobName));
    const std::optional<EcuFiles::SplitTable> table = splitTable(ecu, QStringLiteral("MESSWERTETAB"));
    if (!table) {
        KLOG_WARN(Log, "getJobDef: MESSWERTETAB not found for %s", qUtf8Printable(ecu));
        return errorResult(QStringLiteral("TABLE_NOT_FOUND"),
                           QStringLiteral("MESSWERTETAB not found for ECU ") + ecu);
    }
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
        if (nameColumn >= 0 && cells.size() <= nameColumn)
            continue;
        QJsonObject field;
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
    KLOG_INFO(Log, "listTables ecu=%s", qUtf8Printable(ecu));
    const QStringList names = PRGUtils::listTables(PRGUtils::ecuPath(), EcuFiles::fileName(ecu));
    KLOG_DEBUG(Log, "listTables returned %d tables", int(names.size()));
    return okResult(QJsonObject{{QStringLiteral("ecu"), ecu},
                                {QStringLiteral("tables"), QJsonArray::fromStringList(names)},
                                {QStringLiteral("count"), int(names.size())}});
}

QJsonObject ScriptingService::readTable(const QString &ecu, const QString &tableName)
{
    KLOG_INFO(Log, "readTable ecu=%s table=%s", qUtf8Printable(ecu), qUtf8Printable(tableName));
    const std::optional<EcuFiles::SplitTable> table = splitTable(ecu, tableName);
    if (!table) {
        KLOG_WARN(Log, "readTable: table not found");
        return errorResult(QStringLiteral("TABLE_NOT_FOUND"), tableNotFound(tableName, ecu));
    }
    QJsonArray rows;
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
    KLOG_INFO(Log, "searchTable ecu=%s table=%s keyword=%s", qUtf8Printable(ecu), qUtf8Printable(tableName),
              qUtf8Printable(keyword));
    const std::optional<EcuFiles::SplitTable> table = splitTable(ecu, tableName);
    if (!table)
        return errorResult(QStringLiteral("TABLE_NOT_FOUND"), tableNotFound(tableName, ecu));
    const QString needle = keyword.toLower();
    const qsizetype limit = qMax(maxRows, 0);
    QJsonArray rows;
    for (qsizetype i = 0; i < table->lines.size() && rows.size() < limit; ++i)
        if (table->lines.at(i).toLower().contains(needle))
            rows.append(EcuFiles::rowObject(table->headers, table->rows.at(i)));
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
    KLOG_INFO(Log, "getJobDescription ecu=%s job=%s", qUtf8Printable(ecu), qUtf8Printable(jobName));
    const QHash<QString, PrgJobDescription> descriptions =
        PRGUtils::readJobDescriptions(PRGUtils::ecuPath(), EcuFiles::fileName(ecu));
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
    KLOG_INFO(Log, "getAllJobDescriptions ecu=%s", qUtf8Printable(ecu));
    const QHash<QString, PrgJobDescription> descriptions =
        PRGUtils::readJobDescriptions(PRGUtils::ecuPath(), EcuFiles::fileName(ecu));
    QJsonObject jobs;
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
    KLOG_INFO(Log, "searchJobDescriptions ecu=%s keyword=%s", qUtf8Printable(ecu), qUtf8Printable(keyword));
    const QHash<QString, PrgJobDescription> descriptions =
        PRGUtils::readJobDescriptions(PRGUtils::ecuPath(), EcuFiles::fileName(ecu));
    const QString needle = keyword.toLower();
    const qsizetype limit = qMax(maxResults, 0);
    QJsonArray found;
    // By name, so that the same call fills "matches" alike every time.
    for (const QString &name : sortedNames(descriptions)) {
        if (found.size() >= limit)
            break;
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
    KLOG_INFO(Log, "readEcuDescription ecu=%s", qUtf8Printable(ecu));
    const QString dir = PRGUtils::ecuPath();
    return okResult(QJsonObject{{QStringLiteral("ecu"), ecu},
                                {QStringLiteral("ecuDescription"), PRGUtils::readEcuDescription(dir, ecu)},
                                {QStringLiteral("prgDescription"), PRGUtils::readDescription(dir, ecu)}});
}

namespace {

// Appends text as a JSON string literal; lone surrogates become U+FFFD as in QJsonDocument's text.
void appendJsonString(QString &out, QStringView text)
{
    out += QLatin1Char('"');
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (u >= 0x20 && u != u'"' && u != u'\\' && !c.isSurrogate()) {
            out += c;
            continue;
        }
        switch (u) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\b': out += QLatin1String("\\b"); break;
        case u'\f': out += QLatin1String("\\f"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default:
            if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
                out += c;
                out += text[++i];
            } else if (c.isSurrogate()) {
                out += QChar(QChar::ReplacementCharacter);
            } else {
                out += QLatin1String("\\u00");
                out += QLatin1Char("0123456789abcdef"[u >> 4]);
                out += QLatin1Char("0123456789abcdef"[u & 0xf]);
            }
        }
    }
    out += QLatin1Char('"');
}

} // namespace

std::optional<QJsonObject> ScriptingService::startDirectJob(const char *method, const QString &ecu,
                                                            const QString &jobName, const QVariantMap &params,
                                                            QString &argument, ScriptSession::Job &job)
{
    if (onGuiThread())
        return guiThreadRefusal(method);
    KLOG_INFO(Log, "execJob ecu=%s job=%s", qUtf8Printable(ecu), qUtf8Printable(jobName));
    argument = jobArgument(params);
    job = ScriptSession::directJob(ecu, jobName, argument);
    if (job.refused)
        return errorResult(QStringLiteral("EDIABAS_BUSY"), job.refusal);
    return std::nullopt;
}

QJsonObject ScriptingService::execJob(const QString &ecu, const QString &jobName, const QVariantMap &params)
{
    QString argument;
    ScriptSession::Job job;
    if (std::optional<QJsonObject> refused = startDirectJob("execJob", ecu, jobName, params, argument, job))
        return *refused;
    return directJobAnswer(ecu, jobName, argument, job);
}

QJsonObject ScriptingService::directJobAnswer(const QString &ecu, const QString &jobName, const QString &argument,
                                              const ScriptSession::Job &job)
{
    QJsonObject answer{{QStringLiteral("ecu"), ecu},
                       {QStringLiteral("jobName"), jobName},
                       {QStringLiteral("params"), argument},
                       {QStringLiteral("apiState"), job.state},
                       {QStringLiteral("apiStateName"), stateName(job.state)}};
    if (job.state == EdiabasApi::ApiReady) {
        QList<int> numbers = job.sets.keys();
        std::sort(numbers.begin(), numbers.end());
        QJsonArray sets;
        for (int number : std::as_const(numbers)) {
            QJsonArray results;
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
    QString text = QString::fromUtf8(job.errorText);
    if (text.isEmpty())
        text = QStringLiteral("unknown error");
    KLOG_ERROR(Log, "execJob failed. State=%d Code=%d Error=%s", job.state, job.errorCode,
               qUtf8Printable(text));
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
    if (job.state != EdiabasApi::ApiReady)
        return QString::fromUtf8(
            QJsonDocument(directJobAnswer(ecu, jobName, argument, job)).toJson(QJsonDocument::Compact));

    // The ready answer written directly, members in QJsonObject's (sorted) order.
    QList<int> numbers = job.sets.keys();
    std::sort(numbers.begin(), numbers.end());
    QString out;
    out.reserve(256 + 128 * job.sets.size() + 96 * numbers.size());
    out += QLatin1String("{\"ok\":true,\"result\":{\"apiState\":");
    out += QString::number(job.state);
    out += QLatin1String(",\"apiStateName\":");
    appendJsonString(out, stateName(job.state));
    out += QLatin1String(",\"ecu\":");
    appendJsonString(out, ecu);
    out += QLatin1String(",\"jobName\":");
    appendJsonString(out, jobName);
    out += QLatin1String(",\"params\":");
    appendJsonString(out, argument);
    out += QLatin1String(",\"setCount\":");
    out += QString::number(numbers.size());
    out += QLatin1String(",\"sets\":[");
    bool firstSet = true;
    for (int number : std::as_const(numbers)) {
        if (!firstSet)
            out += QLatin1Char(',');
        firstSet = false;
        out += QLatin1String("{\"results\":[");
        bool first = true;
        for (const CJobResult &r : job.sets.value(number)) {
            if (!first)
                out += QLatin1Char(',');
            first = false;
            out += QLatin1String("{\"name\":");
            appendJsonString(out, QString::fromUtf8(r.name));
            out += QLatin1String(",\"type\":");
            appendJsonString(out, QString::fromUtf8(r.type));
            out += QLatin1String(",\"unit\":");
            appendJsonString(out, QString::fromUtf8(r.unit));
            out += QLatin1String(",\"value\":");
            appendJsonString(out, r.valueText);
            out += QLatin1Char('}');
        }
        out += QLatin1String("],\"setNumber\":");
        out += QString::number(number);
        out += QLatin1Char('}');
    }
    out += QLatin1String("]}}");
    KLOG_INFO(Log, "execJob succeeded. Sets=%d", int(numbers.size()));
    return out;
}

QJsonObject ScriptingService::readFaultCodes(const QString &ecu, bool detailed)
{
    KLOG_INFO(Log, "readFaultCodes ecu=%s detailed=%d", qUtf8Printable(ecu), detailed ? 1 : 0);
    const QString primary = detailed ? QStringLiteral("FS_LESEN_DETAIL") : QStringLiteral("FS_LESEN");
    const QString fallback = detailed ? QStringLiteral("FS_LESEN") : QString();
    QString used = primary;
    QString tried = primary;
    QJsonObject answer = execJob(ecu, primary);
    // A session held by someone else refuses the fallback just the same.
    if (!answer.value(QStringLiteral("ok")).toBool() && !fallback.isEmpty() && !refusedAsBusy(answer)) {
        KLOG_INFO(Log, "primary job failed, trying %s", qUtf8Printable(fallback));
        answer = execJob(ecu, fallback);
        used = fallback;
        tried += QStringLiteral(" and ") + fallback;
    }
    if (!answer.value(QStringLiteral("ok")).toBool())
        return errorResult(
            QStringLiteral("FAULT_READ_FAILED"),
            QStringLiteral("Could not read fault codes (tried %1): %2").arg(tried, messageOf(answer)));
    QJsonArray faults;
    const QJsonArray sets =
        answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("sets")).toArray();
    for (const QJsonValue &v : sets) {
        const QJsonObject set = v.toObject();
        if (set.value(QStringLiteral("setNumber")).toInt() == 0)
            continue;
        const QJsonObject fault = faultOf(set.value(QStringLiteral("results")).toArray());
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
    KLOG_INFO(Log, "clearFaultCodes ecu=%s", qUtf8Printable(ecu));
    const QJsonObject answer = execJob(ecu, QStringLiteral("FS_LOESCHEN"));
    if (!answer.value(QStringLiteral("ok")).toBool())
        return errorResult(QStringLiteral("FAULT_CLEAR_FAILED"),
                           QStringLiteral("FS_LOESCHEN failed: ") + messageOf(answer));
    // EDIABAS may finish the job while the ECU refused to clear: its own status says so.
    const QJsonArray sets =
        answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("sets")).toArray();
    for (const QJsonValue &set : sets) {
        for (const QJsonValue &v : set.toObject().value(QStringLiteral("results")).toArray()) {
            const QJsonObject r = v.toObject();
            if (r.value(QStringLiteral("name")).toString() != QLatin1String("JOB_STATUS"))
                continue;
            const QString status = r.value(QStringLiteral("value")).toString();
            if (status != QLatin1String("OKAY")) {
                KLOG_WARN(Log, "clearFaultCodes %s: JOB_STATUS %s", qUtf8Printable(ecu),
                          qUtf8Printable(status));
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
    KLOG_DEBUG(Log, "getApiState: state=%s code=%d error=%s", qUtf8Printable(name), code,
               qUtf8Printable(text));
    const QJsonObject answer{{QStringLiteral("state"), state},
                             {QStringLiteral("stateName"), name},
                             {QStringLiteral("errorCode"), code},
                             {QStringLiteral("errorText"), text},
                             {QStringLiteral("isReady"), state == EdiabasApi::ApiReady}};
    if (state != EdiabasApi::ApiError)
        return okResult(answer);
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
    if (key.isEmpty())
        return errorResult(QStringLiteral("INVALID_ARGS"), QStringLiteral("key is required"));
    if (onGuiThread())
        return guiThreadRefusal("setConfig");
    KLOG_INFO(Log, "setConfig key=%s value=%s", qUtf8Printable(key), qUtf8Printable(value));
    // The job runner's session is configured by the runner alone.
    ScriptSession *session = ScriptSession::current();
    if (!session || !session->inStretch()) {
        KLOG_WARN(Log, "setConfig %s refused: the caller holds no EDIABAS session of its own",
                  qUtf8Printable(key));
        return errorResult(QStringLiteral("EDIABAS_BUSY"),
                           QStringLiteral("EDIABAS is busy: the session belongs to the job runner; "
                                          "setConfig needs the caller's own session (apiInit first)"));
    }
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
    if (session) {
        QString refusal;
        if (!session->takeStretch(&refusal, &taken))
            return errorResult(QStringLiteral("EDIABAS_BUSY"), refusal);
    }
    QJsonObject answer;
    bool ok = false;
    {
        EdiabasApi::Lock lock;
        ok = ::apiInit();
        KLOG_DEBUG(Log, "apiInit returned %d", ok ? 1 : 0);
        answer = apiErrorResult(
            QJsonObject{{QStringLiteral("success"), ok}, {QStringLiteral("apiState"), apiState()}});
    }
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
    if (session && session->endStretch()) {
        KLOG_DEBUG(Log, "apiEnd done");
        // The session is closed (or already the runner's again): there is no state of it to report.
        return okResult(QJsonObject{{QStringLiteral("success"), true}});
    }
    KLOG_WARN(Log, "apiEnd outside the caller's own EDIABAS session: the job runner's session is left alone");
    return apiErrorResult(QJsonObject{{QStringLiteral("success"), false}});
}
