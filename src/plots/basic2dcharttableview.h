#pragma once
#include "plots/basic2dchartutils.h"
#include "plots/chartvariables.h"
#include "plots/tablevaluestore.h"

#include <QTableView>

class QStandardItemModel;

// One statistic of the 2D chart as a table: every sample (x, y, value) falls into a cell of the
// grid; the cell shows the last value, the minimum, the maximum or the number of samples. The
// cell written last is grey. A grid change places the stored cells into the new grid.
class Basic2DChartTableView : public QTableView
{
    Q_OBJECT
public:
    enum Mode
    {
        LastValue = 0,
        Minimum = 1,
        Maximum = 2,
        Count = 3
    };
    static constexpr int MaxDecimals = 10;

    explicit Basic2DChartTableView(QWidget *parent = nullptr);
    ~Basic2DChartTableView() override;

    void setMode(int mode) { m_mode = mode; }
    int mode() const { return m_mode; }
    const ChartVariables &grid() const { return m_grid; }
    QStandardItemModel *cellModel() const { return m_model; }
    // A header text colour near wanted that reads on the header's shades of that palette.
    static QColor headerInk(const QColor &wanted, const QPalette &palette);
    const TableValueStore &store() const { return m_store; }

    void saveTableValue(double x, double y, double value);
    void setValueRow(int row, int col, float value);
    // The cell's stored value; NaN when the cell has none.
    double storedValue(TableValueStore::Collection which, int col, int row) const;
    // The cell of a sample in the grid; false when it falls before the grid or the grid is empty.
    bool cellOf(double x, double y, int &col, int &row) const;
    // The text a cell value is shown with.
    static QString cellText(float value);
    // The headings of the grid's columns and rows, all with the decimals the finest boundary needs
    // to be told from the next one (0 when all are whole numbers); returns that number.
    static int headingTexts(const ChartVariables &grid, QStringList &columns, QStringList &rows);
    // The decimals of the headings written last.
    int headingDecimals() const { return m_headingDecimals; }
    // A boundary or limit with that many decimals; never a negative zero.
    static QString headingText(double value, int decimals);
    // A boundary with the fewest decimals that tell it from the next one, step further on.
    static QString boundaryText(double value, double step);

public slots:
    void onChartVarsUpdated(ChartVariables &chVars);
    void setValue(qreal x, qreal y, qreal curCellVal);
    void formatView();
    void formatTable();
    void formatColVal(QString &strVal, qreal &value, qreal step);

signals:
    void setValueRowSignal(int row, int col, qreal cellValue);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void applyHeaderColours();
    // Places a cell of the previous grid into the new one, with its statistic and its count.
    virtual void reinsert(const TableValueStore::Entry &entry, int count);
    // What a cell shows for its stored value and count.
    virtual double shownValue(double stored, double count) const;

    ChartVariables m_grid;
    Basic2DChartUtils m_utils;
    TableValueStore m_store;
    QStandardItemModel *m_model = nullptr;
    int m_lastRow = -1;
    int m_lastCol = -1;
    bool m_firstWrite = true;
    int m_mode = LastValue;
    bool m_formatQueued = false;
    int m_headingDecimals = 0;
};
