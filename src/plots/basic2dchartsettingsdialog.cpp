/*
 * Builds a dialog that edits the 2D chart's grid: row and column counts, X and Y limits, and a
 * test sample (X, Y and value). Each field is a line edit under a form label, placed in the order
 * of the calls below, with separator lines between the groups. Set Value and Apply buttons sit
 * under the form, and Ok/Cancel close the dialog. The object names matter because slots are
 * connected by name at the end of the constructor.
 */
#include "plots/basic2dchartsettingsdialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

Basic2DChartSettingsDialog::Basic2DChartSettingsDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Basic2DChartSettingsDialog"));
    resize(473, 230);
    setWindowTitle(tr("Dialog"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    // Adds one labelled line edit holding its default text; its object name is the "name" part
    // that slots of the form on_<name>_<signal> match.
    const auto field = [this, form](const QString &label, const char *name, const QString &text) {
        auto *edit = new QLineEdit(text, this);
        edit->setObjectName(QLatin1String(name));
        form->addRow(label, edit);
    };
    const auto line = [this, form] {
        auto *frame = new QFrame(this);
        frame->setFrameShape(QFrame::HLine);
        form->addRow(frame);
    };
    field(tr("Rows"), "txtRows", QStringLiteral("10"));
    field(tr("Cols"), "txtCols", QStringLiteral("10"));
    line();
    field(tr("X Min"), "txtXMin", QStringLiteral("0"));
    field(tr("X Max."), "txtXMax", QStringLiteral("10000"));
    field(tr("Y Max"), "txtYMax", QStringLiteral("100"));
    field(tr("Y Min"), "txtYMin", QStringLiteral("0"));
    line();
    field(tr("X Val."), "txtXVal", QString());
    field(tr("Y Val."), "txtYVal", QString());
    field(tr("Value:"), "txtCellValue", QStringLiteral("1"));
    layout->addLayout(form);
    auto *buttons = new QHBoxLayout;
    auto *setValue = new QPushButton(tr("Set Value"), this);
    setValue->setObjectName(QStringLiteral("btnSetVal"));
    auto *apply = new QPushButton(tr("Apply"), this);
    apply->setObjectName(QStringLiteral("pushButton"));
    buttons->addWidget(setValue);
    buttons->addWidget(apply);
    layout->addLayout(buttons);
    // Ok and Cancel are wired to accept and reject here; connectSlotsByName below also links Ok to
    // on_buttonBox_accepted, which does nothing.
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    box->setObjectName(QStringLiteral("buttonBox"));
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
    // Must come last, after every named child exists, or children created later get no slot
    // connections.
    QMetaObject::connectSlotsByName(this);
}
