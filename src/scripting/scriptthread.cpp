#include "scripting/scriptthread.h"

#include "base/klog.h"
#include "base/logtext.h"
#include "scripting/jobrunner.h"
#include "scripting/scriptconsole.h"
#include "scripting/scriptingservice.h"
#include "scripting/scriptservicebridge.h"
#include "scripting/scriptsession.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJSEngine>

#include <memory>

#include <unistd.h>

namespace {

const char *const Log = "scripting";

// The globals scripts see. jobRunner/ecu and scripting are plain objects with exactly the public
// invokable methods of the job runner and the service, each forwarding to a native kept in this
// closure: the natives' other members (destroy, objectName, signals) stay out of reach.
const char *const Bootstrap = R"JS((function (runnerNative, serviceBridge, consoleNative, runnerMethods,
                                              serviceMethods, global) {
    'use strict';
    function facade(names, forward) {
        var object = {};
        names.forEach(function (name) {
            object[name] = forward(name);
        });
        return Object.freeze(object);
    }
    // Calls method with exactly the arguments given (the count picks among default arguments);
    // call with listed arguments is much cheaper in the engine than apply.
    function forwarder(target, method) {
        return function () {
            var a = arguments;
            switch (a.length) {
            case 0: return method.call(target);
            case 1: return method.call(target, a[0]);
            case 2: return method.call(target, a[0], a[1]);
            case 3: return method.call(target, a[0], a[1], a[2]);
            case 4: return method.call(target, a[0], a[1], a[2], a[3]);
            case 5: return method.call(target, a[0], a[1], a[2], a[3], a[4]);
            default: return method.apply(target, a);
            }
        };
    }
    function stringify(x) {
        if (typeof x === 'object' && x !== null) {
            try {
                return JSON.stringify(x, null, 2);
            } catch (e) {
                return String(x);
            }
        }
        return String(x);
    }
    // Each native method is looked up once: a lookup on the native costs more than the call.
    var runner = facade(runnerMethods, function (name) {
        return forwarder(runnerNative, runnerNative[name]);
    });
    global.jobRunner = runner;
    global.ecu = runner;
    var callService = serviceBridge.call;
    global.scripting = facade(serviceMethods, function (name) {
        return function () {
            return JSON.parse(callService.call(serviceBridge, name, JSON.stringify(Array.prototype.slice.call(arguments))));
        };
    });
    var nativeLog = consoleNative.log;
    global.console = {
        log: function () {
            var parts = [];
            for (var i = 0; i < arguments.length; ++i)
                parts.push(stringify(arguments[i]));
            nativeLog.call(consoleNative, parts.join(' '));
        }
    };
    global.print = function () {
        console.log.apply(console, arguments);
    };
}))JS";

thread_local ScriptThread *t_current = nullptr;

QString threadId()
{
    return QStringLiteral("0x%1").arg(quintptr(QThread::currentThreadId()), 0, 16);
}

// The line of a thrown value from the first entry of a stack trace ("function:line:column:file").
int lineOf(const QStringList &stack)
{
    return stack.isEmpty() ? 0 : stack.first().section(QLatin1Char(':'), 1, 1).toInt();
}

} // namespace

ScriptThread::ScriptThread(QObject *parent) : QThread(parent) {}

ScriptThread::~ScriptThread()
{
    stop();
    wait();
}

void ScriptThread::setPendingScript(const QString &script)
{
    bool replaced = false;
    {
        QMutexLocker lock(&m_mutex);
        replaced = !m_pendingScript.isEmpty();
        m_pendingScript = script;
        m_woken = true;
        m_wake.wakeOne();
    }
    if (replaced) {
        KLOG_WARN(Log, "a waiting script was replaced by a newer one before it ran");
        emit scriptError(QStringLiteral("Script not run: replaced by a newer script"));
    }
}

void ScriptThread::interruptEvaluation(quint64 token)
{
    QMutexLocker lock(&m_mutex);
    if (!m_engine || token == 0 || m_running != token)
        return;
    m_engine->setInterrupted(true);
    m_interrupted = true;
}

quint64 ScriptThread::cancel()
{
    bool dropped = false;
    quint64 interrupted = 0;
    {
        QMutexLocker lock(&m_mutex);
        dropped = !m_pendingScript.isEmpty();
        m_pendingScript.clear();
        if (m_engine && m_running != 0) {
            m_engine->setInterrupted(true);
            m_interrupted = true;
            interrupted = m_running;
        }
    }
    if (dropped) {
        KLOG_INFO(Log, "a waiting script was dropped: stopped");
        emit scriptError(QStringLiteral("Script not run: stopped"));
    }
    return interrupted;
}

void ScriptThread::stop()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_pendingScript.clear();
        if (m_engine)
            m_engine->setInterrupted(true);
        m_woken = true;
        m_wake.wakeAll();
    }
    requestInterruption();
}

QList<ScriptThread::ConsoleEntry> ScriptThread::takeConsoleLines(qint64 *dropped)
{
    QMutexLocker lock(&m_consoleMutex);
    QList<ConsoleEntry> lines;
    lines.swap(m_console);
    if (dropped)
        *dropped = m_consoleDropped;
    m_consoleChars = 0;
    m_consoleDropped = 0;
    m_consoleAnnounced = false;
    return lines;
}

int ScriptThread::pendingAsyncJobs() const
{
    QMutexLocker lock(&m_mutex);
    return m_jobRunner ? m_jobRunner->pendingAsyncJobs() : 0;
}

void ScriptThread::requestGarbageCollection()
{
    QMutexLocker lock(&m_mutex);
    m_collectGarbage = true;
    m_woken = true;
    m_wake.wakeOne();
}

ScriptThread *ScriptThread::current()
{
    return t_current;
}

bool ScriptThread::evaluationInterrupted() const
{
    QMutexLocker lock(&m_mutex);
    return m_interrupted || m_stopping;
}

void ScriptThread::consoleLog(const QString &msg)
{
    KLOG_DEBUG(Log, "JS console: %s", KLOG_TEXT(msg));
    bool announce = false;
    {
        QMutexLocker lock(&m_consoleMutex);
        // A script logging in a loop must not fill the memory or the owner's event queue: the owner
        // takes a batch at most every 50 ms, and what does not fit in one is counted.
        if (m_console.size() < MaxConsoleLines &&
            (m_console.isEmpty() || m_consoleChars + msg.size() <= MaxConsoleChars)) {
            m_console.append({msg, QString(), false});
            m_consoleChars += msg.size();
        } else {
            ++m_consoleDropped;
        }
        announce = !m_consoleAnnounced;
        m_consoleAnnounced = true;
    }
    if (announce)
        emit consoleLinesWaiting();
}

void ScriptThread::jobFinished(const QString &jobName, const QString &result)
{
    bool announce = false;
    {
        QMutexLocker lock(&m_consoleMutex);
        // Jobs are paced by EDIABAS: they are kept even when the lines around them are not.
        m_console.append({result, jobName, true});
        m_consoleChars += result.size();
        announce = !m_consoleAnnounced;
        m_consoleAnnounced = true;
    }
    if (announce)
        emit consoleLinesWaiting();
}

void ScriptThread::wakeUp()
{
    QMutexLocker lock(&m_mutex);
    m_woken = true;
    m_wake.wakeOne();
}

qint64 ScriptThread::residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.read(128).split(' ');
    bool ok = false;
    const qint64 pages = fields.size() > 1 ? fields.at(1).toLongLong(&ok) : 0;
    static const qint64 pageSize = ::sysconf(_SC_PAGESIZE);
    return ok && pageSize > 0 ? pages * pageSize : -1;
}

quint64 ScriptThread::beginEvaluation()
{
    m_residentAtStart.storeRelaxed(residentBytes());
    quint64 token = 0;
    {
        QMutexLocker lock(&m_mutex);
        token = ++m_nextToken;
        m_running = token;
        m_interrupted = false;
    }
    emit evaluationStarted(token, QDateTime::currentMSecsSinceEpoch());
    return token;
}

void ScriptThread::endEvaluation(quint64 token)
{
    {
        QMutexLocker lock(&m_mutex);
        m_running = 0;
        // Re-armed for the next evaluation, unless the thread is ending.
        if (m_interrupted && !m_stopping && m_engine)
            m_engine->setInterrupted(false);
        m_interrupted = false;
    }
    emit evaluationEnded(token);
}

void ScriptThread::deliverPostedEvents()
{
    if (m_jobRunner->pendingAsyncJobs() == 0) {
        QCoreApplication::sendPostedEvents();
        return;
    }
    // Callbacks are script code: the time limit applies to them as well.
    const quint64 token = beginEvaluation();
    QCoreApplication::sendPostedEvents();
    endEvaluation(token);
    endHeldStretch();
}

void ScriptThread::endHeldStretch()
{
    ScriptSession *session = ScriptSession::current();
    if (!m_endStretch.loadRelaxed() || !session || !session->inStretch() ||
        m_jobRunner->pendingAsyncJobs() > 0)
        return;
    if (!session->endStretch())
        return;
    KLOG_INFO(Log, "script ended holding the EDIABAS session: session ended");
    consoleLog(QStringLiteral("EDIABAS session ended: the script ended without apiEnd(); the job runner "
                              "polls again"));
}

void ScriptThread::run()
{
    KLOG_INFO(Log, "ScriptThread started on thread %s", qUtf8Printable(threadId()));
    t_current = this;
    auto session = std::make_shared<ScriptSession>(QStringLiteral("Script"));
    ScriptSession::setCurrent(session.get());

    auto *engine = new QJSEngine;
    engine->installExtensions(QJSEngine::ConsoleExtension);
    auto *runner = new JobRunner(session);
    runner->setEngine(engine);
    runner->setWakeUp([this] { wakeUp(); });
    auto *console = new ScriptConsole([this](const QString &line) { consoleLog(line); });
    ScriptingService *service = ScriptingService::instance();
    auto *bridge = new ScriptServiceBridge(service, engine);
    // The engine never deletes what it wraps: the thread deletes these.
    for (QObject *native :
         {static_cast<QObject *>(runner), static_cast<QObject *>(bridge), static_cast<QObject *>(console)})
        QJSEngine::setObjectOwnership(native, QJSEngine::CppOwnership);
    const QJSValue made =
        engine->evaluate(QString::fromUtf8(Bootstrap))
            .call({engine->newQObject(runner), engine->newQObject(bridge), engine->newQObject(console),
                   engine->toScriptValue(ScriptServiceBridge::methodNames(runner->metaObject())),
                   engine->toScriptValue(ScriptServiceBridge::methodNames(service->metaObject())),
                   engine->globalObject()});
    if (made.isError())
        KLOG_ERROR(Log, "script globals not set up: %s", KLOG_TEXT(made.toString()));
    connect(
        runner, &JobRunner::jobCompleted, runner,
        [this](const QString &jobName, const QString &result) { jobFinished(jobName, result); },
        Qt::DirectConnection);
    {
        QMutexLocker lock(&m_mutex);
        m_engine = engine;
        m_jobRunner = runner;
        if (m_stopping)
            engine->setInterrupted(true);
    }
    emit threadReady();
    KLOG_INFO(Log, "ScriptThread ready");

    quint64 number = 0;
    while (!isInterruptionRequested()) {
        deliverPostedEvents();
        QString script;
        bool collect = false;
        {
            QMutexLocker lock(&m_mutex);
            if (m_pendingScript.isEmpty() && !m_woken && !m_stopping)
                m_wake.wait(&m_mutex, 100);
            m_woken = false;
            if (m_stopping)
                break;
            script.swap(m_pendingScript);
            std::swap(collect, m_collectGarbage);
        }
        if (collect) {
            engine->collectGarbage();
            emit garbageCollected();
        }
        if (script.isEmpty())
            continue;
        ++number;
        KLOG_INFO(Log, "Executing script #%llu (%d chars) on thread %s", number, int(script.size()),
                  qUtf8Printable(threadId()));
        runner->beginRun();
        const quint64 token = beginEvaluation();
        QStringList stack;
        const QJSValue result = engine->evaluate(script, QString(), 1, &stack);
        endEvaluation(token);
        endHeldStretch(); // before the result, so its receiver finds the session free
        if (result.isError() || !stack.isEmpty()) {
            const QString message = result.isError()
                                        ? QStringLiteral("Script error at line %1: %2")
                                              .arg(result.property(QStringLiteral("lineNumber")).toInt())
                                              .arg(result.toString())
                                        // A thrown value that is no Error object is a failure as well.
                                        : QStringLiteral("Script error at line %1: Uncaught %2")
                                              .arg(lineOf(stack))
                                              .arg(result.toString());
            KLOG_ERROR(Log, "Script #%llu error: %s", number, KLOG_TEXT(message));
            emit scriptError(message);
            continue;
        }
        QString text;
        if (result.isObject() || result.isArray())
            text = engine->evaluate(QStringLiteral("JSON.stringify")).call({result}).toString();
        else
            text = result.toString();
        KLOG_INFO(Log, "Script #%llu finished, result length=%d", number, int(text.size()));
        emit scriptFinished(text);
    }

    KLOG_INFO(Log, "ScriptThread shutting down");
    {
        QMutexLocker lock(&m_mutex);
        m_engine = nullptr;
        m_jobRunner = nullptr;
    }
    delete runner;
    delete bridge;
    delete console;
    session->endStretch();
    ScriptSession::setCurrent(nullptr);
    delete engine;
    t_current = nullptr;
}
