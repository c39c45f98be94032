#pragma once
#include <QColor>
#include <QList>
#include <QMatrix4x4>
#include <QMutex>
#include <QOpenGLFunctions>
#include <QRect>
#include <QString>
#include <QVector2D>
#include <QVector3D>
#include <deque>
#include <memory>
#include <vector>

class QOpenGLShaderProgram;
class QOpenGLVertexArrayObject;

// A point with its colour, as owners hand them to a line (and the strip window's own grid vertex):
// 20 bytes, tightly packed.
struct LineVertex
{
    float x = 0; // seconds since the owner's time origin
    float y = 0;
    float r = 0;
    float g = 0;
    float b = 0;
};
static_assert(sizeof(LineVertex) == 20, "the shaders expect a 20-byte vertex");

// A point as a line keeps it in memory and on the GPU. Every point of a line has the line's colour,
// which reaches the shader's colour input as a constant attribute, not per vertex.
struct LinePoint
{
    float x = 0;
    float y = 0;
};
static_assert(sizeof(LinePoint) == 8, "the line buffers hold tightly packed positions");

// The point under a horizontal position and the two points around it.
struct LineValue
{
    float x = 0;
    float y = 0;
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;
};

// One OpenGL polyline: a time series in one colour, drawn as a line strip into its own
// viewport. Points live in fixed-size blocks (a long line never copies its store to grow); each block
// has its own GPU buffer that receives only the points appended since the last upload. Past the
// point cap the oldest blocks are paged out. When more than two points fall on a pixel column, the
// visible range is drawn as one segment per column over the range the full line covers there, the
// extremes taken from per-tile extremes kept while appending.
//
// Points are appended, uploaded and drawn on the GUI thread; the mutex lets other threads read.
class Line : protected QOpenGLFunctions
{
public:
    static constexpr qsizetype BlockSize = 16384;
    static constexpr qsizetype TileSize = 64;
    // 110 blocks: a little over one hour at 500 Hz.
    static constexpr qint64 DefaultMaxPoints = 110 * BlockSize;
    static constexpr qint64 MinMaxPoints = BlockSize;

    Line();
    ~Line();
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    // Drawn x range and value range, written by the owner before updateTransform().
    float xMin = 0.0f;
    float xMax = 60.0f;
    float yMin = 0.0f;
    float yMax = 1.0f;

    // With the owner's context current; a second call with another program is refused.
    void initializeGL(QOpenGLShaderProgram *program);
    // Frees the GL objects and forgets every point.
    void releaseGL();
    bool isInitialized() const { return m_initialized; }

    void append(const QVector2D &position, const QVector3D &colour);
    void appendVertices(const QList<LineVertex> &batch);
    // The same for points of one colour.
    void appendPoints(const LinePoint *points, qsizetype count, const QVector3D &colour);
    // Writes every point to the GPU again.
    void uploadAll();
    // Writes the points appended since the last upload.
    void uploadPending();
    bool isDirty() const;
    // Blocks reach the GPU only when a frame draws their points (not the column reduction), so a
    // long recorded line holds GPU copies of the page in view only; uploadPending then writes nothing.
    void setUploadOnDraw(bool on);
    bool uploadOnDraw() const { return m_uploadOnDraw; }

    void setViewport(const QRect &viewport) { m_viewport = viewport; }
    QRect viewport() const { return m_viewport; }
    void setColor(const QColor &colour) { m_color = colour; }
    QColor color() const { return m_color; }
    void setName(const QString &name) { m_name = name; }
    QString name() const { return m_name; }
    void setOffset(const QVector3D &offset) { m_offset = offset; }

    void updateTransform();
    QMatrix4x4 transform() const { return m_transform; }
    void draw();
    // x: first point index to draw, width: number of points (one beyond each edge of the x range).
    QRect visibleRange();
    // At a horizontal position in normalised device coordinates of the viewport (-1 left, +1 right).
    LineValue valueAt(float ndcX);
    float lastX() const;
    // The newest point's value; 0 without points.
    float lastY() const;

    qsizetype pointCount() const;
    LineVertex pointAt(qsizetype index) const;
    // A copy of every point (exports).
    QList<LineVertex> vertices() const;
    // The points as they are now, sharing the line's storage (no copy): readable on any thread
    // while the line goes on, its appends and page-outs do not touch them.
    class Snapshot
    {
    public:
        qint64 size() const { return m_size; }
        const LinePoint &at(qint64 i) const { return m_arrays[size_t(i / BlockSize)][i % BlockSize]; }

    private:
        friend class Line;
        std::vector<std::shared_ptr<const void>> m_blocks; // keeps the blocks alive
        std::vector<const LinePoint *> m_arrays;
        qint64 m_size = 0;
    };
    Snapshot snapshot() const;
    // Points on the GPU.
    qint64 uploadedCount() const;
    // Points written to the GPU by the last upload call.
    qint64 lastUploadPoints() const { return m_lastUpload; }
    // The GPU buffer of each block, oldest first (tests read them back).
    QList<GLuint> blockBuffers() const;

    // Point cap, at least one block; past it the oldest blocks go.
    void setMaxPoints(qint64 maxPoints);
    // The cap [graph] lineMaxPoints sets (at least one block; the default when unreadable).
    static qint64 configuredMaxPoints();
    qint64 maxPoints() const { return m_maxPoints; }
    qint64 droppedPoints() const;
    // Bytes held for the points in memory.
    qint64 memoryBytes() const;
    // Bytes of the GL buffers holding copies of the points (block buffers, those waiting to be
    // deleted, the column reduction's buffer); a software renderer keeps them in memory too.
    qint64 gpuMemoryBytes() const;

    // Column reduction above two points per pixel column (on by default).
    void setReduction(bool on) { m_reductionEnabled = on; }
    bool reduction() const { return m_reductionEnabled; }
    // Vertices sent by the last draw and whether they were the column reduction.
    qint64 lastDrawnVertices() const { return m_lastDrawn; }
    bool lastDrawReduced() const { return m_lastReduced; }

private:
    struct Block;
    // A pixel column of the reduced drawing (index -1 and columns: the points beyond the edges).
    struct ReducedColumn
    {
        int index;
        float lo;
        float hi;
        LinePoint first;
        LinePoint last;
        qint64 begin; // index of its first point
    };

    static std::shared_ptr<Block> newBlock();
    qint64 lowerBound(float x) const; // first index with x >= value
    qint64 upperBound(float x) const; // first index with x > value
    const LinePoint &at(qint64 i) const;
    void appendLocked(const LineVertex &v);
    template <typename Point>
    void appendRunLocked(const Point *points, qsizetype count);
    void pageOutLocked();
    void deleteOrphanBuffers();
    void uploadBlock(Block &block, qsizetype blockIndex);
    void bindAttributes(GLuint buffer);
    void setColourAttribute();
    void drawPoints(qint64 first, qint64 count);
    void drawReduced(qint64 first, qint64 count, int columns);
    void extremes(qint64 from, qint64 to, qint64 &lowest, qint64 &highest) const;
    void ensureInverse();

    mutable QMutex m_mutex;
    std::deque<std::shared_ptr<Block>> m_blocks; // shared with snapshots
    qint64 m_size = 0;
    qint64 m_dropped = 0;
    QVector3D m_pointColour; // the colour of the points appended last
    qint64 m_maxPoints = DefaultMaxPoints;
    bool m_capLogged = false;
    bool m_dirty = false;
    bool m_uploadOnDraw = false;
    qint64 m_lastUpload = 0;
    std::vector<GLuint> m_orphans; // buffers of paged-out blocks, deleted with the context current

    bool m_initialized = false;
    QOpenGLShaderProgram *m_program = nullptr;
    std::unique_ptr<QOpenGLVertexArrayObject> m_vao;
    GLuint m_reducedBuffer = 0;
    qsizetype m_reducedCapacity = 0;
    std::vector<LinePoint> m_reduced;
    std::vector<ReducedColumn> m_columns;  // as read from the points
    std::vector<ReducedColumn> m_adjusted; // widened to the border crossings, drawn
    // What the reduced vertices were made from: points counted since the line began, so appends
    // and page-outs change it.
    struct ReductionKey
    {
        qint64 first = -1;
        qint64 count = 0;
        qint64 appended = 0;
        qint64 dropped = 0;
        float left = 0;
        float right = 0;
        int columns = 0;
        bool operator==(const ReductionKey &) const = default;
    };
    ReductionKey m_reductionKey;
    bool m_reductionEnabled = true;
    qint64 m_lastDrawn = 0;
    bool m_lastReduced = false;

    QRect m_viewport;
    QString m_name;
    QColor m_color;
    QVector3D m_offset;
    QMatrix4x4 m_transform;
    QMatrix4x4 m_inverse;
    bool m_inverseValid = false;
};
