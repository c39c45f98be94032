/*
 * Serves script calls into EDIABAS: jobs run synchronously as text or JSON, or on a one-thread
 * pool with a JavaScript callback delivered back on the script thread. It also handles session
 * calls, reads of ECU description files, headless polled jobs and quota-bounded file writes. Jobs
 * go through the shared ScriptSession, so the runner's shared session and a script's own stretch
 * between apiInit and apiEnd never mix. Asynchronous tasks reach the runner only through
 * AsyncState, whose runner pointer the destructor clears under its mutex. Refusals from any call
 * land in m_refusal, which apiErrorText reports ahead of EDIABAS's own error text.
 */
#include "scripting/jobrunner.h"

#include "base/appsettings.h"
#include "base/configfiles.h"
#include "base/filewrite.h"
#include "base/klog.h"
#include "base/logtext.h"
#include "base/textcheck.h"
#include "ecu/prgutils.h"
#include "ediabas/ediabasapi.h"
#include "jobs/globaljobreceiver.h"
#include "jobs/jobnames.h"
#include "jobs/jobqueuemanager.h"
#include "scripting/ecufiles.h"
#include "scripting/scriptsession.h"

#include <QDir>
#include <QFileInfo>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// Log category passed to every KLOG call in this file.
const char *const Log = "scripting";

// Hex form of the calling thread's id, so log lines show whether a call ran on the script thread
// or on the pool thread.
QString threadId()
{
    return QStringLiteral("0x%1").arg(quintptr(QThread::currentThreadId()), 0, 16);
}

// Set numbers in ascending order, so text and JSON output list sets in the same order on every
// call.
QList<int> sortedSets(const ResultList &sets)
{
    QList<int> keys = sets.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

// A refused job never reached EDIABAS, so its refusal text is shown instead of an EDIABAS error.
QString failureText(const ScriptSession::Job &job)
{
    if (job.refused)
        return job.refusal;
    return ScriptSession::errorText(job);
}

// Folder that every description-file reader below looks in.
QString prgDir()
{
    return PRGUtils::ecuPath();
}

// Matches the folder itself or a path beneath it; the added '/' keeps "/out" from matching
// "/output/x".
bool inside(const QString &canonical, const QString &folder)
{
    return canonical == folder || canonical.startsWith(folder + QLatin1Char('/'));
}

// Upper bound on writeFile path length in UTF-16 units; paths of this length or longer are
// refused.
constexpr qsizetype MaxPathChars = 4096;

// Why a writeFile path is refused before anything is opened; empty when it may be written.
QString pathProblem(const QString &path)
{
    // Checks run from cheapest to costliest, and the first failing one names the refusal.
    if (path.isEmpty())
        return QStringLiteral("empty path");
    // No system takes a path this long, even in one byte a character: refused before any copy of it.
    if (path.size() >= MaxPathChars)
        return QStringLiteral("path too long");
    // A leading slash or backslash is refused on every platform, not only where QDir counts it as
    // absolute.
    if (QDir::isAbsolutePath(path) || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')))
        return QStringLiteral("absolute paths are not allowed");
    // Both separators split the path, so "a\..\b" is refused just like "a/../b", while "a..b"
    // passes.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    if (path.split(separators).contains(QStringLiteral("..")))
        return QStringLiteral("'..' is not allowed");
    // An embedded NUL would cut the name short at the system call.
    if (path.contains(QChar(0)))
        return QStringLiteral("bad character");
    // A file name of UTF-8 cannot hold it: it would name another file.
    if (const QString problem = TextCheck::utf8Problem(path, QStringLiteral("path")); !problem.isEmpty())
        return problem;
    // An empty result means the path is acceptable to writeFile.
    return {};
}

} // namespace

// Shared with the pool's tasks, which may outlive the runner by a moment.
struct JobRunner::AsyncState
{
    // Guards runner and wake, which the pool thread reads and the script thread changes.
    QMutex mutex;
    // Cleared by the destructor, so a task that ends afterwards returns early and never touches a
    // freed runner.
    JobRunner *runner = nullptr; // null once the runner is going
    // Set through setWakeUp and called by a task once its callback has been posted.
    std::function<void()> wake;
};

// A null session is replaced by a private one named "Script". The pool is heap-allocated and has
// no parent, so the destructor can leave it alive while a job is still running.
JobRunner::JobRunner(std::shared_ptr<ScriptSession> session, QObject *parent)
    : QObject(parent),
      m_session(session ? std::move(session) : std::make_shared<ScriptSession>(QStringLiteral("Script"))),
      m_async(std::make_shared<AsyncState>()), m_pool(new QThreadPool)
{
    // Must point at this runner before any asynchronous job can start, because tasks check it
    // before delivering.
    m_async->runner = this;
    // EDIABAS runs one job at a time: one thread keeps a script's jobs in order and off the
    // global pool that other tasks need.
    m_pool->setMaxThreadCount(1);
    // The quota is read here, so writes are bounded even if the owner never calls beginRun.
    KLOG_INFO(Log, "JobRunner created on thread: %s", qUtf8Printable(threadId()));
    beginRun();
}

JobRunner::~JobRunner()
{
    // Counted before anything is torn down, because these callbacks can no longer run once the
    // runner is gone.
    const int undelivered = int(m_callbacks.size());
    m_pool->clear(); // jobs not started yet are dropped
    // Waits at most ShutdownWaitMs for a job already inside EDIABAS.
    const bool finished = m_pool->waitForDone(ShutdownWaitMs);
    {
        // From here on, a finishing task finds runner null and posts nothing. Deliveries already
        // posted are dropped by Qt together with their context object.
        QMutexLocker lock(&m_async->mutex);
        m_async->runner = nullptr;
    }
    if (finished) {
        delete m_pool;
    } else {
        // Deleting the pool would wait for the job without limit; it ends on its own.
        KLOG_WARN(Log, "an asynchronous job is still inside EDIABAS after %d ms; left to end on its own",
                  ShutdownWaitMs);
    }
    if (undelivered > 0)
        KLOG_WARN(Log, "JobRunner shut down with %d asynchronous jobs pending: their callbacks were dropped",
                  undelivered);
}

// Stored under the mutex because tasks call it while holding that same mutex.
void JobRunner::setWakeUp(std::function<void()> wake)
{
    QMutexLocker lock(&m_async->mutex);
    m_async->wake = std::move(wake);
}

// QVariantMap iterates in key order, so {b:2, a:1} becomes "a=1,b=2". Each value goes through
// QVariant::toString.
QString JobRunner::formatParams(const QVariantMap &params)
{
    QStringList items;
    items.reserve(params.size());
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        items.append(QStringLiteral("%1=%2").arg(it.key(), it.value().toString()));
    return items.join(QLatin1Char(','));
}

// Static and given the session explicitly, so the pool thread can run it without touching the
// runner. The priority is only logged and printed in the header lines.
JobRunner::TextOutcome JobRunner::jobText(ScriptSession &session, const QString &ecu, const QString &jobName,
                                          int priority, const QVariantMap &params)
{
    KLOG_INFO(Log, "[Thread:%s] runJob called ecu=%s job=%s priority=%d", qUtf8Printable(threadId()),
              KLOG_TEXT(ecu), KLOG_TEXT(jobName), priority);
    const QString argument = formatParams(params);
    KLOG_DEBUG(Log, "Formatted params: %s", KLOG_TEXT(argument));
    KLOG_INFO(Log, "Calling execApiJob(ecu=%s, job=%s, params=%s)", KLOG_TEXT(ecu), KLOG_TEXT(jobName),
              KLOG_TEXT(argument));
    const ScriptSession::Job job = session.runJob(ecu, jobName, argument);
    KLOG_DEBUG(Log, "execApiJob returned state=%d, resultSets=%d", job.state, int(job.sets.size()));

    // Four header lines come first, followed by either "Set n:" blocks with indented name=value
    // lines or a single "ERROR:" line.
    QStringList lines{QStringLiteral("ECU: %1").arg(ecu), QStringLiteral("Job: %1").arg(jobName),
                      QStringLiteral("Priority: %1").arg(priority),
                      QStringLiteral("EDIABAS state: %1").arg(job.state)};
    // Only ApiReady counts as success; every other state, including a refusal, produces the error
    // line.
    if (job.state == EdiabasApi::ApiReady) {
        KLOG_INFO(Log, "Job succeeded. Building result string from %d sets.", int(job.sets.size()));
        for (int set : sortedSets(job.sets)) {
            lines.append(QStringLiteral("Set %1:").arg(set));
            for (const CJobResult &r : job.sets.value(set))
                lines.append(QStringLiteral("  %1=%2").arg(QString::fromUtf8(r.name), r.valueText));
        }
    } else {
        const QString error = failureText(job);
        KLOG_ERROR(Log, "Job failed. State=%d Error=%s", job.state, KLOG_TEXT(error));
        lines.append(QStringLiteral("ERROR: %1").arg(error));
    }
    // The refusal is handed back separately, so the synchronous caller can store it for
    // apiErrorText.
    TextOutcome out;
    out.text = lines.join(QLatin1Char('\n'));
    out.refusal = job.refused ? job.refusal : QString();
    KLOG_INFO(Log, "runJob finished, returning result string (%d chars)", int(out.text.size()));
    return out;
}

// A synchronous job replaces m_refusal, so a successful job clears an earlier refusal.
QString JobRunner::runJob(const QString &ecu, const QString &jobName, int priority, const QVariantMap &params)
{
    const TextOutcome out = jobText(*m_session, ecu, jobName, priority, params);
    m_refusal = out.refusal;
    emit jobCompleted(jobName, out.text);
    return out.text;
}

// The error is thrown only when an engine is set; without one the call is just logged and returns
// with nothing queued.
void JobRunner::runJobAsync(const QString &ecu, const QString &jobName, int priority,
                            const QVariantMap &params, const QJSValue &callback)
{
    KLOG_INFO(Log, "[Thread:%s] runJobAsync called ecu=%s job=%s", qUtf8Printable(threadId()), KLOG_TEXT(ecu),
              KLOG_TEXT(jobName));
    if (m_callbacks.size() >= MaxPendingAsync) {
        const QString message =
            QStringLiteral("runJobAsync: %1 asynchronous jobs are already pending").arg(MaxPendingAsync);
        KLOG_WARN(Log, "%s", KLOG_TEXT(message));
        if (m_engine)
            m_engine->throwError(QJSValue::RangeError, message);
        return;
    }
    // Ids start at 1 and only grow, so a stale delivery never finds a reused id.
    const quint64 id = ++m_nextId;
    m_callbacks.insert(id, callback);
    // Mirrors the hash size for readers on other threads, which must not touch m_callbacks itself.
    m_pendingCount.storeRelaxed(int(m_callbacks.size()));
    // Captures copies, including shared pointers to the state and the session, so the task needs
    // nothing the runner owns.
    m_pool->start([state = m_async, session = m_session, ecu, jobName, priority, params, id] {
        const TextOutcome out = jobText(*session, ecu, jobName, priority, params);
        // The lock is held from the runner check through the wake, so the destructor cannot clear
        // runner in the middle.
        QMutexLocker lock(&state->mutex);
        JobRunner *runner = state->runner;
        if (!runner)
            return;
        // Emitted from the pool thread; receivers living on other threads get it through a queued
        // connection.
        emit runner->jobCompleted(jobName, out.text);
        // Runs on the script thread; dropped with the runner.
        QMetaObject::invokeMethod(
            runner, [runner, id, text = out.text] { runner->deliverAsync(id, text); }, Qt::QueuedConnection);
        // Called after posting, so the script thread wakes with the delivery already in its queue.
        if (state->wake)
            state->wake();
    });
}

// Runs on the script thread. take removes the entry; an unknown id yields an undefined value,
// which is logged as not callable.
void JobRunner::deliverAsync(quint64 id, const QString &text)
{
    const QJSValue callback = m_callbacks.take(id);
    KLOG_INFO(Log, "runJobAsync callback firing, result length=%d", int(text.size()));
    if (!callback.isCallable()) {
        KLOG_WARN(Log, "runJobAsync callback is not callable");
    } else {
        // Node-style arguments: an empty error string first, then the job's text.
        QJSValue result = callback.call({QJSValue(QString()), QJSValue(text)});
        // An exception thrown inside the callback is caught here and logged, so it does not reach
        // the next script call.
        if (m_engine && m_engine->hasError())
            result = m_engine->catchError();
        if (result.isError())
            KLOG_ERROR(Log, "JS callback threw error: %s", KLOG_TEXT(result.toString()));
    }
    // Counted until the callback has run, so a waiting owner sees its console lines too.
    m_pendingCount.storeRelaxed(int(m_callbacks.size()));
}

void JobRunner::simpleJob(const QString &message)
{
    KLOG_INFO(Log, "[Thread:%s] Simple job: %s", qUtf8Printable(threadId()), KLOG_TEXT(message));
    emit jobCompleted(QStringLiteral("simple"), message);
}

// Widened before adding: 2147483647 + 2147483647 gives 4294967294 with no overflow.
qint64 JobRunner::calculate(int a, int b)
{
    KLOG_DEBUG(Log, "calculate(%d, %d)", a, b);
    return qint64(a) + b;
}

bool JobRunner::setConfig(const QString &key, const QString &value)
{
    KLOG_INFO(Log, "setConfig key=%s value=%s", KLOG_TEXT(key), KLOG_TEXT(value));
    // EDIABAS takes both as C strings of UTF-8: checked before converting, which would turn a lone
    // surrogate into "?" and cut the text at a NUL.
    for (const auto &[text, what] : {std::pair{&key, "key"}, std::pair{&value, "value"}}) {
        // Both strings are checked first, and the first failing one is the refusal.
        if (const QString problem = TextCheck::utf8Problem(*text, QLatin1String(what), true);
            !problem.isEmpty()) {
            m_refusal = problem;
            KLOG_WARN(Log, "setConfig refused: %s", KLOG_TEXT(problem));
            return false;
        }
    }
    // The job runner's session is configured by the runner alone.
    if (!m_session->inStretch()) {
        m_refusal = QStringLiteral("EDIABAS is busy: the session belongs to the job runner; setConfig needs "
                                   "the script's own session (apiInit first)");
        KLOG_WARN(Log, "setConfig %s refused: %s", KLOG_TEXT(key), KLOG_TEXT(m_refusal));
        return false;
    }
    // Cleared only once every check has passed, so apiErrorText then reports EDIABAS's own error.
    m_refusal.clear();
    const bool ok = apiSetConfig(key.toUtf8().constData(), value.toUtf8().constData());
    KLOG_DEBUG(Log, "setConfig returned %d", ok ? 1 : 0);
    return ok;
}

int JobRunner::apiState()
{
    // Reads the global EDIABAS state directly, without going through the session.
    const int state = ::apiState();
    KLOG_DEBUG(Log, "apiState returned %d", state);
    return state;
}

QString JobRunner::apiErrorText()
{
    // A stored refusal outranks EDIABAS's error text, because a refused call never reached
    // EDIABAS.
    const QString text = m_refusal.isEmpty() ? QString::fromUtf8(::apiErrorText()) : m_refusal;
    KLOG_DEBUG(Log, "apiErrorText returned %s", KLOG_TEXT(text));
    return text;
}

void JobRunner::apiEnd()
{
    KLOG_INFO(Log, "apiEnd called");
    // endStretch reports false outside the script's own stretch, and only a warning follows.
    if (!m_session->endStretch())
        KLOG_WARN(Log,
                  "apiEnd outside the script's own EDIABAS session: the job runner's session is left alone");
}

bool JobRunner::apiInit()
{
    KLOG_INFO(Log, "apiInit called");
    QString refusal;
    bool taken = false;
    // takeStretch can succeed with taken left false. In that case a failing apiInit leaves the
    // stretch as it was.
    if (!m_session->takeStretch(&refusal, &taken)) {
        m_refusal = refusal;
        KLOG_WARN(Log, "apiInit refused: %s", KLOG_TEXT(refusal));
        return false;
    }
    m_refusal.clear();
    const bool ok = ::apiInit();
    KLOG_DEBUG(Log, "apiInit returned %d", ok ? 1 : 0);
    // The stretch is given back only when this call took it and the open failed.
    if (!ok && taken)
        m_session->dropStretch(); // nothing was opened: the runner gets the session back
    return ok;
}

// Same job path as runJob, but returns structured JSON and emits no jobCompleted.
QJsonObject JobRunner::execJob(const QString &ecu, const QString &jobName, const QVariantMap &params)
{
    KLOG_INFO(Log, "[Thread:%s] execJob called ecu=%s job=%s", qUtf8Printable(threadId()), KLOG_TEXT(ecu),
              KLOG_TEXT(jobName));
    const QString argument = formatParams(params);
    KLOG_DEBUG(Log, "execJob formatted params: %s", KLOG_TEXT(argument));
    const ScriptSession::Job job = m_session->runJob(ecu, jobName, argument);
    m_refusal = job.refused ? job.refusal : QString();

    QJsonObject out{{QStringLiteral("ecu"), ecu},
                    {QStringLiteral("jobName"), jobName},
                    {QStringLiteral("params"), argument},
                    {QStringLiteral("state"), job.state}};
    // On failure, stateName is "EDIABAS_BUSY" for a refusal and otherwise "ERROR_" followed by the
    // state number. There are no sets.
    if (job.state != EdiabasApi::ApiReady) {
        const QString error = failureText(job);
        out.insert(QStringLiteral("stateName"),
                   job.refused ? QStringLiteral("EDIABAS_BUSY") : QStringLiteral("ERROR_%1").arg(job.state));
        out.insert(QStringLiteral("error"), error);
        KLOG_ERROR(Log, "execJob failed. State=%d Error=%s", job.state, KLOG_TEXT(error));
        return out;
    }
    // Each set records its own resultCount, and totalResults sums those counts across all sets.
    QJsonArray sets;
    int total = 0;
    for (int set : sortedSets(job.sets)) {
        QJsonArray results;
        for (const CJobResult &r : job.sets.value(set)) {
            results.append(QJsonObject{{QStringLiteral("name"), QString::fromUtf8(r.name)},
                                       {QStringLiteral("displayName"), QString::fromUtf8(r.displayName)},
                                       {QStringLiteral("value"), r.valueText},
                                       {QStringLiteral("unit"), QString::fromUtf8(r.unit)},
                                       {QStringLiteral("type"), QString::fromUtf8(r.type)},
                                       {QStringLiteral("typeInt"), r.format}});
        }
        KLOG_DEBUG(Log, "execJob set %d contains %d results", set, int(results.size()));
        total += int(results.size());
        sets.append(QJsonObject{{QStringLiteral("setNumber"), set},
                                {QStringLiteral("results"), results},
                                {QStringLiteral("resultCount"), int(results.size())}});
    }
    out.insert(QStringLiteral("stateName"), QStringLiteral("APIREADY"));
    out.insert(QStringLiteral("sets"), sets);
    out.insert(QStringLiteral("setCount"), int(sets.size()));
    out.insert(QStringLiteral("totalResults"), total);
    KLOG_INFO(Log, "execJob succeeded. Sets=%d TotalResults=%d", int(sets.size()), total);
    return out;
}

QStringList JobRunner::listTables(const QString &ecu)
{
    // Maps the ECU name to its description file name before reading.
    const QString file = EcuFiles::fileName(ecu);
    KLOG_INFO(Log, "listTables ecu=%s prg=%s", KLOG_TEXT(ecu), KLOG_TEXT(file));
    const QStringList names = PRGUtils::listTables(prgDir(), file);
    KLOG_DEBUG(Log, "listTables returned %d tables", int(names.size()));
    return names;
}

// A table without headers gives "[]", an array, rather than the object form.
QString JobRunner::tableJson(const QString &name, const QString &prgFile, int rows, int columns,
                             const EcuFiles::SplitTable &table)
{
    if (table.headers.isEmpty())
        return QStringLiteral("[]");
    QJsonArray data;
    QJsonArray keyed;
    // Each row appears twice: as a plain array, and as an object keyed by header via rowObject.
    for (const QStringList &cells : table.rows) {
        data.append(QJsonArray::fromStringList(cells));
        keyed.append(EcuFiles::rowObject(table.headers, cells));
    }
    // QJsonObject keeps its members sorted by key.
    const QJsonObject meta{{QStringLiteral("name"), name},
                           {QStringLiteral("ecu"), prgFile},
                           {QStringLiteral("rows"), rows},
                           {QStringLiteral("cols"), columns},
                           {QStringLiteral("header"), QJsonArray::fromStringList(table.headers)}};
    const QJsonObject out{
        {QStringLiteral("meta"), meta}, {QStringLiteral("data"), data}, {QStringLiteral("dataKeyed"), keyed}};
    return QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact));
}

QString JobRunner::readTable(const QString &ecu, const QString &tableName)
{
    KLOG_INFO(Log, "readTable ecu=%s table=%s", KLOG_TEXT(ecu), KLOG_TEXT(tableName));
    // Returns null when the file or the table is missing. Both cases give the same "Table not
    // found" JSON.
    const std::unique_ptr<PRGTable> table = PRGUtils::readTable(prgDir(), EcuFiles::fileName(ecu), tableName);
    if (!table) {
        KLOG_ERROR(Log, "readTable failed: table not found ecu=%s table=%s", KLOG_TEXT(ecu),
                   KLOG_TEXT(tableName));
        const QJsonObject error{{QStringLiteral("error"), QStringLiteral("Table not found")},
                                {QStringLiteral("ecu"), ecu},
                                {QStringLiteral("table"), tableName}};
        return QString::fromUtf8(QJsonDocument(error).toJson(QJsonDocument::Compact));
    }
    // The size check uses the split row count, not the table's own rows field, which only goes
    // into meta.
    const EcuFiles::SplitTable split = EcuFiles::split(table->content());
    if (split.rows.size() > EcuFiles::MaxTableRows) {
        KLOG_ERROR(Log, "readTable refused: %lld rows ecu=%s table=%s", qint64(split.rows.size()),
                   KLOG_TEXT(ecu), KLOG_TEXT(tableName));
        const QJsonObject error{
            {QStringLiteral("error"),
             QStringLiteral(
                 "Table has %1 rows, more than the %2 readTable returns; use scripting.searchTable "
                 "with a keyword and maxRows")
                 .arg(split.rows.size())
                 .arg(EcuFiles::MaxTableRows)},
            {QStringLiteral("ecu"), ecu},
            {QStringLiteral("table"), tableName}};
        return QString::fromUtf8(QJsonDocument(error).toJson(QJsonDocument::Compact));
    }
    KLOG_DEBUG(Log, "readTable success: rows=%d cols=%d", table->rows, table->columns);
    return tableJson(table->name(), table->prgFile(), table->rows, table->columns, split);
}

QStringList JobRunner::listJobs(const QString &ecu)
{
    KLOG_INFO(Log, "listJobs ecu=%s", KLOG_TEXT(ecu));
    const QStringList names = PRGUtils::listJobs(prgDir(), EcuFiles::fileName(ecu));
    KLOG_DEBUG(Log, "listJobs returned %d jobs", int(names.size()));
    return names;
}

QString JobRunner::readDescription(const QString &ecu)
{
    KLOG_INFO(Log, "readDescription ecu=%s", KLOG_TEXT(ecu));
    return PRGUtils::readDescription(prgDir(), EcuFiles::fileName(ecu));
}

QString JobRunner::readEcuDescription(const QString &ecu)
{
    KLOG_INFO(Log, "readEcuDescription ecu=%s", KLOG_TEXT(ecu));
    return PRGUtils::readEcuDescription(prgDir(), EcuFiles::fileName(ecu));
}

QJsonArray JobRunner::getJobInfos(const QString &ecu)
{
    KLOG_INFO(Log, "getJobInfos ecu=%s", KLOG_TEXT(ecu));
    // Offsets are shown as eight lowercase hex digits, so 0x1A2B appears as "0x00001a2b".
    QJsonArray jobs;
    for (const PrgJobEntry &entry : PRGUtils::listJobEntries(prgDir(), EcuFiles::fileName(ecu)))
        jobs.append(
            QJsonObject{{QStringLiteral("name"), entry.name},
                        {QStringLiteral("address"),
                         QStringLiteral("0x%1").arg(quint32(entry.offset), 8, 16, QLatin1Char('0'))}});
    KLOG_DEBUG(Log, "getJobInfos returned %d jobs", int(jobs.size()));
    return jobs;
}

QJsonObject JobRunner::getJobDescription(const QString &ecu, const QString &jobName)
{
    KLOG_INFO(Log, "getJobDescription ecu=%s job=%s", KLOG_TEXT(ecu), KLOG_TEXT(jobName));
    // Every description in the file is read, even when only one is looked up.
    const QHash<QString, PrgJobDescription> descriptions =
        PRGUtils::readJobDescriptions(prgDir(), EcuFiles::fileName(ecu));
    const auto found = descriptions.constFind(jobName);
    if (found == descriptions.cend()) {
        KLOG_WARN(Log, "getJobDescription: job not found: %s", KLOG_TEXT(jobName));
        // An empty object signals a job that is not in the file.
        return {};
    }
    return EcuFiles::jobDescription(*found);
}

QJsonObject JobRunner::getAllJobDescriptions(const QString &ecu)
{
    KLOG_INFO(Log, "getAllJobDescriptions ecu=%s", KLOG_TEXT(ecu));
    const QHash<QString, PrgJobDescription> descriptions =
        PRGUtils::readJobDescriptions(prgDir(), EcuFiles::fileName(ecu));
    QJsonObject jobs;
    for (auto it = descriptions.cbegin(); it != descriptions.cend(); ++it)
        jobs.insert(it->name, EcuFiles::jobDescription(*it));
    KLOG_DEBUG(Log, "getAllJobDescriptions returned %d jobs", int(jobs.size()));
    return jobs;
}

QString JobRunner::outputFolder()
{
    // A missing or empty setting falls back to "scripts_output". ConfigFiles::path then resolves
    // it.
    QString folder =
        AppSettings::instance().value(QStringLiteral("scripting"), QStringLiteral("outputFolder")).toString();
    if (folder.isEmpty())
        folder = QStringLiteral("scripts_output");
    return QDir::cleanPath(ConfigFiles::path(folder));
}

void JobRunner::beginRun()
{
    AppSettings &settings = AppSettings::instance();
    const QString group = QStringLiteral("scripting");
    bool ok = false;
    // The setting is read as text, so "0", "-5", "abc" or values above 1048576 MiB all leave the
    // default of 64 MiB.
    const qint64 mb =
        settings.value(group, QStringLiteral("writeQuotaMb"), DefaultWriteQuotaMb).toString().toLongLong(&ok);
    // Up to 1 TiB; anything else the setting holds leaves the default.
    m_quotaBytes = (ok && mb > 0 && mb <= (qint64(1) << 20) ? mb : DefaultWriteQuotaMb) * 1024 * 1024;
    const qint64 entries =
        settings.value(group, QStringLiteral("writeQuotaEntries"), DefaultWriteQuotaEntries)
            .toString()
            .toLongLong(&ok);
    // Entries are accepted only if they fit in an int; otherwise the default of 1000 files
    // applies.
    m_quotaEntries = ok && entries > 0 && entries <= std::numeric_limits<int>::max()
                         ? int(entries)
                         : DefaultWriteQuotaEntries;
    // Everything booked in the earlier run is forgotten.
    m_writtenBytes = 0;
    m_createdEntries = 0;
    m_failedWrites = 0;
}

bool JobRunner::writeFile(const QString &path, const QString &content)
{
    // Logs the full path but stores a shortened one in m_refusal, always returning false.
    auto fail = [&](const QString &why) {
        KLOG_ERROR(Log, "writeFile failed: %s (%s)", KLOG_TEXT(path), KLOG_TEXT(why));
        // The script learns why through apiErrorText, as it does for refused session calls.
        constexpr qsizetype ShownPathChars = 200;
        QString shown = path;
        if (shown.size() > ShownPathChars) {
            // The cut moves back one unit when it would fall between the two halves of a surrogate
            // pair.
            shown.truncate(shown.at(ShownPathChars - 1).isHighSurrogate() ? ShownPathChars - 1
                                                                          : ShownPathChars);
            shown += QStringLiteral("…");
        }
        m_refusal = QStringLiteral("writeFile failed: %1 (%2)").arg(shown, why);
        return false;
    };
    const QString problem = pathProblem(path);
    if (!problem.isEmpty())
        return fail(problem);
    // Written as UTF-8, which would turn a lone surrogate into "?": refused before anything is written.
    if (const QString textProblem = TextCheck::utf8Problem(content, QStringLiteral("content"));
        !textProblem.isEmpty())
        return fail(textProblem);
    // Only the output folder itself is created; subfolders named in the path must already exist.
    const QString folder = outputFolder();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create the output folder %1").arg(folder));
    // Canonical paths resolve links, so the containment check compares where the paths really
    // lead.
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString target = QDir::cleanPath(QDir(folder).filePath(path));
    // Links in the path are followed: where they lead must still be inside the folder.
    const QString parent = QFileInfo(QFileInfo(target).absolutePath()).canonicalFilePath();
    // An empty canonical path means the folder does not exist, e.g. "sub/x.txt" when "sub" is
    // absent.
    if (root.isEmpty() || parent.isEmpty())
        return fail(QStringLiteral("no such folder inside %1").arg(folder));
    if (!inside(parent, root))
        return fail(QStringLiteral("outside the output folder %1").arg(folder));
    const QFileInfo info(target);
    // The target itself may be a link; a dangling link has no canonical path and is refused.
    if (info.isSymLink()) {
        const QString resolved = info.canonicalFilePath();
        if (resolved.isEmpty() || !inside(resolved, root))
            return fail(QStringLiteral("a link leading out of the output folder"));
    }
    const QByteArray bytes = content.toUtf8();
    // Overwriting an existing file creates nothing, so it costs bytes but no file.
    const int entries = info.exists() ? 0 : 1;
    // A failed write takes a file's place in the quota, so failing in a loop ends as well; the
    // refusal tells the two apart.
    if (bytes.size() > m_quotaBytes - m_writtenBytes ||
        entries > m_quotaEntries - m_createdEntries - m_failedWrites) {
        QString message =
            QStringLiteral("writeFile refused: the write quota of this run (%1 MiB, %2 files) is used up "
                           "(%3 bytes and %4 files written")
                .arg(m_quotaBytes / (1024 * 1024))
                .arg(m_quotaEntries)
                .arg(m_writtenBytes)
                .arg(m_createdEntries);
        if (m_failedWrites == 1)
            message += QStringLiteral(", 1 failed write counted as a file");
        else if (m_failedWrites > 1)
            message += QStringLiteral(", %1 failed writes counted as files").arg(m_failedWrites);
        message += QLatin1Char(')');
        // fail logs the refusal. m_refusal is then reset to the bare quota message, without fail's
        // "writeFile failed" prefix.
        fail(message);
        m_refusal = message;
        // Thrown as a RangeError, which ends the script unless it catches it. Without an engine,
        // the call just returns false.
        if (m_engine)
            m_engine->throwError(QJSValue::RangeError, message);
        return false;
    }
    QString reason;
    // Bytes are counted before Text mode translates any line endings.
    if (!FileWrite::saveWhole(target, bytes, &reason, QIODevice::Text)) {
        ++m_failedWrites;
        return fail(reason);
    }
    // Booked only after a successful save; a failure counts only toward m_failedWrites.
    m_writtenBytes += bytes.size();
    m_createdEntries += entries;
    m_refusal.clear();
    KLOG_INFO(Log, "writeFile: %s (%d chars)", KLOG_TEXT(path), int(content.size()));
    return true;
}

bool JobRunner::startHeadlessJob(const QString &ecu, const QString &jobName, const QString &jobArgument,
                                 const QString &virtualName)
{
    KLOG_INFO(Log, "startHeadlessJob ecu=%s job=%s arg=%s virtual=%s", KLOG_TEXT(ecu), KLOG_TEXT(jobName),
              KLOG_TEXT(jobArgument), KLOG_TEXT(virtualName));
    JobStartParams params;
    params.prgName = ecu;
    params.jobName = jobName;
    params.argument = jobArgument;
    params.virtualName = virtualName;
    // A name that JobNames refuses throws a TypeError and starts nothing.
    const QString badName = JobNames::startProblem(params);
    if (!badName.isEmpty()) {
        const QString message = QStringLiteral("startHeadlessJob refused: ") + badName;
        KLOG_ERROR(Log, "startHeadlessJob failed: %s", KLOG_TEXT(badName));
        if (m_engine)
            m_engine->throwError(QJSValue::TypeError, message);
        return false;
    }
    QString error;
    // A queue failure is only logged and returns false. m_refusal is untouched, so apiErrorText
    // does not report it.
    if (!JobQueueManager::instance()->startJob(params, &error)) {
        KLOG_ERROR(Log, "startHeadlessJob failed: %s", KLOG_TEXT(error));
        return false;
    }
    KLOG_INFO(Log, "startHeadlessJob succeeded");
    return true;
}

bool JobRunner::stopHeadlessJob(const QString &ecu, const QString &jobName)
{
    KLOG_INFO(Log, "stopHeadlessJob ecu=%s job=%s", KLOG_TEXT(ecu), KLOG_TEXT(jobName));
    QString error;
    // Stopping needs no name check: a job that is not known simply makes stopJob fail.
    if (!JobQueueManager::instance()->stopJob(ecu, jobName, &error)) {
        KLOG_WARN(Log, "stopHeadlessJob failed: %s", KLOG_TEXT(error));
        return false;
    }
    KLOG_INFO(Log, "stopHeadlessJob succeeded");
    return true;
}

QJsonObject JobRunner::getJobResults(const QString &ecu, const QString &jobName)
{
    KLOG_INFO(Log, "getJobResults ecu=%s job=%s", KLOG_TEXT(ecu), KLOG_TEXT(jobName));
    // getJob returns an entry with empty ecu and jobName when nothing is stored under that key.
    GlobalJobReceiver *registry = GlobalJobReceiver::instance();
    // The registry is keyed by job key and ECU: the same job polled on two ECUs are two entries.
    CJob job = registry->getJob(jobName, ecu);
    if (job.ecu.isEmpty() && job.jobName.isEmpty()) {
        KLOG_DEBUG(Log, "getJobResults: direct lookup failed for '%s', searching all jobs",
                   KLOG_TEXT(jobName));
        // Fallback is a case-insensitive scan, and the first entry matching both ECU and job name
        // is used.
        const QList<CJob> all = registry->getAllJobs();
        for (const CJob &candidate : all) {
            if (QString::fromUtf8(candidate.ecu).compare(ecu, Qt::CaseInsensitive) == 0 &&
                QString::fromUtf8(candidate.jobName).compare(jobName, Qt::CaseInsensitive) == 0) {
                KLOG_DEBUG(Log, "getJobResults: found match by prg+name");
                job = candidate;
                break;
            }
        }
    }
    if (job.ecu.isEmpty() && job.jobName.isEmpty()) {
        KLOG_WARN(Log, "getJobResults: job not found ecu=%s job=%s", KLOG_TEXT(ecu), KLOG_TEXT(jobName));
        return QJsonObject{{QStringLiteral("error"), QStringLiteral("Job not found in registry")},
                           {QStringLiteral("ecu"), ecu},
                           {QStringLiteral("jobName"), jobName}};
    }
    QJsonArray results;
    // Unlike execJob, no typeInt field is included.
    for (const CJobResult &r : std::as_const(job.results))
        results.append(QJsonObject{{QStringLiteral("name"), QString::fromUtf8(r.name)},
                                   {QStringLiteral("displayName"), QString::fromUtf8(r.displayName)},
                                   {QStringLiteral("value"), r.valueText},
                                   {QStringLiteral("unit"), QString::fromUtf8(r.unit)},
                                   {QStringLiteral("type"), QString::fromUtf8(r.type)}});
    KLOG_INFO(Log, "getJobResults: returning %d results", int(results.size()));
    // lastExecTime is sent as a double, because JSON numbers are doubles.
    return QJsonObject{{QStringLiteral("ecu"), QString::fromUtf8(job.ecu)},
                       {QStringLiteral("jobName"), QString::fromUtf8(job.jobName)},
                       {QStringLiteral("displayName"), QString::fromUtf8(job.title)},
                       {QStringLiteral("virtualName"), QString::fromUtf8(job.virtualName)},
                       {QStringLiteral("lastExecTime"), double(job.lastExecMs)},
                       {QStringLiteral("results"), results},
                       {QStringLiteral("resultCount"), int(results.size())}};
}
