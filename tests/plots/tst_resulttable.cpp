// The result table of the plot window: rows from the result list, units, value texts, check boxes.
#include "fontsheet.h"
#include "plots/resulttablemodel.h"
#include "plots/resulttabletestform.h"
#include "plots/resulttableview.h"

#include <QApplication>
#include <QHeaderView>
#include <QLayout>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

namespace {

// Builds a result the way the tests need it. The type is derived from the format through
// typeForFormat, so each test only picks a format, and the numeric value defaults to 0 for results
// that are pure text.
CJobResult result(const QByteArray &name, int format, const QString &text, double real = 0)
{
    CJobResult r;
    r.name = name;
    r.format = format;
    r.type = CJobResult::typeForFormat(format);
    r.valueText = text;
    r.realValue = real;
    return r;
}

// Three results, where A_EINH holds the unit of A_WERT. The tests expect two rows from them,
// A_WERT with bar in its unit column and B, so the unit result gets no row of its own.
CJob unitJob()
{
    CJob job("ECU1", "STATUS");
    job.addResult(result("A_WERT", FormatReal, QStringLiteral("1.234560E+01"), 12.3456));
    job.addResult(result("A_EINH", FormatText, QStringLiteral("bar")));
    job.addResult(result("B", FormatText, QStringLiteral("OK")));
    return job;
}

} // namespace

// Each slot builds its own view and job, so no table state is shared between slots. Only the
// application style sheet is global, and columnsFollowFont puts it back itself.
class TstResultTable : public QObject
{
    Q_OBJECT
private slots:
    void rowsUnitsAndValues();
    void valuesOnlyKeepsNamesAndMissingResultsKeepValues();
    void sameNamesFillRowsInOrder();
    void valueTexts_data();
    void valueTexts();
    void checkBoxes();
    void testFormHoldsOneTable();
    void columnsWidenWithFont();
    void columnsFollowFont_data();
    void columnsFollowFont();
};

void TstResultTable::rowsUnitsAndValues()
{
    ResultTableView view;
    CJob job = unitJob();
    view.resetModel(job);
    view.setCurrentJob(job);
    // Counted before any updateJobResults call, so the rows come from resetModel alone: three
    // results give two rows because A_EINH is folded into A_WERT.
    QCOMPARE(view.rowCount(), 2);
    view.updateJobResults(job, false);
    ResultTableModel *m = view.resultModel();
    QCOMPARE(m->textAt(0, 0), QStringLiteral("A_WERT"));
    QCOMPARE(m->textAt(0, 1), QStringLiteral("bar"));
    // The value column is built from realValue, not from the valueText 1.234560E+01: 12.3456 is
    // shown with three decimals as 12.346.
    QCOMPARE(m->textAt(0, 2), QStringLiteral("12.346"));
    QCOMPARE(m->textAt(1, 0), QStringLiteral("B"));
    QCOMPARE(m->textAt(1, 1), QStringLiteral("text")); // no unit: the type word
    QCOMPARE(m->textAt(1, 2), QStringLiteral("OK"));
    // Column 0 also carries the whole CJobResult as a QVariant, which
    // valuesOnlyKeepsNamesAndMissingResultsKeepValues reads back to see which result a row holds.
    QCOMPARE(m->valueAt(0, 0).value<CJobResult>().name, QByteArray("A_WERT"));
    QCOMPARE(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Result"));
    QCOMPARE(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Value"));

    // A display name is shown instead of the name.
    job.results[0].displayName = "Druck";
    // A full update (false) takes over names as well as values, so the display name now replaces
    // A_WERT in column 0.
    view.updateJobResults(job, false);
    QCOMPARE(m->textAt(0, 0), QStringLiteral("Druck"));
    view.clear();
    QCOMPARE(view.rowCount(), 0);
}

// With valuesOnly true, a row keeps the name and stored result from the earlier full update while
// its value column shows the new number. A result absent from the run leaves its row untouched
// instead of emptying it.
void TstResultTable::valuesOnlyKeepsNamesAndMissingResultsKeepValues()
{
    ResultTableView view;
    CJob job = unitJob();
    view.resetModel(job);
    view.updateJobResults(job, false);
    CJob next = unitJob();
    next.results[0].displayName = "Other";
    next.results[0].realValue = 1.5;
    next.removeResult(2); // B is missing from this run
    view.updateJobResults(next, true);
    ResultTableModel *m = view.resultModel();
    QCOMPARE(m->textAt(0, 0), QStringLiteral("A_WERT"));
    // The stored result still holds 12.3456 from the first update, yet column 2 shows the new 1.5
    // as 1.500.
    QCOMPARE(m->valueAt(0, 0).value<CJobResult>().realValue, 12.3456);
    QCOMPARE(m->textAt(0, 2), QStringLiteral("1.500"));
    QCOMPARE(m->textAt(1, 2), QStringLiteral("OK")); // the value it had at the reset
}

// Two results named X must fill rows 0 and 1 in the order they come, so each value lands in its
// own row.
void TstResultTable::sameNamesFillRowsInOrder()
{
    ResultTableView view;
    CJob job("E", "J");
    job.addResult(result("X", FormatText, QStringLiteral("first")));
    job.addResult(result("X", FormatText, QStringLiteral("second")));
    view.resetModel(job);
    view.updateJobResults(job, false);
    QCOMPARE(view.resultModel()->textAt(0, 2), QStringLiteral("first"));
    QCOMPARE(view.resultModel()->textAt(1, 2), QStringLiteral("second"));
}

// Each row gives the result's format, value text and real value, the display format, whether raw
// serial mode is on, and the text the table must show.
void TstResultTable::valueTexts_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("real");
    QTest::addColumn<QByteArray>("displayFormat");
    QTest::addColumn<bool>("rawSerial");
    QTest::addColumn<QString>("shown");
    QTest::newRow("integer") << int(FormatInteger) << "42" << 0.0 << QByteArray() << false << "42";
    QTest::newRow("long negative") << int(FormatLong) << "-7" << 0.0 << QByteArray() << false << "-7";
    // Integer formats cut the fraction: 3.9 becomes 3, not 4.
    QTest::newRow("integer cut") << int(FormatInteger) << "3.9" << 0.0 << QByteArray() << false << "3";
    // A value beyond the int range is clamped to the largest int, 2147483647, even for FormatLong.
    QTest::newRow("integer huge") << int(FormatLong) << "1e30" << 0.0 << QByteArray() << false
                                  << "2147483647";
    QTest::newRow("word as text") << int(FormatWord) << "0x10" << 0.0 << QByteArray() << false << "0x10";
    QTest::newRow("binary") << int(FormatBinary) << "0A 0B" << 0.0 << QByteArray() << false << "0A 0B";
    // Without raw serial the display format is ignored and a real gets three decimals: 2.26 shows
    // as 2.260.
    QTest::newRow("real") << int(FormatReal) << "" << 2.26 << QByteArray("3.1") << false << "2.260";
    // In raw serial mode 3.1 acts as width 3 and precision 1, so 2.26 becomes 2.3.
    QTest::newRow("raw serial 3.1") << int(FormatReal) << "" << 2.26 << QByteArray("3.1") << true << "2.3";
    // Raw serial with no display format gives six decimals, 2.260000.
    QTest::newRow("raw serial empty") << int(FormatReal) << "" << 2.26 << QByteArray() << true << "2.260000";
    // A display format is width and precision only; anything else is not let into printf.
    QTest::newRow("raw serial %s") << int(FormatReal) << "" << 2.26 << QByteArray("s%s%n") << true << "2.260";
}

void TstResultTable::valueTexts()
{
    QFETCH(int, format);
    QFETCH(QString, text);
    QFETCH(double, real);
    QFETCH(QByteArray, displayFormat);
    QFETCH(bool, rawSerial);
    QFETCH(QString, shown);
    CJobResult r = result("R", format, text, real);
    r.displayFormat = displayFormat;
    // valueText is called on the class, so the formatting is checked without a view or model.
    QCOMPARE(ResultTableView::valueText(r, rawSerial), shown);
}

// Only the name column is checkable. Setting it emits itemChecked once with row, column and state,
// while the unit column refuses a check state and the value column cannot be selected.
void TstResultTable::checkBoxes()
{
    ResultTableView view;
    CJob job("E", "J");
    for (int i = 0; i < 4; ++i)
        job.addResult(result("R" + QByteArray::number(i), FormatReal, QStringLiteral("1"), 1));
    view.resetModel(job);
    ResultTableModel *m = view.resultModel();
    QSignalSpy checked(m, &ResultTableModel::itemChecked);
    QVERIFY(m->setData(m->index(3, 0), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(checked.count(), 1);
    // The signal arguments are row 3, column 0 and the new state, in that order.
    QCOMPARE(checked.first().at(0).toInt(), 3);
    QCOMPARE(checked.first().at(1).toInt(), 0);
    QCOMPARE(checked.first().at(2).value<Qt::CheckState>(), Qt::Checked);
    QCOMPARE(m->data(m->index(3, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // Column 1 neither accepts nor reports a check state.
    QVERIFY(!m->setData(m->index(3, 1), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(!m->data(m->index(3, 1), Qt::CheckStateRole).isValid());
    QVERIFY(m->flags(m->index(0, 0)) & Qt::ItemIsUserCheckable);
    QVERIFY(!(m->flags(m->index(0, 2)) & Qt::ItemIsSelectable));
}

// Checks the form's widget tree: one ResultTableView named tableView sits first in the inner
// layout, which lies inside the form's top layout, and the tableView() accessor returns that same
// object.
void TstResultTable::testFormHoldsOneTable()
{
    ResultTableTestForm form;
    QCOMPARE(form.objectName(), QStringLiteral("ResultTableTestForm"));
    QCOMPARE(form.size(), QSize(402, 152));
    QCOMPARE(form.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(form.layout()->objectName(), QStringLiteral("verticalLayout_2"));
    auto *inner = form.findChild<QLayout *>(QStringLiteral("verticalLayout"));
    QVERIFY(inner);
    const QList<ResultTableView *> tables = form.findChildren<ResultTableView *>();
    QCOMPARE(tables.size(), 1);
    QCOMPARE(tables.first()->objectName(), QStringLiteral("tableView"));
    QCOMPARE(inner->indexOf(tables.first()), 0);
    QCOMPARE(form.tableView(), tables.first());
    // The pointer type must be registered with the meta-type system under this name, or fromName
    // returns an invalid type.
    QVERIFY(QMetaType::fromName("ResultTableTestForm*").isValid());
}

// A larger font after the table was filled: names and the "Unit" header are shown whole again.
void TstResultTable::columnsWidenWithFont()
{
    ResultTableView view;
    CJob job = unitJob();
    view.resetModel(job);
    view.setCurrentJob(job);
    view.updateJobResults(job, false);
    view.resize(400, 200);
    view.show();
    // Columns are fitted at the normal font first, so after the font is doubled their widths must
    // grow rather than stay at the fitted values.
    view.resizeColumnsToContents();
    QFont font = view.font();
    font.setPointSize(font.pointSize() * 2);
    view.setFont(font);
    // Only the name and unit columns are checked here.
    for (int column = 0; column < 2; ++column) {
        // QTRY_VERIFY2 retries while events run, because the widening can follow the font change
        // only once the event loop has processed it.
        QTRY_VERIFY2(view.columnWidth(column) >= view.horizontalHeader()->sectionSizeHint(column),
                     qPrintable(QStringLiteral("column %1 header").arg(column)));
        // The cast reaches sizeHintForColumn through QAbstractItemView, where it is public. The
        // call is still virtual, so the table view's own hint is used.
        QVERIFY2(view.columnWidth(column) >=
                     static_cast<const QAbstractItemView &>(view).sizeHintForColumn(column),
                 qPrintable(QStringLiteral("column %1 text").arg(column)));
    }
}

// Both a shrinking and a growing font, in points, applied through the application style sheet.
void TstResultTable::columnsFollowFont_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("14 to 9 pt") << 14 << 9;
    QTest::newRow("9 to 14 pt") << 9 << 14;
}

// The application's font changed the way the Themes dialog changes it, after the table was fitted:
// names and units are fitted to the new size as the header is, neither cut nor as wide as before,
// and after a smaller font the Value column is in sight.
void TstResultTable::columnsFollowFont()
{
    QFETCH(int, from);
    QFETCH(int, to);
    // The guard clears the application style sheet when the slot ends, also when a QTRY macro
    // fails and returns early, so later slots do not run with the changed font.
    auto reset = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    qApp->setStyleSheet(FontSheet::sized(from));
    ResultTableView view;
    CJob job("ECU1", "STATUS_KRAFTSTOFF");
    job.addResult(result("STAT_KRAFTSTOFFDRUCK_SOLLWERT_WERT", FormatReal, QStringLiteral("5.1"), 5.1));
    job.addResult(result("STAT_KRAFTSTOFFDRUCK_SOLLWERT_EINH", FormatText, QStringLiteral("kPa")));
    job.addResult(result("STAT_RAILDRUCK_WERT", FormatReal, QStringLiteral("120.5"), 120.5));
    view.resetModel(job);
    view.setCurrentJob(job);
    view.updateJobResults(job, false);
    view.resize(360, 200);
    view.show();
    // Columns are fitted only once the window is shown, so the starting widths come from the
    // from-size font of the style sheet.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.resizeColumnsToContents();
    qApp->setStyleSheet(FontSheet::sized(to));
    // The new style sheet reaches the view's font through event processing, so this waits until
    // the view reports the new point size before widths are compared.
    QTRY_COMPARE(view.font().pointSize(), to);
    // The expected width of each column is what FontSheet::fittedWidth computes for the view at
    // its new font. The name and unit columns must match it exactly, not merely be at least as
    // wide.
    const auto fitted = [&view](int column) { return FontSheet::fittedWidth(view, column); };
    for (int column = 0; column < 2; ++column)
        QTRY_COMPARE(view.columnWidth(column), fitted(column));
    // Only after shrinking: the left edge of the Value column plus the width of the word Value
    // must lie inside the viewport, so the column is not pushed out of sight.
    if (to < from)
        QVERIFY2(view.columnViewportPosition(2) +
                         view.fontMetrics().horizontalAdvance(QStringLiteral("Value")) <
                     view.viewport()->width(),
                 qPrintable(QStringLiteral("Value column at %1 of %2")
                                .arg(view.columnViewportPosition(2))
                                .arg(view.viewport()->width())));
}

// QTEST_MAIN creates the QApplication that the views, fonts and style sheets need.
QTEST_MAIN(TstResultTable)
#include "tst_resulttable.moc"
