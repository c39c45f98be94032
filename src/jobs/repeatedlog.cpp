/*
 * Suppresses repeated log lines: log compares each message and level with the one written last,
 * counts exact repeats and has summarise write a "... repeated N times" line; a new message, flush
 * or the destructor writes any pending summary first. Each line goes through a log4cplus logger
 * looked up by category on every write.
 */
#include "jobs/repeatedlog.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace {
log4cplus::Logger loggerFor(const char *category)
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_STRING_TO_TSTRING(std::string(category)));
}

void writeLine(const char *category, int level, const QByteArray &line)
{
    // Any level other than WARN is written as ERROR.
    if (level == log4cplus::WARN_LOG_LEVEL)
        LOG4CPLUS_WARN_FMT(loggerFor(category), "%s", line.constData());
    else
        LOG4CPLUS_ERROR_FMT(loggerFor(category), "%s", line.constData());
}
} // namespace

RepeatedLog::RepeatedLog(const char *category, qint64 summaryIntervalMs)
    : m_category(category), m_summaryIntervalMs(summaryIntervalMs)
{
}

RepeatedLog::~RepeatedLog()
{
    flush();
}

void RepeatedLog::error(const QByteArray &message)
{
    log(log4cplus::ERROR_LOG_LEVEL, message);
}

void RepeatedLog::warn(const QByteArray &message)
{
    log(log4cplus::WARN_LOG_LEVEL, message);
}

void RepeatedLog::log(int level, const QByteArray &message)
{
    // A null m_message means nothing is pending after flush; the null check keeps a first message
    // from being counted as a repeat.
    if (!m_message.isNull() && message == m_message && level == m_level) {
        ++m_repeats;
        // With the default 60000 ms, repeats arriving for ten minutes yield about ten summary
        // lines, each timed from the last written line.
        if (m_lastLine.elapsed() >= m_summaryIntervalMs)
            summarise();
        return;
    }
    // The previous message's pending repeats are summarised before the new message replaces it.
    flush();
    // A null incoming message is stored as empty, so m_message stays non-null and its repeats are
    // still counted.
    m_message = message.isNull() ? QByteArray("") : message;
    m_level = level;
    writeLine(m_category, m_level, m_message);
    m_lastLine.start();
}

void RepeatedLog::flush()
{
    summarise();
    m_message = QByteArray();
}

void RepeatedLog::summarise()
{
    if (m_repeats == 0)
        return;
    writeLine(m_category, m_level, m_message + " ... repeated " + QByteArray::number(m_repeats) + " times");
    m_repeats = 0;
    // Restarting the timer keeps the next summary at least one interval away.
    m_lastLine.start();
}
