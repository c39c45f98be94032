// The 2D chart: binning, the five statistics, cell texts and headers, grid changes, automatic
// limits, the three sources, refused parameters, the stored names and a simulated polled job.
#include "base/appsettings.h"
#include "jobs/crunner.h"
#include "jobs/jobringbuffer.h"
#include "plots/avg2dcharttableview.h"
#include "plots/basic2dchart.h"
#include "plots/basic2dcharttableview.h"
#include "testutil.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

namespace {

// Builds a grid of rows by cols cells over [xMin, xMax] and [yMin, yMax]; any other ChartVariables
// fields keep their defaults. Each axis gets one more heading than it has cells, because the
// headings are the cell boundaries: ten columns give eleven column headings in headers_data.
ChartVariables gridOf(int rows, int cols, double xMin, double xMax, double yMin, double yMax)
{
    ChartVariables g;
    g.rows = rows;
    g.cols = cols;
    g.xMin = xMin;
    g.xMax = xMax;
    g.yMin = yMin;
    g.yMax = yMax;
    return g;
}

// A cell with no item reads as an empty string, the same text an unwritten cell shows, so the
// tests compare with QString() to mean "no value".
QString cell(const Basic2DChartTableView &view, int row, int col)
{
    const QStandardItem *item = view.cellModel()->item(row, col);
    return item ? item->text() : QString();
}

// A missing item gives an invalid QColor, so comparing it with a real colour fails the check
// instead of dereferencing null.
QColor background(const Basic2DChartTableView &view, int row, int col)
{
    const QStandardItem *item = view.cellModel()->item(row, col);
    return item ? item->background().color() : QColor();
}

// A real-valued result whose text is the same number. FormatReal is what makes the axis lists
// accept it.
CJobResult result(const QByteArray &name, double value)
{
    CJobResult r;
    r.name = name;
    r.format = FormatReal;
    r.realValue = value;
    r.valueText = QString::number(value);
    return r;
}

// The job runs on the given ECU, DME unless another is named, and keeps its results in the listed
// order. That order matters because the chart takes its default axes from the first three number
// results, as axisChoices and storedNames check.
JobPtr job(const QByteArray &name, const QList<std::pair<QByteArray, double>> &values,
           const QByteArray &ecu = "DME")
{
    auto j = QSharedPointer<CJob>::create(ecu, name);
    for (const auto &[n, v] : values)
        j->addResult(result(n, v));
    return j;
}

// A null return here means no box has that object name, and the calling test then dereferences
// null.
QComboBox *combo(Basic2DChart &chart, const char *name)
{
    return chart.findChild<QComboBox *>(QLatin1String(name));
}

// Chooses the three names and applies.
void choose(Basic2DChart &chart, const QString &x, const QString &y, const QString &c)
{
    // On a box that is not editable, setCurrentText only selects an entry already in the list. A
    // job bringing these names must therefore have finished before choose is called.
    combo(chart, "cmbXResult")->setCurrentText(x);
    combo(chart, "cmbYResult")->setCurrentText(y);
    combo(chart, "cmbCell")->setCurrentText(c);
    // pushButton is the Apply button. It takes the three chosen names and also the grid fields,
    // which is how sources() and refusedGridKeepsWindowResponsive bring typed values into force.
    chart.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
}

Basic2DChartTableView *view(Basic2DChart &chart, const char *name)
{
    return chart.findChild<Basic2DChartTableView *>(QLatin1String(name));
}

} // namespace

// Each private slot is one Qt Test function, and each slot ending in _data supplies the rows for
// the slot of the same name without that suffix.
class TstBasic2DChart : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void binning_data();
    void binning();
    void statistics_data();
    void statistics();
    void cellTexts_data();
    void cellTexts();
    void lastWrittenCellIsGrey();
    void headers_data();
    void headers();
    void tinyStepEndsAtDecimalCap();
    void gridChangeKeepsStatistics();
    void autoScale();
    void autoScaleLimitsShown();
    void axisListsLeaveOutTexts_data();
    void axisListsLeaveOutTexts();
    void sources();
    void sameJobOnTwoEcus();
    void chosenAxesStayOnTheirEcu();
    void axisListsShowTheEcu_data();
    void axisListsShowTheEcu();
    void axisListsKeepResultApart_data();
    void axisListsKeepResultApart();
    void shortAxisNames_data();
    void shortAxisNames();
    void refusedGridKeepsWindowResponsive();
    void storedNames();
    void axisChoices();
    void simulatedJobFillsLastTab();

private:
    // Holds the settings file for the whole run, so no test writes the user's own settings.
    // QTemporaryDir removes the directory when the test object is destroyed.
    QTemporaryDir m_dir;
};

void TstBasic2DChart::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // This must happen before any chart is built, since charts read and write their stored axis
    // names through AppSettings (see storedNames).
    AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
}

void TstBasic2DChart::binning_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<int>("bins");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("bin"); // -1: not stored

    // The step is 1000. 9999.9 is 9.9999 steps up and stays in bin 9, while exactly 10000 gets
    // index 10, the extra column beyond the ten bins.
    QTest::newRow("just below the top") << 0.0 << 10000.0 << 10 << 9999.9 << 9;
    QTest::newRow("top edge") << 0.0 << 10000.0 << 10 << 10000.0 << 10;
    // -500 lies half a step below the minimum and still lands in bin 0. -1000 lies a whole step
    // below, so the next row expects -1 and no stored sample.
    QTest::newRow("half a bin below") << 0.0 << 10000.0 << 10 << -500.0 << 0;
    QTest::newRow("a bin below") << 0.0 << 10000.0 << 10 << -1000.0 << -1;
    // 0..3 over 10 bins gives a step of 0.3. With that step held in single precision, as the row
    // name says, 3.0 is expected in bin 9 rather than at index 10 as 10000 was above.
    QTest::newRow("single-precision step") << 0.0 << 3.0 << 10 << 3.0 << 9;
    // A zero-width range has no step, so the value maps to no cell and nothing is stored.
    QTest::newRow("empty range") << 0.0 << 0.0 << 10 << 0.0 << -1;
}

// The same arithmetic on both axes: x through the columns, y through the rows.
void TstBasic2DChart::binning()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(int, bins);
    QFETCH(double, value);
    QFETCH(int, bin);
    for (bool onX : {true, false}) {
        Basic2DChartTableView v;
        // The other axis spans 0..10 over 10 cells and gets the value 5, which falls in its bin 5.
        // Only the axis under test can therefore refuse the sample.
        ChartVariables g = onX ? gridOf(10, bins, min, max, 0, 10) : gridOf(bins, 10, 0, 10, min, max);
        v.onChartVarsUpdated(g);
        v.setValue(onX ? value : 5, onX ? 5 : value, 7);
        int col = -1, row = -1;
        // cellOf reports the cell for the same coordinates that setValue just received, and the
        // two checks below must agree with each other.
        v.cellOf(onX ? value : 5, onX ? 5 : value, col, row);
        QCOMPARE(onX ? col : row, bin);
        // A refused value leaves the store empty, and an accepted one gives exactly one entry.
        QCOMPARE(v.store().size(TableValueStore::Values), bin < 0 ? 0 : 1);
    }
}

void TstBasic2DChart::statistics_data()
{
    QTest::addColumn<int>("mode"); // -1: the average view
    QTest::addColumn<QList<double>>("samples");
    QTest::addColumn<QStringList>("shown");

    // Count shows how many samples reached the cell, 1, 2, 3, whatever their values.
    QTest::newRow("count") << int(Basic2DChartTableView::Count) << QList<double>{5, 7, 9}
                           << QStringList{"1", "2", "3"};
    // The running average goes 2, then (2+4)/2 = 3, then (2+4+9)/3 = 5. Whole results print
    // without decimals.
    QTest::newRow("average") << -1 << QList<double>{2, 4, 9} << QStringList{"2", "3", "5"};
    // The minimum starts at 5, drops to 3, and stays at 3 when 4 arrives.
    QTest::newRow("minimum") << int(Basic2DChartTableView::Minimum) << QList<double>{5, 3, 4}
                             << QStringList{"5", "3", "3"};
    // The maximum keeps the first 5 while 3 and 4 come in.
    QTest::newRow("maximum") << int(Basic2DChartTableView::Maximum) << QList<double>{5, 3, 4}
                             << QStringList{"5", "5", "5"};
    // The last value simply follows each sample.
    QTest::newRow("last") << int(Basic2DChartTableView::LastValue) << QList<double>{5, 3, 4}
                          << QStringList{"5", "3", "4"};
}

void TstBasic2DChart::statistics()
{
    QFETCH(int, mode);
    QFETCH(QList<double>, samples);
    QFETCH(QStringList, shown);
    // Mode -1 builds the average subclass. The other rows use a plain Basic2DChartTableView
    // switched to the row's mode.
    std::unique_ptr<Basic2DChartTableView> v(mode < 0 ? new Avg2DChartTableView : new Basic2DChartTableView);
    // avg is non-null only for the average view, whose samples are then passed through
    // Avg2DChartTableView::setValue on the subclass type.
    auto *avg = dynamic_cast<Avg2DChartTableView *>(v.get());
    if (!avg)
        v->setMode(mode);
    // 0..100 over 10 cells on each axis gives a step of 10. The point (55, 25) therefore falls in
    // column 5, row 2, the cell read below.
    ChartVariables g = gridOf(10, 10, 0, 100, 0, 100);
    v->onChartVarsUpdated(g);
    for (int i = 0; i < samples.size(); ++i) {
        if (avg)
            avg->setValue(55, 25, samples.at(i));
        else
            v->setValue(55, 25, samples.at(i));
        // The text is checked after every sample, so each intermediate statistic is seen, not only
        // the final one.
        QCOMPARE(cell(*v, 2, 5), shown.at(i));
    }
    // A first sample in another cell starts its own statistic.
    if (avg)
        avg->setValue(5, 5, 8);
    else
        v->setValue(5, 5, 8);
    // (5, 5) falls in cell (0, 0). Its count is 1, and every other statistic of the single sample
    // 8 shows 8.
    QCOMPARE(cell(*v, 0, 0),
             mode == Basic2DChartTableView::Count ? QStringLiteral("1") : QStringLiteral("8"));
    // The first cell keeps its final text after another cell has been written.
    QCOMPARE(cell(*v, 2, 5), shown.last());
}

void TstBasic2DChart::cellTexts_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    // A whole value prints with no decimals.
    QTest::newRow("whole") << 3.0f << "3";
    // A value with a fraction gets exactly two decimals.
    QTest::newRow("fraction") << 2.5f << "2.50";
    // A large whole value prints in full, with no exponent; 1234567 is exact in a float.
    QTest::newRow("large whole") << 1234567.0f << "1234567";
    // -0.125 is exact in a float, and the two-decimal text reads "-0.13".
    QTest::newRow("negative") << -0.125f << "-0.13";
}

void TstBasic2DChart::cellTexts()
{
    QFETCH(float, value);
    QFETCH(QString, text);
    QCOMPARE(Basic2DChartTableView::cellText(value), text);
}

void TstBasic2DChart::lastWrittenCellIsGrey()
{
    Basic2DChartTableView v;
    ChartVariables g = gridOf(10, 10, 0, 10, 0, 10);
    // 0..10 over 10 cells gives a step of 1. (1.5, 1.5) is row 1, column 1 (A), and (3.5, 1.5) is
    // row 1, column 3 (B).
    v.onChartVarsUpdated(g);
    // Grey marks the most recently written cell. A written cell that is no longer the latest turns
    // white.
    const QColor grey(192, 192, 192), white(255, 255, 255);
    v.setValue(1.5, 1.5, 1); // A
    QCOMPARE(background(v, 1, 1), grey);
    v.setValue(3.5, 1.5, 2); // B
    v.setValue(3.5, 1.5, 3); // B again
    // Writing B twice still leaves A white: only one cell carries the grey mark at any time.
    QCOMPARE(background(v, 1, 1), white);
    QCOMPARE(background(v, 1, 3), grey);
    // Writing A again moves the grey back to A and turns B white.
    v.setValue(1.5, 1.5, 4); // A
    QCOMPARE(background(v, 1, 1), grey);
    QCOMPARE(background(v, 1, 3), white);
    // Written cells keep dark text on their light background whatever the theme.
    QCOMPARE(v.cellModel()->item(1, 1)->foreground().color(), QColor(Qt::black));
}

// Column and row headings share one number of decimals (the most a boundary needs), and a
// boundary a rounding error below zero reads as zero.
void TstBasic2DChart::headers_data()
{
    QTest::addColumn<ChartVariables>("grid");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QStringList>("rows");
    QStringList thousands;
    for (int i = 0; i <= 10; ++i)
        thousands << QString::number(i * 1000);
    // The step is 1000, so the whole boundaries need no decimals. The single row from 0 to 1 has
    // the two headings "0" and "1".
    QTest::newRow("0..10000 over 10") << gridOf(1, 10, 0, 10000, 0, 1) << thousands << QStringList{"0", "1"};
    // A step of 1/3 needs one decimal, so 0.333 and 0.667 read 0.3 and 0.7. The row headings then
    // take one decimal too, although 0 and 1 are whole.
    QTest::newRow("0..1 over 3") << gridOf(1, 3, 0, 1, 0, 1) << QStringList{"0.0", "0.3", "0.7", "1.0"}
                                 << QStringList{"0.0", "1.0"};
    const QStringList tenths{"-1.0", "-0.8", "-0.6", "-0.4", "-0.2", "0.0",
                             "0.2",  "0.4",  "0.6",  "0.8",  "1.0"};
    // The step is (0.999 + 1) / 10 = 0.1999. The sixth boundary, -1 + 5 × 0.1999 = -0.0005, reads
    // "0.0" rather than "-0.0", and 0.999 rounds to "1.0".
    QTest::newRow("a boundary just below zero") << gridOf(10, 10, -1, 0.999, -1, 0.999) << tenths << tenths;
    // The columns step by 2 and could be whole, but the rows step by 0.1 and need one decimal, so
    // the columns take one decimal as well.
    QTest::newRow("whole columns beside tenths")
        << gridOf(5, 5, 0, 10, 0, 0.5) << QStringList{"0.0", "2.0", "4.0", "6.0", "8.0", "10.0"}
        << QStringList{"0.0", "0.1", "0.2", "0.3", "0.4", "0.5"};
    // The rows step by 19 from -1 (18, 37, …) and are whole, but the columns step by 0.9995 and
    // need one decimal. The middle column boundary, -0.0005, again reads "0.0".
    QTest::newRow("whole rows beside tenths")
        << gridOf(10, 2, -1, 0.999, -1, 189) << QStringList{"-1.0", "0.0", "1.0"}
        << QStringList{"-1.0",  "18.0",  "37.0",  "56.0",  "75.0", "94.0",
                       "113.0", "132.0", "151.0", "170.0", "189.0"};
}

void TstBasic2DChart::headers()
{
    QFETCH(ChartVariables, grid);
    QFETCH(QStringList, columns);
    QFETCH(QStringList, rows);
    Basic2DChartTableView v;
    v.onChartVarsUpdated(grid);
    // The headings are read only after formatTable has been run on the grid set just before.
    v.formatTable();
    QStringList shownColumns, shownRows;
    // The model has cols + 1 columns and rows + 1 rows, each with a heading item for one boundary.
    for (int i = 0; i < v.cellModel()->columnCount(); ++i)
        shownColumns << v.cellModel()->horizontalHeaderItem(i)->text();
    for (int i = 0; i < v.cellModel()->rowCount(); ++i)
        shownRows << v.cellModel()->verticalHeaderItem(i)->text();
    QCOMPARE(shownColumns, columns);
    QCOMPARE(shownRows, rows);
}

// A step too small to show ends the decimal search at its cap instead of running for ever.
void TstBasic2DChart::tinyStepEndsAtDecimalCap()
{
    Basic2DChartTableView v;
    QString text;
    qreal value = 0.5 + 1e-12;
    // A step of 1e-13 would need thirteen decimals. The text stops at ten, so the 1e-12 offset
    // never shows.
    v.formatColVal(text, value, 1e-13);
    QCOMPARE(text, QStringLiteral("0.5000000000"));
}

void TstBasic2DChart::gridChangeKeepsStatistics()
{
    // Three plain views and one average view get the same grid and the same samples, then go
    // through two grid changes.
    Basic2DChartTableView minimum, maximum, count;
    minimum.setMode(Basic2DChartTableView::Minimum);
    maximum.setMode(Basic2DChartTableView::Maximum);
    count.setMode(Basic2DChartTableView::Count);
    Avg2DChartTableView average;
    ChartVariables g = gridOf(10, 10, 0, 10, 0, 10);
    for (Basic2DChartTableView *v :
         {&minimum, &maximum, &count, static_cast<Basic2DChartTableView *>(&average)})
        v->onChartVarsUpdated(g);
    // (0.5, 0.5) is cell (0, 0) and gets 2, 4 and 9. (1.5, 0.5) is row 0, column 1 and gets 1 and
    // 20.
    const QList<std::tuple<double, double, double>> samples = {
        {0.5, 0.5, 2}, {0.5, 0.5, 4}, {0.5, 0.5, 9}, {1.5, 0.5, 1}, {1.5, 0.5, 20}};
    for (const auto &[x, y, value] : samples) {
        minimum.setValue(x, y, value);
        maximum.setValue(x, y, value);
        count.setValue(x, y, value);
        average.setValue(x, y, value);
    }
    // The average of cell (0, 0) is 15 / 3 = 5, and that of cell (0, 1) is 21 / 2 = 10.50.
    QCOMPARE(cell(average, 0, 0), QStringLiteral("5"));
    QCOMPARE(cell(average, 0, 1), QStringLiteral("10.50"));

    // Same step, twice the range: every cell maps to one cell.
    ChartVariables wider = gridOf(20, 20, 0, 20, 0, 20);
    for (Basic2DChartTableView *v :
         {&minimum, &maximum, &count, static_cast<Basic2DChartTableView *>(&average)})
        v->onChartVarsUpdated(wider);
    // 0..20 over 20 cells keeps the step of 1, so each old cell keeps its indices and its
    // statistic.
    QCOMPARE(cell(average, 0, 0), QStringLiteral("5"));
    QCOMPARE(cell(average, 0, 1), QStringLiteral("10.50"));
    // The counts carry over: 3 samples in (0, 0) and 2 in (0, 1).
    QCOMPARE(cell(count, 0, 0), QStringLiteral("3"));
    QCOMPARE(cell(count, 0, 1), QStringLiteral("2"));
    // Later samples continue the carried statistics.
    average.setValue(0.5, 0.5, 15);
    count.setValue(0.5, 0.5, 15);
    // (2 + 4 + 9 + 15) / 4 = 7.50, and the count becomes 4.
    QCOMPARE(cell(average, 0, 0), QStringLiteral("7.50"));
    QCOMPARE(cell(count, 0, 0), QStringLiteral("4"));

    // Coarser: the two cells meet in one.
    ChartVariables coarse = gridOf(5, 5, 0, 10, 0, 10);
    for (Basic2DChartTableView *v :
         {&minimum, &maximum, &count, static_cast<Basic2DChartTableView *>(&average)})
        v->onChartVarsUpdated(coarse);
    // Minimum and maximum merge only the first five samples, giving 1 and 20.
    QCOMPARE(cell(minimum, 0, 0), QStringLiteral("1"));
    QCOMPARE(cell(maximum, 0, 0), QStringLiteral("20"));
    // The counts add up: 4 + 2 = 6.
    QCOMPARE(cell(count, 0, 0), QStringLiteral("6"));
    QCOMPARE(cell(average, 0, 0), QStringLiteral("8.50")); // (2+4+9+15+1+20) / 6
    // A cell left without a value keeps no background from the old grid.
    QCOMPARE(cell(average, 0, 1), QString());
    // The item exists but has no brush, unlike a written cell, which is white or grey.
    QCOMPARE(average.cellModel()->item(0, 1)->background().style(), Qt::NoBrush);
    // The grey mark stays on the cell holding the average view's last sample, 15 at (0.5, 0.5),
    // which still maps to (0, 0).
    QCOMPARE(background(average, 0, 0), QColor(192, 192, 192));
}

void TstBasic2DChart::autoScale()
{
    // A new chart starts with AutoScale on. autoScaleLimitsShown shows this when its first click
    // turns AutoScale off.
    Basic2DChart chart;
    // This first job only brings the names J.X, J.Y and J.C, so that choose can select them.
    chart.onJobFinished(job("J", {{"X", 0}, {"Y", 0}, {"C", 1}}), 0);
    choose(chart, "J.X", "J.Y", "J.C");
    Basic2DChartTableView *count = view(chart, "tableCount");
    // The number of samples held by the count view.
    const auto stored = [count] { return count->store().size(TableValueStore::Values); };

    // After the choice, each job carrying X, Y and C gives one sample. With every X and every Y
    // seen so far at 0, both ranges have zero width and nothing can be binned.
    chart.onJobFinished(job("J", {{"X", 0}, {"Y", 0}, {"C", 1}}), 0);
    QCOMPARE(stored(), 0); // (0, 0): both ranges empty
    // X = 5 widens x to 0..5, but every Y so far is 0.
    chart.onJobFinished(job("J", {{"X", 5}, {"Y", 0}, {"C", 1}}), 0);
    QCOMPARE(chart.grid().xMax, 5.0);
    QCOMPARE(stored(), 0); // the Y range is still empty
    chart.onJobFinished(job("J", {{"X", 5}, {"Y", 3}, {"C", 1}}), 0);
    // The limits reach out to every value seen since the choice: x from -2 to 5, y from 0 to 8.
    chart.onJobFinished(job("J", {{"X", -2}, {"Y", 8}, {"C", 1}}), 0);
    QCOMPARE(chart.grid().xMin, -2.0);
    QCOMPARE(chart.grid().xMax, 5.0);
    QCOMPARE(chart.grid().yMin, 0.0);
    QCOMPARE(chart.grid().yMax, 8.0);
    const int before = stored();
    QVERIFY(before >= 1);
    // A later job with more results adds names and keeps every stored sample.
    chart.onJobFinished(job("J", {{"X", 1}, {"Y", 1}, {"C", 1}, {"EXTRA", 1}}), 0);
    // The new result name joins the cell list.
    QVERIFY(combo(chart, "cmbCell")->findText("J.EXTRA") >= 0);
    // Adding the name clears nothing. The count rises by exactly this job's one sample.
    QCOMPARE(stored(), before + 1);
    // The limits are not reset by the new name either.
    QCOMPARE(chart.grid().xMin, -2.0);
}

// Under AutoScale the limit fields show the limits in use, written as the headings are; the
// limits typed for a fixed grid come back when AutoScale is turned off.
void TstBasic2DChart::autoScaleLimitsShown()
{
    Basic2DChart chart;
    // The four limit fields, in the order x min, x max, y min, y max.
    QLineEdit *const fields[] = {chart.findChild<QLineEdit *>(QStringLiteral("txtXMin")),
                                 chart.findChild<QLineEdit *>(QStringLiteral("txtXMax")),
                                 chart.findChild<QLineEdit *>(QStringLiteral("txtYMin")),
                                 chart.findChild<QLineEdit *>(QStringLiteral("txtYMax"))};
    const auto texts = [&fields] {
        QStringList list;
        for (QLineEdit *field : fields)
            list << field->text();
        return list;
    };
    QCOMPARE(texts(), (QStringList{"0", "0", "0", "0"}));
    chart.onJobFinished(job("J", {{"X", 0}, {"Y", 0}, {"C", 1}}), 0);
    choose(chart, "J.X", "J.Y", "J.C");
    chart.onJobFinished(job("J", {{"X", -1}, {"Y", -1}, {"C", 1}}), 0);
    // The samples span x from -1 to 0.999 and y from -1 to 189, the same limits as the last
    // headers_data row.
    chart.onJobFinished(job("J", {{"X", 0.999}, {"Y", 189}, {"C", 1}}), 0);
    // 0.999 reads "1.0", and the whole limits take the one decimal that the x headings need, just
    // as the headings do.
    QCOMPARE(texts(), (QStringList{"-1.0", "1.0", "-1.0", "189.0"}));
    Basic2DChartTableView *last = view(chart, "tableView");
    QCOMPARE(last->cellModel()->horizontalHeaderItem(0)->text(), QStringLiteral("-1.0"));
    QCOMPARE(last->cellModel()->verticalHeaderItem(0)->text(), QStringLiteral("-1.0"));
    // Row heading 10 reads the y maximum, so the chart's grid has ten rows here.
    QCOMPARE(last->cellModel()->verticalHeaderItem(10)->text(), QStringLiteral("189.0"));

    auto *autoScale = chart.findChild<QCheckBox *>(QStringLiteral("chkAutoScale"));
    // click() toggles the box and emits clicked. With AutoScale now off, the fields show the fixed
    // grid's limits.
    autoScale->click();
    QCOMPARE(texts(), (QStringList{"0", "10000", "0", "100"}));
    // This edits the fixed x maximum while AutoScale is off.
    fields[1]->setText("500");
    // Turning AutoScale back on shows the sample limits again, in place of the edited field.
    autoScale->click();
    QCOMPARE(texts(), (QStringList{"-1.0", "1.0", "-1.0", "189.0"}));
    autoScale->click();
    // Turning it off again brings back the typed 500, kept while the automatic limits were on
    // show.
    QCOMPARE(texts(), (QStringList{"0", "500", "0", "100"}));
}

// The axis lists offer numbers only: a text result is left out by its format, also where its
// characters read as a number (binary data is hex text); a number sent as text is kept. The same
// holds when a second ECU runs the job and the names take their ECUs.
void TstBasic2DChart::axisListsLeaveOutTexts_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("offered");
    // Digits only, yet refused because of its binary format, not because of its text.
    QTest::newRow("binary of digits") << int(FormatBinary) << "0011223344556677889900" << false;
    // This text would parse as a number in exponent form, but the binary format still excludes it.
    QTest::newRow("binary like an exponent") << int(FormatBinary) << "1E10" << false;
    QTest::newRow("binary of letters") << int(FormatBinary) << "0A0B" << false;
    // A status word in a text result is not offered.
    QTest::newRow("status text") << int(FormatText) << "OKAY" << false;
    // A text result whose text, leading space included, reads as a number is offered.
    QTest::newRow("number as text") << int(FormatText) << " 85.5" << true;
    // A word-format result counts as a number.
    QTest::newRow("word") << int(FormatWord) << "17" << true;
}

void TstBasic2DChart::axisListsLeaveOutTexts()
{
    QFETCH(int, format);
    QFETCH(QString, text);
    QFETCH(bool, offered);
    Basic2DChart chart;
    // Each run adds one job on the given ECU. It has a real RPM result and BINARY_DATA with the
    // row's format and text; no realValue is set for BINARY_DATA.
    const auto run = [&](const QByteArray &ecu) {
        auto j = QSharedPointer<CJob>::create(ecu, "STATUS");
        j->addResult(result("RPM", 800));
        CJobResult r;
        r.name = "BINARY_DATA";
        r.format = format;
        r.valueText = text;
        j->addResult(r);
        chart.onJobFinished(j, 0);
    };
    // With a single ECU, the names stay plain.
    run("DME");
    for (const char *name : {"cmbXResult", "cmbYResult", "cmbCell"})
        QCOMPARE(combo(chart, name)->findText(QStringLiteral("STATUS.BINARY_DATA")) >= 0, offered);
    // Once EGS runs the same job, every name carries its ECU and the plain form disappears from
    // all three lists.
    run("EGS");
    for (const char *name : {"cmbXResult", "cmbYResult", "cmbCell"}) {
        QComboBox *box = combo(chart, name);
        for (const char *ecu : {"DME", "EGS"}) {
            QVERIFY(box->findText(QStringLiteral("STATUS.RPM (%1)").arg(ecu)) >= 0);
            QCOMPARE(box->findText(QStringLiteral("STATUS.BINARY_DATA (%1)").arg(ecu)) >= 0, offered);
        }
        QCOMPARE(box->findText(QStringLiteral("STATUS.BINARY_DATA")), -1);
    }
}

void TstBasic2DChart::sources()
{
    Basic2DChart chart;
    // setChecked does not emit clicked, so the slot is called directly to move the chart to its
    // fixed grid.
    chart.findChild<QCheckBox *>(QStringLiteral("chkAutoScale"))->setChecked(false);
    chart.on_chkAutoScale_clicked();
    // Once choose applies these limits, 0..100 over the chart's ten cells per axis gives a step of
    // 10.
    chart.findChild<QLineEdit *>(QStringLiteral("txtXMax"))->setText("100");
    chart.findChild<QLineEdit *>(QStringLiteral("txtYMax"))->setText("100");
    // Three jobs bring one name each, so X, Y and the cell value come from different jobs.
    chart.onJobFinished(job("A", {{"X", 1}}), 0);
    chart.onJobFinished(job("B", {{"Y", 1}}), 0);
    chart.onJobFinished(job("C", {{"V", 1}}), 0);
    choose(chart, "A.X", "B.Y", "C.V");
    Basic2DChartTableView *last = view(chart, "tableView");
    // X and Y values are only remembered. The X of 15 is replaced by 35 before any cell value
    // arrives.
    chart.onJobFinished(job("A", {{"X", 15}}), 0);
    chart.onJobFinished(job("B", {{"Y", 25}}), 0);
    chart.onJobFinished(job("A", {{"X", 35}}), 0);
    QCOMPARE(last->store().size(TableValueStore::Values), 0); // X and Y alone store nothing
    // The cell job makes the sample, using the latest X, 35 (column 3), and the latest Y, 25 (row
    // 2).
    chart.onJobFinished(job("C", {{"V", 7}}), 0);
    QCOMPARE(last->store().size(TableValueStore::Values), 1);
    QCOMPARE(cell(*last, 2, 3), QStringLiteral("7")); // the latest X with the latest Y

    // One name for X and Y: the diagonal.
    choose(chart, "A.X", "A.X", "C.V");
    // Each A job sets both X and Y. The following C job stores V = 1 at 15 → (1, 1), 45 → (4, 4)
    // and 75 → (7, 7).
    for (double x : {15.0, 45.0, 75.0}) {
        chart.onJobFinished(job("A", {{"X", x}}), 0);
        chart.onJobFinished(job("C", {{"V", 1}}), 0);
    }
    QCOMPARE(cell(*last, 1, 1), QStringLiteral("1"));
    QCOMPARE(cell(*last, 4, 4), QStringLiteral("1"));
    QCOMPARE(cell(*last, 7, 7), QStringLiteral("1"));

    // A job with fewer results than it brought before adds no names; another job adds its own.
    chart.onJobFinished(job("D", {{"P", 1}, {"Q", 1}}), 0);
    const int names = combo(chart, "cmbXResult")->count();
    // D runs again with a single, different result S, and no name is added for it.
    chart.onJobFinished(job("D", {{"S", 1}}), 0);
    QCOMPARE(combo(chart, "cmbXResult")->count(), names);
    // E is a new job, so its R is added.
    chart.onJobFinished(job("E", {{"R", 1}}), 0);
    QCOMPARE(combo(chart, "cmbXResult")->count(), names + 1);
}

void TstBasic2DChart::sameJobOnTwoEcus()
{
    Basic2DChart chart;
    chart.onJobFinished(job("STATUS", {{"RPM", 1}}, "DME"), 0);
    // With one ECU the name is plain and, being the only name, sits at index 0.
    QCOMPARE(combo(chart, "cmbCell")->findText("STATUS.RPM"), 0);
    chart.onJobFinished(job("STATUS", {{"RPM", 2}}, "EGS"), 0);
    // When EGS runs the same job, the plain name goes and each ECU's name takes a suffix.
    QCOMPARE(combo(chart, "cmbCell")->findText("STATUS.RPM"), -1);
    QVERIFY(combo(chart, "cmbCell")->findText("STATUS.RPM (DME)") >= 0);
    QVERIFY(combo(chart, "cmbCell")->findText("STATUS.RPM (EGS)") >= 0);
    chart.onJobFinished(job("OTHER", {{"T", 1}}, "DME"), 0);
    QVERIFY(combo(chart, "cmbCell")->findText("OTHER.T") >= 0); // names of one ECU stay plain
}

// Axes chosen while one ECU ran the job stay on that ECU's results when a second ECU runs it too;
// the second ECU's values of the same names give no samples.
void TstBasic2DChart::chosenAxesStayOnTheirEcu()
{
    Basic2DChart chart;
    chart.onJobFinished(job("J", {{"X", 1}, {"Y", 1}, {"C", 1}, {"D", 1}}), 0);
    // The x axis takes J.Y and the y axis J.X, so each limit below follows the other result's
    // values.
    choose(chart, "J.Y", "J.X", "J.D");
    chart.onJobFinished(job("J", {{"X", 2}, {"Y", 4}, {"C", 1}, {"D", 1}}), 0);
    // xMax follows J.Y, which reached 4.
    QCOMPARE(chart.grid().xMax, 4.0);

    // On the EGS run, the chosen names are renamed with "(DME)" and stay on DME. EGS's 100 and 200
    // leave the limits where they were.
    chart.onJobFinished(job("J", {{"X", 100}, {"Y", 200}, {"C", 1}, {"D", 1}}, "EGS"), 0);
    QCOMPARE(combo(chart, "cmbXResult")->currentText(), QStringLiteral("J.Y (DME)"));
    QCOMPARE(combo(chart, "cmbYResult")->currentText(), QStringLiteral("J.X (DME)"));
    QCOMPARE(combo(chart, "cmbCell")->currentText(), QStringLiteral("J.D (DME)"));
    QCOMPARE(chart.grid().xMax, 4.0);
    QCOMPARE(chart.grid().yMax, 2.0);
    // With no ECU given this is DME again, and Y = 5 and X = 3 extend the limits.
    chart.onJobFinished(job("J", {{"X", 3}, {"Y", 5}, {"C", 1}, {"D", 1}}), 0);
    QCOMPARE(chart.grid().xMax, 5.0);
    QCOMPARE(chart.grid().yMax, 3.0);
}

void TstBasic2DChart::axisListsShowTheEcu_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("whole"); // the whole name fits
    // At this size the long names are not required to fit whole. At 1900 × 1000 they must fit.
    QTest::newRow("opening size") << QSize(851, 763) << false;
    QTest::newRow("maximised") << QSize(1900, 1000) << true;
}

// Long names of a job run on two ECUs: each axis list shows the ECU of its name.
void TstBasic2DChart::axisListsShowTheEcu()
{
    QFETCH(QSize, size);
    QFETCH(bool, whole);
    Basic2DChart chart;
    chart.resize(size);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    const QList<std::pair<QByteArray, double>> values{
        {"STAT_MOTORDREHZAHL_WERT", 1}, {"STAT_KUEHLMITTELTEMPERATUR_WERT", 2}, {"STAT_LUFTMASSE_WERT", 3}};
    chart.onJobFinished(job("STATUS_MESSWERTBLOCK_LESEN", values, "DME"), 0);
    chart.onJobFinished(job("STATUS_MESSWERTBLOCK_LESEN", values, "DME2"), 0);
    const QString prefix = QStringLiteral("STATUS_MESSWERTBLOCK_LESEN.");
    choose(chart, prefix + "STAT_MOTORDREHZAHL_WERT (DME2)", prefix + "STAT_LUFTMASSE_WERT (DME)",
           prefix + "STAT_KUEHLMITTELTEMPERATUR_WERT (DME2)");
    // These calls deliver pending resize and layout events, so the boxes have their final widths
    // before they are measured.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    for (const char *name : {"cmbXResult", "cmbYResult", "cmbCell"}) {
        QComboBox *c = combo(chart, name);
        const QString text = c->currentText();
        QVERIFY(text.endsWith(QLatin1Char(')')));
        const QString ecu = text.mid(text.lastIndexOf(QLatin1Char('(')));
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.currentText = text;
        // This is the width the style gives the box's text field. When maximised, the whole name
        // must fit in it.
        const QRect field =
            c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
        if (whole)
            QVERIFY2(field.width() >= c->fontMetrics().horizontalAdvance(text),
                     qPrintable(QStringLiteral("%1: %2 px for %3")
                                    .arg(QLatin1String(name))
                                    .arg(field.width())
                                    .arg(text)));
        // Whether shortened or not, the shown text must end with the ECU in parentheses and keep
        // the first eight characters of the result part.
        const QString shown = Basic2DChart::shownAxisText(c);
        QVERIFY2(shown.endsWith(ecu), qPrintable(shown));
        const QString result = text.mid(prefix.size(), 8);
        QVERIFY2(shown.contains(result), qPrintable(shown));
        // The tooltip always carries the full name.
        QCOMPARE(c->toolTip(), text);
    }
}

void TstBasic2DChart::axisListsKeepResultApart_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("opening size") << QSize(851, 763);
    // The narrow window needs shorter texts than the opening size.
    QTest::newRow("narrow") << QSize(500, 600);
}

// Two results of one long job run on two ECUs: the boxes show each result and its ECU, and the
// two axes never read alike.
void TstBasic2DChart::axisListsKeepResultApart()
{
    QFETCH(QSize, size);
    Basic2DChart chart;
    chart.resize(size);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    const QList<std::pair<QByteArray, double>> values{
        {"STAT_ENG_NAVRG_WERT", 1}, {"STAT_CTSCD_TCLNT_WERT", 2}, {"STAT_LUFTMASSE_WERT", 3}};
    // Running the job on two ECUs makes every name carry its ECU. x and y share D73N57C0 and
    // differ only in the result.
    chart.onJobFinished(job("MW_SELECT_LESEN_NORM", values, "D73N57C0"), 0);
    chart.onJobFinished(job("MW_SELECT_LESEN_NORM", values, "D50M57A0"), 0);
    const QString prefix = QStringLiteral("MW_SELECT_LESEN_NORM.");
    choose(chart, prefix + "STAT_ENG_NAVRG_WERT (D73N57C0)", prefix + "STAT_CTSCD_TCLNT_WERT (D73N57C0)",
           prefix + "STAT_LUFTMASSE_WERT (D50M57A0)");
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QStringList shown;
    for (const char *name : {"cmbXResult", "cmbYResult", "cmbCell"}) {
        QComboBox *c = combo(chart, name);
        const QString text = c->currentText();
        const QString s = Basic2DChart::shownAxisText(c);
        const QString ecu = text.mid(text.lastIndexOf(QLatin1Char('(')));
        QVERIFY2(s.endsWith(ecu), qPrintable(s));
        // The result's own part (after "STAT_") is seen.
        QVERIFY2(s.contains(text.mid(prefix.size() + 5, 3)), qPrintable(s));
        // Each shown text must differ from those before it, so no two of the three boxes read
        // alike.
        QVERIFY2(!shown.contains(s), qPrintable(s));
        shown << s;
    }
}

void TstBasic2DChart::shortAxisNames_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("chars"); // the room, in widths of "M"
    // Both names share the job and the ECU, so only the result parts tell them apart.
    QTest::newRow("one job, roomy") << QStringList{"MW_SELECT_LESEN_NORM.STAT_ENG_NAVRG_WERT (D73N57C0)",
                                                   "MW_SELECT_LESEN_NORM.STAT_CTSCD_TCLNT_WERT (D73N57C0)"}
                                    << 30;
    QTest::newRow("one job, narrow") << QStringList{"MW_SELECT_LESEN_NORM.STAT_ENG_NAVRG_WERT (D73N57C0)",
                                                    "MW_SELECT_LESEN_NORM.STAT_CTSCD_TCLNT_WERT (D73N57C0)"}
                                     << 16;
    // The result is the same in both names and only the job parts differ, so enough of the job
    // must stay visible.
    QTest::newRow("two jobs, one result")
        << QStringList{"STATUS_LESEN_EINS.STAT_OEL_WERT", "STATUS_LESEN_ZWEI.STAT_OEL_WERT"} << 12;
    QTest::newRow("two jobs, one result, ECU")
        << QStringList{"MW_SELECT_LESEN_NORM.STAT_OEL_WERT (DME)", "MW_SELECT_LESEN_ALT.STAT_OEL_WERT (DME)"}
        << 16;
    // Without a job prefix, the names differ only at their end.
    QTest::newRow("no job") << QStringList{"A_VERY_LONG_RESULT_NAME_ONE", "A_VERY_LONG_RESULT_NAME_TWO"}
                            << 12;
}

// Every name fits its room, keeps its ECU, and no two names read alike.
void TstBasic2DChart::shortAxisNames()
{
    QFETCH(QStringList, names);
    QFETCH(int, chars);
    const QFontMetrics fm(QApplication::font());
    // The room in pixels is chars times the width of "M" in the application font.
    const int width = chars * fm.horizontalAdvance(QLatin1Char('M'));
    QStringList shown;
    for (const QString &name : std::as_const(names)) {
        // Each name is shortened against the full list, so the short form can keep what sets it
        // apart from the others.
        const QString s = Basic2DChart::shortAxisName(name, names, fm, width);
        QVERIFY2(fm.horizontalAdvance(s) <= width, qPrintable(s));
        // Only names ending in ")" carry an ECU that must survive the shortening.
        if (name.endsWith(QLatin1Char(')')))
            QVERIFY2(s.endsWith(name.mid(name.lastIndexOf(QLatin1Char('(')))), qPrintable(s));
        QVERIFY2(!shown.contains(s), qPrintable(names.join(" | ") + " -> " + s));
        shown << s;
    }
}

void TstBasic2DChart::refusedGridKeepsWindowResponsive()
{
    std::atomic<bool> done{false};
    // The watchdog checks every 50 ms for up to 200 rounds, about ten seconds. If the chart has
    // not finished by then it stops the whole run with qFatal, since a hung event loop would never
    // let the test report.
    std::thread watchdog([&done] {
        for (int i = 0; i < 200 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!done)
            qFatal("the 2D chart hangs after a refused Apply");
    });
    {
        Basic2DChart chart;
        chart.show();
        const ChartVariables before = chart.grid();
        // 2.5 is not a whole number of columns and must be refused.
        chart.findChild<QLineEdit *>(QStringLiteral("txtCols"))->setText("2.5");
        chart.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
        // A refusal leaves a message, the grid unchanged, and the model still at cols + 1 columns.
        QVERIFY(!chart.message().isEmpty());
        QCOMPARE(chart.grid().cols, before.cols);
        QCOMPARE(view(chart, "tableView")->cellModel()->columnCount(), before.cols + 1);
        // This runs the event loop briefly; the chart must still respond to the next Apply.
        QTest::qWait(50);
        chart.findChild<QLineEdit *>(QStringLiteral("txtCols"))->setText("4");
        chart.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
        // An accepted Apply clears the message.
        QVERIFY(chart.message().isEmpty());
        QCOMPARE(chart.grid().cols, 4);
    }
    // done is set only after the chart has been destroyed, so a hang while closing is caught as
    // well.
    done = true;
    watchdog.join();
}

void TstBasic2DChart::storedNames()
{
    AppSettings &settings = AppSettings::instance();
    // The stored names for x, y and the cell are applied when names arrive. J.MISSING never
    // appears in the list.
    settings.setValue("chart2D", "lastXresult", "J.B");
    settings.setValue("chart2D", "lastYresult", "J.A"); // position 0 is restored too
    settings.setValue("chart2D", "lastZresult", "J.MISSING");
    {
        Basic2DChart chart;
        chart.onJobFinished(job("J", {{"A", 1}, {"B", 2}, {"C", 3}}), 0);
        // Stored names found in the list are restored.
        QCOMPARE(combo(chart, "cmbXResult")->currentText(), QStringLiteral("J.B"));
        QCOMPARE(combo(chart, "cmbYResult")->currentText(), QStringLiteral("J.A"));
        // The missing stored name falls back to the third number result.
        QCOMPARE(combo(chart, "cmbCell")->currentText(), QStringLiteral("J.C")); // the third result
        // The selection is made here, and by the time the chart is destroyed it has been written
        // as lastZresult.
        combo(chart, "cmbCell")->setCurrentText("J.C");
    }
    QCOMPARE(settings.value("chart2D", "lastZresult").toString(), QStringLiteral("J.C"));
    {
        // A chart that never received a name writes nothing, so the value set while it exists
        // survives its destruction.
        Basic2DChart empty; // no cell name: nothing written
        settings.setValue("chart2D", "lastXresult", "unchanged");
    }
    QCOMPARE(settings.value("chart2D", "lastXresult").toString(), QStringLiteral("unchanged"));

    // Python's configparser, with interpolation off so that a "%" is read literally, must read the
    // section and all three keys from the file.
    QProcess python;
    python.start("python3", {"-c",
                             "import configparser,sys\n"
                             "c=configparser.ConfigParser(interpolation=None)\n"
                             "c.read(sys.argv[1])\n"
                             "s=c['chart2D']\n"
                             "print(s['lastXresult'],s['lastYresult'],s['lastZresult'])",
                             settings.fileName()});
    QVERIFY(TestUtil::waitForProcess(python, 60));
    QCOMPARE(python.exitCode(), 0);
    // x is the "unchanged" left by the empty chart, while y and the cell come from the first
    // chart.
    QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
             QStringLiteral("unchanged J.A J.C"));
}

// The axes offer numbers only and start on three different results; the 3D buttons, which have
// no view behind them, are not shown.
void TstBasic2DChart::axisChoices()
{
    AppSettings &settings = AppSettings::instance();
    // This clears the stored names, so earlier tests cannot override the default choices checked
    // below.
    for (const char *key : {"lastXresult", "lastYresult", "lastZresult"})
        settings.setValue("chart2D", key, QString());
    Basic2DChart chart;
    chart.show();
    // Each of these buttons must exist and be hidden; a missing button fails the check just as a
    // visible one does.
    for (const char *name : {"btnChart3D", "btn3DLast", "btn3DAvg", "btn3DMin", "btn3DMax"}) {
        auto *button = chart.findChild<QPushButton *>(QLatin1String(name));
        QVERIFY2(button && button->isHidden(), name);
    }
    auto j = QSharedPointer<CJob>::create("DME", "STATUS");
    j->addResult(result("RPM", 800));
    // A unit text. The results below are copied from it and keep FormatText unless they change it.
    CJobResult unit;
    unit.name = "RPM_EINH";
    unit.format = FormatText;
    unit.valueText = "1/min";
    j->addResult(unit);
    CJobResult status = unit;
    status.name = "JOB_STATUS";
    status.valueText = "OKAY";
    j->addResult(status);
    j->addResult(result("LOAD", 20));
    // TEMP stays FormatText, but its text reads as a number.
    CJobResult numberText = unit;
    numberText.name = "TEMP";
    numberText.valueText = " 85.5";
    j->addResult(numberText);
    // DATA switches to FormatBinary, with hex text.
    CJobResult data = unit;
    data.name = "DATA";
    data.format = FormatBinary;
    data.valueText = "0A0B";
    j->addResult(data);
    chart.onJobFinished(j, 0);
    QComboBox *x = combo(chart, "cmbXResult");
    QStringList offered;
    for (int i = 0; i < x->count(); ++i)
        offered << x->itemText(i);
    // Only RPM, LOAD and TEMP are offered, in the order the job listed them.
    QCOMPARE(offered, (QStringList{"STATUS.RPM", "STATUS.LOAD", "STATUS.TEMP"}));
    // By default x takes the first offered name, y the second and the cell the third.
    QCOMPARE(x->currentText(), QStringLiteral("STATUS.RPM"));
    QCOMPARE(combo(chart, "cmbYResult")->currentText(), QStringLiteral("STATUS.LOAD"));
    QCOMPARE(combo(chart, "cmbCell")->currentText(), QStringLiteral("STATUS.TEMP"));

    // A choice the user made stays when more names arrive.
    combo(chart, "cmbYResult")->setCurrentIndex(2);
    emit combo(chart, "cmbYResult")->activated(2);
    // A name arriving later must not reset x or y.
    chart.onJobFinished(job("OTHER", {{"A", 1}}), 0);
    QCOMPARE(combo(chart, "cmbYResult")->currentText(), QStringLiteral("STATUS.TEMP"));
    QCOMPARE(x->currentText(), QStringLiteral("STATUS.RPM"));
}

void TstBasic2DChart::simulatedJobFillsLastTab()
{
    Basic2DChart chart;
    chart.resize(900, 650);
    chart.show();
    // The window gets up to 30 seconds to be exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&chart, 30000));
    chart.findChild<QTabWidget *>()->setCurrentIndex(0);
    // A CRunner in simulation mode runs the polled job below.
    CRunner runner;
    runner.setSimulation(true);
    const CJob polled("BMS46DS1", "STATUS_SIN");
    // Each poll copies the template, so every run starts from the same job. It runs the copy and
    // pushes a new shared copy into the ring buffer with the returned code. onJobFinished is never
    // called here, so the chart must take its jobs from the ring buffer.
    const auto poll = [&] {
        CJob run = polled;
        const int code = runner.runJob(run);
        JobRingBuffer::instance().push(JobPtr::create(run), code);
        return run;
    };
    const CJob first = poll();
    // The axis names are built from the first three real results, as job key, dot and result name.
    QStringList names;
    for (const CJobResult &r : first.results) {
        if (r.format == FormatReal && names.size() < 3)
            names << first.key() + QLatin1Char('.') + QString::fromUtf8(r.name);
    }
    QCOMPARE(names.size(), 3);
    // This waits up to ten seconds for the chart to pick up the first job's names.
    QTRY_VERIFY_WITH_TIMEOUT(combo(chart, "cmbCell")->findText(names.at(2)) >= 0, 10000);
    choose(chart, names.at(0), names.at(1), names.at(2));
    Basic2DChartTableView *last = view(chart, "tableView");
    // Polling continues, up to 500 runs 10 ms apart, until tableView holds at least four samples.
    for (int i = 0; i < 500 && last->store().size(TableValueStore::Values) < 4; ++i) {
        poll();
        QTest::qWait(10);
    }
    QVERIFY(last->store().size(TableValueStore::Values) >= 4);
    // The viewport is grabbed as painted. A pixel in the grey (192, 192, 192) shows that the
    // latest cell was drawn, not only stored in the model.
    const QImage grab = last->viewport()->grab().toImage();
    bool grey = false;
    for (int y = 0; y < grab.height() && !grey; ++y)
        for (int x = 0; x < grab.width() && !grey; ++x)
            grey = grab.pixelColor(x, y) == QColor(192, 192, 192);
    QVERIFY(grey);
}

QTEST_MAIN(TstBasic2DChart)
#include "tst_basic2dchart.moc"
