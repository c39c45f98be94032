/*
 * Shows one table of an ECU file in a filterable grid. The file name field fills the table combo
 * with the file's tables. Loading a table drops the hidden technical columns and replaces the
 * long-name column's text with the catalogue translation of the row's short name; the original
 * long text goes into an extra last column. A regular-expression field filters every column
 * case-insensitively through a proxy. A double-clicked row is emitted with all its model cells,
 * plus the ECU and table set by the opener.
 */
#include "customui/prgtabletest.h"
#include "base/fontfollowingcolumns.h"
#include "ui_prgtabletest.h"

#include "base/colorcontrast.h"
#include "base/klog.h"
#include "base/translationmgr.h"
#include "ecu/prgtable.h"
#include "ecu/prgutils.h"

#include <QFile>
#include <QHeaderView>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#define TABLE_LOG "customjobseditor"

// Filter column -1 makes the proxy search every column. Movable header sections change only the
// view, not the model column order reported on double-click.
PRGTableTest::PRGTableTest(QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::PRGTableTest>()), m_model(new QStandardItemModel(this)),
      m_filter(new QSortFilterProxyModel(this)), m_cache(TABLE_LOG)
{
    ui->setupUi(this);
    m_filter->setSourceModel(m_model);
    m_filter->setFilterKeyColumn(-1);
    m_filter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    ui->tableView->setModel(m_filter);
    ui->tableView->horizontalHeader()->setSectionsMovable(true);
    FontFollowingColumns::attach(ui->tableView);
}

PRGTableTest::~PRGTableTest() = default;

const QStringList &PRGTableTest::hiddenColumnNames()
{
    static const QStringList names = {"L/H",     "MUL",       "DIV",        "ADD",  "TELEGRAM", "FACT_A",
                                      "FACT_B",  "DATA_TYPE", "COMPU_TYPE", "BYTE", "ANZ",      "POS_ADR",
                                      "LEN_ADR", "VALUE",     "RANGE",      "MEAS", "MASK"};
    return names;
}

// Only three table names have name columns: BETRIEBSWTAB uses NAME and LNAME, while MESSWERTETAB
// and SG_FUNKTIONEN use RESULTNAME and INFO. Any other table, or a header lacking the column,
// gives -1.
int PRGTableTest::nameColumnIndex(bool longName, const QString &tableName, const QStringList &headers)
{
    QString column;
    if (tableName == QLatin1String("BETRIEBSWTAB"))
        column = longName ? QStringLiteral("LNAME") : QStringLiteral("NAME");
    else if (tableName == QLatin1String("MESSWERTETAB") || tableName == QLatin1String("SG_FUNKTIONEN"))
        column = longName ? QStringLiteral("INFO") : QStringLiteral("RESULTNAME");
    if (column.isEmpty())
        return -1;
    return int(headers.indexOf(column));
}

// Example: rpm is looked up as STAT_RPM_WERT, and STAT_TEMP is looked up unchanged. The STAT
// prefix test is case-sensitive and runs before upper-casing.
QString PRGTableTest::translateResultName(const QString &shortName)
{
    const QString wrapped = shortName.startsWith(QLatin1String("STAT"))
                                ? shortName
                                : QStringLiteral("STAT_") + shortName + QStringLiteral("_WERT");
    return TranslationMgr::getInstance()->lookup("RES_L", wrapped.toUpper());
}

// Positions of the hidden columns in the given header, in ascending order.
QList<int> PRGTableTest::hiddenColumnIndexes(const QStringList &headers) const
{
    QList<int> hidden;
    for (int i = 0; i < headers.size(); ++i) {
        if (hiddenColumnNames().contains(headers.at(i)))
            hidden.append(i);
    }
    return hidden;
}

// A field without a problem gets the widget's own palette, which also undoes an earlier red.
void PRGTableTest::setFieldColour(QWidget *field, bool problem)
{
    QPalette palette = this->palette();
    if (problem)
        palette.setColor(QPalette::Text,
                         ColorContrast::readableOn(QColor(Qt::red), palette.color(QPalette::Base)));
    field->setPalette(palette);
}

// m_ecu keeps the bare name that dblClicked reports, while the field gets the .prg file name.
// QLineEdit::setText emits textChanged, so the table combo is rebuilt before setTableName searches
// it.
void PRGTableTest::setEcuFileName(const QString &ecu)
{
    m_ecu = ecu;
    ui->editEcuFileName->setText(ecu + QStringLiteral(".prg"));
}

// If the table is not in the combo, the current entry stays selected and that table is loaded
// instead, while m_table still holds the requested name for dblClicked.
void PRGTableTest::setTableName(const QString &table)
{
    m_table = table;
    const int index = ui->cmdTableName->findText(table, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        ui->cmdTableName->setCurrentIndex(index);
    on_pushButton_clicked();
}

// The table combo is cleared first, so a name that yields no path leaves it empty and the field
// turns red.
void PRGTableTest::on_editEcuFileName_textChanged(const QString &text)
{
    // Plain names only: the field never reaches outside the ECU folder.
    const QString path =
        PRGUtils::isPlainFileName(text) ? PRGUtils::filePath(PRGUtils::ecuPath(), text) : QString();
    ui->cmdTableName->clear();
    setFieldColour(ui->editEcuFileName, path.isEmpty());
    if (path.isEmpty())
        return;
    QStringList tables = PRGUtils::listTables(PRGUtils::ecuPath(), text);
    tables.sort(Qt::CaseSensitive);
    ui->cmdTableName->addItems(tables);
}

void PRGTableTest::on_cmdTableName_activated(int)
{
    on_pushButton_clicked();
}

void PRGTableTest::on_pushButton_clicked()
{
    KLOG_DEBUG(TABLE_LOG, "Custom job show table");
    const QString fileName = ui->editEcuFileName->text();
    const QString path =
        PRGUtils::isPlainFileName(fileName) ? PRGUtils::filePath(PRGUtils::ecuPath(), fileName) : QString();
    // Opened only to check that the file is readable; the cache reads the table itself.
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    file.close();
    const PRGTable *table = m_cache.get(fileName, ui->cmdTableName->currentText());
    if (!table)
        return;

    const QStringList lines = table->content().split(QLatin1Char('\n'));
    const QStringList header = lines.first().split(QLatin1Char('\t'));
    const QList<int> hidden = hiddenColumnIndexes(header);
    // Lines whose cell count differs from the header's are dropped, such as an empty line when the
    // header has several columns. The header line always passes, so it is kept[0] and also the
    // grid's first row.
    QList<QStringList> kept;
    for (const QString &line : lines) {
        const QStringList cells = line.split(QLatin1Char('\t'));
        if (cells.size() != header.size())
            continue;
        QStringList visible;
        for (int i = 0; i < cells.size(); ++i) {
            if (!hidden.contains(i))
                visible.append(cells.at(i));
        }
        kept.append(visible);
    }
    // The visible column names plus one extra column for the original long description.
    const QStringList gridHeaders = kept.first() + QStringList{QString::fromLatin1(LongOriginalHeader)};

    m_model->clear();
    m_model->setColumnCount(int(gridHeaders.size()));
    m_model->setRowCount(int(kept.size()));
    m_model->setHorizontalHeaderLabels(gridHeaders);
    ui->tableView->horizontalHeader()->setSectionsMovable(true);
    // Looked up in the reduced headers, so the indexes match the kept cells.
    const int shortColumn = nameColumnIndex(false, table->name(), gridHeaders);
    const int longColumn = nameColumnIndex(true, table->name(), gridHeaders);
    KLOG_DEBUG(TABLE_LOG, "SHORT_RESULTNAME col:%d", shortColumn);
    KLOG_DEBUG(TABLE_LOG, "LONG_DESCR: %d", longColumn);
    {
        const QSignalBlocker blocker(m_model);
        const int last = int(gridHeaders.size()) - 1;
        for (int row = 0; row < kept.size(); ++row) {
            const QStringList &cells = kept.at(row);
            for (int column = 0; column < cells.size(); ++column) {
                QString text = cells.at(column);
                // The long-name cell shows the translation of the row's short name; its
                // untranslated text goes to the last column below.
                if (column == longColumn && shortColumn >= 0) {
                    text = translateResultName(cells.at(shortColumn));
                    KLOG_DEBUG(TABLE_LOG, "result:%s -> item:%s", qUtf8Printable(cells.at(shortColumn)),
                               qUtf8Printable(text));
                }
                m_model->setItem(row, column, new QStandardItem(text));
            }
            m_model->setItem(row, last,
                             new QStandardItem(longColumn >= 0 ? cells.at(longColumn) : QString()));
        }
    }
    // The filter saw nothing while the model was blocked: attach it again.
    m_filter->setSourceModel(nullptr);
    m_filter->setSourceModel(m_model);
    ui->tableView->setModel(m_filter);
    ui->tableView->resizeColumnsToContents();
}

void PRGTableTest::on_lineEdit_textChanged(const QString &text)
{
    // An empty pattern is valid and matches every row, which clears the filter.
    const QRegularExpression expression(text, QRegularExpression::CaseInsensitiveOption);
    // A half-typed expression keeps the last valid filter; the field shows it is not valid.
    setFieldColour(ui->lineEdit, !expression.isValid());
    if (!expression.isValid())
        return;
    m_filter->setFilterKeyColumn(-1);
    m_filter->setFilterRegularExpression(expression);
    ui->tableView->resizeColumnsToContents();
}

// Collects every column of the source row in model order, whatever sorting, filtering or moved
// sections show. Positions therefore match the table header minus hidden columns, with the long
// original last.
void PRGTableTest::on_tableView_doubleClicked(const QModelIndex &index)
{
    const QModelIndex source = m_filter->mapToSource(index);
    if (!source.isValid())
        return;
    QStringList rowData;
    for (int column = 0; column < m_model->columnCount(); ++column)
        rowData.append(m_model->index(source.row(), column).data(Qt::DisplayRole).toString());
    emit dblClicked(m_ecu, m_table, rowData);
}
