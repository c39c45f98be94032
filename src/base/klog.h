#pragma once
// printf-style logging through log4cplus, one logger per category name.
// The event carries the function signature, source file and line.
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#define KLOG_LOGGER(category)                                                                                \
    ([]() -> log4cplus::Logger & {                                                                           \
        static log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT(category));          \
        return logger;                                                                                       \
    }())

#define KLOG_TRACE(category, ...) LOG4CPLUS_TRACE_FMT(KLOG_LOGGER(category), __VA_ARGS__)
#define KLOG_DEBUG(category, ...) LOG4CPLUS_DEBUG_FMT(KLOG_LOGGER(category), __VA_ARGS__)
#define KLOG_INFO(category, ...) LOG4CPLUS_INFO_FMT(KLOG_LOGGER(category), __VA_ARGS__)
#define KLOG_WARN(category, ...) LOG4CPLUS_WARN_FMT(KLOG_LOGGER(category), __VA_ARGS__)
#define KLOG_ERROR(category, ...) LOG4CPLUS_ERROR_FMT(KLOG_LOGGER(category), __VA_ARGS__)

// Method entry and exit lines: "> name" and "< name".
#define KLOG_ENTER(category) KLOG_DEBUG(category, "> %s", __func__)
#define KLOG_LEAVE(category) KLOG_DEBUG(category, "< %s", __func__)
