/*
 * Exercises LoggingResultTableView, the checkable table that lists one row per result of each job
 * it is given. The tests cover the rows and columns setJobs builds, how updateValues formats live
 * values, translated names, presets read from a JSON file that check rows or add placeholder rows,
 * the regex filter, the Space key and sorting. initTestCase moves the working directory into a
 * temporary folder, points AppSettings there and writes a translation catalogue before reloading
 * TranslationMgr, so every later test sees the same translations. Presets saved by earlier tests
 * stay in the one preset file for the rest of the run.
 */
#include "../recording/loggerfixtures.h"
#include "base/appsettings.h"
#include "base/colorcontrast.h"
#include "base/translationmgr.h"
#include "fontsheet.h"
#include "qmcatalogue.h"
#include "recording/dataloggerset.h"
#include "recording/dataloggerutils.h"
#include "recordingui/loggingresulttableview.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QScopeGuard>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

using namespace LoggerFixtures;

class TestLoggingResultTableView : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Working directory before initTestCase, put back by cleanupTestCase.
    QString m_oldCwd;

    // Every preset test saves into and reads from this single file, so P1, P2 and P3 pile up in it
    // over the run.
    QString presetFile() const { return m_dir.filePath(QStringLiteral("datalogger.json")); }

    // Three results in a fixed order: STATUS_A as a real 1.5, STATUS_B as text OK and SPEED as
    // integer 42. A table built from one such job has them as rows 0, 1 and 2. Passing another ecu
    // gives a job that differs only by its source.
    static CJob statusJob(const char *ecu = "DME", const char *name = "STATUS_LESEN")
    {
        // The typed value is set next to the text because the Value column formats reals from
        // realValue, as valuesFollowTheLatestRun shows when only realValue changes.
        CJobResult a = result("STATUS_A", "1.5");
        a.realValue = 1.5;
        CJobResult speed = result("SPEED", "42", FormatInteger);
        speed.intValue = 42;
        return job(ecu, name, 1000, {a, result("STATUS_B", "OK", FormatText), speed});
    }

    // Walks the source model, not the proxy, so rows that the filter hides are counted too.
    QList<int> checkedRows(const LoggingResultTableView &view) const
    {
        QList<int> rows;
        for (int r = 0; r < view.model()->rowCount(); ++r) {
            if (view.isChecked(r))
                rows.append(r);
        }
        return rows;
    }

    // Each entry is {ecu, job, result}. A failed save is recorded as a failure, but the calling
    // test keeps running after this helper returns.
    void savePreset(const QString &name, const QList<QStringList> &entries)
    {
        QVariantList list;
        for (const QStringList &e : entries)
            list.append(DataLoggerSet::entry(e.at(0), e.at(1), e.at(2)));
        QString error;
        QVERIFY2(DataLoggerUtils::savePreset(name, list, presetFile(), &error), qPrintable(error));
    }

    // Reads the source model, so row numbers are source rows whatever the sort or filter.
    QString text(const LoggingResultTableView &view, int row, int column) const
    {
        return view.model()->item(row, column)->text();
    }

private slots:
    // The catalogue is written under the temporary folder, which is now the working directory.
    // Under RES_L it maps STATUS_A to a readable name and SPEED to "-", which translatedNames
    // relies on.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        QVERIFY(QmCatalogue::write(m_dir.filePath(QStringLiteral("translations/jobs_all_en_EN.qm")),
                                   {{"RES_L", "STATUS_A", "Status of A"}, {"RES_L", "SPEED", "-"}}));
        // The manager's instance is created before reload is asked to read the catalogue.
        TranslationMgr::getInstance();
        QVERIFY(TranslationMgr::reload());
    }
    void cleanupTestCase() { QDir::setCurrent(m_oldCwd); }

    // Two jobs give 3 + 1 rows. Column 1 carries the CJob and column 2 the CJobResult in
    // Qt::UserRole, which is what later lookups of a row read.
    void rowsOfAJob()
    {
        LoggingResultTableView view;
        // The fifth argument, GEAR, is what the Job column shows for this row instead of
        // STATUS_GANG.
        CJob virtualJob = job("EGS", "STATUS_GANG", 1000, {result("GANG", "3")}, "GEAR");
        view.setJobs({statusJob(), virtualJob});
        QStandardItemModel *m = view.model();
        QCOMPARE(m->rowCount(), 4);
        QCOMPARE(m->columnCount(), 5);
        const QStringList headers{"Source", "Job", "Result", "Result name", "Value"};
        for (int c = 0; c < 5; ++c)
            QCOMPARE(m->headerData(c, Qt::Horizontal).toString(), headers.at(c));
        for (int r = 0; r < 3; ++r) {
            QCOMPARE(text(view, r, 0), QStringLiteral("DME"));
            QCOMPARE(text(view, r, 1), QStringLiteral("STATUS_LESEN"));
            QVERIFY(m->item(r, 0)->isCheckable());
            QCOMPARE(m->item(r, 0)->checkState(), Qt::Unchecked);
            QCOMPARE(m->item(r, 1)->data(Qt::UserRole).value<CJob>().jobName, QByteArray("STATUS_LESEN"));
        }
        QCOMPARE(text(view, 0, 2), QStringLiteral("STATUS_A"));
        QCOMPARE(m->item(1, 2)->data(Qt::UserRole).value<CJobResult>().name, QByteArray("STATUS_B"));
        QCOMPARE(text(view, 3, 1), QStringLiteral("GEAR"));
        // Value column as the plot window's table writes it: reals with three decimals.
        QCOMPARE(text(view, 0, 4), QStringLiteral("1.500"));
        // Text results are shown as their text and integers without decimals.
        QCOMPARE(text(view, 1, 4), QStringLiteral("OK"));
        QCOMPARE(text(view, 2, 4), QStringLiteral("42"));
        // Translate off: the result's own name.
        QCOMPARE(text(view, 0, 3), QStringLiteral("STATUS_A"));
        // Rows are not editable; the check box is.
        QVERIFY(!(m->item(0, 2)->flags() & Qt::ItemIsEditable));
    }

    // Long result names never push the live Value column out of a narrow window; a wide window
    // gives the names their full width again.
    void valueColumnStaysInView()
    {
        // At 560 pixels the Value column must still start early enough to show a full value. At
        // 1600 pixels the Result column must grow past its longest name.
        LoggingResultTableView view;
        view.setJobs({job("DME", "STATUS_MESSWERTBLOCK_LESEN", 1000,
                          {result("STAT_FAHRZEUGBESCHLEUNIGUNG_LAENGS_WERT", "0.5"),
                           result("STAT_MOTORDREHZAHL_WERT", "800")})});
        // Width of a negative seven-digit value with three decimals, taken as the widest value the
        // column must show.
        const int valueWidth = view.fontMetrics().horizontalAdvance(QStringLiteral("-000000.000"));
        view.resize(560, 300);
        view.show();
        // Column widths are only worked out once the window is shown, so the test waits for it to
        // be exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
        auto *header = view.horizontalHeader();
        QVERIFY2(header->sectionPosition(LoggingResultTableView::ValueColumn) + valueWidth <=
                     view.viewport()->width(),
                 qPrintable(QString::number(header->sectionPosition(LoggingResultTableView::ValueColumn))));
        view.resize(1600, 300);
        const int c = LoggingResultTableView::ResultColumn;
        // QTRY because the widths follow the resize only after events are handled.
        QTRY_VERIFY(view.columnWidth(c) > view.fontMetrics().horizontalAdvance(
                                              QStringLiteral("STAT_FAHRZEUGBESCHLEUNIGUNG_LAENGS_WERT")));
    }

    // The application's font changed the way the Themes dialog changes it: the name columns are
    // fitted to the new size again, neither cut nor kept as wide as before.
    void columnsFollowFont_data()
    {
        // Both directions are run, so a shrinking font and a growing font are each fitted again.
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("14 to 9 pt") << 14 << 9;
        QTest::newRow("9 to 14 pt") << 9 << 14;
    }
    void columnsFollowFont()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        // Clears the application style sheet even when a comparison returns early, so later tests
        // start from the default font.
        auto reset = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        qApp->setStyleSheet(FontSheet::sized(from));
        LoggingResultTableView view;
        view.setJobs({job("DME", "STATUS_MESSWERTBLOCK_LESEN", 1000,
                          {result("STAT_FAHRZEUGBESCHLEUNIGUNG_LAENGS_WERT", "0.5"),
                           result("STAT_MOTORDREHZAHL_WERT", "800")})});
        view.resize(1600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
        // A style sheet change reaches the view through events, so the test first waits for the
        // view's font to report the new size.
        qApp->setStyleSheet(FontSheet::sized(to));
        QTRY_COMPARE(view.font().pointSize(), to);
        // Only the name columns, Source to Result name, are compared with FontSheet::fittedWidth.
        // The lambda is evaluated again on each QTRY retry.
        for (int c = LoggingResultTableView::SourceColumn; c <= LoggingResultTableView::ResultNameColumn;
             ++c) {
            const auto fitted = [&view, c] { return FontSheet::fittedWidth(view, c); };
            QTRY_COMPARE(view.columnWidth(c), fitted());
        }
    }

    // Values follow the latest run of each job: only rows of that source and job change, and a
    // real reads with three decimals, never as a raw double.
    void valuesFollowTheLatestRun()
    {
        // DME fills rows 0 to 2 and EGS rows 3 to 5 with the same job name. An update from the DME
        // job must reach only rows 0 and 1.
        LoggingResultTableView view;
        view.setJobs({statusJob(), statusJob("EGS")});
        CJob later = statusJob();
        later.results[0].realValue = -0.8337467908859253;
        later.results[0].valueText = "-0.8337467908859253";
        later.results[1].valueText = "BUSY";
        view.updateValues({later});
        // -0.8337467908859253 rounded to three decimals gives -0.834.
        QCOMPARE(text(view, 0, 4), QStringLiteral("-0.834"));
        QCOMPARE(text(view, 1, 4), QStringLiteral("BUSY"));
        QCOMPARE(text(view, 3, 4), QStringLiteral("1.500")); // the same job on another ECU
        // A filtered, sorted view updates the same cells.
        view.setFilterText(QStringLiteral("STATUS_A"));
        // Only realValue changes here while valueText keeps the old number. The cell still reads
        // 12345.500, so reals come from realValue even with the filter on.
        later.results[0].realValue = 12345.5;
        view.updateValues({later});
        QCOMPARE(text(view, 0, 4), QStringLiteral("12345.500"));
    }

    void translatedNames()
    {
        LoggingResultTableView view;
        // Translation is switched on before the rows are built.
        view.setTranslate(true);
        view.setJobs({statusJob()});
        QCOMPARE(text(view, 0, 3), QStringLiteral("Status of A"));
        QCOMPARE(text(view, 1, 3), QStringLiteral("STATUS_B")); // no translation
        QCOMPARE(text(view, 2, 3), QStringLiteral("SPEED"));    // "-" keeps the name
    }

    // Row 1 is checked by hand first. Applying P1 unchecks it and checks rows 0 and 2, so a preset
    // replaces the checks instead of adding to them. Both entries name the same job, so jobs()
    // returns it once.
    void presetChecksItsRows()
    {
        savePreset("P1", {{"DME", "STATUS_LESEN", "STATUS_A"}, {"DME", "STATUS_LESEN", "SPEED"}});
        LoggingResultTableView view;
        view.setPresetFile(presetFile());
        view.setJobs({statusJob()});
        view.setChecked(1, true);
        view.applyPreset("P1");
        QCOMPARE(view.model()->rowCount(), 3);
        QCOMPARE(checkedRows(view), (QList<int>{0, 2}));
        QCOMPARE(view.jobs().size(), 1);
        QCOMPARE(view.jobs().first().jobName, QByteArray("STATUS_LESEN"));

        // Unknown name: everything unchecked, no job.
        view.applyPreset("nope");
        QVERIFY(checkedRows(view).isEmpty());
        QVERIFY(view.jobs().isEmpty());
    }

    // The KOMBI entry matches no row, so applying P2 appends a fourth, grey italic row for it.
    // That row cannot be checked, and jobs() still counts its job, giving two.
    void unmatchedEntryAddsPlaceholder()
    {
        savePreset("P2", {{"DME", "STATUS_LESEN", "STATUS_A"}, {"KOMBI", "STATUS_KM", "KM"}});
        LoggingResultTableView view;
        view.setPresetFile(presetFile());
        view.setJobs({statusJob()});
        view.applyPreset("P2");
        QStandardItemModel *m = view.model();
        QCOMPARE(m->rowCount(), 4);
        QCOMPARE(checkedRows(view), QList<int>{0});
        QCOMPARE(text(view, 3, 0), QStringLiteral("KOMBI"));
        QCOMPARE(text(view, 3, 1), QStringLiteral("STATUS_KM"));
        QCOMPARE(text(view, 3, 2), QStringLiteral("KM"));
        QVERIFY(view.isPlaceholder(3));
        const QColor base = view.palette().color(QPalette::Base);
        for (int c = 0; c < 5; ++c) {
            QStandardItem *item = m->item(3, c);
            QVERIFY(item->font().italic());
            const QColor fg = item->foreground().color();
            // The grey is adjusted to the palette's Base colour so that it reaches at least the
            // text contrast ratio.
            QCOMPARE(fg, ColorContrast::readableOn(Qt::gray, base));
            QVERIFY(ColorContrast::ratio(fg, base) >= ColorContrast::kText);
            QVERIFY(!(item->flags() & Qt::ItemIsUserCheckable));
            QVERIFY(!item->data(Qt::CheckStateRole).isValid());
        }
        QCOMPARE(view.jobs().size(), 2);
        // Setting the check of a placeholder does nothing; applying again adds no second row.
        view.setChecked(3, true);
        QVERIFY(!view.isChecked(3));
        // Applying P2 again must find the existing placeholder rather than append another row. An
        // unknown preset then removes the placeholder, leaving 3 rows.
        view.applyPreset("P2");
        QCOMPARE(m->rowCount(), 4);
        view.applyPreset("nope");
        QCOMPARE(m->rowCount(), 3);
    }

    // The same job on DME1 (rows 0 to 2) and DME2 (rows 3 to 5). The entry names DME2, so only its
    // STATUS_B, row 4, is checked.
    void sameJobOnTwoEcus()
    {
        savePreset("P3", {{"DME2", "STATUS_LESEN", "STATUS_B"}});
        LoggingResultTableView view;
        view.setPresetFile(presetFile());
        view.setJobs({statusJob("DME1"), statusJob("DME2")});
        view.applyPreset("P3");
        QCOMPARE(view.model()->rowCount(), 6);
        QCOMPARE(checkedRows(view), QList<int>{4});
    }

    // Every row is checked first. An unparseable preset file must leave none checked and must not
    // be rewritten, which the byte comparison at the end shows.
    void corruptPresetFileLoadsNothing()
    {
        const QString path = m_dir.filePath(QStringLiteral("corrupt.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{ not json");
        f.close();
        LoggingResultTableView view;
        view.setPresetFile(path);
        view.setJobs({statusJob()});
        view.setAllChecked(true);
        view.applyPreset("P1");
        QVERIFY(checkedRows(view).isEmpty());
        QCOMPARE(readAll(path), QByteArray("{ not json"));
    }

    // Rows are STATUS_A, STATUS_B and SPEED from DME/READ, and GANG from EGS/GEAR_JOB. "egs"
    // matches only the Source column of the last row, so the filter looks at every column. "(" is
    // not a valid pattern: setFilterText returns false and every row stays visible.
    void filter_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("shown");
        const QStringList all{"STATUS_A", "STATUS_B", "SPEED", "GANG"};
        QTest::newRow("anchored, case-insensitive")
            << "^status" << true << QStringList{"STATUS_A", "STATUS_B"};
        QTest::newRow("any column") << "egs" << true << QStringList{"GANG"};
        QTest::newRow("empty") << "" << true << all;
        QTest::newRow("invalid shows all") << "(" << false << all;
        QTest::newRow("no match") << "zzz" << true << QStringList{};
    }
    void filter()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, valid);
        QFETCH(QStringList, shown);
        LoggingResultTableView view;
        view.setJobs({statusJob("DME", "READ"), job("EGS", "GEAR_JOB", 1000, {result("GANG", "3")})});
        view.setAllChecked(true);
        QCOMPARE(view.setFilterText(pattern), valid);
        QCOMPARE(view.filterValid(), valid);
        QStringList names;
        // visibleSourceRows maps the proxy's rows back to source rows, in display order, which
        // text() needs.
        for (int r : view.visibleSourceRows())
            names << text(view, r, 2);
        QCOMPARE(names, shown);
        // Hidden rows keep their checks.
        QCOMPARE(checkedRows(view).size(), 4);
        view.setFilterText(QString());
        QCOMPARE(view.visibleSourceRows().size(), 4);
    }

    // Rows 0 and 2 start checked and row 1 unchecked, and all three are then selected. Space flips
    // each selected row on its own: the first press leaves only row 1, and the second brings back
    // 0 and 2.
    void spaceFlipsSelectedRows()
    {
        LoggingResultTableView view;
        view.setJobs({statusJob(), job("EGS", "STATUS_GANG", 1000, {result("GANG", "3")})});
        view.setChecked(0, true);
        view.setChecked(2, true);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.selectRow(0);
        // The selection model belongs to the view over the proxy, so indexes come from the proxy.
        view.selectionModel()->select(view.proxy()->index(1, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
        view.selectionModel()->select(view.proxy()->index(2, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTest::keyClick(&view, Qt::Key_Space);
        QCOMPARE(checkedRows(view), QList<int>{1});
        QTest::keyClick(&view, Qt::Key_Space);
        QCOMPARE(checkedRows(view), (QList<int>{0, 2}));
    }

    // Rows keep source order until a sort is asked for. Sorting Result ascending gives SPEED,
    // STATUS_A, STATUS_B, which are source rows 2, 0, 1.
    void sortedViewKeepsTableOrderUntilClicked()
    {
        LoggingResultTableView view;
        view.setJobs({statusJob()});
        QCOMPARE(view.visibleSourceRows(), (QList<int>{0, 1, 2}));
        view.sortByColumn(2, Qt::AscendingOrder);
        QCOMPARE(view.visibleSourceRows(), (QList<int>{2, 0, 1})); // SPEED, STATUS_A, STATUS_B
    }
};

QTEST_MAIN(TestLoggingResultTableView)
#include "tst_loggingresulttableview.moc"
