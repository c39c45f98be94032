// Line on a real GL context (Xvfb): buffer contents read back with glGetBufferSubData, incremental
// uploads, values under a position, release, the point cap, and the column reduction drawn into a
// framebuffer against the full line.
#include "gpu/line.h"
#include "gpu/linestripwindow.h"

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QRandomGenerator>
#include <QTest>
#include <cmath>
#include <cstring>

namespace {
using GetBufferSubData = void (*)(GLenum, GLintptr, GLsizeiptr, void *);
}

class TstLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void uploadsOnlyNewPoints();
    void blocksLinkAcrossBorders();
    void uploadOnDrawSendsDrawnBlocksOnly();
    void valueAt_data();
    void valueAt();
    void rangesAndVisibleRange();
    void releaseForgetsPoints();
    void capPagesOutOldestBlocks();
    void snapshotOutlivesPageOut();
    void reductionCoversFullDrawing_data();
    void reductionCoversFullDrawing();
    void reductionFollowsAppends();
    void streamedReductionMatchesOnePass_data();
    void streamedReductionMatchesOnePass();

private:
    // Reads count points starting at index first from a buffer, 8 bytes per point.
    QList<LinePoint> readBack(GLuint buffer, int first, int count);
    static QList<LineVertex> points(int n, float x0 = 0);
    // Maps a data x through the line's transform to its normalized device x, the form valueAt
    // takes.
    float ndcOf(const Line &line, float x) const { return (line.transform() * QVector4D(x, 0, 0, 1)).x(); }
    QImage render(Line &line, int w, int h);

    QOffscreenSurface m_surface;
    QOpenGLContext m_context;
    QOpenGLShaderProgram *m_program = nullptr;
    GetBufferSubData m_getBufferSubData = nullptr;
};

void TstLine::initTestCase()
{
    // A 3.3 core context on an offscreen surface; it stays current for every test, and each GL
    // call below relies on that.
    QSurfaceFormat format;
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setVersion(3, 3);
    m_surface.setFormat(format);
    m_surface.create();
    m_context.setFormat(format);
    QVERIFY(m_context.create());
    QVERIFY(m_context.makeCurrent(&m_surface));
    m_program = new QOpenGLShaderProgram;
    // The shaders come from LineStripWindow, so the drawings use the same program as the window.
    QVERIFY(m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, LineStripWindow::vertexShaderSource()));
    QVERIFY(
        m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, LineStripWindow::fragmentShaderSource()));
    QVERIFY2(m_program->link(), qPrintable(m_program->log()));
    // glGetBufferSubData is not part of QOpenGLFunctions, so it is fetched through getProcAddress.
    m_getBufferSubData = reinterpret_cast<GetBufferSubData>(m_context.getProcAddress("glGetBufferSubData"));
    QVERIFY(m_getBufferSubData);
}

void TstLine::cleanupTestCase()
{
    delete m_program;
    m_context.doneCurrent();
}

QList<LineVertex> TstLine::points(int n, float x0)
{
    QList<LineVertex> out;
    for (int i = 0; i < n; ++i)
        out.append({x0 + float(i) * 0.01f, std::sin(float(i) * 0.1f) * 50.0f, 0.25f, 0.5f, 0.75f});
    return out;
}

QList<LinePoint> TstLine::readBack(GLuint buffer, int first, int count)
{
    QList<LinePoint> out(count);
    auto *f = m_context.functions();
    f->glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // Offsets and sizes are in bytes: 8 per point.
    m_getBufferSubData(GL_ARRAY_BUFFER, first * 8, count * 8, out.data());
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    return out;
}

// The buffer holds the appended positions, bit for bit.
static bool sameBytes(const QList<LinePoint> &a, const QList<LineVertex> &b)
{
    // Compares only the first sizeof(LinePoint) bytes of each vertex, i.e. its position; the
    // colours are not checked.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(LinePoint)) != 0)
            return false;
    }
    return true;
}

void TstLine::uploadsOnlyNewPoints()
{
    Line line;
    const QList<LineVertex> first = points(10);
    line.appendVertices(first);
    line.uploadPending();
    // Before initializeGL nothing is written, and the points stay pending for the first upload
    // afterwards.
    QCOMPARE(line.uploadedCount(), 0); // not initialised: nothing written, still pending
    line.initializeGL(m_program);
    QVERIFY(line.isDirty());
    line.uploadPending();
    QCOMPARE(line.lastUploadPoints(), 10);
    QVERIFY(!line.isDirty());
    QCOMPARE(line.blockBuffers().size(), 1);
    // Reading starts at index 1, because slot 0 of a block's buffer holds the link to the previous
    // block.
    QVERIFY(sameBytes(readBack(line.blockBuffers().at(0), 1, 10), first));

    const QList<LineVertex> more = points(5, 1.0f);
    for (const LineVertex &v : more)
        line.append(QVector2D(v.x, v.y), QVector3D(v.r, v.g, v.b));
    line.uploadPending();
    QCOMPARE(line.lastUploadPoints(), 5);
    // The five new points follow the first ten in the same buffer.
    QVERIFY(sameBytes(readBack(line.blockBuffers().at(0), 1, 15), first + more));
    QCOMPARE(line.uploadedCount(), 15);
    line.uploadPending();
    QCOMPARE(line.lastUploadPoints(), 0);
    // uploadAll writes everything again.
    line.uploadAll();
    QCOMPARE(line.lastUploadPoints(), 15);
}

// Each block's buffer starts with the previous block's last point, so the strip has no gap.
void TstLine::blocksLinkAcrossBorders()
{
    Line line;
    line.initializeGL(m_program);
    // BlockSize+10 points make two blocks. The second buffer starts with point BlockSize-1 as its
    // link, then holds 10 more, 11 in all.
    const int n = int(Line::BlockSize) + 10;
    const QList<LineVertex> all = points(n);
    line.appendVertices(all);
    line.uploadPending();
    QCOMPARE(line.lastUploadPoints(), n);
    const QList<GLuint> buffers = line.blockBuffers();
    QCOMPARE(buffers.size(), 2);
    QVERIFY(sameBytes(readBack(buffers.at(0), 1, int(Line::BlockSize)), all.mid(0, Line::BlockSize)));
    QVERIFY(sameBytes(readBack(buffers.at(1), 0, 11), all.mid(Line::BlockSize - 1, 11)));
}

void TstLine::valueAt_data()
{
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");
    QTest::addColumn<float>("y0");
    QTest::addColumn<float>("y1");
    // Left of the first point gives zeros, a point gives its own y, and halfway between 10 and 20
    // gives 15.
    QTest::newRow("left of the first") << -1.0f << 0.0f << 0.0f << 0.0f;
    QTest::newRow("on a point") << 1.0f << 10.0f << 10.0f << 10.0f;
    QTest::newRow("between") << 1.5f << 15.0f << 10.0f << 20.0f;
    // x lies within 1e-5 of 3, so the point at 3 is taken, and its neighbours give y0=30 and
    // y1=99.
    QTest::newRow("x closer than 1e-5") << 3.0000025f << 30.0f << 30.0f << 99.0f;
    QTest::newRow("right of the last") << 5.0f << 99.0f << 99.0f << 99.0f;
}

void TstLine::valueAt()
{
    QFETCH(float, x);
    Line line;
    // An empty line answers 0.
    QCOMPARE(line.valueAt(0).y, 0.0f); // empty
    line.appendVertices({{0, 0}, {1, 10}, {2, 20}, {3, 30}, {3.000005f, 99}});
    line.xMin = 0;
    line.xMax = 4;
    // valueAt takes a device x, so the viewport and the transform must be set before ndcOf is
    // called.
    line.setViewport(QRect(0, 0, 400, 100));
    line.updateTransform();
    const LineValue v = line.valueAt(ndcOf(line, x));
    QTEST(v.y, "y");
    QTEST(v.y0, "y0");
    QTEST(v.y1, "y1");
}

void TstLine::rangesAndVisibleRange()
{
    Line line;
    for (int i = 0; i <= 100; ++i)
        line.append(QVector2D(float(i), 800.0f + float(i)), QVector3D(1, 1, 1));
    // Values from 800 to 900 still leave yMin at 0, because the starting range [0, 1] is kept.
    QCOMPARE(line.yMin, 0.0f); // the initial [0, 1] stays in the range
    QCOMPARE(line.yMax, 900.0f);
    QCOMPARE(line.lastX(), 100.0f);
    line.xMin = 10;
    line.xMax = 20;
    line.setViewport(QRect(0, 0, 1000, 100));
    line.updateTransform();
    // One point beyond each edge: indices 9 .. 21.
    QCOMPARE(line.visibleRange(), QRect(9, 0, 13, 0));
    // An empty x range scales as if it were 1 wide.
    line.xMin = line.xMax = 50;
    line.updateTransform();
    // Only index 50 lies at x 50; one point on each side gives 49..51, 3 points.
    QCOMPARE(line.visibleRange(), QRect(49, 0, 3, 0));
}

void TstLine::releaseForgetsPoints()
{
    Line line;
    line.initializeGL(m_program);
    line.appendVertices(points(100));
    line.uploadPending();
    // Release drops the GL buffers and also the points themselves.
    line.releaseGL();
    QVERIFY(!line.isInitialized());
    QCOMPARE(line.pointCount(), 0);
    QVERIFY(line.blockBuffers().isEmpty());
    line.appendVertices(points(7));
    line.initializeGL(m_program);
    line.uploadPending();
    QCOMPARE(line.lastUploadPoints(), 7); // written in full after the new set-up
}

void TstLine::capPagesOutOldestBlocks()
{
    Line line;
    line.initializeGL(m_program);
    // A cap of two blocks against 3*BlockSize+5 points. Keeping the count at or under 2*BlockSize
    // with whole blocks means at least two blocks are dropped.
    line.setMaxPoints(2 * Line::BlockSize);
    const int n = int(3 * Line::BlockSize + 5);
    line.appendVertices(points(int(Line::BlockSize)));
    line.uploadPending();
    const GLuint oldest = line.blockBuffers().at(0);
    // The second batch starts at x BlockSize*0.01, so point k has x k*0.01 across both batches.
    // This lets pointAt(0) be checked against the dropped count.
    line.appendVertices(points(n - int(Line::BlockSize), float(Line::BlockSize) * 0.01f));
    QVERIFY(line.pointCount() <= 2 * Line::BlockSize);
    QCOMPARE(line.droppedPoints() + line.pointCount(), n);
    QCOMPARE(line.droppedPoints() % Line::BlockSize, 0);
    QVERIFY(qAbs(line.pointAt(0).x - float(line.droppedPoints()) * 0.01f) < 1e-2f);
    line.uploadPending();
    // The oldest block's buffer is deleted once the page-out reaches the upload.
    QVERIFY(!m_context.functions()->glIsBuffer(oldest)); // its buffer went with it
    QVERIFY(line.memoryBytes() <= 3 * Line::BlockSize * 21);
}

// An export's snapshot shares the line's blocks: it keeps the points it saw while the line goes on
// appending and pages those blocks out.
void TstLine::snapshotOutlivesPageOut()
{
    Line line;
    line.setMaxPoints(2 * Line::BlockSize);
    // 2*BlockSize-5 points fit under the cap, so nothing is dropped before the snapshot.
    const QList<LineVertex> first = points(int(2 * Line::BlockSize - 5));
    line.appendVertices(first);
    const Line::Snapshot snap = line.snapshot();
    QCOMPARE(snap.size(), line.pointCount());
    QCOMPARE(snap.size(), first.size());
    const qint64 dropped = line.droppedPoints();
    line.appendVertices(points(int(3 * Line::BlockSize), 1000.0f));
    // 3*BlockSize more points against a cap of 2*BlockSize push out every block the snapshot took.
    QVERIFY(line.droppedPoints() >= dropped + 2 * Line::BlockSize); // every block the snapshot holds
    for (qint64 i = 0; i < snap.size(); ++i) {
        const LinePoint &v = snap.at(i);
        // Snapshot index i is point dropped+i of the first batch, with dropped counted when the
        // snapshot was taken.
        const LineVertex &was = first.at(qsizetype(dropped + i));
        QVERIFY2(v.x == was.x && v.y == was.y, qPrintable(QString::number(i)));
    }
}

QImage TstLine::render(Line &line, int w, int h)
{
    // Each render gets a fresh framebuffer cleared to black, so any non-black pixel comes from the
    // line.
    QOpenGLFramebufferObject fbo(w, h);
    fbo.bind();
    auto *f = m_context.functions();
    f->glClearColor(0, 0, 0, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);
    m_program->bind();
    line.setViewport(QRect(0, 0, w, h));
    line.updateTransform();
    line.draw();
    m_program->release();
    f->glFinish();
    fbo.release();
    return fbo.toImage();
}

// A recorded line drawn reduced keeps no GPU copy; a zoomed-in view uploads the blocks it draws (with
// their link point) and looks as it does with every block uploaded.
void TstLine::uploadOnDrawSendsDrawnBlocksOnly()
{
    // 4*BlockSize+10 points fill five blocks.
    const int n = 4 * int(Line::BlockSize) + 10;
    const QList<LineVertex> all = points(n);
    Line lazy;
    Line eager;
    lazy.setUploadOnDraw(true);
    for (Line *line : {&lazy, &eager}) {
        line->initializeGL(m_program);
        line->appendVertices(all);
        line->uploadPending();
    }
    QCOMPARE(lazy.uploadedCount(), 0);
    QCOMPARE(eager.uploadedCount(), n);
    // The narrow view spans about 100 points on each side of this border, so it touches blocks 1
    // and 2 only.
    const float border = all.at(2 * Line::BlockSize).x; // first point of the third block
    // First the whole line, which is drawn reduced; then the narrow view, which is drawn in full.
    const QList<std::pair<float, float>> views = {{0, all.last().x}, {border - 1, border + 1}};
    for (const auto &[from, to] : views) {
        for (Line *line : {&lazy, &eager}) {
            line->xMin = from;
            line->xMax = to;
        }
        const QImage expected = render(eager, 400, 200);
        QCOMPARE(render(lazy, 400, 200), expected);
        // Both lines must choose the reduced drawing the same way.
        QCOMPARE(lazy.lastDrawReduced(), eager.lastDrawReduced());
        // Drawn in the points' colour, reduced or not: every lit pixel is (0.25, 0.5, 0.75).
        int lit = 0;
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                const QRgb p = expected.pixel(x, y);
                if (qRed(p) + qGreen(p) + qBlue(p) == 0)
                    continue;
                ++lit;
                QVERIFY2(std::abs(qRed(p) - 64) <= 1 && std::abs(qGreen(p) - 128) <= 1 &&
                             std::abs(qBlue(p) - 191) <= 1,
                         qPrintable(QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(p, 8, 16)));
            }
        }
        // More than 100 lit pixels shows that the line was drawn at all.
        QVERIFY(lit > 100);
    }
    QVERIFY(!lazy.lastDrawReduced());
    const QList<GLuint> buffers = lazy.blockBuffers();
    QCOMPARE(buffers.size(), 5);
    // The reduced whole view uploaded nothing; the narrow view uploaded only blocks 1 and 2.
    QVERIFY(!buffers.at(0) && buffers.at(1) && buffers.at(2) && !buffers.at(3) && !buffers.at(4));
    QCOMPARE(lazy.uploadedCount(), 2 * Line::BlockSize);
    // Block 2's buffer starts with point 2*BlockSize-1 as its link, then point 2*BlockSize.
    QVERIFY(sameBytes(readBack(buffers.at(2), 0, 2), all.mid(2 * Line::BlockSize - 1, 2)));
    // Switched off, the next upload sends the rest.
    lazy.setUploadOnDraw(false);
    // Switching upload-on-draw off leaves the blocks that were never sent pending.
    QVERIFY(lazy.isDirty());
    lazy.uploadPending();
    QCOMPARE(lazy.uploadedCount(), n);
}

void TstLine::reductionCoversFullDrawing_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("noisy sine") << 0;
    QTest::newRow("constant with a pause") << 1;
    QTest::newRow("steps") << 2;
}

// The reduced drawing lights, in every pixel column, the same vertical extent as the full one.
void TstLine::reductionCoversFullDrawing()
{
    QFETCH(int, kind);
    Line line;
    line.initializeGL(m_program);
    // A fixed seed keeps the noise the same on every run.
    QRandomGenerator rng(7);
    QList<LineVertex> noisy;
    // 200000 points at 0.001 spacing cover x 0..200, while the view shows 20..180.
    for (int i = 0; i < 200000; ++i) {
        const float x = float(i) * 0.001f;
        if (kind == 0)
            noisy.append({x, std::sin(float(i) * 0.0005f) * 40.0f + float(rng.bounded(20.0)), 1, 1, 1});
        else if (kind == 1 && (x < 60 || x > 90)) // nothing between 60 s and 90 s
            noisy.append({x, 25.0f, 1, 1, 1});
        else if (kind == 2)
            noisy.append({x, float((i / 3000) % 4) * 20.0f - 30.0f, 1, 1, 1});
    }
    line.appendVertices(noisy);
    line.uploadPending();
    line.xMin = 20;
    line.xMax = 180;
    const int w = 400;
    const int h = 200;
    const QImage reduced = render(line, w, h);
    QVERIFY(line.lastDrawReduced());
    // A reduced drawing uses about two vertices per pixel column, plus a few.
    QVERIFY(line.lastDrawnVertices() <= 2 * w + 4);
    line.setReduction(false);
    const QImage full = render(line, w, h);
    QVERIFY(!line.lastDrawReduced());
    QVERIFY(line.lastDrawnVertices() > 100000);
    // Every column of the full line lies inside the reduced one's column (1 px of rounding); the
    // reduced one is no taller on average.
    int missing = 0;
    qint64 excess = 0;
    int columns = 0;
    for (int x = 1; x < w - 1; ++x) {
        const auto extent = [&](const QImage &img) {
            int top = -1;
            int bottom = -1;
            for (int y = 0; y < h; ++y) {
                // A pixel counts as lit when its red value is above 100; the line is white.
                if (qRed(img.pixel(x, y)) > 100) {
                    if (top < 0)
                        top = y;
                    bottom = y;
                }
            }
            return std::make_pair(top, bottom);
        };
        const auto a = extent(full);
        const auto b = extent(reduced);
        // A column must be lit in both drawings or in neither; in the paused case the columns of
        // the gap stay empty in both.
        QCOMPARE(b.first >= 0, a.first >= 0);
        if (a.first < 0)
            continue;
        ++columns;
        // Allows 1 px of rounding at each end before a column counts as missing.
        if (b.first > a.first + 1 || b.second < a.second - 1) {
            qWarning("column %d: full %d..%d reduced %d..%d", x, a.first, a.second, b.first, b.second);
            ++missing;
        }
        excess += (b.second - b.first) - (a.second - a.first);
    }
    QCOMPARE(missing, 0);
    const double meanExcess = double(excess) / std::max(columns, 1);
    QVERIFY2(std::abs(meanExcess) < 1.0,
             qPrintable(QStringLiteral("reduced columns %1 px taller").arg(meanExcess)));
}

// A redraw of an unchanged view reuses the reduced vertices; new points are drawn at once.
void TstLine::reductionFollowsAppends()
{
    Line line;
    line.initializeGL(m_program);
    QList<LineVertex> flat;
    // 50000 flat points at y 0 spanning x 0..50.
    for (int i = 0; i < 50000; ++i)
        flat.append({float(i) * 0.001f, 0.0f, 1, 1, 1});
    line.appendVertices(flat);
    line.append(QVector2D(50.0f, 100.0f), QVector3D(1, 1, 1)); // sets the value range 0..100
    line.uploadPending();
    line.xMin = 0;
    line.xMax = 100;
    const auto litRows = [](const QImage &img, int x0, int x1) {
        int rows = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = x0; x < x1; ++x) {
                if (qRed(img.pixel(x, y)) > 100) {
                    ++rows;
                    break;
                }
            }
        }
        return rows;
    };
    QImage before = render(line, 200, 100);
    QVERIFY(line.lastDrawReduced());
    // An unchanged view must redraw to the identical image.
    const QImage again = render(line, 200, 100);
    QCOMPARE(again, before);
    // A spike at 70 s: the column there now reaches the top.
    line.append(QVector2D(70.0f, 0.0f), QVector3D(1, 1, 1));
    line.append(QVector2D(70.001f, 100.0f), QVector3D(1, 1, 1));
    line.append(QVector2D(70.002f, 0.0f), QVector3D(1, 1, 1));
    line.uploadPending();
    const QImage after = render(line, 200, 100);
    // On a 200 px wide view of 0..100, x 70 falls on column 140. The spike must light at least 50
    // more of the 100 rows there.
    QVERIFY(litRows(after, 138, 142) > litRows(before, 138, 142) + 50);
}

void TstLine::streamedReductionMatchesOnePass_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("asPoints");
    QTest::newRow("noisy sine, small chunks") << 0 << 997 << false;
    QTest::newRow("noisy sine, block-sized chunks") << 0 << int(Line::BlockSize) + 3 << false;
    QTest::newRow("pause, uneven chunks") << 1 << 4999 << false;
    QTest::newRow("steps, single points") << 2 << 1 << false;
    QTest::newRow("noisy sine, point runs in used blocks") << 0 << 997 << true;
    QTest::newRow("steps, single point runs in used blocks") << 2 << 1 << true;
}

// Points streaming in under a view that waits for them are drawn from the columns read before
// and the new ones: every frame shows what one pass over the same points shows.
void TstLine::streamedReductionMatchesOnePass()
{
    QFETCH(int, kind);
    QFETCH(int, chunk);
    QFETCH(bool, asPoints);
    // Eight blocks under a one-block cap page out seven; the line is destroyed at the end of this
    // block.
    if (asPoints) { // blocks paged out with other points in them are taken again
        Line used;
        used.setMaxPoints(Line::BlockSize);
        for (int i = 0; i < 8; ++i)
            used.appendVertices(points(int(Line::BlockSize), float(i) * 1e4f));
    }
    QRandomGenerator rng(11);
    QList<LineVertex> all;
    // Both sizes end near x 180: 6000 points at 0.03, or 120000 at 0.0015.
    for (int i = 0; i < (chunk == 1 ? 6000 : 120000); ++i) {
        const float x = float(i) * (chunk == 1 ? 0.03f : 0.0015f);
        if (kind == 0)
            all.append({x, std::sin(float(i) * 0.0007f) * 40.0f + float(rng.bounded(20.0)), 1, 1, 1});
        else if (kind == 1 && (x < 60 || x > 90))
            all.append({x, x < 60 ? 25.0f : -10.0f, 1, 1, 1});
        else if (kind == 2)
            all.append({x, float((i / 700) % 4) * 20.0f - 30.0f, 1, 1, 1});
    }
    const int w = 300;
    const int h = 120;
    Line streamed;
    streamed.initializeGL(m_program);
    const auto viewOf = [](Line &line) {
        line.xMin = 5;
        line.xMax = 240;
    };
    int frames = 0;
    for (qsizetype at = 0; at < all.size(); at += chunk) {
        if (asPoints) {
            std::vector<LinePoint> run;
            for (const LineVertex &v : all.mid(at, chunk))
                run.push_back({v.x, v.y});
            streamed.appendPoints(run.data(), qsizetype(run.size()), QVector3D(1, 1, 1));
        } else {
            streamed.appendVertices(all.mid(at, chunk));
        }
        // Renders after every max(1, 1000/chunk)-th chunk and always after the last one. Chunks of
        // 997 or 4999 render every time, and single points render every 1000.
        if (at / chunk % std::max(1, 1000 / chunk) != 0 && at + chunk < all.size())
            continue;
        // The value range is fixed so that only the points differ between frames.
        viewOf(streamed);
        streamed.yMin = -40;
        streamed.yMax = 70;
        // The reference line takes all points received so far in a single pass.
        Line once;
        once.initializeGL(m_program);
        once.appendVertices(all.mid(0, at + chunk));
        viewOf(once);
        once.yMin = -40;
        once.yMax = 70;
        const QImage a = render(streamed, w, h);
        const QImage b = render(once, w, h);
        // Besides the pixels, the choice to reduce and the vertex count must match.
        QCOMPARE(streamed.lastDrawReduced(), once.lastDrawReduced());
        QCOMPARE(streamed.lastDrawnVertices(), once.lastDrawnVertices());
        QVERIFY2(a == b, qPrintable(QStringLiteral("frame %1 after %2 points").arg(frames).arg(at + chunk)));
        // The reference's GL buffers are released after each frame.
        once.releaseGL();
        ++frames;
    }
    // At least four frames are compared, so streaming is checked at several points along the way.
    QVERIFY(frames > 3);
}

QTEST_MAIN(TstLine)
#include "tst_line.moc"
