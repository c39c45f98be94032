// The vector painter on an image: arcs, text placement, transforms, fonts and the font file lookup.
#include "gpu/exportsystemfont.h"
#include "gpu/vectorfont.h"
#include "gpu/vectorpainter.h"
#include "logcapture.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <cmath>
#include <functional>

namespace {

// Black ARGB32 premultiplied canvas, 200 by 200 unless given, so that any white the painter puts
// down stands out against it.
QImage blank(int w = 200, int h = 200)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    return img;
}

// A pixel counts as ink when its grey level is above half, so antialiased edges may fall either
// way; the test points below sit at least a pixel clear of every edge.
bool lit(const QImage &img, int x, int y)
{
    return qGray(img.pixel(x, y)) > 128;
}

// Asks fontconfig's fc-match for the file path it picks for a pattern, printing only %{file}; if
// the process does not finish within five seconds the result is empty, which callers treat as no
// match.
QString fcMatch(const QString &pattern)
{
    QProcess p;
    p.start(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{file}"), pattern});
    if (!p.waitForFinished(5000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class TestVectorPainter : public QObject
{
    Q_OBJECT
private slots:
    void arcDirection_data();
    void arcDirection();
    void arcStartsItsOwnPath();
    void fillShapes_data();
    void fillShapes();
    void textPlacement_data();
    void textPlacement();
    void transformAndStyleReset();
    void builtInFaces();
    void fontFileFallsBackOnce();
    void exportSystemFontIsFontconfigsFile();
};

void TestVectorPainter::arcDirection_data()
{
    // The arc runs from angle 0 to pi/2 around 100,100 with radius 80; both test points lie about
    // 49 pixels from the centre, inside the radius, so only the swept side decides whether they
    // are lit.
    QTest::addColumn<bool>("clockwise");
    QTest::addColumn<QPoint>("inside");
    QTest::addColumn<QPoint>("outside");
    // From angle 0 (right) to pi/2 (down, screen y grows downwards).
    QTest::newRow("clockwise: the lower right quarter") << true << QPoint(135, 135) << QPoint(65, 65);
    QTest::newRow("counter-clockwise: the other three") << false << QPoint(65, 65) << QPoint(135, 135);
}

void TestVectorPainter::arcDirection()
{
    QFETCH(bool, clockwise);
    QFETCH(QPoint, inside);
    QFETCH(QPoint, outside);
    QImage img = blank();
    VectorPainter p;
    p.beginFrame(&img);
    p.beginPath();
    // Starting at the centre and closing the path turns the arc into a pie wedge, so the fill
    // shows which way the arc swept: clockwise covers only the lower right quarter,
    // counter-clockwise the other three.
    p.moveTo(100, 100);
    p.arc(100, 100, 80, 0, float(M_PI / 2),
          clockwise ? VectorPainter::Winding::Clockwise : VectorPainter::Winding::CounterClockwise);
    p.closePath();
    p.setFillStyle(QColor(Qt::white));
    p.fill();
    p.endFrame();
    QVERIFY(lit(img, inside.x(), inside.y()));
    QVERIFY(!lit(img, outside.x(), outside.y()));
}

void TestVectorPainter::arcStartsItsOwnPath()
{
    // A new path has no point: an arc (or a line) drawn first must not start from the origin.
    QImage img = blank();
    VectorPainter p;
    p.beginFrame(&img);
    p.beginPath();
    // Starts on the diagonal through the origin (upper left of the centre), ends straight above.
    p.arc(150, 150, 40, float(5 * M_PI / 4), float(3 * M_PI / 2), VectorPainter::Winding::Clockwise);
    p.setStrokeStyle(QColor(Qt::white));
    p.setLineWidth(4);
    p.stroke();
    p.endFrame();
    QVERIFY(lit(img, 147, 150 - 40));
    for (int i = 5; i < 110; i += 5)
        QVERIFY2(!lit(img, i, i), qPrintable(QString::number(i)));
}

void TestVectorPainter::fillShapes_data()
{
    using Draw = std::function<void(VectorPainter &)>;
    // Each row carries a drawing lambda plus points that must end up lit and points that must stay
    // black; the fill colour is set beforehand in fillShapes.
    QTest::addColumn<Draw>("draw");
    QTest::addColumn<QList<QPoint>>("inside");
    QTest::addColumn<QList<QPoint>>("outside");
    QTest::newRow("rectangle") << Draw([](VectorPainter &p) {
        p.beginPath();
        p.rect(20, 30, 60, 40);
        p.fill();
    }) << QList<QPoint>{{21, 31}, {79, 69}}
                               << QList<QPoint>{{19, 50}, {81, 50}, {50, 29}, {50, 71}};
    QTest::newRow("scaled and moved rectangle") << Draw([](VectorPainter &p) {
        p.translate(100, 100);
        // The negative y scale flips the rectangle upwards from the translated origin, which is
        // why its y range is 60..100 rather than 100..140.
        p.scale(2, -1);
        p.beginPath();
        p.rect(0, 0, 30, 40); // x 100..160, y 60..100
        p.fill();
    }) << QList<QPoint>{{101, 61}, {159, 99}} << QList<QPoint>{{99, 80}, {161, 80}, {130, 59}, {130, 101}};
    QTest::newRow("rotated rectangle") << Draw([](VectorPainter &p) {
        p.translate(100, 100);
        p.rotate(float(M_PI / 4));
        p.beginPath();
        // Rotating by pi/4 turns the x axis towards the lower right, so 80,80 and 120,120 lie
        // about 28 pixels along the bar, within its 40 half-length, while 80,120 and 120,80 lie 28
        // pixels across it, past its 5 half-width.
        p.rect(-40, -5, 80, 10); // the diagonal from upper left to lower right
        p.fill();
    }) << QList<QPoint>{{80, 80}, {120, 120}}
                                       << QList<QPoint>{{80, 120}, {120, 80}};
    QTest::newRow("rectangle, then more of the path") << Draw([](VectorPainter &p) {
        p.beginPath();
        p.rect(10, 10, 40, 40);
        p.circle(150, 150, 20);
        // The open triangle 150,20 / 190,20 / 190,60 is closed by the fill: 185,30 lies inside it,
        // 155,50 lies below its hypotenuse y = x - 130, so neither the rectangle nor the circle
        // may disturb this subpath.
        p.moveTo(150, 20);
        p.lineTo(190, 20);
        p.lineTo(190, 60);
        p.fill();
    }) << QList<QPoint>{{30, 30}, {150, 150}, {185, 30}}
                                                      << QList<QPoint>{{100, 100}, {155, 50}};
    QTest::newRow("rectangle after another shape") << Draw([](VectorPainter &p) {
        p.beginPath();
        p.circle(150, 150, 20);
        p.rect(10, 10, 40, 40);
        p.fill();
    }) << QList<QPoint>{{30, 30}, {150, 150}} << QList<QPoint>{{100, 100}};
    QTest::newRow("new path after a rectangle") << Draw([](VectorPainter &p) {
        p.beginPath();
        p.rect(10, 10, 40, 40);
        // The second beginPath discards the rectangle, so only the circle is filled and 30,30
        // stays black.
        p.beginPath();
        p.circle(150, 150, 20);
        p.fill();
    }) << QList<QPoint>{{150, 150}} << QList<QPoint>{{30, 30}};
    QTest::newRow("convex polygon, moved") << Draw([](VectorPainter &p) {
        p.translate(50, 0);
        // The triangle is moved by the translate to 50,100 / 150,100 / 100,180; at y 170 it is
        // only about 12 pixels wide around x 100, so 100,170 is still inside.
        p.fillConvex(QPolygonF{{0, 100}, {100, 100}, {50, 180}});
    }) << QList<QPoint>{{100, 120}, {100, 170}}
                                           << QList<QPoint>{{50, 150}, {100, 90}, {160, 120}};
}

void TestVectorPainter::fillShapes()
{
    using Draw = std::function<void(VectorPainter &)>;
    QFETCH(Draw, draw);
    QFETCH(QList<QPoint>, inside);
    QFETCH(QList<QPoint>, outside);
    QImage img = blank();
    VectorPainter p;
    p.beginFrame(&img);
    // White fill is set once here so every drawing lambda only builds and fills its path.
    p.setFillStyle(QColor(Qt::white));
    draw(p);
    p.endFrame();
    for (const QPoint &at : inside)
        QVERIFY2(lit(img, at.x(), at.y()), qPrintable(QStringLiteral("%1,%2").arg(at.x()).arg(at.y())));
    for (const QPoint &at : outside)
        QVERIFY2(!lit(img, at.x(), at.y()), qPrintable(QStringLiteral("%1,%2").arg(at.x()).arg(at.y())));
}

void TestVectorPainter::textPlacement_data()
{
    QTest::addColumn<int>("align");
    QTest::addColumn<int>("baseline");
    // Alignment and baseline travel as ints and are cast back to the painter's enums in
    // textPlacement.
    QTest::newRow("left, alphabetic")
        << int(VectorPainter::Align::Left) << int(VectorPainter::Baseline::Alphabetic);
    QTest::newRow("centre, middle") << int(VectorPainter::Align::Center)
                                    << int(VectorPainter::Baseline::Middle);
    QTest::newRow("right, top") << int(VectorPainter::Align::Right) << int(VectorPainter::Baseline::Top);
    QTest::newRow("right, bottom") << int(VectorPainter::Align::Right)
                                   << int(VectorPainter::Baseline::Bottom);
}

void TestVectorPainter::textPlacement()
{
    QFETCH(int, align);
    QFETCH(int, baseline);
    QImage img = blank(300, 200);
    VectorPainter p;
    p.beginFrame(&img);
    p.setFont(VectorFont(VectorFont::Face::DefaultRegular, 20));
    p.setTextAlign(VectorPainter::Align(align));
    p.setTextBaseline(VectorPainter::Baseline(baseline));
    p.setFillStyle(QColor(Qt::white));
    const QString text = QStringLiteral("HHHHH");
    // The box is measured with the same font, alignment, baseline and anchor 150,100 as the
    // fillText call, so the switches below check which edge or centre of the box lands on the
    // anchor.
    const QRectF box = p.textBoundingBox(text, 150, 100);
    p.fillText(text, 150, 100);
    p.endFrame();

    switch (VectorPainter::Align(align)) {
    case VectorPainter::Align::Left:
        QCOMPARE(box.left(), 150.0);
        break;
    case VectorPainter::Align::Center:
        QVERIFY(qAbs(box.center().x() - 150) < 0.01);
        break;
    case VectorPainter::Align::Right:
        QCOMPARE(box.right(), 150.0);
        break;
    }
    switch (VectorPainter::Baseline(baseline)) {
    case VectorPainter::Baseline::Top:
        QCOMPARE(box.top(), 100.0);
        break;
    case VectorPainter::Baseline::Middle:
        QVERIFY(qAbs(box.center().y() - 100) < 0.01);
        break;
    case VectorPainter::Baseline::Bottom:
        QCOMPARE(box.bottom(), 100.0);
        break;
    case VectorPainter::Baseline::Alphabetic:
        // Although H has no descender, the test requires the box to reach below the alphabetic
        // baseline, so the box spans more than the ink.
        QVERIFY(box.top() < 100 && box.bottom() > 100);
        break;
    }
    // All ink lies inside the measured box (one pixel of antialiasing allowed).
    int inkCount = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) > 40) {
                ++inkCount;
                // Pixel centres, at x + 0.5 and y + 0.5, are tested against the box grown by one
                // pixel on each side; the ink count of more than 50 then rules out a pass on an
                // empty image.
                QVERIFY2(box.adjusted(-1, -1, 1, 1).contains(QPointF(x + 0.5, y + 0.5)),
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            }
    QVERIFY(inkCount > 50);
}

void TestVectorPainter::transformAndStyleReset()
{
    QImage img = blank();
    VectorPainter p;
    p.beginFrame(&img);
    p.save();
    p.translate(100, 100);
    p.rotate(float(M_PI / 2)); // x axis now points down
    p.beginPath();
    // After the quarter turn this rectangle becomes a vertical bar, x 95..105 and y 110..170, so
    // 100,140 must be lit and 140,100 must stay black.
    p.rect(10, -5, 60, 10);
    p.setFillStyle(QColor(Qt::white));
    p.fill();
    p.restore();
    p.beginPath();
    p.rect(0, 0, 10, 10);
    p.fill(); // restored state: default fill (white) without the transform
    p.endFrame();
    QVERIFY(lit(img, 100, 140));
    QVERIFY(!lit(img, 140, 100));
    QVERIFY(lit(img, 5, 5));

    // A new frame starts from the default state.
    p.setFillStyle(QColor(Qt::red));
    p.setLineWidth(7);
    // beginFrame resets style state: the line width and fill colour set after the last endFrame
    // must read back as 1 and white.
    p.beginFrame(&img);
    QCOMPARE(p.lineWidth(), 1.0f);
    QCOMPARE(p.fillColor(), QColor(Qt::white));
    p.endFrame();
}

void TestVectorPainter::builtInFaces()
{
    // Skipped when Roboto is absent; the monospace face accepts either of two families, and bold
    // and size are checked on the QFont the face produces.
    if (!QFontDatabase::families().contains(QStringLiteral("Roboto")))
        QSKIP("Roboto is not installed (fonts-roboto-unhinted)");
    const VectorFont regular(VectorFont::Face::DefaultRegular, 12);
    const VectorFont bold(VectorFont::Face::RobotoBold, 9);
    QCOMPARE(regular.family(), QStringLiteral("Roboto"));
    QCOMPARE(regular.qfont().weight(), int(QFont::Normal));
    QCOMPARE(bold.qfont().weight(), int(QFont::Bold));
    QCOMPARE(bold.qfont().pixelSize(), 9);
    const QString mono = VectorFont(VectorFont::Face::Monospace, 13).family();
    QVERIFY(mono == QStringLiteral("ProggyClean") || mono == QStringLiteral("DejaVu Sans Mono"));
}

void TestVectorPainter::fontFileFallsBackOnce()
{
    LogCapture log("gpu");
    const QString missing = QDir::temp().filePath(QStringLiteral("korvu-no-such-font.ttf"));
    // Two fonts from the same missing file both fall back to the default regular family yet keep
    // their own pixel size, and the log must hold exactly one "could not be loaded" line for both.
    const VectorFont a(missing, 14);
    const VectorFont b(missing, 16);
    QVERIFY(!a.isFromFile());
    QCOMPARE(a.family(), VectorFont(VectorFont::Face::DefaultRegular).family());
    QCOMPARE(b.qfont().pixelSize(), 16);
    QCOMPARE(log.matching(QStringLiteral("could not be loaded")).size(), 1);

    const QString roboto = fcMatch(QStringLiteral("Roboto:bold"));
    // Skipped unless fontconfig names a TrueType file; loading it must mark the font as from a
    // file with the Roboto family and bold weight.
    if (!roboto.endsWith(QStringLiteral(".ttf")))
        QSKIP("no Roboto Bold TrueType file");
    const VectorFont fromFile(roboto, 12);
    QVERIFY(fromFile.isFromFile());
    QCOMPARE(fromFile.family(), QStringLiteral("Roboto"));
    QCOMPARE(fromFile.qfont().weight(), int(QFont::Bold));
}

void TestVectorPainter::exportSystemFontIsFontconfigsFile()
{
    const QString tempDir = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    const QStringList before = QDir(tempDir).entryList(QDir::Files);

    QFont font(QStringLiteral("DejaVu Sans"));
    // exportSystemFont must hand back the very file fc-match picks; a family full of path
    // characters yields either nothing or an existing file outside the temp directory, and the
    // temp directory's korvu_nano files stay the same before and after.
    const QString path = exportSystemFont(font);
    QCOMPARE(path, fcMatch(QStringLiteral("DejaVu Sans")));
    QVERIFY(QFileInfo(path).isFile());
    // A family with path characters is only a name to match, never a file name.
    const QString odd = exportSystemFont(QFont(QStringLiteral("../../etc/x/..")));
    QVERIFY(odd.isEmpty() || QFileInfo(odd).isFile());
    QVERIFY(!odd.contains(tempDir));

    const QStringList after = QDir(tempDir).entryList(QDir::Files);
    QCOMPARE(after.filter(QStringLiteral("korvu_nano")), before.filter(QStringLiteral("korvu_nano")));
}

int main(int argc, char **argv)
{
    // A QGuiApplication is created before the tests run, since font database and text rendering
    // need one.
    QGuiApplication app(argc, argv);
    TestVectorPainter t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_vectorpainter.moc"
