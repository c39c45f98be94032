/*
 * Writes the results of finished jobs as rows of a CSV log file, with an info sidecar file beside
 * each log. Setters and controls go through onOwnThread, so configuration, file handling and row
 * writing all run on the object's own thread. Jobs arrive in two ways. postJob queues a call to
 * handleData, bounded by a count of posted calls. queueJob adds to a bounded deque that
 * processQueue empties in runs. handleData filters by job, applies a staged column set, stores
 * each result in a value slot and checks the logging rule, which can open or close files. It then
 * builds the row and hands it to writeBuffer. Status, file name and filter snapshot are shared
 * with other threads under m_statusLock, and the deque and drop count under m_queueLock; where
 * both are taken, the queue lock comes first.
 */
#include "recording/datalogger.h"
#include "base/filewrite.h"
#include "base/klog.h"
#include "jobs/jobtext.h"

#include <QDateTime>
#include <QDir>
#include <QThread>

namespace {

// When more jobs remain, processQueue schedules another run; 3000 queued jobs take three runs.
constexpr int MaxJobsPerRun = 1024; // let configuration events in between long queue runs
// Suffixes up to "-1000" are tried; after that openNewFile fails with "No free log file name".
constexpr int MaxNameAttempts = 1000;

// A job of one ECU: two ECUs often run a job of the same name. Names end at their first NUL, so
// the NUL between ECU and key cannot be part of either.
QString jobId(const QString &ecu, const QString &jobKey)
{
    // For ECU "A" and key "K" the id is "A", NUL, "K".
    return ecu + QChar(0) + jobKey;
}

// Both overloads must give the same string for the same job, or incoming jobs would not match the
// filter's job set.
QString jobId(const CJob &job)
{
    return jobId(job.ecuText(), job.key());
}

QString jobId(const CJobResultPair &pair)
{
    return jobId(JobText::toText(pair.ecu), pair.jobKey);
}

QString columnKey(const CJobResultPair &pair)
{
    // handleData builds the same key from the job id, '.' and each result name, so a column and
    // the incoming value meet in one value slot.
    return jobId(pair) + QLatin1Char('.') + JobText::toText(pair.resultName);
}

// What makes two columns write the same header and sidecar.
bool sameColumn(const CJobResultPair &a, const CJobResultPair &b)
{
    return a.jobKey == b.jobKey && a.resultName == b.resultName &&
           a.resultDisplayName == b.resultDisplayName && a.ecu == b.ecu && a.virtualName == b.virtualName &&
           a.result.unit == b.result.unit && a.result.format == b.result.format;
}

} // namespace

DataLogger::DataLogger(QObject *parent) : QObject(parent)
{
    registerJobMetaTypes();
}

DataLogger::~DataLogger()
{
    // Pending text is flushed, but no logFileStopped is emitted and the status is left as it is.
    if (fileOpen()) {
        writeBuffer();
        m_file->close();
        KLOG_INFO("logging", "log closed on destruction: %s", qUtf8Printable(m_fileName));
    }
}

template <typename F> void DataLogger::onOwnThread(F &&f)
{
    // Called on the object's thread, the change takes effect at once; from any other thread it is
    // queued and runs later, in the order of the calls.
    if (QThread::currentThread() == thread())
        f();
    else
        QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection);
}

qint64 DataLogger::now() const
{
    // m_clock, when set, replaces wall time; file names, rule retries and time cells all read it.
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

// ---- configuration ----

void DataLogger::setSeparator(QChar separator)
{
    onOwnThread([this, separator] {
        m_options.separator = separator;
        optionsChanged();
    });
}

void DataLogger::setDecimalChar(QChar decimalChar)
{
    onOwnThread([this, decimalChar] {
        m_options.decimalChar = decimalChar;
        optionsChanged();
    });
}

void DataLogger::optionsChanged()
{
    // The next failure is logged as an error and emitted again.
    m_errorReported = false;
    // -1 lets the rule try to open a file on its next passing row without waiting.
    m_ruleFailedAtMs = -1;
}

void DataLogger::setRuleRetryInterval(int ms)
{
    onOwnThread([this, ms] { m_ruleRetryMs = ms; });
}

void DataLogger::setTimeMode(int mode)
{
    onOwnThread([this, mode] { m_options.timeMode = mode; });
}

void DataLogger::setFillAllColumns(bool fill)
{
    onOwnThread([this, fill] { m_fillAllColumns = fill; });
}

void DataLogger::setMarkersEnabled(bool enabled)
{
    onOwnThread([this, enabled] { m_options.markers = enabled; });
}

void DataLogger::setUnitsInHeading(bool enabled)
{
    onOwnThread([this, enabled] { m_options.unitsInHeading = enabled; });
}

void DataLogger::setFilePrefix(const QString &prefix)
{
    onOwnThread([this, prefix] {
        m_filePrefix = prefix;
        optionsChanged();
    });
}

void DataLogger::setLogFolder(const QString &folder)
{
    onOwnThread([this, folder] {
        m_logFolder = folder;
        optionsChanged();
    });
}

void DataLogger::setLayout(int layout)
{
    onOwnThread([this, layout] { m_layout = layout; });
}

void DataLogger::clearFilter()
{
    // An empty staged set holds no job, so handleData returns before applying it; the open file
    // keeps its columns until a job of a new set arrives.
    onOwnThread([this] { stageColumns({}); });
}

void DataLogger::addToFilter(const CJobResultPair &column)
{
    onOwnThread([this, column] {
        QList<CJobResultPair> columns;
        // Builds on the staged columns, not the frozen ones, so several additions add up before
        // any job is handled.
        for (const Column &c : std::as_const(m_stagedColumns))
            columns.append(c.pair);
        columns.append(column);
        // The slot is cleared unless the open file already has this column.
        resetValue(columnKey(column));
        stageColumns(columns);
    });
}

void DataLogger::setFilters(const QList<CJobResultPair> &columns)
{
    onOwnThread([this, columns] {
        for (const CJobResultPair &column : columns)
            resetValue(columnKey(column));
        stageColumns(columns);
    });
}

void DataLogger::resetValue(const QString &key)
{
    // A newly set up column starts empty; a column of the open file keeps its last value.
    if (fileOpen()) {
        for (const Column &c : std::as_const(m_columns)) {
            if (c.key == key)
                return;
        }
    }
    m_values[slotFor(key)] = QString();
}

// Slots are never removed: each distinct key seen gets the next index (first key 0, second 1), and
// m_values and m_valueRow grow in step.
int DataLogger::slotFor(const QString &key)
{
    const auto it = m_valueSlots.constFind(key);
    if (it != m_valueSlots.constEnd())
        return it.value();
    const int slot = int(m_values.size());
    m_valueSlots.insert(key, slot);
    m_values.append(QString());
    // A row number of 0 marks a slot not filled by any handled job yet.
    m_valueRow.append(0);
    return slot;
}

void DataLogger::stageColumns(const QList<CJobResultPair> &pairs)
{
    m_stagedColumns.clear();
    m_stagedJobs.clear();
    for (const CJobResultPair &pair : pairs) {
        Column c;
        c.pair = pair;
        c.key = columnKey(pair);
        c.binary = pair.result.format == FormatBinary;
        c.slot = slotFor(c.key);
        m_stagedColumns.append(c);
        m_stagedJobs.insert(jobId(pair));
    }
    // The comparison is position by position, so a reordering counts as a change: [A,B] staged
    // over [B,A] is dirty.
    m_stagedDirty = m_stagedColumns.size() != m_columns.size();
    for (qsizetype i = 0; !m_stagedDirty && i < m_columns.size(); ++i)
        m_stagedDirty = !sameColumn(m_stagedColumns.at(i).pair, m_columns.at(i).pair);
    // filters() reads this copy from other threads.
    QMutexLocker lock(&m_statusLock);
    m_filterSnapshot = pairs;
}

void DataLogger::freezeColumns()
{
    // Staged columns never get a cached cell, so freezing also discards every column's cell cache.
    m_columns = m_stagedColumns;
    m_columnJobs = m_stagedJobs;
    m_stagedDirty = false;
}

void DataLogger::addExcludedJob(const QString &jobKey)
{
    onOwnThread([this, jobKey] {
        // Moving the key to the front keeps it listed once.
        m_excludedJobs.removeAll(jobKey);
        m_excludedJobs.prepend(jobKey);
    });
}

void DataLogger::setExcludedJobs(const QStringList &jobKeys)
{
    onOwnThread([this, jobKeys] { m_excludedJobs = jobKeys; });
}

void DataLogger::setLoggingRule(const DataLoggingRule &rule)
{
    // The flag is readable from any thread at once, while the rule itself is replaced later on the
    // object's thread.
    m_ruleEnabled.store(rule.enabled);
    onOwnThread([this, rule] { m_rule = rule; });
}

// ---- queries ----

QString DataLogger::fileName() const
{
    QMutexLocker lock(&m_statusLock);
    return m_fileName;
}

QList<CJobResultPair> DataLogger::filters() const
{
    QMutexLocker lock(&m_statusLock);
    return m_filterSnapshot;
}

DataLogger::Status DataLogger::status() const
{
    QMutexLocker lock(&m_statusLock);
    return m_status;
}

qint64 DataLogger::droppedJobCount() const
{
    QMutexLocker lock(&m_queueLock);
    return m_droppedJobs;
}

void DataLogger::setStatus(Status status)
{
    QMutexLocker lock(&m_statusLock);
    m_status = status;
}

// ---- control ----

void DataLogger::startLogging()
{
    onOwnThread([this] {
        m_errorReported = false; // a start by the user always reports its outcome
        openNewFile(now());
    });
}

void DataLogger::stopLogging()
{
    onOwnThread([this] { doStop(); });
}

void DataLogger::markStartTime()
{
    // The next job handled while the open file has no rows sets the start time to that job's
    // execution time and rewrites the sidecar.
    m_startFromFirstJob.store(true);
}

void DataLogger::onMarkerEvent()
{
    // The count appears in every row while markers are enabled.
    m_markerCount.fetch_add(1);
}

bool DataLogger::writeInfoFile(const QString &csvPath, qint64 startMs, const CsvLogOptions &options,
                               const QList<Column> &columns, QString *error)
{
    QList<CJobResultPair> pairs;
    for (const Column &c : columns)
        pairs.append(c.pair);
    // The sidecar is built from the columns' pairs; error must point to a string.
    const QByteArray doc = CsvLogFormat::infoDocument(startMs, options, pairs);
    QString reason;
    if (!CsvLogFormat::writeInfo(csvPath, doc, &reason)) {
        *error = QStringLiteral("Cannot write the info file %1: %2")
                     .arg(QDir::toNativeSeparators(CsvLogFormat::infoPath(csvPath)), reason);
        return false;
    }
    return true;
}

bool DataLogger::openNewFile(qint64 startMs)
{
    // Bad options are reported before anything touches the disk.
    const QString problem = CsvLogFormat::optionsProblem(m_options);
    if (!problem.isEmpty()) {
        fail(problem);
        return false;
    }
    const QDir dir(m_logFolder);
    // An empty folder is refused here, since QDir with an empty path stands for the current
    // directory.
    if (m_logFolder.isEmpty() || !dir.exists()) {
        fail(QStringLiteral("The log folder \"%1\" does not exist.")
                 .arg(QDir::toNativeSeparators(m_logFolder)));
        return false;
    }

    // Never reuse a name: a second log started in the same second gets "-2", "-3", ...
    const QString base = CsvLogFormat::baseName(m_filePrefix, QDateTime::fromMSecsSinceEpoch(now()));
    auto file = std::make_unique<QFile>();
    for (int n = 1; n <= MaxNameAttempts && !file->isOpen(); ++n) {
        const QString path =
            dir.filePath(base + (n == 1 ? QString() : QLatin1Char('-') + QString::number(n)) + ".csv");
        // A name whose sidecar exists is skipped even when its CSV file is gone.
        if (QFile::exists(CsvLogFormat::infoPath(path)))
            continue;
        file->setFileName(path);
        // Unbuffered: every row goes to the system at once, and a failed write is seen at that row.
        if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered) &&
            !QFile::exists(path)) {
            fail(QStringLiteral("Cannot create the log file %1: %2")
                     .arg(QDir::toNativeSeparators(path), file->errorString()));
            return false;
        }
    }
    if (!file->isOpen()) {
        fail(QStringLiteral("No free log file name for %1 in %2")
                 .arg(base, QDir::toNativeSeparators(m_logFolder)));
        return false;
    }

    QString error;
    // The staged columns go into the sidecar, and freezeColumns below makes them the file's
    // columns.
    if (!writeInfoFile(file->fileName(), startMs, m_options, m_stagedColumns, &error)) {
        // The CSV file is removed so no log is left without its sidecar.
        file->close();
        file->remove();
        fail(error);
        return false;
    }

    // The new file is there: the old one (if any) ends without a stop signal.
    if (fileOpen()) {
        writeBuffer();
        m_file->close();
    }
    m_file = std::move(file);
    // The file keeps the options it was opened with; setters change only the next file.
    m_fileOptions = m_options;
    freezeColumns();
    m_startMs = startMs;
    m_toldEarlyJob = false;
    m_lineCount.store(0);
    // With no old file open, pending text is discarded here.
    m_pending.clear();
    const QString name = QDir::toNativeSeparators(m_file->fileName());
    {
        QMutexLocker lock(&m_statusLock);
        m_fileName = name;
        m_status = SAVING;
    }
    KLOG_INFO("logging", "log started: %s", qUtf8Printable(name));
    emit logFileStarted(name);

    // Jobs left in the deque (for example by a run that met STOPPED) are processed for the new
    // file.
    QMutexLocker lock(&m_queueLock);
    if (!m_processingScheduled && !m_queue.empty())
        scheduleProcessingLocked();
    return true;
}

void DataLogger::closeFile(bool emitStopped)
{
    if (fileOpen()) {
        writeBuffer();
        if (m_file)
            m_file->close();
    }
    // The count of the closed file stays readable after the live count is reset.
    m_lastFileLineCount.store(m_lineCount.load());
    m_lineCount.store(0);
    // m_fileName is not cleared, so fileName() still gives the last file.
    const QString name = fileName();
    setStatus(STOPPED);
    const qint64 dropped = droppedJobCount();
    KLOG_INFO("logging", "log stopped: %s", qUtf8Printable(name));
    if (dropped > 0)
        KLOG_WARN("logging", "%lld jobs dropped so far because the log queue was full", dropped);
    if (emitStopped)
        emit logFileStopped(name);
}

void DataLogger::fail(const QString &message)
{
    // One report per attempt of the user or change of the options; rule starts that keep failing
    // stay quiet after the first.
    if (!m_errorReported)
        KLOG_ERROR("logging", "%s", qUtf8Printable(message));
    else
        KLOG_DEBUG("logging", "%s", qUtf8Printable(message));
    // A failure with an open file closes it and emits logFileStopped as well.
    if (fileOpen())
        closeFile(true);
    else
        setStatus(STOPPED);
    // errorOccurred is emitted once until a user start or an option change clears the flag.
    if (!m_errorReported) {
        m_errorReported = true;
        emit errorOccurred(message);
    }
}

void DataLogger::doStop()
{
    writeBuffer();
    // Pending text is flushed first, so a stop while already stopped still writes nothing new.
    if (status() == STOPPED)
        return;
    QMutexLocker lock(&m_queueLock);
    if (m_queue.empty()) {
        // Unlocked first: closeFile takes the queue lock again through droppedJobCount, and the
        // mutex is not recursive.
        lock.unlock();
        closeFile(true);
        return;
    }
    // The file stays open until processQueue has written what is queued.
    setStatus(STOPPING);
    // The scheduled run keeps rescheduling itself while STOPPING and closes the file once the
    // deque is empty.
    if (!m_processingScheduled)
        scheduleProcessingLocked();
}

// ---- the queue ----

void DataLogger::scheduleProcessingLocked()
{
    // The flag, set and cleared under the queue lock, keeps at most one processQueue call pending.
    m_processingScheduled = true;
    QMetaObject::invokeMethod(this, &DataLogger::processQueue, Qt::QueuedConnection);
}

void DataLogger::noteDropLocked()
{
    ++m_droppedJobs;
    // Logs the 1st drop and then every 1000th: 1, 1000, 2000, ...
    if (m_droppedJobs == 1 || m_droppedJobs % 1000 == 0)
        KLOG_WARN("logging", "log queue full (%d jobs): %lld jobs dropped", MaxQueuedJobs, m_droppedJobs);
}

void DataLogger::postJob(const CJob &job)
{
    // fetch_add returns the count before this job; at MaxQueuedJobs the increment is undone and
    // the job dropped. This bound covers posted calls not yet run, apart from the deque. No status
    // is checked here.
    if (m_postedJobs.fetch_add(1) >= MaxQueuedJobs) {
        m_postedJobs.fetch_sub(1);
        QMutexLocker lock(&m_queueLock);
        noteDropLocked();
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, job] {
            // Decremented before handling, so a slot frees as soon as the call starts.
            m_postedJobs.fetch_sub(1);
            handleData(job);
        },
        Qt::QueuedConnection);
}

void DataLogger::queueJob(const CJob &job)
{
    QMutexLocker lock(&m_queueLock);
    // Only while a file is open or closing: jobs from before a start are never replayed into it.
    if (status() == STOPPED)
        return;
    // Beyond the bound the job is dropped and counted.
    if (m_queue.size() >= size_t(MaxQueuedJobs)) {
        noteDropLocked();
        return;
    }
    m_queue.push_back(job);
    if (!m_processingScheduled)
        scheduleProcessingLocked();
}

void DataLogger::processQueue()
{
    for (int done = 0; done < MaxJobsPerRun; ++done) {
        // Read again on each pass, since handleData can stop the file through the rule or a failed
        // write.
        const Status s = status();
        // Jobs still queued stay there until the next openNewFile schedules a run.
        if (s == STOPPED)
            break;
        CJob job;
        bool have = false;
        {
            QMutexLocker lock(&m_queueLock);
            // Only the pop is under the lock; producers are not held up while the row is written.
            if (!m_queue.empty()) {
                job = std::move(m_queue.front());
                m_queue.pop_front();
                have = true;
            }
        }
        if (have) {
            handleData(job);
            continue;
        }
        // STOPPING with an empty deque: closeFile sets STOPPED, so queueJob refuses from then on,
        // and whatever came in before that is cleared.
        if (s == STOPPING) {
            closeFile(true);
            QMutexLocker lock(&m_queueLock);
            m_queue.clear();
        }
        break;
    }
    QMutexLocker lock(&m_queueLock);
    m_processingScheduled = false;
    const Status s = status();
    // A stopping file is closed by the next run even when this one emptied the queue.
    if (s == STOPPING || (s == SAVING && !m_queue.empty()))
        scheduleProcessingLocked();
}

// ---- rows ----

bool DataLogger::ruleWatches(const Column &column) const
{
    // A column is named by the rule when its job key and result name equal the rule's.
    const auto named = [this](const Column &c) {
        return c.pair.jobKey == m_rule.jobName && JobText::toText(c.pair.resultName) == m_rule.resultName;
    };
    if (!named(column))
        return false;
    // With an ECU set, the column's ECU text must equal it too.
    if (!m_rule.ecu.isEmpty())
        return JobText::toText(column.pair.ecu) == m_rule.ecu;
    // A rule without an ECU watches one result all the same: the first column of that job and name.
    for (const Column &c : m_columns) {
        if (named(c))
            return c.key == column.key;
    }
    return false;
}

// True when the rule opened or closed a file (or tried to), which ends handleData's column loop.
bool DataLogger::checkRules(const Column &column, qint64 execMs, bool *stopped)
{
    if (!m_rule.enabled) {
        KLOG_TRACE("log_rule", "rule NOT active");
        return false;
    }
    if (!ruleWatches(column)) {
        KLOG_TRACE("log_rule", "loggingrule did NOT match");
        return false;
    }
    double value = 0;
    CsvLogFormat::readNumber(m_values.at(column.slot), &value); // no number counts as 0
    const bool pass = m_rule.passes(value);
    const Status s = status();
    // While saving, a value that fails the rule closes the file, and *stopped makes handleData
    // skip the row.
    if (s == SAVING) {
        if (pass) {
            KLOG_TRACE("log_rule", "loggingrule matches, NOP");
            return false;
        }
        KLOG_DEBUG("log_rule", "loggingrule does NOT match, STOPPING log");
        closeFile(true);
        *stopped = true;
        return true;
    }
    // A STOPPING file neither starts nor stops by rule.
    if (s == STOPPED && pass) {
        // A file that could not be created is not tried on every row.
        if (m_ruleFailedAtMs >= 0 && now() - m_ruleFailedAtMs < m_ruleRetryMs) {
            KLOG_TRACE("log_rule", "loggingrule matches, last start failed: waiting before a retry");
            return false;
        }
        KLOG_DEBUG("log_rule", "loggingrule matches, START a new file");
        // The row that starts the file is its first row, at elapsed time 0.
        m_ruleFailedAtMs = openNewFile(execMs) ? -1 : now();
        return true;
    }
    KLOG_TRACE("log_rule", "loggingrule did not match, do not start a new file");
    return false;
}

void DataLogger::handleData(const CJob &job)
{
    const QString jobKey = job.key();
    const QString id = jobId(job);
    const qint64 execMs = job.lastExecMs;
    // A stopping file finishes with its own columns.
    const bool applyStaged = m_stagedDirty && status() != STOPPING;
    // A job outside the applicable set is dropped before its values are stored.
    if (!(applyStaged ? m_stagedJobs : m_columnJobs).contains(id)) {
        KLOG_TRACE("logging", "NOT in filter: %s (%s)", qUtf8Printable(jobKey),
                   qUtf8Printable(job.ecuText()));
        return;
    }

    // A changed column set never goes under the header of a file that has rows: start a new file.
    if (applyStaged) {
        // A file with rows gets a new file; otherwise the staged set is frozen in place and the
        // open file's sidecar rewritten.
        if (fileOpen() && lineCount() > 0) {
            KLOG_INFO("logging", "columns changed: continuing in a new file");
            if (!openNewFile(execMs))
                return;
        } else {
            freezeColumns();
            QString error;
            if (fileOpen() &&
                !writeInfoFile(m_file->fileName(), m_startMs, m_fileOptions, m_columns, &error)) {
                fail(error);
                return;
            }
        }
    }
    // markStartTime takes effect only on an open file with no rows; if the file already has rows,
    // the request is dropped.
    if (m_startFromFirstJob.load() && fileOpen() && lineCount() == 0) {
        m_startFromFirstJob.store(false);
        m_startMs = execMs;
        QString error;
        if (!writeInfoFile(m_file->fileName(), m_startMs, m_fileOptions, m_columns, &error)) {
            fail(error);
            return;
        }
    } else if (fileOpen() && lineCount() > 0) {
        m_startFromFirstJob.store(false);
    }
    // Jobs before the start time store no values either.
    if (m_startMs > execMs) {
        // Jobs that finished just before the start are still draining: normal, and said once.
        if (!m_toldEarlyJob) {
            m_toldEarlyJob = true;
            KLOG_DEBUG("logging", "job executed before start time");
        }
        return;
    }

    // m_row counts handled jobs, not written lines; a slot whose m_valueRow equals it got its
    // value from this job.
    ++m_row;
    const QString prefix = id + QLatin1Char('.');
    // Every result is stored, whether or not a column shows it.
    for (const CJobResult &result : job.results) {
        const QString key = prefix + JobText::toText(result.name);
        const int slot = slotFor(key);
        m_values[slot] = result.valueText;
        m_valueRow[slot] = m_row;
        KLOG_TRACE("logging2", "save to resultValues: %s.%s (%s),%s", qUtf8Printable(jobKey),
                   result.name.constData(), qUtf8Printable(job.ecuText()), qUtf8Printable(result.valueText));
    }

    bool stopped = false;
    // m_rule is read on the object's thread only.
    if (m_rule.enabled) {
        const QList<Column> columns = m_columns; // a start replaces m_columns
        for (const Column &column : columns) {
            if (checkRules(column, execMs, &stopped))
                break;
        }
    }
    if (stopped || !fileOpen())
        return; // the row during which a file stops is not written

    // A sync job is named by its key: its runs on every ECU write no row of their own.
    if (m_fillAllColumns && lineCount() > 0 && m_excludedJobs.contains(jobKey)) {
        KLOG_DEBUG("logging2", "job EXCLUDED::%s", qUtf8Printable(jobKey));
        return;
    }

    const QChar sep = m_fileOptions.separator;
    // The time cell comes from CsvLogFormat, given execution time, start time and now().
    QString row = CsvLogFormat::timeCell(m_fileOptions, execMs, m_startMs, now());
    for (Column &column : m_columns) {
        row += sep;
        // Without filling, a column this job did not update gets an empty cell; columns A,B with
        // only A updated give "t;1.5;".
        if (!m_fillAllColumns && m_valueRow.at(column.slot) != m_row)
            continue;
        const QString &text = m_values.at(column.slot);
        // A cell is formatted again only when the column's text changed since its last row.
        if (!column.cached || text != column.lastText) {
            column.lastText = text;
            column.lastCell = CsvLogFormat::quoteCell(
                CsvLogFormat::valueCell(text, column.binary, m_fileOptions.decimalChar), sep);
            column.cached = true;
        }
        row += column.lastCell;
    }
    if (m_fileOptions.markers)
        row += sep + CsvLogFormat::quoteCell(m_markerPrefix + QString::number(markerCount()), sep);

    // The header is put in front of the first row, so both go to the file in one write.
    if (lineCount() == 0) {
        QList<CJobResultPair> pairs;
        for (const Column &c : std::as_const(m_columns))
            pairs.append(c.pair);
        m_pending += CsvLogFormat::headerLine(pairs, m_fileOptions) + QStringLiteral("\r\n");
    }
    writeLine(row);
}

void DataLogger::writeLine(const QString &line)
{
    // Lines end with CR LF.
    m_pending += line;
    m_pending += QStringLiteral("\r\n");
    writeBuffer();
    // Counted once it is in the file: whoever sees the count can read the row.
    if (fileOpen())
        m_lineCount.fetch_add(1);
}

void DataLogger::writeBuffer()
{
    // Nothing pending: no write and no failure.
    if (m_pending.isEmpty())
        return;
    // Pending text is cleared before the file check, so with no open file it is discarded.
    const QByteArray bytes = CsvLogFormat::encodeLine(m_pending);
    m_pending.clear();
    if (!fileOpen())
        return;
    // The pending text is whole lines: a write that fails part-way is cut back to where it began,
    // so the file still ends at its last whole row.
    const qint64 before = m_file->pos();
    // A short write means the OS refused part of the bytes; the cut-back below restores the file
    // to its last whole row.
    const qint64 written = FileWrite::writeAll(*m_file, bytes);
    if (written == bytes.size())
        return;
    const QString reason = FileWrite::failure(*m_file, written, bytes.size());
    // Nothing is cut when nothing was written.
    if (written > 0 && !m_file->resize(before)) {
        KLOG_WARN("logging", "cannot cut %s back to its last whole row: %s",
                  qUtf8Printable(QDir::toNativeSeparators(m_file->fileName())),
                  qUtf8Printable(m_file->errorString()));
    }
    // fail closes the file and emits logFileStopped and, once per report, errorOccurred.
    fail(QStringLiteral("Writing the log file %1 failed: %2")
             .arg(QDir::toNativeSeparators(m_file->fileName()), reason));
}
