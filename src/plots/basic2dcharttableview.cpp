/*
 * Shows one statistic of a binned 2D grid in a table and keeps the samples behind it. A sample (x,
 * y) is turned into a column and row through the grid limits. Its value becomes the last value,
 * the minimum, the maximum or a count, depending on the view's mode, and is stored in two
 * collections, values and counts. It is then written to the model, where the newest cell is shaded
 * grey. When the grid changes, the stored entries are replayed into the new bins. Headings share
 * one number of decimals, and their colours are adjusted to stay readable whenever the palette,
 * style or font changes.
 */
#include "plots/basic2dcharttableview.h"
#include "base/klog.h"
#include "plots/plotcolors.h"

#include "base/colorcontrast.h"

#include <QEvent>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {
constexpr const char *Cat = "chart";

// True for finite numbers without a fraction; 3.0 qualifies, 3.5 and infinity do not.
bool isWhole(double v)
{
    return std::isfinite(v) && std::floor(v) == v;
}
} // namespace

Basic2DChartTableView::Basic2DChartTableView(QWidget *parent)
    : QTableView(parent), m_model(new QStandardItemModel)
{
    // The headers get palette and style events of their own, so the view filters them in order to
    // recolour them.
    horizontalHeader()->installEventFilter(this);
    verticalHeader()->installEventFilter(this);
}

Basic2DChartTableView::~Basic2DChartTableView()
{
    // Detaches the model before deleting it, so the view never holds a pointer to a model that has
    // been freed.
    setModel(nullptr);
    delete m_model;
}

// A sample counts as in the grid only when both bin indices are non-negative; an index beyond the
// upper edge still passes, and setValueRow stores it without showing it.
bool Basic2DChartTableView::cellOf(double x, double y, int &col, int &row) const
{
    col = Basic2DChartUtils::binIndex(x, m_grid.xMin,
                                      Basic2DChartUtils::cellStep(m_grid.xMax, m_grid.xMin, m_grid.cols));
    row = Basic2DChartUtils::binIndex(y, m_grid.yMin,
                                      Basic2DChartUtils::cellStep(m_grid.yMax, m_grid.yMin, m_grid.rows));
    return col >= 0 && row >= 0;
}

// NaN marks a cell that has no entry in the chosen collection, which is why callers test with
// isnan rather than compare against zero.
double Basic2DChartTableView::storedValue(TableValueStore::Collection which, int col, int row) const
{
    const TableValueStore::Entry *entry = m_store.find(which, col, row);
    return entry ? double(entry->value) : std::nan("");
}

void Basic2DChartTableView::setValue(qreal x, qreal y, qreal curCellVal)
{
    KLOG_DEBUG(Cat, ">setValue:x:%f,y:%f,cell:%f", x, y, curCellVal);
    int col = -1, row = -1;
    const bool inGrid = cellOf(x, y, col, row);
    double value = curCellVal;
    const double previous = storedValue(TableValueStore::Values, col, row);
    // Minimum and Maximum compare with the cell's stored value; for example, a stored 5 and a new
    // 3 give 3 in Minimum mode. Count ignores the sample value and takes the stored count plus
    // one, so the first hit gives 1. Any other mode keeps the newest value.
    switch (m_mode) {
    case Minimum:
        if (!std::isnan(previous))
            value = std::min(curCellVal, previous);
        break;
    case Maximum:
        if (!std::isnan(previous))
            value = std::max(curCellVal, previous);
        break;
    case Count: {
        const double count = storedValue(TableValueStore::Counts, col, row);
        value = std::isnan(count) ? 1 : count + 1;
        break;
    }
    default:
        break;
    }
    if (inGrid) {
        KLOG_DEBUG(Cat, " col=%d,row=%d", col, row);
        saveTableValue(x, y, value);
        setValueRow(row, col, float(value));
    }
    KLOG_DEBUG(Cat, "<setValue");
}

// Writes the value and raises the cell's count by one, starting at 1 when the cell has no count
// yet; every view keeps counts, whatever its mode.
void Basic2DChartTableView::saveTableValue(double x, double y, double value)
{
    int col = -1, row = -1;
    cellOf(x, y, col, row);
    m_store.setValue(TableValueStore::Values, col, row, x, y, value);
    const double count = storedValue(TableValueStore::Counts, col, row);
    m_store.setValue(TableValueStore::Counts, col, row, x, y, std::isnan(count) ? 1 : count + 1);
}

QString Basic2DChartTableView::cellText(float value)
{
    const double v = double(value);
    return isWhole(v) ? QString::number(v, 'g', 10) : QString::number(v, 'f', 2);
}

void Basic2DChartTableView::setValueRow(int row, int col, float value)
{
    KLOG_DEBUG(Cat, ">setValueRow:model col:%d, model row:%d, col:%d, row:%d", m_model->columnCount(),
               m_model->rowCount(), col, row);
    // The signal is sent before the bounds check, so listeners also hear about cells that the
    // table cannot show.
    emit setValueRowSignal(row, col, qreal(value));
    if (row >= m_model->rowCount() || col >= m_model->columnCount())
        return; // beyond fixed limits: stored, not shown
    QStandardItem *item = m_model->item(row, col);
    if (!item) {
        item = new QStandardItem;
        item->setEditable(false);
        m_model->setItem(row, col, item);
    }
    item->setText(cellText(value));
    // Written cells carry their own light background, so their text is dark in every theme.
    item->setForeground(QColor(Qt::black));
    item->setBackground(QColor(192, 192, 192));
    // Only the newest cell stays grey; the one written before it goes back to white. m_firstWrite
    // keeps the first write from whitening the cell at the initial last-row and last-column
    // position.
    if (!m_firstWrite && (m_lastRow != row || m_lastCol != col)) {
        if (QStandardItem *last = m_model->item(m_lastRow, m_lastCol))
            last->setBackground(QColor(255, 255, 255));
    }
    m_firstWrite = false;
    m_lastRow = row;
    m_lastCol = col;
    KLOG_DEBUG(Cat, "<setValueRow");
}

void Basic2DChartTableView::formatColVal(QString &strVal, qreal &value, qreal step)
{
    strVal = boundaryText(value, step);
}

// Tries 1, 2, ... decimals and stops at the first count at which the next boundary reads
// differently. With value 1.23 and step 0.01, one decimal gives "1.2" for both 1.2 and 1.21; two
// decimals give "1.23" against "1.24", so the result is "1.23".
QString Basic2DChartTableView::boundaryText(double value, double step)
{
    if (isWhole(value) || !std::isfinite(value))
        return QString::number(value, 'g', 10);
    // The fewest decimals that tell the boundary from the next one; a step too small to show
    // ends the search at the cap.
    QString text;
    for (int c = 1; c <= MaxDecimals; ++c) {
        text = headingText(value, c);
        const double t = double(text.toFloat());
        if (headingText(t + step, c) != text)
            break;
    }
    return text;
}

QString Basic2DChartTableView::headingText(double value, int decimals)
{
    if (!std::isfinite(value))
        return QString::number(value, 'g', 10);
    QString text = QString::number(value, 'f', decimals);
    // A boundary a rounding error below zero is zero.
    if (value < 0 && text.at(1) == QLatin1Char('0')) {
        const auto digit = [](QChar c) { return c == QLatin1Char('0') || c == QLatin1Char('.'); };
        if (std::all_of(text.cbegin() + 1, text.cend(), digit))
            text.remove(0, 1);
    }
    return text;
}

// Fills count+1 edge texts per axis, matching the model's cols+1 and rows+1 sections, and returns
// the largest number of decimals found. For example, "0", "1.5" and "3" give 1, and the texts are
// then rewritten as "0.0", "1.5" and "3.0".
int Basic2DChartTableView::headingTexts(const ChartVariables &grid, QStringList &columns, QStringList &rows)
{
    const double xStep = Basic2DChartUtils::cellStep(grid.xMax, grid.xMin, grid.cols);
    const double yStep = Basic2DChartUtils::cellStep(grid.yMax, grid.yMin, grid.rows);
    // A whole number counts as 0 decimals unless written with an exponent or as a negative zero.
    const auto decimalsOf = [](const QString &text) {
        const qsizetype point = text.indexOf(QLatin1Char('.'));
        if (point >= 0)
            return int(text.size() - point - 1);
        // Texts that return -1 here never equal the final count, which is at least 0, so align
        // always writes them again in fixed notation.
        return text.contains(QLatin1Char('e')) || text == QLatin1String("-0") ? -1 : 0;
    };
    int decimals = 0;
    const auto search = [&](double min, double step, int count, QStringList &texts) {
        texts.clear();
        texts.reserve(count + 1);
        for (int i = 0; i <= count; ++i) {
            texts << boundaryText(i * step + min, step);
            decimals = std::max(decimals, decimalsOf(texts.last()));
        }
    };
    search(grid.xMin, xStep, std::max(grid.cols, 0), columns);
    search(grid.yMin, yStep, std::max(grid.rows, 0), rows);
    // Whole numbers and boundaries that needed fewer decimals are written again with the most.
    const auto align = [&](double min, double step, QStringList &texts) {
        for (int i = 0; i < texts.size(); ++i) {
            if (decimalsOf(texts.at(i)) != decimals)
                texts[i] = headingText(i * step + min, decimals);
        }
    };
    align(grid.xMin, xStep, columns);
    align(grid.yMin, yStep, rows);
    return decimals;
}

void Basic2DChartTableView::formatTable()
{
    KLOG_DEBUG(Cat, "> formatTable");
    KLOG_DEBUG(Cat, "xStep:%f, yStep:%f", Basic2DChartUtils::cellStep(m_grid.xMax, m_grid.xMin, m_grid.cols),
               Basic2DChartUtils::cellStep(m_grid.yMax, m_grid.yMin, m_grid.rows));
    // Row and column headings share one number of decimals, so that the two edges read alike.
    // The chart's views format one grid in turn: the texts are worked out once for it.
    static struct
    {
        ChartVariables grid;
        QStringList columns, rows;
        int decimals = -1;
    } last;
    const ChartVariables &g = m_grid;
    if (last.decimals < 0 || g.rows != last.grid.rows || g.cols != last.grid.cols ||
        g.xMin != last.grid.xMin || g.xMax != last.grid.xMax || g.yMin != last.grid.yMin ||
        g.yMax != last.grid.yMax) {
        last.grid = g;
        last.decimals = headingTexts(g, last.columns, last.rows);
    }
    m_headingDecimals = last.decimals;
    const QStringList &columns = last.columns;
    const QStringList &rows = last.rows;
    // Headings are written only where both a model section and a text exist, so a grid and a model
    // of different sizes cannot index past either one.
    for (int i = 0; i < m_model->columnCount() && i < columns.size(); ++i)
        m_model->setHorizontalHeaderItem(i, new QStandardItem(columns.at(i)));
    for (int i = 0; i < m_model->rowCount() && i < rows.size(); ++i)
        m_model->setVerticalHeaderItem(i, new QStandardItem(rows.at(i)));
    applyHeaderColours();
    KLOG_DEBUG(Cat, "< formatTable");
}

// Blue column and red row edges, readable on every shade a header section is drawn in: the
// palette's button colour and the lighter gradient the style paints over it.
QColor Basic2DChartTableView::headerInk(const QColor &wanted, const QPalette &palette)
{
    const QColor button = palette.color(QPalette::Button);
    const int grey = qGray(button.rgb());
    // Approximates the lighter gradient painted over the button: with a grey level of 120 the
    // button is lightened to 110%, and for greys at 174 or above to at least 101%.
    const QColor shade = button.lighter(100 + std::max(1, (180 - grey) / 6));
    // A style sheet may draw the sections a little darker than the button colour.
    const QList<QColor> backgrounds{button, shade.lighter(104), shade.darker(102), button.darker(108),
                                    palette.color(QPalette::Window)};
    QColor ink = wanted;
    // Adjusting the ink for one background can spoil it for another, so the five backgrounds are
    // gone through three times, each time starting from the previous result, and every step asks
    // for a margin of 0.1 above the text contrast level.
    for (int pass = 0; pass < 3; ++pass) {
        for (const QColor &background : backgrounds)
            ink = PlotColors::readable(ink, background, ColorContrast::kText + 0.1);
    }
    return ink;
}

void Basic2DChartTableView::applyHeaderColours()
{
    const QColor blue = headerInk(Qt::blue, horizontalHeader()->palette());
    const QColor red = headerInk(Qt::red, verticalHeader()->palette());
    for (int i = 0; i < m_model->columnCount(); ++i) {
        if (QStandardItem *item = m_model->horizontalHeaderItem(i))
            item->setForeground(blue);
    }
    for (int i = 0; i < m_model->rowCount(); ++i) {
        if (QStandardItem *item = m_model->verticalHeaderItem(i))
            item->setForeground(red);
    }
}

void Basic2DChartTableView::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && m_model)
        applyHeaderColours();
    // The zero timer runs formatView once, after the event has been handled; m_formatQueued folds
    // a burst of font and style events into a single call.
    if ((event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) && !m_formatQueued) {
        // The columns were measured in the old font.
        m_formatQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_formatQueued = false;
            formatView();
        });
    }
}

void Basic2DChartTableView::showEvent(QShowEvent *event)
{
    QTableView::showEvent(event);
    if (m_model)
        applyHeaderColours();
}

// The headers' own palette and style change too (a style sheet reaches them, not the view).
bool Basic2DChartTableView::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == horizontalHeader() || watched == verticalHeader()) && m_model &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
         event->type() == QEvent::Polish))
        applyHeaderColours();
    return QTableView::eventFilter(watched, event);
}

// Measures a column holding a wide sample text, "9999.999", in place of the item at the
// second-to-last row and column. It then sets every column up to that one to 1.2 times the width,
// and puts the original item back. takeItem hands over ownership, so the temporary item is deleted
// here and the kept item is reinserted. The last column keeps the width that
// resizeColumnsToContents gave it.
void Basic2DChartTableView::formatView()
{
    if (model() != m_model || m_model->rowCount() == 0 || m_model->columnCount() == 0)
        return;
    const int r = std::max(m_model->rowCount() - 2, 0);
    const int c = std::max(m_model->columnCount() - 2, 0);
    QStandardItem *kept = m_model->takeItem(r, c);
    m_model->setItem(r, c, new QStandardItem(QStringLiteral("9999.999")));
    resizeColumnsToContents();
    const int w = columnWidth(c);
    for (int i = 0; i <= c; ++i)
        setColumnWidth(i, int(w * 1.2));
    delete m_model->takeItem(r, c);
    if (kept)
        m_model->setItem(r, c, kept);
}

void Basic2DChartTableView::onChartVarsUpdated(ChartVariables &chVars)
{
    KLOG_DEBUG(Cat, "on chartVars Updated");
    m_grid = chVars;
    // Takes a copy of all entries before the store is cleared; counts are looked up by column and
    // row packed into one 64-bit key.
    const QList<TableValueStore::Entry> values = m_store.entries(TableValueStore::Values);
    QHash<quint64, int> counts;
    for (const TableValueStore::Entry &e : m_store.entries(TableValueStore::Counts))
        counts.insert((quint64(quint32(e.col)) << 32) | quint32(e.row), int(e.value));
    m_store.clear();
    for (int row = 0; row < m_model->rowCount(); ++row) {
        for (int col = 0; col < m_model->columnCount(); ++col) {
            // The cells start over: a white or grey background left on a cell without a value
            // would look like a value.
            if (QStandardItem *item = m_model->item(row, col)) {
                item->setText(QString());
                item->setData(QVariant(), Qt::BackgroundRole);
                item->setData(QVariant(), Qt::ForegroundRole);
            }
        }
    }
    // The model is reset first, so the first replayed value must not whiten a cell left over from
    // the old grid.
    m_firstWrite = true;
    m_model->setColumnCount(m_grid.cols + 1);
    m_model->setRowCount(m_grid.rows + 1);
    KLOG_DEBUG(Cat, " >re-insert existing vals, count:%d", int(values.size()));
    for (const TableValueStore::Entry &e : values)
        reinsert(e, counts.value((quint64(quint32(e.col)) << 32) | quint32(e.row), 1));
    KLOG_DEBUG(Cat, " <re-insert existing");
    // Only the first call attaches the model; later calls reuse the one already set.
    if (model() != m_model)
        setModel(m_model);
}

// The statistic of cells that meet in one new cell: the last of them, the smallest, the
// largest, or the sum of their counts; the counts add up in every view.
void Basic2DChartTableView::reinsert(const TableValueStore::Entry &entry, int count)
{
    int col = -1, row = -1;
    if (!cellOf(entry.x, entry.y, col, row))
        return;
    const double previous = storedValue(TableValueStore::Values, col, row);
    double value = entry.value;
    // When old cells merge into one new cell, Count adds up their stored counts: counts of 2 and 3
    // show 5. In the last-value mode, the entry replayed later wins.
    if (!std::isnan(previous)) {
        if (m_mode == Minimum)
            value = std::min(previous, value);
        else if (m_mode == Maximum)
            value = std::max(previous, value);
        else if (m_mode == Count)
            value = previous + value;
    }
    const double n = storedValue(TableValueStore::Counts, col, row);
    m_store.setValue(TableValueStore::Values, col, row, entry.x, entry.y, value);
    m_store.setValue(TableValueStore::Counts, col, row, entry.x, entry.y, std::isnan(n) ? count : n + count);
    setValueRow(row, col, float(value));
}

// Returns the stored value as it is; the second argument is not used here.
double Basic2DChartTableView::shownValue(double stored, double) const
{
    return stored;
}
