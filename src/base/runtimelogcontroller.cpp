/*
 * Sets up log4cplus for the process and holds the wanted level of each category. init either reads
 * log4cplus.properties from the log directory or attaches a console appender and a rolling file
 * appender. Either way each layout ends up wrapped in an EscapingLayout, so messages pass
 * escapeLogMessage before formatting. The constructor fills m_categoryLevels with defaults;
 * applyLevels pushes all of them to their loggers and setCategoryLevel pushes one. While logging
 * is disabled, the root and every known category are OFF.
 */
#include "runtimelogcontroller.h"
#include "logtext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtDebug>

#include <log4cplus/configurator.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <log4cplus/spi/appenderattachable.h>
#include <log4cplus/spi/loggingevent.h>

#include <sstream>
#include <string_view>
#include <type_traits>

namespace {
log4cplus::tstring toT(const QString &s)
{
    // toStdString yields UTF-8, matching the byte-string tstring asserted below.
    return LOG4CPLUS_STRING_TO_TSTRING(s.toStdString());
}

// Categories that start at DEBUG; other built-in categories start at WARN unless listed as INFO
// below.
const QStringList kDebugCategories = {QStringLiteral("ediabas"), QStringLiteral("ecudetectworker"),
                                      QStringLiteral("ecudetectwindow"), QStringLiteral("portpicker")};
// Scripts write through these: every call at DEBUG would fill the disk.
const QStringList kInfoCategories = {QStringLiteral("inpaengine")};

// The pattern layout with a bound on each line: a rolling file is checked against its cap only
// between lines, so one line can carry it that much further and no more.
class BoundedPatternLayout : public log4cplus::PatternLayout
{
public:
    using PatternLayout::PatternLayout;

    void formatAndAppend(log4cplus::tostream &output,
                         const log4cplus::spi::InternalLoggingEvent &event) override
    {
        // The line is formatted into a buffer first so its length is known before anything reaches
        // the output.
        log4cplus::tostringstream line;
        PatternLayout::formatAndAppend(line, event);
        const log4cplus::tstring text = line.str();
        const std::size_t cap = std::size_t(RuntimeLogController::MaxLineBytes);
        if (text.size() <= cap) {
            output << text;
            return;
        }
        // Four bytes stay free for "...\n", so a cut line holds at most cap bytes. Stepping back
        // over continuation bytes stops on a character's first byte, which is dropped too.
        // Example: if cap - 4 falls on the third byte of a three-byte character, cut moves back
        // two and the whole character goes.
        std::size_t cut = cap - 4;
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        output.write(text.data(), std::streamsize(cut));
        output << LOG4CPLUS_TEXT("...\n");
    }
};

// Both layouts treat messages as bytes, so a wide-character build does not compile.
static_assert(std::is_same_v<log4cplus::tstring, std::string>, "messages are UTF-8");

// Hands every layout the message as korvu::escapeLogMessage writes it: whatever a call formats,
// it can neither start a line of its own nor garble the file's encoding. Messages that need no
// change (nearly all) go through untouched. Beyond maxMessageBytes a message is passed on cut
// there, for a layout that cuts its lines anyway.
class EscapingLayout : public log4cplus::Layout
{
public:
    // The default npos means no cut, since no message is longer.
    explicit EscapingLayout(std::unique_ptr<log4cplus::Layout> inner,
                            std::size_t maxMessageBytes = std::string::npos)
        : m_inner(std::move(inner)), m_maxMessageBytes(maxMessageBytes)
    {
    }

    void formatAndAppend(log4cplus::tostream &output,
                         const log4cplus::spi::InternalLoggingEvent &event) override
    {
        std::string_view message(event.getMessage());
        const bool cut = message.size() > m_maxMessageBytes;
        if (cut) {
            std::size_t end = m_maxMessageBytes;
            // Not inside a UTF-8 sequence.
            while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80)
                --end;
            message = message.substr(0, end);
        }
        std::string escaped;
        // When nothing needs escaping, an uncut message goes on as the original event with no
        // copy, and a cut one goes on as its cut bytes.
        if (!korvu::escapeLogMessage(message, escaped)) {
            if (!cut) {
                m_inner->formatAndAppend(output, event);
                return;
            }
            escaped.assign(message);
        }
        // A copy of the event with only the message replaced, so time, thread, context and source
        // location stay as logged.
        const log4cplus::spi::InternalLoggingEvent written(
            event.getLoggerName(), event.getLogLevel(), event.getNDC(), event.getMDCCopy(), escaped,
            event.getThread(), event.getThread2(), event.getTimestamp(), event.getFile(), event.getLine(),
            event.getFunction());
        m_inner->formatAndAppend(output, written);
    }

private:
    std::unique_ptr<log4cplus::Layout> m_inner;
    std::size_t m_maxMessageBytes;
};

// The layout an appender owns: log4cplus keeps it protected and only offers to replace it.
struct AppenderLayout : log4cplus::Appender
{
    static std::unique_ptr<log4cplus::Layout> &of(log4cplus::Appender &appender)
    {
        // &AppenderLayout::layout names the protected member declared in Appender, reached through
        // the derived class; the pointer then reads the layout of any appender.
        return appender.*(&AppenderLayout::layout);
    }
};

// Wraps the layout of every appender (and of appenders inside appenders) in an EscapingLayout.
void escapeMessages(const log4cplus::SharedAppenderPtrList &appenders)
{
    for (const log4cplus::SharedAppenderPtr &appender : appenders) {
        // Appenders that hold appenders are handled first, so their inner appenders are wrapped
        // too.
        if (auto *nested = dynamic_cast<log4cplus::spi::AppenderAttachable *>(appender.get()))
            escapeMessages(nested->getAllAppenders());
        log4cplus::thread::MutexGuard guard(appender->access_mutex);
        std::unique_ptr<log4cplus::Layout> &layout = AppenderLayout::of(*appender);
        // Null layouts are left alone and a wrapped one is not wrapped again, so an appender
        // reached from both the root and a logger is escaped once.
        if (layout && !dynamic_cast<EscapingLayout *>(layout.get()))
            layout = std::make_unique<EscapingLayout>(std::move(layout));
    }
}
} // namespace

std::unique_ptr<log4cplus::Layout> RuntimeLogController::defaultLayout()
{
    // The message is cut at MaxLineBytes before escaping, which bounds the escaping work, and
    // BoundedPatternLayout then caps the whole line.
    return std::make_unique<EscapingLayout>(std::make_unique<BoundedPatternLayout>(LOG4CPLUS_TEXT(pattern)),
                                            std::size_t(MaxLineBytes));
}

std::unique_ptr<log4cplus::Layout> RuntimeLogController::escaping(std::unique_ptr<log4cplus::Layout> layout)
{
    // No cut: for a layout supplied by the caller, only the escaping applies.
    return std::make_unique<EscapingLayout>(std::move(layout));
}

const QStringList &RuntimeLogController::builtInCategories()
{
    static const QStringList names = {"ediabas",
                                      "ecudetectworker",
                                      "ecudetectwindow",
                                      "inpaengine",
                                      "plotwindow",
                                      "runner",
                                      "DB",
                                      "jobhistory",
                                      "websocket",
                                      "can",
                                      "scripting",
                                      "datalogger",
                                      "globaljobreceiver",
                                      "innovate",
                                      "ai.chatpanel",
                                      "main",
                                      "qrunnerthread",
                                      "qextrunnerthread",
                                      "logging",
                                      "loggingservice",
                                      "jobqueue",
                                      "joblistloader",
                                      "plotwidget",
                                      "plotwidgetdata",
                                      "multicurve",
                                      "linestrip",
                                      "csvgraph",
                                      "chart",
                                      "CSVReader",
                                      "playback",
                                      "datatable",
                                      "customjobseditor",
                                      "customexpressions",
                                      "customjobform",
                                      "customcurve",
                                      "gauges",
                                      "plx",
                                      "wbo2",
                                      "14point7",
                                      "aem",
                                      "serial",
                                      "portpicker",
                                      "canadapter",
                                      "isotp",
                                      "bmwfastmsg",
                                      "ediabasutils",
                                      "ediabasloader",
                                      "datareceiver",
                                      "datareceiver2",
                                      "logrestable",
                                      "resultTableView",
                                      "resPros",
                                      "perf",
                                      "ecujoblist",
                                      "filereader",
                                      "extsourcemanager",
                                      "chart3d",
                                      "proxy",
                                      "innovatestream",
                                      "log_rule",
                                      "logging2"};
    return names;
}

RuntimeLogController::RuntimeLogController()
{
    // Created on the first construction, before any logger is asked for, and kept for the rest of
    // the process.
    static log4cplus::Initializer initializer;
    for (const QString &name : builtInCategories())
        m_categoryLevels.insert(name, kDebugCategories.contains(name)  ? Debug
                                      : kInfoCategories.contains(name) ? Info
                                                                       : Warn);
}

RuntimeLogController &RuntimeLogController::instance()
{
    // Never deleted, so the controller stays usable from destructors of other statics at exit.
    static RuntimeLogController *controller = new RuntimeLogController;
    return *controller;
}

QString RuntimeLogController::directory() const
{
    if (!m_directory.isEmpty())
        return m_directory;
    // Without a QCoreApplication there is no application path, so the working directory is used.
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
}

void RuntimeLogController::init()
{
    // Only the application directory: a file planted in the working directory must not redirect logging.
    const QString properties = QDir(directory()).absoluteFilePath(QStringLiteral("log4cplus.properties"));
    if (QFile::exists(properties)) {
        // With a properties file its appenders are used. The root is forced to WARN, and so is
        // every logger outside m_categoryLevels. Known categories keep whatever the file gave
        // them, and m_enabled is not applied.
        log4cplus::PropertyConfigurator::doConfigure(toT(properties));
        log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
        escapeMessages(log4cplus::Logger::getRoot().getAllAppenders());
        // Only loggers that exist after configuring are visited.
        for (log4cplus::Logger &logger : log4cplus::Logger::getCurrentLoggers()) {
            escapeMessages(logger.getAllAppenders());
            const QString name = QString::fromStdString(LOG4CPLUS_TSTRING_TO_STRING(logger.getName()));
            if (!m_categoryLevels.contains(name))
                logger.setLogLevel(log4cplus::WARN_LOG_LEVEL);
        }
        return;
    }
    configureDefaultAppenders();
    applyLevels();
}

void RuntimeLogController::applyLevels()
{
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    // Loggers without a level of their own follow the root.
    root.setLogLevel(m_enabled ? log4cplus::WARN_LOG_LEVEL : log4cplus::OFF_LOG_LEVEL);
    for (auto it = m_categoryLevels.cbegin(); it != m_categoryLevels.cend(); ++it)
        log4cplus::Logger::getInstance(toT(it.key()))
            .setLogLevel(m_enabled ? it.value() : log4cplus::OFF_LOG_LEVEL);
}

void RuntimeLogController::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    applyLevels();
}

void RuntimeLogController::setCategoryLevel(const QString &name, int level)
{
    // The level is stored even while disabled and reaches the logger on the next applyLevels, for
    // example through setEnabled(true).
    m_categoryLevels.insert(name, level);
    if (m_enabled)
        log4cplus::Logger::getInstance(toT(name)).setLogLevel(level);
}

void RuntimeLogController::raiseCategories(const QString &commaSeparated)
{
    // Example: " can, isotp,," raises can and isotp to Debug; blank entries are skipped.
    const QStringList names = commaSeparated.split(QLatin1Char(','));
    for (const QString &raw : names) {
        const QString name = raw.trimmed();
        if (!name.isEmpty())
            setCategoryLevel(name, Debug);
    }
}

void RuntimeLogController::configureDefaultAppenders()
{
    log4cplus::Logger root = log4cplus::Logger::getRoot();

    // Standard output, with no flush after each line.
    log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(false, false));
    // Each appender gets a layout of its own, since an appender owns its layout.
    console->setLayout(defaultLayout());
    root.addAppender(console);

    QString note;
    const QString path = chooseLogFile(directory(), &note);
    m_logFilePath = path;
    if (!path.isEmpty()) {
        // A fresh log per run, rolled over at the cap into korvu.log.1 ... so it never grows unbounded.
        QFile::resize(path, 0);
        log4cplus::SharedAppenderPtr file(new log4cplus::RollingFileAppender(
            toT(QDir::toNativeSeparators(path)), long(m_fileCapBytes), m_fileBackups, true, false));
        file->setLayout(defaultLayout());
        root.addAppender(file);
    }
    if (!note.isEmpty())
        LOG4CPLUS_WARN(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("main")), toT(note));
}

QString RuntimeLogController::chooseLogFile(const QString &dirPath, QString *note)
{
    const QDir dir(dirPath);
    const QString first = dir.absoluteFilePath(QStringLiteral("korvu.log"));
    QFile probe(first);
    // Opened for append only to test that the file can be written, so nothing in it is truncated.
    if (probe.open(QIODevice::WriteOnly | QIODevice::Append))
        return first;
    const QString reason = probe.errorString();
    const QString second =
        dir.absoluteFilePath(QStringLiteral("korvu-%1.log").arg(QCoreApplication::applicationPid()));
    QFile fallback(second);
    if (fallback.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *note = QStringLiteral("%1 cannot be opened for writing (%2); logging to %3 instead")
                    .arg(QDir::toNativeSeparators(first), reason, QDir::toNativeSeparators(second));
        return second;
    }
    *note = QStringLiteral("%1 cannot be opened for writing (%2), nor %3 (%4); logging to the console only")
                .arg(QDir::toNativeSeparators(first), reason, QDir::toNativeSeparators(second),
                     fallback.errorString());
    // An empty path means console only. note is set only on the two fallbacks.
    return {};
}
