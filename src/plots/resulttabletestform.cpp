#include "plots/resulttabletestform.h"
#include "ui_resulttabletestform.h"

#include "plots/resulttableview.h"

ResultTableTestForm::ResultTableTestForm(QWidget *parent) : QWidget(parent), ui(new Ui::ResultTableTestForm)
{
    ui->setupUi(this);
}

ResultTableTestForm::~ResultTableTestForm() = default;

ResultTableView *ResultTableTestForm::tableView() const
{
    return ui->tableView;
}

namespace {
// Known to the meta-type system by name, although nothing opens it.
const int registered = qRegisterMetaType<ResultTableTestForm *>("ResultTableTestForm*");
} // namespace
