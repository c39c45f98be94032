#pragma once
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <initializer_list>

// The named loggers at WARN into nothing and not passed up: a benchmark's figure is not its logging.
inline void quietLoggers(std::initializer_list<const log4cplus::tchar *> names)
{
    for (const auto *name : names) {
        log4cplus::Logger logger = log4cplus::Logger::getInstance(name);
        logger.removeAllAppenders();
        logger.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
        logger.setAdditivity(false);
        logger.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    }
}
