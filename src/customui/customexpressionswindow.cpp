/*
 * Lists the formulas of the expressions file in a table, through a case-insensitive filter proxy
 * over CustomExpressionsModel. The constructor builds the widgets and loads once; Refresh reloads
 * the same path. After each load, the model's error text goes into a label above the table. A
 * status line counts shown rows against total rows and is updated on filter edits and on the
 * proxy's insert, remove and reset signals.
 */
#include "customui/customexpressionswindow.h"
#include "base/fontfollowingcolumns.h"

#include "custom/customexpressionsmodel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

CustomExpressionsWindow::CustomExpressionsWindow(QWidget *parent) : QWidget(parent)
{
    m_model = new CustomExpressionsModel(this);
    m_proxy = new QSortFilterProxyModel(this);
    m_view = new QTableView(this);
    m_filter = new QLineEdit(this);
    m_refresh = new QPushButton(tr("Refresh"), this);
    m_status = new QLabel(this);
    m_error = new QLabel(this);

    setWindowTitle(tr("Custom Expressions"));
    resize(900, 500);
    m_filter->setPlaceholderText(tr("Filter by ECU, Job, Result or Expression..."));
    m_filter->setClearButtonEnabled(true);
    m_refresh->setToolTip(tr("Reload expressions from file"));

    m_proxy->setSourceModel(m_model);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Column -1 matches the filter text against every column, so a row is shown when any of its
    // cells contains it.
    m_proxy->setFilterKeyColumn(-1);

    m_view->setModel(m_proxy);
    m_view->setAlternatingRowColors(true);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->verticalHeader()->setVisible(false);
    m_view->setSortingEnabled(true);
    // Unsorted (file order) until the user clicks a header.
    m_view->sortByColumn(-1, Qt::AscendingOrder);
    // Starting widths for the five columns, in column order. They are set before
    // FontFollowingColumns is attached.
    const int widths[] = {120, 150, 180, 350, 80};
    for (int column = 0; column < 5; ++column)
        m_view->setColumnWidth(column, widths[column]);
    FontFollowingColumns::attach(m_view, FontFollowingColumns::Mode::Scale);

    m_status->setText(tr("Loading..."));
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden until showLoadError finds an error text.
    m_error->setVisible(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Filter:"), this));
    row->addWidget(m_filter, 1);
    row->addWidget(m_refresh);
    layout->addLayout(row);
    layout->addWidget(m_error);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_status);

    connect(m_filter, &QLineEdit::textChanged, this, &CustomExpressionsWindow::onFilterTextChanged);
    connect(m_refresh, &QPushButton::clicked, this, &CustomExpressionsWindow::onRefreshClicked);
    // Filtering and reloading change the proxy's row count, so these signals keep the status line
    // current.
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, &CustomExpressionsWindow::updateStatusLabel);
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, this, &CustomExpressionsWindow::updateStatusLabel);
    connect(m_proxy, &QAbstractItemModel::modelReset, this, &CustomExpressionsWindow::updateStatusLabel);

    // The load must come first, because showLoadError and updateStatusLabel both read the state it
    // leaves in the model.
    m_model->loadFromFile(m_filePath);
    showLoadError();
    updateStatusLabel();
}

void CustomExpressionsWindow::onFilterTextChanged(const QString &text)
{
    m_proxy->setFilterFixedString(text);
    updateStatusLabel();
}

void CustomExpressionsWindow::onRefreshClicked()
{
    m_model->loadFromFile(m_filePath);
    showLoadError();
    updateStatusLabel();
}

void CustomExpressionsWindow::updateStatusLabel()
{
    const int total = m_model->rowCount();
    const int shown = m_proxy->rowCount();
    // Example: 12 rows with a filter that leaves 3 give "3 of 12 expressions shown"; with no
    // filter the line reads "12 expressions".
    if (total == shown)
        m_status->setText(tr("%1 expressions").arg(total));
    else
        m_status->setText(tr("%1 of %2 expressions shown").arg(shown).arg(total));
}

void CustomExpressionsWindow::showLoadError()
{
    const QString error = m_model->errorText();
    m_error->setText(error);
    // A file that cannot be read is worth attention; one not made yet is a plain note.
    QFont font = m_error->font();
    font.setBold(!m_model->fileMissing());
    m_error->setFont(font);
    // Hidden when the text is empty, so a successful reload clears an earlier message.
    m_error->setVisible(!error.isEmpty());
}
