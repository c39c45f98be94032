#pragma once
#include "base/appsettings.h"
#include "ediabas/ediabasapidetect.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QPointer>
#include <QString>

#include <optional>

class DatabaseWorker;
class LoggingService;
class McpServer;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRunnerThread;
class QStackedWidget;
class QTimer;
class QToolButton;
class WebSocketServer;

// "Settings": the background services with their live state and start switches (Service page), and
// the EDIABAS implementation, remembered api64.dll and ECU folder (EDIABAS page). The dialog only asks
// for service actions through signals; the main window carries them out. Apply writes the settings
// and the ECU folder, then announces itself.
class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget *parent = nullptr);
    ~SettingsDialog() override;

    void setWebSocketServer(WebSocketServer *server);
    void setDatabaseWorker(DatabaseWorker *worker);
    void setRunnerThread(QRunnerThread *runner);
    void setLoggingService(LoggingService *service);
    // The running MCP server or null; the main window calls it again after each start or stop.
    void setMcpServer(McpServer *server);
    // Why the last MCP start failed; shown in its row while no server runs.
    void setMcpFailure(const QString &reason);
    // Where "Detect EDIABAS" looks; this machine's places unless set (tests set their own).
    void setDetectPlaces(const EdiabasApiDetect::Places &places) { m_detectPlaces = places; }

    struct ConnectionTest
    {
        bool claimed = false;
        QString claimError;
        int initResult = 0;
        int state = 0;
        QString errorText;
    };
    // Ends and reopens the session under an exclusive claim and reads its state; worker threads only.
    static ConnectionTest runConnectionTest(QRunnerThread *runner);

signals:
    void settingsApplied();
    void webSocketStartRequested(quint16 port);
    void webSocketStopRequested();
    void databaseStartRequested();
    void databaseStopRequested();
    void runnerStartRequested();
    void runnerStopRequested();
    void mcpStartRequested(quint16 port);
    void mcpStopRequested();
    // The connection test finished and its message was shown.
    void connectionTestFinished();
    // A new WebSocket access token was stored (or could not be); its message is shown.
    void webSocketTokenFinished(bool stored);
    void mcpTokenFinished(bool stored);

public slots:
    void apply();
    void onDetectEdiabasClicked();
    void onBrowseEcuPathClicked();
    void onRevealEcuPathClicked();
    void onMenuResetDefaults();
    void onMenuRevealApi64();
    void onMenuOpenIniLocation();
    void onMenuTestConnection();
    void onPollTimer();
    void onWsStartStop();
    void onDbStartStop();
    void onRunnerStartStop();
    void onWsApply();
    void onWsClientCountChanged(int count);
    void onRunnerStatusChanged(int status);
    // Makes a new 256-bit access token for WebSocket clients and stores it in the system keychain.
    void onWsNewToken();
    void onMcpStartStop();
    void onMcpApply();
    // The same for MCP clients ("Authorization: Bearer").
    void onMcpNewToken();

protected:
    // The status colours follow the look.
    void changeEvent(QEvent *event) override;

private:
    void buildServicePage(QWidget *page);
    void buildEdiabasPage(QWidget *page);
    void loadServiceSettings();
    // The keys of the Service page with the values shown.
    QList<AppSettings::Entry> serviceEntries() const;
    void loadEdiabasSettings();
    void onCategoryChanged(int row);
    void fitCategoryList();
    void onImplementationChanged();
    void onConfigureInterfaceClicked();
    void buildEdiabasMenu();
    void refreshEdiabas();
    void refreshLoadedDll();
    void refreshEcuPath();
    void refreshInterfaceInfo();
    bool saveEcuPath();
    void refreshWebSocketRow();
    void refreshWebSocketPort();
    void requestWebSocketStart(quint16 port);
    QString toneSheet(const QColor &colour) const;
    void refreshDatabaseRow();
    void refreshRunnerRow();
    void refreshLoggingRow();
    void refreshMcpRow();
    struct TokenWidgets
    {
        QPushButton *button = nullptr;
        QLineEdit *edit = nullptr;
        QLabel *message = nullptr;
    };
    // The button, the read-only field with a new token and the message below it, in rows 0..2.
    TokenWidgets addTokenWidgets(QGridLayout *layout, QWidget *row, const QString &prefix,
                                 const QString &tooltip);
    void storeNewToken(const QString &key, const TokenWidgets &widgets, const QString &serverName,
                       void (SettingsDialog::*finished)(bool));
    void showTestResult(const ConnectionTest &result);

    QListWidget *m_categoryList = nullptr;
    bool m_toneRefreshQueued = false;
    QStackedWidget *m_pageStack = nullptr;
    QToolButton *m_menuButton = nullptr;
    QPushButton *m_applyButton = nullptr;

    QCheckBox *m_wsCheck = nullptr;
    QLabel *m_wsStatus = nullptr;
    QPushButton *m_wsBtn = nullptr;
    QLineEdit *m_wsPortEdit = nullptr;
    QPushButton *m_wsApplyBtn = nullptr;
    QLabel *m_wsPortInUse = nullptr;
    QPushButton *m_wsTokenBtn = nullptr;
    QLineEdit *m_wsTokenEdit = nullptr;
    QLabel *m_wsTokenMessage = nullptr;
    QCheckBox *m_dbCheck = nullptr;
    QLabel *m_dbStatus = nullptr;
    QPushButton *m_dbBtn = nullptr;
    QCheckBox *m_runnerCheck = nullptr;
    QLabel *m_runnerStatus = nullptr;
    QPushButton *m_runnerBtn = nullptr;
    QLabel *m_loggingStatus = nullptr;
    QCheckBox *m_mcpCheck = nullptr;
    QLabel *m_mcpStatus = nullptr;
    QPushButton *m_mcpBtn = nullptr;
    QLineEdit *m_mcpPortEdit = nullptr;
    QPushButton *m_mcpApplyBtn = nullptr;
    TokenWidgets m_mcpToken;

    QComboBox *m_cmbImpl = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLineEdit *m_lineEcuPath = nullptr;
    QPushButton *m_btnBrowseEcuPath = nullptr;
    QPushButton *m_btnRevealEcuPath = nullptr;
    QLabel *m_ecuPathSourceLabel = nullptr;
    QLabel *m_interfaceValue = nullptr;
    QLabel *m_comPortValue = nullptr;
    QPushButton *m_btnConfigureInterface = nullptr;
    QLabel *m_loadedLabel = nullptr;
    QMenu *m_ediabasMenu = nullptr;
    QAction *m_testConnectionAction = nullptr;

    QPointer<WebSocketServer> m_wsServer;
    int m_wsClientCount = 0;
    bool m_wsRunning = false;
    bool m_wsStartRequested = false; // by this dialog, not answered yet
    quint64 m_wsStartsSeen = 0;      // the server's start count when it was asked
    bool m_mcpStartRequested = false;
    QString m_mcpFailure;
    QLabel *m_loggingLabel = nullptr;
    QPointer<DatabaseWorker> m_dbWorker;
    QPointer<QRunnerThread> m_runner;
    QPointer<LoggingService> m_loggingService;
    QPointer<McpServer> m_mcpServer;
    QString m_pendingDetectedPath;
    std::optional<EdiabasApiDetect::Places> m_detectPlaces;
    QString m_shownEcuPath;
    bool m_ediabasPageReady = false;
    QTimer *m_pollTimer = nullptr;
    QFutureWatcher<ConnectionTest> *m_testWatcher = nullptr;
};
