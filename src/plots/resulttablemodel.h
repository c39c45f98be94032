#pragma once
#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QTimer>
#include <QVariant>

// The rows of a result table: display texts, user-role values (column 0 holds the row's
// CJobResult) and the check state of column 0.
class ResultTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit ResultTableModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // "Result", "Unit", "Value" across the top; rows keep their numbers.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Resets the model to rows × columns empty, unchecked cells.
    void resize(int rows, int columns);
    void clearRows();
    // Replace one cell without notifying the view; out-of-range cells are ignored.
    void setCellText(int row, int column, const QString &text);
    void setCellValue(int row, int column, const QVariant &value);
    QVariant valueAt(int row, int column) const;
    QString textAt(int row, int column) const;
    // Tells the views. Value-only changes reach them at most every ValueRepaintMs: the first at
    // once, later ones coalesced (the cells always hold the newest texts).
    void emitDataChanged(bool valuesOnly);
    static constexpr int ValueRepaintMs = 50;

signals:
    void itemChecked(int row, int col, Qt::CheckState state);

private:
    bool contains(int row, int column) const;
    void emitNow(bool valuesOnly);

    QTimer m_valueRepaint;
    bool m_valuesPending = false;

    QList<QList<QString>> m_rowTexts;
    QList<QList<QVariant>> m_rowValues;
    QList<int> m_checkStates;
    int m_rows = 0;
    int m_columns = 0;
};
