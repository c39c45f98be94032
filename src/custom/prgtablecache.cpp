/*
 * Keeps each ECU table read through PRGUtils under a "file,table" key and logs hits, misses and
 * load time under the category given at construction. A failed read stores null under its key. The
 * lookup treats null as a miss, so that table is read again on the next request.
 */
#include "custom/prgtablecache.h"

#include "base/klog.h"
#include "ecu/prgtable.h"
#include "ecu/prgutils.h"

#include <QElapsedTimer>

// Only the pointer is kept, so the category text must outlive the cache.
PrgTableCache::PrgTableCache(const char *logCategory) : m_logCategory(logCategory) {}

PrgTableCache::~PrgTableCache() = default;

const PRGTable *PrgTableCache::get(const QString &fileName, const QString &tableName)
{
    const QString key = fileName + QStringLiteral(",") + tableName;
    const QByteArray file = fileName.toUtf8();
    const QByteArray table = tableName.toUtf8();
    log4cplus::Logger logger =
        log4cplus::Logger::getInstance(LOG4CPLUS_STRING_TO_TSTRING(std::string(m_logCategory)));
    const auto found = m_tables.find(key);
    // A key that holds null, from an earlier failed read, falls through to a fresh read.
    if (found != m_tables.end() && found->second) {
        LOG4CPLUS_DEBUG_FMT(logger, "table %s %s cache hit", file.constData(), table.constData());
        return found->second.get();
    }
    LOG4CPLUS_DEBUG_FMT(logger, "table %s %s cache NOT hit, loading into memory", file.constData(),
                        table.constData());
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<PRGTable> read = PRGUtils::readTable(PRGUtils::ecuPath(), fileName, tableName);
    const PRGTable *result = read.get();
    // Only a null entry is ever replaced. A non-null pointer handed out therefore stays valid as
    // long as the cache.
    m_tables[key] = std::move(read);
    LOG4CPLUS_DEBUG_FMT(logger, "table %s %s fetching took: %.2f ms", file.constData(), table.constData(),
                        double(timer.nsecsElapsed()) / 1e6);
    return result;
}
