/*
 * Looks up and stores per-cell entries in two hashes, keyed by column and row packed into one
 * 64-bit key.
 */
#include "plots/tablevaluestore.h"

const TableValueStore::Entry *TableValueStore::find(Collection which, int col, int row) const
{
    const Cells &cells = collection(which);
    const auto it = cells.constFind(keyOf(col, row));
    return it == cells.cend() ? nullptr : &it.value();
}

void TableValueStore::setValue(Collection which, int col, int row, double x, double y, double value)
{
    Cells &cells = collection(which);
    const auto it = cells.find(keyOf(col, row));
    if (it != cells.end()) {
        // An existing cell keeps its first sample's x and y; only its value is replaced.
        it->value = float(value);
        return;
    }
    cells.insert(keyOf(col, row), Entry{float(x), float(y), float(value), col, row});
}

void TableValueStore::clear()
{
    m_counts.clear();
    m_values.clear();
}
