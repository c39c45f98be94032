#include "inpahost/inparunnerthread.h"

#include "base/appsettings.h"
#include "base/configfiles.h"
#include "base/klog.h"
#include "base/logtext.h"
#include "ediabas/ediabasapidetect.h"
#include "inpaengine/executioncontext.h"
#include "inpaengine/hostimports.h"
#include "inpaengine/inpacallrecorder.h"
#include "inpaengine/inpaengineconfig.h"
#include "inpaengine/internalcall.h"
#include "inpaengine/iporeader.h"
#include "inpaengine/jobresultcollector.h"
#include "inpaengine/mainscheduler.h"
#include "inpaengine/timertable.h"
#include "inpaengine/value.h"
#include "inpaengine/vm.h"
#include "inpaengine/widgets/dialoginputboxes.h"
#include "inpahost/ediabassimulator.h"
#include "inpahost/inparealsession.h"
#include "inpahost/inparingbridge.h"
#include "inpahost/inpauiproxy.h"
#include "inpahost/realhostfunctions.h"
#include "inpahost/simulatoroverrides.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <exception>
#include <memory>

#define INPA_LOG "inpaengine"

// The thread itself, with everything the GUI thread and the worker share. It outlives its
// InpaRunnerThread when that is destroyed while the thread still runs.
class InpaRunnerThread::Thread : public QThread
{
    Q_OBJECT

public:
    enum StartRequest
    {
        NoStart = 0,
        StartPending = 1,
        Destroying = 2
    };

    Thread() = default;

    // Guarded by mutex.
    QMutex mutex;
    // Published and cleared by run() under the mutex; other threads post to it only while they
    // hold the mutex, so the worker run() deletes has no post in flight.
    Worker *worker = nullptr;
    QString ipoPath;
    QString simJsonPath;
    InpaBridgeConfig bridgeConfig;
    Inpa::VM *currentVm = nullptr;
    std::shared_ptr<InpaCallRecorder> callRecorder;
    quint64 startSeq = 0;     // of the latest startScript
    quint64 cancelledSeq = 0; // starts up to this one were stopped before they ran
    QRunnerThread *jobRunner = nullptr;

    std::atomic<int> mode{0};
    std::atomic<int> startRequest{NoStart};
    std::atomic<bool> holdsClaim{false};

    void flushCallLog()
    {
        std::shared_ptr<InpaCallRecorder> recorder;
        {
            QMutexLocker lock(&mutex);
            recorder = callRecorder;
        }
        if (recorder)
            recorder->flush();
    }

    // Queues call(worker) on the worker; nothing when there is none (not yet made, or deleted).
    template <typename Call> void postToWorker(Call call);

    // GUI thread, once the owning InpaRunnerThread goes: stops without waiting.
    void retire();

signals:
    void scriptExited();
    void frameReady(const QString &asciiFrame);
    void statusMessage(const QString &msg);

protected:
    void run() override;
};

class InpaRunnerThread::Worker : public QObject
{
    Q_OBJECT

public:
    Worker(Thread *owner, InpaRealSession *session) : m_owner(owner), m_session(session) {}
    ~Worker() override { releaseRecorder(); }

    bool scriptLoaded() const { return m_scheduler != nullptr; }
    Inpa::MainScheduler *scheduler() const { return m_scheduler; }

public slots:
    void doStart(const QString &path, quint64 seq);
    void doStop();
    void doStopScript();
    void teardownScript(bool notify);

private:
    void onSchedulerError(const QString &message);
    void releaseRecorder();
    void registerMenuAndScreenOverrides();
    QString findEcuFolder() const;

    Thread *m_owner;
    InpaRealSession *m_session;
    quint64 m_lastSeq = 0;       // a start reaches the worker once, by run() or by a queued call
    quint64 m_generation = 0;    // of the loaded script, for queued signals of an earlier one
    Inpa::ScriptTimers m_timers; // the window's: numbers of one window do not meet another's
    Inpa::DialogInputBoxes m_inputBoxes;
    std::unique_ptr<IpoProgram> m_program;
    InpaUIProxy *m_proxy = nullptr;
    Inpa::VM *m_vm = nullptr;
    Inpa::MainScheduler *m_scheduler = nullptr;
    Inpa::EdiabasSimulator *m_simulator = nullptr;
    Inpa::JobResultCollector *m_collector = nullptr;
    InpaRingBridge *m_bridge = nullptr;
    std::unique_ptr<Inpa::INpaHostImports> m_hostImports;
    std::shared_ptr<InpaCallRecorder> m_callRecorder;
};

template <typename Call> void InpaRunnerThread::Thread::postToWorker(Call call)
{
    QMutexLocker lock(&mutex);
    if (Worker *w = worker)
        QMetaObject::invokeMethod(
            w, [w, call] { call(w); }, Qt::QueuedConnection);
}

namespace {

// Threads whose InpaRunnerThread is gone but which still run (GUI thread only).
QSet<InpaRunnerThread::Thread *> &retiredThreads()
{
    static QSet<InpaRunnerThread::Thread *> set;
    return set;
}

QString iniFolder()
{
    return QFileInfo(AppSettings::instance().fileName()).absolutePath();
}

} // namespace

// ---- Thread ----

void InpaRunnerThread::Thread::run()
{
    KLOG_INFO(INPA_LOG, "run() started on thread %llu",
              static_cast<unsigned long long>(reinterpret_cast<quintptr>(QThread::currentThreadId())));
    QRunnerThread *runner = nullptr;
    {
        QMutexLocker lock(&mutex);
        runner = jobRunner;
    }
    InpaRealSession session(runner);
    auto *w = new Worker(this, &session);
    {
        QMutexLocker lock(&mutex);
        worker = w;
    }

    const int request = startRequest.exchange(NoStart);
    bool stopNow = request == Destroying || isInterruptionRequested();
    if (request == Destroying)
        startRequest = Destroying;
    if (request == StartPending && !stopNow) {
        QString path;
        quint64 seq = 0;
        {
            QMutexLocker lock(&mutex);
            path = ipoPath;
            seq = startSeq;
        }
        if (!path.isEmpty())
            w->doStart(path, seq);
    }
    // A destructor that came before the worker was published found nothing to post to.
    if (!stopNow && startRequest.load() != Destroying)
        exec();

    w->doStop();
    session.release(); // ends the INPA session on this thread, then gives the claim back
    holdsClaim = false;
    {
        QMutexLocker lock(&mutex);
        worker = nullptr;
    }
    delete w; // drops the calls posted to it that the loop did not run
    KLOG_INFO(INPA_LOG, "run() finished");
}

void InpaRunnerThread::Thread::retire()
{
    startRequest = Destroying;
    {
        QMutexLocker lock(&mutex);
        if (currentVm)
            currentVm->cancelRequested = true;
    }
    requestInterruption();
    postToWorker([](Worker *w) { w->doStop(); });
    flushCallLog();

    if (!isRunning()) {
        wait(); // a thread that never started, or one that has just ended
        delete this;
        return;
    }
    retiredThreads().insert(this);
    connect(this, &QThread::finished, this, [this] {
        if (retiredThreads().remove(this)) {
            wait(); // finished comes just before the thread has quite ended
            deleteLater();
        }
    });
    QTimer::singleShot(kStopWaitMs, this, [this] {
        if (isFinished())
            return;
        KLOG_INFO(INPA_LOG, "destructor: cooperative stop pending, escalating with apiBreak()");
        flushCallLog();
        // Only the session this thread holds: another window's job is not ours to abort.
        if (holdsClaim)
            InpaRealSession::breakEdiabas();
        QTimer::singleShot(kBreakWaitMs, this, [this] {
            if (isFinished())
                return;
            flushCallLog();
            KLOG_WARN(INPA_LOG, "destructor: runner thread did not finish; it ends on its own, "
                                "keeping its EDIABAS session until then");
        });
    });
    // It may have ended between the check above and the connection.
    if (isFinished() && retiredThreads().remove(this)) {
        wait();
        deleteLater();
    }
}

// ---- Worker ----

void InpaRunnerThread::Worker::doStart(const QString &path, quint64 seq)
{
    if (seq <= m_lastSeq)
        return;
    m_lastSeq = seq;
    {
        QMutexLocker lock(&m_owner->mutex);
        if (seq <= m_owner->cancelledSeq) {
            lock.unlock();
            KLOG_DEBUG(INPA_LOG, "doStart - start of %s was stopped before it ran", qUtf8Printable(path));
            // A loaded script is left to the queued doStopScript, which notifies once.
            if (!scriptLoaded()) {
                emit m_owner->statusMessage(QStringLiteral("INPA stopped"));
                emit m_owner->scriptExited();
            }
            return;
        }
    }
    if (scriptLoaded()) {
        KLOG_DEBUG(INPA_LOG, "doStart - tearing down previous script first");
        teardownScript(false);
    }
    KLOG_INFO(INPA_LOG, "loading IPO: %s", qUtf8Printable(path));
    emit m_owner->statusMessage(QStringLiteral("INPA loading ") + path);

    try {
        m_program = std::make_unique<IpoProgram>(Inpa::loadIpoFile(path.toUtf8()));
    } catch (const std::exception &e) {
        m_program.reset();
        const QString text = QString::fromUtf8(e.what());
        KLOG_WARN(INPA_LOG, "failed to parse IPO: %s", KLOG_TEXT(text));
        emit m_owner->statusMessage(QStringLiteral("INPA load failed: %1").arg(text));
        emit m_owner->scriptExited(); // nothing runs: the window goes idle
        return;
    }

    const bool simulator = m_owner->mode.load() == 1;
    if (!simulator && !m_session->isHeld()) {
        QString status;
        if (!m_session->acquire(&status)) {
            m_program.reset();
            emit m_owner->statusMessage(status);
            emit m_owner->scriptExited();
            return;
        }
        m_owner->holdsClaim = true;
    }

    m_proxy = new InpaUIProxy(this);
    m_vm = new Inpa::VM(m_program.get(), m_proxy);
    m_scheduler = new Inpa::MainScheduler(m_vm);
    // Each script starts with no timers: one that used up the numbers leaves none behind.
    m_timers.clear();
    m_vm->timers = &m_timers;
    m_vm->inputBoxes = &m_inputBoxes;
    QPointer<InpaUIProxy> proxy(m_proxy);
    m_vm->setSliceHook([proxy] {
        if (proxy)
            proxy->flushIfChanged();
    });
    {
        QMutexLocker lock(&m_owner->mutex);
        m_owner->currentVm = m_vm;
        // A stop that raced this start: the script ends at its first instruction.
        if (seq <= m_owner->cancelledSeq)
            m_vm->cancelRequested = true;
    }

    m_hostImports = Inpa::createDefaultHostImports();

    const QString ecuFolder = findEcuFolder();
    QHash<QString, QString> variables;
    variables.insert(QStringLiteral("EcuPath"), ecuFolder);
    const QString base = iniFolder();
    const Inpa::InpaEngineConfig config = Inpa::loadInpaEngineConfig(
        *m_hostImports, ConfigFiles::path(QStringLiteral("config/inpaengine.json")), path, variables, base);
    if (!config.loaded && !ecuFolder.isEmpty())
        m_hostImports->addPathAlias(QStringLiteral("\\EDIABAS\\ECU"), ecuFolder);
    m_hostImports->setRootRedirect(config.rootRedirect);
    // File look-ups of the script are retried inside its sandbox root, never the working folder.
    m_vm->baseDirectory = config.rootRedirect.isEmpty() ? base : config.rootRedirect;

    if (config.callLogEnabled) {
        const QDir dir = QFileInfo(QDir(base).absoluteFilePath(config.callLogPath)).absoluteDir();
        const QString name =
            QStringLiteral("inpa_calls_%1_%2.log")
                .arg(QFileInfo(path).completeBaseName(),
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")));
        const QString logPath = dir.absoluteFilePath(name);
        dir.mkpath(QStringLiteral("."));
        releaseRecorder();
        m_callRecorder = std::make_shared<InpaCallRecorder>(logPath, config.callLogFlushSeconds);
        {
            QMutexLocker lock(&m_owner->mutex);
            m_owner->callRecorder = m_callRecorder;
        }
        m_hostImports->setCallRecorder(m_callRecorder.get());
        m_vm->callRecorder = m_callRecorder.get();
        m_callRecorder->flush();
        KLOG_INFO(INPA_LOG, "INPA call log enabled -> %s", qUtf8Printable(logPath));
    }
    // A program start the configuration allows still needs the user's Yes (default No).
    {
        Inpa::VM *vm = m_vm;
        Inpa::InputBoxes *boxes = &m_inputBoxes;
        const QString script = QFileInfo(path).fileName();
        m_hostImports->setShellExecuteConfirmation(
            [vm, boxes, script](const QString &program, const QStringList &arguments) {
                // Shown in a box that must fit the screen: long arguments and long lists cut.
                constexpr int kShownArguments = 20;
                constexpr int kArgumentChars = 60;
                QStringList parts;
                for (const QString &argument : arguments.mid(0, kShownArguments))
                    parts.append(argument.size() > kArgumentChars
                                     ? argument.left(kArgumentChars - 3) + QStringLiteral("...")
                                     : argument);
                if (arguments.size() > kShownArguments)
                    parts.append(QStringLiteral("(%1 more)").arg(arguments.size() - kShownArguments));
                const QString shown = parts.join(QLatin1Char(' '));
                const QString text =
                    QStringLiteral(
                        "The INPA script %1 wants to start a program.\n\nProgram: %2\nArguments: %3\n\n"
                        "Start it?")
                        .arg(script, QDir::toNativeSeparators(program),
                             shown.isEmpty() ? QStringLiteral("(none)") : shown);
                QThread *thread = QThread::currentThread();
                const bool yes = boxes->confirm(QStringLiteral("Start a program?"), text, [vm, thread] {
                    return vm->cancelRequested.load() || thread->isInterruptionRequested();
                });
                KLOG_INFO(INPA_LOG, "program start %s by the user: %s", yes ? "confirmed" : "declined",
                          qUtf8Printable(program));
                return yes;
            });
    }
    // The script's command line as Windows would give it: the script file, quoted.
    m_hostImports->setCommandLine(QByteArrayLiteral("\"") + QDir::toNativeSeparators(path).toUtf8() +
                                  QByteArrayLiteral("\""));
    m_vm->hostImports = m_hostImports.get();
    m_vm->setMemoryLimit(config.memoryLimitBytes);

    m_collector = new Inpa::JobResultCollector;
    InpaBridgeConfig bridgeConfig;
    QString simPath;
    {
        QMutexLocker lock(&m_owner->mutex);
        bridgeConfig = m_owner->bridgeConfig;
        simPath = m_owner->simJsonPath;
    }
    m_bridge = new InpaRingBridge(bridgeConfig);
    m_bridge->modeLabel = simulator ? QStringLiteral("Simulator") : QStringLiteral("Real");
    m_collector->observer = m_bridge;
    m_vm->jobCollector = m_collector;

    connect(m_proxy, &InpaUIProxy::frameReady, m_owner, &Thread::frameReady, Qt::QueuedConnection);
    const quint64 generation = ++m_generation;
    connect(
        m_scheduler, &Inpa::MainScheduler::scriptExited, this,
        [this, generation] {
            if (generation == m_generation)
                teardownScript(true);
        },
        Qt::QueuedConnection);
    connect(m_scheduler, &Inpa::MainScheduler::error, this, &Worker::onSchedulerError, Qt::QueuedConnection);

    if (simulator) {
        m_simulator = new Inpa::EdiabasSimulator;
        if (m_simulator->loadDefinition(simPath)) {
            KLOG_INFO(INPA_LOG, "simulator mode - loaded %s", qUtf8Printable(simPath));
            emit m_owner->statusMessage(QStringLiteral("INPA simulator: ") + simPath);
        } else {
            KLOG_WARN(INPA_LOG, "simulator JSON load failed: %s", qUtf8Printable(m_simulator->lastError));
            emit m_owner->statusMessage(QStringLiteral("INPA sim load failed: ") + m_simulator->lastError);
        }
        Inpa::installSimulatorOverrides(m_vm, m_simulator);
    } else {
        InpaReal::registerRealHostFunctions(*m_vm);
    }
    registerMenuAndScreenOverrides();

    {
        QMutexLocker lock(&m_owner->mutex);
        if (seq <= m_owner->cancelledSeq) {
            lock.unlock();
            teardownScript(true);
            return;
        }
    }
    emit m_owner->statusMessage(QStringLiteral("INPA running"));
    m_scheduler->start();
}

void InpaRunnerThread::Worker::registerMenuAndScreenOverrides()
{
    Inpa::MainScheduler *scheduler = m_scheduler;
    // Posted, not called: the switch happens once the running block has returned. Only the newest
    // menu and the newest screen a block asked for count: while a switch is queued a later call
    // replaces its target, so a block calling setmenu in a loop queues one switch, not one per pass.
    // Arguments come from above the call's marker only: a short call leaves the caller's alone.
    struct PendingSwitches
    {
        bool menuQueued = false;
        int menu = 0;
        bool screenQueued = false;
        int screen = 0;
        bool cyclic = false;
    };
    auto pending = std::make_shared<PendingSwitches>();
    m_vm->registerSystemFunction(1, [scheduler, pending](Inpa::ExecutionContext &ctx, Inpa::VM &vm) {
        Inpa::InternalCall call(vm, ctx, 1);
        pending->menu = call.integer();
        if (pending->menuQueued)
            return;
        pending->menuQueued = true;
        QMetaObject::invokeMethod(
            scheduler,
            [scheduler, pending] {
                pending->menuQueued = false;
                scheduler->switchToMenu(pending->menu);
            },
            Qt::QueuedConnection);
    });
    m_vm->registerSystemFunction(4, [scheduler, pending](Inpa::ExecutionContext &ctx, Inpa::VM &vm) {
        Inpa::InternalCall call(vm, ctx, 4);
        const bool cyclic = call.boolean();
        const Inpa::Value screen = call.value();
        if (!screen.isReference())
            return;
        pending->screen = screen.index();
        pending->cyclic = cyclic;
        if (pending->screenQueued)
            return;
        pending->screenQueued = true;
        QMetaObject::invokeMethod(
            scheduler,
            [scheduler, pending] {
                pending->screenQueued = false;
                scheduler->switchToScreen(pending->screen, pending->cyclic);
            },
            Qt::QueuedConnection);
    });
}

QString InpaRunnerThread::Worker::findEcuFolder() const
{
    QString folder = EdiabasApiDetect::readEcuPathForLoadedDll();
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        KLOG_WARN(INPA_LOG, "EcuPath from DLL config does not exist: %s, falling back to exeDir/ecu",
                  qUtf8Printable(folder));
        folder.clear();
    }
    if (!folder.isEmpty())
        return folder;
    QDir dir(QCoreApplication::applicationDirPath());
    for (int i = 0; i < 4; ++i) {
        if (QFileInfo(dir.filePath(QStringLiteral("ecu"))).isDir()) {
            folder = QDir::toNativeSeparators(QDir(dir.filePath(QStringLiteral("ecu"))).absolutePath());
            KLOG_INFO(INPA_LOG, "EcuPath fallback: %s", qUtf8Printable(folder));
            return folder;
        }
        if (dir.isRoot() || !dir.cdUp())
            break;
    }
    return QString();
}

void InpaRunnerThread::Worker::onSchedulerError(const QString &message)
{
    KLOG_WARN(INPA_LOG, "scheduler error: %s", qUtf8Printable(message));
    emit m_owner->statusMessage(QStringLiteral("INPA error: ") + message);
}

void InpaRunnerThread::Worker::doStopScript()
{
    KLOG_DEBUG(INPA_LOG, "doStopScript");
    if (m_scheduler)
        m_scheduler->stopScreen();
    teardownScript(true);
}

void InpaRunnerThread::Worker::doStop()
{
    KLOG_DEBUG(INPA_LOG, "doStop");
    doStopScript();
    m_owner->quit();
}

void InpaRunnerThread::Worker::teardownScript(bool notify)
{
    if (!scriptLoaded())
        return;
    KLOG_INFO(INPA_LOG, "tearing down script");
    if (notify)
        emit m_owner->statusMessage(QStringLiteral("INPA stopped"));
    m_collector->flush();
    m_vm->jobCollector = nullptr;
    m_collector->observer = nullptr;
    {
        QMutexLocker lock(&m_owner->mutex);
        m_owner->currentVm = nullptr;
    }
    delete m_scheduler;
    m_scheduler = nullptr;
    delete m_vm;
    m_vm = nullptr;
    delete m_proxy;
    m_proxy = nullptr;
    delete m_simulator;
    m_simulator = nullptr;
    delete m_bridge;
    m_bridge = nullptr;
    delete m_collector;
    m_collector = nullptr;
    m_hostImports.reset();
    releaseRecorder();
    m_program.reset();
    if (notify)
        emit m_owner->scriptExited();
}

// The GUI thread may be flushing the same recorder: it holds its own reference meanwhile.
void InpaRunnerThread::Worker::releaseRecorder()
{
    if (!m_callRecorder)
        return;
    {
        QMutexLocker lock(&m_owner->mutex);
        m_owner->callRecorder.reset();
    }
    m_callRecorder->flush();
    m_callRecorder.reset();
}

// ---- InpaRunnerThread ----

InpaRunnerThread::InpaRunnerThread(QObject *parent) : QObject(parent), m_thread(new Thread)
{
    m_thread->setObjectName(QStringLiteral("INPA runner"));
    connect(m_thread, &Thread::scriptExited, this, &InpaRunnerThread::scriptExited);
    connect(m_thread, &Thread::frameReady, this, &InpaRunnerThread::frameReady);
    connect(m_thread, &Thread::statusMessage, this, &InpaRunnerThread::statusMessage);
}

InpaRunnerThread::~InpaRunnerThread()
{
    disconnect(m_thread, nullptr, this, nullptr);
    m_thread->retire();
    m_thread = nullptr;
}

void InpaRunnerThread::setJobRunner(QRunnerThread *runner)
{
    QMutexLocker lock(&m_thread->mutex);
    m_thread->jobRunner = runner;
}

void InpaRunnerThread::startScript(const QString &ipoPath)
{
    const InpaBridgeConfig bridgeConfig = InpaRingBridge::loadConfig();
    {
        QMutexLocker lock(&m_thread->mutex);
        m_thread->ipoPath = ipoPath;
        m_thread->bridgeConfig = bridgeConfig;
        const quint64 seq = ++m_thread->startSeq;
        m_thread->startRequest = Thread::StartPending;
        if (Worker *w = m_thread->worker) {
            // run() took or will not take the request: the queued call starts the script.
            int expected = Thread::StartPending;
            m_thread->startRequest.compare_exchange_strong(expected, Thread::NoStart);
            QMetaObject::invokeMethod(
                w, [w, ipoPath, seq] { w->doStart(ipoPath, seq); }, Qt::QueuedConnection);
            return;
        }
    }
    // No worker yet: a running thread takes the request once it has made one.
    if (!m_thread->isRunning())
        m_thread->start(QThread::InheritPriority);
}

void InpaRunnerThread::stopScript()
{
    bool pendingDropped = false;
    {
        QMutexLocker lock(&m_thread->mutex);
        m_thread->cancelledSeq = m_thread->startSeq;
        int expected = Thread::StartPending;
        pendingDropped = m_thread->startRequest.compare_exchange_strong(expected, Thread::NoStart);
        if (m_thread->currentVm)
            m_thread->currentVm->cancelRequested = true;
    }
    m_thread->postToWorker([](Worker *w) { w->doStopScript(); });
    if (pendingDropped) {
        KLOG_DEBUG(INPA_LOG, "stopScript - pending start dropped");
        emit statusMessage(QStringLiteral("INPA stopped"));
        emit scriptExited();
    }
}

void InpaRunnerThread::sendFKey(int key)
{
    m_thread->postToWorker([key](Worker *w) {
        if (Inpa::MainScheduler *scheduler = w->scheduler())
            scheduler->handleFKey(key);
    });
}

void InpaRunnerThread::setMode(int mode, const QString &simJsonPath)
{
    m_thread->mode = mode == 1 ? 1 : 0;
    QMutexLocker lock(&m_thread->mutex);
    m_thread->simJsonPath = simJsonPath;
}

bool InpaRunnerThread::holdsEdiabasSession() const
{
    return m_thread->holdsClaim;
}

bool InpaRunnerThread::breakEdiabas()
{
    if (!m_thread->holdsClaim)
        return false;
    InpaRealSession::breakEdiabas();
    return true;
}

QThread *InpaRunnerThread::runnerThread() const
{
    return m_thread;
}

bool InpaRunnerThread::isThreadRunning() const
{
    return m_thread->isRunning();
}

bool InpaRunnerThread::waitForRetiredThreads(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    const QList<Thread *> threads = retiredThreads().values();
    for (Thread *t : threads) {
        if (!t->wait(deadline))
            continue;
        retiredThreads().remove(t);
        delete t;
    }
    if (!retiredThreads().isEmpty())
        KLOG_WARN(INPA_LOG, "%lld INPA runner thread(s) still running after %d ms",
                  static_cast<long long>(retiredThreads().size()), timeoutMs);
    return retiredThreads().isEmpty();
}

int InpaRunnerThread::retiredThreadCount()
{
    return int(retiredThreads().size());
}

#include "inparunnerthread.moc"
