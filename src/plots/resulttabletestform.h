#pragma once
#include <QWidget>

#include <memory>

namespace Ui {
class ResultTableTestForm;
}
class ResultTableView;

// A form holding one result table, for trying the table on its own.
class ResultTableTestForm : public QWidget
{
    Q_OBJECT
public:
    explicit ResultTableTestForm(QWidget *parent = nullptr);
    ~ResultTableTestForm() override;

    ResultTableView *tableView() const;

private:
    std::unique_ptr<Ui::ResultTableTestForm> ui;
};

Q_DECLARE_METATYPE(ResultTableTestForm *)
