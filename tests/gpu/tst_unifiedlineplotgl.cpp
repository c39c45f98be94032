// The unified line plot on a virtual X display: a replayed plot shows its chunks at the next frame
// (read back with grabFramebuffer) with legend, grid, pointer line and scroll bar; the lines' GL
// objects go with the window without a warning; a live plot draws only when points arrive.
#include "base/appsettings.h"
#include "gpu/line.h"
#include "gpu/unifiedlineplot.h"
#include "imagecheck.h"
#include "logcapture.h"

#include <QCursor>
#include <QDateTime>
#include <QFile>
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

QStringList glWarnings;

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        glWarnings.append(message);
}

} // namespace

class TstUnifiedLinePlotGl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void replayShownAtNextFrame();
    void livePlotDrawsOnlyOnChange();
    void legendBesideTheLines_data();
    void legendBesideTheLines();

private:
    QTemporaryDir m_dir;
};

void TstUnifiedLinePlotGl::initTestCase()
{
    QVERIFY(m_dir.isValid());
    AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
}

void TstUnifiedLinePlotGl::replayShownAtNextFrame()
{
    const qint64 origin = 1700000000000;
    auto *plot = new UnifiedLinePlot;
    plot->resize(800, 500);
    plot->setPosition(20, 20);
    plot->setActive(false);
    plot->processor().setKeepUnits(true);
    plot->setStartTime(origin);
    plot->show();
    QVERIFY(QTest::qWaitForWindowExposed(plot, 30000));
    CJob job("D_MOTOR", "STATUS_SINUS");
    job.results = {real("STAT_A_WERT", 0), real("STAT_B_WERT", 0)};
    plot->onNewJobMainThread(job);
    // Three chunks of 10 s at 50 Hz: A a sine, B a slow ramp.
    for (int c = 0; c < 3; ++c) {
        QList<CJob> chunk;
        for (int i = 0; i < 500; ++i) {
            const int k = c * 500 + i;
            CJob run = job;
            run.lastExecMs = origin + k * 20;
            run.results = {real("STAT_A_WERT", std::sin(k * 0.02)), real("STAT_B_WERT", k)};
            chunk.append(run);
        }
        plot->handleJobResultsBatch(chunk);
    }
    QCursor::setPos(plot->mapToGlobal(QPoint(400, 200)));
    // Inactive: the frame comes when asked for.
    const qint64 before = plot->framesSwapped();
    plot->update();
    QTRY_VERIFY_WITH_TIMEOUT(plot->framesSwapped() > before, 30000);
    const QImage img = plot->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    for (const auto &info : plot->lines())
        QCOMPARE(info.line->uploadedCount(), 1500);
    const QRect area = plot->plotRect();
    const QRect right(area.x() + 300, area.y(), area.width() - 300, area.height());
    // Both lines in their palette colours inside the plot area (past the legend box).
    const QColor a = plot->lines().value("A").color;
    const QColor b = plot->lines().value("B").color;
    QVERIFY2(pixelsNear(img, right, a, 30) > 200, qPrintable(QString::number(pixelsNear(img, right, a, 30))));
    QVERIFY2(pixelsNear(img, right, b, 30) > 200, qPrintable(QString::number(pixelsNear(img, right, b, 30))));
    // Legend: the swatches and white text at the top left, above the plot area.
    QVERIFY(plot->legendRect().bottom() <= area.top());
    const QPointF first = UnifiedLinePlot::legendLayout(2, 20, 100, plot->legendRect()).first();
    QVERIFY(pixelsNear(img, QRect(int(first.x()) + 5, int(first.y()) - 3, 30, 6), a, 10) > 20);
    QVERIFY(pixelsNear(img, QRect(int(first.x()) + 40, int(first.y()) - 12, 200, 40), Qt::white, 40) > 20);
    // The red pointer line and the scroll bar's handle.
    QVERIFY(pixelsNear(img, QRect(400, 0, 1, 500), QColor(255, 0, 0), 10) > 300);
    QVERIFY(pixelsNear(img, QRect(5, 475, 790, 20), QColor(68, 96, 152), 30) > 100);
    // The legend reads the lines under the pointer.
    QVERIFY(plot->legendText(plot->lines().value("B")).startsWith(QStringLiteral("B: ")));

    // The points export, then the window goes without a GL warning.
    const QString path = m_dir.filePath(QStringLiteral("replay.csv"));
    QVERIFY(plot->exportCsv(path));
    QFile csv(path);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(csv.readAll().count('\n'), 1501);
    const QList<QSharedPointer<Line>> lines = plot->plotLines();
    const LogCapture lineLog("linestrip", log4cplus::WARN_LOG_LEVEL);
    const QtMessageHandler old = qInstallMessageHandler(collectWarnings);
    delete plot;
    qInstallMessageHandler(old);
    QVERIFY2(glWarnings.isEmpty(), qPrintable(glWarnings.join('\n')));
    QVERIFY2(lineLog.messages().isEmpty(), qPrintable(lineLog.messages().join('\n')));
    // Released with the context current, not leaked.
    for (const auto &line : lines)
        QVERIFY(!line->isInitialized());
}

void TstUnifiedLinePlotGl::livePlotDrawsOnlyOnChange()
{
    QCursor::setPos(QPoint(1200, 780)); // off the window
    UnifiedLinePlot plot;
    plot.resize(600, 400);
    plot.setPosition(20, 20);
    plot.setStartTime(QDateTime::currentMSecsSinceEpoch() - 5000);
    CJob job("D_MOTOR", "STATUS");
    job.results = {real("STAT_A_WERT", 0), real("STAT_B_WERT", 0)};
    plot.onNewJobMainThread(job);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot, 30000));
    QVERIFY(plot.isActive());
    QTest::qWait(300);
    const qint64 idle = plot.framesSwapped();
    QVERIFY(idle > 0);
    QTest::qWait(300);
    QCOMPARE(plot.framesSwapped(), idle);

    for (int i = 0; i < 5; ++i) {
        CJob run = job;
        run.lastExecMs = QDateTime::currentMSecsSinceEpoch();
        run.results = {real("STAT_A_WERT", i), real("STAT_B_WERT", -i)};
        plot.handleJobResultMainThread(run);
    }
    QTRY_VERIFY(plot.framesSwapped() > idle);
    QTest::qWait(200);
    QCOMPARE(plot.framesSwapped(), idle + 1);
    // Inactive, as replays are: points arrive without a frame.
    plot.setActive(false);
    QTest::qWait(100);
    const qint64 inactive = plot.framesSwapped();
    plot.handleJobResultMainThread(job);
    QTest::qWait(200);
    QCOMPARE(plot.framesSwapped(), inactive);
}

void TstUnifiedLinePlotGl::legendBesideTheLines_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QByteArray>("prefix"); // of every result name
    QTest::newRow("two lines") << 2 << QSize(800, 500) << QByteArray("STAT_");
    QTest::newRow("twelve lines of a replay") << 12 << QSize(900, 500) << QByteArray("STAT_");
    QTest::newRow("long names, narrow plot")
        << 3 << QSize(330, 400) << QByteArray("STAT_LADELUFTTEMPERATUR_NACH_LADELUFTKUEHLER_");
    QTest::newRow("forty lines, low plot") << 40 << QSize(700, 300) << QByteArray("R");
}

// The legend lies in a band above the plot area, not over the lines (the first seconds of live data
// and half of a replay were hidden under it); a long name is shortened so its value stays readable
// inside the plot's width; entries that do not fit are counted.
void TstUnifiedLinePlotGl::legendBesideTheLines()
{
    QFETCH(int, lines);
    QFETCH(QSize, size);
    QFETCH(QByteArray, prefix);
    QCursor::setPos(QPoint(1500, 980)); // off the window
    const qint64 origin = 1700000000000;
    UnifiedLinePlot plot;
    plot.resize(size);
    plot.setPosition(20, 20);
    plot.setActive(false);
    plot.setStartTime(origin);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot, 30000));
    CJob job("D_MOTOR", "STATUS_LEGEND");
    for (int i = 0; i < lines; ++i)
        job.results << real(prefix + QByteArray::number(i) + "_WERT", i);
    plot.onNewJobMainThread(job);
    QList<CJob> chunk;
    for (int k = 0; k < 200; ++k) {
        CJob run = job;
        run.lastExecMs = origin + k * 50;
        for (int i = 0; i < lines; ++i)
            run.results[i].realValue = -1234.5 + std::sin(k * 0.1 + i);
        chunk.append(run);
    }
    plot.handleJobResultsBatch(chunk);
    plot.update();
    QTRY_VERIFY(!plot.legendRect().isEmpty());
    const QRectF legend = plot.legendRect();
    const QRect area = plot.plotRect();
    QVERIFY2(
        legend.bottom() <= area.top(),
        qPrintable(QStringLiteral("legend down to %1, lines from %2").arg(legend.bottom()).arg(area.top())));
    QVERIFY(legend.left() >= 0 && legend.right() <= size.width());
    // The plot keeps most of the height.
    QVERIFY(area.height() >= (size.height() - 65) / 2);
    const UnifiedLinePlot::LegendBand band = plot.currentLegend();
    QVERIFY(band.shown >= 1);
    QVERIFY(band.shown <= lines);
    if (band.shown < lines)
        QCOMPARE(band.rows * band.perRow, band.shown + 1);
    for (const auto &info : plot.lines()) {
        const QString text = plot.fittedLegendText(info, plot.legendColumn() - 55);
        QVERIFY2(text.endsWith(QStringLiteral(": %1").arg(double(info.line->lastY()), 0, 'f', 2)),
                 qPrintable(text));
        QVERIFY2(plot.overlayTextWidth(text) <= plot.legendColumn() - 55 || text.size() <= 12,
                 qPrintable(text));
        QVERIFY(plot.legendColumn() <= legend.width());
    }
}

QTEST_MAIN(TstUnifiedLinePlotGl)
#include "tst_unifiedlineplotgl.moc"
