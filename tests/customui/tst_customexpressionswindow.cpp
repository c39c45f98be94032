// The Custom Expressions window: its own tag-based reading of the file, the filter and Refresh.
#include "base/appsettings.h"
#include "custom/customexpressionsmodel.h"
#include "customui/customexpressionswindow.h"
#include "expressionsfile.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using Formula = ExpressionsFile::Formula;

// All tests share one temporary folder, which holds the settings file and, below it, the
// expressions file that the window and model read.
class TestCustomExpressionsWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // This is the file the tests expect the window to read. The "missing" row's message names the
    // same path.
    QString filePath() const { return m_dir.filePath(QStringLiteral("config/customexpressions.xml")); }

    // Twelve formulas over four ECUs; three of them mention "boost" somewhere (one only in its unit).
    static QByteArray twelve()
    {
        // The filter is case-insensitive and covers every column: BOOST_EST matches by name, R7 by
        // unit and R10 by expression. The other nine mention no "boost" at all.
        return ExpressionsFile::group("DME", "STATUS_A",
                                      {{"R1", "A+1", "bar"}, {"R2", "A*2", ""}, {"R3", "A/2", ""}}) +
               ExpressionsFile::group("EGS", "STATUS_B",
                                      {{"BOOST_EST", "B-1", ""}, {"R5", "B", ""}, {"R6", "B", ""}}) +
               ExpressionsFile::group("DSC", "STATUS_C",
                                      {{"R7", "C", "Boost"}, {"R8", "C", ""}, {"R9", "C", ""}}) +
               ExpressionsFile::group("KOMBI", "STATUS_D",
                                      {{"R10", "boost_raw*3", ""}, {"R11", "D", ""}, {"R12", "D", ""}});
    }

    // Collects the display text of each column of row r, in column order, so that a whole row can
    // be compared at once.
    static QStringList row(const CustomExpressionsModel &model, int r)
    {
        QStringList out;
        for (int c = 0; c < model.columnCount(); ++c)
            out.append(model.data(model.index(r, c)).toString());
        return out;
    }

private slots:
    // Pointing the settings at the temporary folder keeps the tests away from a real
    // configuration.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
    }

    void filterAndStatus()
    {
        QVERIFY(ExpressionsFile::write(m_dir.path(), twelve()));
        CustomExpressionsWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Custom Expressions"));
        // The window loads the file when it is built, so the count is there without a Refresh.
        QCOMPARE(window.statusLabel()->text(), QStringLiteral("12 expressions"));
        QVERIFY(window.errorLabel()->isHidden());
        // Typing the text in mixed case, one key at a time, shows both that the filter reacts to
        // each edit and that it ignores case.
        QTest::keyClicks(window.filterEdit(), QStringLiteral("bOoSt"));
        QCOMPARE(window.proxy()->rowCount(), 3);
        // While the filter hides rows, the status switches to the "shown of total" form; clearing
        // the filter restores the plain count.
        QCOMPARE(window.statusLabel()->text(), QStringLiteral("3 of 12 expressions shown"));
        window.filterEdit()->clear();
        QCOMPARE(window.statusLabel()->text(), QStringLiteral("12 expressions"));
        // File order until a header is clicked.
        QCOMPARE(window.view()->model()->index(0, 2).data().toString(), QStringLiteral("R1"));
        // Column 2 is the result name, and row 11 is the last of the twelve, so the ends of the
        // list confirm the file's order.
        QCOMPARE(window.view()->model()->index(11, 2).data().toString(), QStringLiteral("R12"));
    }

    // Elements are found by tag, in any order, with blanks trimmed; a result without a name is not listed.
    void readsByTagName()
    {
        // The results below show the rules. The first result has all three fields out of order,
        // with surrounding blanks. The second has no name, the third a name that is blank once
        // trimmed, and both are dropped. The fourth has only a name plus an unknown element. The
        // job and ECU come after the results yet still apply to them.
        QVERIFY(ExpressionsFile::write(
            m_dir.path(), "<customexpression>\n"
                          "  <result><unit> kPa </unit><expression>\n  A*100 \n</expression><resultname>  P  "
                          "</resultname></result>\n"
                          "  <result><expression>B</expression><unit>x</unit></result>\n"
                          "  <result><resultname>   </resultname><expression>C</expression></result>\n"
                          "  <result><resultname>Q</resultname><other>ignored</other></result>\n"
                          "  <job> STATUS </job>\n"
                          "  <ecu>\tDME </ecu>\n"
                          "</customexpression>\n"));
        CustomExpressionsModel model;
        // An empty path makes the model read its default file, which the tests expect under the
        // temporary folder.
        model.loadFromFile(QString());
        // Of the four results, only the first and the fourth have a non-blank name, hence two
        // rows.
        QCOMPARE(model.rowCount(), 2);
        // The columns are ECU, job, result name, expression and unit. The tab before DME and the
        // newlines around A*100 are trimmed like spaces.
        QCOMPARE(row(model, 0), QStringList({"DME", "STATUS", "P", "A*100", "kPa"}));
        // A result without an expression or unit still lists, with empty cells for both.
        QCOMPARE(row(model, 1), QStringList({"DME", "STATUS", "Q", "", ""}));
        QVERIFY(model.errorText().isEmpty());
        // Tooltips repeat the name and expression cells, and the ECU column has none.
        QCOMPARE(model.data(model.index(0, 2), Qt::ToolTipRole).toString(), QStringLiteral("P"));
        QCOMPARE(model.data(model.index(0, 3), Qt::ToolTipRole).toString(), QStringLiteral("A*100"));
        QVERIFY(!model.data(model.index(0, 0), Qt::ToolTipRole).isValid());
        // The model is read-only: its cells are not editable.
        QVERIFY(!(model.flags(model.index(0, 3)) & Qt::ItemIsEditable));
        QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("Expression"));
    }

    // Unreadable files give an empty list, a status of 0 and the reason in the window; Refresh reads again.
    void unreadableFilesAndRefresh_data()
    {
        // Each row gives the bytes to write (empty for no file), the start of the expected error
        // text, and whether that text is shown bold.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("bold");
        // A fresh installation has no file: a plain note that names it, not an alarm.
        QTest::newRow("missing") << QByteArray()
                                 << "No custom expressions yet: " + QDir::toNativeSeparators(filePath()) +
                                        " does not exist."
                                 << false;
        // Two unclosed elements fail Qt's XML parse, which shows as a bold error.
        QTest::newRow("malformed") << QByteArray("<customexpressions><customexpression>")
                                   << QStringLiteral("Failed to parse custom expressions XML") << true;
        // Refused by the scan before Qt's DOM, which would take minutes over it on the GUI thread.
        QTest::newRow("5,000 levels") << QByteArray("<x>").repeated(5000) + QByteArray("</x>").repeated(5000)
                                      << QStringLiteral("Cannot open custom expressions file") << true;
        // Open tags that are never closed are refused by the same depth scan as the balanced 5,000
        // levels.
        QTest::newRow("100,000 levels") << QByteArray("<x>").repeated(100000)
                                        << QStringLiteral("Cannot open custom expressions file") << true;
    }
    void unreadableFilesAndRefresh()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QFETCH(bool, bold);
        // Removing the file first keeps an earlier row's file from leaking into the "missing"
        // case.
        QFile::remove(filePath());
        // Empty content stands for "no file", so nothing is written.
        if (!content.isEmpty())
            QVERIFY(TestFile(filePath(), content));
        CustomExpressionsWindow window;
        QCOMPARE(window.model()->rowCount(), 0);
        QCOMPARE(window.statusLabel()->text(), QStringLiteral("0 expressions"));
        QVERIFY(!window.errorLabel()->isHidden());
        QVERIFY2(window.errorLabel()->text().startsWith(error), qPrintable(window.errorLabel()->text()));
        // Only real failures are bold; the note about a missing file stays plain.
        QCOMPARE(window.errorLabel()->font().bold(), bold);
        // The depth rows also check that the error states the limit. The rows are recognised by
        // their data tag.
        if (QByteArray(QTest::currentDataTag()).contains("levels"))
            QVERIFY2(window.errorLabel()->text().contains(QStringLiteral("nested deeper than 64 levels")),
                     qPrintable(window.errorLabel()->text()));

        // Refresh reads the file again, and a good file hides the error label. The count reads "1
        // expressions", with no singular form.
        QVERIFY(ExpressionsFile::write(m_dir.path(), ExpressionsFile::group("DME", "S", {{"R", "1", ""}})));
        QTest::mouseClick(window.refreshButton(), Qt::LeftButton);
        QCOMPARE(window.statusLabel()->text(), QStringLiteral("1 expressions"));
        QVERIFY(window.errorLabel()->isHidden());

        // A second Refresh replaces the list with the file's current twelve rather than adding to
        // it.
        QVERIFY(ExpressionsFile::write(m_dir.path(), twelve()));
        QTest::mouseClick(window.refreshButton(), Qt::LeftButton);
        QCOMPARE(window.statusLabel()->text(), QStringLiteral("12 expressions"));
    }

private:
    // Writes the bytes exactly as given, creating the config folder first. It returns true only
    // when the file opened and every byte was written.
    static bool TestFile(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
    }
};

// QTEST_MAIN creates a full QApplication, which the windows need.
QTEST_MAIN(TestCustomExpressionsWindow)
#include "tst_customexpressionswindow.moc"
