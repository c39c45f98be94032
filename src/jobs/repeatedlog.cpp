#include "jobs/repeatedlog.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace {
log4cplus::Logger loggerFor(const char *category)
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_STRING_TO_TSTRING(std::string(category)));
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
    if (!m_message.isNull() && message == m_message) {
        ++m_repeats;
        if (m_lastLine.elapsed() >= m_summaryIntervalMs)
            summarise();
        return;
    }
    flush();
    m_message = message.isNull() ? QByteArray("") : message;
    LOG4CPLUS_ERROR_FMT(loggerFor(m_category), "%s", m_message.constData());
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
    LOG4CPLUS_ERROR_FMT(loggerFor(m_category), "%s ... repeated %lld times", m_message.constData(),
                        static_cast<long long>(m_repeats));
    m_repeats = 0;
    m_lastLine.start();
}
