#pragma once
// Column widths of an item view that follow its font as its header does: after a font or style
// change the columns are fitted to their texts again, or, where the program gave them widths of
// their own, scaled with the font. The stretched last column and columns the header sizes itself
// (fixed, stretched, sized to contents) are left to the header.
// Header-only: korvu_base itself does not link Qt Widgets.
#include "base/fontchangefollower.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <functional>

class FontFollowingColumns : public FontChangeFollower
{
public:
    enum class Mode
    {
        Fit,   // widest of the column's texts and its heading
        Scale, // the width before, grown or shrunk with the font, at least the heading
    };

    // Owned by the view. A view needs one only when it sets its column widths itself.
    static FontFollowingColumns *attach(QAbstractItemView *view, Mode mode = Mode::Fit)
    {
        return new FontFollowingColumns(view, mode);
    }

    static QHeaderView *headerOf(const QAbstractItemView *view)
    {
        if (const auto *table = qobject_cast<const QTableView *>(view))
            return table->horizontalHeader();
        if (const auto *tree = qobject_cast<const QTreeView *>(view))
            return tree->header();
        return nullptr;
    }

    // Called after every fit, for a window whose layout depends on the view's column widths.
    void setFollowed(std::function<void()> followed) { m_followed = std::move(followed); }

    // Fits or scales the columns for the view's font now.
    void follow() override
    {
        m_queued = false;
        fitColumns();
        if (m_followed)
            m_followed();
    }

private:
    void fitColumns()
    {
        QHeaderView *header = headerOf(m_view);
        const qreal unit = charWidth();
        const qreal ratio = m_unit > 0 ? unit / m_unit : 1.0;
        m_unit = unit;
        if (!header || !m_view->model())
            return;
        const int last = header->logicalIndex(header->count() - 1 - trailingHidden(header));
        for (int column = 0; column < header->count(); ++column) {
            if (header->isSectionHidden(column) ||
                header->sectionResizeMode(column) != QHeaderView::Interactive ||
                (column == last && header->stretchLastSection()))
                continue;
            const int heading = header->sectionSizeHint(column);
            const int width = m_mode == Mode::Fit
                                  ? std::max(m_view->sizeHintForColumn(column), heading)
                                  : std::max(int(std::lround(header->sectionSize(column) * ratio)), heading);
            if (width > 0)
                header->resizeSection(column, width);
        }
    }

    FontFollowingColumns(QAbstractItemView *view, Mode mode)
        : FontChangeFollower(view), m_view(view), m_mode(mode)
    {
        m_unit = charWidth();
        // The header takes the font in too.
        if (QHeaderView *header = headerOf(view))
            header->installEventFilter(this);
    }

    qreal charWidth() const { return QFontMetricsF(m_view->font()).averageCharWidth(); }

    static int trailingHidden(const QHeaderView *header)
    {
        int hidden = 0;
        while (hidden < header->count() &&
               header->isSectionHidden(header->logicalIndex(header->count() - 1 - hidden)))
            ++hidden;
        return hidden;
    }

    QAbstractItemView *m_view;
    Mode m_mode;
    std::function<void()> m_followed;
    qreal m_unit = 0;
};
