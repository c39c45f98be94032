// The line-strip window on a virtual X display: three sine results drawn in their own strip
// bands, the red cursor line and the "FOLLOW" status, read back with grabFramebuffer; a replayed
// hour drawn through the column reduction; lines retired at a layout change released with the frame;
// an active window drawing only when points arrive or follow mode turns the page.
#include "base/appsettings.h"
#include "gpu/linestripwindow.h"
#include "imagecheck.h"

#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

namespace {

CJobResult real(const QByteArray &name, double value)
{
    CJobResult r;
    r.name = name;
    r.format = FormatReal;
    r.realValue = value;
    return r;
}

} // namespace

class TstLineStripGl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void threeSinesInTheirBands();
    void replayedHourIsReduced();
    void activeStripDrawsOnlyOnChange();
    void manyStripsShowTheirCurves();

private:
    QImage frame(LineStripWindow &w);
    QTemporaryDir m_dir;
};

void TstLineStripGl::initTestCase()
{
    QVERIFY(m_dir.isValid());
    AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
}

// A frame drawn after everything the test did: the framebuffer holds the last one swapped.
QImage TstLineStripGl::frame(LineStripWindow &w)
{
    const qint64 before = w.framesSwapped();
    w.requestFrame();
    if (!QTest::qWaitFor([&] { return w.framesSwapped() > before; }, 30000))
        return {};
    const QImage img = w.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    if (qEnvironmentVariableIsSet("KORVU_GPU_SHOT")) {
        static int count = 0;
        img.save(qEnvironmentVariable("KORVU_GPU_SHOT") + QStringLiteral("-strip%1.png").arg(++count));
    }
    return img;
}

void TstLineStripGl::threeSinesInTheirBands()
{
    LineStripWindow w;
    w.resize(900, 600);
    w.setPosition(20, 20);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    w.setStartTime(now - 10000);
    CJob job("D_MOTOR", "STATUS_SINUS");
    job.results = {real("STAT_A_WERT", 0), real("STAT_B_WERT", 0), real("STAT_C_WERT", 0)};
    w.onNewJobMainThread(job);
    // Ten seconds at 50 Hz; each result its own amplitude around its own offset.
    for (int i = 0; i <= 500; ++i) {
        const double s = std::sin(i * 0.05);
        CJob run = job;
        run.lastExecMs = now - 10000 + i * 20;
        run.results = {real("STAT_A_WERT", 10 * s), real("STAT_B_WERT", 1000 + 500 * s),
                       real("STAT_C_WERT", -2 * s)};
        w.handleJobResultMainThread(run);
    }
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    QCursor::setPos(w.mapToGlobal(QPoint(300, 150)));
    QTRY_VERIFY(w.mapFromGlobal(QCursor::pos()) == QPoint(300, 150));
    const QImage img = frame(w);
    QCOMPARE(img.size(), QSize(900, 600) * w.devicePixelRatio());
    QVERIFY(w.isFollowing());
    QCOMPARE(w.statusText(), QStringLiteral("FOLLOW"));

    // Strip i: its own colour inside its band (right of the value band, left of the cursor), none
    // of the other lines' colours there.
    const QRect plot = w.plotRect();
    for (int i = 0; i < 3; ++i) {
        const QRect cell = w.cellRect(i, 0, 3, 1);
        const QRect drawable(cell.x() + 70, cell.y() + 2, 200, cell.height() - 4);
        for (int j = 0; j < 3; ++j) {
            const int n = pixelsNear(img, drawable, w.lines().at(j)->color(), 20);
            if (i == j)
                QVERIFY2(n > 150,
                         qPrintable(QStringLiteral("strip %1: %2 pixels of its colour").arg(i).arg(n)));
            else
                QVERIFY2(
                    n < 5,
                    qPrintable(QStringLiteral("strip %1 holds %2 pixels of line %3").arg(i).arg(n).arg(j)));
        }
    }
    // The red cursor line over the whole height.
    QVERIFY(pixelsNear(img, QRect(300, 0, 1, 600), QColor(255, 0, 0), 10) > 400);
    // "FOLLOW" in green at the top right of the plot.
    QVERIFY(pixelsNear(img, QRect(plot.right() - 250, 0, 250, 22), QColor(0, 157, 0), 50) > 10);
    // Time labels and value scales: white text below the plot and in the left band.
    QVERIFY(pixelsNear(img, QRect(70, plot.bottom() + 1, plot.width() - 70, 30), Qt::white, 60) > 20);
    QVERIFY(pixelsNear(img, QRect(0, 0, 68, plot.height()), Qt::white, 60) > 20);
    // The hover values follow the lines: the value under the cursor lies on each sine.
    QCOMPARE(w.hoverValues().size(), 3);
    QVERIFY(std::abs(w.hoverValues().at(1).value - 1000) <= 500.5);

    // A layout change retires the old lines; the next frame releases their GL objects.
    const QSharedPointer<Line> old = w.lines().at(0);
    QVERIFY(old->isInitialized());
    job.results.removeLast();
    w.onNewJobMainThread(job);
    QCOMPARE(w.retiredLineCount(), 3);
    frame(w);
    QTRY_COMPARE(w.retiredLineCount(), 0);
    QVERIFY(!old->isInitialized());
}

// Thirteen minutes at 500 Hz replayed into an inactive window: every visible strip is drawn through the
// column reduction when the whole range is shown.
void TstLineStripGl::replayedHourIsReduced()
{
    LineStripWindow w;
    w.resize(900, 600);
    w.setActive(false);
    const qint64 origin = 1700000000000;
    w.setStartTime(origin);
    CJob job("D_MOTOR", "STATUS_SINUS");
    job.results = {real("A", 0), real("B", 0)};
    w.onNewJobMainThread(job);
    QList<CJob> chunk;
    for (int i = 0; i < 400000; ++i) {
        CJob run;
        run.lastExecMs = origin + i * 2;
        run.results = {real("A", std::sin(i * 1e-4)), real("B", std::cos(i * 1e-4))};
        chunk.append(std::move(run));
        if (chunk.size() == 50000) {
            w.handleJobResultsBatch(chunk);
            chunk.clear();
        }
    }
    QCOMPARE(w.lines().at(0)->pointCount(), 400000);
    w.setView(0, 800);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    frame(w);
    for (const auto &line : w.lines()) {
        QVERIFY(line->lastDrawReduced());
        QVERIFY(line->lastDrawnVertices() <= 2 * 900 + 4);
        QCOMPARE(line->uploadedCount(), 400000);
    }
}

void TstLineStripGl::activeStripDrawsOnlyOnChange()
{
    QCursor::setPos(QPoint(1200, 780)); // off the window
    LineStripWindow w;
    w.resize(600, 400);
    w.setPosition(20, 20);
    w.setStartTime(QDateTime::currentMSecsSinceEpoch() - 5000); // 5 s into the first page
    CJob job("D_MOTOR", "STATUS");
    job.results = {real("STAT_A_WERT", 0)};
    w.onNewJobMainThread(job);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    QVERIFY(w.isActive() && w.isFollowing());
    QTest::qWait(300);
    const qint64 idle = w.framesSwapped();
    QVERIFY(idle > 0);
    QTest::qWait(300);
    QCOMPARE(w.framesSwapped(), idle);

    // Points arriving together give one frame.
    for (int i = 0; i < 5; ++i) {
        CJob run = job;
        run.lastExecMs = QDateTime::currentMSecsSinceEpoch();
        run.results = {real("STAT_A_WERT", i)};
        w.handleJobResultMainThread(run);
    }
    QTRY_VERIFY(w.framesSwapped() > idle);
    QTest::qWait(200);
    QCOMPARE(w.framesSwapped(), idle + 1);

    // Following, the page turns when the clock reaches the view's end, with no points arriving.
    QCOMPARE(w.viewStart(), 0.0f);
    w.setStartTime(QDateTime::currentMSecsSinceEpoch() - 29500);
    w.setFollowing(true); // asks for a frame, which times the turn from the new start
    QTRY_VERIFY(w.viewStart() >= 30.0f);
}

// 51 results in the log viewer's strip window: at 4 pixels a strip no curve was drawn but the
// last. The window pages by itself; every strip of the page shows its curve and its name.
void TstLineStripGl::manyStripsShowTheirCurves()
{
    QCursor::setPos(QPoint(1200, 780)); // off the window
    LineStripWindow w;
    w.resize(780, 233 + LineStripWindow::TimeAxisHeight + LineStripWindow::ScrollBarHeight);
    w.setPosition(20, 20);
    w.setActive(false);
    const qint64 origin = 1700000000000;
    w.setStartTime(origin);
    CJob job("D_MOTOR", "STATUS_MESSWERTE");
    for (int k = 0; k < 51; ++k)
        job.results.append(real("STAT_SIN" + QByteArray::number(k) + "_WERT", 0));
    w.onNewJobMainThread(job);
    QList<CJob> runs;
    for (int i = 0; i <= 500; ++i) {
        CJob run = job;
        run.lastExecMs = origin + i * 20;
        for (int k = 0; k < 51; ++k)
            run.results[k].realValue = std::sin(i * 0.05 + k);
        runs.append(run);
    }
    w.handleJobResultsBatch(runs);
    w.setView(0, 10);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
    const QImage img = frame(w);
    QVERIFY(!img.isNull());
    const int visible = w.paging().visibleCount();
    const int rows = w.paging().rowCount();
    QVERIFY(visible > 1);
    for (int i = 0; i < visible; ++i) {
        const QRect cell = w.cellRect(i, 0, rows, 1);
        const QColor colour = w.lines().at(w.paging().firstLine() + i)->color();
        const int n = pixelsNear(img, QRect(cell.x() + 70, cell.y() + 2, 300, cell.height() - 4), colour, 20);
        QVERIFY2(n > 30, qPrintable(QStringLiteral("strip %1: %2 pixels of its colour").arg(i).arg(n)));
        // White name text at its top right.
        const QRect name(cell.right() - 200, cell.y(), 200, cell.height());
        QVERIFY2(pixelsNear(img, name, Qt::white, 60) > 10,
                 qPrintable(QStringLiteral("strip %1 unnamed").arg(i)));
    }
    // Pages, and the hint where the page is told.
    QVERIFY(visible < 51);
    QVERIFY(w.statusText().contains(QStringLiteral("PgUp/PgDn")));
}

QTEST_MAIN(TstLineStripGl)
#include "tst_linestripgl.moc"
