// The Innovate Config form: the rows and combos it shows, a unit or function choice written into
// that input only, refused choices, "Delete config", and files it cannot read or write.
#include "innovateconfigwriter.h"
#include "testutil.h"
#include "xmltree.h"

#include "base/appsettings.h"
#include "sensorsui/innovateconfigform.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace InnovateConfigWriter;

namespace {

// Collects a combo's entry texts in index order, so a whole list can be checked with one QCOMPARE.
// An empty combo gives an empty list.
QStringList items(const QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out.append(combo->itemText(i));
    return out;
}

// Reads column 0 of each model row as text, so the list's labels compare as one string list. A
// model with zero rows gives an empty list.
QStringList rows(const QListView *list)
{
    QStringList out;
    for (int i = 0; i < list->model()->rowCount(); ++i)
        out.append(list->model()->index(i, 0).data().toString());
    return out;
}

// Answers the next message box once it is up.
void answerNextBox(QMessageBox::StandardButton button)
{
    // The click is queued on a zero timer because the box is modal: the caller arms this before
    // the click that opens the box, since exec() would otherwise block the test before any answer
    // could be given. QTRY_VERIFY then polls until the box really is the active modal widget.
    QTimer::singleShot(0, [button] {
        QTRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        box->button(button)->click();
    });
}

// BOX (TRI3): 1 LAMBDA without unit, 2 BOOST in bar, 3 TEMP in degC; LM (MTXb): 1 LAMBDA.
const QList<Block> Standard = {
    {"LM", "MTXb", {{"1", "LAMBDA", ""}}},
    {"BOX", "TRI3", {{"2", "BOOST", "2"}, {"1", "LAMBDA", ""}, {"3", "TEMP", "0"}}},
};

} // namespace

// init() rewrites the files before every slot, so each test starts from the Standard configuration
// whatever an earlier slot wrote or deleted.
class TestInnovateConfigForm : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // This is the input configuration the form reads and writes. Tests compare its parsed tree
    // before and after an action, so that only the intended line may differ.
    QString m_inputs;

    // Each test builds a fresh form and finds its list and both combos by object name. Members
    // initialise in declaration order, so form must stay first or findChild would run on an
    // unbuilt form.
    struct Ui
    {
        InnovateConfigForm form;
        QListView *list = form.findChild<QListView *>(QStringLiteral("listView"));
        QComboBox *unit = form.findChild<QComboBox *>(QStringLiteral("cmbUnit"));
        QComboBox *function = form.findChild<QComboBox *>(QStringLiteral("cmbInputType"));

        // Makes the row current and then emits clicked, as a mouse pick would, so the selection
        // and the details shown refer to the same row.
        void show(int row)
        {
            const QModelIndex index = list->model()->index(row, 0);
            list->setCurrentIndex(index);
            emit list->clicked(index);
        }
    };

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Settings read or written during the tests stay inside the temporary directory.
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        // write() lays the file down under config/. noConfigurationYet removes it from this same
        // path.
        m_inputs = m_dir.filePath(QStringLiteral("config/InputConfigs.xml"));
    }

    void init()
    {
        // QtTest runs init() before each slot, rewriting the device and sensor definitions and the
        // Standard inputs.
        QVERIFY(write(m_dir.path(), deviceDefs(standardDevices()), sensorDefs(standardSensors()),
                      inputConfigs(Standard)));
    }

    void listsEveryInputAndShowsTheFirst()
    {
        Ui ui;
        QCOMPARE(ui.form.windowTitle(), QStringLiteral("Innovate Config"));
        // Standard names LM before BOX and gives BOX's inputs in the order 2, 1, 3. The list still
        // shows BOX_1, BOX_2, BOX_3 and then LM_1, so rows are sorted by prefix and then by input
        // number.
        QCOMPARE(rows(ui.list),
                 (QStringList{"BOX_1 (LAMBDA)", "BOX_2 (BOOST)", "BOX_3 (TEMP)", "LM_1 (LAMBDA)"}));
        QCOMPARE(ui.list->currentIndex().row(), 0);
        // LAMBDA's unit has no number: its own unit name is the only entry.
        QCOMPARE(items(ui.function), (QStringList{"LAMBDA", "VOLT"}));
        QCOMPARE(ui.function->currentText(), QStringLiteral("LAMBDA"));
        QCOMPARE(items(ui.unit), QStringList{"AFR"});
        // The limits carry the unit name. With only AFR on offer, both labels end in " AFR".
        QCOMPARE(ui.form.findChild<QLabel *>(QStringLiteral("lblMinVal"))->text(),
                 QStringLiteral("7.35 AFR"));
        QCOMPARE(ui.form.findChild<QLabel *>(QStringLiteral("lblMaxVal"))->text(),
                 QStringLiteral("22.05 AFR"));
        // An empty status means nothing was refused or failed while loading.
        QCOMPARE(ui.form.statusText(), QString());

        // Keys move through the list and the combos follow.
        ui.form.show();
        // The form is shown and the list focused so that the key press reaches the list and moves
        // its current row.
        ui.list->setFocus();
        QTest::keyClick(ui.list, Qt::Key_Down);
        // The row moved to BOX_2. Its unitNum of 2 in Standard selects "bar", the first of the
        // four units.
        QCOMPARE(items(ui.unit), (QStringList{"bar", "PSI", "kPa", "inHG"}));
        QCOMPARE(ui.unit->currentText(), QStringLiteral("bar"));
        // The channel offers NOSUCH even though no sensor definition exists for it;
        // refusedChoicesWriteNothing relies on that entry.
        QCOMPARE(items(ui.function), (QStringList{"BOOST", "VOLT", "TEMP", "NOSUCH"}));
        QCOMPARE(ui.function->currentText(), QStringLiteral("BOOST"));
    }

    void currentUnitIsSelected()
    {
        QList<Block> blocks = Standard;
        // BOX's first listed input is input "2", the BOOST one; its unit number becomes 9.
        blocks[1].inputs[0].unitNum = QStringLiteral("9");
        // Only the input configuration is replaced here. The unit lists checked below show that
        // the definitions from init() still apply.
        QVERIFY(write(m_dir.path(), QByteArray(), QByteArray(), inputConfigs(blocks)));
        Ui ui;
        ui.show(1);
        QCOMPARE(items(ui.unit), (QStringList{"bar", "PSI", "kPa", "inHG"}));
        // Unit number 9 selects kPa, the third entry. The selection follows the unit's number, not
        // its position in the list.
        QCOMPARE(ui.unit->currentText(), QStringLiteral("kPa"));
        ui.show(2);
        QCOMPARE(items(ui.unit), (QStringList{"degC", "degF"}));
        // TEMP's unit number 0 selects degC.
        QCOMPARE(ui.unit->currentText(), QStringLiteral("degC"));
    }

    void choosingAUnitWritesItsNumber()
    {
        // PSI is unit number 3, so exactly one line is expected to change, from unitNum=2 to
        // unitNum=3. Every other element must match the snapshot.
        QStringList expected = parsedXmlTree(m_inputs);
        expected.replace(expected.indexOf(QStringLiteral("config unitNum=2 = BOOST")),
                         QStringLiteral("config unitNum=3 = BOOST"));
        Ui ui;
        ui.show(1);
        // The form writes as soon as the choice is activated; there is no separate save step.
        emit ui.unit->textActivated(QStringLiteral("PSI"));
        QCOMPARE(parsedXmlTree(m_inputs), expected);
        QCOMPARE(ui.form.statusText(), QString());
        // The selection stays on the edited input after the write.
        QCOMPARE(ui.list->currentIndex().row(), 1);
        QCOMPARE(items(ui.unit), (QStringList{"bar", "PSI", "kPa", "inHG"}));
        // Shown again: PSI is now the input's unit.
        ui.show(1);
        QCOMPARE(ui.unit->currentText(), QStringLiteral("PSI"));
    }

    void choosingAFunctionRewritesOnlyThatInput_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("unitShown");
        // VOLT's unit (V) is of another quantity than bar: the input takes VOLT's own unit.
        QTest::newRow("other quantity") << "VOLT"
                                        << "config unitNum=11 = VOLT"
                                        << "V";
        // Choosing the input's current function again keeps unit number 2, so the file's tree
        // matches the snapshot unchanged.
        QTest::newRow("same function") << "BOOST"
                                       << "config unitNum=2 = BOOST"
                                       << "bar";
    }
    void choosingAFunctionRewritesOnlyThatInput()
    {
        QFETCH(QString, function);
        QFETCH(QString, written);
        QStringList expected = parsedXmlTree(m_inputs);
        // Only the BOOST input's line is swapped for the expected one; every other element must
        // stay as it was.
        expected.replace(expected.indexOf(QStringLiteral("config unitNum=2 = BOOST")), written);
        Ui ui;
        ui.show(1);
        emit ui.function->textActivated(function);
        QCOMPARE(parsedXmlTree(m_inputs), expected);
        // The list label follows the new function, for example "BOX_2 (VOLT)".
        QCOMPARE(ui.list->model()->index(1, 0).data().toString(), QStringLiteral("BOX_2 (%1)").arg(function));
        QCOMPARE(ui.list->currentIndex().row(), 1);
        QCOMPARE(ui.function->currentText(), function);
        QFETCH(QString, unitShown);
        QCOMPARE(ui.unit->currentText(), unitShown);
    }

    void lambdaLosesAUnitOfAnotherQuantity()
    {
        QList<Block> blocks = Standard;
        // BOX's input "1" becomes VOLT with unit 11. It sorts first, so it is the row shown on
        // opening and no show() call is needed.
        blocks[1].inputs[1] = {"1", "VOLT", "11"};
        QVERIFY(write(m_dir.path(), QByteArray(), QByteArray(), inputConfigs(blocks)));
        Ui ui;
        emit ui.function->textActivated(QStringLiteral("LAMBDA"));
        // The expected line carries no unitNum attribute. Switching to LAMBDA drops the VOLT unit
        // instead of keeping a number from another quantity.
        QVERIFY(parsedXmlTree(m_inputs).contains(QStringLiteral("config  = LAMBDA")));
        QCOMPARE(items(ui.unit), QStringList{"AFR"});
    }

    void refusedChoicesWriteNothing()
    {
        // A raw byte snapshot: refused choices must leave the file unchanged to the byte, not
        // merely equal as a tree.
        const QByteArray before = TestUtil::readFile(m_inputs);
        Ui ui;
        // AFR has no unit number: never written as -1; it is what the input shows anyway.
        emit ui.unit->textActivated(QStringLiteral("AFR"));
        QCOMPARE(ui.form.statusText(), QString());
        ui.show(1);
        // "furlong" is not among BOOST's units, so there is no number to write and the choice is
        // refused with that reason.
        emit ui.unit->textActivated(QStringLiteral("furlong"));
        QVERIFY(ui.form.statusText().contains(QStringLiteral("no unit number")));
        // A function without a sensor definition would make the input vanish.
        emit ui.function->textActivated(QStringLiteral("NOSUCH"));
        QVERIFY2(ui.form.statusText().contains(QStringLiteral("no sensor definition")),
                 qPrintable(ui.form.statusText()));
        // After the refusal the combo shows the input's stored function again.
        QCOMPARE(ui.function->currentText(), QStringLiteral("BOOST"));
        QCOMPARE(TestUtil::readFile(m_inputs), before);
    }

    void deviceTypeWithoutDefinition()
    {
        // Device type NONE has no device definition, so the form has no functions or units to
        // offer for it.
        QVERIFY(write(m_dir.path(), QByteArray(), QByteArray(),
                      inputConfigs({{"ODD", "NONE", {{"1", "VOLT", "11"}}}})));
        // This is declared before the form is built because the warning comes during construction.
        // QtTest also fails the slot if the declared warning never arrives.
        QTest::ignoreMessage(QtWarningMsg, "DEF IS NULL !!");
        Ui ui;
        QCOMPARE(rows(ui.list), QStringList{"ODD_1 (VOLT)"});
        QCOMPARE(ui.function->count(), 0);
        QCOMPARE(ui.unit->count(), 0);
        // The status names the missing device type.
        QVERIFY(ui.form.statusText().contains(QStringLiteral("NONE")));
        // Activating a unit while both combos are empty must simply return. The slot ends without
        // a check, so reaching its end is the test.
        emit ui.unit->textActivated(QStringLiteral("V"));
    }

    // A channel the definition offers nothing for keeps the input's own function as the choice.
    void channelWithoutFunctions()
    {
        // Device BARE defines a VOLT channel that offers nothing. The configured input uses TEMP
        // with an empty unit number.
        QVERIFY(write(m_dir.path(), deviceDefs({{"BARE", "", {{"VOLT", {}}}}}), QByteArray(),
                      inputConfigs({{"B", "BARE", {{"1", "TEMP", ""}}}})));
        Ui ui;
        QCOMPARE(items(ui.function), QStringList{"TEMP"});
        QCOMPARE(items(ui.unit), (QStringList{"degC", "degF"}));
        // An empty unit number on TEMP selects degC, the first entry.
        QCOMPARE(ui.unit->currentText(), QStringLiteral("degC"));
    }

    void deleteConfigRemovesTheDevice()
    {
        Ui ui;
        // Row 3 is LM_1, the only input of device LM.
        ui.show(3);
        auto *button = ui.form.findChild<QPushButton *>(QStringLiteral("btnDeleteConfig"));
        const QByteArray before = TestUtil::readFile(m_inputs);
        // This is armed before the click that opens the confirmation box. Answering No must leave
        // the file unchanged.
        answerNextBox(QMessageBox::No);
        button->click();
        QCOMPARE(TestUtil::readFile(m_inputs), before);

        answerNextBox(QMessageBox::Yes);
        button->click();
        // Answering Yes removes the whole LM block. Only BOX's three rows remain.
        QCOMPARE(rows(ui.list), (QStringList{"BOX_1 (LAMBDA)", "BOX_2 (BOOST)", "BOX_3 (TEMP)"}));
        QVERIFY(!parsedXmlTree(m_inputs).join(QLatin1Char('\n')).contains(QStringLiteral("LM")));
        // The selection moves to row 2, the last remaining row, because row 3 no longer exists.
        QCOMPARE(ui.list->currentIndex().row(), 2);
        // The status names the removed device.
        QVERIFY(ui.form.statusText().contains(QStringLiteral("LM")));
    }

    void noConfigurationYet()
    {
        // The form now starts with no input configuration at all.
        QVERIFY(QFile::remove(m_inputs));
        Ui ui;
        QCOMPARE(ui.list->model()->rowCount(), 0);
        // The status names the missing file's path.
        QVERIFY(ui.form.statusText().contains(m_inputs));
        ui.form.findChild<QPushButton *>(QStringLiteral("btnDeleteConfig"))->click(); // no box, no crash
        emit ui.unit->textActivated(QStringLiteral("PSI"));
        emit ui.function->textActivated(QStringLiteral("VOLT"));
        // No action on the empty form may create the file.
        QVERIFY(!QFile::exists(m_inputs));
    }

    // The file was broken after the form opened: the choice is refused with the reason, the file kept.
    void unreadableFileIsShown()
    {
        Ui ui;
        ui.show(1);
        // An unclosed document. The form read the good file earlier, so only a fresh read at write
        // time can notice the damage.
        const QByteArray broken = "<InputConfigs><InputConfig SensorPrefix=\"BOX\">";
        QVERIFY(TestUtil::writeFile(m_inputs, broken));
        emit ui.unit->textActivated(QStringLiteral("PSI"));
        QVERIFY2(ui.form.statusText().contains(QStringLiteral("not valid XML")),
                 qPrintable(ui.form.statusText()));
        // The refused choice leaves the broken bytes in place.
        QCOMPARE(TestUtil::readFile(m_inputs), broken);
    }
};

// QTEST_MAIN creates the QApplication that the widgets and message boxes need.
QTEST_MAIN(TestInnovateConfigForm)
#include "tst_innovateconfigform.moc"
