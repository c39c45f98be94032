/*
 * Lists every configured input of each Innovate device and lets the user change an input's
 * function and unit, or delete a device's whole configuration. Each list row stores a raw pointer
 * to an InputConfigItem owned by m_items, and the details pane (function combo, unit combo,
 * min/max labels) is rebuilt from that item by showInput. Every change goes through the shared
 * InnovateMTSExtConfig, which updates the file. The form then reloads the file and rebuilds the
 * list, so what is shown is always what was written. currentRow records the row last shown and is
 * the row the unit combo acts on.
 */
#include "sensorsui/innovateconfigform.h"
#include "ui_innovateconfigform.h"

#include "base/klog.h"

#include <QEvent>
#include <QMessageBox>
#include <QStandardItemModel>

#include <algorithm>

namespace {
constexpr const char *Cat = "innovate";
// Role under which each row keeps the pointer to its InputConfigItem; itemAt reads it back.
constexpr int ItemRole = Qt::UserRole + 1;

// Six significant digits, unit appended after a space when there is one; e.g. 22.39 with "AFR"
// gives "22.39 AFR", and 5 with no unit gives "5".
QString rangeText(float value, const QString &unit)
{
    const QString number = QString::number(double(value), 'g', 6);
    return unit.isEmpty() ? number : number + QLatin1Char(' ') + unit;
}
} // namespace

InnovateConfigForm::InnovateConfigForm(QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::InnovateConfigForm>()), m_converter(this)
{
    // Registers the pointer type by name so the pointer can travel in a QVariant under ItemRole.
    qRegisterMetaType<InputConfigItem *>("InputConfigItem*");
    ui->setupUi(this);
    m_model = new QStandardItemModel(this);
    ui->listView->setModel(m_model);
    ui->listView->setMouseTracking(true);
    m_config = InnovateMTSExtConfig::instance();
    // The configuration must be loaded before fillList reads inputConfigs().
    m_config->load();
    // Keyboard moves in the list change the current index without a click; eventFilter shows the
    // new row on KeyRelease.
    ui->listView->installEventFilter(this);
    fillList();
    if (m_model->rowCount() > 0) {
        const QModelIndex first = m_model->index(0, 0);
        ui->listView->setCurrentIndex(first);
        // Called directly so the first input's details are shown at once, not only after a click.
        on_listView_clicked(first);
    } else {
        clearDetails();
        showStatus(tr("No Innovate devices are configured yet. A running Innovate source adds every device "
                      "it finds to %1.")
                       .arg(m_config->inputConfigsPath()));
    }
}

InnovateConfigForm::~InnovateConfigForm() = default;

QString InnovateConfigForm::statusText() const
{
    return ui->lblStatus->text();
}

void InnovateConfigForm::showStatus(const QString &text)
{
    ui->lblStatus->setText(text);
}

// Row numbers must stay stable across reloads, since callers reselect by row; the sorted prefixes
// and the per-device input order provide this.
void InnovateConfigForm::fillList()
{
    const int remembered = ui->listView->currentIndex().row();
    // The model is cleared before m_items, so no row is left pointing at a freed item.
    m_model->clear();
    m_items.clear();
    QStringList prefixes = m_config->inputConfigs().keys();
    prefixes.sort();
    for (const QString &prefix : prefixes) {
        const InnovateDeviceInputs *device = m_config->inputConfig(prefix);
        // Only the inputs that exist, in number order.
        for (auto it = device->inputs.cbegin(); it != device->inputs.cend(); ++it) {
            auto item = std::make_unique<InputConfigItem>();
            item->sensorPrefix = device->sensorPrefix;
            item->devType = device->devType;
            item->inputNumber = it.key();
            item->sensorFunction = it->name;
            item->unitNum = it->unitNum;
            auto *row = new QStandardItem(
                QStringLiteral("%1_%2 (%3)").arg(device->sensorPrefix).arg(it.key()).arg(it->name));
            row->setEditable(false);
            row->setData(QVariant::fromValue(item.get()), ItemRole);
            m_model->appendRow(row);
            m_items.push_back(std::move(item));
        }
    }
    // Only the selection is restored here; the details pane is left for the caller to refresh.
    if (remembered >= 0 && remembered < m_model->rowCount())
        ui->listView->setCurrentIndex(m_model->index(remembered, 0));
}

InputConfigItem *InnovateConfigForm::itemAt(int row) const
{
    const QModelIndex index = m_model->index(row, 0);
    // Out-of-range rows, including -1 when nothing is selected, give null, and every caller
    // returns early on null.
    return index.isValid() ? index.data(ItemRole).value<InputConfigItem *>() : nullptr;
}

void InnovateConfigForm::clearDetails()
{
    ui->cmbInputType->clear();
    ui->cmbUnit->clear();
    ui->lblMinVal->clear();
    ui->lblMaxVal->clear();
}

void InnovateConfigForm::on_listView_entered(const QModelIndex &index)
{
    showInput(index);
}

void InnovateConfigForm::on_listView_clicked(const QModelIndex &index)
{
    showInput(index);
}

void InnovateConfigForm::showInput(const QModelIndex &index)
{
    const InputConfigItem *item = itemAt(index.row());
    if (!item)
        return;
    // Set only once a real item is found; on_cmbUnit_textActivated acts on this row.
    currentRow = index.row();
    clearDetails();
    const QString unitName = m_converter.unitName(item->unitNum);
    const InnovateSensorDef *sensor = m_config->sensorDef(item->sensorFunction);
    if (sensor) {
        ui->lblMinVal->setText(rangeText(sensor->min, sensor->unit));
        ui->lblMaxVal->setText(rangeText(sensor->max, sensor->unit));
    }
    InnovateDeviceDef *def = m_config->deviceDef(item->devType);
    if (!def) {
        qWarning("DEF IS NULL !!");
        showStatus(tr("Device type '%1' of %2 has no definition in %3, so its inputs cannot be changed here.")
                       .arg(item->devType, item->sensorPrefix, m_config->deviceDefsPath()));
        return;
    }
    // The function list for this input number comes from the device type's definition. When it is
    // empty, the input's current function is added so the combo can show it.
    QStringList &functions = def->functions[item->inputNumber];
    if (functions.isEmpty())
        functions.append(item->sensorFunction); // in memory only
    for (const QString &function : std::as_const(functions))
        ui->cmbInputType->addItem(function, function);
    // If the function is not in the list, findText gives -1 and the combo shows no current entry.
    ui->cmbInputType->setCurrentIndex(ui->cmbInputType->findText(item->sensorFunction, Qt::MatchExactly));
    // An input without a unit of its own is shown in its definition's unit.
    fillUnitsCombo(item->sensorFunction, unitName.isEmpty() && sensor ? sensor->unit : unitName);
}

void InnovateConfigForm::fillUnitsCombo(const QString &inputType)
{
    ui->cmbUnit->clear();
    const InnovateSensorDef *sensor = m_config->sensorDef(inputType);
    if (!sensor)
        return;
    // Offers every unit of the same quantity as the definition's unit. If the converter knows
    // none, only the definition's unit text is offered, and if that is empty too the combo stays
    // empty.
    const QStringList units = m_converter.unitsForQuantity(m_converter.quantityOf(sensor->unitNum));
    if (units.isEmpty() && !sensor->unit.isEmpty())
        ui->cmbUnit->addItem(sensor->unit);
    else
        ui->cmbUnit->addItems(units);
}

void InnovateConfigForm::fillUnitsCombo(const QString &inputType, const QString &selUnit)
{
    fillUnitsCombo(inputType);
    // Selects the unit only on an exact, case-sensitive match; otherwise the first unit added
    // stays current.
    const int index = ui->cmbUnit->findText(selUnit, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        ui->cmbUnit->setCurrentIndex(index);
}

// Reloads from the file, rebuilds, and reselects near the old row. Used after a change or delete,
// when the row count can shrink.
void InnovateConfigForm::reloadAndSelect(int row)
{
    m_config->load();
    fillList();
    if (m_model->rowCount() == 0) {
        clearDetails();
        currentRow = -1;
        return;
    }
    // Clamped into range; e.g. row 7 selected when a delete leaves 4 rows selects row 3.
    const QModelIndex index = m_model->index(std::clamp(row, 0, m_model->rowCount() - 1), 0);
    ui->listView->setCurrentIndex(index);
    showInput(index);
    ui->listView->setFocus();
}

void InnovateConfigForm::on_cmbInputType_textActivated(const QString &function)
{
    // Acts on the list's current row, not currentRow.
    const int row = ui->listView->currentIndex().row();
    const InputConfigItem *item = itemAt(row);
    if (!item)
        return;
    const InnovateSensorDef *sensor = m_config->sensorDef(function);
    // A function without a sensor definition is refused. showInput then puts the combo back to the
    // stored function.
    if (!sensor) {
        // The input would vanish at the next load and could not be changed back here.
        showStatus(tr("\"%1\" has no sensor definition in %2; %3_%4 was not changed.")
                       .arg(function, m_config->sensorDefsPath(), item->sensorPrefix)
                       .arg(item->inputNumber));
        showInput(m_model->index(row, 0));
        return;
    }
    // updateSensorConfig takes both the old and the new item, so the old one is copied and then
    // edited.
    InputConfigItem after = *item;
    after.sensorFunction = function;
    // A unit of another quantity would label the new function's values wrongly.
    const QString unit = m_converter.unitName(item->unitNum);
    const QStringList offered = m_converter.unitsForQuantity(m_converter.quantityOf(sensor->unitNum));
    // An empty unit name is kept as it is. A known unit outside the new quantity is replaced by
    // the definition's own unit number, or by ClearUnit when the converter has no number for it.
    if (!unit.isEmpty() && !offered.contains(unit)) {
        const int own = m_converter.unitId(sensor->unit);
        after.unitNum = own == -1 ? InnovateMTSExtConfig::ClearUnit : own;
    }
    if (m_config->updateSensorConfig(*item, after)) {
        KLOG_INFO(Cat, "%s input %d now %s", qUtf8Printable(after.sensorPrefix), after.inputNumber,
                  qUtf8Printable(function));
        showStatus(QString());
    } else {
        showStatus(tr("Not changed: %1").arg(m_config->lastError()));
    }
    // Runs on failure as well, so the list again shows what the file holds.
    reloadAndSelect(row);
}

void InnovateConfigForm::on_cmbUnit_textActivated(const QString &unit)
{
    const InputConfigItem *item = itemAt(currentRow);
    if (!item)
        return;
    const int id = m_converter.unitId(unit);
    // A unit without a number cannot be stored, so nothing is written. The status stays quiet when
    // it is just the definition's own unit, which is already in effect.
    if (id == -1) {
        const InnovateSensorDef *sensor = m_config->sensorDef(item->sensorFunction);
        // The definition's own unit without a number (AFR) is what the input shows already.
        if (!sensor || sensor->unit != unit)
            showStatus(tr("The unit \"%1\" has no unit number; nothing was changed.").arg(unit));
        return;
    }
    InputConfigItem after = *item;
    after.unitNum = id;
    if (m_config->updateSensorConfig(*item, after))
        showStatus(QString());
    else
        showStatus(tr("Not changed: %1").arg(m_config->lastError()));
    // Unlike reloadAndSelect, the details are not rebuilt, so the combos keep what the user just
    // chose. currentRow is reset only if the row still exists.
    const int row = currentRow;
    m_config->load();
    fillList();
    const QModelIndex index = m_model->index(row, 0);
    if (index.isValid()) {
        ui->listView->setCurrentIndex(index);
        currentRow = row;
    }
    ui->listView->setFocus();
}

void InnovateConfigForm::on_btnDeleteConfig_clicked()
{
    const int row = ui->listView->currentIndex().row();
    const InputConfigItem *item = itemAt(row);
    if (!item) {
        showStatus(tr("Select an input of the device whose configuration is to be deleted."));
        return;
    }
    const QString prefix = item->sensorPrefix;
    // The question defaults to No. The delete removes every input of the device prefix, not just
    // the selected input.
    const auto answer = QMessageBox::question(
        this, tr("Delete config"),
        tr("Delete the configuration of device %1 (all its inputs)?\n\nA running Innovate source creates it "
           "again from the device definition when it sees the device.")
            .arg(prefix),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    if (m_config->deleteInputConfig(prefix))
        showStatus(tr("Configuration of %1 deleted.").arg(prefix));
    else
        showStatus(tr("Not deleted: %1").arg(m_config->lastError()));
    // The deleted device's rows vanish, so the row is clamped inside reloadAndSelect.
    reloadAndSelect(row);
}

bool InnovateConfigForm::eventFilter(QObject *watched, QEvent *event)
{
    // Only KeyRelease on the list is handled: by then the key has moved the current index. The
    // event is always passed on.
    if (watched == ui->listView && event->type() == QEvent::KeyRelease) {
        const QModelIndex index = ui->listView->currentIndex();
        if (index.isValid())
            showInput(index);
    }
    return QWidget::eventFilter(watched, event);
}
