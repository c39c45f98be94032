/*
 * Keeps one process-wide table from compared name to position, guarded by a mutex. It also keeps
 * per-window tables that start from that position and step past colours the window already uses.
 */
#include "base/resultcolorindex.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace {

struct Assignments
{
    QMutex mutex;
    QHash<QString, int> indexByKey;
};

Assignments &assignments()
{
    static Assignments a;
    return a;
}

} // namespace

namespace ResultColors {

QString key(const QString &name)
{
    QString k = name;
    // Each decoration is removed wherever it occurs, in any case: "STAT_Drehzahl_WERT" becomes
    // "Drehzahl".
    k.remove(QStringLiteral("STAT_"), Qt::CaseInsensitive);
    k.remove(QStringLiteral("STATUS_"), Qt::CaseInsensitive);
    k.remove(QStringLiteral("_WERT"), Qt::CaseInsensitive);
    return k;
}

int indexFor(const QString &name)
{
    const QString k = key(name);
    Assignments &a = assignments();
    QMutexLocker lock(&a.mutex);
    const auto found = a.indexByKey.constFind(k);
    if (found != a.indexByKey.cend())
        return *found;
    // Positions count 0, 1, 2 in order of first use, without bound; colorAt takes them modulo
    // PaletteSize.
    const int index = int(a.indexByKey.size());
    a.indexByKey.insert(k, index);
    return index;
}

int WindowSlots::slotFor(const QString &name)
{
    const QString k = key(name);
    const auto found = m_slots.constFind(k);
    if (found != m_slots.cend())
        return *found;
    const int own = indexFor(name) % PaletteSize;
    bool taken[PaletteSize] = {};
    for (const int slot : std::as_const(m_slots))
        taken[slot] = true;
    int slot = own;
    // Example: own position 3, with 3 and 4 taken, gives 5. With all twenty taken the name keeps
    // its own position.
    for (int step = 0; step < PaletteSize; ++step) {
        const int candidate = (own + step) % PaletteSize;
        if (!taken[candidate]) {
            slot = candidate;
            break;
        }
    }
    m_slots.insert(k, slot);
    return slot;
}

int WindowSlots::slotFor(const QString &name, const QString &source)
{
    const QString k = key(name);
    const QString shown = source + QLatin1Char('.') + name;
    const auto first = m_firstSource.constFind(k);
    if (first == m_firstSource.cend())
        m_firstSource.insert(k, shown);
    else if (*first != shown)
        return slotFor(shown);
    return slotFor(name);
}

void reset()
{
    Assignments &a = assignments();
    QMutexLocker lock(&a.mutex);
    a.indexByKey.clear();
}

} // namespace ResultColors
