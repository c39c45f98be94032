#pragma once
#include <QString>

// Which strips of the line-strip window are shown: all (mode 0), a page of rows (mode 1) or a page
// of grid cells (mode 2), with the status text of the page.
class StripPaging
{
public:
    int total = 0;
    int page = 0;
    int linesPerPage = 3;
    int gridLinesPerPage = 3;
    int columns = 1;
    int mode = 0;

    int perPage() const;
    int pageCount() const;
    int lastPage() const { return pageCount() - 1; }
    int firstLine() const;
    int visibleCount() const;
    int rowCount() const;

    void setTotal(int count);
    void setLinesPerPage(int count);
    void setGridLinesPerPage(int count);
    void cycleMode();
    void stepPage(int step);
    // All strips where that many rows fit, else pages of as many rows as fit, the first strip shown
    // kept on the page shown.
    void fitRows(int fit);
    // Mode 0, all strips.
    void showAll();
    QString statusText() const;

private:
    void clampPage();
    int clampCount(int count) const;
};
