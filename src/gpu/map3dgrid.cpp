/*
 * Keeps the latest z of each cell of a square grid, placing samples by x and y over the ranges
 * seen so far. addSample widens the bounds and re-bins the filled cells when they change. It
 * records each changed cell once, using a per-cell mark, unless an all-changed flag makes the list
 * unnecessary. takeChanges hands over and clears these notes. surfacePoints and pointAt turn cells
 * back into positions, with empty cells at the z minimum.
 */
#include "map3dgrid.h"

#include <algorithm>
#include <cmath>

namespace {
// Sentinels beyond any finite sample, so the first z replaces them through min and max. pointAt
// tests kUnsetMin to draw empty cells at 0 before any z has been seen.
constexpr double kUnsetMin = 1e300;
constexpr double kUnsetMax = -1e300;
} // namespace

int Map3DGrid::clampResolution(int value)
{
    return std::clamp(value, MinResolution, MaxResolution);
}

Map3DGrid::Map3DGrid(int resolution) : m_size(clampResolution(resolution))
{
    reset();
}

void Map3DGrid::reset()
{
    m_cells.assign(size_t(m_size) * size_t(m_size), 0.0f);
    m_filled.assign(size_t(m_size) * size_t(m_size), 0);
    m_xMin = m_yMin = m_zMin = kUnsetMin;
    m_xMax = m_yMax = m_zMax = kUnsetMax;
    m_boundsSet = false;
    markAllChanged();
}

void Map3DGrid::markAllChanged()
{
    m_allChanged = true;
    m_changed.clear();
    // The marks are cleared because the flag stands for every cell. Single-cell notes resume only
    // after takeChanges resets the flag.
    m_changedMark.assign(size_t(m_size) * size_t(m_size), 0);
}

bool Map3DGrid::takeChanges(std::vector<int> *cells)
{
    cells->clear();
    const bool all = m_allChanged;
    if (!all) {
        // Swapping hands the list over without copying it. Each handed cell's mark is cleared so
        // the cell can be noted again.
        cells->swap(m_changed);
        for (const int cell : *cells)
            m_changedMark[size_t(cell)] = 0;
    }
    m_allChanged = false;
    m_changed.clear();
    return all;
}

int Map3DGrid::cellIndex(double v, double lo, double hi) const
{
    // A zero span, as when every sample so far shares this coordinate, puts every value in cell 0.
    if (!(lo < hi))
        return 0;
    // Rounds to the nearest cell centre. For example, with 48 cells, lo 0, hi 100 and v 50: 0.5 *
    // 47 + 0.5 = 24.0, which gives cell 24. The clamp keeps out-of-range values inside the grid.
    const double pos = std::trunc((v - lo) / (hi - lo) * (m_size - 1) + 0.5);
    return int(std::clamp(pos, 0.0, double(m_size - 1)));
}

int Map3DGrid::filledCount() const
{
    return int(std::count(m_filled.begin(), m_filled.end(), 1));
}

bool Map3DGrid::addSample(double x, double y, double z)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return false;
    if (!m_boundsSet) {
        m_xMin = m_xMax = x;
        m_yMin = m_yMax = y;
        m_boundsSet = true;
    } else {
        const double oldXMin = m_xMin, oldXMax = m_xMax, oldYMin = m_yMin, oldYMax = m_yMax;
        m_xMin = std::min(m_xMin, x);
        m_xMax = std::max(m_xMax, x);
        m_yMin = std::min(m_yMin, y);
        m_yMax = std::max(m_yMax, y);
        if (m_xMin != oldXMin || m_xMax != oldXMax || m_yMin != oldYMin || m_yMax != oldYMax)
            rebin(oldXMin, oldXMax, oldYMin, oldYMax);
    }
    // Empty cells sit at the z minimum: a lower one moves them all. (New x or y bounds re-binned.)
    if (z < m_zMin && !m_allChanged)
        markAllChanged();
    m_zMin = std::min(m_zMin, z);
    m_zMax = std::max(m_zMax, z);
    // Row-major from y, then x; a later sample in the same cell overwrites its z.
    const size_t cell = size_t(rowOf(y) * m_size + columnOf(x));
    m_cells[cell] = float(z);
    m_filled[cell] = 1;
    // While everything is marked changed, the single-cell list is not kept.
    if (!m_allChanged && !m_changedMark[cell]) {
        m_changedMark[cell] = 1;
        m_changed.push_back(int(cell));
    }
    return true;
}

// Each filled cell's centre under the old bounds goes to its cell under the new ones; where
// several land in one cell the last (row-major order) wins.
void Map3DGrid::rebin(double oldXMin, double oldXMax, double oldYMin, double oldYMax)
{
    // The step between old cell centres. It is zero when the old span was empty, so every old
    // cell's centre is then the old minimum.
    const double hx = oldXMin < oldXMax ? (oldXMax - oldXMin) / (m_size - 1) : 0.0;
    const double hy = oldYMin < oldYMax ? (oldYMax - oldYMin) / (m_size - 1) : 0.0;
    std::vector<float> cells(m_cells.size(), 0.0f);
    std::vector<unsigned char> filled(m_filled.size(), 0);
    for (int row = 0; row < m_size; ++row) {
        for (int column = 0; column < m_size; ++column) {
            if (!isFilled(row, column))
                continue;
            const size_t to = size_t(rowOf(oldYMin + row * hy) * m_size + columnOf(oldXMin + column * hx));
            cells[to] = value(row, column);
            filled[to] = 1;
        }
    }
    m_cells.swap(cells);
    m_filled.swap(filled);
    markAllChanged();
}

bool Map3DGrid::setResolution(int value)
{
    const int size = clampResolution(value);
    if (size == m_size)
        return false;
    const int old = m_size;
    std::vector<float> cells(size_t(size) * size_t(size), 0.0f);
    std::vector<unsigned char> filled(cells.size(), 0);
    if (m_boundsSet) {
        const auto place = [&](int index) {
            // Maps an old index to the same relative place on the new grid. For example, going
            // from 48 to 16 cells, index 47 maps to 15, and index 24 maps to trunc(15 * 24 / 47 +
            // 0.5) = 8.
            const double rel = old > 1 ? double(index) / (old - 1) : 0.0;
            return std::clamp(int(std::trunc((size - 1) * rel + 0.5)), 0, size - 1);
        };
        for (int row = 0; row < old; ++row) {
            for (int column = 0; column < old; ++column) {
                if (!isFilled(row, column))
                    continue;
                const size_t to = size_t(place(row) * size + place(column));
                cells[to] = this->value(row, column);
                filled[to] = 1;
            }
        }
    }
    m_size = size;
    m_cells.swap(cells);
    m_filled.swap(filled);
    markAllChanged();
    return true;
}

bool Map3DGrid::drawable() const
{
    if (!m_boundsSet)
        return false;
    const double zSpan = m_zMin < m_zMax ? m_zMax - m_zMin : 0.0;
    return m_xMax - m_xMin > 0 && m_yMax - m_yMin > 0 && zSpan > 0;
}

std::vector<QVector3D> Map3DGrid::surfacePoints() const
{
    std::vector<QVector3D> points;
    points.reserve(m_cells.size());
    for (int row = 0; row < m_size; ++row) {
        for (int column = 0; column < m_size; ++column)
            points.push_back(pointAt(row, column));
    }
    return points;
}

QVector3D Map3DGrid::pointAt(int row, int column) const
{
    // Before any z has been seen, empty cells sit at 0 rather than at the sentinel.
    const float floor = m_zMin >= kUnsetMin ? 0.0f : float(m_zMin);
    const double y = m_size > 1 ? m_yMin + double(row) / (m_size - 1) * (m_yMax - m_yMin) : m_yMin;
    const double x = m_size > 1 ? m_xMin + double(column) / (m_size - 1) * (m_xMax - m_xMin) : m_xMin;
    const float height = isFilled(row, column) ? value(row, column) : floor;
    return QVector3D(float(x), height, float(y));
}

double Map3DGrid::heightAxisMin() const
{
    const double span = m_zMin < m_zMax ? m_zMax - m_zMin : 0.0;
    // For example, z from 10 to 30 gives a span of 20 and an axis from 9 to 31. A flat z gives an
    // axis with both ends at that value.
    return m_zMin - 0.05 * span;
}

double Map3DGrid::heightAxisMax() const
{
    const double span = m_zMin < m_zMax ? m_zMax - m_zMin : 0.0;
    return m_zMax + 0.05 * span;
}
