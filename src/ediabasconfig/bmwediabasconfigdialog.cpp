/*
 * Dialog that edits BMW EDIABAS's Interface= in ediabas.ini and the Port= of the chosen obd.ini
 * section. When the config is available, the constructor calls refreshFromFiles, which reads both
 * files, fills the combo through populateInterfaces and proposes a port. When it is not available,
 * the editing widgets are disabled. Each combo item carries the exact value written to Interface=
 * as its user data. selectedSection takes the obd.ini section from "STD:" items, and that section
 * decides whether the port widgets are enabled. Nothing is written until Apply.
 */
#include "bmwediabasconfigdialog.h"

#include "base/appsettings.h"
#include "base/klog.h"
#include "ediabasconfig/configdialogsupport.h"
#include "serialui/serialportpickerdialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace ConfigDialogSupport;

namespace {
// The match ignores case, so "std:OBD" counts as an STD value too.
bool isStd(const QString &value)
{
    return value.startsWith(QLatin1String("STD:"), Qt::CaseInsensitive);
}
} // namespace

BmwEdiabasConfigDialog::BmwEdiabasConfigDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Configure BMW EDIABAS"));
    setMinimumWidth(560);

    auto *layout = new QVBoxLayout(this);
    m_iniLabel = pathLabel(this);
    m_iniLabel->setObjectName(QStringLiteral("iniPathLabel"));
    m_iniLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_obdIniLabel = pathLabel(this);
    m_obdIniLabel->setObjectName(QStringLiteral("obdIniPathLabel"));
    m_obdIniLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_iniLabel);
    layout->addWidget(m_obdIniLabel);

    auto *grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    m_interface = new QComboBox(this);
    m_interface->setObjectName(QStringLiteral("interfaceCombo"));
    m_interface->setToolTip(
        QStringLiteral("Selects which connection EDIABAS uses. The list shows every [SECTION] "
                       "found in obd.ini plus ENET. The chosen value is written to "
                       "ediabas.ini's Interface= key."));
    grid->addWidget(new QLabel(QStringLiteral("Interface:"), this), 0, 0);
    grid->addWidget(m_interface, 0, 1, 1, 2);

    m_portLabel = new QLabel(QStringLiteral("OBD COM port:"), this);
    m_port = new QLineEdit(this);
    m_port->setObjectName(QStringLiteral("obdPortEdit"));
    m_port->setPlaceholderText(QStringLiteral("Com4"));
    m_port->setToolTip(QStringLiteral("EDIABAS expects 'Com<N>' format (case-insensitive). Written to the "
                                      "[SECTION] selected above, key Port=."));
    m_portButton = new QPushButton(QStringLiteral("Configure port..."), this);
    m_portButton->setObjectName(QStringLiteral("configurePortButton"));
    grid->addWidget(m_portLabel, 1, 0);
    grid->addWidget(m_port, 1, 1);
    grid->addWidget(m_portButton, 1, 2);
    layout->addLayout(grid);

    m_hint = addFooter(layout, this,
                       QStringLiteral("Changes are written to ediabas.ini and obd.ini next to BMW's "
                                      "api64.dll. They take effect the next time EDIABAS opens a "
                                      "session (apiInit) — restart Korvu to be sure."),
                       &m_apply, &m_close);

    // These connections are made before refreshFromFiles runs. The signal blocker in
    // populateInterfaces keeps this slot from firing while the list is filled. After that, each
    // user change of the combo reloads the port from obd.ini.
    connect(m_interface, &QComboBox::currentIndexChanged, this, &BmwEdiabasConfigDialog::onInterfaceChanged);
    connect(m_portButton, &QPushButton::clicked, this, &BmwEdiabasConfigDialog::onConfigurePortClicked);
    connect(m_apply, &QPushButton::clicked, this, &BmwEdiabasConfigDialog::onApplyClicked);

    // When the config is unavailable, every editing control and Apply is disabled. Close stays
    // usable.
    if (m_config.isAvailable()) {
        refreshFromFiles();
    } else {
        m_iniLabel->setText(
            QStringLiteral("BMW EDIABAS is not currently loaded. This dialog only configures BMW's "
                           "ediabas.ini / obd.ini when it is the active EDIABAS implementation."));
        m_obdIniLabel->clear();
        for (QWidget *w : {static_cast<QWidget *>(m_interface), static_cast<QWidget *>(m_port),
                           static_cast<QWidget *>(m_portButton), static_cast<QWidget *>(m_apply)})
            w->setEnabled(false);
    }
}

void BmwEdiabasConfigDialog::populateInterfaces()
{
    // The blocker stops onInterfaceChanged from overwriting the port field while the list is
    // rebuilt. refreshFromFiles sets the port itself afterwards.
    const QSignalBlocker block(m_interface);
    m_interface->clear();
    for (const QString &section : m_config.listObdSections()) {
        const QString value = QStringLiteral("STD:") + section;
        m_interface->addItem(value, value);
    }
    m_interface->addItem(QStringLiteral("ENET"), QStringLiteral("ENET"));

    const QString current = m_config.readInterface();
    // The match is exact and case-sensitive. A file value such as "std:OBD" does not match the
    // "STD:OBD" item and is appended below as a "(current)" entry.
    const int index = m_interface->findData(current, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        m_interface->setCurrentIndex(index);
    } else if (!current.isEmpty()) {
        // An unrecognised Interface value stays selectable with its own data, so Apply writes it
        // back unchanged.
        m_interface->addItem(current + QStringLiteral("  (current)"), current);
        m_interface->setCurrentIndex(m_interface->count() - 1);
    } else {
        // An empty Interface selects the first item: the first obd.ini section, or ENET when
        // obd.ini lists no sections.
        m_interface->setCurrentIndex(0);
    }
}

QString BmwEdiabasConfigDialog::selectedSection() const
{
    const QString value = m_interface->currentData().toString();
    // mid(4) strips the "STD:" prefix, so "STD:OBD" gives "OBD". Other items return a null
    // QString, and callers test isNull rather than isEmpty.
    return isStd(value) ? value.mid(4) : QString();
}

void BmwEdiabasConfigDialog::refreshFromFiles()
{
    m_iniLabel->setText(QStringLiteral("ediabas.ini: %1").arg(m_config.iniPath()));
    const QString obdIni = m_config.obdIniPath();
    m_obdIniLabel->setText(obdIni.isEmpty()
                               ? QStringLiteral("obd.ini: (not found — OBD port configuration unavailable)")
                               : QStringLiteral("obd.ini:     %1").arg(obdIni));
    populateInterfaces();

    const QString section = selectedSection();
    // Null only for non-STD items such as ENET. Those have no obd.ini port.
    if (!section.isNull()) {
        const QString configured = m_config.readObdPort(section);
        KLOG_DEBUG("ediabas", "refreshFromFiles: section='%s' current Port='%s'", qUtf8Printable(section),
                   qUtf8Printable(configured));
        bool detected = false;
        // A detected port is converted to the Com spelling only when it differs from the
        // configured value. A kept configured port stays spelled as in the file.
        QString port = proposePort(configured, QStringLiteral("refreshFromFiles"), &detected);
        if (detected && port.compare(configured, Qt::CaseInsensitive) != 0)
            port = bmwPortName(port);
        // The hint appears only when detection ran and gave a different, non-empty port. For
        // example, configured "Com3" is no longer present and "COM5" is detected: the field shows
        // "Com5" and the hint is shown.
        const bool hint = detected && !port.isEmpty() && port.compare(configured, Qt::CaseInsensitive) != 0;
        m_hint->setText(hint ? hintText(port) : QString());
        m_hint->setVisible(hint);
        m_port->setText(port);
    } else {
        m_hint->hide();
        m_port->clear();
    }
    updateWidgetStates();
}

void BmwEdiabasConfigDialog::updateWidgetStates()
{
    // Editing the port needs both an STD item and a known obd.ini path.
    const bool enabled = !selectedSection().isNull() && !m_config.obdIniPath().isEmpty();
    m_portLabel->setEnabled(enabled);
    m_port->setEnabled(enabled);
    m_portButton->setEnabled(enabled);
}

void BmwEdiabasConfigDialog::onInterfaceChanged()
{
    const QString section = selectedSection();
    // Changing the interface discards any edited or detected port and shows the file's value for
    // the new section, without running detection.
    m_port->setText(section.isNull() ? QString() : m_config.readObdPort(section));
    updateWidgetStates();
}

void BmwEdiabasConfigDialog::onConfigurePortClicked()
{
    // The current text is passed in upper case, so "Com4" is handed over as "COM4".
    SerialPortPickerDialog picker(this, m_port->text().trimmed().toUpper());
    if (picker.exec() == QDialog::Accepted && !picker.selectedPort().isEmpty())
        m_port->setText(bmwPortName(picker.selectedPort()));
}

void BmwEdiabasConfigDialog::onApplyClicked()
{
    const QString value = m_interface->currentData().toString();
    // This guards against an empty combo, where Apply would have no value to write.
    if (value.isEmpty()) {
        showMessage(this, QMessageBox::Warning, QStringLiteral("Apply"),
                    QStringLiteral("No interface selected."));
        return;
    }
    QString error;
    // Interface= is written first. If a later step fails, ediabas.ini has already been changed.
    if (!m_config.writeInterface(value, &error)) {
        showMessage(this, QMessageBox::Warning, QStringLiteral("Apply failed"),
                    QStringLiteral("Could not update ediabas.ini:\n%1").arg(error));
        return;
    }
    const QString port = m_port->text().trimmed();
    // Port is written only for STD items with non-empty text. An empty field leaves the file's
    // Port untouched, and ENET writes only Interface=.
    if (isStd(value) && !port.isEmpty()) {
        const QString section = value.mid(4);
        if (!m_config.writeObdPort(section, port, &error)) {
            showMessage(this, QMessageBox::Warning, QStringLiteral("Apply failed"),
                        QStringLiteral("Could not update obd.ini section [%1]:\n%2").arg(section, error));
            return;
        }
        // The port becomes the application's serial/port setting only after obd.ini was written
        // successfully.
        if (!AppSettings::instance().setValue(QStringLiteral("serial"), QStringLiteral("port"), port)) {
            showMessage(this, QMessageBox::Warning, QStringLiteral("Apply failed"),
                        QStringLiteral("obd.ini was updated, but the port could not be stored in %1.")
                            .arg(AppSettings::instance().fileName()));
            return;
        }
    }
    showMessage(
        this, QMessageBox::Information, QStringLiteral("Saved"),
        QStringLiteral("BMW EDIABAS configuration updated. Restart Korvu for the changes to take effect "
                       "for the running EDIABAS session."));
    // The dialog closes only after every write succeeded. Any failure above returns and leaves it
    // open.
    accept();
}
