/*
 * Asks each group file of the ECU folder for its variant. ModuleScanner owns a worker that it
 * moves to a thread of its own, passes the worker's signals on, and starts scans through a queued
 * call to doScan. The scanner and worker share the worker's atomic running and cancelRequested
 * flags: startScan sets running, and doScan clears it on every way out, so only one scan is queued
 * at a time. doScan claims the EDIABAS session, reopens the API, and runs the INITIALISIERUNG job
 * on each group through execApiJob. It records each result, and at the end saveDiscoveredModules
 * stores the present modules in the settings.
 */
#include "ecu/modulescanner.h"

#include "base/appsettings.h"
#include "base/klog.h"
#include "ecu/prgutils.h"
#include "ediabas/ediabasapi.h"
#include "jobs/ediabaspolling.h"
#include "jobs/ediabassessionclaim.h"
#include "jobs/workerthread.h"

#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

namespace {

constexpr const char *Log = "modulescanner";
// Passed to waitWhileBusy for each job; when that call reports timedOut, the module gets the error
// "Timeout".
constexpr int PollLimit = 100;
// Pause after each module before the next job is sent; msleep cannot be cut short by cancel.
constexpr int BetweenModulesMs = 10;
// The destructor waits this long for a scan that is breaking off; then it ends by itself.
constexpr int StopWaitMs = 200;
// Job run on every group; its VARIANTE result names the module's variant.
const QString JobName = QStringLiteral("INITIALISIERUNG");

// Lookup from upper-case group name to category, built once on first call as a function-local
// static, so both the scanner's and the worker's threads can use it.
const QHash<QString, QString> &categories()
{
    static const QHash<QString, QString> table = [] {
        static const char *const pairs[][2] = {
            {"D_MOTOR", "engine"},       {"D_MOTOR2", "engine"},     {"G_MOTOR", "gateway"},
            {"G_MOTOR2", "gateway"},     {"D_EHC", "chassis"},       {"D_0012", "body"},
            {"D_ABSKWP", "chassis"},     {"D_ABSM5", "chassis"},     {"D_SRS", "safety"},
            {"D_EGS", "transmission"},   {"D_EGS2", "transmission"}, {"D_KOMBI", "instrument"},
            {"D_KOMBI2", "instrument"},  {"D_CAS", "immobilizer"},   {"D_FRM", "body"},
            {"D_JBE", "body"},           {"D_FZD", "body"},          {"D_HKA", "hvac"},
            {"D_IHKA", "hvac"},          {"D_NBT", "infotainment"},  {"D_CIC", "infotainment"},
            {"D_PDC", "parking"},        {"D_RDC", "tire"},          {"D_LMA", "lighting"},
            {"D_AL", "lighting"},        {"D_DSC", "chassis"},       {"D_EDCKWP", "chassis"},
            {"D_EDC", "chassis"},        {"D_AHK", "trailer"},       {"D_SHD", "body"},
            {"D_SVT", "steering"},       {"D_EPS", "steering"},      {"D_DDE", "diesel"},
            {"D_DDE2", "diesel"},        {"D_MSV", "engine"},        {"D_ME9", "engine"},
            {"D_MED9", "engine"},        {"D_ME17", "engine"},       {"D_BMS", "engine"},
            {"D_MS45", "engine"},        {"D_MS43", "engine"},       {"D_MS42", "engine"},
            {"D_MSS5X", "transmission"}, {"D_GS20", "transmission"}, {"D_GS30", "transmission"},
            {"D_GS19", "transmission"}};
        QHash<QString, QString> t;
        // Each row is a name and its category; insert replaces, so if a name were repeated the
        // later row would win.
        for (const auto &pair : pairs)
            t.insert(QString::fromLatin1(pair[0]), QString::fromLatin1(pair[1]));
        return t;
    }();
    return table;
}

} // namespace

// ---- ModuleScanner ----

ModuleScanner::ModuleScanner(QObject *parent, QRunnerThread *runner) : QObject(parent)
{
    // Registers ModuleInfo so that moduleFound can carry it across the queued connection from the
    // worker thread.
    qRegisterMetaType<ModuleInfo>();
    scanThread = new QThread;
    // The worker has no parent, which moveToThread needs; it and the thread are handed to
    // retireWorkerThread in the destructor.
    m_worker = new ModuleScanWorker(runner);
    m_worker->moveToThread(scanThread);
    // The scanner re-emits the worker's signals. The worker lives on scanThread, so these
    // connections are queued and reach receivers on the scanner's thread.
    connect(m_worker, &ModuleScanWorker::scanStarted, this, &ModuleScanner::scanStarted);
    connect(m_worker, &ModuleScanWorker::progress, this, &ModuleScanner::progress);
    connect(m_worker, &ModuleScanWorker::moduleFound, this, &ModuleScanner::moduleFound);
    connect(m_worker, &ModuleScanWorker::scanFinished, this, &ModuleScanner::scanFinished);
    connect(m_worker, &ModuleScanWorker::scanRefused, this, &ModuleScanner::scanRefused);
    connect(m_worker, &ModuleScanWorker::saveFailed, this, &ModuleScanner::saveFailed);
    scanThread->start(QThread::InheritPriority);
}

ModuleScanner::~ModuleScanner()
{
    // Flags the scan to stop first, so that a running loop breaks off at its next check before the
    // thread is retired.
    cancel();
    retireWorkerThread(scanThread, m_worker, StopWaitMs, Log);
}

bool ModuleScanner::startScan()
{
    // The worker clears the flag when its scan is over; a second request meanwhile is refused.
    if (m_worker->running.exchange(true)) {
        KLOG_DEBUG(Log, "startScan: a scan is running");
        return false;
    }
    // Cleared only after winning the running flag, so a cancel aimed at the previous scan cannot
    // stop this one; a cancel called after this returns still applies.
    m_worker->cancelRequested = false;
    // Queued so that doScan runs on scanThread and not on the caller's thread; calling it by name
    // requires doScan to stay a slot.
    QMetaObject::invokeMethod(m_worker, "doScan", Qt::QueuedConnection);
    return true;
}

void ModuleScanner::cancel()
{
    // Only a request. The worker reads it between modules, during the pause after init and while
    // polling, so a job already sent may still finish.
    m_worker->cancelRequested = true;
}

bool ModuleScanner::isRunning() const
{
    // True from a successful startScan until doScan has ended, including the time the queued call
    // is waiting to run.
    return m_worker->running;
}

QStringList ModuleScanner::discoverGrpFiles()
{
    const QString path = PRGUtils::ecuPath();
    if (path.isEmpty()) {
        KLOG_WARN(Log, "EcuPath is empty, cannot discover GRP files");
        return {};
    }
    const QDir dir(path);
    if (!dir.exists()) {
        KLOG_WARN(Log, "EcuPath does not exist: %s", qUtf8Printable(path));
        return {};
    }
    QStringList groups;
    // Unsorted because the names are sorted after they are upper-cased.
    const QStringList files = dir.entryList({QStringLiteral("*.grp")}, QDir::Files, QDir::Unsorted);
    for (QString name : files) {
        // The filter ignores case only on some platforms: check the ending here.
        if (!name.endsWith(QLatin1String(".grp"), Qt::CaseInsensitive))
            continue;
        // Drops the four characters of ".grp", so "d_ehc.GRP" becomes "D_EHC".
        name.chop(4);
        groups.append(name.toUpper());
    }
    groups.sort(Qt::CaseSensitive);
    // Names that differ only in case, such as d_ehc.grp and D_EHC.grp, become one entry once
    // upper-cased.
    groups.removeDuplicates();
    return groups;
}

QString ModuleScanner::categoryForGroup(const QString &group)
{
    // Exact table match first, then a guess from the prefix. For example "d_xyz" becomes D_XYZ,
    // which is not in the table, so it is "diagnostic"; a name with neither D_ nor G_ is
    // "unknown".
    const QString key = group.toUpper();
    const auto it = categories().constFind(key);
    if (it != categories().constEnd())
        return it.value();
    if (key.startsWith(QLatin1String("D_")))
        return QStringLiteral("diagnostic");
    if (key.startsWith(QLatin1String("G_")))
        return QStringLiteral("gateway");
    return QStringLiteral("unknown");
}

bool ModuleScanner::saveDiscoveredModules(const QList<ModuleInfo> &modules)
{
    QJsonArray array;
    for (const ModuleInfo &m : modules) {
        // Absent modules are left out, so the stored array can be shorter than the list; an empty
        // list still overwrites the setting with [].
        if (!m.present)
            continue;
        array.append(QJsonObject{{QStringLiteral("category"), m.category},
                                 {QStringLiteral("description"), m.description},
                                 {QStringLiteral("grp"), m.grp},
                                 {QStringLiteral("prg"), m.prgFile},
                                 {QStringLiteral("variant"), m.variant}});
    }
    const QString json = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
    const bool ok =
        AppSettings::instance().setValue(QStringLiteral("modulescan"), QStringLiteral("discovered"), json);
    // The count is logged even when the write failed; the caller learns of the failure from the
    // returned ok.
    KLOG_INFO(Log, "Saved %d discovered modules to korvu.ini", int(array.size()));
    return ok;
}

// ---- ModuleScanWorker ----

bool ModuleScanWorker::stopRequested() const
{
    // Two stop sources: cancel() and an interruption requested on the worker's thread.
    return cancelRequested || QThread::currentThread()->isInterruptionRequested();
}

void ModuleScanWorker::remember(const ModuleInfo &info)
{
    // Linear search by group: a repeat scan replaces the earlier entry in place, so the order
    // stays that of the first time each group was seen.
    for (ModuleInfo &m : modules) {
        if (m.grp == info.grp) {
            m = info;
            return;
        }
    }
    modules.append(info);
}

void ModuleScanWorker::doScan()
{
    // Set here too, so that calling the slot directly also marks a scan as running.
    running = true;
    const QStringList groups = ModuleScanner::discoverGrpFiles();
    const int total = int(groups.size());
    emit scanStarted(total);
    KLOG_INFO(Log, "Module scan started, %d GRP files discovered", total);
    // No claim is taken and nothing is saved; the scan ends at once with scanFinished(0, 0,
    // false).
    if (total == 0) {
        running = false;
        emit scanFinished(0, 0, false);
        return;
    }

    const EdiabasPolling::Pacing pacing = EdiabasPolling::pacing();
    const auto stop = [this] { return stopRequested(); };
    int found = 0;
    int scanned = 0;
    {
        // The claim's scope covers API init, every job and the final apiEnd, and ends before the
        // module list is saved.
        EdiabasSessionClaim claim(m_runner, QStringLiteral("Module scan"), pacing.releaseTimeoutMs);
        // On a refused claim, scanRefused carries the claim's own text and no scanFinished
        // follows.
        if (!claim.isHeld()) {
            running = false;
            emit scanRefused(claim.errorText());
            return;
        }
        // Returns with no signal at all.
        if (QThread::currentThread()->isInterruptionRequested()) {
            running = false; // the window closed while the runner was handing over
            return;
        }
        bool opened = false;
        QByteArray openError;
        {
            EdiabasApi::Lock lock;
            // apiEnd comes before apiInit, so the scan opens the API from a closed state whatever
            // was left open. The error text is read under the same lock.
            apiEnd();
            opened = apiInit();
            if (!opened)
                openError = apiErrorText();
        }
        if (!opened) {
            running = false;
            emit scanRefused(
                QStringLiteral("EDIABAS could not be opened: %1").arg(QString::fromLocal8Bit(openError)));
            return;
        }
        // This pause returns early on a stop request; the loop then checks for a stop before
        // sending the first job.
        EdiabasPolling::sleepUnlessStopped(pacing.initPauseMs, stop);

        const QString ecuDir = PRGUtils::ecuPath();
        // i counts from 1 because it is the position shown in progress: the third of ten groups
        // emits progress(3, 10, ...).
        for (int i = 1; i <= total; ++i) {
            const QString &g = groups.at(i - 1);
            // A cancel breaks off between modules. The modules scanned so far are still saved
            // below, and cancelled reflects cancelRequested only.
            if (stopRequested()) {
                KLOG_DEBUG(Log, "Scan cancelled by user");
                break;
            }
            emit progress(i, total, g, QStringLiteral("Querying..."));
            QString variant;
            QString error;
            const bool ok = execApiJob(g, JobName, QString(), variant, error);
            ModuleInfo info;
            info.grp = g;
            info.category = ModuleScanner::categoryForGroup(g);
            // A failed job leaves present false and keeps the reason, so the module is reported
            // but not saved.
            if (!ok) {
                info.error = error;
                emit progress(i, total, g, error);
            } else {
                info.present = true;
                info.variant = variant;
                ++found;
                // For example, variant "ABC12" looks for abc12.prg; prgFile and description stay
                // empty when prgFilePath finds no such file.
                const QString name = variant.toLower() + QStringLiteral(".prg");
                if (!PRGUtils::prgFilePath(ecuDir, name).isEmpty()) {
                    info.prgFile = name;
                    info.description = PRGUtils::readEcuDescription(ecuDir, name);
                }
                emit progress(i, total, g, QStringLiteral("Found: %1").arg(variant));
                KLOG_DEBUG(Log, "Module found: %s -> %s", qUtf8Printable(g), qUtf8Printable(variant));
            }
            // The list is kept per group across every scan of this worker, so the saved list also
            // holds modules found by earlier scans.
            remember(info);
            emit moduleFound(info);
            ++scanned;
            QThread::msleep(BetweenModulesMs);
        }
        // Reached after the loop, also on cancel: the API is closed under the lock while the claim
        // is still held.
        EdiabasApi::Lock lock;
        apiEnd();
    }
    // Captured before the save, so a cancel that arrives during the save does not change the
    // reported result.
    const bool cancelled = cancelRequested;
    // The save also runs after a cancel, so a partial scan still updates the setting.
    if (!ModuleScanner::saveDiscoveredModules(modules))
        emit saveFailed(QStringLiteral("The module list could not be written to %1")
                            .arg(QDir::toNativeSeparators(AppSettings::instance().fileName())));
    KLOG_INFO(Log, "Module scan finished: %d found, %d scanned", found, scanned);
    // running clears just before scanFinished, so a new startScan made from a scanFinished handler
    // is accepted.
    running = false;
    emit scanFinished(found, scanned, cancelled);
}

bool ModuleScanWorker::execApiJob(const QString &grp, const QString &job, const QString &params,
                                  QString &variant, QString &error)
{
    // Outputs are cleared first, so every failure leaves variant empty.
    variant.clear();
    error.clear();
    KLOG_DEBUG(Log, ">execApiJob: grp=%s job=%s params=%s", qUtf8Printable(grp), qUtf8Printable(job),
               qUtf8Printable(params));
    // The job, its polls and its result reads stay together on the session.
    EdiabasApi::Lock lock;
    // All three strings are sent as UTF-8 bytes; the fourth argument is always empty.
    apiJob(grp.toUtf8().constData(), job.toUtf8().constData(), params.toUtf8().constData(), "");
    const EdiabasPolling::Outcome outcome =
        EdiabasPolling::waitWhileBusy(PollLimit, [this] { return stopRequested(); });
    if (outcome.stopped) {
        KLOG_DEBUG(Log, "<execApiJob: cancelled");
        error = QStringLiteral("Cancelled");
        return false;
    }
    if (outcome.timedOut) {
        KLOG_DEBUG(Log, "<execApiJob: timeout");
        error = QStringLiteral("Timeout");
        return false;
    }
    // Any final state other than ApiReady is an error. The API's own text is used when there is
    // one; otherwise the message is "EDIABAS error" followed by the state number.
    if (outcome.state != EdiabasApi::ApiReady) {
        error = QString::fromLocal8Bit(apiErrorText());
        if (error.isEmpty())
            error = QStringLiteral("EDIABAS error %1").arg(outcome.state);
        KLOG_DEBUG(Log, "<execApiJob: state=%d err=%s", outcome.state, qUtf8Printable(error));
        return false;
    }
    quint16 sets = 0;
    // A failed count call is treated as zero sets, so only set 0 is read.
    if (!apiResultSets(&sets))
        sets = 0;
    KLOG_DEBUG(Log, "resultSets=%d", int(sets));
    // Reads set 0 through set number sets; with sets = 2 that makes three readSet calls.
    for (int j = 0; j <= sets; ++j) {
        const QList<CJobResult> results = EdiabasPolling::readSet(j);
        KLOG_DEBUG(Log, "  set=%d results=%d", j, int(results.size()));
        for (int k = 0; k < results.size(); ++k) {
            const CJobResult &r = results.at(k);
            const QString text = r.valueText.trimmed();
            KLOG_DEBUG(Log, "    [%d:%d] %s = '%s'", j, k + 1, r.name.constData(), qUtf8Printable(text));
            // The name is compared without regard to case. A later non-empty VARIANTE overwrites
            // an earlier one, and a value that is blank after trimming is ignored.
            if (QString::fromUtf8(r.name).compare(QLatin1String("VARIANTE"), Qt::CaseInsensitive) == 0 &&
                !text.isEmpty())
                variant = text;
        }
    }
    // A job that answered but gave no usable VARIANTE still counts as a failure.
    if (variant.isEmpty()) {
        KLOG_DEBUG(Log, "<execApiJob: no VARIANTE found");
        error = QStringLiteral("No VARIANTE");
        return false;
    }
    KLOG_DEBUG(Log, "<execApiJob: VARIANTE=%s", qUtf8Printable(variant));
    return true;
}
