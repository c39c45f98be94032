/*
 * A settings dialog with two pages chosen from a category list: one shows and controls the
 * background services, the other shows the EDIABAS library in use, its ECU file folder and its
 * interface. The dialog starts and stops nothing itself. It reads the state of the server, worker,
 * runner and logging objects handed to it by the set* methods and emits request signals; a
 * one-second poll timer plus a few signals keep each status row current. The EDIABAS page's menu
 * and contents are built the first time that page is shown. Apply writes all settings in one call,
 * then the ECU path into the loaded DLL's config file, and hides the dialog.
 */
#include "settingsdialog.h"

#include "base/appsettings.h"
#include "base/colorcontrast.h"
#include "base/klog.h"
#include "ecu/prgutils.h"
#include "ediabas/bmwediabasconfig.h"
#include "ediabas/ediabasapi.h"
#include "ediabas/ediabasapidetect.h"
#include "ediabas/ediabaslibconfig.h"
#include "ediabas/ediabasloader.h"
#include "ediabasconfig/bmwediabasconfigdialog.h"
#include "ediabasconfig/configdialogsupport.h"
#include "ediabasconfig/ediabaslibconfigdialog.h"
#include "jobs/ediabassessionclaim.h"
#include "jobs/jobqueue.h"
#include "jobs/qrunnerthread.h"
#include "recording/databaseworker.h"
#include "recording/loggingservice.h"
#include "remote/mcpserver.h"
#include "remote/remoteaccesspolicy.h"
#include "remote/secretstore.h"
#include "remote/websocketserver.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <memory>

using ConfigDialogSupport::ask;
using ConfigDialogSupport::showMessage;

namespace {

// Settings groups: the service rows store under kServices and kMcp, the EDIABAS page under
// kEdiabas.
const QString kServices = QStringLiteral("services");
const QString kEdiabas = QStringLiteral("ediabas");
const QString kMcp = QStringLiteral("mcp");
// Base status colours; toneSheet adjusts each one for contrast against the window colour before
// use.
const QColor kGreen(0x00, 0x80, 0x00);
const QColor kOrange(0xff, 0xa5, 0x00);
const QColor kGray(0x80, 0x80, 0x80);

QString implementationName(qint32 implementation)
{
    // Any implementation value other than the two known ones shows as "Unknown".
    switch (implementation) {
    case EdiabasLoader::Bmw:
        return QStringLiteral("BMW EDIABAS");
    case EdiabasLoader::EdiabasLib:
        return QStringLiteral("EdiabasLib");
    default:
        return QStringLiteral("Unknown");
    }
}

QString versionOrQuestionMark(const QString &version)
{
    return version.isEmpty() ? QStringLiteral("?") : version;
}

void openFolder(const QString &folder)
{
    // The result of openUrl is not checked.
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace

SettingsDialog::SettingsDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("Settings"));
    resize(760, 500);

    // Column 0 holds the category list and column 1 the page stack; row 1 holds the button row
    // across both columns.
    auto *grid = new QGridLayout(this);
    m_categoryList = new QListWidget(this);
    m_categoryList->setObjectName(QStringLiteral("categoryList"));
    m_categoryList->setMaximumWidth(160);
    m_pageStack = new QStackedWidget(this);
    m_pageStack->setObjectName(QStringLiteral("pageStack"));
    auto *pageService = new QWidget(m_pageStack);
    pageService->setObjectName(QStringLiteral("pageService"));
    auto *pageEdiabas = new QWidget(m_pageStack);
    pageEdiabas->setObjectName(QStringLiteral("pageEdiabas"));
    // The page order must match the category rows added below: row 0 is the service page, row 1
    // the EDIABAS page.
    m_pageStack->addWidget(pageService);
    m_pageStack->addWidget(pageEdiabas);
    grid->addWidget(m_categoryList, 0, 0);
    grid->addWidget(m_pageStack, 0, 1);

    auto *buttonRow = new QHBoxLayout;
    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    m_menuButton->setText(QStringLiteral("Menu"));
    m_menuButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // InstantPopup opens the menu on press once a menu is set; until then the button only emits
    // clicked.
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_applyButton = new QPushButton(QStringLiteral("Apply"), this);
    m_applyButton->setObjectName(QStringLiteral("applyButton"));
    buttonRow->addWidget(m_menuButton);
    buttonRow->addSpacerItem(new QSpacerItem(96, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonRow->addWidget(m_applyButton);
    grid->addLayout(buttonRow, 1, 0, 1, 2);

    // Both pages are built before any connect below, because the build methods create the buttons
    // those connects use.
    buildServicePage(pageService);
    buildEdiabasPage(pageEdiabas);

    m_categoryList->addItems({QStringLiteral("Service"), QStringLiteral("EDIABAS")});
    // Row 0 is set before currentRowChanged is connected, so onCategoryChanged does not run here
    // and the EDIABAS page stays unbuilt.
    m_categoryList->setCurrentRow(0);
    fitCategoryList();
    m_pageStack->setCurrentIndex(0);
    connect(m_categoryList, &QListWidget::currentRowChanged, this, &SettingsDialog::onCategoryChanged);
    // The menu is the EDIABAS page's and made when that page is first shown: before that, the
    // button shows the page and opens the menu.
    connect(m_menuButton, &QToolButton::clicked, this, [this] {
        // Once a menu is set, the button opens it by itself.
        if (m_ediabasMenu)
            return;
        // Switching the row runs onCategoryChanged, which builds the menu.
        m_categoryList->setCurrentRow(1);
        // The menu is opened on the next event loop pass, after this click has been handled.
        if (m_ediabasMenu)
            QTimer::singleShot(0, m_menuButton, &QToolButton::showMenu);
    });

    connect(m_applyButton, &QPushButton::clicked, this, &SettingsDialog::apply);
    connect(m_wsBtn, &QPushButton::clicked, this, &SettingsDialog::onWsStartStop);
    connect(m_wsApplyBtn, &QPushButton::clicked, this, &SettingsDialog::onWsApply);
    connect(m_wsTokenBtn, &QPushButton::clicked, this, &SettingsDialog::onWsNewToken);
    connect(m_dbBtn, &QPushButton::clicked, this, &SettingsDialog::onDbStartStop);
    connect(m_runnerBtn, &QPushButton::clicked, this, &SettingsDialog::onRunnerStartStop);
    connect(m_mcpBtn, &QPushButton::clicked, this, &SettingsDialog::onMcpStartStop);
    connect(m_mcpApplyBtn, &QPushButton::clicked, this, &SettingsDialog::onMcpApply);
    connect(m_mcpToken.button, &QPushButton::clicked, this, &SettingsDialog::onMcpNewToken);

    // The widgets get the stored values before the first poll reads them.
    loadServiceSettings();
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(1000);
    connect(m_pollTimer, &QTimer::timeout, this, &SettingsDialog::onPollTimer);
    m_pollTimer->start();

    // Fills the implementation combo and connects the EDIABAS page's buttons.
    loadEdiabasSettings();
    refreshWebSocketRow();
    // One refresh now, so the rows do not show "Unknown" until the first tick.
    onPollTimer();
}

SettingsDialog::~SettingsDialog()
{
    // Connections to objects that outlive the dialog are dropped first, so their signals stop
    // reaching it.
    if (m_wsServer)
        disconnect(m_wsServer, nullptr, this, nullptr);
    if (m_runner)
        disconnect(m_runner, nullptr, this, nullptr);
    // The watcher's finished handler would restore the override cursor; with that handler
    // disconnected, the cursor is restored here instead.
    if (m_testWatcher && m_testWatcher->isRunning()) {
        // The test holds the session claim; it ends by itself, nobody waits for its answer.
        m_testWatcher->disconnect(this);
        QApplication::restoreOverrideCursor();
    }
}

void SettingsDialog::buildServicePage(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    auto *fileRow = new QHBoxLayout;
    // Shows the settings file's path, read-only.
    fileRow->addWidget(new QLabel(QStringLiteral("Settings file:"), page));
    auto *fileEdit = new QLineEdit(page);
    fileEdit->setObjectName(QStringLiteral("settingsFileEdit"));
    fileEdit->setReadOnly(true);
    fileEdit->setText(AppSettings::instance().fileName());
    fileEdit->setToolTip(fileEdit->text());
    // Scrolls to the start so a long path shows its beginning.
    fileEdit->setCursorPosition(0);
    fileRow->addWidget(fileEdit, 1);
    layout->addLayout(fileRow);

    auto *box = new QGroupBox(QStringLiteral("Background Services"), page);
    auto *grid = new QGridLayout(box);
    grid->addWidget(new QLabel(QStringLiteral("<b>Service</b>"), box), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("<b>Status</b>"), box), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("<b>Action</b>"), box), 0, 2);

    // Adds one service row at grid row r. The first widget goes in column 0 and a new status
    // label, stored through status, in column 1. When button is non-null, a new button stored
    // through it goes in column 2.
    auto row = [box, grid](int r, QWidget *first, QLabel *&status, const char *statusName,
                           QPushButton **button, const char *buttonName, const QString &buttonText) {
        grid->addWidget(first, r, 0);
        status = new QLabel(QStringLiteral("○ Unknown"), box);
        status->setObjectName(QString::fromLatin1(statusName));
        status->setMinimumWidth(150);
        status->setWordWrap(true); // a failure's reason
        grid->addWidget(status, r, 1);
        if (button) {
            *button = new QPushButton(buttonText, box);
            (*button)->setObjectName(QString::fromLatin1(buttonName));
            (*button)->setMaximumWidth(72);
            grid->addWidget(*button, r, 2);
        }
    };
    m_wsCheck = new QCheckBox(QStringLiteral("WebSocket Server"), box);
    m_wsCheck->setObjectName(QStringLiteral("wsCheck"));
    // Row layout: 1 WebSocket, 2 its port row, 3 database, 4 runner, 5 logging, 6 MCP, 7 the MCP
    // port row.
    row(1, m_wsCheck, m_wsStatus, "wsStatus", &m_wsBtn, "wsBtn", QStringLiteral("Stop"));

    auto *wsPortRow = new QWidget(box);
    wsPortRow->setObjectName(QStringLiteral("wsPortRow"));
    auto *wsPortLayout = new QGridLayout(wsPortRow);
    // Indented 20 pixels under the WebSocket checkbox.
    wsPortLayout->setContentsMargins(20, 0, 0, 0);
    wsPortLayout->addWidget(new QLabel(QStringLiteral("Port:"), wsPortRow), 0, 0);
    m_wsPortEdit = new QLineEdit(wsPortRow);
    m_wsPortEdit->setObjectName(QStringLiteral("wsPortEdit"));
    m_wsPortEdit->setMaximumWidth(70);
    wsPortLayout->addWidget(m_wsPortEdit, 0, 1);
    m_wsApplyBtn = new QPushButton(QStringLiteral("Apply"), wsPortRow);
    m_wsApplyBtn->setObjectName(QStringLiteral("wsApplyBtn"));
    // 56 pixels at most, unless the font needs more for "Apply".
    m_wsApplyBtn->setMaximumWidth(qMax(56, m_wsApplyBtn->sizeHint().width()));
    wsPortLayout->addWidget(m_wsApplyBtn, 0, 2);
    // The WebSocket token widgets are kept in three fields; the MCP ones below are kept as a whole
    // TokenWidgets.
    const TokenWidgets ws = addTokenWidgets(
        wsPortLayout, wsPortRow, QStringLiteral("ws"),
        QStringLiteral(
            "Creates a new random token and stores it in the system keychain. Clients send it as ?token= or "
            "Authorization: Bearer. Needed when the server listens on an address other than 127.0.0.1."));
    m_wsTokenBtn = ws.button;
    m_wsTokenEdit = ws.edit;
    m_wsTokenMessage = ws.message;
    // The port the server listens on where it is not the one in the field (that one was taken).
    m_wsPortInUse = new QLabel(wsPortRow);
    m_wsPortInUse->setObjectName(QStringLiteral("wsPortInUse"));
    m_wsPortInUse->hide();
    // Column 4 is the column addTokenWidgets stretches.
    wsPortLayout->addWidget(m_wsPortInUse, 0, 4);
    // The "In use" label follows every keystroke in the port field.
    connect(m_wsPortEdit, &QLineEdit::textChanged, this, &SettingsDialog::refreshWebSocketPort);
    grid->addWidget(wsPortRow, 2, 0, 1, 3);

    m_dbCheck = new QCheckBox(QStringLiteral("Database Worker"), box);
    m_dbCheck->setObjectName(QStringLiteral("dbCheck"));
    row(3, m_dbCheck, m_dbStatus, "dbStatus", &m_dbBtn, "dbBtn", QStringLiteral("Stop"));
    m_runnerCheck = new QCheckBox(QStringLiteral("Job Runner"), box);
    m_runnerCheck->setObjectName(QStringLiteral("runnerCheck"));
    row(4, m_runnerCheck, m_runnerStatus, "runnerStatus", &m_runnerBtn, "runnerBtn", QStringLiteral("Pause"));
    // Logging has no checkbox and no button: it can only be shown, not switched.
    auto *loggingLabel = new QLabel(QStringLiteral("Logging"), box);
    m_loggingLabel = loggingLabel;
    loggingLabel->setObjectName(QStringLiteral("loggingLabel"));
    // Grey text, set again by changeEvent after a palette or style change.
    loggingLabel->setStyleSheet(toneSheet(kGray));
    // A null button pointer leaves column 2 empty in this row.
    row(5, loggingLabel, m_loggingStatus, "loggingStatus", nullptr, nullptr, QString());

    m_mcpCheck = new QCheckBox(QStringLiteral("MCP Server"), box);
    m_mcpCheck->setObjectName(QStringLiteral("mcpCheck"));
    m_mcpCheck->setToolTip(
        QStringLiteral("Model Context Protocol server. Lets external AI clients (Claude Desktop, "
                       "Cursor, etc.) call Korvu's diagnostic tools using your own AI "
                       "subscription."));
    row(6, m_mcpCheck, m_mcpStatus, "mcpStatus", &m_mcpBtn, "mcpBtn", QStringLiteral("Start"));
    auto *mcpPortRow = new QWidget(box);
    mcpPortRow->setObjectName(QStringLiteral("mcpPortRow"));
    auto *mcpPortLayout = new QGridLayout(mcpPortRow);
    mcpPortLayout->setContentsMargins(20, 0, 0, 0);
    mcpPortLayout->addWidget(new QLabel(QStringLiteral("Port:"), mcpPortRow), 0, 0);
    m_mcpPortEdit = new QLineEdit(mcpPortRow);
    m_mcpPortEdit->setObjectName(QStringLiteral("mcpPortEdit"));
    m_mcpPortEdit->setMaximumWidth(70);
    mcpPortLayout->addWidget(m_mcpPortEdit, 0, 1);
    m_mcpApplyBtn = new QPushButton(QStringLiteral("Apply"), mcpPortRow);
    m_mcpApplyBtn->setObjectName(QStringLiteral("mcpApplyBtn"));
    // Same width rule as the WebSocket Apply button.
    m_mcpApplyBtn->setMaximumWidth(qMax(56, m_mcpApplyBtn->sizeHint().width()));
    m_mcpApplyBtn->setToolTip(QStringLiteral("Save the port; a running MCP server restarts on it."));
    mcpPortLayout->addWidget(m_mcpApplyBtn, 0, 2);
    m_mcpToken = addTokenWidgets(
        mcpPortLayout, mcpPortRow, QStringLiteral("mcp"),
        QStringLiteral(
            "Creates a new random token and stores it in the system keychain. MCP clients send it as "
            "Authorization: Bearer. Needed when the server listens on an address other than 127.0.0.1."));
    grid->addWidget(mcpPortRow, 7, 0, 1, 3);
    // The status column takes the spare width.
    grid->setColumnStretch(1, 1);
    layout->addWidget(box);
    layout->addStretch(1);
}

void SettingsDialog::buildEdiabasPage(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    auto *box = new QGroupBox(QStringLiteral("EDIABAS Implementation"), page);
    auto *v = new QVBoxLayout(box);

    auto *intro =
        new QLabel(QStringLiteral("Korvu ships with EdiabasLib (api64.dll next to korvu.exe). Use the Menu > "
                                  "Detect EDIABAS installations to scan registry, environment and known "
                                  "install paths for other copies you can switch to manually."),
                   box);
    intro->setObjectName(QStringLiteral("ediabasIntroLabel"));
    intro->setWordWrap(true);
    v->addWidget(intro);

    auto *implRow = new QHBoxLayout;
    auto *lblImpl = new QLabel(QStringLiteral("Which EDIABAS implementation are you using?"), box);
    QFont bold = lblImpl->font();
    bold.setWeight(QFont::Bold);
    lblImpl->setFont(bold);
    // The combo's items, with their "ediabaslib" and "bmw" data, are added by loadEdiabasSettings.
    m_cmbImpl = new QComboBox(box);
    m_cmbImpl->setObjectName(QStringLiteral("cmbImpl"));
    m_cmbImpl->setToolTip(QStringLiteral(
        "Pick the api64.dll variant you have next to korvu.exe. This drives where Korvu reads ECU "
        "(.prg) files from: BMW reads C:\\EDIABAS\\Bin\\ediabas.ini EcuPath, EdiabasLib reads "
        "EdiabasLib.config EcuPath."));
    implRow->addWidget(lblImpl);
    implRow->addWidget(m_cmbImpl);
    implRow->addStretch(1);
    v->addLayout(implRow);

    m_statusLabel = new QLabel(QStringLiteral("No detection run yet"), box);
    m_statusLabel->setObjectName(QStringLiteral("ediabasStatusLabel"));
    m_statusLabel->setWordWrap(true);
    v->addWidget(m_statusLabel);

    auto *ecuGrid = new QGridLayout;
    ecuGrid->addWidget(new QLabel(QStringLiteral("ECU files path:"), box), 0, 0);
    // Filled by refreshEcuPath and written back only by saveEcuPath during Apply.
    m_lineEcuPath = new QLineEdit(box);
    m_lineEcuPath->setObjectName(QStringLiteral("lineEcuPath"));
    m_lineEcuPath->setToolTip(
        QStringLiteral("Folder containing .prg / .grp files. Edited value is written to the "
                       "loaded DLL's config file (EdiabasLib.config or ediabas.ini) when you "
                       "click Apply."));
    m_btnBrowseEcuPath = new QPushButton(QStringLiteral("Browse..."), box);
    m_btnBrowseEcuPath->setObjectName(QStringLiteral("btnBrowseEcuPath"));
    m_btnRevealEcuPath = new QPushButton(QStringLiteral("Open"), box);
    m_btnRevealEcuPath->setObjectName(QStringLiteral("btnRevealEcuPath"));
    m_btnRevealEcuPath->setToolTip(QStringLiteral("Open the ECU folder in Explorer"));
    ecuGrid->addWidget(m_lineEcuPath, 0, 1);
    ecuGrid->addWidget(m_btnBrowseEcuPath, 0, 2);
    ecuGrid->addWidget(m_btnRevealEcuPath, 0, 3);
    // Names the config file the path was read from, or says that none was found.
    m_ecuPathSourceLabel = new QLabel(QStringLiteral("(source: unknown)"), box);
    m_ecuPathSourceLabel->setObjectName(QStringLiteral("ecuPathSourceLabel"));
    QFont italic = m_ecuPathSourceLabel->font();
    italic.setPointSize(9);
    italic.setItalic(true);
    m_ecuPathSourceLabel->setFont(italic);
    m_ecuPathSourceLabel->setStyleSheet(QStringLiteral("color: palette(text);"));
    m_ecuPathSourceLabel->setWordWrap(true);
    ecuGrid->addWidget(m_ecuPathSourceLabel, 1, 1, 1, 3);
    ecuGrid->setColumnStretch(1, 1);
    v->addLayout(ecuGrid);

    auto *ifGrid = new QGridLayout;
    ifGrid->addWidget(new QLabel(QStringLiteral("Interface:"), box), 0, 0);
    // Filled by refreshInterfaceInfo, as is the COM port label below.
    m_interfaceValue = new QLabel(QStringLiteral("(unknown)"), box);
    m_interfaceValue->setObjectName(QStringLiteral("lblInterfaceValue"));
    m_interfaceValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_btnConfigureInterface = new QPushButton(QStringLiteral("Configure..."), box);
    m_btnConfigureInterface->setObjectName(QStringLiteral("btnConfigureInterface"));
    m_btnConfigureInterface->setToolTip(
        QStringLiteral("Opens the configurator for the currently-loaded EDIABAS "
                       "implementation (EdiabasLib or BMW EDIABAS)."));
    ifGrid->addWidget(m_interfaceValue, 0, 1);
    ifGrid->addWidget(m_btnConfigureInterface, 0, 2);
    ifGrid->addWidget(new QLabel(QStringLiteral("COM port:"), box), 1, 0);
    m_comPortValue = new QLabel(QStringLiteral("(n/a)"), box);
    m_comPortValue->setObjectName(QStringLiteral("lblComPortValue"));
    m_comPortValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ifGrid->addWidget(m_comPortValue, 1, 1, 1, 2);
    ifGrid->setColumnStretch(1, 1);
    v->addLayout(ifGrid);

    // Filled by refreshLoadedDll.
    m_loadedLabel = new QLabel(QStringLiteral("Currently loaded: (unknown)"), box);
    m_loadedLabel->setObjectName(QStringLiteral("ediabasLoadedLabel"));
    m_loadedLabel->setWordWrap(true);
    m_loadedLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_loadedLabel->setStyleSheet(
        QStringLiteral("QLabel { color: palette(text); background: palette(base); border: 1px solid ; }"));
    v->addWidget(m_loadedLabel);

    layout->addWidget(box);
    layout->addStretch(1);
}

void SettingsDialog::loadServiceSettings()
{
    AppSettings &s = AppSettings::instance();
    // Defaults when nothing is stored: WebSocket enabled on port 33333, database and runner on,
    // MCP off on port 13721.
    m_wsCheck->setChecked(s.value(kServices, QStringLiteral("websocket/enabled"), true).toBool());
    m_wsPortEdit->setText(
        QString::number(s.value(kServices, QStringLiteral("websocket/port"), 33333).toInt()));
    m_dbCheck->setChecked(s.value(kServices, QStringLiteral("database/enabled"), true).toBool());
    m_runnerCheck->setChecked(s.value(kServices, QStringLiteral("runner/autostart"), true).toBool());
    m_mcpCheck->setChecked(s.value(kMcp, QStringLiteral("enabled"), false).toBool());
    m_mcpPortEdit->setText(QString::number(s.value(kMcp, QStringLiteral("httpPort"), 13721).toInt()));
}

QList<AppSettings::Entry> SettingsDialog::serviceEntries() const
{
    // The six service values as the widgets show them. Port text is read with toInt, which gives 0
    // for anything that is not a number.
    return {{kServices, QStringLiteral("websocket/enabled"), m_wsCheck->isChecked()},
            {kServices, QStringLiteral("websocket/port"), m_wsPortEdit->text().toInt()},
            {kServices, QStringLiteral("database/enabled"), m_dbCheck->isChecked()},
            {kServices, QStringLiteral("runner/autostart"), m_runnerCheck->isChecked()},
            {kMcp, QStringLiteral("enabled"), m_mcpCheck->isChecked()},
            {kMcp, QStringLiteral("httpPort"), m_mcpPortEdit->text().toInt()}};
}

void SettingsDialog::setWebSocketServer(WebSocketServer *server)
{
    // Only the old server's clientCountChanged is disconnected before the new server is attached.
    if (m_wsServer)
        disconnect(m_wsServer, &WebSocketServer::clientCountChanged, this,
                   &SettingsDialog::onWsClientCountChanged);
    m_wsServer = server;
    // Queued, because the server may emit from its own thread; the slot then runs in the dialog's
    // thread.
    if (m_wsServer)
        connect(m_wsServer, &WebSocketServer::clientCountChanged, this,
                &SettingsDialog::onWsClientCountChanged, Qt::QueuedConnection);
    // A server that was never started (disabled, refused its address, port taken) shows as stopped.
    m_wsRunning = server != nullptr && server->listeningPort() != 0;
    // The baseline for "answered" in refreshWebSocketRow: only starts counted after this value
    // answer a request.
    m_wsStartsSeen = server ? server->startCount() : 0;
    // A new server cancels any start the dialog was waiting for.
    m_wsStartRequested = false;
    // A running server ticks the box, so after Apply it also starts with the program.
    if (m_wsRunning)
        m_wsCheck->setChecked(true);
    // The client count comes from the server itself; onWsClientCountChanged updates it afterwards.
    m_wsClientCount = server ? server->clientCount() : 0;
    refreshWebSocketRow();
}

// A status colour readable on the dialog's background in every look.
QString SettingsDialog::toneSheet(const QColor &colour) const
{
    // The colour goes through ColorContrast::readableOn against the current window colour, so the
    // same base tone can come out differently in light and dark looks.
    return QStringLiteral("color: %1;")
        .arg(ColorContrast::readableOn(colour, palette().color(QPalette::Window)).name());
}

void SettingsDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // Once the look has settled: a new look sets the style, the palette and the sheet one after
    // the other.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && m_wsStatus &&
        !m_toneRefreshQueued) {
        // m_wsStatus is null until buildServicePage has run, and the flag keeps several events in
        // a row down to one deferred refresh.
        m_toneRefreshQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_toneRefreshQueued = false;
            // Every tone is recomputed against the new window colour.
            m_loggingLabel->setStyleSheet(toneSheet(kGray));
            refreshWebSocketRow();
            onPollTimer();
        });
    }
    // A new font or style changes the text width the category list needs.
    if ((event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) && m_categoryList)
        fitCategoryList();
}

// The server's own state: listening, a start asked for and not answered yet, or stopped with the
// reason of the last failed start.
void SettingsDialog::refreshWebSocketPort()
{
    // 0 when there is no server or it is not listening.
    const quint16 inUse = m_wsServer ? m_wsServer->listeningPort() : 0;
    // Example: field text "33334" while the server listens on 33333 shows "In use: 33333";
    // matching text hides the label.
    const bool other = inUse != 0 && m_wsPortEdit->text().trimmed() != QString::number(inUse);
    m_wsPortInUse->setText(other ? QStringLiteral("In use: %1").arg(inUse) : QString());
    m_wsPortInUse->setVisible(other);
}

void SettingsDialog::refreshWebSocketRow()
{
    refreshWebSocketPort();
    const bool listening = m_wsServer && m_wsServer->listeningPort() != 0;
    // startCount grows each time the server tries a start, and a request stores the current count
    // in m_wsStartsSeen. With 2 stored, a count of 3 means the server has answered. Without a
    // server, every request counts as answered.
    const bool answered = !m_wsServer || m_wsServer->startCount() > m_wsStartsSeen;
    // Listening after an answer, or still listening while a restart on a new port is pending,
    // shows as running.
    if (listening && (answered || m_wsRunning)) {
        if (m_wsStartRequested)
            m_wsCheck->setChecked(true); // started by the user: runs, and starts with the program
        m_wsRunning = true;
        m_wsStartRequested = false;
        // Reads "1 client", otherwise "N clients", including 0.
        m_wsStatus->setText(QStringLiteral("● %1 client%2")
                                .arg(m_wsClientCount)
                                .arg(m_wsClientCount == 1 ? QString() : QStringLiteral("s")));
        m_wsStatus->setToolTip(QStringLiteral("Listening on port %1").arg(m_wsServer->listeningPort()));
        m_wsStatus->setStyleSheet(toneSheet(kGreen));
        m_wsBtn->setText(QStringLiteral("Stop"));
        return;
    }
    // A start was asked for, is not answered and is not listening yet; the button stays "Stop" so
    // the request can be withdrawn.
    if (m_wsRunning && m_wsStartRequested && !answered) {
        m_wsStatus->setText(QStringLiteral("○ Starting..."));
        m_wsStatus->setToolTip(QString());
        m_wsStatus->setStyleSheet(toneSheet(kOrange));
        m_wsBtn->setText(QStringLiteral("Stop"));
        return;
    }
    if (m_wsRunning && !listening && answered) {
        m_wsRunning = false; // the start failed, or the server stopped by itself
        m_wsStartRequested = false;
    }
    // A failed start's reason is shown only while the row is not running.
    const QString error = m_wsServer && !m_wsRunning ? m_wsServer->lastError() : QString();
    m_wsStatus->setText(error.isEmpty() ? QStringLiteral("○ Stopped")
                                        : QStringLiteral("○ Not running: %1").arg(error));
    m_wsStatus->setToolTip(error);
    m_wsStatus->setStyleSheet(toneSheet(kGray));
    m_wsBtn->setText(m_wsRunning ? QStringLiteral("Stop") : QStringLiteral("Start"));
}

void SettingsDialog::requestWebSocketStart(quint16 port)
{
    // Snapshot taken before the request, so only a start after this one counts as its answer.
    m_wsStartsSeen = m_wsServer ? m_wsServer->startCount() : 0;
    m_wsStartRequested = true;
    // Shown as running at once; refreshWebSocketRow turns this into "Starting...", running or
    // failed as the server answers.
    m_wsRunning = true;
    emit webSocketStartRequested(port);
    // The answer comes from the server's thread: looked at soon, then with every poll.
    QTimer::singleShot(300, this, [this] { refreshWebSocketRow(); });
}

void SettingsDialog::onWsStartStop()
{
    // A stop updates the row at once, without waiting for the server.
    if (m_wsRunning) {
        emit webSocketStopRequested();
        m_wsRunning = false;
        m_wsStartRequested = false;
        // Unticked, so once applied the server also stays off at the next program start.
        m_wsCheck->setChecked(false);
        m_wsStatus->setText(QStringLiteral("○ Stopped"));
        m_wsStatus->setToolTip(QString());
        m_wsStatus->setStyleSheet(toneSheet(kGray));
        m_wsBtn->setText(QStringLiteral("Start"));
        return;
    }
    // Empty or non-numeric text gives 0, which falls back to 33333, the same default as
    // loadServiceSettings.
    quint16 port = quint16(m_wsPortEdit->text().toUInt());
    if (port == 0)
        port = 33333;
    requestWebSocketStart(port);
    refreshWebSocketRow();
}

// Saves the port; a running server moves to it at once.
void SettingsDialog::onWsApply()
{
    // The port is saved at once, without Apply and whether or not the server runs.
    AppSettings::instance().setValue(kServices, QStringLiteral("websocket/port"),
                                     m_wsPortEdit->text().toInt());
    const quint16 port = quint16(m_wsPortEdit->text().toUInt());
    // Only a listening server is restarted, and only for a different non-zero port; otherwise the
    // saved port is used at the next start.
    if (!m_wsServer || m_wsServer->listeningPort() == 0 || port == 0 || port == m_wsServer->listeningPort())
        return;
    // Stop first, then a start on the new port.
    emit webSocketStopRequested();
    requestWebSocketStart(port);
    refreshWebSocketRow();
}

void SettingsDialog::onWsClientCountChanged(int count)
{
    // Counts arrive through the queued connection made in setWebSocketServer.
    m_wsClientCount = count;
    refreshWebSocketRow();
}

void SettingsDialog::onWsNewToken()
{
    // The three WebSocket fields are put back together into one TokenWidgets for storeNewToken.
    storeNewToken(QLatin1String(SecretStore::WebSocketTokenKey),
                  {m_wsTokenBtn, m_wsTokenEdit, m_wsTokenMessage}, QStringLiteral("WebSocket server"),
                  &SettingsDialog::webSocketTokenFinished);
}

void SettingsDialog::onMcpNewToken()
{
    storeNewToken(QLatin1String(McpServer::TokenKey), m_mcpToken, QStringLiteral("MCP server"),
                  &SettingsDialog::mcpTokenFinished);
}

SettingsDialog::TokenWidgets SettingsDialog::addTokenWidgets(QGridLayout *layout, QWidget *row,
                                                             const QString &prefix, const QString &tooltip)
{
    // Places the token controls in a port row's grid: the button in column 3 of row 0, a hidden
    // read-only edit in row 1 and a hidden message in row 2, both spanning all five columns.
    // Object names get the prefix, for example "wsTokenBtn".
    TokenWidgets w;
    w.button = new QPushButton(QStringLiteral("New access token"), row);
    w.button->setObjectName(prefix + QStringLiteral("TokenBtn"));
    w.button->setToolTip(tooltip);
    layout->addWidget(w.button, 0, 3);
    // Column 4 takes the row's spare width.
    layout->setColumnStretch(4, 1);
    w.edit = new QLineEdit(row);
    w.edit->setObjectName(prefix + QStringLiteral("TokenEdit"));
    w.edit->setReadOnly(true);
    w.edit->setVisible(false);
    layout->addWidget(w.edit, 1, 0, 1, 5);
    w.message = new QLabel(row);
    w.message->setObjectName(prefix + QStringLiteral("TokenMessage"));
    w.message->setWordWrap(true);
    w.message->setVisible(false);
    layout->addWidget(w.message, 2, 0, 1, 5);
    return w;
}

void SettingsDialog::storeNewToken(const QString &key, const TokenWidgets &w, const QString &serverName,
                                   void (SettingsDialog::*finished)(bool))
{
    // The token is made before the write, so the same value can be shown once the keychain
    // confirms it.
    const QString token = RemoteAccessPolicy::newToken();
    SecretStore *store = SecretStore::instance();
    // Disabled until the keychain answers, so each button has at most one write in flight.
    w.button->setEnabled(false);
    w.message->setText(QStringLiteral("Storing a new token in the system keychain..."));
    w.message->setVisible(true);
    // Shared so the lambda can hold, and later break, its own connection.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        store, &SecretStore::secretWritten, this,
        [this, key, w, serverName, finished, token, connection](const QString &written, int error,
                                                                const QString &errorText) {
            // The store reports writes for every key; answers for other keys are ignored and the
            // connection stays.
            if (written != key)
                return;
            // One answer per request: the handler removes itself.
            disconnect(*connection);
            w.button->setEnabled(true);
            const bool stored = error == SecretStore::NoError;
            if (stored) {
                // The token is shown and selected only once stored, so it can be copied to
                // clients.
                w.edit->setText(token);
                w.edit->setVisible(true);
                w.edit->selectAll();
                w.message->setText(
                    QStringLiteral("New access token stored in the system keychain. Give it to your "
                                   "clients; it takes effect at the next start of the %1.")
                        .arg(serverName));
            } else {
                w.edit->clear();
                w.edit->setVisible(false);
                w.message->setText(QStringLiteral("The token could not be stored: %1. The server keeps "
                                                  "listening on 127.0.0.1 only.")
                                       .arg(SecretStore::describe(error, errorText)));
            }
            // Calls webSocketTokenFinished or mcpTokenFinished through the member pointer, with
            // the outcome.
            emit(this->*finished)(stored);
        });
    // The write starts after the connection is made, so even an answer emitted during write is
    // caught.
    store->write(key, token);
}

void SettingsDialog::setMcpServer(McpServer *server)
{
    m_mcpServer = server;
    // A server that runs is ticked: the box does not say "off" beside a running server.
    if (server && server->isRunning()) {
        // A running server makes an earlier failure reason stale.
        m_mcpFailure.clear();
        m_mcpCheck->setChecked(true);
    }
    refreshMcpRow();
}

void SettingsDialog::setMcpFailure(const QString &reason)
{
    // An empty reason only clears the text; a pending start stays pending.
    m_mcpFailure = reason;
    if (!reason.isEmpty())
        m_mcpStartRequested = false; // answered: it did not start
    refreshMcpRow();
}

void SettingsDialog::refreshMcpRow()
{
    // A running server takes precedence over any pending request or failure text.
    if (m_mcpServer && m_mcpServer->isRunning()) {
        if (m_mcpStartRequested)
            m_mcpCheck->setChecked(true); // started by the user: runs, and starts with the program
        m_mcpStartRequested = false;
        // The status shows the server's url.
        m_mcpStatus->setText(QStringLiteral("● ") + m_mcpServer->url());
        m_mcpStatus->setToolTip(QString());
        m_mcpStatus->setStyleSheet(toneSheet(kGreen));
        m_mcpBtn->setText(QStringLiteral("Stop"));
        return;
    }
    // Asked for and not yet failed: shown as starting, with the button left at "Start".
    if (m_mcpStartRequested && m_mcpFailure.isEmpty()) {
        m_mcpStatus->setText(QStringLiteral("○ Starting..."));
        m_mcpStatus->setToolTip(QString());
        m_mcpStatus->setStyleSheet(toneSheet(kOrange));
        m_mcpBtn->setText(QStringLiteral("Start"));
        return;
    }
    // Stopped, or not running with the reason given to setMcpFailure.
    m_mcpStatus->setText(m_mcpFailure.isEmpty() ? QStringLiteral("○ Stopped")
                                                : QStringLiteral("○ Not running: %1").arg(m_mcpFailure));
    m_mcpStatus->setToolTip(m_mcpFailure);
    m_mcpStatus->setStyleSheet(toneSheet(kGray));
    m_mcpBtn->setText(QStringLiteral("Start"));
}

void SettingsDialog::onMcpStartStop()
{
    // A stop only unticks the box and asks; the row changes when the next refresh sees the server
    // stopped.
    if (m_mcpServer && m_mcpServer->isRunning()) {
        m_mcpCheck->setChecked(false);
        m_mcpStartRequested = false;
        emit mcpStopRequested();
        return;
    }
    quint16 port = quint16(m_mcpPortEdit->text().toUInt());
    // Empty or non-numeric text falls back to 13721, the same default as loadServiceSettings.
    if (port == 0)
        port = 13721;
    m_mcpFailure.clear();
    m_mcpStartRequested = true;
    // Shown as starting before the request goes out, so an answer that arrives during the emit is
    // the last to set the row.
    refreshMcpRow();
    emit mcpStartRequested(port);
}

// Saves the port; a running server moves to it at once.
void SettingsDialog::onMcpApply()
{
    // Saved at once, as with the WebSocket port.
    AppSettings::instance().setValue(kMcp, QStringLiteral("httpPort"), m_mcpPortEdit->text().toInt());
    const quint16 port = quint16(m_mcpPortEdit->text().toUInt());
    // Its last start failed (the port was taken): the new port is tried at once, and the old
    // reason goes.
    if ((!m_mcpServer || !m_mcpServer->isRunning()) && !m_mcpFailure.isEmpty() && port != 0) {
        // Example: a start on 13721 failed with a reason, then the user types 13722 and applies. A
        // start on 13722 is requested without a stop, since nothing runs.
        m_mcpFailure.clear();
        m_mcpStartRequested = true;
        refreshMcpRow();
        emit mcpStartRequested(port);
        return;
    }
    // Otherwise only a running server is restarted, and only for a different non-zero port.
    if (!m_mcpServer || !m_mcpServer->isRunning() || port == 0 || port == m_mcpServer->port())
        return;
    // Stop, then a start on the new port.
    emit mcpStopRequested();
    m_mcpFailure.clear();
    m_mcpStartRequested = true;
    refreshMcpRow();
    emit mcpStartRequested(port);
}

void SettingsDialog::setDatabaseWorker(DatabaseWorker *worker)
{
    // Polling picks up the worker's state every second after this first refresh.
    m_dbWorker = worker;
    refreshDatabaseRow();
}

void SettingsDialog::setRunnerThread(QRunnerThread *runner)
{
    // statusChanged refreshes the runner row at once, between polls.
    if (m_runner)
        disconnect(m_runner, &QRunnerThread::statusChanged, this, &SettingsDialog::onRunnerStatusChanged);
    m_runner = runner;
    if (m_runner)
        connect(m_runner, &QRunnerThread::statusChanged, this, &SettingsDialog::onRunnerStatusChanged);
    refreshRunnerRow();
}

void SettingsDialog::setLoggingService(LoggingService *service)
{
    // The logging row shows only whether a service was given.
    m_loggingService = service;
    refreshLoggingRow();
}

void SettingsDialog::onPollTimer()
{
    // The servers, worker and runner change state outside the dialog, mostly without a signal
    // here, so all five rows are recomputed every second.
    refreshWebSocketRow();
    refreshDatabaseRow();
    refreshRunnerRow();
    refreshLoggingRow();
    refreshMcpRow();
}

void SettingsDialog::refreshDatabaseRow()
{
    // No worker and a stop already requested both show as stopped, with a Start button.
    if (!m_dbWorker || m_dbWorker->isStopRequested()) {
        m_dbStatus->setText(QStringLiteral("○ Stopped"));
        m_dbStatus->setToolTip(QString());
        m_dbStatus->setStyleSheet(toneSheet(kGray));
        m_dbBtn->setText(QStringLiteral("Start"));
        return;
    }
    const qint64 count = m_dbWorker->queueCount();
    m_dbBtn->setText(QStringLiteral("Stop"));
    if (m_dbWorker->isDatabaseFailing()) {
        // What the status bar says: nothing reaches the file while the queue fills.
        QString path = m_dbWorker->currentDatabasePath();
        // The file in use, or the day's file when currentDatabasePath is empty.
        if (path.isEmpty())
            path = m_dbWorker->dayDatabasePath();
        // The count is the queue still waiting to be written.
        m_dbStatus->setText(QStringLiteral("● Paused: cannot write %1  queue: %2")
                                .arg(QFileInfo(path).fileName())
                                .arg(count));
        m_dbStatus->setToolTip(
            QStringLiteral("Job recording paused: cannot write %1").arg(QDir::toNativeSeparators(path)));
        // A red tone, adjusted for contrast like the other tones.
        const QColor red =
            ColorContrast::readableOn(QColor(0xd0, 0x20, 0x20), palette().color(QPalette::Window));
        m_dbStatus->setStyleSheet(QStringLiteral("color: %1;").arg(red.name()));
        return;
    }
    m_dbStatus->setToolTip(QString());
    m_dbStatus->setText(QStringLiteral("● Running  queue: %1").arg(count));
    // Example: 101 queued entries show orange; 100 or fewer show green.
    m_dbStatus->setStyleSheet(toneSheet(count > 100 ? kOrange : kGreen));
}

void SettingsDialog::refreshRunnerRow()
{
    // The job count comes from the queue itself, so it shows even without a runner.
    const int jobs = JobQueue::instance()->count();
    // No runner shows the same as a paused one.
    if (!m_runner || m_runner->isPaused()) {
        m_runnerStatus->setText(QStringLiteral("○ Paused  (%1 jobs)").arg(jobs));
        m_runnerStatus->setStyleSheet(toneSheet(kGray));
        m_runnerBtn->setText(QStringLiteral("Resume"));
        return;
    }
    m_runnerStatus->setText(QStringLiteral("● Running  (%1 jobs)").arg(jobs));
    m_runnerStatus->setStyleSheet(toneSheet(kGreen));
    m_runnerBtn->setText(QStringLiteral("Pause"));
}

void SettingsDialog::refreshLoggingRow()
{
    if (m_loggingService) {
        m_loggingStatus->setText(QStringLiteral("● Ready"));
        m_loggingStatus->setStyleSheet(toneSheet(kGreen));
    } else {
        m_loggingStatus->setText(QStringLiteral("○ Not available"));
        m_loggingStatus->setStyleSheet(toneSheet(kGray));
    }
}

void SettingsDialog::onDbStartStop()
{
    // Chooses the request from the current state; the row follows at the next poll.
    if (!m_dbWorker || m_dbWorker->isStopRequested())
        emit databaseStartRequested();
    else
        emit databaseStopRequested();
}

void SettingsDialog::onRunnerStartStop()
{
    // Chooses the request from the current state; statusChanged or the next poll updates the row.
    if (!m_runner || m_runner->isPaused())
        emit runnerStartRequested();
    else
        emit runnerStopRequested();
}

void SettingsDialog::onRunnerStatusChanged(int)
{
    refreshRunnerRow();
}

void SettingsDialog::apply()
{
    AppSettings &s = AppSettings::instance();
    QStringList failed;
    // The whole set at once: a process ended during Apply leaves the old settings or the new ones.
    const QList<AppSettings::Entry> entries =
        QList<AppSettings::Entry>{
            {kEdiabas, QStringLiteral("detectedPath"), m_pendingDetectedPath},
            {kEdiabas, QStringLiteral("implementation"), m_cmbImpl->currentData().toString()}} +
        serviceEntries();
    // setValues reports only success or failure, so on failure every key of the set is listed.
    if (!s.setValues(entries)) {
        for (const AppSettings::Entry &e : entries)
            failed << e.group + QLatin1Char('/') + e.key;
    }
    if (!failed.isEmpty()) {
        // The dialog stays open so the user can try again.
        showMessage(
            this, QMessageBox::Warning, QStringLiteral("Settings"),
            QStringLiteral("The settings could not be saved to %1:\n%2\n\nCheck that the file and its "
                           "folder are writable.")
                .arg(QDir::toNativeSeparators(s.fileName()), failed.join(QStringLiteral(", "))));
        return;
    }
    // A declined or failed ECU path write leaves the dialog open, with the settings above already
    // saved.
    if (!saveEcuPath())
        return;
    // ECU lookups pick up the path that may just have been written.
    PRGUtils::refreshEcuPath();
    emit settingsApplied();
    // Hidden rather than closed, so the dialog object and its service connections stay.
    hide();
}

// ---- EDIABAS page ----

void SettingsDialog::loadEdiabasSettings()
{
    AppSettings &s = AppSettings::instance();
    // The remembered path is held as pending text; only apply writes it.
    m_pendingDetectedPath = s.value(kEdiabas, QStringLiteral("detectedPath"), QString()).toString();
    {
        // No currentIndexChanged leaves the combo while items are added and the stored choice
        // selected; onImplementationChanged is connected only afterwards.
        const QSignalBlocker block(m_cmbImpl);
        m_cmbImpl->addItem(QStringLiteral("EdiabasLib (api64.dll next to korvu.exe)"),
                           QStringLiteral("ediabaslib"));
        m_cmbImpl->addItem(QStringLiteral("BMW EDIABAS (C:\\EDIABAS\\Bin)"), QStringLiteral("bmw"));
        const QString stored =
            s.value(kEdiabas, QStringLiteral("implementation"), QStringLiteral("ediabaslib"))
                .toString()
                .toLower();
        // The stored value is lowercased, and an unknown value selects index 0, the "ediabaslib"
        // entry.
        const int index = m_cmbImpl->findData(stored);
        m_cmbImpl->setCurrentIndex(index < 0 ? 0 : index);
    }
    connect(m_btnBrowseEcuPath, &QPushButton::clicked, this, &SettingsDialog::onBrowseEcuPathClicked);
    connect(m_btnRevealEcuPath, &QPushButton::clicked, this, &SettingsDialog::onRevealEcuPathClicked);
    connect(m_cmbImpl, &QComboBox::currentIndexChanged, this, &SettingsDialog::onImplementationChanged);
    connect(m_btnConfigureInterface, &QPushButton::clicked, this,
            &SettingsDialog::onConfigureInterfaceClicked);
}

void SettingsDialog::fitCategoryList()
{
    // Wide enough for its longest entry in the current font, within its 160 pixels.
    const int frame = 2 * m_categoryList->frameWidth();
    // Example: a column hint of 90 with a frame width of 1 wants 90 + 2 + 8 = 100 pixels; a hint
    // of 170 is held at the 160 maximum.
    const int wanted = m_categoryList->sizeHintForColumn(0) + frame + 8;
    m_categoryList->setMinimumWidth(std::min(wanted, m_categoryList->maximumWidth()));
}

void SettingsDialog::onCategoryChanged(int row)
{
    // Stack index and list row must stay in the same order.
    m_pageStack->setCurrentIndex(row);
    // Built once, the first time row 1 is shown; the menu button's handler relies on the menu
    // existing after this.
    if (row == 1 && !m_ediabasPageReady) {
        buildEdiabasMenu();
        refreshEdiabas();
        m_ediabasPageReady = true;
    }
}

void SettingsDialog::buildEdiabasMenu()
{
    // Whether each configure entry is enabled is decided here, once, and is not checked again when
    // a DLL is loaded later.
    m_ediabasMenu = new QMenu(this);
    m_ediabasMenu->setToolTipsVisible(true);
    m_ediabasMenu->addAction(QStringLiteral("Detect EDIABAS installations..."), this,
                             &SettingsDialog::onDetectEdiabasClicked);
    QAction *lib = m_ediabasMenu->addAction(QStringLiteral("Configure EdiabasLib..."), this, [this] {
        // Modal; the page is refreshed after it closes, since the dialog can change the config
        // files.
        EdiabasLibConfigDialog dialog(this);
        dialog.exec();
        refreshEdiabas();
    });
    if (!EdiabasLibConfig().isAvailable()) {
        lib->setEnabled(false);
        lib->setToolTip(
            QStringLiteral("Available only when the loaded api64.dll is EdiabasLib. Run a job first to "
                           "load the DLL, or switch to EdiabasLib."));
    }
    QAction *bmw = m_ediabasMenu->addAction(QStringLiteral("Configure BMW EDIABAS..."), this, [this] {
        BmwEdiabasConfigDialog dialog(this);
        dialog.exec();
        refreshEdiabas();
    });
    if (!BmwEdiabasConfig().isAvailable()) {
        bmw->setEnabled(false);
        bmw->setToolTip(
            QStringLiteral("Available only when the loaded api64.dll is BMW EDIABAS. Run a job first to "
                           "load the DLL, or switch to BMW EDIABAS."));
    }
    // Kept so onMenuTestConnection can disable it while a test runs.
    m_testConnectionAction = m_ediabasMenu->addAction(QStringLiteral("Test connection"), this,
                                                      &SettingsDialog::onMenuTestConnection);
    m_ediabasMenu->addSeparator();
    m_ediabasMenu->addAction(QStringLiteral("Reveal selected api64.dll in Explorer"), this,
                             &SettingsDialog::onMenuRevealApi64);
    m_ediabasMenu->addAction(QStringLiteral("Open ediabas.ini location"), this,
                             &SettingsDialog::onMenuOpenIniLocation);
    m_ediabasMenu->addSeparator();
    m_ediabasMenu->addAction(QStringLiteral("Forget remembered detected path"), this,
                             &SettingsDialog::onMenuResetDefaults);
    // From now on, the menu button pops up this menu.
    m_menuButton->setMenu(m_ediabasMenu);
}

void SettingsDialog::refreshEdiabas()
{
    // Each part reads the loaded DLL again, so the page shows the process's current state.
    refreshLoadedDll();
    refreshEcuPath();
    refreshInterfaceInfo();
}

void SettingsDialog::refreshLoadedDll()
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    // Nothing is loaded until an EDIABAS call has been made in this process.
    if (!info.loaded) {
        m_loadedLabel->setText(QStringLiteral("Currently loaded: (api64.dll not loaded into this process)"));
        m_loadedLabel->setToolTip(QString());
        return;
    }
    QString text =
        QStringLiteral("Currently loaded: %1  v%2\n  %3")
            .arg(implementationName(info.implementation), versionOrQuestionMark(info.fileVersion), info.path);
    if (!info.legalCopyright.isEmpty())
        text += QStringLiteral("\n  © ") + info.legalCopyright;
    if (!info.fileDescription.isEmpty())
        text += QStringLiteral("\n  ") + info.fileDescription;
    m_loadedLabel->setText(text);
    m_loadedLabel->setToolTip(
        QStringLiteral(
            "CompanyName: %1\nFileDescription: %2\nLegalCopyright: %3\nProductName: %4\nFileVersion: "
            "%5\nPath: %6")
            .arg(info.companyName, info.fileDescription, info.legalCopyright, info.productName,
                 info.fileVersion, info.path));
}

void SettingsDialog::refreshEcuPath()
{
    QString source, path;
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    if (info.loaded) {
        // Config files are looked for only in the loaded DLL's folder.
        const QString folder = QFileInfo(info.path).absolutePath();
        // The EdiabasLib config is tried first, and only for that implementation.
        if (info.implementation == EdiabasLoader::EdiabasLib &&
            QFileInfo::exists(folder + QStringLiteral("/EdiabasLib.config"))) {
            source = folder + QStringLiteral("/EdiabasLib.config");
            path = EdiabasApiDetect::readEcuPathFromEdiabasLibConfig(info.path);
        }
        // Falls back to ediabas.ini when the first source gave no path; the source label then
        // names the ini file.
        if (path.isEmpty() && QFileInfo::exists(folder + QStringLiteral("/ediabas.ini"))) {
            source = folder + QStringLiteral("/ediabas.ini");
            path = EdiabasApiDetect::readEcuPathFromIni(info.path);
        }
    }
    m_lineEcuPath->setText(path);
    // The baseline saveEcuPath compares against: an unchanged field writes nothing.
    m_shownEcuPath = path;
    // Without a config file, the path field and its buttons are disabled, since there is nowhere
    // to write.
    const bool enabled = !source.isEmpty();
    m_ecuPathSourceLabel->setText(enabled
                                      ? QStringLiteral("(source: %1)").arg(QDir::toNativeSeparators(source))
                                      : QStringLiteral("(source: no config file found next to loaded DLL)"));
    m_lineEcuPath->setEnabled(enabled);
    m_btnBrowseEcuPath->setEnabled(enabled);
    m_btnRevealEcuPath->setEnabled(enabled);
}

void SettingsDialog::refreshInterfaceInfo()
{
    const BmwEdiabasConfig bmw;
    const EdiabasLibConfig lib;
    // BmwEdiabasConfig is checked before EdiabasLibConfig; the first one available fills the
    // fields.
    if (bmw.isAvailable()) {
        const QString iface = bmw.readInterface();
        m_interfaceValue->setText(iface.isEmpty() ? QStringLiteral("(not set)") : iface);
        const QString section = bmw.currentObdSection();
        // An empty section means the interface has no OBD section, so no COM port applies.
        if (section.isEmpty()) {
            m_comPortValue->setText(QStringLiteral("(n/a for this interface)"));
        } else {
            const QString port = bmw.readObdPort(section);
            // Example: port "COM3" in section OBD shows as "COM3   [OBD]".
            m_comPortValue->setText(port.isEmpty() ? QStringLiteral("(not set in obd.ini [%1])").arg(section)
                                                   : QStringLiteral("%1   [%2]").arg(port, section));
        }
        m_btnConfigureInterface->setEnabled(true);
        m_btnConfigureInterface->setText(QStringLiteral("Configure BMW EDIABAS..."));
        m_btnConfigureInterface->setToolTip(QString());
    } else if (lib.isAvailable()) {
        const EdiabasLibConfig::InterfaceType type = lib.interfaceType();
        m_interfaceValue->setText(EdiabasLibConfig::interfaceTypeName(type));
        // Only the standard OBD type has a COM port; Enet shows its remote host, or "auto:all"
        // when none is set.
        if (type == EdiabasLibConfig::StdObd) {
            const QString port = lib.obdComPort();
            m_comPortValue->setText(port.isEmpty() ? QStringLiteral("(not set)") : port);
        } else if (type == EdiabasLibConfig::Enet) {
            const QString host = lib.enetRemoteHost();
            m_comPortValue->setText(
                QStringLiteral("(ENET host: %1)").arg(host.isEmpty() ? QStringLiteral("auto:all") : host));
        } else {
            m_comPortValue->setText(QStringLiteral("(n/a for this interface)"));
        }
        m_btnConfigureInterface->setEnabled(true);
        m_btnConfigureInterface->setText(QStringLiteral("Configure EdiabasLib..."));
        m_btnConfigureInterface->setToolTip(QString());
    } else {
        // With no configuration available, the button stays disabled until an EDIABAS call has
        // identified the loaded DLL.
        m_interfaceValue->setText(QStringLiteral("(no EDIABAS loaded yet)"));
        m_comPortValue->setText(QStringLiteral("(n/a)"));
        m_btnConfigureInterface->setText(QStringLiteral("Configure..."));
        m_btnConfigureInterface->setEnabled(false);
        m_btnConfigureInterface->setToolTip(
            QStringLiteral("Trigger an EDIABAS call first (File → Detect ECU, run a "
                           "job) so Korvu can identify which implementation is "
                           "loaded."));
    }
}

void SettingsDialog::onImplementationChanged()
{
    // Only the status text changes; Apply saves the choice.
    m_statusLabel->setText(m_cmbImpl->currentData().toString() == QLatin1String("bmw")
                               ? QStringLiteral("Will use BMW EDIABAS (ediabas.ini). Apply to save.")
                               : QStringLiteral("Will use EdiabasLib (EdiabasLib.config). Apply to save."));
}

void SettingsDialog::onConfigureInterfaceClicked()
{
    // Same order as refreshInterfaceInfo: the EdiabasLib dialog opens whenever BmwEdiabasConfig is
    // not available.
    if (BmwEdiabasConfig().isAvailable()) {
        BmwEdiabasConfigDialog dialog(this);
        dialog.exec();
    } else {
        EdiabasLibConfigDialog dialog(this);
        dialog.exec();
    }
    refreshEdiabas();
}

void SettingsDialog::onDetectEdiabasClicked()
{
    // When m_detectPlaces is set, only those places are searched.
    const QList<EdiabasApiDetect::Candidate> candidates =
        m_detectPlaces ? EdiabasApiDetect::detectApi64Candidates(*m_detectPlaces)
                       : EdiabasApiDetect::detectApi64Candidates();
    if (candidates.isEmpty()) {
        m_statusLabel->setText(QStringLiteral("No EDIABAS installations found"));
        showMessage(
            this, QMessageBox::Information, QStringLiteral("Detect EDIABAS"),
            QStringLiteral("No api64.dll was found in registry, environment or common install paths."));
        return;
    }
    QDialog chooser(this);
    chooser.setObjectName(QStringLiteral("detectedChooser"));
    chooser.setWindowTitle(QStringLiteral("Detected EDIABAS installations"));
    auto *layout = new QVBoxLayout(&chooser);
    auto *label =
        new QLabel(QStringLiteral("Found %1 api64.dll location(s). Select one to remember in settings, or "
                                  "Cancel to just dismiss.")
                       .arg(candidates.size()),
                   &chooser);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto *list = new QListWidget(&chooser);
    list->setObjectName(QStringLiteral("candidateList"));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Each line shows the source, the path and the kind of DLL; the path is kept in UserRole for
    // the buttons.
    for (const EdiabasApiDetect::Candidate &c : candidates) {
        auto *item = new QListWidgetItem(
            QStringLiteral("[%1] %2\n    %3 — %4")
                .arg(c.source.toUpper(), c.path,
                     c.bmw ? QStringLiteral("BMW-like") : QStringLiteral("EdiabasLib-like"), c.details),
            list);
        item->setData(Qt::UserRole, c.path);
    }
    // The first candidate is preselected, so Remember always has an item.
    list->setCurrentRow(0);
    layout->addWidget(list);
    auto *buttons = new QHBoxLayout;
    auto *reveal = new QPushButton(QStringLiteral("Reveal in Explorer"), &chooser);
    auto *remember = new QPushButton(QStringLiteral("Remember selected"), &chooser);
    remember->setObjectName(QStringLiteral("rememberButton"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), &chooser);
    buttons->addWidget(reveal);
    buttons->addStretch(1);
    buttons->addWidget(remember);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Reveal opens the folder and leaves the chooser open.
    connect(reveal, &QPushButton::clicked, &chooser, [list] {
        const QListWidgetItem *item = list->currentItem();
        const QString path = item ? item->data(Qt::UserRole).toString() : QString();
        if (!path.isEmpty())
            openFolder(QFileInfo(path).absolutePath());
    });
    connect(remember, &QPushButton::clicked, &chooser, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &chooser, &QDialog::reject);
    chooser.resize(620, 320);
    // Only the pending path changes; Apply writes it to the settings.
    if (chooser.exec() == QDialog::Accepted && list->currentItem()) {
        m_pendingDetectedPath = list->currentItem()->data(Qt::UserRole).toString();
        m_statusLabel->setText(QStringLiteral("Remembered: %1 (apply to save)").arg(m_pendingDetectedPath));
    }
}

void SettingsDialog::onMenuResetDefaults()
{
    if (!ask(this, QStringLiteral("Forget detected path"),
             QStringLiteral("Forget the remembered detected api64.dll path?"), QMessageBox::Yes,
             QMessageBox::No))
        return;
    // Only the pending value is cleared; Apply stores the empty path.
    m_pendingDetectedPath.clear();
    m_statusLabel->setText(QStringLiteral("Detected path forgotten (apply to save)"));
}

void SettingsDialog::onMenuRevealApi64()
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    // The loaded DLL takes precedence over the remembered path.
    const QString path = info.loaded ? info.path : m_pendingDetectedPath;
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        showMessage(this, QMessageBox::Information, QStringLiteral("Reveal api64.dll"),
                    QStringLiteral("No api64.dll currently known to Korvu."));
        return;
    }
    openFolder(QFileInfo(path).absolutePath());
}

void SettingsDialog::onMenuOpenIniLocation()
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    QString folder;
    // Folder order: the loaded DLL's folder, the remembered path's folder, EDIABAS_CONFIG_DIR,
    // then the fixed default folder.
    if (info.loaded)
        folder = QFileInfo(info.path).absolutePath();
    else if (!m_pendingDetectedPath.isEmpty())
        folder = QFileInfo(m_pendingDetectedPath).absolutePath();
    else if (qEnvironmentVariableIsSet("EDIABAS_CONFIG_DIR"))
        folder = qEnvironmentVariable("EDIABAS_CONFIG_DIR");
    else
        folder = QStringLiteral("C:/EDIABAS/Bin");
    if (!QFileInfo(folder).isDir()) {
        showMessage(this, QMessageBox::Information, QStringLiteral("ediabas.ini"),
                    QStringLiteral("Directory does not exist:\n%1").arg(QDir::toNativeSeparators(folder)));
        return;
    }
    openFolder(folder);
}

void SettingsDialog::onBrowseEcuPathClicked()
{
    // Starts in the home folder when the field is empty.
    const QString start = m_lineEcuPath->text().isEmpty() ? QDir::homePath() : m_lineEcuPath->text();
    const QString chosen = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Select ECU files directory"), start, QFileDialog::ShowDirsOnly);
    // The chosen folder is written with native separators.
    if (!chosen.isEmpty())
        m_lineEcuPath->setText(QDir::toNativeSeparators(chosen));
}

void SettingsDialog::onRevealEcuPathClicked()
{
    const QString path = m_lineEcuPath->text();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        showMessage(this, QMessageBox::Information, QStringLiteral("Open ECU folder"),
                    QStringLiteral("Path is empty or does not exist:\n%1").arg(path));
        return;
    }
    openFolder(path);
}

SettingsDialog::ConnectionTest SettingsDialog::runConnectionTest(QRunnerThread *runner)
{
    // Runs on a thread-pool thread, so it touches no widgets and returns everything as data.
    ConnectionTest result;
    // Asks the runner for the EDIABAS session; the claim object lives until this function returns.
    EdiabasSessionClaim claim(runner, QStringLiteral("Connection test"));
    // When the session cannot be claimed, the result carries only the claim error.
    if (!claim.isHeld()) {
        result.claimError = claim.errorText();
        return result;
    }
    result.claimed = true;
    // The lock is held for the init and both apiEnd calls.
    EdiabasApi::Lock lock;
    // Any open session is ended before apiInit and again afterwards, so the test leaves none open.
    apiEnd();
    result.initResult = apiInit() ? 1 : 0;
    result.state = apiState();
    if (result.state != EdiabasApi::ApiReady)
        result.errorText = QString::fromLocal8Bit(apiErrorText());
    apiEnd();
    return result;
}

void SettingsDialog::onMenuTestConnection()
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    const QString selected = m_cmbImpl->currentData().toString();
    const QString selectedName =
        selected == QLatin1String("bmw") ? QStringLiteral("BMW EDIABAS") : QStringLiteral("EdiabasLib");
    // Without a loaded DLL there is nothing to test; connectionTestFinished is still emitted.
    if (!info.loaded) {
        showMessage(
            this, QMessageBox::Warning, QStringLiteral("Test connection"),
            QStringLiteral("No api64.dll is currently loaded into this process.\n\nSelected implementation: "
                           "%1\n\nRun an ECU job first (e.g. File → Detect ECU) so the DLL is mapped, then "
                           "try again.")
                .arg(selectedName));
        emit connectionTestFinished();
        return;
    }
    // Only the two known implementations can mismatch; an unknown one is tested without asking.
    const bool mismatch =
        (info.implementation == EdiabasLoader::Bmw && selected != QLatin1String("bmw")) ||
        (info.implementation == EdiabasLoader::EdiabasLib && selected != QLatin1String("ediabaslib"));
    // Declining returns without emitting connectionTestFinished.
    if (mismatch &&
        !ask(this, QStringLiteral("Test connection"),
             QStringLiteral("The currently loaded DLL (%1) does not match the selected implementation "
                            "(%2).\n\nTest the loaded DLL anyway?")
                 .arg(implementationName(info.implementation), selectedName),
             QMessageBox::Yes, QMessageBox::No))
        return;
    // A second request while a test runs is ignored, also without connectionTestFinished.
    if (m_testWatcher && m_testWatcher->isRunning())
        return;
    // The test waits for the runner's job and for EDIABAS: off the GUI thread, entry disabled meanwhile.
    if (m_testConnectionAction)
        m_testConnectionAction->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Created once and reused by later tests; its handler reads the result through m_testWatcher.
    if (!m_testWatcher) {
        m_testWatcher = new QFutureWatcher<ConnectionTest>(this);
        connect(m_testWatcher, &QFutureWatcher<ConnectionTest>::finished, this, [this] {
            // Undoes the wait cursor and the disabled entry set before the run.
            QApplication::restoreOverrideCursor();
            if (m_testConnectionAction)
                m_testConnectionAction->setEnabled(true);
            // The page is refreshed before the result box opens.
            refreshEdiabas();
            showTestResult(m_testWatcher->result());
            emit connectionTestFinished();
        });
    }
    // Copied so the worker thread does not read the member.
    QRunnerThread *runner = m_runner;
    // QtConcurrent::run puts runConnectionTest on the global thread pool; the watcher's finished
    // signal arrives back in this thread.
    m_testWatcher->setFuture(QtConcurrent::run([runner] { return runConnectionTest(runner); }));
}

void SettingsDialog::showTestResult(const ConnectionTest &result)
{
    // Without a claim there was no test, only the reason the session was not available.
    if (!result.claimed) {
        showMessage(this, QMessageBox::Warning, QStringLiteral("Test connection"),
                    QStringLiteral("%1\n\nTry again when it is free.").arg(result.claimError));
        return;
    }
    // The DLL is read again for the names in the message.
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    const QString name = implementationName(info.implementation);
    const QString version = versionOrQuestionMark(info.fileVersion);
    // Any state other than ApiReady is a failure and shows the numbers collected by
    // runConnectionTest.
    if (result.state != EdiabasApi::ApiReady) {
        showMessage(this, QMessageBox::Warning, QStringLiteral("Test connection"),
                    QStringLiteral("EDIABAS initialization failed.\n\nImplementation: %1\nVersion: %2\nPath: "
                                   "%3\napiInit returned: %4\napiState: %5\nError: %6")
                        .arg(name, version, info.path)
                        .arg(result.initResult)
                        .arg(result.state)
                        .arg(result.errorText));
    } else if (info.implementation == EdiabasLoader::EdiabasLib) {
        showMessage(
            this, QMessageBox::Information, QStringLiteral("Test connection"),
            QStringLiteral("EDIABAS initialized successfully.\n\nImplementation: %1\nVersion: %2\nPath: "
                           "%3\napiInit returned: %4\napiState: APIREADY")
                .arg(name, version, info.path)
                .arg(result.initResult));
    } else {
        // Any other implementation that reached ApiReady gets this message.
        showMessage(
            this, QMessageBox::Information, QStringLiteral("Test connection"),
            QStringLiteral("EDIABAS DLL is loaded and reachable.\n\nImplementation: %1\nVersion: %2\nPath: "
                           "%3\n\nHardware adapter test skipped — BMW EDIABAS probes the adapter during "
                           "apiInit() which can crash if the adapter is not connected.")
                .arg(name, version, info.path));
    }
}

bool SettingsDialog::saveEcuPath()
{
    // Trimmed before comparing, so added spaces alone do not count as a change.
    const QString text = m_lineEcuPath->text().trimmed();
    if (text == m_shownEcuPath)
        return true;
    // Clearing the path needs a confirmation; No returns false and keeps the dialog open.
    if (text.isEmpty() && !ask(this, QStringLiteral("Clear ECU path"),
                               QStringLiteral("ECU path is empty. Continue and clear it in the config file?"),
                               QMessageBox::Yes, QMessageBox::No))
        return false;
    QString error;
    // On success, the written text becomes the new baseline.
    if (EdiabasApiDetect::writeEcuPathForLoadedDll(text, &error)) {
        m_shownEcuPath = text;
        return true;
    }
    // Discard puts the shown path back and lets Apply finish; Cancel returns false and the dialog
    // stays open.
    if (ask(this, QStringLiteral("Save ECU path"),
            QStringLiteral(
                "Could not write ECU path to the config file:\n%1\n\nClose anyway and discard the change?")
                .arg(error),
            QMessageBox::Discard, QMessageBox::Cancel)) {
        m_lineEcuPath->setText(m_shownEcuPath);
        return true;
    }
    return false;
}
