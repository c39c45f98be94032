/*
 * Drives a RelayTcpClient from the "Enable Streaming" check box. Switching it on rereads the
 * settings and gets the access token from SecretStore, either from its cache or through an
 * asynchronous read answered in onSecretRead. startClient then creates the client, whose state,
 * authentication and error signals fill the URL field and the QR label. Switching it off or
 * destroying the dialog goes through stopStreaming, which detaches and deletes the client. Text
 * colours are recomputed against the window background whenever the palette or style changes.
 */
#include "streamingui/streamingdialog.h"
#include "ui_streamingdialog.h"

#include "base/colorcontrast.h"
#include "remote/secretstore.h"
#include "streaming/qrimage.h"

#include <QEvent>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>

namespace {

// Base hues only: each one is passed through ColorContrast::readableOn against the current window
// colour before use.
const QColor kWarningYellow(255, 213, 74);
const QColor kCheckedGreen(34, 197, 94);
const QColor kUncheckedGrey(212, 212, 212);

// Through the palette and a style sheet of the widget's own: a look's style sheet would
// otherwise override the palette.
void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, colour);
        palette.setColor(group, QPalette::ButtonText, colour);
    }
    widget->setPalette(palette);
    // The selector is the widget's own class name, so the rule looks like "QLabel { color:
    // #rrggbb; }" and covers that widget.
    widget->setStyleSheet(QStringLiteral("%1 { color: %2; }")
                              .arg(QString::fromLatin1(widget->metaObject()->className()), colour.name()));
}

} // namespace

StreamingDialog::StreamingDialog(QWidget *parent) : QDialog(parent), ui(new Ui::StreamingDialog)
{
    ui->setupUi(this);
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("StreamingDialog"));
    ui->lblQRCode->hide();
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Close both rejects and hides, while the relay client stays alive.
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QWidget::hide);
    connect(ui->chkEnableStreaming, &QCheckBox::toggled, this, &StreamingDialog::applyToggleColor);
    connect(SecretStore::instance(), &SecretStore::secretRead, this, &StreamingDialog::onSecretRead);
    m_settings = StreamingSettings::fromSettings();
    showSettings();
    applyColors();
}

StreamingDialog::~StreamingDialog()
{
    stopStreaming();
    delete ui;
}

// The beta warning and the check box keep their colours, made readable on the current theme.
void StreamingDialog::applyColors()
{
    // The flag keeps changeEvent from calling applyColors again while the palettes and style
    // sheets set here raise their own change events.
    m_applyingColors = true;
    const QColor background = palette().color(QPalette::Window);
    setTextColour(ui->lblBetaWarning, ColorContrast::readableOn(kWarningYellow, background));
    setTextColour(ui->lblSecurity, ColorContrast::readableOn(kWarningYellow, background));
    applyToggleColor(ui->chkEnableStreaming->isChecked());
    m_applyingColors = false;
}

void StreamingDialog::applyToggleColor(bool checked)
{
    const QColor background = palette().color(QPalette::Window);
    const QColor colour = ColorContrast::readableOn(checked ? kCheckedGreen : kUncheckedGrey, background);
    setTextColour(ui->chkEnableStreaming, colour);
}

void StreamingDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && !m_applyingColors)
        applyColors();
}

void StreamingDialog::showSettings()
{
    const bool configured = m_settings.configured();
    // A checked box stays enabled even without a host, so the user can still switch streaming off.
    ui->chkEnableStreaming->setEnabled(configured || ui->chkEnableStreaming->isChecked());
    ui->txtUrl->setPlaceholderText(configured
                                       ? QStringLiteral("Not connected")
                                       : QStringLiteral("Streaming is not configured: no relay host is set"));
    ui->lblSecurity->setVisible(configured && !m_settings.tls);
    ui->lblSecurity->setText(
        QStringLiteral("⚠  The relay connection is unencrypted (TLS is switched off in the settings): "
                       "vehicle data travels in clear."));
}

void StreamingDialog::on_chkEnableStreaming_toggled(bool checked)
{
    if (!checked) {
        stopStreaming();
        m_settings = StreamingSettings::fromSettings();
        showSettings();
        return;
    }
    m_settings = StreamingSettings::fromSettings();
    showSettings();
    clearQr();
    if (!m_settings.configured()) {
        ui->txtUrl->setText(QStringLiteral("Error: streaming is not configured"));
        return;
    }
    ui->txtUrl->setText(QStringLiteral("Connecting..."));
    // A cached token starts the client at once; otherwise the read is answered later through
    // onSecretRead.
    if (const auto token = SecretStore::instance()->cached(QString::fromLatin1(TokenKey))) {
        startClient(token->toUtf8());
        return;
    }
    // Marks the read as this dialog's. stopStreaming clears the flag, so an answer arriving after
    // the box was switched off is ignored.
    m_waitingForToken = true;
    SecretStore::instance()->read(QString::fromLatin1(TokenKey));
}

void StreamingDialog::onSecretRead(const QString &key, const QString &value, int error,
                                   const QString &errorText)
{
    if (key != QLatin1String(TokenKey) || !m_waitingForToken)
        return;
    m_waitingForToken = false;
    // The box may have been unchecked while the keychain answered, or a client may already exist;
    // in both cases the token is not used.
    if (!ui->chkEnableStreaming->isChecked() || tcpClient)
        return;
    if (error != SecretStore::NoError || value.isEmpty()) {
        ui->txtUrl->setText(QStringLiteral("Error: no relay access token in the keychain (%1)")
                                .arg(error == SecretStore::EntryNotFound
                                         ? QStringLiteral("nothing stored under %1").arg(key)
                                         : SecretStore::describe(error, errorText)));
        return;
    }
    startClient(value.toUtf8());
}

void StreamingDialog::startClient(const QByteArray &token)
{
    // The dialog parents the client, and stopStreaming releases it through deleteLater.
    tcpClient = new RelayTcpClient(this);
    tcpClient->setAccessToken(token);
    tcpClient->setEncrypted(m_settings.tls);
    connect(tcpClient, &RelayTcpClient::stateChanged, this, &StreamingDialog::onTcpStateChanged);
    connect(tcpClient, &RelayTcpClient::authenticated, this, &StreamingDialog::onTcpAuthenticated);
    connect(tcpClient, &RelayTcpClient::errorOccurred, this, &StreamingDialog::onTcpError);
    tcpClient->connectToHost(m_settings.host, m_settings.relayPort);
}

void StreamingDialog::onTcpStateChanged(RelayTcpClient::State state)
{
    switch (state) {
    case RelayTcpClient::Connecting:
        ui->txtUrl->setText(QStringLiteral("Connecting..."));
        break;
    case RelayTcpClient::Authenticating:
        ui->txtUrl->setText(QStringLiteral("Authenticating..."));
        break;
    case RelayTcpClient::Disconnected:
        // Clearing the QR code on a drop keeps a stale viewer link from being scanned.
        if (ui->chkEnableStreaming->isChecked()) {
            ui->txtUrl->setText(QStringLiteral("Disconnected"));
            clearQr();
        }
        break;
    default:
        break;
    }
}

void StreamingDialog::onTcpAuthenticated(const QString &clientId)
{
    viewerUrl = m_settings.viewerUrl(clientId);
    ui->txtUrl->setText(viewerUrl);
    ui->txtUrl->setCursorPosition(0);
    // The code is drawn to fit 160 px with a four-module quiet zone.
    ui->lblQRCode->setPixmap(QPixmap::fromImage(makeQrImage(viewerUrl, QrSide, 4)));
    ui->lblQRCode->show();
    // Room for the code below the link.
    if (height() < sizeHint().height())
        resize(width(), sizeHint().height());
    emit readyToStream();
}

void StreamingDialog::onTcpError(const QString &error)
{
    ui->txtUrl->setText(QStringLiteral("Error: %1").arg(error));
    clearQr();
}

void StreamingDialog::clearQr()
{
    ui->lblQRCode->hide();
    ui->lblQRCode->clear();
}

void StreamingDialog::sendData(const QByteArray &line)
{
    // Lines that arrive before authentication, or with no client, are dropped here rather than
    // reported as errors by the client.
    if (tcpClient && tcpClient->state() == RelayTcpClient::Authenticated)
        tcpClient->sendData(line);
}

void StreamingDialog::stopStreaming()
{
    m_waitingForToken = false;
    if (tcpClient) {
        // Detaching first keeps the client's final state change and error signals from writing
        // into the field that is cleared below.
        tcpClient->disconnect(this);
        tcpClient->disconnectFromHost();
        // deleteLater rather than delete, so a client still inside one of its own signal
        // emissions, such as through readyToStream, is not destroyed under it.
        tcpClient->deleteLater();
        tcpClient = nullptr;
    }
    viewerUrl.clear();
    ui->txtUrl->clear();
    clearQr();
}
