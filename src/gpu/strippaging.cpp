/*
 * Tracks which strips are on screen in three modes: 0 shows all, 1 pages rows of linesPerPage, and
 * 2 pages grid cells of gridLinesPerPage spread over the columns. The counting methods all derive
 * from perPage() and page. Each setter and mode change ends with clampPage(), so page stays within
 * 0..lastPage().
 */
#include "strippaging.h"

#include <algorithm>

int StripPaging::perPage() const
{
    switch (mode) {
    case 1:
        return linesPerPage;
    case 2:
        return gridLinesPerPage;
    default:
        return total;
    }
}

int StripPaging::pageCount() const
{
    const int per = perPage();
    // Ceiling division; e.g. 7 strips at 3 per page gives 3 pages. With nothing to page it still
    // reports one page, so lastPage() is never below 0.
    return per > 0 && total > 0 ? (total + per - 1) / per : 1;
}

int StripPaging::firstLine() const
{
    return mode == 0 ? 0 : perPage() * page;
}

int StripPaging::visibleCount() const
{
    if (mode == 0)
        return total;
    // The last page may hold fewer strips; e.g. 7 strips at 3 per page: page 2 starts at 6 and
    // shows 1. A page past the end gives 0, not a negative count.
    return std::max(0, std::min(total - firstLine(), perPage()));
}

int StripPaging::rowCount() const
{
    const int visible = visibleCount();
    if (visible < 1)
        return 1;
    switch (mode) {
    case 1:
        return std::min(visible, linesPerPage);
    case 2:
        return (visible + std::max(columns, 1) - 1) / std::max(columns, 1);
    default:
        return total;
    }
}

void StripPaging::clampPage()
{
    page = std::min(std::max(page, 0), std::max(lastPage(), 0));
}

int StripPaging::clampCount(int count) const
{
    return std::clamp(count, 1, std::max(total, 1));
}

void StripPaging::setTotal(int count)
{
    total = std::max(count, 0);
    clampPage();
}

void StripPaging::setLinesPerPage(int count)
{
    linesPerPage = clampCount(count);
    clampPage();
}

void StripPaging::setGridLinesPerPage(int count)
{
    gridLinesPerPage = clampCount(count);
    clampPage();
}

void StripPaging::cycleMode()
{
    switch (mode) {
    case 0:
        mode = 1;
        page = 0;
        clampPage();
        // Row paging starts with half the strips per page when that is at least 2, else with one
        // per page.
        setLinesPerPage(total / 2 >= 2 ? total / 2 : 1);
        break;
    case 1:
        mode = 2;
        page = 0;
        columns = 1;
        // Grid paging starts in one column, with as many cells per page as the row pages had.
        gridLinesPerPage = linesPerPage;
        clampPage();
        break;
    default:
        mode = 0;
        clampPage();
        break;
    }
}

void StripPaging::stepPage(int step)
{
    if (mode == 0)
        return;
    page += step;
    clampPage();
}

void StripPaging::fitRows(int fit)
{
    fit = std::max(fit, 1);
    if (total <= fit) {
        showAll();
        return;
    }
    const int first = firstLine();
    mode = 1;
    linesPerPage = clampCount(fit);
    page = first / linesPerPage;
    clampPage();
}

void StripPaging::showAll()
{
    mode = 0;
    page = 0;
}

QString StripPaging::statusText() const
{
    switch (mode) {
    case 1:
        return QStringLiteral("Lines %1-%2 of %3 (Page %4/%5)")
            .arg(firstLine() + 1)
            .arg(firstLine() + visibleCount())
            .arg(total)
            .arg(page + 1)
            .arg(pageCount());
    case 2:
        return QStringLiteral("Page %1/%2 (%3 per page, %4 cols)")
            .arg(page + 1)
            .arg(pageCount())
            .arg(gridLinesPerPage)
            .arg(columns);
    default:
        return {};
    }
}
