#pragma once
#include <QVector3D>
#include <vector>

// The data behind the 3D surface map: the latest z of each cell of a square grid that spans the
// x and y ranges seen so far. Growing ranges re-bin the filled cells, a new resolution resamples
// them. It notes what changed since the surface was last taken: single cells, or everything (new
// bounds, a lower z minimum under the empty cells, a reset or a new resolution). Plain data, GUI
// thread only.
class Map3DGrid
{
public:
    static constexpr int MinResolution = 16;
    static constexpr int MaxResolution = 128;
    static constexpr int DefaultResolution = 48;
    static int clampResolution(int value);

    explicit Map3DGrid(int resolution = DefaultResolution);

    int resolution() const { return m_size; }
    // Every cell empty, bounds unset.
    void reset();
    // Widens the bounds (re-binning when they grow), then stores z in the sample's cell.
    // Samples with a non-finite coordinate are ignored (false).
    bool addSample(double x, double y, double z);
    // Clamps to 16..128 and resamples the filled cells; false when the resolution stays.
    bool setResolution(int value);

    bool boundsSet() const { return m_boundsSet; }
    double xMin() const { return m_xMin; }
    double xMax() const { return m_xMax; }
    double yMin() const { return m_yMin; }
    double yMax() const { return m_yMax; }
    double zMin() const { return m_zMin; }
    double zMax() const { return m_zMax; }

    // Column (from x) and row (from y) of a point under the current bounds.
    int columnOf(double x) const { return cellIndex(x, m_xMin, m_xMax); }
    int rowOf(double y) const { return cellIndex(y, m_yMin, m_yMax); }
    bool isFilled(int row, int column) const { return m_filled[size_t(row * m_size + column)] != 0; }
    float value(int row, int column) const { return m_cells[size_t(row * m_size + column)]; }
    int filledCount() const;

    // True when x, y and z each span a positive range: only then is there a surface to draw.
    bool drawable() const;
    // Row-major resolution x resolution points (x, height, y); empty cells sit at z minimum.
    std::vector<QVector3D> surfacePoints() const;
    // The point of one cell, as in surfacePoints().
    QVector3D pointAt(int row, int column) const;

    // What changed since the last call: true when every point may have (cells is then left
    // empty), otherwise the changed cells (row * resolution + column), each once.
    bool takeChanges(std::vector<int> *cells);
    // Vertical axis range: the z range with 5 % of its span added on both sides.
    double heightAxisMin() const;
    double heightAxisMax() const;

private:
    int cellIndex(double v, double lo, double hi) const;
    void rebin(double oldXMin, double oldXMax, double oldYMin, double oldYMax);
    void markAllChanged();

    int m_size;
    std::vector<float> m_cells;
    std::vector<unsigned char> m_filled;
    std::vector<int> m_changed;
    std::vector<unsigned char> m_changedMark; // per cell: in m_changed
    bool m_allChanged = true;
    double m_xMin, m_xMax, m_yMin, m_yMax, m_zMin, m_zMax;
    bool m_boundsSet = false;
};
