// The input boxes as dialogs while the engine runs on a worker thread: each box appears on the GUI
// thread with its title, label, items and start value and gives the answer back; while a box is
// open no script block runs on the engine's thread (its cyclic screen and a queued F-key wait);
// a stop request closes the box and ends the run.
#include "inpaengine/uiprovider.h"
#include "inpaengine/widgets/dialoginputboxes.h"
#include "schedulerfixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include <QTest>
#include <atomic>
#include <memory>

using namespace IpoFixture;

namespace {

// Returns null both when no modal widget is active and when the active one is not a QDialog, so
// QTRY_VERIFY(openBox()) keeps polling, with the event loop running, until the engine's request
// has become a visible box on the GUI thread.
QDialog *openBox()
{
    return qobject_cast<QDialog *>(QApplication::activeModalWidget());
}

// "title|label|start|items" of an input dialog, "title|text|label1|label2" of the two-field box.
QString describe(QDialog *d)
{
    // The start value depends on the input mode: text mode uses textValue, DoubleInput formats
    // with the dialog's own decimals (inputnum from 10 with two decimals gives "10.00"), and
    // IntInput also shows the range (inputint 5..9 gives "5 in 5..9").
    if (auto *in = qobject_cast<QInputDialog *>(d)) {
        QString start = in->textValue();
        if (in->inputMode() == QInputDialog::DoubleInput)
            start = QString::number(in->doubleValue(), 'f', in->doubleDecimals());
        else if (in->inputMode() == QInputDialog::IntInput)
            start = QStringLiteral("%1 in %2..%3")
                        .arg(in->intValue())
                        .arg(in->intMinimum())
                        .arg(in->intMaximum());
        // With no combo items the join is empty, so a plain text box ends in two bars, as in
        // "Title|Text||".
        return QStringList{d->windowTitle(), in->labelText(), start, in->comboBoxItems().join(',')}.join('|');
    }
    // Anything that is not a QInputDialog is read as the two-field box: row 0 spans the form and
    // holds the text, and the label cells of rows 1 and 2 name the two fields.
    auto *form = d->findChild<QFormLayout *>();
    // Gives an empty string when the cell is empty or holds something other than a QLabel, so a
    // missing part leaves an empty field instead of shifting the others.
    const auto labelAt = [form](int row, QFormLayout::ItemRole role) {
        QLayoutItem *item = form->itemAt(row, role);
        auto *label = item ? qobject_cast<QLabel *>(item->widget()) : nullptr;
        return label ? label->text() : QString();
    };
    // For input2text this yields "T|Txt|A|B", which is the order boxes_data expects.
    return QStringList{d->windowTitle(), labelAt(0, QFormLayout::SpanningRole),
                       labelAt(1, QFormLayout::LabelRole), labelAt(2, QFormLayout::LabelRole)}
        .join('|');
}

// The user's answer: "accept", "reject", or "accept:VALUE" (two fields: "accept:A|B"; an emptied
// field: "accept:<empty>").
void answer(QDialog *d, const QString &how)
{
    // A rejection touches no field, so the script's result globals keep what they held before.
    if (how == QLatin1String("reject")) {
        d->reject();
        return;
    }
    // section(':', 1) keeps everything after the first colon, so "accept:p|q" gives "p|q" and a
    // bare "accept" gives an empty value.
    QString value = how.section(':', 1);
    // "<empty>" tells a deliberately cleared field apart from a bare "accept", which leaves the
    // start value alone.
    const bool emptied = value == QLatin1String("<empty>");
    if (emptied)
        value.clear();
    if (auto *in = qobject_cast<QInputDialog *>(d)) {
        // Fields are only written when a value was given or the field was emptied, so "accept" on
        // inputhex keeps the shown "0000" and writes it back.
        if (!value.isEmpty() || emptied) {
            if (in->inputMode() == QInputDialog::DoubleInput)
                in->setDoubleValue(value.toDouble());
            else if (in->inputMode() == QInputDialog::IntInput)
                in->setIntValue(value.toInt());
            else
                in->setTextValue(value);
        }
    } else {
        // The two fields are found by the object names "first" and "second". The value splits at
        // the first bar, so "7f|12abc" puts "7f" in the first field and "12abc" in the second.
        d->findChild<QLineEdit *>(QStringLiteral("first"))->setText(value.section('|', 0, 0));
        d->findChild<QLineEdit *>(QStringLiteral("second"))->setText(value.section('|', 1));
    }
    // Accepting only after the fields are filled makes the box hand back the edited values, not
    // the start ones.
    d->accept();
}

// A type letter is prefixed so that, for example, text "0000" ("s:0000") and integer 0 ("i:0")
// cannot be confused. Every type not listed, including the untouched integer globals, is printed
// through toInt.
QString describe(const Inpa::Value &v)
{
    switch (v.type()) {
    case Inpa::ValueType::String:
        // The string value is bytes and is read as UTF-8.
        return "s:" + QString::fromUtf8(v.toString());
    case Inpa::ValueType::Bool:
        return v.toBool() ? "b:true" : "b:false";
    case Inpa::ValueType::Real:
        return "r:" + QString::number(v.toReal());
    default:
        return "i:" + QString::number(v.toInt());
    }
}

} // namespace

// Every test shares the one m_boxes. load points the VM at it, and the confirmation tests call it
// directly from their own threads.
class TestInpaDialogs : public QObject
{
    Q_OBJECT

    Inpa::DialogInputBoxes m_boxes;

    // Function 5 asks with one box; afterwards global 2 is set to 1.
    void load(SchedulerFixture &f, const QList<Instr> &box)
    {
        // Function 5 runs the box code and only then stores 1 into global 2. Tests poll global 2
        // to learn that the box call has returned and the script went on.
        f.function(5, "ask", box + f.code().pushInt(1).store(Scope::Global, 2).pop().code());
        f.load(true);
        // The pointer is set through onEngine, on the engine's thread where the VM runs, not from
        // the test thread.
        f.onEngine([&f, this] { f.vm->inputBoxes = &m_boxes; });
    }
    // One call of the box function with references to the first results globals, the texts and
    // the numbers (integers where the function takes them).
    static QList<Instr> boxCall(SchedulerFixture &f, const QByteArray &function,
                                const QList<QByteArray> &texts, const QList<double> &numbers, int results)
    {
        // The stack order is marker, result references to globals 0..results-1, texts, then
        // numbers, and then the system call.
        IpoAssembler a = f.code();
        a.marker();
        for (int i = 0; i < results; ++i)
            a.loadRef(Scope::Global, quint16(i));
        for (const QByteArray &t : texts)
            a.pushText(t);
        // Only these functions get their numbers as qint16, so input2int's {0, 9, 0, 9} are pushed
        // as integers while inputnum's {10, 20} are pushed as reals.
        const bool integers = function == "input2hexnum" || function == "input2int" || function == "inputint";
        for (double n : numbers) {
            if (integers)
                a.pushInt(qint16(n));
            else
                a.pushReal(n);
        }
        a.callSystem(function);
        return a.code();
    }
    static void ask(SchedulerFixture &f)
    {
        // Posting returns at once, leaving the test thread free to find and answer the box while
        // the engine's thread is blocked in the call.
        f.post([&f] { f.vm->execute(&f.program.functions[5], f.vm->context); });
    }

private slots:
    void boxes_data()
    {
        QTest::addColumn<QByteArray>("function");
        QTest::addColumn<QList<QByteArray>>("texts"); // after the result references
        QTest::addColumn<QList<double>>("numbers");   // after the texts
        QTest::addColumn<int>("results");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("how");
        // This holds the described values of globals 0 and 1, joined by a space.
        QTest::addColumn<QString>("written"); // globals 0 and 1
        // This is the VM's inputState after the box: 0 in the rows answered with OK, 1 after a
        // reject or an emptied hex field.
        QTest::addColumn<int>("state");
        using T = QList<QByteArray>;
        using N = QList<double>;
        QTest::newRow("inputtext") << QByteArray("inputtext") << T{"Title", "Text"} << N{} << 1
                                   << "Title|Text||"
                                   << "accept:hello"
                                   << "s:hello i:0" << 0;
        // The label gains the range from the third and fourth texts, and the start value is the
        // lower bound.
        QTest::newRow("inputhex") << QByteArray("inputhex") << T{"T", "Address", "0000", "FFFF"} << N{} << 1
                                  << "T|Address (0000 - FFFF)|0000|"
                                  << "accept"
                                  << "s:0000 i:0" << 0;
        // Clearing the hex field writes integer 0 instead of text and leaves inputState at 1.
        QTest::newRow("inputhex emptied") << QByteArray("inputhex") << T{"T", "Address", "0000", "FFFF"}
                                          << N{} << 1 << "T|Address (0000 - FFFF)|0000|"
                                          << "accept:<empty>"
                                          << "i:0 i:0" << 1;
        QTest::newRow("inputnum") << QByteArray("inputnum") << T{"T", "L"} << N{10, 20} << 1 << "T|L|10.00|"
                                  << "accept:12.5"
                                  << "r:12.5 i:0" << 0;
        // The sim variants show the title with "SIM: " in front. Rejecting leaves global 0 at i:0.
        QTest::newRow("simnum") << QByteArray("simnum") << T{"T", "L"} << N{3, 9} << 1 << "SIM: T|L|3.00|"
                                << "reject"
                                << "i:0 i:0" << 1;
        // The last two texts become the choice items. Choosing the second one ("ON") writes
        // boolean true.
        QTest::newRow("inputdigital")
            << QByteArray("inputdigital") << T{"T", "L", "OFF", "ON"} << N{} << 1 << "T|L|OFF|OFF,ON"
            << "accept:ON"
            << "b:true i:0" << 0;
        QTest::newRow("simdigital") << QByteArray("simdigital") << T{"X", "L", "no", "yes"} << N{} << 1
                                    << "SIM: X|L|no|no,yes"
                                    << "accept"
                                    << "b:false i:0" << 0;
        QTest::newRow("input2text") << QByteArray("input2text") << T{"T", "Txt", "A", "B"} << N{} << 2
                                    << "T|Txt|A|B"
                                    << "accept:p|q"
                                    << "s:p s:q" << 0;
        // Here the first field's "7f" is written to global 0 while global 1 stays i:0 after the
        // second field's "12abc".
        QTest::newRow("input2hexnum") << QByteArray("input2hexnum") << T{"T", "Txt", "A", "B", "00", "FF"}
                                      << N{0, 255} << 2 << "T|Txt|A|B"
                                      << "accept:7f|12abc"
                                      << "s:7f i:0" << 0;
        QTest::newRow("input2int") << QByteArray("input2int") << T{"T", "Txt", "A", "B"} << N{0, 9, 0, 9} << 2
                                   << "T|Txt|A|B"
                                   << "reject"
                                   << "i:0 i:0" << 1;
        // The integer box starts at its lower bound, 5, and the answer 8 is written as an integer.
        QTest::newRow("inputint") << QByteArray("inputint") << T{"T", "L"} << N{5, 9} << 1 << "T|L|5 in 5..9|"
                                  << "accept:8"
                                  << "i:8 i:0" << 0;
    }

    // Each box kind on the GUI thread, asked by a script on the engine's thread.
    void boxes()
    {
        QFETCH(QByteArray, function);
        QFETCH(QList<QByteArray>, texts);
        QFETCH(QList<double>, numbers);
        QFETCH(int, results);
        QFETCH(QString, shown);
        QFETCH(QString, how);
        QFETCH(QString, written);
        QFETCH(int, state);
        SchedulerFixture f;
        load(f, boxCall(f, function, texts, numbers, results));
        ask(f);
        // The box appears asynchronously, so the test polls for it before grabbing it.
        QTRY_VERIFY(openBox());
        QDialog *box = openBox();
        // The box must belong to the GUI thread even though the script that asked for it runs on
        // the engine's thread.
        QCOMPARE(box->thread(), qApp->thread());
        QVERIFY(box->isModal());
        QCOMPARE(describe(box), shown);
        answer(box, how);
        // Global 2 becoming 1 shows that function 5 went on past the box; only then are the result
        // globals final.
        QTRY_COMPARE(f.global(2).toInt(), 1);
        QCOMPARE(describe(f.global(0)) + ' ' + describe(f.global(1)), written);
        int inputState = -1;
        // inputState is read on the engine's thread, where the VM lives.
        f.onEngine([&] { inputState = f.vm->inputState; });
        QCOMPARE(inputState, state);
        QTRY_VERIFY(!openBox());
    }

    // A script's megabyte texts reach every box clipped as the screen clips its titles (256
    // characters) and function-key labels (80): title, label, field labels and choice items. A
    // choice whose items differ only beyond the clip still writes what the script gave.
    void hugeTexts_data()
    {
        QTest::addColumn<QByteArray>("function");
        QTest::addColumn<QList<QByteArray>>("texts");
        QTest::addColumn<QList<double>>("numbers");
        QTest::addColumn<int>("results");
        QTest::addColumn<QString>("written"); // globals 0 and 1 after OK
        using T = QList<QByteArray>;
        using N = QList<double>;
        // A 1 MiB text is far beyond every clip, so each clipped part must come out at exactly its
        // maximum length.
        const QByteArray huge(1024 * 1024, 'T');
        // Both items share a 100-character prefix, so once clipped to 80 characters they look the
        // same. Selecting index 1 must still write true, which shows the chosen index, not the
        // shown text, decides.
        const QByteArray off = QByteArray(100, 'S') + "OFF";
        const QByteArray on = QByteArray(100, 'S') + "ON";
        // A bare OK on an empty text box writes an empty string ("s:").
        QTest::newRow("inputtext") << QByteArray("inputtext") << T{huge, huge} << N{} << 1 << "s: i:0";
        QTest::newRow("inputhex") << QByteArray("inputhex") << T{huge, huge, "0000", "FFFF"} << N{} << 1
                                  << "s:0000 i:0";
        QTest::newRow("inputnum") << QByteArray("inputnum") << T{huge, huge} << N{0, 9} << 1 << "r:0 i:0";
        QTest::newRow("simnum") << QByteArray("simnum") << T{huge, huge} << N{2, 9} << 1 << "r:2 i:0";
        QTest::newRow("inputint") << QByteArray("inputint") << T{huge, huge} << N{5, 9} << 1 << "i:5 i:0";
        QTest::newRow("inputdigital")
            << QByteArray("inputdigital") << T{huge, huge, off, on} << N{} << 1 << "b:true i:0";
        QTest::newRow("simdigital") << QByteArray("simdigital") << T{huge, huge, huge, huge} << N{} << 1
                                    << "b:true i:0";
        QTest::newRow("input2text") << QByteArray("input2text") << T{huge, huge, huge, huge} << N{} << 2
                                    << "s: s:";
        QTest::newRow("input2hex") << QByteArray("input2hex")
                                   << T{huge, huge, huge, huge, huge, huge, huge, huge} << N{} << 2
                                   << "s: s:";
        QTest::newRow("input2int") << QByteArray("input2int") << T{huge, huge, huge, huge} << N{0, 9, 0, 9}
                                   << 2 << "i:0 i:0";
    }

    void hugeTexts()
    {
        QFETCH(QByteArray, function);
        QFETCH(QList<QByteArray>, texts);
        QFETCH(QList<double>, numbers);
        QFETCH(int, results);
        QFETCH(QString, written);
        SchedulerFixture f;
        load(f, boxCall(f, function, texts, numbers, results));
        ask(f);
        QTRY_VERIFY(openBox());
        QDialog *box = openBox();
        // The clipped texts contain only 'T', so the split gives exactly the four parts describe
        // produced.
        const QStringList parts = describe(box).split('|');
        QCOMPARE(parts.size(), 4);
        QCOMPARE(parts.at(0).size(), qsizetype(Inpa::UIProvider::kMaxTitleChars));
        QCOMPARE(parts.at(1).size(), qsizetype(Inpa::UIProvider::kMaxLabelChars));
        if (qobject_cast<QInputDialog *>(box)) {
            // Splitting an empty string would yield one empty item, so a box without a choice gets
            // an empty list instead.
            const QStringList items = parts.at(3).isEmpty() ? QStringList() : parts.at(3).split(',');
            for (const QString &item : items)
                QCOMPARE(item.size(), qsizetype(Inpa::UIProvider::kMaxLabelChars));
            // The second item is picked for the two-item choices (inputdigital, simdigital),
            // giving the "b:true" rows.
            if (auto *combo = box->findChild<QComboBox *>(); combo && items.size() == 2)
                combo->setCurrentIndex(1);
        } else {
            QCOMPARE(parts.at(2).size(), qsizetype(Inpa::UIProvider::kMaxLabelChars));
            QCOMPARE(parts.at(3).size(), qsizetype(Inpa::UIProvider::kMaxLabelChars));
        }
        answer(box, QStringLiteral("accept"));
        QTRY_COMPARE(f.global(2).toInt(), 1);
        QCOMPARE(describe(f.global(0)) + ' ' + describe(f.global(1)), written);
        QTRY_VERIFY(!openBox());
    }

    // While a box is open the engine's thread runs nothing: the cyclic screen pauses and a queued
    // F-key waits; both go on once the box is closed.
    void engineWaitsForTheBox()
    {
        SchedulerFixture f;
        // The screen's single line logs the probe "pass" on each cyclic run, so the log count
        // measures how often the screen ran.
        Line line{SchedulerFixture::block(0, "L0", f.probe("pass").code()), {}};
        f.writer.screen(SchedulerFixture::block(7, "SCREEN_7", {}), std::nullopt, {line});
        f.writer.menu(SchedulerFixture::block(1, "MENU_1", {}),
                      {SchedulerFixture::block(1, "F1", f.probe("f1").code(), 1, "Key")});
        load(f, f.code()
                    .marker()
                    .loadRef(Scope::Global, 0)
                    .pushText("T")
                    .pushText("L")
                    .callSystem("inputtext")
                    .code());
        // The menu and the cyclic screen are switched on the engine's thread, and the test waits
        // for at least one pass before opening the box.
        f.post([&f] { f.scheduler->switchToMenu(1); });
        f.post([&f] { f.scheduler->switchToScreen(7, true); });
        QTRY_VERIFY(f.log.count("pass@4 items=1") >= 1);

        ask(f);
        QTRY_VERIFY(openBox());
        const int passes = f.log.count("pass@4 items=1");
        // Three screen periods is time for several passes if the engine were not blocked, so an
        // unchanged count shows that the cycle paused.
        QTest::qWait(3 * Inpa::ScreenExecutor::kPeriodMs);
        QCOMPARE(f.log.count("pass@4 items=1"), passes);
        answer(openBox(), QStringLiteral("accept:a"));
        QTRY_VERIFY(f.log.count("pass@4 items=1") > passes);

        ask(f);
        QTRY_VERIFY(openBox());
        // F1 is queued while the box is open. Its probe must not log until the box closes, and
        // then it logs exactly once.
        f.post([&f] { f.scheduler->handleFKey(1); });
        QTest::qWait(3 * Inpa::ScreenExecutor::kPeriodMs);
        QCOMPARE(f.log.count("f1@4 items=1"), 0);
        answer(openBox(), QStringLiteral("accept:b"));
        QTRY_COMPARE(f.log.count("f1@4 items=1"), 1);
        // The second box's answer "b" replaces the "a" from the first one.
        QCOMPARE(describe(f.global(0)), QStringLiteral("s:b"));
    }

    // A stop request while a box is open closes it as cancelled and ends the run.
    void stopClosesTheBox()
    {
        SchedulerFixture f;
        load(f, f.code()
                    .marker()
                    .loadRef(Scope::Global, 0)
                    .pushText("T")
                    .pushText("L")
                    .callSystem("inputtext")
                    .code());
        ask(f);
        QTRY_VERIFY(openBox());
        // The stop flag is raised from the test thread while the engine's thread waits in the box.
        f.vm->cancelRequested = true;
        QTRY_VERIFY(!openBox());
        int inputState = -1;
        f.onEngine([&] { inputState = f.vm->inputState; });
        // A stop counts as a cancel (inputState 1), and global 2 staying 0 shows that the rest of
        // function 5 did not run.
        QCOMPARE(inputState, 1);
        QCOMPARE(f.global(2).toInt(), 0);
        QCOMPARE(describe(f.global(0)), QStringLiteral("i:0"));
    }

    // The Yes/No question a program start needs, asked from the engine's thread: the text shown as
    // given, No the default (Return answers No), Yes only when clicked, a stop answers No.
    void confirmation_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << "yes" << true;
        QTest::newRow("no") << "no" << false;
        QTest::newRow("return key") << "return" << false;
        QTest::newRow("escape key") << "escape" << false;
        QTest::newRow("stop") << "stop" << false;
    }

    // A question of megabytes with thousands of lines shows one screen of it: 30 lines, 2400
    // characters, and a title of 256.
    void hugeQuestionClipped()
    {
        QString question;
        for (int i = 0; question.size() < 1024 * 1024; ++i)
            question += QStringLiteral("line %1\n").arg(i);
        std::atomic<int> result{-1};
        // confirm runs on a separate thread because it waits there for the answer while the box
        // lives on the GUI thread. The empty third argument means there is no stop check.
        std::unique_ptr<QThread> engine(QThread::create(
            [&] { result = m_boxes.confirm(QString(1024 * 1024, 'Q'), question, {}) ? 1 : 0; }));
        engine->start();
        QTRY_VERIFY(openBox());
        QDialog *box = openBox();
        QCOMPARE(box->windowTitle().size(), qsizetype(Inpa::UIProvider::kMaxTitleChars));
        const QString shown = box->findChild<QLabel *>(QStringLiteral("question"))->text();
        // The shown text is at most kMaxBoxTextChars long, has exactly kMaxBoxTextLines lines and
        // is a prefix of the question, so it is cut and not rewritten.
        QVERIFY(shown.size() <= Inpa::UIProvider::kMaxBoxTextChars);
        QCOMPARE(shown.split('\n').size(), Inpa::UIProvider::kMaxBoxTextLines);
        QVERIFY(question.startsWith(shown));
        box->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Yes)->click();
        // The thread must return once Yes is clicked. The 20 second wait bounds a hang.
        QVERIFY(engine->wait(20000));
        QCOMPARE(result.load(), 1);
    }

    void confirmation()
    {
        QFETCH(QString, how);
        QFETCH(bool, yes);
        std::atomic<bool> stop{false};
        std::atomic<int> result{-1};
        // The stop callback reads the atomic flag that the "stop" row sets from the test thread.
        std::unique_ptr<QThread> engine(QThread::create([&] {
            result = m_boxes.confirm(QStringLiteral("Start a program?"),
                                     QStringLiteral("Program: /opt/tool\nArguments: <b>a</b> b"),
                                     [&stop] { return stop.load(); })
                         ? 1
                         : 0;
        }));
        engine->start();
        QTRY_VERIFY(openBox());
        QDialog *box = openBox();
        QCOMPARE(box->windowTitle(), QStringLiteral("Start a program?"));
        auto *question = box->findChild<QLabel *>(QStringLiteral("question"));
        QVERIFY(question);
        QCOMPARE(question->text(), QStringLiteral("Program: /opt/tool\nArguments: <b>a</b> b"));
        // Plain text format makes "<b>a</b>" appear literally instead of as bold markup.
        QCOMPARE(question->textFormat(), Qt::PlainText);
        auto *buttons = box->findChild<QDialogButtonBox *>();
        QPushButton *yesButton = buttons->button(QDialogButtonBox::Yes);
        QPushButton *noButton = buttons->button(QDialogButtonBox::No);
        // No is the default button, which is why Return answers No in the "return key" row.
        QVERIFY(noButton->isDefault());
        QVERIFY(!yesButton->isDefault());
        if (how == QLatin1String("yes"))
            yesButton->click();
        else if (how == QLatin1String("no"))
            noButton->click();
        else if (how == QLatin1String("return"))
            QTest::keyClick(box, Qt::Key_Return);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else
            stop = true;
        QVERIFY(engine->wait(20000));
        QCOMPARE(result.load(), yes ? 1 : 0);
        QTRY_VERIFY(!openBox());
    }
};

// QTEST_MAIN builds the application object the dialogs need and runs each private slot, with every
// _data row as its own case.
QTEST_MAIN(TestInpaDialogs)
#include "tst_inpadialogs.moc"
