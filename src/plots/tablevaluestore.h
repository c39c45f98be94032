#pragma once
#include <QHash>
#include <QList>
#include <QObject>

// The stored samples of one 2D chart view: per occupied cell a value entry (the cell's
// statistic) and a count entry (the number of samples). Each entry keeps the x and y of the
// first sample stored for the cell, so the cell can be placed again in a new grid.
class TableValueStore : public QObject
{
    Q_OBJECT
public:
    struct Entry
    {
        // Sample point.
        float x = 0;
        float y = 0;
        float value = 0;
        // Cell point.
        int col = 0;
        int row = 0;
    };
    enum Collection
    {
        Counts,
        Values
    };

    using QObject::QObject;

    const Entry *find(Collection which, int col, int row) const;
    // Sets the cell's value (inserting an entry with the sample point when there is none).
    void setValue(Collection which, int col, int row, double x, double y, double value);
    QList<Entry> entries(Collection which) const { return collection(which).values(); }
    int size(Collection which) const { return int(collection(which).size()); }
    void clear();

private:
    using Cells = QHash<quint64, Entry>;
    static quint64 keyOf(int col, int row) { return (quint64(quint32(col)) << 32) | quint32(row); }
    const Cells &collection(Collection which) const { return which == Counts ? m_counts : m_values; }
    Cells &collection(Collection which) { return which == Counts ? m_counts : m_values; }

    Cells m_counts;
    Cells m_values;
};
