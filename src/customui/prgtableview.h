#pragma once
#include <QTableView>

// The grid of the ECU table browser: read-only, whole rows, copy with the standard shortcut, and
// Return or Enter report the current row as a double click does.
class PRGTableView : public QTableView
{
    Q_OBJECT
public:
    explicit PRGTableView(QWidget *parent = nullptr);

    // The selected cells as text: TAB between cells of a row, LF after each row; empty without a selection.
    static QString selectionText(const QAbstractItemView &view);
    // Puts selectionText on the clipboard when there is a selection.
    static void copySelection(const QAbstractItemView &view);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
