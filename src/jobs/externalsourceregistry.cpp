/*
 * Keeps a mutex-guarded set of ECU names behind one lazily created instance; byte-array lookups
 * are turned into text first, so both contains overloads query the same set.
 */
#include "jobs/externalsourceregistry.h"
#include "jobs/jobtext.h"

ExternalSourceRegistry *ExternalSourceRegistry::instance()
{
    // First users are the runner thread and the GUI thread: a function-local static is created once.
    static ExternalSourceRegistry *const registry = new ExternalSourceRegistry;
    return registry;
}

void ExternalSourceRegistry::registerSource(const QString &name)
{
    // Returns before taking the lock, so an empty name is never stored and contains on an empty
    // name stays false.
    if (name.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    m_names.insert(name);
}

void ExternalSourceRegistry::unregisterSource(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    m_names.remove(name);
}

bool ExternalSourceRegistry::contains(const QByteArray &ecu) const
{
    return contains(JobText::toText(ecu));
}

bool ExternalSourceRegistry::contains(const QString &ecu) const
{
    QMutexLocker lock(&m_mutex);
    return m_names.contains(ecu);
}

QStringList ExternalSourceRegistry::names() const
{
    QMutexLocker lock(&m_mutex);
    return QStringList(m_names.cbegin(), m_names.cend());
}
