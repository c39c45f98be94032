// korvu-js [--library API_LIBRARY] [--settings INI] [--timeout MS] [--json] [--verbose] FILE.js...
// Runs JavaScript files one after another on one script runner, as the Script Console does, and
// prints what they write, their results and their errors. Exit code 0, 1 when a script failed,
// 2 for wrong arguments, 3 when the output could not be written.
#include "base/appsettings.h"
#include "base/runtimelogcontroller.h"
#include "ediabas/ediabasapi.h"
#include "platform/filesizesignal.h"
#include "scripting/scriptanswer.h"
#include "scripting/scriptingservice.h"
#include "scripting/scriptrunner.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

namespace {

void setUpLogging(bool verbose)
{
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    log4cplus::SharedAppenderPtr appender(new log4cplus::ConsoleAppender(true /* stderr */));
    appender->setLayout(RuntimeLogController::escaping(
        std::make_unique<log4cplus::PatternLayout>(LOG4CPLUS_TEXT("%-5p %c: %m%n"))));
    root.addAppender(appender);
    // Results and errors are printed anyway; the log only on demand.
    root.setLogLevel(verbose ? log4cplus::DEBUG_LOG_LEVEL : log4cplus::OFF_LOG_LEVEL);
}

// The errno of the first write of the output that failed; nothing more is written then, and the
// program ends with ExitOutputFailed.
int g_writeError = 0;
constexpr int ExitOutputFailed = 3;

bool printLine(FILE *to, const QString &text)
{
    if (g_writeError != 0)
        return false;
    const QByteArray bytes = text.toUtf8() + '\n';
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to) == size_t(bytes.size()) &&
        std::fflush(to) == 0)
        return true;
    g_writeError = errno != 0 ? errno : EIO;
    std::clearerr(to);
    // Said on stderr, unless that is what failed.
    std::fprintf(stderr, "korvu-js: cannot write the output: %s\n", std::strerror(g_writeError));
    std::fflush(stderr);
    return false;
}

// Lets events run until done answers true.
void waitFor(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(5);
    if (!done())
        loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    FileSizeSignal::ignore();
    // A closed pipe then fails the write with EPIPE, reported as any failed write.
    FileSizeSignal::ignoreBrokenPipe();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs JavaScript files on a Korvu script runner.\n\n"
                       "Exit codes:\n"
                       "  0  every script ran without an error\n"
                       "  1  a script failed\n"
                       "  2  wrong arguments (no file, a file not readable, a bad --timeout,\n"
                       "     a library that does not load)\n"
                       "  3  the output could not be written"));
    parser.addHelpOption();
    const QCommandLineOption libraryOption(QStringLiteral("library"),
                                           QStringLiteral("The EDIABAS API library to load."),
                                           QStringLiteral("path"));
    const QCommandLineOption settingsOption(
        QStringLiteral("settings"),
        QStringLiteral("The settings file to use instead of korvu.ini beside the program."),
        QStringLiteral("path"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                           QStringLiteral("Time limit of a script in ms (0: none)."),
                                           QStringLiteral("ms"));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"), QStringLiteral("One JSON line per file: file, console, result, error."));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           QStringLiteral("Log at DEBUG to stderr."));
    parser.addOptions({libraryOption, settingsOption, timeoutOption, jsonOption, verboseOption});
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("JavaScript files to run in order."),
                                 QStringLiteral("FILE.js..."));
    parser.process(app);
    const QStringList files = parser.positionalArguments();
    if (files.isEmpty()) {
        std::fprintf(stderr, "%s", qUtf8Printable(parser.helpText()));
        return 2;
    }
    setUpLogging(parser.isSet(verboseOption));

    if (parser.isSet(settingsOption))
        AppSettings::instance().setFileName(QFileInfo(parser.value(settingsOption)).absoluteFilePath());

    if (parser.isSet(libraryOption)) {
        const QString path = QFileInfo(parser.value(libraryOption)).absoluteFilePath();
        if (!EdiabasApi::setLibraryPath(path) || !EdiabasApi::load()) {
            printLine(stderr, QStringLiteral("korvu-js: %1").arg(EdiabasApi::loadError()));
            return 2;
        }
    }

    const bool json = parser.isSet(jsonOption);
    ScriptRunner runner;
    if (parser.isSet(timeoutOption)) {
        bool ok = false;
        const int ms = parser.value(timeoutOption).toInt(&ok);
        if (!ok || ms < 0) {
            printLine(stderr, QStringLiteral("korvu-js: --timeout needs a number of ms (0: none)"));
            return 2;
        }
        runner.setTimeLimitMs(ms);
    }

    // Each JSON line within the bound of a script's answer over MCP, with the same marks.
    std::optional<ScriptAnswer> console;
    QObject::connect(&runner, &ScriptRunner::consoleOutput, &runner, [&](const QString &line) {
        if (json) {
            if (console)
                console->addConsoleLine(line);
        } else if (!printLine(stdout, line))
            runner.stop(); // its output goes nowhere
    });
    bool anyFailed = false;
    for (const QString &file : files) {
        if (g_writeError != 0)
            break;
        QFile source(file);
        if (!source.open(QIODevice::ReadOnly)) {
            printLine(stderr, QStringLiteral("korvu-js: cannot read %1: %2").arg(file, source.errorString()));
            return 2;
        }
        const QString code = QString::fromUtf8(source.readAll());
        if (json)
            console.emplace(ScriptingService::scriptAnswerTextBytes() - ScriptText::jsonBytes(file),
                            ScriptText::Form::Json, ScriptingService::MaxConsoleLines);
        bool done = false;
        QString result;
        QString error;
        bool failed = false;
        const QMetaObject::Connection ok =
            QObject::connect(&runner, &ScriptRunner::scriptCompleted, &runner, [&](const QString &text) {
                result = text;
                done = true;
            });
        const QMetaObject::Connection bad =
            QObject::connect(&runner, &ScriptRunner::scriptFailed, &runner, [&](const QString &text) {
                error = text;
                failed = true;
                done = true;
            });
        runner.runScript(code.isEmpty() ? QStringLiteral("undefined") : code);
        waitFor([&] { return done; });
        // Callbacks of asynchronous jobs belong to the file that started them.
        waitFor([&] { return runner.pendingAsyncJobs() == 0; });
        runner.flushConsole();
        QObject::disconnect(ok);
        QObject::disconnect(bad);
        anyFailed = anyFailed || failed;
        if (g_writeError != 0)
            break;
        if (json) {
            const ScriptAnswer::Texts texts =
                console->fit(result, failed ? QStringList{error} : QStringList());
            const QJsonObject line{
                {QStringLiteral("file"), file},
                {QStringLiteral("console"), QJsonArray::fromStringList(texts.console)},
                {QStringLiteral("result"), failed ? QJsonValue() : QJsonValue(texts.returnValue)},
                {QStringLiteral("error"), failed ? QJsonValue(texts.errors.value(0)) : QJsonValue()}};
            printLine(stdout, QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)));
        } else if (failed) {
            printLine(stderr, QStringLiteral("Error: %1").arg(error));
        } else {
            printLine(stdout, QStringLiteral("Result: %1").arg(result));
        }
    }
    // The script's EDIABAS session ends with its thread, before the process does.
    if (!runner.finish(30000))
        printLine(stderr, QStringLiteral("korvu-js: the script thread did not end"));
    if (g_writeError != 0)
        return ExitOutputFailed;
    return anyFailed ? 1 : 0;
}
