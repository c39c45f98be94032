#pragma once
#include "custom/prgtablecache.h"

#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QSortFilterProxyModel;
class QStandardItemModel;
class TranslationMgr;

namespace Ui {
class PRGTableTest;
}

// Browser of one table of an ECU file: technical columns hidden, result names translated,
// sortable and searchable. A double-clicked row (or Enter) is reported with the ECU and table
// its opener gave, whatever the user has chosen since.
class PRGTableTest : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char *LongOriginalHeader = "Long orig. descr.";

    explicit PRGTableTest(QWidget *parent = nullptr);
    ~PRGTableTest() override;

    void setEcuFileName(const QString &ecu);
    void setTableName(const QString &table);

    // Columns never shown, and dropped from a header before a reported row is matched against it.
    static const QStringList &hiddenColumnNames();
    // Position of the table's short-name column (or the long-name column) in the headers; -1 when none.
    static int nameColumnIndex(bool longName, const QString &tableName, const QStringList &headers);
    // The catalogue's text for a short result name, wrapped as STAT_<name>_WERT unless it starts with STAT.
    static QString translateResultName(const QString &shortName);

signals:
    void dblClicked(QString ecu, QString table, QStringList rowData);

public slots:
    void on_pushButton_clicked();
    void on_cmdTableName_activated(int index);
    void on_editEcuFileName_textChanged(const QString &text);
    void on_lineEdit_textChanged(const QString &text);
    void on_tableView_doubleClicked(const QModelIndex &index);

private:
    QList<int> hiddenColumnIndexes(const QStringList &headers) const;
    void setFieldColour(QWidget *field, bool problem);

    std::unique_ptr<Ui::PRGTableTest> ui;
    QString m_ecu;
    QString m_table;
    QStandardItemModel *m_model;
    QSortFilterProxyModel *m_filter;
    PrgTableCache m_cache;
};
