#pragma once
#include "plots/streaminglinesink.h"
#include "streaming/relaytcpclient.h"
#include "streaming/streamingsettings.h"

#include <QDialog>
#include <QString>

namespace Ui {
class StreamingDialog;
}

// Shares one plot window with a remote viewer: "Enable Streaming" connects to the relay with the
// token from the keychain, shows the viewer link and its QR code, and forwards the window's lines
// while the relay client is authenticated. Close only hides it; streaming goes on.
class StreamingDialog : public QDialog, public StreamingLineSink
{
    Q_OBJECT
public:
    // The keychain entry of the relay's access token.
    static constexpr const char *TokenKey = "streaming-token";
    static constexpr int QrSide = 160;

    explicit StreamingDialog(QWidget *parent = nullptr);
    ~StreamingDialog() override;

    void sendData(const QByteArray &line) override;
    void stopStreaming();

    RelayTcpClient *client() const { return tcpClient; }
    QString currentViewerUrl() const { return viewerUrl; }

signals:
    // Once per successful authentication: the next line should describe the stream.
    void readyToStream();

private slots:
    void on_chkEnableStreaming_toggled(bool checked);
    void onTcpStateChanged(RelayTcpClient::State state);
    void onTcpAuthenticated(const QString &clientId);
    void onTcpError(const QString &error);
    void applyToggleColor(bool checked);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyColors();
    void showSettings();
    void onSecretRead(const QString &key, const QString &value, int error, const QString &errorText);
    void startClient(const QByteArray &token);
    void clearQr();

    Ui::StreamingDialog *ui;
    RelayTcpClient *tcpClient = nullptr;
    QString viewerUrl;
    StreamingSettings m_settings;
    bool m_waitingForToken = false;
    bool m_applyingColors = false;
};
