/*
 * Shows one row per result of each job, in the columns source, job, result, result name and value,
 * through a sort-filter proxy over a standard item model; the source cell carries the check box
 * that selects a result. setJobs rebuilds all rows, updateValues rewrites only changed value
 * cells, and applyPreset checks the rows a stored preset names and appends grey italic placeholder
 * rows for entries no row matches. Column widths are measured from the contents once per change of
 * the rows and kept in m_contentWidths. Resizes reapply them without reading rows, and
 * keepValueColumnInView then narrows the two name columns so the value column fits. Row numbers
 * given to the check helpers are source-model rows, not proxy rows.
 */
#include "recordingui/loggingresulttableview.h"

#include "base/colorcontrast.h"
#include "base/fontfollowingrows.h"
#include "base/klog.h"
#include "base/translationmgr.h"
#include "recording/dataloggerset.h"
#include "recording/dataloggerutils.h"

#include <QEvent>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace {

const char *const LOG = "logrestable";

QStandardItem *textItem(const QString &text)
{
    auto *item = new QStandardItem(text);
    item->setEditable(false);
    return item;
}

} // namespace

LoggingResultTableView::LoggingResultTableView(QWidget *parent)
    : QTableView(parent), m_proxy(new QSortFilterProxyModel(this)), m_model(new QStandardItemModel(this)),
      m_translator(TranslationMgr::getInstance()), m_presetFile(DataLoggerUtils::presetFilePath())
{
    m_proxy->setSourceModel(m_model);
    // Key column -1: the filter matches a row when any of its columns matches.
    m_proxy->setFilterKeyColumn(-1);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);

    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    FontFollowingRows::attach(this, 20);
    horizontalHeader()->setCascadingSectionResizes(true);
    horizontalHeader()->setStretchLastSection(true);
    setWordWrap(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Table order until the user clicks a header.
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    setSortingEnabled(true);
    setModel(m_proxy);
    setHeaders();
    resizeColumns();
}

LoggingResultTableView::~LoggingResultTableView() = default;

void LoggingResultTableView::setHeaders()
{
    // Needed after every m_model->clear(), which drops the columns and their labels along with the
    // rows.
    m_model->setColumnCount(ColumnCount);
    m_model->setHorizontalHeaderLabels(
        {tr("Source"), tr("Job"), tr("Result"), tr("Result name"), tr("Value")});
}

void LoggingResultTableView::resizeColumns()
{
    // Once per change of the rows: each pass reads every row.
    for (int c = SourceColumn; c <= ResultNameColumn; ++c) {
        resizeColumnToContents(c);
        m_contentWidths[c] = columnWidth(c);
    }
    keepValueColumnInView();
}

// Narrows the Result and Result name columns until the first four columns plus valueWidth fit the
// viewport; Source and Job are never narrowed. Each pass takes from the wider of the two, down to
// the narrower one's width if they differ, or else half its spare width rounded up, never below
// minimum. Example: Result 200, Result name 150, minimum 80, excess 100. Result gives 50 (to 150).
// Then, the two being equal, Result gives 35 (to 115). Then Result name gives the remaining 15 (to
// 135).
void LoggingResultTableView::keepValueColumnInView()
{
    const int valueWidth = fontMetrics().horizontalAdvance(QStringLiteral("-000000.000")) + 16;
    const int minimum = fontMetrics().horizontalAdvance(QStringLiteral("STAT_XXXXXX")) + 8;
    int excess = valueWidth - viewport()->width();
    for (int c = SourceColumn; c <= ResultNameColumn; ++c)
        excess += columnWidth(c);
    // The wider of the two name columns gives first, then both in turn.
    while (excess > 0) {
        const int wide =
            columnWidth(ResultColumn) >= columnWidth(ResultNameColumn) ? ResultColumn : ResultNameColumn;
        const int other = wide == ResultColumn ? ResultNameColumn : ResultColumn;
        const int spare = columnWidth(wide) - minimum;
        // Stops when the wider column is at the minimum, leaving the rest of the excess
        // unabsorbed, and the value column may then extend past the view.
        if (spare <= 0)
            break;
        const int gap = columnWidth(wide) - columnWidth(other);
        const int take = std::min(excess, gap > 0 ? std::min(gap, spare) : std::max(1, (spare + 1) / 2));
        setColumnWidth(wide, columnWidth(wide) - take);
        excess -= take;
    }
}

// Starting again from the measured widths lets a wider window give back space that an earlier
// narrowing took.
void LoggingResultTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    // From the widths the contents asked for, without reading the rows again.
    for (int c = SourceColumn; c <= ResultNameColumn; ++c) {
        // Skips columns whose stored width is not positive.
        if (m_contentWidths[c] > 0)
            setColumnWidth(c, m_contentWidths[c]);
    }
    keepValueColumnInView();
}

void LoggingResultTableView::clear()
{
    // Removes the rows, columns and header labels.
    m_model->clear();
    m_jobs.clear();
}

void LoggingResultTableView::setJobs(const QList<CJob> &jobs)
{
    // Filled detached from the proxy: one reset instead of an insertion per row.
    m_proxy->setSourceModel(nullptr);
    m_model->clear();
    setHeaders();
    for (const CJob &job : jobs)
        appendRows(job, false);
    m_proxy->setSourceModel(m_model);
    resizeColumns();
}

// Real values are shown with three decimals, for example 12.3456 as "12.346". Integer and long
// values are parsed from the text and clamped to the int range: "3000000000" shows as 2147483647,
// and text that does not parse shows as 0. Other formats show the text as it is.
QString LoggingResultTableView::valueText(const CJobResult &result)
{
    switch (result.format) {
    case FormatReal:
        return QString::number(result.realValue, 'f', 3);
    case FormatInteger:
    case FormatLong:
        return QString::number(
            qint64(std::clamp(result.valueText.trimmed().toDouble(), double(INT_MIN), double(INT_MAX))));
    default:
        return result.valueText;
    }
}

void LoggingResultTableView::updateValues(const QList<CJob> &jobs)
{
    // Keyed by ECU, then NUL, then job key; for a job listed twice, the later entry replaces the
    // earlier one.
    QHash<QString, const CJob *> byKey;
    for (const CJob &job : jobs)
        byKey.insert(job.ecuText() + QChar(0) + job.key(), &job);
    for (int r = 0; r < m_model->rowCount(); ++r) {
        if (isPlaceholder(r))
            continue;
        const CJob *job = byKey.value(m_model->item(r, SourceColumn)->text() + QChar(0) +
                                      m_model->item(r, JobColumn)->text());
        if (!job)
            continue;
        const QByteArray name = m_model->item(r, ResultColumn)->text().toUtf8();
        // Only the first result with the row's name is used.
        for (const CJobResult &result : job->results) {
            if (result.name != name)
                continue;
            QStandardItem *cell = m_model->item(r, ValueColumn);
            const QString text = valueText(result);
            // Written only when the text differs, so an unchanged value causes no model change.
            if (cell && cell->text() != text)
                cell->setText(text);
            break;
        }
    }
}

// Adds one row per result, so a job without results adds nothing. The job and the result are
// stored under Qt::UserRole for later lookups. A placeholder row is marked on its source item, is
// not checkable and has an empty value.
void LoggingResultTableView::appendRows(const CJob &job, bool placeholder)
{
    const QString ecu = job.ecuText();
    const QString key = job.key();
    const QVariant jobValue = QVariant::fromValue(job);
    QFont italic = font();
    italic.setItalic(true);
    // Grey adjusted to stay readable on the current base color. changeEvent recomputes it when the
    // palette changes.
    const QBrush grey(ColorContrast::readableOn(Qt::gray, palette().color(QPalette::Base)));

    for (const CJobResult &result : job.results) {
        const QVariant resultValue = QVariant::fromValue(result);
        QList<QStandardItem *> row;
        row.reserve(ColumnCount);
        QStandardItem *source = textItem(ecu);
        QStandardItem *jobItem = textItem(key);
        jobItem->setData(jobValue, Qt::UserRole);
        QStandardItem *resultItem = textItem(QString::fromUtf8(result.name));
        resultItem->setData(resultValue, Qt::UserRole);
        // The display name, translated when the switch is on.
        QStandardItem *nameItem =
            textItem(m_translate ? m_translator->translateName(QString::fromUtf8(result.name))
                                 : QString::fromUtf8(result.name));
        nameItem->setData(resultValue, Qt::UserRole);
        QStandardItem *valueItem = textItem(placeholder ? QString() : valueText(result));
        row << source << jobItem << resultItem << nameItem << valueItem;
        if (placeholder) {
            source->setData(true, PlaceholderRole);
            for (QStandardItem *item : row) {
                item->setFont(italic);
                item->setForeground(grey);
            }
        } else {
            source->setCheckable(true);
            source->setCheckState(Qt::Unchecked);
        }
        m_model->appendRow(row);
    }
}

void LoggingResultTableView::applyPreset(const QString &name)
{
    DataLoggerSet set;
    QString error;
    // Only a Corrupt status is logged; in every case the method carries on with whatever the set
    // holds.
    if (DataLoggerUtils::loadPresets(&set, m_presetFile, &error) == DataLoggerUtils::Corrupt)
        KLOG_WARN(LOG, "presets not read: %s", qUtf8Printable(error));
    const QVariantList entries = set.preset(name);

    // Placeholders stand for the previous preset's missing entries.
    for (int r = m_model->rowCount() - 1; r >= 0; --r) {
        if (isPlaceholder(r))
            m_model->removeRow(r);
    }
    // Rebuilt from the preset's entries, each (ECU, job) pair once.
    m_jobs.clear();

    // First row of every (ECU, job, result): the ECU counts, for a job that runs on two ECUs.
    const auto rowKey = [](const QString &ecu, const QString &job, const QString &result) {
        return ecu + QChar(0) + job + QChar(0) + result;
    };
    QHash<QString, int> rowOf;
    const int rows = m_model->rowCount();
    // Walked backwards: the last insert of a key, which wins, is its first row.
    for (int r = rows - 1; r >= 0; --r) {
        rowOf.insert(rowKey(m_model->item(r, SourceColumn)->text(), m_model->item(r, JobColumn)->text(),
                            m_model->item(r, ResultColumn)->text()),
                     r);
    }

    struct Entry
    {
        QString ecu, job, result;
    };
    QList<Entry> missing;
    {
        // Checks change silently and are announced once: a signal per row costs the proxy a pass per row.
        const QSignalBlocker quiet(m_model);
        setAllChecked(false);
        for (const QVariant &v : entries) {
            const QVariantMap map = v.toMap();
            const Entry e{map.value(QStringLiteral("ecu")).toString(),
                          map.value(QStringLiteral("job")).toString(),
                          map.value(QStringLiteral("result")).toString()};
            const CJob job(e.ecu.toUtf8(), e.job.toUtf8());
            if (!m_jobs.contains(job))
                m_jobs.append(job);
            const auto it = rowOf.constFind(rowKey(e.ecu, e.job, e.result));
            if (it != rowOf.cend()) {
                setChecked(*it, true);
            } else {
                // A later duplicate entry then finds -1, and setChecked(-1) finds no item and does
                // nothing, so no second placeholder is added.
                rowOf.insert(rowKey(e.ecu, e.job, e.result), -1); // one placeholder per entry
                missing.append(e);
            }
        }
    }
    if (rows > 0)
        emit m_model->dataChanged(m_model->index(0, SourceColumn), m_model->index(rows - 1, SourceColumn),
                                  {Qt::CheckStateRole});

    // Added after the signal block ends, so these rows are announced by the normal insertions.
    // Each one is a job with a single result, so it makes one row.
    for (const Entry &e : std::as_const(missing)) {
        CJob job(e.ecu.toUtf8(), e.job.toUtf8());
        CJobResult result;
        result.name = e.result.toUtf8();
        job.addResult(result);
        appendRows(job, true);
    }
    if (!missing.isEmpty())
        resizeColumns();
}

bool LoggingResultTableView::setFilterText(const QString &pattern)
{
    // An empty pattern is valid and shows every row. An invalid pattern is replaced by an empty
    // expression, which also shows every row, and the method returns false.
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    m_filterValid = re.isValid();
    if (!m_filterValid)
        KLOG_DEBUG(LOG, "filter not valid: %s", qUtf8Printable(re.errorString()));
    m_proxy->setFilterRegularExpression(m_filterValid ? re : QRegularExpression());
    // Measures again because the visible rows, and so their widths, change.
    resizeColumns();
    return m_filterValid;
}

// Returns the visible rows in display order (filtered and sorted), each mapped to its source row.
QList<int> LoggingResultTableView::visibleSourceRows() const
{
    QList<int> rows;
    rows.reserve(m_proxy->rowCount());
    for (int r = 0; r < m_proxy->rowCount(); ++r)
        rows.append(m_proxy->mapToSource(m_proxy->index(r, SourceColumn)).row());
    return rows;
}

bool LoggingResultTableView::isChecked(int sourceRow) const
{
    const QStandardItem *item = m_model->item(sourceRow, SourceColumn);
    // False for an out-of-range row and for placeholders, which are never checkable.
    return item && item->isCheckable() && item->checkState() == Qt::Checked;
}

bool LoggingResultTableView::isPlaceholder(int sourceRow) const
{
    const QStandardItem *item = m_model->item(sourceRow, SourceColumn);
    return item && item->data(PlaceholderRole).toBool();
}

void LoggingResultTableView::setChecked(int sourceRow, bool checked)
{
    QStandardItem *item = m_model->item(sourceRow, SourceColumn);
    if (item && item->isCheckable())
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void LoggingResultTableView::setAllChecked(bool checked)
{
    for (int r = 0; r < m_model->rowCount(); ++r)
        setChecked(r, checked);
}

void LoggingResultTableView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Space || !selectionModel()) {
        QTableView::keyPressEvent(event);
        return;
    }
    // Each selected row is toggled on its own, so a mixed selection has every row's check
    // inverted, not all set to one state.
    for (const QModelIndex &index : selectionModel()->selectedRows(SourceColumn)) {
        const int row = m_proxy->mapToSource(index).row();
        setChecked(row, !isChecked(row));
    }
    event->accept();
}

void LoggingResultTableView::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    // m_fitQueued merges several font and style events into one measurement, run after the new
    // font has taken effect.
    if ((event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) && !m_fitQueued) {
        // The widths kept for resizes were measured in the old font.
        m_fitQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_fitQueued = false;
            resizeColumns();
        });
    }
    if (event->type() != QEvent::PaletteChange)
        return;
    const QBrush grey(ColorContrast::readableOn(Qt::gray, palette().color(QPalette::Base)));
    for (int r = 0; r < m_model->rowCount(); ++r) {
        if (!isPlaceholder(r))
            continue;
        for (int c = 0; c < m_model->columnCount(); ++c) {
            if (QStandardItem *item = m_model->item(r, c))
                item->setForeground(grey);
        }
    }
}
