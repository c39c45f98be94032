/*
 * Dialog that edits EdiabasLib.config's Interface, ObdComPort and EnetRemoteHost. Combo items
 * carry integer codes as user data, 1 for STD:OBD and 2 for ENET, and updateWidgetStates enables
 * the port or host widgets by that code. When the config is available, refreshFromFile selects the
 * configured interface, proposes a port through proposePort and fills in the host. Apply writes
 * the interface and then the field for the chosen type, stopping at the first failure.
 */
#include "ediabaslibconfigdialog.h"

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

EdiabasLibConfigDialog::EdiabasLibConfigDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Configure EdiabasLib"));
    setMinimumWidth(520);

    auto *layout = new QVBoxLayout(this);
    m_pathLabel = pathLabel(this);
    m_pathLabel->setObjectName(QStringLiteral("pathLabel"));
    layout->addWidget(m_pathLabel);

    auto *grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    m_interface = new QComboBox(this);
    m_interface->setObjectName(QStringLiteral("interfaceCombo"));
    // These integers are what setInterface receives and what interfaceType() is matched against in
    // refreshFromFile.
    m_interface->addItem(QStringLiteral("STD:OBD"), 1);
    m_interface->addItem(QStringLiteral("ENET"), 2);
    grid->addWidget(new QLabel(QStringLiteral("Interface:"), this), 0, 0);
    grid->addWidget(m_interface, 0, 1, 1, 2);

    m_obdLabel = new QLabel(QStringLiteral("OBD COM port:"), this);
    m_obdPort = new QLineEdit(this);
    m_obdPort->setObjectName(QStringLiteral("obdPortEdit"));
    m_obdPort->setPlaceholderText(QString());
    m_portButton = new QPushButton(QStringLiteral("Configure port..."), this);
    m_portButton->setObjectName(QStringLiteral("configurePortButton"));
    m_portButton->setToolTip(QStringLiteral("List available serial ports and pick one"));
    grid->addWidget(m_obdLabel, 1, 0);
    grid->addWidget(m_obdPort, 1, 1);
    grid->addWidget(m_portButton, 1, 2);

    m_enetLabel = new QLabel(QStringLiteral("ENET remote host:"), this);
    m_enetHost = new QLineEdit(this);
    m_enetHost->setObjectName(QStringLiteral("enetHostEdit"));
    m_enetHost->setPlaceholderText(QStringLiteral("auto:all"));
    m_enetHost->setToolTip(
        QStringLiteral("'auto:all' = scan for any reachable ENET adapter. Or specify a fixed "
                       "IP, e.g. 169.254.13.62"));
    grid->addWidget(m_enetLabel, 2, 0);
    grid->addWidget(m_enetHost, 2, 1, 1, 2);
    layout->addLayout(grid);

    m_hint = addFooter(layout, this,
                       QStringLiteral("Changes are written to EdiabasLib.config. They take effect the next "
                                      "time EDIABAS opens a session (apiInit). Restart Korvu to be sure."),
                       &m_apply, &m_close);

    // The connections are made before refreshFromFile. Because its signal blocker suppresses this
    // slot, refreshFromFile calls updateWidgetStates itself.
    connect(m_interface, &QComboBox::currentIndexChanged, this, &EdiabasLibConfigDialog::onInterfaceChanged);
    connect(m_portButton, &QPushButton::clicked, this, &EdiabasLibConfigDialog::onConfigurePortClicked);
    connect(m_apply, &QPushButton::clicked, this, &EdiabasLibConfigDialog::onApplyClicked);

    if (m_config.isAvailable()) {
        refreshFromFile();
    } else {
        m_pathLabel->setText(
            QStringLiteral("EdiabasLib is not currently loaded. This dialog only configures "
                           "EdiabasLib.config when it is the active EDIABAS implementation."));
        // When the config is unavailable, every editing control and Apply is disabled. Close stays
        // usable.
        for (QWidget *w : {static_cast<QWidget *>(m_interface), static_cast<QWidget *>(m_obdPort),
                           static_cast<QWidget *>(m_enetHost), static_cast<QWidget *>(m_portButton),
                           static_cast<QWidget *>(m_apply)})
            w->setEnabled(false);
    }
}

void EdiabasLibConfigDialog::refreshFromFile()
{
    m_pathLabel->setText(QStringLiteral("File: %1").arg(m_config.configPath()));
    {
        const QSignalBlocker block(m_interface);
        // An interface type other than 1 or 2 falls back to the first item, STD:OBD, which Apply
        // would then write as 1.
        const int index = m_interface->findData(int(m_config.interfaceType()));
        m_interface->setCurrentIndex(index < 0 ? 0 : index);
    }
    const QString configured = m_config.obdComPort();
    KLOG_DEBUG("ediabas", "refreshFromFile: currentObdComPort from config='%s'", qUtf8Printable(configured));
    bool detected = false;
    // Unlike the BMW dialog, the proposed port is kept in the spelling detection returns, without
    // Com conversion.
    const QString port = proposePort(configured, QStringLiteral("refreshFromFile"), &detected);
    // The hint appears only when detection ran and changed the value. For example, an empty config
    // plus a detected "COM5" shows it, while a configured "COM3" that is still present skips
    // detection and shows no hint.
    const bool hint = detected && !port.isEmpty() && port.compare(configured, Qt::CaseInsensitive) != 0;
    m_hint->setText(hint ? hintText(port) : QString());
    m_hint->setVisible(hint);
    // The proposed port is only shown in the field. It reaches the file only on Apply.
    m_obdPort->setText(port);
    m_enetHost->setText(m_config.enetRemoteHost());
    updateWidgetStates();
}

void EdiabasLibConfigDialog::updateWidgetStates()
{
    // Missing data converts to 0, which disables both the port group and the host group.
    const int type = m_interface->currentData().toInt();
    m_obdLabel->setEnabled(type == 1);
    m_obdPort->setEnabled(type == 1);
    m_portButton->setEnabled(type == 1);
    m_enetLabel->setEnabled(type == 2);
    m_enetHost->setEnabled(type == 2);
}

void EdiabasLibConfigDialog::onInterfaceChanged()
{
    updateWidgetStates();
}

void EdiabasLibConfigDialog::onConfigurePortClicked()
{
    // The current text is passed to the picker as typed, with no change of case.
    SerialPortPickerDialog picker(this, m_obdPort->text().trimmed());
    if (picker.exec() == QDialog::Accepted && !picker.selectedPort().isEmpty())
        m_obdPort->setText(picker.selectedPort());
}

void EdiabasLibConfigDialog::onApplyClicked()
{
    const int type = m_interface->currentData().toInt();
    QString error;
    // The interface is written first. A later failure leaves the new Interface already saved in
    // the file.
    if (!m_config.setInterface(type, &error)) {
        showMessage(this, QMessageBox::Warning, QStringLiteral("Apply failed"),
                    QStringLiteral("Could not set Interface:\n%1").arg(error));
        return;
    }
    if (type == 1) {
        const QString port = m_obdPort->text().trimmed();
        // An empty port field is written too, which clears ObdComPort in the file. The BMW dialog
        // instead skips an empty port.
        if (!m_config.setObdComPort(port, &error)) {
            showMessage(this, QMessageBox::Warning, QStringLiteral("Apply failed"),
                        QStringLiteral("Could not set ObdComPort:\n%1").arg(error));
            return;
        }
        // The application's serial/port setting is updated only for a non-empty port, and only
        // after the config file was written.
        if (!port.isEmpty() &&
            !AppSettings::instance().setValue(QStringLiteral("serial"), QStringLiteral("port"), port)) {
            showMessage(
                this, QMessageBox::Warning, QStringLiteral("Apply failed"),
                QStringLiteral("EdiabasLib.config was updated, but the port could not be stored in %1.")
                    .arg(AppSettings::instance().fileName()));
            return;
        }
    } else if (type == 2) {
        // The trimmed host is written even when it is empty.
        if (!m_config.setEnetRemoteHost(m_enetHost->text().trimmed(), &error)) {
            showMessage(this, QMessageBox::Warning, QStringLiteral("Apply failed"),
                        QStringLiteral("Could not set EnetRemoteHost:\n%1").arg(error));
            return;
        }
    }
    showMessage(
        this, QMessageBox::Information, QStringLiteral("Saved"),
        QStringLiteral("EdiabasLib.config updated. Restart Korvu for the changes to take effect for the "
                       "running EDIABAS session."));
    // The dialog closes only after every write succeeded. Each failure above returns and leaves it
    // open.
    accept();
}
