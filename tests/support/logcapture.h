/*
 * Adds an appender to the named logger for the capture's lifetime and sets the logger's level so
 * events down to `level` reach it. The destructor removes the appender and restores the saved
 * level. append() takes the owner's mutex, so messages() and clear() can run while other threads
 * log.
 */
#pragma once
// Collects the messages of one log4cplus logger while the capture lives (header-only, so only
// tests that log through log4cplus pull it in).
#include <QMutex>
#include <QString>
#include <QStringList>
#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

class LogCapture
{
public:
    explicit LogCapture(const char *category, log4cplus::LogLevel level = log4cplus::TRACE_LOG_LEVEL)
        : m_logger(log4cplus::Logger::getInstance(LOG4CPLUS_STRING_TO_TSTRING(std::string(category)))),
          m_previousLevel(m_logger.getLogLevel()), m_appender(new Appender(this))
    {
        m_logger.setLogLevel(level);
        m_logger.addAppender(m_appender);
    }

    ~LogCapture()
    {
        // The appender is removed first, so append() can no longer reach this object once its
        // members are destroyed.
        m_logger.removeAppender(m_appender);
        m_logger.setLogLevel(m_previousLevel);
    }

    QStringList messages() const
    {
        QMutexLocker lock(&m_mutex);
        // Returns a copy, so callers can iterate it while logging goes on.
        return m_messages;
    }

    // Messages that contain the text.
    QStringList matching(const QString &text) const { return messages().filter(text); }

    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_messages.clear();
    }

private:
    class Appender : public log4cplus::Appender
    {
    public:
        explicit Appender(LogCapture *owner) : m_owner(owner) {}
        ~Appender() override { destructorImpl(); }
        void close() override {}

    protected:
        void append(const log4cplus::spi::InternalLoggingEvent &event) override
        {
            // Only the message text is kept; level, logger name and time are dropped.
            const QString text = QString::fromStdString(LOG4CPLUS_TSTRING_TO_STRING(event.getMessage()));
            QMutexLocker lock(&m_owner->m_mutex);
            m_owner->m_messages.append(text);
        }

    private:
        LogCapture *m_owner;
    };

    log4cplus::Logger m_logger;
    log4cplus::LogLevel m_previousLevel;
    log4cplus::SharedAppenderPtr m_appender;
    mutable QMutex m_mutex;
    QStringList m_messages;
};
