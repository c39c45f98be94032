/*
 * Lists the PLX sensor entries held by a PLXSensorConfigManager and lets the user change the unit
 * of one entry or delete the whole configuration file. Each list row stores a pointer to its
 * PLXSensorConf under EntryRole, and showSensorConf reads that pointer back to fill the unit combo
 * and the three labels. Every write goes through the manager. The manager is then reloaded and the
 * list rebuilt, so rows and their pointers always come from the latest load. Messages go to the
 * status label, and a load problem is written after the action's own message so it replaces it.
 */
#include "sensorsui/plxconfigform.h"
#include "ui_plxconfigform.h"

#include "base/klog.h"

#include <QEvent>
#include <QFileInfo>
#include <QStandardItemModel>

namespace {
constexpr const char *Cat = "plx";
// A role of its own keeps the stored pointer apart from the display text and Qt's built-in roles.
constexpr int EntryRole = Qt::UserRole + 1;
} // namespace

PLXConfigForm::PLXConfigForm(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui::PLXConfigForm>())
{
    ui->setupUi(this);
    m_model = new QStandardItemModel(this);
    ui->listView->setModel(m_model);
    ui->listView->setMouseTracking(true);
    // Loaded before the list is filled and before showLoadProblem, which reads the load's error
    // strings.
    m_config.load();
    // Arrow keys move the current row without a click or hover, so key releases are caught in
    // eventFilter to keep the details in step.
    ui->listView->installEventFilter(this);
    fillList();
    // The first row is preselected so the details are not blank when entries exist.
    if (m_model->rowCount() > 0) {
        const QModelIndex first = m_model->index(0, 0);
        ui->listView->setCurrentIndex(first);
        showSensorConf(first);
    } else {
        clearDetails();
        showStatus(
            tr("No PLX sensors are configured yet. A running PLX source writes them from its first frame "
               "into %1.")
                .arg(m_config.configPath()));
    }
    // Runs after the empty-list message, so a refused file or definition set replaces that hint.
    showLoadProblem();
}

bool PLXConfigForm::showLoadProblem()
{
    QString problem;
    // A configuration error wins over a definitions error, and only one of the two is shown.
    if (!m_config.configError().isEmpty())
        problem =
            tr("The PLX configuration cannot be used and was left as it is: %1").arg(m_config.configError());
    else if (!m_config.defsError().isEmpty())
        problem = tr("The PLX sensor definitions cannot be used: %1").arg(m_config.defsError());
    if (problem.isEmpty())
        return false;
    showStatus(problem);
    return true;
}

PLXConfigForm::~PLXConfigForm() = default;

QString PLXConfigForm::statusText() const
{
    return ui->lblStatus->text();
}

void PLXConfigForm::showStatus(const QString &text)
{
    ui->lblStatus->setText(text);
}

void PLXConfigForm::fillList()
{
    // Rows are rebuilt from scratch, so no row keeps a pointer from an earlier load.
    m_model->clear();
    for (PLXSensorConf *conf : m_config.configuration()) {
        auto *item = new QStandardItem(m_config.displayName(conf->address, conf->instance));
        item->setEditable(false);
        item->setData(QVariant::fromValue(conf), EntryRole);
        m_model->appendRow(item);
    }
    // Nothing to delete before a source has written the file.
    ui->btnDeleteConfig->setEnabled(QFileInfo::exists(m_config.configPath()));
}

void PLXConfigForm::clearDetails()
{
    ui->comboBox->clear();
    ui->comboBox->setEnabled(false);
    ui->lblSensorAddress->clear();
    ui->lblInstance->clear();
    ui->lblUnitNum->clear();
}

void PLXConfigForm::showSensorConf(const QModelIndex &index)
{
    // An invalid index, or a row with no stored pointer, leaves the details as they are.
    const auto *conf = index.isValid() ? index.data(EntryRole).value<PLXSensorConf *>() : nullptr;
    if (!conf)
        return;
    ui->comboBox->clear();
    // An address with no definition leaves the combo empty, and it is then disabled.
    if (const PLXSensorDef *def = m_config.definition(conf->address)) {
        for (const auto &unit : def->units)
            ui->comboBox->addItem(unit.first, unit.second);
    }
    ui->comboBox->setEnabled(ui->comboBox->count() > 0);
    ui->lblInstance->setText(QString::number(conf->instance));
    ui->lblSensorAddress->setText(QString::number(conf->address));
    ui->lblUnitNum->setText(QString::number(conf->unitNum));
    // The unit whose number is the entry's.
    int current = -1;
    // The item data is parsed as an integer and compared with unitNum. If several items match, the
    // last one is kept. If none matches, -1 leaves the combo with no selection.
    for (int i = 0; i < ui->comboBox->count(); ++i) {
        bool ok = false;
        // The ok check matters because a failed parse returns 0, which would otherwise match an
        // entry whose unitNum is 0.
        if (ui->comboBox->itemData(i).toString().toInt(&ok) == conf->unitNum && ok)
            current = i;
    }
    ui->comboBox->setCurrentIndex(current);
}

void PLXConfigForm::on_listView_entered(const QModelIndex &index)
{
    showSensorConf(index);
}

void PLXConfigForm::on_listView_clicked(const QModelIndex &index)
{
    showSensorConf(index);
}

void PLXConfigForm::on_comboBox_activated(int position)
{
    // The change applies to the list's current row, not to a row that is only hovered.
    const QModelIndex index = ui->listView->currentIndex();
    const auto *conf = index.isValid() ? index.data(EntryRole).value<PLXSensorConf *>() : nullptr;
    if (!conf || position < 0)
        return;
    // The row is kept to find the entry again after the rebuild below; conf itself is used only
    // before the reload.
    const int row = index.row();
    bool ok = false;
    const int unit = ui->comboBox->itemData(position).toString().toInt(&ok);
    if (!ok) {
        showStatus(tr("The unit \"%1\" has no valid number in %2.")
                       .arg(ui->comboBox->itemText(position), m_config.defsPath()));
        return;
    }
    // The error text is read right away, before the reload, so the message belongs to this update.
    const bool updated = m_config.updateSensorConf(conf, unit);
    const QString updateError = m_config.lastError();
    if (updated)
        KLOG_INFO(Cat, "address %d instance %d now in unit %d", conf->address, conf->instance, unit);
    // Reloading and rebuilding show what the file holds now, whether or not the update succeeded.
    m_config.load();
    fillList();
    // If the list became shorter and the row is gone, the details are cleared instead.
    const QModelIndex again = m_model->index(row, 0);
    if (again.isValid()) {
        ui->listView->setCurrentIndex(again);
        showSensorConf(again);
    } else {
        clearDetails();
    }
    // On success, an empty status clears an earlier message unless a load problem has to be shown.
    if (!updated)
        showStatus(tr("The unit was not changed: %1").arg(updateError));
    else if (!showLoadProblem())
        showStatus(QString());
    // Focus returns to the list so arrow-key navigation keeps working through the event filter.
    ui->listView->setFocus();
}

void PLXConfigForm::on_btnDeleteConfig_clicked()
{
    // On failure nothing is reloaded, and the list keeps showing the old entries.
    if (!m_config.deleteConfigFile()) {
        showStatus(tr("The configuration was not deleted: %1").arg(m_config.lastError()));
        return;
    }
    m_config.load();
    fillList();
    clearDetails();
    showStatus(
        tr("Configuration deleted. A running PLX source learns its sensors again from its next frame."));
    // A load problem after the reload overwrites the "deleted" message.
    showLoadProblem();
}

// Returning the base result lets every event, the caught key releases included, reach the list
// view as usual.
bool PLXConfigForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->listView && event->type() == QEvent::KeyRelease) {
        const QModelIndex index = ui->listView->currentIndex();
        if (index.isValid())
            showSensorConf(index);
    }
    return QWidget::eventFilter(watched, event);
}
