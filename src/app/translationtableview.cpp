/*
 * Loads a TAB-separated translation table into an item model behind a sorting and filtering proxy,
 * and writes edits back without disturbing the rest of the file. Every line is kept as raw bytes
 * with its line end; only lines with at least three fields become rows, and m_rowLine maps each
 * row to its line. Edits to the third column are checked and recorded as modified rows; save
 * copies the raw lines and replaces only the third field of those rows before writing the whole
 * file.
 */
#include "translationtableview.h"
#include "base/filewrite.h"
#include "base/fontfollowingcolumns.h"
#include "base/fontfollowingrows.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMessageBox>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

namespace {
// Holds the last accepted translation so a refused edit can be put back.
constexpr int AcceptedTextRole = Qt::UserRole + 1;

// A line's content without its line end.
QByteArray content(const QByteArray &line)
{
    // Drops "\n" and then "\r", so "k\tt\tx\r\n" becomes "k\tt\tx".
    QByteArray c = line;
    if (c.endsWith('\n'))
        c.chop(1);
    if (c.endsWith('\r'))
        c.chop(1);
    return c;
}
} // namespace

TranslationTableView::TranslationTableView(QWidget *parent)
    : QTableView(parent), m_proxy(new QSortFilterProxyModel(this)),
      m_model(new QStandardItemModel(0, 3, this))
{
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    FontFollowingRows::attach(this, 20);
    horizontalHeader()->setCascadingSectionResizes(true);
    horizontalHeader()->setStretchLastSection(true);
    setWordWrap(true);
    setSortingEnabled(true);
    // A key column of -1 makes the filter match against every column.
    m_proxy->setFilterKeyColumn(-1);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    connect(m_model, &QStandardItemModel::itemChanged, this, &TranslationTableView::onItemChanged);
    loadFile();
    setModel(m_proxy);
    // Column -1 leaves the rows in file order until the user clicks a header.
    sortByColumn(-1, Qt::AscendingOrder);
    resizeColumnsToContents();
    FontFollowingColumns::attach(this);
}

QString TranslationTableView::defaultPath()
{
    return QDir::current().absoluteFilePath(QStringLiteral("translations/jobs_all_en_EN.txt"));
}

void TranslationTableView::loadFile(const QString &path)
{
    // All state is cleared before the file is opened, so a failed load leaves an empty table and
    // only the error text.
    m_path = QFileInfo(path).absoluteFilePath();
    m_lines.clear();
    m_rowLine.clear();
    m_modified.clear();
    m_loadedRows = 0;
    m_loadError.clear();
    // The proxy is detached while rows are added so it does not sort and filter once per row.
    m_proxy->setSourceModel(nullptr);
    m_model->removeRows(0, m_model->rowCount());

    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Shown in the viewer's status line; a box before the window appears explains nothing.
        m_loadError = tr("Cannot read %1: %2").arg(QDir::toNativeSeparators(m_path), file.errorString());
        return;
    }
    {
        // Blocks itemChanged while items are created so loading marks no row as modified.
        const QSignalBlocker block(m_model);
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            m_lines.append(line);
            const QStringList fields = QString::fromUtf8(content(line)).split(QLatin1Char('\t'));
            // Lines with fewer than three fields, such as "key\ttype", get no row but stay in
            // m_lines and are written back unchanged; fields beyond the third are not shown but
            // are kept on save.
            if (fields.size() < 3)
                continue;
            QList<QStandardItem *> row;
            for (int c = 0; c < 3; ++c) {
                auto *item = new QStandardItem(fields.at(c));
                item->setEditable(c == 2);
                if (c == 2)
                    item->setData(fields.at(c), AcceptedTextRole);
                row << item;
            }
            m_model->appendRow(row);
            m_rowLine.append(int(m_lines.size()) - 1);
        }
        m_loadedRows = m_model->rowCount();
        m_model->setHorizontalHeaderLabels({tr("Key"), tr("Type"), tr("Translation")});
    }
    m_proxy->setSourceModel(m_model);
    resizeColumnsToContents();
}

int TranslationTableView::visibleRows() const
{
    return m_proxy->rowCount();
}

void TranslationTableView::setFilter(const QString &pattern)
{
    // The pattern is taken as a regular expression, not plain text.
    m_proxy->setFilterRegularExpression(
        QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption));
    resizeColumnsToContents();
}

void TranslationTableView::onItemChanged(QStandardItem *item)
{
    if (!item || item->column() != 2)
        return;
    const QString text = item->text();
    if (text.contains(QLatin1Char('\t')) || text.contains(QLatin1Char('\n')) ||
        text.contains(QLatin1Char('\r'))) {
        // The table is TAB-separated, one entry a line: such a text would break the file.
        const QSignalBlocker block(m_model);
        // The old text is restored under the signal blocker so setText does not re-enter this
        // slot.
        item->setText(item->data(AcceptedTextRole).toString());
        emit editRefused(tr("A translation cannot hold a TAB or a line break; the edit was undone."));
        return;
    }
    item->setData(text, AcceptedTextRole);
    const int row = item->row();
    // m_modified is a set of model rows, so a second edit of the same row emits no further dirty
    // signal; an edit back to the original text still counts as modified.
    if (m_modified.contains(row))
        return;
    m_modified.insert(row);
    emit dirtyStateChanged();
}

bool TranslationTableView::save()
{
    if (m_path.isEmpty() || m_model->rowCount() == 0)
        return false;
    // Works on a copy so that a failed write leaves m_lines and the modified set as they were.
    QList<QByteArray> lines = m_lines;
    for (const int row : std::as_const(m_modified)) {
        const int index = m_rowLine.value(row, -1);
        if (index < 0)
            continue;
        const QByteArray original = lines.at(index);
        const QByteArray body = content(original);
        QList<QByteArray> fields = body.split('\t');
        const QStandardItem *item = m_model->item(row, 2);
        fields[2] = item ? item->text().toUtf8() : QByteArray();
        // The original line end is kept by appending the bytes after the body; "k\tt\told\r\n"
        // becomes "k\tt\tnew\r\n".
        lines[index] = fields.join('\t') + original.mid(body.size());
    }

    QString reason;
    // Lines are joined with no separator because each one still carries its own line end.
    if (!FileWrite::saveWhole(m_path, lines.join(), &reason)) {
        QMessageBox::warning(
            this, QStringLiteral("Save Error"),
            QStringLiteral("Failed to open file for writing:\n%1\n\n%2").arg(m_path, reason));
        return false;
    }
    m_lines = lines;
    m_modified.clear();
    emit dirtyStateChanged();
    return true;
}
