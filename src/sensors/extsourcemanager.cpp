/*
 * Keeps one record per running external source, keyed by job name, tying together its reader, its
 * registrations and its window. Each create function checks the name with admit; addSource then
 * registers the job and its ECU and connects the window's closed and destroyed signals, and a
 * serial source also gets a QExtRunnerThread, started last. A closed, destroyed or disconnected
 * window, or a direct release call, removes the record, stops the reader and hands the rest to
 * finishRelease, which deletes the objects and undoes the registrations. A runner whose stop
 * returns false is parked in m_stopping and only finished once its thread has ended.
 */
#include "sensors/extsourcemanager.h"
#include "base/klog.h"
#include "jobs/externalsourceregistry.h"
#include "jobs/globaljobreceiver.h"
#include "jobs/jobqueue.h"
#include "sensors/14point7thread.h"
#include "sensors/canadapterfe.h"
#include "sensors/extsourcedatahandler.h"
#include "sensors/innovatedatahandler.h"
#include "sensors/qextrunnerthread.h"
#include "sensors/techedgewbo2streamhandler.h"

#include <QMetaObject>

namespace {
constexpr const char *Cat = "extsourcemanager";
// Created lazily by instance() and reset to null by destroy(), so a later instance() builds a
// fresh manager.
ExtSourceManager *g_manager = nullptr;
} // namespace

ExtSourceManager *ExtSourceManager::instance()
{
    if (!g_manager)
        g_manager = new ExtSourceManager;
    return g_manager;
}

void ExtSourceManager::destroy()
{
    KLOG_DEBUG(Cat, ">destroy()");
    delete g_manager;
    g_manager = nullptr;
}

ExtSourceManager::ExtSourceManager() = default;

ExtSourceManager::~ExtSourceManager()
{
    KLOG_DEBUG(Cat, "> ~ExtSourceManager()");
    // The names are copied first because release erases entries from m_sources while this loop
    // runs.
    const QStringList names = m_sources.keys();
    for (const QString &name : names) {
        KLOG_DEBUG(Cat, "> manager deleting thread:%s", qUtf8Printable(name));
        release(name);
        KLOG_DEBUG(Cat, "< manager deleting thread:%s", qUtf8Printable(name));
    }
    // Runners that did not stop in time are left alive with their handlers: deleting a running
    // thread would abort the process.
    for (QExtRunnerThread *runner : std::as_const(m_stopping))
        disconnect(runner, nullptr, this, nullptr);
    KLOG_DEBUG(Cat, "< ~ExtSourceManager()");
}

QExtRunnerThread *ExtSourceManager::find(const QString &jobName) const
{
    const auto it = m_sources.constFind(jobName);
    // Also null for a source whose reader runs on the GUI thread, since its record holds no
    // runner.
    return it == m_sources.cend() ? nullptr : it->runner;
}

QObject *ExtSourceManager::reader(const QString &jobName) const
{
    const auto it = m_sources.constFind(jobName);
    return it == m_sources.cend() ? nullptr : it->handler;
}

QObject *ExtSourceManager::windowOf(const QString &jobName) const
{
    const auto it = m_sources.constFind(jobName);
    // The QPointer reads null once the window object is gone, even while the record remains.
    return it == m_sources.cend() ? nullptr : it->window.data();
}

void ExtSourceManager::registerJob(CJob &job)
{
    // A job with an empty ECU is neither registered nor counted.
    const QString ecu = job.ecuText();
    if (!ecu.isEmpty()) {
        ExternalSourceRegistry::instance()->registerSource(ecu);
        // Sources are counted per ECU so that dropEcu unregisters an ECU only with its last
        // source: two running sources of one ECU give a count of 2, and the first release leaves
        // the ECU registered.
        ++m_ecuUsers[ecu];
    }
    GlobalJobReceiver::instance()->removeJob(job);
    GlobalJobReceiver::instance()->storeJob(job);
    JobQueue::instance()->addJob(job);
}

bool ExtSourceManager::admit(const QString &jobName, QObject *handler)
{
    // The handler's ownership passes here: on refusal it is deleted, so the caller must not use it
    // again.
    if (!m_sources.contains(jobName))
        return true;
    KLOG_WARN(Cat, "source '%s' is already running; second start refused", qUtf8Printable(jobName));
    delete handler;
    return false;
}

void ExtSourceManager::addSource(CJob &job, QExtRunnerThread *runner, QObject *handler, QObject *window)
{
    Source source;
    source.ecu = job.ecuText();
    source.runner = runner;
    source.handler = handler;
    // The raw pointer is kept beside the QPointer because the QPointer already reads null while
    // the destroyed signal is emitted, but the raw key still matches in jobNameOfWindow.
    source.windowKey = window;
    source.window = window;
    // registerJob runs before the job is copied into the record, so the stored copy is the job as
    // registerJob left it.
    registerJob(job);
    source.job = job;
    m_sources.insert(job.jobNameText(), source);
    KLOG_INFO(Cat, "registered ext job prg=%s name=%s", job.ecu.constData(), job.jobName.constData());
    if (!window)
        return;
    // A plot window says when it closes; the manager knows it only by that signal.
    if (window->metaObject()->indexOfSignal("closed(QCloseEvent*)") >= 0)
        connect(window, SIGNAL(closed(QCloseEvent *)), this, SLOT(onCloseEvent(QCloseEvent *)),
                Qt::UniqueConnection);
    // UniqueConnection keeps a single connection when the same window is passed for more than one
    // source.
    connect(window, &QObject::destroyed, this, &ExtSourceManager::onDestroyed, Qt::UniqueConnection);
}

QExtRunnerThread *ExtSourceManager::create(CJob &job, ExtSourceDataHandler *handler, QObject *, bool readLine,
                                           QObject *window)
{
    QMutexLocker lock(&m_mutex);
    // A handler that is not a QObject gives null here; its record then holds no handler and
    // finishRelease does not delete it.
    auto *handlerObject = dynamic_cast<QObject *>(handler);
    const QString jobName = job.jobNameText();
    if (!admit(jobName, handlerObject))
        return nullptr;
    auto *runner = new QExtRunnerThread(jobName);
    runner->setDataHandler(handler);
    runner->setReadLine(readLine);
    addSource(job, runner, handlerObject, window);
    // The thread is started only after addSource, so the source is registered and findable before
    // its loop reads anything.
    runner->start();
    return runner;
}

bool ExtSourceManager::createReader(CJob &job, QObject *reader, QObject *window)
{
    QMutexLocker lock(&m_mutex);
    if (!admit(job.jobNameText(), reader))
        return false;
    // The manager becomes the reader's parent; release still deletes it explicitly through
    // finishRelease.
    reader->setParent(this);
    addSource(job, nullptr, reader, window);
    return true;
}

// The window's job, given the source's ECU and the job name where it has none.
template <class Reader, class... Args>
Reader *ExtSourceManager::createForWindow(const QString &jobName, const CJob &windowJob, QObject *window,
                                          const char *ecu, Args... args)
{
    CJob job = windowJob;
    // Only empty fields are filled: for create14Point7("wide1", …) with an empty window job the
    // job gets ECU Q14Point7Thread::EcuName and job name "wide1", while a window job with its own
    // ECU or name keeps it.
    if (job.ecu.isEmpty())
        job.ecu = ecu;
    if (job.jobName.isEmpty())
        job.jobName = jobName.toUtf8();
    // Extra arguments go to the reader's constructor after the job name; createCAN passes the
    // window this way.
    auto *reader = new Reader(jobName, args...);
    // On refusal createReader has already deleted the reader, so null is returned instead of that
    // pointer.
    return createReader(job, reader, window) ? reader : nullptr;
}

Q14Point7Thread *ExtSourceManager::create14Point7(const QString &jobName, QObject *, const CJob &windowJob,
                                                  QObject *window)
{
    return createForWindow<Q14Point7Thread>(jobName, windowJob, window, Q14Point7Thread::EcuName);
}

TechEdgeWBo2DataHandler *ExtSourceManager::createWBo2(const QString &jobName, QObject *,
                                                      const CJob &windowJob, QObject *window)
{
    return createForWindow<TechEdgeWBo2DataHandler>(jobName, windowJob, window,
                                                    TechEdgeWBo2DataHandler::EcuName);
}

// The front end hands the window the adapter's start time.
CANAdapterFE *ExtSourceManager::createCAN(const QString &jobName, QObject *, const CJob &windowJob,
                                          QObject *window)
{
    return createForWindow<CANAdapterFE>(jobName, windowJob, window, CANAdapterFE::EcuName, window);
}

InnovateDataHandler *ExtSourceManager::createInnovate(const QString &jobName, QObject *,
                                                      const CJob &windowJob, QObject *window)
{
    CJob job = windowJob;
    // Unlike createForWindow, the ECU is overwritten even when the window job already has one.
    job.ecu = InnovateDataHandler::EcuName;
    if (job.jobName.isEmpty())
        job.jobName = jobName.toUtf8();
    auto *reader = new InnovateDataHandler(jobName);
    return createReader(job, reader, window) ? reader : nullptr;
}

QString ExtSourceManager::jobNameOfWindow(const QObject *window) const
{
    for (auto it = m_sources.cbegin(); it != m_sources.cend(); ++it) {
        // A null window matches nothing, so it yields an empty name rather than the first record
        // stored without a window.
        if (window && it->windowKey == window)
            return it.key();
    }
    return {};
}

void ExtSourceManager::onCloseEvent(QCloseEvent *)
{
    // sender() is null when the slot is called directly instead of through a signal.
    const QObject *window = sender();
    if (!window) {
        KLOG_ERROR(Cat, "close signal without a window");
        return;
    }
    KLOG_DEBUG(Cat, "> onCloseEvent");
    const QString jobName = jobNameOfWindow(window);
    if (jobName.isEmpty()) {
        // The window of a source released before (its port did not open).
        KLOG_DEBUG(Cat, "no running source for the closed window");
    } else {
        KLOG_DEBUG(Cat, ">stop and delete thread");
        release(jobName);
        KLOG_DEBUG(Cat, "<stop and delete thread");
    }
    KLOG_DEBUG(Cat, "< onCloseEvent");
}

// A window destroyed without being closed (its sub-window deleted) also ends its source.
void ExtSourceManager::onDestroyed(QObject *object)
{
    KLOG_DEBUG(Cat, ">onDestroyed()");
    // The lookup uses the raw window key, since the object is mid-destruction when this runs.
    const QString jobName = jobNameOfWindow(object);
    if (!jobName.isEmpty())
        release(jobName);
}

bool ExtSourceManager::disconnectSource(const QString &jobName)
{
    const auto it = m_sources.constFind(jobName);
    if (it == m_sources.cend())
        return false;
    QObject *window = it->window.data();
    // The slot is looked up by name because the window is a plain QObject; the direct call lets a
    // closed signal reach onCloseEvent before the contains check below.
    if (window && window->metaObject()->indexOfMethod("close()") >= 0)
        QMetaObject::invokeMethod(window, "close", Qt::DirectConnection);
    // Closing reached onCloseEvent unless the window had no such connection or refused to close.
    if (m_sources.contains(jobName))
        release(jobName);
    return true;
}

bool ExtSourceManager::release(const QString &jobName)
{
    const auto it = m_sources.find(jobName);
    if (it == m_sources.end())
        return false;
    // The record is copied before erase, since the iterator is invalid afterwards; erasing first
    // also makes a re-entrant release of the same name return false.
    Source source = *it;
    m_sources.erase(it);
    // GUI-thread readers have no runner and go straight to finishRelease; a runner is asked to
    // stop its thread here.
    if (source.runner && !source.runner->stop()) {
        // Its loop is stuck in a call: the runner, its handler and the ECU go once its thread ends.
        if (source.handler)
            source.handler->setParent(nullptr);
        // A parked runner's ECU stays counted, since dropEcu runs only in finishRelease;
        // sourceCount therefore includes sources still stopping.
        m_stopping.append(source.runner);
        connect(
            source.runner, &QExtRunnerThread::finished, this,
            [this, source] {
                // Queued to the manager's thread and run after the runner's thread has finished,
                // so finishRelease deletes a thread that is no longer running. The lambda holds
                // its own copy of the record.
                m_stopping.removeAll(source.runner);
                finishRelease(source);
            },
            Qt::QueuedConnection);
        return true;
    }
    finishRelease(source);
    return true;
}

void ExtSourceManager::finishRelease(Source source)
{
    // A reader of the GUI thread ends its conversation and closes its port first.
    if (!source.runner && source.handler)
        QMetaObject::invokeMethod(source.handler, "stop", Qt::DirectConnection);
    // The runner is deleted first; by now its thread has stopped, either because stop() returned
    // true or because finished was emitted.
    delete source.runner;
    delete source.handler;
    // The window removes its job from the queue when it closes; a source without one does it here.
    JobQueue::instance()->removeJob(source.job);
    // The ECU goes last, after the job has left the queue.
    dropEcu(source.ecu);
    KLOG_INFO(Cat, "released ext job prg=%s name=%s", source.job.ecu.constData(),
              source.job.jobName.constData());
}

void ExtSourceManager::dropEcu(const QString &ecu)
{
    if (ecu.isEmpty())
        return;
    auto it = m_ecuUsers.find(ecu);
    if (it == m_ecuUsers.end())
        return;
    // Example: a count of 2 becomes 1 and the ECU stays registered; a count of 1 becomes 0, the
    // entry is removed and the ECU is unregistered.
    if (--*it <= 0) {
        m_ecuUsers.erase(it);
        ExternalSourceRegistry::instance()->unregisterSource(ecu);
    }
}
