/*
 * Holds a plotted line's points in fixed-size blocks carved from a slab cache and draws them with
 * OpenGL. Each block keeps the slot of its lowest and highest point per tile and owns one GL
 * buffer. Appends take m_mutex, and pageOutLocked drops whole blocks from the front once the point
 * cap is passed; their buffers wait as orphans until the next call made with a context.
 * initializeGL must come before any upload or draw. uploadPending writes new points into the
 * buffers, unless upload-on-draw leaves that to drawPoints. draw uses the inverse transform to
 * find the visible points, then draws them as strips, or as one min/max segment per pixel column
 * when there are far more points than columns. Blocks are shared pointers, so a snapshot keeps its
 * blocks alive after they are paged out.
 */
#include "line.h"

#include "base/appsettings.h"
#include "base/klog.h"

#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <algorithm>
#include <cstdint>
#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif
#ifdef Q_OS_WIN
#include <malloc.h>
#endif
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <cmath>
#include <limits>

namespace {
// Bytes per vertex in every buffer this file writes; attribute 0 reads two floats at this stride.
constexpr GLsizei Stride = GLsizei(sizeof(LinePoint));
}

// A block of points and its GPU page. The page holds the previous block's last point at vertex 0,
// so the strip runs on across block borders, and the block's points from vertex 1.
struct Line::Block
{
    Block() {} // leaves the points unwritten: a block is filled by appends
    // Union members are not constructed by default, which is what lets the empty constructor leave
    // the array unwritten.
    union {
        LinePoint v[BlockSize];
    };
    // Slot of the lowest and highest point of each tile.
    quint16 tileMin[BlockSize / TileSize];
    // Slots are stored as quint16, which can hold every slot only while BlockSize is at most
    // 65536.
    quint16 tileMax[BlockSize / TileSize];
    // Points written to v; every block except the last one in a line holds exactly BlockSize.
    qsizetype count = 0;
    GLuint buffer = 0;
    // Points of v already in the buffer; point s sits at vertex 1 + s.
    qsizetype uploaded = 0;
    bool linkWritten = false;
};

namespace {

// Memory for line blocks, cut from 2 MiB slabs that may each be backed by one huge page: filling a
// long line then faults once per slab instead of once per 4 KiB. Freed blocks are kept for the next
// ones (a line past its point cap frees a block about as often as it needs one); a slab goes back to
// the system once all its blocks are free and enough others are kept. While lines are being filled
// a thread of the cache keeps a slab or two touched ahead, so that the faults and the kernel's
// zeroing happen there, not on the GUI thread that appends.
class BlockCache
{
public:
    // Slabs are allocated aligned to their own size, which is what lets slabOf find a slab from
    // any block address.
    static constexpr size_t SlabBytes = size_t(2) << 20;
    // Free blocks that are kept even when a whole slab could go back to the system.
    static constexpr size_t KeptBlocks = 160;
    static constexpr size_t AheadBlocks = 128; // more than the lines of a replay take at once

    // Block size is rounded up to 64 bytes, so 1000 becomes 1024. The per-slab count leaves room
    // for the Slab header at the tail: with a 24-byte Slab, (2097152 − 24 − 64) / 1024 gives 2047
    // blocks.
    explicit BlockCache(size_t size)
        : m_size((size + 63) / 64 * 64), m_perSlab((SlabBytes - sizeof(Slab) - 64) / m_size)
    {
    }

    // The first call starts the detached thread that prepares slabs; it runs for the rest of the
    // process.
    void *take()
    {
        std::unique_lock lock(m_mutex);
        if (!m_started) {
            m_started = true;
            std::thread([this] { prepare(); }).detach();
        }
        if (m_partial.empty()) {
            // Creating a slab touches 2 MiB, so it happens outside the lock; the thread may add
            // slabs meanwhile, and addSlab copes with both.
            lock.unlock();
            Slab *slab = newSlab();
            lock.lock();
            addSlab(slab);
        }
        // New slabs are inserted at the front, so blocks freed into older slabs, whose slabs are
        // pushed at the back, are reused first.
        Slab *slab = m_partial.back();
        void *block = slab->free.back();
        slab->free.pop_back();
        --m_freeBlocks;
        if (slab->free.empty())
            m_partial.pop_back();
        // Falling below AheadBlocks wakes the thread so the next blocks are already touched.
        if (m_freeBlocks < AheadBlocks) {
            m_wanted = true;
            m_wake.notify_one();
        }
        return block;
    }

    void give(void *block)
    {
        std::lock_guard lock(m_mutex);
        Slab *slab = slabOf(block);
        slab->free.push_back(block);
        ++m_freeBlocks;
        // A slab that was full has just gained its first free block, so it joins the list of slabs
        // to take from.
        if (slab->free.size() == 1)
            m_partial.push_back(slab);
        // A wholly free slab is only returned while more than KeptBlocks would stay free
        // afterwards. With 2047 blocks per slab, 2208 free blocks lets one slab go and leaves 161.
        if (slab->free.size() == m_perSlab && m_freeBlocks > KeptBlocks + m_perSlab) {
            m_partial.erase(std::find(m_partial.begin(), m_partial.end(), slab));
            m_freeBlocks -= m_perSlab;
            freeSlab(slab);
        }
    }

private:
    // At the end of its slab.
    struct Slab
    {
        std::vector<void *> free;
    };

    Slab *slabOf(void *block) const
    {
        // Clearing the low 21 bits gives the slab's start, and the header sits right after its
        // last block.
        const auto base = reinterpret_cast<uintptr_t>(block) & ~uintptr_t(SlabBytes - 1);
        return reinterpret_cast<Slab *>(base + m_perSlab * m_size);
    }

    Slab *newSlab() const
    {
#ifdef Q_OS_WIN
        char *memory = static_cast<char *>(_aligned_malloc(SlabBytes, SlabBytes));
#else
        char *memory = static_cast<char *>(std::aligned_alloc(SlabBytes, SlabBytes));
#endif
        if (!memory)
            throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        // A hint only; its result is ignored and the slab works the same without huge pages.
        madvise(memory, SlabBytes, MADV_HUGEPAGE);
#endif
        // One write per 4 KiB page makes the faults and zeroing happen on the thread that calls
        // this.
        for (size_t at = 0; at < SlabBytes; at += 4096)
            static_cast<volatile char *>(memory)[at] = 0;
        auto *slab = new (memory + m_perSlab * m_size) Slab;
        slab->free.reserve(m_perSlab);
        // Blocks are pushed highest address first, so pop_back hands out the lowest address first.
        for (size_t i = m_perSlab; i-- > 0;)
            slab->free.push_back(memory + i * m_size);
        return slab;
    }

    void freeSlab(Slab *slab) const
    {
        // Reverses slabOf: the slab starts perSlab blocks before its header.
        char *memory = reinterpret_cast<char *>(slab) - m_perSlab * m_size;
        slab->~Slab();
#ifdef Q_OS_WIN
        _aligned_free(memory);
#else
        std::free(memory);
#endif
    }

    void addSlab(Slab *slab)
    {
        m_partial.insert(m_partial.begin(), slab); // taken after the kept blocks
        m_freeBlocks += m_perSlab;
    }

    // Keeps at least AheadBlocks free blocks, touched, whenever blocks were taken.
    void prepare()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // The predicate guards against spurious wakeups. m_wanted is cleared before filling,
            // so a take during the filling asks for another round.
            m_wake.wait(lock, [this] { return m_wanted; });
            m_wanted = false;
            while (m_freeBlocks < AheadBlocks) {
                lock.unlock();
                Slab *slab = nullptr;
                // Running out of memory ends this round quietly; take then allocates on its own
                // thread.
                try {
                    slab = newSlab();
                } catch (const std::bad_alloc &) {
                }
                lock.lock();
                if (!slab)
                    break;
                addSlab(slab);
            }
        }
    }

    const size_t m_size;
    const size_t m_perSlab;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Slab *> m_partial; // slabs with free blocks; the last one is taken from
    size_t m_freeBlocks = 0;
    bool m_started = false;
    bool m_wanted = false;
};

} // namespace

std::shared_ptr<Line::Block> Line::newBlock()
{
    // The function-local static is created once, even when the first lines are made from several
    // threads.
    static BlockCache *cache = new BlockCache(sizeof(Block)); // outlives every line
    Block *block = new (cache->take()) Block; // not zeroed
    // The deleter runs the Block destructor and returns the memory to the cache. This only happens
    // when the last shared pointer goes, which may belong to a snapshot rather than to the line.
    return std::shared_ptr<Block>(block, [](Block *b) {
        b->~Block();
        cache->give(b);
    });
}

Line::Line() = default;

Line::~Line()
{
    // Buffers can only be deleted with a current context; a line that was never initialized owns
    // no GL objects.
    if (!m_initialized)
        return;
    if (!QOpenGLContext::currentContext()) {
        KLOG_WARN("linestrip", "Line %s destroyed without its GL context: GL objects leaked",
                  qUtf8Printable(m_name));
        return;
    }
    releaseGL();
}

void Line::initializeGL(QOpenGLShaderProgram *program)
{
    // A second call with the same program does nothing; with another program it warns and keeps
    // the first one.
    if (m_initialized) {
        if (program != m_program) {
            qWarning() << "Line::initializeGL - SHADER MISMATCH DETECTED!"
                       << "Line:" << m_name << "was initialized with shader:" << m_program
                       << "but now being re-initialized with:" << program
                       << "- This will cause rendering corruption!";
            qWarning() << "  -> Ignoring re-initialization. Use releaseGL() first if intentional.";
        }
        return;
    }
    initializeOpenGLFunctions();
    m_program = program;
    m_vao = std::make_unique<QOpenGLVertexArrayObject>();
    m_vao->create();
    m_vao->bind();
    // Attribute 0 is the position array; each draw sets colour attribute 1 from m_pointColour.
    glEnableVertexAttribArray(0); // the colour (1) is a constant attribute set at each draw
    m_vao->release();
    glGenBuffers(1, &m_reducedBuffer);
    m_reducedCapacity = 0;
    m_initialized = true;
    QMutexLocker lock(&m_mutex);
    // Points appended before reach their buffers with the next uploadPending.
    for (auto &block : m_blocks) {
        block->buffer = 0;
        block->uploaded = 0;
        block->linkWritten = false;
    }
    if (m_size > 0)
        m_dirty = true;
}

// Drops every point as well as the GL objects; m_dropped keeps its count.
void Line::releaseGL()
{
    if (!m_initialized)
        return;
    deleteOrphanBuffers();
    {
        QMutexLocker lock(&m_mutex);
        for (auto &block : m_blocks) {
            if (block->buffer)
                glDeleteBuffers(1, &block->buffer);
        }
        m_blocks.clear();
        m_size = 0;
    }
    if (m_reducedBuffer)
        glDeleteBuffers(1, &m_reducedBuffer);
    m_reducedBuffer = 0;
    m_reducedCapacity = 0;
    // Swapping with an empty vector frees the capacity, which clear would keep.
    std::vector<LinePoint>().swap(m_reduced);
    m_reductionKey = ReductionKey();
    if (m_vao)
        m_vao->destroy();
    m_vao.reset();
    m_program = nullptr;
    m_initialized = false;
}

// The caller holds m_mutex. A line has one colour, so each point's colour replaces it. yMin and
// yMax take in every point ever appended, because page-out never recomputes them.
void Line::appendLocked(const LineVertex &v)
{
    if (m_blocks.empty() || m_blocks.back()->count == BlockSize)
        m_blocks.push_back(newBlock());
    Block &b = *m_blocks.back();
    const qsizetype s = b.count;
    b.v[s] = {v.x, v.y};
    m_pointColour = QVector3D(v.r, v.g, v.b);
    const qsizetype tile = s / TileSize;
    // A tile's first slot sets both extremes; later slots replace them only on a strictly lower or
    // higher y.
    if (s % TileSize == 0) {
        b.tileMin[tile] = quint16(s);
        b.tileMax[tile] = quint16(s);
    } else {
        if (v.y < b.v[b.tileMin[tile]].y)
            b.tileMin[tile] = quint16(s);
        if (v.y > b.v[b.tileMax[tile]].y)
            b.tileMax[tile] = quint16(s);
    }
    ++b.count;
    ++m_size;
    yMin = std::min(yMin, v.y);
    yMax = std::max(yMax, v.y);
}

// The caller holds m_mutex. Only whole front blocks are dropped, which keeps every block but the
// last one full, and at() relies on that. The last block is always kept. With 256-point blocks, a
// cap of 1000 and 1001 points, the front block goes and 745 remain.
void Line::pageOutLocked()
{
    qint64 dropped = 0;
    while (m_size > m_maxPoints && m_blocks.size() > 1) {
        Block &front = *m_blocks.front();
        m_size -= front.count;
        dropped += front.count;
        if (front.buffer)
            m_orphans.push_back(front.buffer);
        m_blocks.pop_front();
    }
    if (dropped == 0)
        return;
    m_dropped += dropped;
    if (!m_capLogged) {
        m_capLogged = true;
        KLOG_INFO("linestrip",
                  "Line %s reached %lld points: the oldest points are paged out in blocks of %lld",
                  qUtf8Printable(m_name), qint64(m_maxPoints), qint64(BlockSize));
    }
}

void Line::append(const QVector2D &position, const QVector3D &colour)
{
    QMutexLocker lock(&m_mutex);
    appendLocked({position.x(), position.y(), colour.x(), colour.y(), colour.z()});
    pageOutLocked();
    m_dirty = true;
}

// Block by block: what appendLocked does per point, with the block, the value range and the colour
// kept in locals.
template <typename Point>
void Line::appendRunLocked(const Point *v, qsizetype left)
{
    float lo = yMin;
    float hi = yMax;
    while (left > 0) {
        if (m_blocks.empty() || m_blocks.back()->count == BlockSize)
            m_blocks.push_back(newBlock());
        Block &b = *m_blocks.back();
        qsizetype s = b.count;
        const qsizetype end = std::min(BlockSize, s + left);
        // Tile by tile, the tile's extremes in locals.
        while (s < end) {
            const qsizetype tile = s / TileSize;
            const qsizetype tileEnd = std::min(end, (tile + 1) * TileSize);
            qsizetype lowest = s;
            qsizetype highest = s;
            // A tile already partly filled starts from its stored extremes. Otherwise slot s is
            // written first, so the read of b.v[lowest] below sees a written value; the loop then
            // writes it again.
            if (s % TileSize != 0) {
                lowest = b.tileMin[tile];
                highest = b.tileMax[tile];
            } else {
                b.v[s] = {v->x, v->y};
            }
            float low = b.v[lowest].y;
            float high = b.v[highest].y;
            for (; s < tileEnd; ++s, ++v) {
                const float y = v->y;
                b.v[s] = {v->x, y};
                if (y < low) {
                    low = y;
                    lowest = s;
                }
                if (y > high) {
                    high = y;
                    highest = s;
                }
                lo = std::min(lo, y);
                hi = std::max(hi, y);
            }
            b.tileMin[tile] = quint16(lowest);
            b.tileMax[tile] = quint16(highest);
        }
        // end − b.count is the number of points written into this block in this pass.
        left -= end - b.count;
        m_size += end - b.count;
        b.count = end;
    }
    yMin = lo;
    yMax = hi;
    pageOutLocked();
    m_dirty = true;
}

void Line::appendVertices(const QList<LineVertex> &batch)
{
    if (batch.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    // The whole line takes the colour of the batch's last vertex.
    const LineVertex &last = batch.constLast();
    m_pointColour = QVector3D(last.r, last.g, last.b);
    appendRunLocked(batch.constData(), batch.size());
}

void Line::appendPoints(const LinePoint *points, qsizetype count, const QVector3D &colour)
{
    if (count <= 0)
        return;
    QMutexLocker lock(&m_mutex);
    m_pointColour = colour;
    appendRunLocked(points, count);
}

bool Line::isDirty() const
{
    QMutexLocker lock(&m_mutex);
    return m_dirty;
}

// Needs a current context. The list is swapped out under the lock and deleted outside it.
void Line::deleteOrphanBuffers()
{
    if (!m_initialized)
        return;
    std::vector<GLuint> orphans;
    {
        QMutexLocker lock(&m_mutex);
        orphans.swap(m_orphans);
    }
    if (!orphans.empty())
        glDeleteBuffers(GLsizei(orphans.size()), orphans.data());
}

// Rewrites every point and link vertex into the existing buffers on the next pass.
void Line::uploadAll()
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_initialized || m_size == 0)
            return;
        for (auto &block : m_blocks) {
            block->uploaded = 0;
            block->linkWritten = false;
        }
        m_dirty = true;
    }
    uploadPending();
}

// Needs a current context. A new buffer holds BlockSize + 1 vertices: the link at vertex 0, then
// the points.
void Line::uploadBlock(Block &b, qsizetype index)
{
    if (!b.buffer) {
        glGenBuffers(1, &b.buffer);
        glBindBuffer(GL_ARRAY_BUFFER, b.buffer);
        glBufferData(GL_ARRAY_BUFFER, (BlockSize + 1) * Stride, nullptr, GL_DYNAMIC_DRAW);
        b.uploaded = 0;
        b.linkWritten = false;
    } else {
        glBindBuffer(GL_ARRAY_BUFFER, b.buffer);
    }
    // A block only exists once the one before it is full, so the previous block's last point never
    // changes and the link is written once. Block 0 never needs one.
    if (!b.linkWritten && index > 0) {
        const Block &prev = *m_blocks[size_t(index - 1)];
        glBufferSubData(GL_ARRAY_BUFFER, 0, Stride, &prev.v[prev.count - 1]);
        b.linkWritten = true;
    }
    if (b.uploaded < b.count) {
        // With count 100 and uploaded 60, the 40 new points go to vertices 61 to 100.
        glBufferSubData(GL_ARRAY_BUFFER, (1 + b.uploaded) * Stride, (b.count - b.uploaded) * Stride,
                        &b.v[b.uploaded]);
        m_lastUpload += b.count - b.uploaded;
        b.uploaded = b.count;
    }
}

void Line::uploadPending()
{
    if (!m_initialized)
        return;
    deleteOrphanBuffers();
    m_lastUpload = 0;
    {
        QMutexLocker lock(&m_mutex);
        // The flag is cleared even in upload-on-draw mode, where drawPoints uploads only the
        // blocks it draws.
        if (m_size == 0 || !m_dirty)
            return;
        m_dirty = false;
        if (m_uploadOnDraw)
            return;
    }
    // Appends happen on this (the drawing) thread only, so the blocks stay put while writing.
    for (size_t i = 0; i < m_blocks.size(); ++i) {
        Block &b = *m_blocks[i];
        if (b.buffer && b.uploaded == b.count && (b.linkWritten || i == 0))
            continue;
        uploadBlock(b, qsizetype(i));
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void Line::setUploadOnDraw(bool on)
{
    if (on == m_uploadOnDraw)
        return;
    m_uploadOnDraw = on;
    QMutexLocker lock(&m_mutex);
    // Blocks that were never drawn have not been uploaded, so marking the line dirty sends them
    // with the next uploadPending.
    if (!on && m_size > 0)
        m_dirty = true; // the blocks never drawn go up with the next uploadPending
}

// A data x maps to offset + (x + tx)·2/w, so [xMin, xMax] spans the two units of NDC. The y range
// is divided by 1.1 and fills about 91% of the height. Ranges below 1e-6 count as 1.
void Line::updateTransform()
{
    float w = xMax - xMin;
    float h = yMax - yMin;
    if (w < 1e-6f)
        w = 1.0f;
    if (h < 1e-6f)
        h = 1.0f;
    QMatrix4x4 m;
    m.translate(m_offset.x(), m_offset.y(), 0.0f);
    m.scale(2.0f / w, 2.0f / (h * 1.1f), 1.0f);
    float tx = -(xMax + xMin) / 2.0f;
    float ty = -(yMax + yMin) / 2.0f;
    // Centring snapped to whole pixels; a viewport without size has no pixels to snap to.
    if (m_viewport.width() > 0) {
        const float px = (xMax - xMin) / float(m_viewport.width());
        if (px > 0 && std::isfinite(px))
            tx = std::round(tx / px) * px;
    }
    if (m_viewport.height() > 0) {
        const float py = (yMax - yMin) / float(m_viewport.height());
        if (py > 0 && std::isfinite(py))
            ty = std::round(ty / py) * py;
    }
    m.translate(tx, ty, 0.0f);
    m_transform = m;
    m_inverseValid = false;
}

void Line::ensureInverse()
{
    if (m_inverseValid)
        return;
    m_inverse = m_transform.inverted();
    m_inverseValid = true;
}

// The caller holds m_mutex. Indexes count from the first block still kept, and this relies on
// every block but the last being full.
const LinePoint &Line::at(qint64 i) const
{
    return m_blocks[size_t(i / BlockSize)]->v[i % BlockSize];
}

// Assumes x never decreases along the line. Returns the first index whose x is at least x;
// upperBound returns the first whose x is greater.
qint64 Line::lowerBound(float x) const
{
    qint64 lo = 0;
    qint64 hi = m_size;
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (at(mid).x < x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

qint64 Line::upperBound(float x) const
{
    qint64 lo = 0;
    qint64 hi = m_size;
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (at(mid).x <= x)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

QRect Line::visibleRange()
{
    ensureInverse();
    QMutexLocker lock(&m_mutex);
    if (m_size == 0)
        return QRect(0, 0, 0, 0);
    // Row 0 of the inverse gives the data x at NDC −1 and +1, the view's left and right edges.
    const float left = m_inverse(0, 3) - m_inverse(0, 0);
    const float right = m_inverse(0, 3) + m_inverse(0, 0);
    const qint64 first = lowerBound(left);
    const qint64 second = upperBound(right);
    // One point more on each side, so segments that cross the edges are drawn. For x = 0..9 and a
    // view of 2.5 to 6.5, this gives points 2 to 7: x = start, width = count.
    const qint64 start = first > 0 ? first - 1 : 0;
    const qint64 end = std::min(second + 1, m_size);
    return QRect(int(start), 0, int(std::max<qint64>(0, end - start)), 0);
}

void Line::bindAttributes(GLuint buffer)
{
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // The pointer is recorded in the bound VAO together with the buffer bound at that moment.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, Stride, nullptr);
}

void Line::setColourAttribute()
{
    QVector3D c;
    {
        QMutexLocker lock(&m_mutex);
        c = m_pointColour;
    }
    glVertexAttrib3f(1, c.x(), c.y(), c.z());
}

void Line::draw()
{
    deleteOrphanBuffers();
    if (!m_initialized || pointCount() == 0)
        return;
    if (!m_program) {
        qWarning() << "Line::draw - No shader program stored for line:" << m_name;
        return;
    }
    m_program->setUniformValue("transform", m_transform);
    // Column count comes from m_viewport when it has a size, otherwise from the current GL
    // viewport.
    int columns = m_viewport.width();
    if (!m_viewport.isNull() && m_viewport.width() > 0 && m_viewport.height() > 0) {
        glViewport(m_viewport.x(), m_viewport.y(), m_viewport.width(), m_viewport.height());
    } else {
        GLint vp[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, vp);
        columns = vp[2];
    }
    const QRect range = visibleRange();
    m_lastDrawn = 0;
    m_lastReduced = false;
    if (range.width() < 1)
        return;
    m_vao->bind();
    setColourAttribute();
    // Reduction pays off above two points per column, since it draws about two vertices per
    // column. With 1000 columns, 2001 visible points are reduced and 2000 are drawn as they are.
    if (m_reductionEnabled && columns > 0 && range.width() > 2 * qint64(columns))
        drawReduced(range.x(), range.width(), columns);
    else
        drawPoints(range.x(), range.width());
    m_vao->release();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void Line::drawPoints(qint64 first, qint64 count)
{
    const qint64 end = first + count;
    // Visits only the blocks that overlap [first, end).
    for (qint64 bi = first / BlockSize; bi <= (end - 1) / BlockSize && bi < qint64(m_blocks.size()); ++bi) {
        Block &b = *m_blocks[size_t(bi)];
        if (m_uploadOnDraw && (!b.buffer || b.uploaded < b.count || (!b.linkWritten && bi > 0))) {
            uploadBlock(b, qsizetype(bi));
        }
        if (!b.buffer)
            continue;
        const qint64 blockStart = bi * BlockSize;
        const qint64 a = std::max(first, blockStart) - blockStart;
        // Clamped to uploaded, so points not yet in the buffer are not drawn.
        const qint64 e = std::min<qint64>(std::min(end - blockStart, qint64(b.count)), b.uploaded);
        if (e <= a)
            continue;
        // Start at the link vertex when the previous block's last point is drawn too.
        const bool link = a == 0 && first < blockStart && b.linkWritten;
        // Point slots sit one vertex up because of the link. If drawing starts six points before a
        // block border and runs ten points past it, the second block draws from vertex 0 with n =
        // 11, which joins it to the first block.
        const GLint start = GLint(link ? 0 : 1 + a);
        const GLsizei n = GLsizei(e - a + (link ? 1 : 0));
        if (n < 1)
            continue;
        bindAttributes(b.buffer);
        glDrawArrays(GL_LINE_STRIP, start, n);
        m_lastDrawn += n;
    }
}

// from must be a valid index below to. The scan checks an unaligned head point by point, reads
// each whole tile from its two stored slots, and checks the tail point by point. With 64-point
// tiles, 10 to 200 reads slots 10 to 63 singly, tiles 1 and 2 through four lookups, and 192 to 199
// singly.
void Line::extremes(qint64 from, qint64 to, qint64 &lowest, qint64 &highest) const
{
    lowest = highest = from;
    float lo = at(from).y;
    float hi = lo;
    const auto take = [&](qint64 index, float y) {
        if (y < lo) {
            lo = y;
            lowest = index;
        }
        if (y > hi) {
            hi = y;
            highest = index;
        }
    };
    qint64 i = from;
    while (i < to) {
        const qint64 bi = i / BlockSize;
        const Block &b = *m_blocks[size_t(bi)];
        const qint64 base = bi * BlockSize;
        const qint64 e = std::min(to, base + BlockSize) - base;
        qint64 s = i - base;
        for (; s < e && s % TileSize != 0; ++s)
            take(base + s, b.v[s].y);
        for (; s + TileSize <= e; s += TileSize) {
            const qsizetype tile = qsizetype(s / TileSize);
            take(base + b.tileMin[tile], b.v[b.tileMin[tile]].y);
            take(base + b.tileMax[tile], b.v[b.tileMax[tile]].y);
        }
        for (; s < e; ++s)
            take(base + s, b.v[s].y);
        i = base + e;
    }
}

// One segment per pixel column across the column from its lowest to its highest value, where the
// range also takes in the heights at which the full line crosses the column's borders; where
// columns without points lie between two points, the segment joining them. Drawn as GL_LINES, this
// lights the pixels the full line lights, with two vertices per column.
void Line::drawReduced(qint64 first, qint64 count, int columns)
{
    ensureInverse();
    const float left = m_inverse(0, 3) - m_inverse(0, 0);
    const float right = m_inverse(0, 3) + m_inverse(0, 0);
    const float step = (right - left) / float(columns);
    // The same view of the same points (a repaint for the cursor, a paused replay): draw it again.
    ReductionKey key;
    {
        QMutexLocker lock(&m_mutex);
        // first and appended are made absolute by adding m_dropped, so a page-out changes the key
        // even if the relative indexes stay the same.
        key = {m_dropped + first, count, m_dropped + m_size, m_dropped, left, right, columns};
    }
    if (key == m_reductionKey && !m_reduced.empty()) {
        bindAttributes(m_reducedBuffer);
        glDrawArrays(GL_LINES, 0, GLsizei(m_reduced.size()));
        m_lastDrawn = qint64(m_reduced.size());
        m_lastReduced = true;
        return;
    }
    // The same view of the same first point with points appended since (a replay streaming in
    // under a view that waits for them): the columns before the last one read stay, the rest are
    // read again from where that column began.
    const ReductionKey &old = m_reductionKey;
    const bool resume = !m_columns.empty() && old.first == key.first && old.dropped == key.dropped &&
                        old.left == key.left && old.right == key.right && old.columns == key.columns &&
                        key.count >= old.count && key.appended >= old.appended;
    m_reductionKey = key;
    std::vector<ReducedColumn> &cols = m_columns;
    qint64 resumeAt = -1;
    int resumeColumn = 0;
    if (resume) {
        // The entry past the right edge goes. The last real column is read again from its begin,
        // because new points may have joined it; the entry before the left edge stays.
        while (!cols.empty() && cols.back().index >= columns)
            cols.pop_back();
        if (!cols.empty() && cols.back().index >= 0) {
            resumeAt = cols.back().begin;
            resumeColumn = cols.back().index;
            cols.pop_back();
        }
    }
    if (resumeAt < 0)
        cols.clear();
    {
        QMutexLocker lock(&m_mutex);
        const qint64 end = std::min(first + count, m_size);
        qint64 i = first;
        // strict false finds the first x at or past the border, strict true the first x past it.
        const auto search = [&](qint64 lo, qint64 hi, float x, bool strict) {
            while (lo < hi) {
                const qint64 mid = lo + (hi - lo) / 2;
                const float v = at(mid).x;
                if (strict ? v <= x : v < x)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            return lo;
        };
        int c = 0;
        if (resumeAt >= 0) {
            i = resumeAt;
            c = resumeColumn;
        } else {
            const qint64 inside = search(i, end, left, false);
            if (inside > i) { // the point just before the left edge
                const LinePoint &p = at(inside - 1);
                cols.push_back({-1, p.y, p.y, p, p, inside - 1});
            }
            i = inside;
        }
        for (; c < columns && i < end; ++c) {
            // The last column uses the strict search, so points exactly on the right edge still
            // fall inside the view.
            const qint64 j = c == columns - 1 ? search(i, end, right, true)
                                              : search(i, end, left + float(c + 1) * step, false);
            if (j > i) {
                qint64 lowest = i;
                qint64 highest = i;
                extremes(i, j, lowest, highest);
                // Each entry holds the column, its lowest and highest y, its first and last
                // points, and the index it began at.
                cols.push_back({c, at(lowest).y, at(highest).y, at(i), at(j - 1), i});
            }
            i = j;
        }
        if (i < end) { // the point just after the right edge
            const LinePoint &p = at(i);
            cols.push_back({columns, p.y, p.y, p, p, i});
        }
    }
    // The borders widen a copy: the columns as read stay for the next resume.
    m_adjusted.assign(cols.begin(), cols.end());
    m_reduced.clear();
    m_reduced.reserve(size_t(2 * cols.size() + 4));
    for (size_t k = 0; k + 1 < m_adjusted.size(); ++k) {
        ReducedColumn &a = m_adjusted[k];
        ReducedColumn &b = m_adjusted[k + 1];
        const LinePoint &p = a.last;
        const LinePoint &q = b.first;
        // Neighbouring columns that both hold points are joined by widening their ranges; any
        // other pair (a gap, or an edge entry) gets the explicit segment p to q.
        const bool neighbours = b.index == a.index + 1 && a.index >= 0 && b.index < columns;
        if (neighbours && q.x > p.x) {
            // The full line crosses the border between the two columns at this height.
            const float border = left + float(b.index) * step;
            // A border within rounding of an end point: the whole segment lies on the other side.
            const float tol = 16 * std::numeric_limits<float>::epsilon() * std::max(std::abs(border), step);
            // For p = (0, 0), q = (10, 10) and a border at 4, t is 0.4 and y is 4, so the left
            // column reaches up to 4 and the right one down to 4.
            float t = std::clamp((border - p.x) / (q.x - p.x), 0.0f, 1.0f);
            if (border - p.x <= tol && q.x - border <= tol)
                t = (p.x + q.x) / 2 < border ? 1.0f : 0.0f;
            else if (border - p.x <= tol)
                t = 0.0f;
            else if (q.x - border <= tol)
                t = 1.0f;
            const float y = p.y + t * (q.y - p.y);
            a.lo = std::min(a.lo, y);
            a.hi = std::max(a.hi, y);
            b.lo = std::min(b.lo, y);
            b.hi = std::max(b.hi, y);
        } else {
            m_reduced.push_back(p);
            m_reduced.push_back(q);
        }
    }
    for (const ReducedColumn &c : m_adjusted) {
        if (c.index < 0 || c.index >= columns)
            continue;
        const float x0 = left + float(c.index) * step;
        m_reduced.push_back({x0, c.lo});
        // The column's segment runs from its left border at lo to its right border at hi.
        m_reduced.push_back({x0 + step, c.hi});
    }
    if (m_reduced.empty())
        return;
    glBindBuffer(GL_ARRAY_BUFFER, m_reducedBuffer);
    const qsizetype n = qsizetype(m_reduced.size());
    if (n > m_reducedCapacity) {
        // The buffer only grows, with room for two vertices per column plus slack, so the
        // following frames reuse it.
        m_reducedCapacity = std::max<qsizetype>(n, 2 * columns + 8);
        glBufferData(GL_ARRAY_BUFFER, m_reducedCapacity * Stride, nullptr, GL_STREAM_DRAW);
    }
    glBufferSubData(GL_ARRAY_BUFFER, 0, n * Stride, m_reduced.data());
    bindAttributes(m_reducedBuffer);
    glDrawArrays(GL_LINES, 0, GLsizei(n));
    m_lastDrawn = n;
    m_lastReduced = true;
}

LineValue Line::valueAt(float ndcX)
{
    ensureInverse();
    QMutexLocker lock(&m_mutex);
    if (m_size == 0)
        return {};
    // Converts NDC to data x with row 0 of the inverse.
    const float dataX = ndcX * m_inverse(0, 0) + m_inverse(0, 3);
    const qint64 k = lowerBound(dataX);
    const auto single = [](const LinePoint &p) { return LineValue{p.x, p.y, p.x, p.y, p.x, p.y}; };
    // Outside the points, the nearest end point is returned; on a point within 1e-6 of x, that
    // point is returned.
    if (k == 0)
        return single(at(0));
    if (k >= m_size)
        return single(at(m_size - 1));
    const LinePoint &p1 = at(k);
    if (std::abs(p1.x - dataX) <= 1e-6f)
        return single(p1);
    const LinePoint &p0 = at(k - 1);
    // Neighbours closer than 1e-5 in x would make t unstable, so the value of p0 is returned.
    if (p1.x - p0.x < 1e-5f)
        return LineValue{p0.x, p0.y, p0.x, p0.y, p1.x, p1.y};
    const float t = (dataX - p0.x) / (p1.x - p0.x);
    // The interpolated x and y come first, then p0 and p1. p0 = (2, 10), p1 = (4, 20) and x = 3
    // give t = 0.5 and (3, 15).
    return LineValue{t * (p1.x - p0.x) + p0.x, p0.y + t * (p1.y - p0.y), p0.x, p0.y, p1.x, p1.y};
}

float Line::lastX() const
{
    QMutexLocker lock(&m_mutex);
    return m_size > 0 ? at(m_size - 1).x : 0.0f;
}

float Line::lastY() const
{
    QMutexLocker lock(&m_mutex);
    return m_size > 0 ? at(m_size - 1).y : 0.0f;
}

qsizetype Line::pointCount() const
{
    QMutexLocker lock(&m_mutex);
    return qsizetype(m_size);
}

LineVertex Line::pointAt(qsizetype index) const
{
    QMutexLocker lock(&m_mutex);
    if (index < 0 || index >= m_size)
        return LineVertex{};
    const LinePoint &p = at(index);
    // The colour is the line's current one, not the one given when the point was appended.
    return {p.x, p.y, m_pointColour.x(), m_pointColour.y(), m_pointColour.z()};
}

QList<LineVertex> Line::vertices() const
{
    QMutexLocker lock(&m_mutex);
    QList<LineVertex> all;
    all.reserve(m_size);
    for (const auto &block : m_blocks) {
        for (qsizetype i = 0; i < block->count; ++i)
            all.append(
                {block->v[i].x, block->v[i].y, m_pointColour.x(), m_pointColour.y(), m_pointColour.z()});
    }
    return all;
}

Line::Snapshot Line::snapshot() const
{
    QMutexLocker lock(&m_mutex);
    Snapshot s;
    // The shared pointers keep the blocks alive after a page-out. Later appends can only write
    // slots of the shared last block beyond the count fixed here.
    s.m_size = m_size;
    s.m_blocks.reserve(m_blocks.size());
    s.m_arrays.reserve(m_blocks.size());
    for (const auto &block : m_blocks) {
        s.m_blocks.push_back(block);
        s.m_arrays.push_back(block->v);
    }
    return s;
}

qint64 Line::uploadedCount() const
{
    QMutexLocker lock(&m_mutex);
    qint64 n = 0;
    for (const auto &block : m_blocks)
        n += block->buffer ? block->uploaded : 0;
    return n;
}

QList<GLuint> Line::blockBuffers() const
{
    QMutexLocker lock(&m_mutex);
    QList<GLuint> ids;
    for (const auto &block : m_blocks)
        ids.append(block->buffer);
    return ids;
}

qint64 Line::configuredMaxPoints()
{
    bool ok = false;
    const qint64 cap =
        AppSettings::instance()
            .value(QStringLiteral("graph"), QStringLiteral("lineMaxPoints"), qint64(DefaultMaxPoints))
            .toLongLong(&ok);
    // A value that cannot be read as a number gives the default; a value below MinMaxPoints is
    // raised to it.
    return ok ? std::max(cap, MinMaxPoints) : DefaultMaxPoints;
}

void Line::setMaxPoints(qint64 maxPoints)
{
    QMutexLocker lock(&m_mutex);
    m_maxPoints = std::max(maxPoints, MinMaxPoints);
    // A lower cap pages out the extra blocks at once.
    pageOutLocked();
}

qint64 Line::droppedPoints() const
{
    QMutexLocker lock(&m_mutex);
    return m_dropped;
}

qint64 Line::memoryBytes() const
{
    QMutexLocker lock(&m_mutex);
    // Counts whole blocks, including the unused slots of the last one.
    return qint64(m_blocks.size()) * qint64(sizeof(Block));
}

qint64 Line::gpuMemoryBytes() const
{
    QMutexLocker lock(&m_mutex);
    qint64 buffers = qint64(m_orphans.size());
    for (const auto &block : m_blocks)
        buffers += block->buffer ? 1 : 0;
    // Includes orphaned buffers not yet deleted and the capacity of the reduced buffer.
    return buffers * (BlockSize + 1) * Stride + qint64(m_reducedCapacity) * Stride;
}
