#pragma once
// Running scripts on a ScriptRunner from a test and collecting what comes back (header-only).
#include "scripting/scriptrunner.h"

#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

struct ScriptOutcome
{
    bool finished = false; // an answer came at all
    bool ok = false;       // scriptCompleted rather than scriptFailed
    QString text;          // the result or the error
    QStringList console;
};

// Collects every console line of a runner.
class ConsoleLines : public QObject
{
public:
    explicit ConsoleLines(ScriptRunner &runner)
    {
        connect(&runner, &ScriptRunner::consoleOutput, this, [this](const QString &line) { lines << line; });
    }
    QStringList lines;
};

// Runs code and waits for its answer, then for the callbacks of its asynchronous jobs.
inline ScriptOutcome runScript(ScriptRunner &runner, const QString &code, int timeoutMs = 20000)
{
    ConsoleLines console(runner);
    ScriptOutcome out;
    QObject context;
    QObject::connect(&runner, &ScriptRunner::scriptCompleted, &context, [&](const QString &text) {
        out = {true, true, text, {}};
    });
    QObject::connect(&runner, &ScriptRunner::scriptFailed, &context, [&](const QString &text) {
        out = {true, false, text, {}};
    });
    runner.runScript(code);
    (void)QTest::qWaitFor([&] { return out.finished; }, timeoutMs);
    (void)QTest::qWaitFor([&] { return runner.pendingAsyncJobs() == 0; }, timeoutMs);
    runner.flushConsole();
    out.console = console.lines;
    return out;
}
