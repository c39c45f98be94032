#include "scripting/scriptthread.h"

#include "base/klog.h"
#include "base/logtext.h"
#include "platform/processmemory.h"
#include "scripting/jobrunner.h"
#include "scripting/scriptconsole.h"
#include "scripting/scriptingservice.h"
#include "scripting/scriptservicebridge.h"
#include "scripting/scriptsession.h"
#include "scripting/scripttext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJSEngine>
#include <QJSValue>

#include <memory>

namespace {

const char *const Log = "scripting";

// The globals scripts see. jobRunner/ecu and scripting are plain objects with exactly the public
// invokable methods of the job runner and the service, each forwarding to a native kept in this
// closure: the natives' other members (deleteLater, objectName, signals) stay out of reach. Every
// native method is bound here, before any script runs, and what the functions below call at run
// time is taken here too: a script that replaces Function.prototype.call or the like never gets a
// native handed to it. An error raised inside these functions (by a native or by the engine) is
// given the line of the script that called them. Answers this file's name as the engine knows it.
const char *const Bootstrap = R"JS((function (runnerNative, serviceBridge, consoleNative, runnerMethods,
                                              serviceMethods, global, maxLineChars) {
    'use strict';
    var ownFile = new Error().fileName;
    var uncurry = Function.prototype.bind.bind(Function.prototype.call);
    var apply = Reflect.apply;
    var split = uncurry(String.prototype.split);
    var frame = uncurry(RegExp.prototype.exec, /@([^@]*):(\d+)$/);
    var toJson = JSON.stringify;
    var fromJson = JSON.parse;
    var slice = uncurry(Array.prototype.slice);
    var join = uncurry(Array.prototype.join);
    var substring = uncurry(String.prototype.substring);
    var toText = String;
    var ErrorType = Error;
    // The line of the innermost caller outside this file, or none.
    function relocated(e) {
        if (!(e instanceof ErrorType) || e.fileName !== ownFile)
            return e;
        var frames = split(toText(e.stack), '\n');
        var line, file;
        for (var i = 0; i < frames.length; ++i) {
            var m = frame(frames[i]);
            if (m && m[1] !== ownFile) {
                file = m[1];
                line = +m[2];
                break;
            }
        }
        e.fileName = file;
        e.lineNumber = line;
        return e;
    }
    function facade(names, forward) {
        var object = {};
        names.forEach(function (name) {
            object[name] = forward(name);
        });
        return Object.freeze(object);
    }
    // Calls method with exactly the arguments given (the count picks among default arguments).
    function forwarder(method) {
        return function () {
            var a = arguments;
            try {
                switch (a.length) {
                case 0: return method();
                case 1: return method(a[0]);
                case 2: return method(a[0], a[1]);
                case 3: return method(a[0], a[1], a[2]);
                case 4: return method(a[0], a[1], a[2], a[3]);
                case 5: return method(a[0], a[1], a[2], a[3], a[4]);
                default: return apply(method, undefined, a);
                }
            } catch (e) {
                throw relocated(e);
            }
        };
    }
    function stringify(x) {
        if (typeof x === 'object' && x !== null) {
            try {
                return toJson(x, null, 2);
            } catch (e) {
                return toText(x);
            }
        }
        return toText(x);
    }
    // Each native method is looked up once: a lookup on the native costs more than the call.
    var runner = facade(runnerMethods, function (name) {
        return forwarder(runnerNative[name].bind(runnerNative));
    });
    global.jobRunner = runner;
    global.ecu = runner;
    var callService = serviceBridge.call.bind(serviceBridge);
    var takeAnswer = serviceBridge.takeAnswer.bind(serviceBridge);
    global.scripting = facade(serviceMethods, function (name) {
        return function () {
            try {
                // A large answer comes built, not as text.
                var text = callService(name, toJson(slice(arguments)));
                return text ? fromJson(text) : takeAnswer();
            } catch (e) {
                throw relocated(e);
            }
        };
    });
    var nativeLog = consoleNative.log.bind(consoleNative);
    var nativeLogCut = consoleNative.logCut.bind(consoleNative);
    global.console = {
        log: function () {
            try {
                var parts = [];
                for (var i = 0; i < arguments.length; ++i)
                    parts[i] = stringify(arguments[i]);
                var line = join(parts, ' ');
                // A long line leaves the engine cut: the console keeps no more of it anyway.
                if (line.length > maxLineChars)
                    nativeLogCut(substring(line, 0, maxLineChars), line.length);
                else
                    nativeLog(line);
            } catch (e) {
                throw relocated(e);
            }
        }
    };
    global.print = function () {
        try {
            console.log.apply(console, arguments);
        } catch (e) {
            throw relocated(e);
        }
    };
    // The first n characters of a value's text and the text's length, for the natives.
    function head(x, n) {
        var s = typeof x === 'string' ? x : toText(x);
        return s.length > n ? [substring(s, 0, n), s.length] : [s, s.length];
    }
    return { file: ownFile, head: head };
}))JS";

// The name the globals above are evaluated under: frames in it are not the script's.
const char *const BootstrapFile = "korvu-globals.js";

thread_local ScriptThread *t_current = nullptr;

// Before main, while the process has one thread: the engine reads the size once, when the first
// one is made.
void sizeEngineStacks()
{
    if (sizeof(void *) >= 8 && !qEnvironmentVariableIsSet("QV4_JS_MAX_STACK_SIZE"))
        qputenv("QV4_JS_MAX_STACK_SIZE", QByteArray::number(ScriptThread::EngineStackBytes));
}
Q_CONSTRUCTOR_FUNCTION(sizeEngineStacks)

QString threadId()
{
    return QStringLiteral("0x%1").arg(quintptr(QThread::currentThreadId()), 0, 16);
}

// The line of the innermost frame of a stack trace ("function:line:column:file") that is not in
// skippedFile, 0 when there is none.
int lineOf(const QStringList &stack, const QString &skippedFile)
{
    for (const QString &frame : stack) {
        if (skippedFile.isEmpty() || frame.section(QLatin1Char(':'), 3) != skippedFile)
            return frame.section(QLatin1Char(':'), 1, 1).toInt();
    }
    return 0;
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

void ScriptThread::interruptEvaluation(quint64 token, bool renewEngine)
{
    QMutexLocker lock(&m_mutex);
    if (!m_engine || token == 0 || m_running != token)
        return;
    m_engine->setInterrupted(true);
    m_interrupted = true;
    m_renew = m_renew || renewEngine;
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
            m_renew = true;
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
        // What a stopped script built goes back to the system once it returns.
        m_renew = m_renew || m_running != 0;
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

void ScriptThread::consoleLog(const QString &msg, qint64 length)
{
    KLOG_DEBUG(Log, "JS console: %s", KLOG_TEXT(msg));
    length = qMax(length, qint64(msg.size()));
    bool announce = false;
    {
        QMutexLocker lock(&m_consoleMutex);
        // A script logging in a loop must not fill the memory or the owner's event queue: the owner
        // takes a batch at most every 50 ms, and what does not fit in one is counted. A line longer
        // than the room left is cut to it.
        const QString line = m_console.size() < MaxConsoleLines
                                 ? ScriptText::fitChars(msg, length, MaxConsoleChars - m_consoleChars)
                                 : QString();
        if (!line.isEmpty() || (length == 0 && m_consoleChars < MaxConsoleChars)) {
            m_console.append({line, QString(), false});
            m_consoleChars += qMax(qsizetype(1), line.size());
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
    return ProcessMemory::residentBytes();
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
        m_renew = false;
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

bool ScriptThread::deliverPostedEvents()
{
    if (m_jobRunner->pendingAsyncJobs() == 0) {
        QCoreApplication::sendPostedEvents();
        return true;
    }
    // Callbacks are script code: the limits apply to them as well.
    const quint64 token = beginEvaluation();
    QCoreApplication::sendPostedEvents();
    endEvaluation(token);
    endHeldStretch();
    return renewIfStopped();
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

void ScriptThread::setUpEngine()
{
    auto *engine = new QJSEngine;
    engine->installExtensions(QJSEngine::ConsoleExtension);
    auto *runner = new JobRunner(m_session);
    runner->setEngine(engine);
    runner->setWakeUp([this] { wakeUp(); });
    m_consoleNative =
        new ScriptConsole([this](const QString &line, qint64 length) { consoleLog(line, length); });
    ScriptingService *service = ScriptingService::instance();
    m_bridge = new ScriptServiceBridge(service, engine);
    // The engine never deletes what it wraps: the thread deletes these.
    for (QObject *native : {static_cast<QObject *>(runner), static_cast<QObject *>(m_bridge),
                            static_cast<QObject *>(m_consoleNative)})
        QJSEngine::setObjectOwnership(native, QJSEngine::CppOwnership);
    const QJSValue made =
        engine->evaluate(QString::fromUtf8(Bootstrap), QString::fromLatin1(BootstrapFile))
            .call({engine->newQObject(runner), engine->newQObject(m_bridge),
                   engine->newQObject(m_consoleNative),
                   engine->toScriptValue(ScriptServiceBridge::methodNames(runner->metaObject())),
                   engine->toScriptValue(ScriptServiceBridge::methodNames(service->metaObject())),
                   engine->globalObject(), double(MaxConsoleChars)});
    if (made.isError()) {
        KLOG_ERROR(Log, "script globals not set up: %s", KLOG_TEXT(made.toString()));
    } else {
        m_globalsFile = made.property(QStringLiteral("file")).toString();
        m_head = made.property(QStringLiteral("head"));
    }
    connect(
        runner, &JobRunner::jobCompleted, runner,
        [this](const QString &jobName, const QString &result) { jobFinished(jobName, result); },
        Qt::DirectConnection);
    QMutexLocker lock(&m_mutex);
    m_engine = engine;
    m_jobRunner = runner;
    if (m_stopping)
        engine->setInterrupted(true);
}

void ScriptThread::tearDownEngine(const std::function<void()> &beforeEngine)
{
    QJSEngine *engine = nullptr;
    JobRunner *runner = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        std::swap(engine, m_engine);
        std::swap(runner, m_jobRunner);
    }
    // The runner first: its callbacks hold values of the engine.
    delete runner;
    m_head = QJSValue();
    delete m_bridge;
    m_bridge = nullptr;
    delete m_consoleNative;
    m_consoleNative = nullptr;
    if (beforeEngine)
        beforeEngine();
    delete engine;
}

bool ScriptThread::renewIfStopped()
{
    bool renew = false;
    {
        QMutexLocker lock(&m_mutex);
        std::swap(renew, m_renew);
    }
    if (!renew)
        return true;
    // What the stopped script built may be most of the process: the engine goes with all of it,
    // and the allocator hands the freed pages back.
    const qint64 before = residentBytes();
    tearDownEngine();
    ProcessMemory::releaseFreed();
    const qint64 after = residentBytes();
    KLOG_INFO(Log, "stopped script's engine dropped: resident memory %lld MiB, was %lld MiB", after >> 20,
              before >> 20);
    {
        QMutexLocker lock(&m_mutex);
        if (m_stopping)
            return false;
    }
    setUpEngine();
    emit engineRenewed();
    return true;
}

QString ScriptThread::errorMessage(const QJSValue &error, const QStringList &stack) const
{
    int line = 0;
    QString text = textOf(error, MaxErrorBytes - 100).value_or(QString());
    if (text.isNull())
        text = error.toString(); // its conversion threw, or the engine is interrupted
    if (error.isError()) {
        // An error raised in the globals' functions that did not pass their catch (none should)
        // takes the line of the script's frame below them.
        line =
            !m_globalsFile.isEmpty() && error.property(QStringLiteral("fileName")).toString() == m_globalsFile
                ? lineOf(stack, m_globalsFile)
                : error.property(QStringLiteral("lineNumber")).toInt();
    } else {
        // A thrown value that is no Error object is a failure as well.
        line = lineOf(stack, m_globalsFile);
        text.prepend(QStringLiteral("Uncaught "));
    }
    // An interrupted evaluation has no line.
    return line > 0 ? QStringLiteral("Script error at line %1: %2").arg(line).arg(text)
                    : QStringLiteral("Script error: %1").arg(text);
}

std::optional<QString> ScriptThread::textOf(const QJSValue &value, qint64 maxBytes) const
{
    if (!m_head.isCallable())
        return std::nullopt;
    // At most maxBytes characters leave the engine: each takes a byte at least.
    const QJSValue cut = m_head.call({value, double(maxBytes)});
    if (cut.isError() || !cut.isArray())
        return std::nullopt;
    return ScriptText::fitJson(cut.property(0).toString(), qint64(cut.property(1).toNumber()), maxBytes);
}

QString ScriptThread::resultText(const QJSValue &value, QString *failure) const
{
    if (std::optional<QString> text = textOf(value, MaxResultBytes))
        return *text;
    // Only an interruption stops the cut of a text.
    *failure =
        errorMessage(m_engine->newErrorObject(QJSValue::GenericError, QStringLiteral("Interrupted")), {});
    return QString();
}

void ScriptThread::run()
{
    KLOG_INFO(Log, "ScriptThread started on thread %s", qUtf8Printable(threadId()));
    t_current = this;
    m_session = std::make_shared<ScriptSession>(QStringLiteral("Script"));
    ScriptSession::setCurrent(m_session.get());
    setUpEngine();
    emit threadReady();
    KLOG_INFO(Log, "ScriptThread ready");

    quint64 number = 0;
    while (!isInterruptionRequested()) {
        if (!deliverPostedEvents())
            break;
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
            m_engine->collectGarbage();
            emit garbageCollected();
        }
        if (script.isEmpty())
            continue;
        ++number;
        KLOG_INFO(Log, "Executing script #%llu (%d chars) on thread %s", number, int(script.size()),
                  qUtf8Printable(threadId()));
        m_jobRunner->beginRun();
        const quint64 token = beginEvaluation();
        QStringList stack;
        const QJSValue result = m_engine->evaluate(script, QString(), 1, &stack);
        QString failure;
        QString text;
        if (result.isError() || !stack.isEmpty()) {
            failure = errorMessage(result, stack);
        } else if (result.isObject() || result.isArray()) {
            // A toJSON of the result is script code too: still under the limits, and what it
            // throws is the script's failure, not its result.
            const QJSValue json = m_engine->evaluate(QStringLiteral("JSON.stringify")).call({result});
            if (m_engine->isInterrupted())
                failure = errorMessage(
                    m_engine->newErrorObject(QJSValue::GenericError, QStringLiteral("Interrupted")), {});
            else if (json.isString())
                text = resultText(json, &failure);
            else if (json.isUndefined())
                text = json.toString();
            else
                failure = errorMessage(json, {});
        } else if (result.isString()) {
            text = resultText(result, &failure);
        } else {
            text = result.toString();
        }
        endEvaluation(token);
        endHeldStretch(); // before the result, so its receiver finds the session free
        if (!failure.isEmpty()) {
            KLOG_ERROR(Log, "Script #%llu error: %s", number, KLOG_TEXT(failure));
            emit scriptError(failure);
        } else {
            KLOG_INFO(Log, "Script #%llu finished, result length=%d", number, int(text.size()));
            emit scriptFinished(text);
        }
        if (!renewIfStopped())
            break;
    }

    KLOG_INFO(Log, "ScriptThread shutting down");
    // The session goes back before the engine, whose deletion can take long: a runner's owner
    // waits only briefly for this thread.
    tearDownEngine([this] { m_session->endStretch(); });
    ScriptSession::setCurrent(nullptr);
    m_session.reset();
    t_current = nullptr;
}
