// A font size set through the application's style sheet, as a look or font change does, and the
// column widths and row heights a view that follows the font should then show.
#pragma once

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHeaderView>
#include <QString>
#include <QTableView>

#include <algorithm>

namespace FontSheet {

inline QString sized(int points)
{
    return QStringLiteral("QWidget { font-family: \"DejaVu Sans\"; font-size: %1pt; }").arg(points);
}

// The wider of the column's contents and its heading.
inline int fittedWidth(const QTableView &view, int column)
{
    return std::max(static_cast<const QAbstractItemView &>(view).sizeHintForColumn(column),
                    view.horizontalHeader()->sectionSizeHint(column));
}

// Whether a row of the view holds one line of its font whole, descenders and underscores too.
inline bool rowHoldsLine(const QTableView &view, int row)
{
    return view.rowHeight(row) - (view.showGrid() ? 1 : 0) >= QFontMetrics(view.font()).height();
}

} // namespace FontSheet
