/*
 * Scans a list of day database files on a worker thread and turns each file's job rows into
 * JobData, delivered in pages through a LoaderControl. The worker posts a page, signals
 * chunkPosted and blocks until resume or abort. On the loader's side, takeChunk takes the page and
 * emits jobsChunk, after which the receiver owns it. Per file, dbUnreadable comes before dbOpened
 * on failure, and one scanFinished ends every scan. The file also holds the duration text and
 * name-keyword category helpers used for each row.
 */
#include "history/joblistloader.h"
#include "base/klog.h"
#include "formats/dayformat.h"
#include "history/historydatabase.h"

#include <QMetaMethod>
#include <QThread>

#include <climits>
#include <sqlite3.h>

namespace {

constexpr int defaultPageSize = 50;

// A stored time of 0 or less gives an invalid QDateTime.
QDateTime storedTime(qint64 ms)
{
    return ms > 0 ? QDateTime::fromMSecsSinceEpoch(ms) : QDateTime();
}

} // namespace

// Hours are not wrapped into days. For example, 3599999 ms gives s = 3599, so "59m 59s", and
// 3600000 ms gives "1h 0m 0s".
QString formatDuration(qint64 ms)
{
    if (ms < 0)
        ms = 0;
    if (ms < 1000)
        return QStringLiteral("%1ms").arg(ms);
    const qint64 s = ms / 1000;
    const qint64 h = ms / 3600000;
    const qint64 m = (s % 3600) / 60;
    const qint64 sec = s % 60;
    if (h >= 1)
        return QStringLiteral("%1h %2m %3s").arg(h).arg(m).arg(sec);
    if (m >= 1)
        return QStringLiteral("%1m %2s").arg(m).arg(sec);
    return QStringLiteral("%1s").arg(sec);
}

// The match is on lower-cased substrings, with the groups tried in order and the first hit
// winning. "SetAndGet" is "read", because "get" is found before the write group's "set" is tried.
QString jobCategory(const QString &jobName)
{
    static const struct
    {
        const char *category;
        std::initializer_list<const char *> keywords;
    } groups[] = {
        {"read", {"lesen", "read", "get", "dump"}},
        {"write", {"schreiben", "write", "set", "program"}},
        {"clear", {"clear", "delete"}},
        {"diagnostic", {"test", "diag"}},
    };
    const QString name = jobName.toLower();
    for (const auto &group : groups) {
        for (const char *keyword : group.keywords) {
            if (name.contains(QLatin1String(keyword)))
                return QLatin1String(group.category);
        }
    }
    return QStringLiteral("unknown");
}

// The metatypes are registered so that queued signals between the two threads can carry JobData,
// list pointers and string lists.
JobListLoader::JobListLoader(QObject *parent)
    : QObject(parent), m_worker(new JobListWorker), m_thread(new QThread)
{
    qRegisterMetaType<JobData>("JobData");
    qRegisterMetaType<QList<JobData> *>("QList<JobData>*");
    qRegisterMetaType<QList<JobData> *>("QVector<JobData>*");
    qRegisterMetaType<QStringList>("QStringList");
    connect(this, &JobListLoader::startScan, m_worker, &JobListWorker::executeScan);
    connect(m_worker, &JobListWorker::scanStarted, this, &JobListLoader::scanStarted);
    connect(m_worker, &JobListWorker::dbOpened, this, &JobListLoader::dbOpened);
    connect(m_worker, &JobListWorker::dbUnreadable, this, &JobListLoader::dbUnreadable);
    connect(m_worker, &JobListWorker::chunkPosted, this, &JobListLoader::takeChunk);
    connect(m_worker, &JobListWorker::scanFinished, this, &JobListLoader::scanFinished);
    m_thread->setObjectName(QStringLiteral("JobListLoader"));
    LoaderControl::startThread(m_thread, m_worker);
}

// stopThread aborts every request, including any still queued, and then waits for the thread to
// end.
JobListLoader::~JobListLoader()
{
    LoaderControl::stopThread(m_thread, m_worker->control(), "JobListLoader");
}

// The request is counted before the signal, so an abort() made after this call also covers this
// scan.
void JobListLoader::requestScan(const QStringList &dbFiles, int pageSize)
{
    m_worker->control().requested();
    emit startScan(dbFiles, pageSize);
}

void JobListLoader::abort()
{
    m_worker->control().abort();
}

void JobListLoader::resume()
{
    m_worker->control().resume();
}

// A null result from take ends here. When nothing is connected to jobsChunk, the page is deleted
// and the worker is resumed at once, so it is not left waiting. Otherwise the receiver owns the
// page and must call resume.
void JobListLoader::takeChunk(const QString &dbFile)
{
    QList<JobData> *chunk = m_worker->control().take<QList<JobData>>();
    if (!chunk)
        return;
    if (!isSignalConnected(QMetaMethod::fromSignal(&JobListLoader::jobsChunk))) {
        delete chunk;
        resume();
        return;
    }
    emit jobsChunk(chunk, dbFile);
}

// Blocks the worker thread until resume or abort; it returns false on abort, and the page then
// belongs to whoever takes it.
bool JobListWorker::deliver(QList<JobData> *chunk, const QString &dbFile)
{
    m_control.post(chunk);
    emit chunkPosted(dbFile);
    return m_control.waitForResume();
}

void JobListWorker::executeScan(const QStringList &dbFiles, int pageSize)
{
    m_control.begin();
    KLOG_INFO("joblistloader", "executeScan START, files=%d pageSize=%d", int(dbFiles.size()), pageSize);
    const int page = pageSize > 0 ? pageSize : defaultPageSize;
    emit scanStarted(int(dbFiles.size()));
    int total = 0;
    for (const QString &path : dbFiles) {
        if (m_control.aborted())
            break;
        HistoryDatabase db(&m_control);
        const auto unreadable = [&](const QString &message) {
            KLOG_ERROR("joblistloader", "%s", qUtf8Printable(message));
            // Always logged, but not signalled once the scan is aborted.
            if (!m_control.aborted())
                emit dbUnreadable(path, message);
        };
        if (!db.open(path)) {
            unreadable(QStringLiteral("Failed to open %1: %2").arg(path, db.errorText()));
            emit dbOpened(path, 0);
            continue;
        }
        int rowCount = 0;
        {
            HistoryDatabase::Statement count;
            if (!count.prepare(db, DayFormat::Sql::countJobs) || count.step() != SQLITE_ROW) {
                unreadable(QStringLiteral("Cannot read %1: %2").arg(path, db.errorText()));
                emit dbOpened(path, 0);
                continue;
            }
            // Clamped so a huge count still fits the int signal argument.
            rowCount = int(std::min<qint64>(count.integer(0), INT_MAX));
        }
        emit dbOpened(path, rowCount);
        if (rowCount == 0)
            continue;

        // A run no program ended (cut by a crash, or still running) ends with its last execution.
        using namespace DayFormat::Sql;
        HistoryDatabase::Statement q;
        // Falls back to listJobsPlain when listJobs cannot be prepared. dbOpened was already sent
        // for this file, so no second one follows.
        if (!q.prepare(db, listJobs) && !q.prepare(db, listJobsPlain)) {
            unreadable(QStringLiteral("Cannot read %1: %2").arg(path, db.errorText()));
            continue;
        }
        auto *chunk = new QList<JobData>;
        chunk->reserve(page);
        int rc = SQLITE_DONE;
        bool stopped = false;
        while (!m_control.aborted() && (rc = q.step()) == SQLITE_ROW) {
            // Rows with a null or non-positive id, an id above INT_MAX, or an empty program or job
            // name are left out.
            if (q.isNull(ListId))
                continue;
            const qint64 id = q.integer(ListId);
            JobData d;
            d.prgName = q.string(ListPrgName);
            d.name = q.string(ListName);
            if (id < 1 || id > INT_MAX || d.prgName.isEmpty() || d.name.isEmpty())
                continue;
            d.id = int(id);
            d.displayName = q.string(ListDisplayName);
            const qint64 start = q.integer(ListStartTime);
            const qint64 end = q.integer(ListEndTime);
            d.startTime = storedTime(start);
            d.endTime = storedTime(end);
            const qint64 last = q.integer(ListLastExecution);
            // When no end is stored, the last execution closes the run. With start 1000, end 0 and
            // last 4000, the duration is 3000 ms, "3s"; an until at or before start gives "0ms".
            const qint64 until = end > 0 ? end : last;
            d.durationText = formatDuration(until > start ? until - start : 0);
            d.category = jobCategory(d.name);
            d.dbFile = path;
            chunk->append(d);
            ++total;
            if (chunk->size() >= page) {
                if (!deliver(chunk, path)) {
                    // A refused delivery means abort; the page already belongs to the control, so
                    // it is not deleted here.
                    chunk = nullptr;
                    stopped = true;
                    break;
                }
                chunk = new QList<JobData>;
                chunk->reserve(page);
            }
        }
        // An error is reported only when stepping itself broke off, not after an abort or a
        // refused page.
        if (!stopped && !m_control.aborted() && rc != SQLITE_DONE && rc != SQLITE_ROW)
            unreadable(QStringLiteral("Reading %1 stopped: %2").arg(path, db.errorText()));
        // The last partial page is delivered with its result ignored; an empty page, or any page
        // left after abort, is deleted.
        if (chunk && !chunk->isEmpty() && !m_control.aborted())
            deliver(chunk, path);
        else
            delete chunk;
    }
    // Sent after an abort too; total counts every row appended to a page.
    emit scanFinished(total);
    KLOG_INFO("joblistloader", "executeScan END, totalLoaded=%d", total);
}
