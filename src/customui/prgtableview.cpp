/*
 * Shows rows read-only and selects whole rows. The copy shortcut puts the selected cells on the
 * clipboard as tab-separated text. Return or Enter re-emit doubleClicked for the current cell, so
 * one handler serves both mouse and keyboard.
 */
#include "customui/prgtableview.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

#include <algorithm>

PRGTableView::PRGTableView(QWidget *parent) : QTableView(parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

QString PRGTableView::selectionText(const QAbstractItemView &view)
{
    if (!view.selectionModel())
        return QString();
    QModelIndexList indexes = view.selectionModel()->selectedIndexes();
    // Sorts into reading order, row first and then column, because the separator choice below
    // compares each cell only with the next one in the list.
    std::sort(indexes.begin(), indexes.end(), [](const QModelIndex &a, const QModelIndex &b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    QString text;
    for (qsizetype i = 0; i < indexes.size(); ++i) {
        text += indexes.at(i).data(Qt::DisplayRole).toString();
        // Cells a and b in row 0 and c in row 1 give "a TAB b LF c LF"; the last cell always ends
        // with LF.
        const bool sameRow = i + 1 < indexes.size() && indexes.at(i + 1).row() == indexes.at(i).row();
        text += sameRow ? QLatin1Char('\t') : QLatin1Char('\n');
    }
    return text;
}

void PRGTableView::copySelection(const QAbstractItemView &view)
{
    const QString text = selectionText(view);
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void PRGTableView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection(*this);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const QModelIndex index = currentIndex();
        if (index.isValid()) {
            emit doubleClicked(index);
            return;
        }
    }
    QTableView::keyPressEvent(event);
}
