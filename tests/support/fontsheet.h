// A font size set through the application's style sheet, as a look or font change does, and the
// column width a view that fits its columns to the font should then show.
#pragma once

#include <QAbstractItemView>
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

} // namespace FontSheet
