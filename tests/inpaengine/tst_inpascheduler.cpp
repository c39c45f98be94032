// The scheduler and the screen executor: menus label the function keys, a key runs its item's
// block, screens run once or cyclically with their LINEs four rows apart, passes never overlap,
// and exit inside a pass ends the screen without touching a freed executor.
#include "schedulerfixture.h"

#include <QTest>

using namespace IpoFixture;

class TestInpaScheduler : public QObject
{
    Q_OBJECT

    // Screen 7: main block, per-cycle block and two LINEs, the first with a sub-item.
    static void writeScreen(SchedulerFixture &f, const QList<Instr> &line0 = {})
    {
        Line first{SchedulerFixture::block(0, "L0", line0.isEmpty() ? f.probe("line0").code() : line0),
                   {SchedulerFixture::block(0, "S0", f.probe("sub0").code())}};
        Line second{SchedulerFixture::block(0, "L1", f.probe("line1").code()), {}};
        f.writer.screen(SchedulerFixture::block(7, "SCREEN_7", f.probe("main").code()),
                        SchedulerFixture::block(7, "CYCLE_7", f.probe("cycle").code()), {first, second});
    }

private slots:
    // Only a numbered, labelled item gets an entry; the block runs after the entries are set and
    // menuChanged comes last. An unknown handle is remembered and nothing else happens.
    void menuLabelsKeys()
    {
        SchedulerFixture f;
        f.writer.menu(SchedulerFixture::block(5, "MENU_5", f.probe("menu").code()),
                      {SchedulerFixture::block(5, "I1", f.probe("f1").code(), 1, "One"),
                       SchedulerFixture::block(5, "I0", f.probe("f0").code(), 0, "Zero"),
                       SchedulerFixture::block(5, "I2", f.probe("f2").code(), 2, "")});
        f.load(false);
        f.scheduler->switchToMenu(5);
        QCOMPARE(f.log.events(), (QStringList{"ui-menu", "ui-menu", "menu@0 items=1", "menuChanged 5"}));
        QCOMPARE(f.ui->items.size(), 1);
        QCOMPARE(f.ui->items.at(0).number, 1);
        QCOMPARE(f.ui->items.at(0).text, QStringLiteral("One"));
        QCOMPARE(f.ui->menuHandle, 5);

        f.scheduler->switchToMenu(9);
        QCOMPARE(f.scheduler->currentMenuHandle(), 9);
        QCOMPARE(f.log.events().size(), 4);
        QCOMPARE(f.ui->menuHandle, 5);
    }

    // The first item of the key that has a block runs; without a current menu nothing runs; the
    // values a key's block leaves on the stack are removed.
    void functionKey()
    {
        SchedulerFixture f;
        f.writer.menu(
            SchedulerFixture::block(5, "MENU_5", {}),
            {SchedulerFixture::block(5, "A", {}, 3, "First"),
             SchedulerFixture::block(5, "B", f.probe("second").pushInt(7).pushInt(8).code(), 3, "Second"),
             SchedulerFixture::block(5, "C", f.probe("other").code(), 4, "Other")});
        f.load(false);
        f.scheduler->handleFKey(3);
        QCOMPARE(f.log.events(), QStringList());

        f.scheduler->switchToMenu(5);
        f.scheduler->handleFKey(-1);
        f.scheduler->handleFKey(6);
        f.scheduler->handleFKey(3);
        QCOMPARE(f.log.events().filter(QStringLiteral("@")), QStringList{"second@0 items=2"});
        QCOMPARE(f.vm->context.stack.size(), size_t(0));
    }

    // A non-cyclic screen: blanked, main block, per-cycle block at offset 0, LINE 0 and its
    // sub-item at 4, LINE 1 at 8, one cycleComplete and no second pass. An unknown screen id
    // afterwards leaves no screen running.
    void screenOnce()
    {
        SchedulerFixture f;
        writeScreen(f);
        f.load(false);
        f.scheduler->switchToScreen(7, false);
        QTRY_COMPARE(f.log.count("cycleComplete"), 1);
        QTest::qWait(3 * Inpa::ScreenExecutor::kPeriodMs);
        QCOMPARE(f.log.events(),
                 (QStringList{"blank", "screenChanged 7", "blank", "main@0 items=0", "cycle@0 items=0",
                              "line0@4 items=0", "sub0@4 items=0", "line1@8 items=0", "cycleComplete"}));
        QCOMPARE(f.ui->screenId, 7);
        QCOMPARE(f.ui->lineCount, 2);
        QVERIFY(!f.ui->cyclic);
        QVERIFY(f.scheduler->currentExecutor());
        QVERIFY(f.scheduler->currentExecutor()->mainDone());

        f.scheduler->switchToScreen(7, true);
        QTRY_VERIFY(f.log.count("cycleComplete") >= 2);
        f.scheduler->switchToScreen(99, true);
        QCOMPARE(f.scheduler->currentScreenId(), 99);
        QVERIFY(!f.scheduler->currentExecutor());
        const int passes = f.log.count("cycleComplete");
        QTest::qWait(3 * Inpa::ScreenExecutor::kPeriodMs);
        QCOMPARE(f.log.count("cycleComplete"), passes);
        QCOMPARE(f.log.count("screenChanged 99"), 0);
    }

    // The script starts on a worker thread and switches menu and screen through the host's queued
    // overrides. Passes of a 50 ms LINE block come about every 250 ms and never overlap; a
    // function key stops the screen for good.
    void cyclicScreenPaceAndKeyStop()
    {
        SchedulerFixture f;
        Line line{SchedulerFixture::block(0, "L0",
                                          f.code().load(Scope::Global, 0)
                                                  .pushInt(1)
                                                  .op(Operator::Add)
                                                  .store(Scope::Global, 0)
                                                  .pop()
                                                  .marker()
                                                  .pushInt(50)
                                                  .callSystem("delay")
                                                  .code() +
                                              f.probe("pass").code()),
                  {}};
        f.writer.screen(SchedulerFixture::block(7, "SCREEN_7", {}), std::nullopt, {line});
        f.writer.menu(SchedulerFixture::block(1, "MENU_1", {}),
                      {SchedulerFixture::block(1, "F1", f.probe("f1").code(), 1, "Stop")});
        f.function(0, "main",
                   f.code()
                       .marker()
                       .pushInt(1)
                       .callSystem("setmenu")
                       .marker()
                       .loadRef(Scope::Screen, 7)
                       .pushBool(true)
                       .callSystem("setscreen")
                       .code());
        f.load(true);
        f.post([&f] { f.scheduler->start(); });
        QTRY_COMPARE(f.log.count("menuChanged 1"), 1);
        QTRY_VERIFY2(f.log.count("pass@4 items=1") >= 1, qPrintable(f.log.events().join(',')));
        const qint64 first = f.log.times("pass@4 items=1").first();
        QTest::qWait(2000);
        f.post([&f] { f.scheduler->handleFKey(1); });
        QTRY_COMPARE(f.log.count("f1@4 items=1"), 1);
        const QList<qint64> times = f.log.times("pass@4 items=1");
        const qsizetype passes = times.size();
        QTest::qWait(3 * Inpa::ScreenExecutor::kPeriodMs);
        QCOMPARE(f.log.times("pass@4 items=1").size(), passes);
        QCOMPARE(f.global(0).toInt(), int(passes));

        const qint64 elapsed = times.last() - first;
        qInfo("%lld passes in %lld ms", qlonglong(passes), qlonglong(elapsed));
        const qint64 period = Inpa::ScreenExecutor::kPeriodMs + 50;
        QVERIFY2(passes - 1 <= elapsed / (period - 15) + 1, qPrintable(QString::number(passes)));
        QVERIFY2(passes >= 3, qPrintable(QString::number(passes)));
        for (qsizetype i = 1; i < times.size(); ++i)
            QVERIFY2(times.at(i) - times.at(i - 1) >= period - 15,
                     qPrintable(QString::number(times.at(i) - times.at(i - 1))));
        QCOMPARE(f.log.count("scriptExited"), 0);
    }

    void exitInsidePass_data()
    {
        QTest::addColumn<bool>("throughFunction");
        QTest::newRow("LINE block") << false;
        QTest::newRow("function called from it") << true;
    }

    // exit ends the pass after the exit instruction: nothing after it runs, scriptExited comes
    // once, the executor goes and no pass follows.
    void exitInsidePass()
    {
        QFETCH(bool, throughFunction);
        SchedulerFixture f;
        f.function(1, "quit",
                   f.probe("f").code() + f.code().marker().callSystem("exit").code() +
                       f.probe("after-f").code());
        const QList<Instr> exitCall = throughFunction ? f.code().marker().callUser(1).code()
                                                      : f.code().marker().callSystem("exit").code();
        writeScreen(f, f.probe("line0").code() + exitCall + f.probe("after").code());
        f.load(true);
        f.post([&f] { f.scheduler->switchToScreen(7, true); });
        QTRY_COMPARE(f.log.count("scriptExited"), 1);
        QTest::qWait(3 * Inpa::ScreenExecutor::kPeriodMs);
        const QStringList events = f.log.events();
        QCOMPARE(events.count("line0@4 items=0"), 1);
        QCOMPARE(events.count("scriptExited"), 1);
        QCOMPARE(events.filter(QStringLiteral("after")), QStringList());
        QCOMPARE(events.filter(QStringLiteral("sub0")), QStringList());
        QCOMPARE(events.filter(QStringLiteral("line1")), QStringList());
        QCOMPARE(events.count("cycleComplete"), 0);
        QCOMPARE(events.count("f@4 items=0"), throughFunction ? 1 : 0);
        bool gone = false;
        f.onEngine([&] { gone = f.scheduler->currentExecutor() == nullptr && f.vm->callFrames.empty(); });
        QVERIFY(gone);
    }
};

QTEST_GUILESS_MAIN(TestInpaScheduler)
#include "tst_inpascheduler.moc"
