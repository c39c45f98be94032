// The MDI area's background and the frameless sub-window chrome.
#include "app/korvusubwindow.h"
#include "app/korvutitlebar.h"
#include "app/mdiarea.h"
#include "app/resizehandle.h"
#include "testutil.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Counts the events of one type that reach a widget.
class EventCounter : public QObject
{
public:
    // The counter installs itself as an event filter on target. count is the caller's variable and
    // must outlive the counter.
    EventCounter(QObject *target, QEvent::Type type, int *count) : m_type(type), m_count(count)
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            ++*m_count;
        // Returning false lets every event reach the widget, so counting never changes its
        // behaviour.
        return false;
    }

private:
    QEvent::Type m_type;
    int *m_count;
};
} // namespace

class TestMdiChrome : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // Builds a mouse event at a global position and sends it synchronously to w, with the local
    // position mapped into w's coordinates. The button argument is always LeftButton, while
    // buttons gives the held state, which is NoButton for a release.
    static void sendMouse(QWidget *w, QEvent::Type type, QPoint globalPos, Qt::MouseButtons buttons)
    {
        const QPointF local = w->mapFromGlobal(globalPos);
        QMouseEvent e(type, local, QPointF(globalPos), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir::setCurrent(m_dir.path()));
    }

    void backgroundPictureFollowsWidthAfterResizes()
    {
        QImage logo(40, 20, QImage::Format_RGB32);
        logo.fill(Qt::red);
        QVERIFY(logo.save(m_dir.filePath("logo.png")));
        MdiArea area;
        // The file is deleted right after construction, so the area must have loaded the picture
        // inside its constructor.
        QFile::remove(m_dir.filePath("logo.png"));
        QVERIFY(area.hasBackgroundPicture());
        QCOMPARE(area.background().texture().width(), 40);
        // The area is expected to have written the current directory's path into data2.txt.
        QCOMPARE(TestUtil::readFile(m_dir.filePath("data2.txt")), QDir::currentPath().toUtf8());

        area.resize(300, 200);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area, 30000));
        // A busy machine may have rescaled it to the first size meanwhile.
        const int before = area.background().texture().width();
        QVERIFY(before == 40 || before == 300);
        // Two resizes follow each other with no event processing in between.
        area.resize(400, 300);
        area.resize(410, 300);
        // The rescale waits until the resizing has stopped.
        QCOMPARE(area.background().texture().width(), before);
        QTRY_COMPARE(area.background().texture().width(), 410);
        // The height keeps the logo's 2:1 ratio: 40×20 scaled to 410 wide gives 205.
        QCOMPARE(area.background().texture().height(), 205);
    }

    void noPictureKeepsStandardBackground()
    {
        MdiArea area;
        QVERIFY(!area.hasBackgroundPicture());
        const QBrush before = area.background();
        // Calling resizeDone directly with no picture must leave the brush as it was.
        area.resizeDone();
        QCOMPARE(area.background(), before);
    }

    void gripResize_data()
    {
        QTest::addColumn<int>("edge");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QRect>("expected");
        const QRect start(100, 100, 300, 200); // right 399, bottom 299
        // The expected rects imply a floor of 100 wide and 60 high. With Left and +500, the left
        // edge would move to 600, past right 399, so it stops at 300 to keep width 100 with the
        // right edge fixed.
        QTest::newRow("bottom-right grows")
            << int(ResizeHandle::BottomRight) << QPoint(20, 10) << QRect(100, 100, 320, 210);
        QTest::newRow("top moves top")
            << int(ResizeHandle::Top) << QPoint(50, -30) << QRect(100, 70, 300, 230);
        // Only the delta component matching the edge is used: the y of 99 in this row leaves top
        // and height alone.
        QTest::newRow("left moves left")
            << int(ResizeHandle::Left) << QPoint(40, 99) << QRect(140, 100, 260, 200);
        QTest::newRow("left past right keeps right")
            << int(ResizeHandle::Left) << QPoint(500, 0) << QRect(300, 100, 100, 200);
        QTest::newRow("right past left keeps left")
            << int(ResizeHandle::Right) << QPoint(-500, 0) << QRect(100, 100, 100, 200);
        QTest::newRow("top-left past both keeps bottom-right")
            << int(ResizeHandle::TopLeft) << QPoint(400, 400) << QRect(300, 240, 100, 60);
        QTest::newRow("bottom past top keeps top")
            << int(ResizeHandle::Bottom) << QPoint(0, -400) << QRect(100, 100, 300, 60);
        // With right at 399 - 290 = 109, the width would be 10, so it becomes 100 from left 100.
        // The top would move to 350, past bottom 299, so it becomes 240 with height 60.
        QTest::newRow("top-right past bottom keeps bottom, left")
            << int(ResizeHandle::TopRight) << QPoint(-290, 250) << QRect(100, 240, 100, 60);
    }
    void gripResize()
    {
        QFETCH(int, edge);
        QFETCH(QPoint, delta);
        QFETCH(QRect, expected);
        QCOMPARE(ResizeHandle::resized(ResizeHandle::Edge(edge), QRect(100, 100, 300, 200), delta), expected);
    }

    void subWindowChrome()
    {
        QMdiArea area;
        area.resize(800, 600);
        auto *sub = new KorvuSubWindow;
        auto *content = new QWidget;
        sub->setWidget(content);
        area.addSubWindow(sub);
        sub->setGeometry(10, 10, 300, 200);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area, 30000));

        // Grips: eight, laid out around the edges.
        const QList<ResizeHandle *> grips = sub->resizeHandles();
        QCOMPARE(grips.size(), 8);
        QCOMPARE(grips[0]->edge(), ResizeHandle::TopLeft);
        QCOMPARE(grips[0]->geometry(), QRect(0, 0, 8, 8));
        // The right grip is a 6 px strip at x 294 = 300 - 6, running between the 8 px corners from
        // y 8 for 184 px. The bottom strip at y 194 works the same way.
        QCOMPARE(grips[4]->geometry(), QRect(294, 8, 6, 184));
        QCOMPARE(grips[6]->geometry(), QRect(8, 194, 284, 6));
        QCOMPARE(grips[7]->geometry(), QRect(292, 192, 8, 8));
        // The title bar is inset 1 px on each side, so its width is 300 - 2 = 298.
        QCOMPARE(sub->titleBar()->geometry().topLeft(), QPoint(1, 1));
        QCOMPARE(sub->titleBar()->width(), 298);

        // Dragging the bottom-right grip resizes the sub-window.
        ResizeHandle *corner = grips[7];
        // The press lands 2 px inside the corner grip.
        const QPoint press = corner->mapToGlobal(QPoint(2, 2));
        sendMouse(corner, QEvent::MouseButtonPress, press, Qt::LeftButton);
        sendMouse(corner, QEvent::MouseMove, press + QPoint(50, 30), Qt::LeftButton);
        sendMouse(corner, QEvent::MouseButtonRelease, press + QPoint(50, 30), Qt::NoButton);
        // Moving by 50 and 30 grows 300×200 to 350×230, and the top-left stays at (10, 10).
        QCOMPARE(sub->geometry(), QRect(10, 10, 350, 230));

        // Double-clicking the title bar toggles maximised and back.
        KorvuTitleBar *bar = sub->titleBar();
        QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(20, 10));
        QTRY_VERIFY(sub->isMaximized());
        QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(20, 10));
        QTRY_VERIFY(!sub->isMaximized());

        // The close button closes and deletes the sub-window.
        QPointer<KorvuSubWindow> guard(sub);
        // Emitting closeRequested stands in for the button click. The QPointer becomes null once
        // the sub-window is deleted, which need not happen at once, hence the retry.
        emit bar->closeRequested();
        QTRY_VERIFY(guard.isNull());
    }

    // A look change (base style or font) while a sub-window is minimised: it stays minimised and
    // shown, and takes the size of its new title bar, its bottom edge in place.
    void minimisedFollowsLook_data()
    {
        QTest::addColumn<QString>("fromStyle");
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("toStyle");
        QTest::addColumn<int>("to");
        QTest::newRow("larger font") << "windows" << 9 << "windows" << 24;
        QTest::newRow("smaller font") << "windows" << 24 << "windows" << 9;
        QTest::newRow("base style") << "fusion" << 20 << "windows" << 20;
    }
    void minimisedFollowsLook()
    {
        QFETCH(QString, fromStyle);
        QFETCH(int, from);
        QFETCH(QString, toStyle);
        QFETCH(int, to);
        const QString before0 = QApplication::style()->name();
        // The guard restores the starting style and an empty style sheet even when a check returns
        // early.
        auto reset = qScopeGuard([before0] {
            qApp->setStyleSheet(QString());
            QApplication::setStyle(before0);
        });
        const auto sheet = [](int pt) { return QStringLiteral("QWidget { font-size: %1pt; }").arg(pt); };
        QApplication::setStyle(fromStyle);
        qApp->setStyleSheet(sheet(from));
        MdiArea area;
        area.resize(700, 500);
        QMdiSubWindow *sub = area.addSubWindow(new QWidget);
        sub->setWindowTitle(QStringLiteral("Gauges"));
        sub->resize(300, 200);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area, 30000));
        sub->showMinimized();
        QVERIFY(sub->isMinimized());
        // A minimised sub-window is expected to shrink to its minimum size hint.
        QTRY_COMPARE(sub->size(), sub->minimumSizeHint());
        const QSize before = sub->size();
        // The bottom edge is recorded so the test can check that it stays in place after the look
        // change.
        const int bottom = sub->geometry().bottom();

        int hides = 0;
        // The counter is attached only after minimising, so it counts just Hide events caused by
        // the look change. A count of zero means the sub-window was never hidden.
        EventCounter counter(sub, QEvent::Hide, &hides);
        // Only the part that differs is applied: the "base style" row changes the style alone, and
        // the font rows change only the sheet.
        if (toStyle != fromStyle)
            QApplication::setStyle(toStyle);
        if (to != from)
            qApp->setStyleSheet(sheet(to));
        QTRY_COMPARE(sub->size(), sub->minimumSizeHint());
        // Every row must change the size, and the failure message shows the height reached.
        QVERIFY2(sub->size() != before, qPrintable(QStringLiteral("%1 px high").arg(sub->height())));
        QVERIFY(sub->isMinimized());
        QCOMPARE(sub->geometry().bottom(), bottom);
        QCOMPARE(hides, 0);
    }
};

QTEST_MAIN(TestMdiChrome)
#include "tst_mdichrome.moc"
