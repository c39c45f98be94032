/*
 * Shows one LoggingSettings record in a form and keeps the record in step with the controls. The
 * constructor fills the choice lists, connects every control to onSettingChanged, then loads the
 * record from the settings file. Each user edit copies all controls back into the record and emits
 * settingsChanged. While the code itself writes to the controls, m_showing is set, so those
 * changes are neither read back nor signalled. saveSettings reads the controls once more before
 * writing, so the file holds what the form shows.
 */
#include "recordingui/loggingsettingswidget.h"
#include "ui_loggingsettingswidget.h"

#include <QDir>
#include <QFileDialog>

LoggingSettingsWidget::LoggingSettingsWidget(QWidget *parent)
    : QWidget(parent), ui(new Ui::LoggingSettingsWidget)
{
    ui->setupUi(this);
    // The combos must hold their items before loadSettings selects indices in them, and they are
    // filled before any control is connected, so adding the first item (index -1 to 0) reaches no
    // slot.
    fillChoiceLists();
    connectControls();
    loadSettings();
}

LoggingSettingsWidget::~LoggingSettingsWidget() = default;

void LoggingSettingsWidget::fillChoiceLists()
{
    m_showing = true;
    const QStringList times{tr("Milliseconds"), tr("Time in seconds"), tr("Current time"),
                            tr("System time milliseconds")};
    for (int i = 0; i < times.size(); ++i)
        ui->cmdTimeFormat->addItem(times.at(i), i);
    const QStringList separators{tr("Semi-colon"), tr("Comma"), tr("Tab")};
    for (int i = 0; i < separators.size(); ++i)
        ui->cmbCSVSep->addItem(separators.at(i), i);
    // These items carry no data; resultFormat is likewise the position, 0 to 2.
    ui->cmdParamDisplay->addItems({tr("Original"), tr("Translated"), tr("Result name")});
    ui->widget_3->hide();
    m_showing = false;
}

void LoggingSettingsWidget::connectControls()
{
    for (QCheckBox *box :
         {ui->chkComma, ui->chkFillCols, ui->chkMarker, ui->chkColUnit, ui->chkImmediateStart})
        connect(box, &QCheckBox::toggled, this, &LoggingSettingsWidget::onSettingChanged);
    for (QComboBox *combo : {ui->cmdTimeFormat, ui->cmbCSVSep, ui->cmdParamDisplay})
        connect(combo, &QComboBox::currentIndexChanged, this, &LoggingSettingsWidget::onSettingChanged);
    connect(ui->txtLogFIle, &QLineEdit::textChanged, this, &LoggingSettingsWidget::onSettingChanged);
    connect(ui->cmbPrefix, &QComboBox::currentTextChanged, this, &LoggingSettingsWidget::onSettingChanged);
}

void LoggingSettingsWidget::onSettingChanged()
{
    // Showing a record is no edit.
    if (m_showing)
        return;
    readControls();
    emit settingsChanged();
}

void LoggingSettingsWidget::readControls()
{
    m_settings.timeformat = ui->cmdTimeFormat->currentIndex();
    m_settings.CSVSeparator = ui->cmbCSVSep->currentIndex();
    m_settings.resultFormat = ui->cmdParamDisplay->currentIndex();
    m_settings.logfilepath = ui->txtLogFIle->text();
    m_settings.logfileprefix = ui->cmbPrefix->currentText();
    m_settings.colUnits = ui->chkColUnit->isChecked();
    m_settings.commaAsDecimalSeparator = ui->chkComma->isChecked();
    m_settings.fillAllColumns = ui->chkFillCols->isChecked();
    m_settings.enableMarkers = ui->chkMarker->isChecked();
    m_settings.startImmediately = ui->chkImmediateStart->isChecked();
}

void LoggingSettingsWidget::applyToControls()
{
    // The flag is restored rather than cleared, so a caller that had already set it keeps it set.
    const bool wasShowing = m_showing;
    m_showing = true;
    ui->cmdTimeFormat->setCurrentIndex(m_settings.timeformat);
    ui->cmbCSVSep->setCurrentIndex(m_settings.CSVSeparator);
    ui->cmdParamDisplay->setCurrentIndex(m_settings.resultFormat);
    ui->txtLogFIle->setText(m_settings.logfilepath);
    ui->chkColUnit->setChecked(m_settings.colUnits);
    ui->chkComma->setChecked(m_settings.commaAsDecimalSeparator);
    ui->chkFillCols->setChecked(m_settings.fillAllColumns);
    ui->chkMarker->setChecked(m_settings.enableMarkers);
    ui->chkImmediateStart->setChecked(m_settings.startImmediately);
    // An empty prefix leaves the combo's text as it is instead of blanking it.
    if (!m_settings.logfileprefix.isEmpty())
        ui->cmbPrefix->setCurrentText(m_settings.logfileprefix);
    m_showing = wasShowing;
}

void LoggingSettingsWidget::setSettings(const LoggingSettings &settings)
{
    m_settings = settings;
    applyToControls();
}

void LoggingSettingsWidget::loadSettings(const QString &iniPath)
{
    // The stored prefix is a comma-separated list that becomes the combo's entries: "log,run,,"
    // gives "log" and "run", empty parts skipped; applyToControls then sets the whole stored
    // string as the current text.
    loadLoggingSettings(m_settings, iniPath);
    // Clearing and filling the combo change its current text, which is connected, so the flag
    // keeps those changes from counting as an edit.
    m_showing = true;
    ui->cmbPrefix->clear();
    for (const QString &part : m_settings.logfileprefix.split(QLatin1Char(','), Qt::SkipEmptyParts))
        ui->cmbPrefix->addItem(part);
    m_showing = false;
    applyToControls();
}

bool LoggingSettingsWidget::saveSettings(const QString &iniPath)
{
    // Reading the controls first makes the written file match the form.
    readControls();
    return saveLoggingSettings(m_settings, iniPath);
}

void LoggingSettingsWidget::on_pushButton_2_clicked()
{
    QString folder;
    // An injected chooser replaces the dialog; an empty result means Cancel.
    if (m_chooseFolder) {
        folder = m_chooseFolder(this);
    } else {
        QFileDialog dialog(this);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            folder = dialog.selectedFiles().constFirst();
    }
    // Cancel or an empty selection leaves the field alone; setting the text fires textChanged,
    // which updates the record and emits settingsChanged.
    if (!folder.isEmpty())
        ui->txtLogFIle->setText(QDir::toNativeSeparators(folder));
}
