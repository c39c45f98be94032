/*
 * The copy shortcut is handled by PRGTableView::copySelection and goes no further; any other key
 * is emitted with the current index first, then handled normally.
 */
#include "customui/customjobtableview.h"

#include "customui/prgtableview.h"

#include <QKeyEvent>

CustomJobTableVIew::CustomJobTableVIew(QWidget *parent) : QTableView(parent) {}

void CustomJobTableVIew::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        PRGTableView::copySelection(*this);
        return;
    }
    emit onKeyPressed(event, currentIndex());
    QTableView::keyPressEvent(event);
}
