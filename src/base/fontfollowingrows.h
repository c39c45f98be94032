#pragma once
// Row heights of a table view that follow its font: the rows keep the compact height the program
// gave them while one line of text fits, and grow with a larger font so that no line is clipped
// (descenders and underscores stay in sight). They come back when the font shrinks again.
// Header-only: korvu_base itself does not link Qt Widgets.
#include "base/fontchangefollower.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>

#include <algorithm>

class FontFollowingRows : public FontChangeFollower
{
public:
    // Owned by the view; a second call on the same view changes its least height.
    static FontFollowingRows *attach(QTableView *view, int least)
    {
        FontFollowingRows *rows = nullptr;
        for (QObject *child : view->children()) {
            // No meta object of its own: qobject_cast would take any child.
            if ((rows = dynamic_cast<FontFollowingRows *>(child)))
                break;
        }
        if (!rows)
            rows = new FontFollowingRows(view);
        rows->m_least = least;
        rows->follow();
        return rows;
    }

    // The height of a row of one text line in the view's font and style, grid line included.
    static int lineRowHeight(const QTableView *view)
    {
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.font = view->font();
        option.fontMetrics = QFontMetrics(option.font);
        option.features = QStyleOptionViewItem::HasDisplay;
        option.text = QStringLiteral("Xg_");
        const int item =
            view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), view).height();
        const int text = option.fontMetrics.height();
        return std::max(item, text) + (view->showGrid() ? 1 : 0);
    }

    int least() const { return m_least; }

    // Sets the rows' height for the view's font now.
    void follow() override
    {
        m_queued = false;
        m_view->verticalHeader()->setDefaultSectionSize(std::max(m_least, lineRowHeight(m_view)));
    }

private:
    explicit FontFollowingRows(QTableView *view) : FontChangeFollower(view), m_view(view) {}

    QTableView *m_view;
    int m_least = 0;
};
