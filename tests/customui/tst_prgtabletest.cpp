// The ECU table browser on generated ECU files: hidden and added columns, translated names,
// search, the file name field, reported rows, and copying from both table views.
#include "base/translationmgr.h"
#include "customui/customjobtableview.h"
#include "customui/prgtabletest.h"
#include "customui/prgtableview.h"
#include "ecucatalogue.h"
#include "qmcatalogue.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

namespace {

// Collects the display text of every cell in one row in model column order, so a section moved in
// the view's header does not change the result.
QStringList rowTexts(const QAbstractItemModel *model, int row)
{
    QStringList texts;
    for (int column = 0; column < model->columnCount(); ++column)
        texts << model->index(row, column).data().toString();
    return texts;
}

// Collects the horizontal header labels in model column order, the same order rowTexts uses.
QStringList headerTexts(const QAbstractItemModel *model)
{
    QStringList texts;
    for (int column = 0; column < model->columnCount(); ++column)
        texts << model->headerData(column, Qt::Horizontal).toString();
    return texts;
}

} // namespace

// Builds one catalogue for all test functions: an MSD.prg with two tables and an English
// translation file. Each test opens its own browser on it.
class TestPrgTableTest : public QObject
{
    Q_OBJECT
    EcuCatalogue m_catalogue;
    // Saved in initTestCase before the catalogue is entered, and restored in cleanupTestCase.
    QString m_previousCwd;

    // Sets the ECU name before the table name and shows the window. The returned pointer destroys
    // the browser when the test function ends.
    std::unique_ptr<PRGTableTest> open(const QString &ecu, const QString &table)
    {
        auto browser = std::make_unique<PRGTableTest>();
        browser->setEcuFileName(ecu);
        browser->setTableName(table);
        browser->show();
        return browser;
    }
    // Finds the grid by its object name "tableView", so renaming that widget breaks every test
    // that calls this.
    static QAbstractItemModel *grid(QWidget *browser)
    {
        return browser->findChild<QTableView *>("tableView")->model();
    }

private slots:
    // Writes the ECU file and the translation file before reloading the translations, so the
    // loaded catalogue already holds the RES_L entry when a browser opens.
    void initTestCase()
    {
        m_previousCwd = QDir::currentPath();
        QVERIFY(m_catalogue.build());
        QVERIFY(m_catalogue.enter());
        PrgWriter msd;
        msd.addJob("STATUS_MESSWERTBLOCK_LESEN");
        // The first inner list is the header line. MUL and MASK are the columns that showsTheTable
        // expects to be hidden.
        msd.addTable("MESSWERTETAB", {{"ARG", "MUL", "ID", "RESULTNAME", "INFO", "MASK"},
                                      {"IOEL", "1", "0x4A01", "X", "Oil temp", "FF"},
                                      {"IDREH", "1", "0x4A02", "STAT_X_WERT", "Speed", "FF"},
                                      {"IBATT", "1", "0x4A03", "UBATT", "Battery", "FF"}});
        // A second table with two columns, which the table selector can switch to.
        msd.addTable("ZTAB", {{"A", "B"}, {"1", "2"}});
        QVERIFY(msd.write(m_catalogue.path(QStringLiteral("ecu/MSD.prg"))));
        QVERIFY(QmCatalogue::write(m_catalogue.path(QStringLiteral("translations/jobs_all_en_EN.qm")),
                                   {{"RES_L", "STAT_X_WERT", "Translated X"}}));
        TranslationMgr::getInstance();
        QVERIFY(TranslationMgr::reload());
    }
    void cleanupTestCase() { QDir::setCurrent(m_previousCwd); }

    // Expects MUL and MASK hidden and a translated-name column added after RESULTNAME. The header
    // of that added column reads INFO, and the INFO text moves under "Long orig. descr.".
    void showsTheTable()
    {
        auto browser = open(QStringLiteral("MSD"), QStringLiteral("MESSWERTETAB"));
        QCOMPARE(browser->windowTitle(), QStringLiteral("Table"));
        const QAbstractItemModel *model = grid(browser.get());
        const QStringList headers = {"ARG", "ID", "RESULTNAME", "INFO", "Long orig. descr."};
        QCOMPARE(headerTexts(model), headers);
        // The header line is the first row.
        QCOMPARE(model->rowCount(), 4);
        // The header line shows the raw column names and leaves the added translated column empty.
        QCOMPARE(rowTexts(model, 0), (QStringList{"ARG", "ID", "RESULTNAME", "", "INFO"}));
        // Both X and STAT_X_WERT show "Translated X", though the catalogue has an entry only for
        // STAT_X_WERT. UBATT has no entry and its cell stays empty.
        QCOMPARE(rowTexts(model, 1), (QStringList{"IOEL", "0x4A01", "X", "Translated X", "Oil temp"}));
        QCOMPARE(rowTexts(model, 2),
                 (QStringList{"IDREH", "0x4A02", "STAT_X_WERT", "Translated X", "Speed"}));
        QCOMPARE(rowTexts(model, 3), (QStringList{"IBATT", "0x4A03", "UBATT", "", "Battery"}));
    }

    // Row counts include the header line. An empty filter shows all 4 rows, while "TEMP" matches
    // only "Oil temp", without regard to case, and so hides the header line as well.
    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("red");
        QTest::newRow("any column, any case") << "TEMP" << 1 << false;
        QTest::newRow("empty shows all") << "" << 4 << false;
        // The pattern matches the ARG cells IOEL and IBATT written in lower case, which gives 2
        // rows.
        QTest::newRow("expression") << "^i(oel|batt)$" << 2 << false;
        // An unbalanced "(" is not a valid expression. The grid keeps the 2 rows of the previous
        // pattern, and the field text changes colour.
        QTest::newRow("invalid keeps the last filter") << "(" << 2 << true;
    }
    void search()
    {
        QFETCH(QString, text);
        QFETCH(int, rows);
        QFETCH(bool, red);
        auto browser = open(QStringLiteral("MSD"), QStringLiteral("MESSWERTETAB"));
        auto *field = browser->findChild<QLineEdit *>("lineEdit");
        // Applies a valid pattern first, so the invalid case has an earlier filter to keep.
        field->setText(QStringLiteral("^i(oel|batt)$"));
        field->setText(text);
        QCOMPARE(grid(browser.get())->rowCount(), rows);
        // The field counts as red when its text colour differs from the browser's own text colour.
        QCOMPARE(field->palette().color(QPalette::Text) != browser->palette().color(QPalette::Text), red);
    }

    // The name is matched against the ECU folder without regard to letter case. A name with a
    // folder part, or with no matching file, leaves the table list empty.
    void fileNameField_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("tables");
        QTest::newRow("existing") << "MSD.prg" << QStringList{"MESSWERTETAB", "ZTAB"};
        QTest::newRow("other letter case") << "msd.PRG" << QStringList{"MESSWERTETAB", "ZTAB"};
        QTest::newRow("missing") << "NOPE.prg" << QStringList();
        QTest::newRow("not a plain name") << "../ecu/MSD.prg" << QStringList();
    }
    void fileNameField()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, tables);
        // DME is not among the written files. Before any edit, the browser still shows the given
        // name with ".prg" appended and the given table name.
        auto browser = open(QStringLiteral("DME"), QStringLiteral("SG_FUNKTIONEN"));
        auto *field = browser->findChild<QLineEdit *>("editEcuFileName");
        auto *list = browser->findChild<QComboBox *>("cmdTableName");
        QCOMPARE(field->text(), QStringLiteral("DME.prg"));
        QCOMPARE(list->currentText(), QStringLiteral("SG_FUNKTIONEN"));
        // Editing the field rereads the table list from the named file.
        field->setText(name);
        QStringList listed;
        for (int i = 0; i < list->count(); ++i)
            listed << list->itemText(i);
        QCOMPARE(listed, tables);
        // The field turns red exactly when no table could be listed.
        QCOMPARE(field->palette().color(QPalette::Text) != browser->palette().color(QPalette::Text),
                 tables.isEmpty());
    }

    // The dblClicked signal carries the ECU name, the table name and the cells of the chosen row.
    void reportsTheOpenersTable()
    {
        auto browser = open(QStringLiteral("MSD"), QStringLiteral("MESSWERTETAB"));
        QSignalSpy reported(browser.get(), &PRGTableTest::dblClicked);
        auto *view = browser->findChild<QTableView *>("tableView");
        // The user picks another table: the grid follows, the report keeps the opener's names.
        auto *list = browser->findChild<QComboBox *>("cmdTableName");
        list->setCurrentIndex(list->findText(QStringLiteral("ZTAB")));
        // setCurrentIndex does not emit activated by itself, so the signal is emitted here as a
        // user's choice would emit it.
        emit list->activated(list->currentIndex());
        // ZTAB shows its header line plus one data row.
        QCOMPARE(grid(browser.get())->rowCount(), 2);
        emit view->doubleClicked(view->model()->index(1, 0));
        QCOMPARE(reported.size(), 1);
        QCOMPARE(reported.at(0).at(0).toString(), QStringLiteral("MSD"));
        QCOMPARE(reported.at(0).at(1).toString(), QStringLiteral("MESSWERTETAB"));
        // ZTAB's two cells followed by an empty third cell.
        QCOMPARE(reported.at(0).at(2).toStringList(), (QStringList{"1", "2", ""}));

        // Enter reports the current row as a double click does; the header row reports the headers.
        list->setCurrentIndex(list->findText(QStringLiteral("MESSWERTETAB")));
        emit list->activated(list->currentIndex());
        // The view needs focus for the key click to reach it. Both Return and, later, Enter are
        // accepted.
        view->setFocus();
        view->setCurrentIndex(view->model()->index(0, 1));
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(reported.size(), 2);
        QCOMPARE(reported.at(1).at(2).toStringList(), (QStringList{"ARG", "ID", "RESULTNAME", "", "INFO"}));
        // Moving a column does not change the order of the reported cells.
        view->horizontalHeader()->moveSection(0, 3);
        view->setCurrentIndex(view->model()->index(1, 1));
        QTest::keyClick(view, Qt::Key_Enter);
        QCOMPARE(reported.at(2).at(2).toStringList(),
                 (QStringList{"IOEL", "0x4A01", "X", "Translated X", "Oil temp"}));
    }

    // Both views copy tab-separated cells with a newline after each row, in row order, even though
    // row 1 is selected before row 0.
    void copiesTheSelection_data()
    {
        QTest::addColumn<bool>("customView");
        QTest::addColumn<QString>("selection"); // "rows" or "cell"
        QTest::addColumn<QString>("expected");
        QTest::newRow("grid, two rows") << false << "rows"
                                        << "a\tb\tc\nd\te\tf\n";
        QTest::newRow("grid, one cell") << false << "cell"
                                        << "e\n";
        QTest::newRow("argument view, two rows") << true << "rows"
                                                 << "a\tb\tc\nd\te\tf\n";
        QTest::newRow("argument view, one cell") << true << "cell"
                                                 << "e\n";
    }
    void copiesTheSelection()
    {
        QFETCH(bool, customView);
        QFETCH(QString, selection);
        QFETCH(QString, expected);
        // Cell i goes to row i / 3, column i % 3. So "e" (i = 4) lands at row 1, column 1, the
        // cell selected in the "cell" case.
        QStandardItemModel model(3, 3);
        const QStringList cells = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
        for (int i = 0; i < cells.size(); ++i)
            model.setItem(i / 3, i % 3, new QStandardItem(cells.at(i)));
        // Declared after the model, so the view is destroyed first and never holds a model that is
        // already gone.
        std::unique_ptr<QTableView> view;
        if (customView)
            view = std::make_unique<CustomJobTableVIew>();
        else
            view = std::make_unique<PRGTableView>();
        view->setModel(&model);
        view->show();
        view->setFocus();
        // The preset text makes a copy that writes nothing fail the comparison, rather than match
        // leftover clipboard content.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        if (selection == QLatin1String("rows")) {
            view->setSelectionBehavior(QAbstractItemView::SelectRows);
            // MultiSelection makes the second selectRow add row 0 instead of replacing row 1.
            view->setSelectionMode(QAbstractItemView::MultiSelection);
            view->selectRow(1);
            view->selectRow(0);
        } else {
            view->setSelectionBehavior(QAbstractItemView::SelectItems);
            view->selectionModel()->select(model.index(1, 1), QItemSelectionModel::ClearAndSelect);
        }
        QTest::keySequence(view.get(), QKeySequence::Copy);
        QCOMPARE(QApplication::clipboard()->text(), expected);
    }
};

// QTEST_MAIN creates a QApplication, which the widgets and the clipboard need.
QTEST_MAIN(TestPrgTableTest)
#include "tst_prgtabletest.moc"
