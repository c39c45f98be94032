// Native sub-windows of the MDI area stay stacked as the sub-windows are: a window container made in
// the front sub-window makes its siblings native, and those must not cover it.
#include "app/mdiarea.h"

#include <QDockWidget>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Checks that a window container shown inside the front sub-window of an MDI area is not covered
// on screen by the sub-windows behind it. The test stacks one or four plain sub-windows, adds a
// front sub-window whose dock holds a hidden container of a solid green raster window, activates
// it, then shows the container. It then grabs the screen over that window and requires almost
// every sampled pixel to be exactly green, both as soon as it gets there and again after a pause.
class FilledWindow : public QRasterWindow
{
public:
    explicit FilledWindow(QColor colour) : m_colour(colour) {}

protected:
    // One solid colour over the whole window, so any sampled pixel that is not exactly that colour
    // shows something drawn over it.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), m_colour); }

private:
    QColor m_colour;
};

} // namespace

class TestMdiStacking : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path())); // the area writes a marker file where it starts
    }

    void containerInFrontStaysInFront_data()
    {
        QTest::addColumn<int>("behind");
        QTest::newRow("one behind") << 1;
        QTest::newRow("four behind") << 4;
    }

    void containerInFrontStaysInFront()
    {
        QFETCH(int, behind);
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs native windows on an X display");
        MdiArea area;
        area.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        area.setGeometry(20, 20, 900, 700);
        for (int i = 0; i < behind; ++i) {
            auto *page = new QWidget;
            page->setAutoFillBackground(true);
            QMdiSubWindow *sub = area.addSubWindow(page);
            // Each one shifted 10 px: with four, the last spans (30,30) to (830,630), so every one
            // covers the front window's whole 600x400 area at (100,60).
            sub->setGeometry(10 * i, 10 * i, 800, 600);
        }
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area, 30000));

        // The front window's container sits in a dock, made hidden and shown once the window is up,
        // as a replay window's is.
        auto *front = new QMainWindow;
        auto *dock = new QDockWidget(QStringLiteral("view"), front);
        auto *holder = new QWidget;
        auto *surface = new FilledWindow(QColor(0, 255, 0));
        QWidget *container = QWidget::createWindowContainer(surface, holder);
        container->setMinimumSize(400, 250);
        (new QVBoxLayout(holder))->addWidget(container);
        container->hide();
        dock->setWidget(holder);
        front->addDockWidget(Qt::TopDockWidgetArea, dock);
        front->setCentralWidget(new QWidget);
        QMdiSubWindow *frontSub = area.addSubWindow(front);
        frontSub->setGeometry(100, 60, 600, 400);
        frontSub->show();
        area.setActiveSubWindow(frontSub);
        // The area's own list already puts the front window on top, so any green lost later comes
        // from the native order alone.
        QCOMPARE(area.subWindowList(QMdiArea::StackingOrder).last(), frontSub);
        QTest::qWait(50);
        // Shown only now, after the front window is active and on top, so its native window is
        // made after the stacking is settled.
        container->show();
        QVERIFY(QTest::qWaitForWindowExposed(surface, 30000));

        const auto greenShare = [&] {
            const QPoint at = surface->mapToGlobal(QPoint(0, 0));
            const QImage shot =
                area.screen()->grabWindow(0, at.x(), at.y(), surface->width(), surface->height()).toImage();
            // A failed grab counts as no green, so the wait below keeps trying.
            if (shot.isNull())
                return 0.0;

            int green = 0;
            for (int y = 0; y < shot.height(); y += 5) {
                for (int x = 0; x < shot.width(); x += 5)
                    green += shot.pixel(x, y) == qRgb(0, 255, 0);
            }
            // Samples every fifth pixel; the count per row rounds up, so a 400 px width gives
            // (404)/5 = 80 columns, x = 0 to 395.
            return double(green) / (((shot.width() + 4) / 5) * ((shot.height() + 4) / 5));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(greenShare() > 0.99, qPrintable(QString::number(greenShare())), 20000);
        // Still so once everything has settled.
        QTest::qWait(200);
        QVERIFY2(greenShare() > 0.99, qPrintable(QString::number(greenShare())));
    }
};

QTEST_MAIN(TestMdiStacking)
#include "tst_mdistacking.moc"
