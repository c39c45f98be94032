// The UI proxy's frame: title line, 30 rows of 80 characters and the menu line, one frame per
// burst of model changes, and a frame from the slice hook while a block still runs.
#include "inpahost/inpauiproxy.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSignalSpy>
#include <QTest>

// Counts the queued calls an object receives.
class MetaCallCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
};

class TestInpaUIProxy : public QObject
{
    Q_OBJECT

private:
    // A null cell, a space cell, then "x".
    static QString firstRow() { return QStringLiteral("  x") + QString(77, QLatin1Char(' ')); }

private slots:
    void frame_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("items"); // "number|label|on" or "number|label|off"
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<QString>("menuLine"); // empty: the frame ends after the 30th row

        const QString row0 = firstRow();
        QTest::newRow("empty title, no menu") << QString() << QStringList() << row0 << QString();
        QTest::newRow("title, two items")
            << QStringLiteral("Ident") << QStringList{"1|Ident|on", "10|End|off"}
            << QStringLiteral("== Ident ==") << QStringLiteral("-- Menu: [1] Ident [10] End(off) --");
        QTest::newRow("item without label, disabled")
            << QString() << QStringList{"3||off"} << row0 << QStringLiteral("-- Menu: [3](off) --");
        QTest::newRow("placeholders in a label stay")
            << QString() << QStringList{"2|50%1 %3|on"} << row0 << QStringLiteral("-- Menu: [2] 50%1 %3 --");
    }

    void frame()
    {
        QFETCH(QString, title);
        QFETCH(QStringList, items);
        QFETCH(QString, firstLine);
        QFETCH(QString, menuLine);

        InpaUIProxy proxy;
        proxy.title = title;
        proxy.cells[0][0].ch = u'\0';
        proxy.cells[0][1].ch = u' ';
        proxy.cells[0][2].ch = u'x';
        proxy.cells[29][79].ch = u'\0';
        for (const QString &item : items) {
            const QStringList p = item.split(QLatin1Char('|'));
            proxy.items.append(
                Inpa::MenuItemEntry{p.at(0).toInt(), p.at(1), p.at(2) == QLatin1String("on"), false});
        }
        QSignalSpy spy(&proxy, &InpaUIProxy::frameReady);
        proxy.flushFrame();
        QCOMPARE(spy.size(), 1);
        const QString frame = spy.at(0).at(0).toString();
        QVERIFY(frame.endsWith(QLatin1Char('\n')));

        QStringList lines = frame.split(QLatin1Char('\n'));
        QCOMPARE(lines.takeLast(), QString());
        QCOMPARE(lines.first(), firstLine);
        if (!title.isEmpty())
            lines.removeFirst();
        if (!menuLine.isEmpty())
            QCOMPARE(lines.takeLast(), menuLine);
        QCOMPARE(lines.size(), 30);
        for (const QString &line : lines)
            QCOMPARE(line.size(), 80);
        QCOMPARE(lines.first(), firstRow());
        QCOMPARE(lines.last(), QString(80, QLatin1Char(' ')));
        QVERIFY(!frame.contains(QChar(u'\0')));
    }

    // A script's megabyte title and labels: every frame stays the size of a screen, because the
    // model keeps only what a screen can show.
    void hugeTitleAndLabels()
    {
        InpaUIProxy proxy;
        const QString huge(1024 * 1024, QLatin1Char('T'));
        proxy.setTitle(huge);
        proxy.setMenuTitle(huge);
        for (int key = 1; key <= 10; ++key)
            proxy.setItem(key, huge, true);
        QSignalSpy spy(&proxy, &InpaUIProxy::frameReady);
        proxy.flushFrame();
        QCOMPARE(spy.size(), 1);
        const QString frame = spy.at(0).at(0).toString();
        QVERIFY(frame.startsWith(QStringLiteral("== ") +
                                 QString(Inpa::UIProvider::kMaxTitleChars, QLatin1Char('T')) +
                                 QStringLiteral(" ==\n")));
        QVERIFY2(frame.size() <= 31 * 81 + Inpa::UIProvider::kMaxTitleChars +
                                     10 * (Inpa::UIProvider::kMaxLabelChars + 8) + 20,
                 qPrintable(QString::number(frame.size())));
    }

    // Ten changes in one block give one frame, built from the state after the block; a change
    // after that frame schedules the next one.
    void oneFramePerBurst()
    {
        InpaUIProxy proxy;
        QSignalSpy spy(&proxy, &InpaUIProxy::frameReady);
        for (int i = 0; i < 9; ++i)
            proxy.outputTextAt(0, i, QString::number(i));
        proxy.setItem(1, QStringLiteral("Go"), true);
        QCOMPARE(spy.size(), 0); // nothing before the event loop
        QTRY_COMPARE(spy.size(), 1);
        QTest::qWait(20);
        QCOMPARE(spy.size(), 1);
        const QString frame = spy.at(0).at(0).toString();
        QVERIFY(frame.startsWith(QStringLiteral("012345678 ")));
        QVERIFY(frame.endsWith(QStringLiteral("-- Menu: [1] Go --\n")));

        proxy.setTitle(QStringLiteral("Next"));
        QTRY_COMPARE(spy.size(), 2);
        QVERIFY(spy.at(1).at(0).toString().startsWith(QStringLiteral("== Next ==\n")));
    }

    // A block that changes the model a hundred thousand times (a setmenu or textout loop) leaves
    // at most two calls queued on the runner thread, not one per change, and gives one frame.
    void changesQueueAFewCalls()
    {
        InpaUIProxy proxy;
        MetaCallCounter calls;
        proxy.installEventFilter(&calls);
        QSignalSpy spy(&proxy, &InpaUIProxy::frameReady);
        for (int i = 0; i < 100000; ++i) {
            proxy.setMenu(i % 3);
            proxy.setItem(1, QStringLiteral("Go"), true);
            proxy.outputTextAt(0, i % 80, QStringLiteral("x"));
            proxy.setScreen(i % 5, true);
        }
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QTRY_COMPARE(spy.size(), 1);
        QVERIFY2(calls.count <= 2, qPrintable(QString::number(calls.count)));
        QVERIFY(spy.at(0).at(0).toString().endsWith(QStringLiteral("-- Menu: [1] Go --\n")));
    }

    // A block that runs long: the slice hook publishes its changes at once, and the queued
    // delivery afterwards adds no copy; without changes the hook sends nothing.
    void sliceHookPublishesPendingChanges()
    {
        InpaUIProxy proxy;
        QSignalSpy spy(&proxy, &InpaUIProxy::frameReady);
        proxy.flushIfChanged();
        QCOMPARE(spy.size(), 0);
        proxy.outputTextAt(5, 0, QStringLiteral("busy"));
        proxy.flushIfChanged();
        QCOMPARE(spy.size(), 1);
        QVERIFY(spy.at(0).at(0).toString().contains(QStringLiteral("\nbusy ")));
        QTest::qWait(20);
        QCOMPARE(spy.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestInpaUIProxy)
#include "tst_inpauiproxy.moc"
