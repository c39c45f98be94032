/*
 * Runs an AI chat panel that sends the user's questions to one of several language-model providers
 * and runs the tools the model asks for. The constructor only builds widgets and defers setup to
 * onInitDeferred, which builds the tool list and the system prompt, registers the "ollama" and
 * "claude" providers plus any from config/ai_providers.json, then selects the saved provider.
 * Every client's signals reach the same slots, which drop answers from a client other than the
 * current one or the one the request went to. A turn runs onSendClicked, sendRequest,
 * onResponseReceived, then runNextToolCall and finishToolCall once per tool call, and sendRequest
 * again, until a reply has no tool calls. m_requestNumber is raised on each request and on Stop or
 * Clear, so a late callback from an abandoned request is ignored. API keys go through the
 * asynchronous SecretStore; the pending-name sets tie each read or write back to this panel, and
 * sessionKeys shares keys between all panels of the process.
 */
#include "aichat/aichatpanel.h"

#include "base/appsettings.h"
#include "base/colorcontrast.h"
#include "base/configfiles.h"
#include "base/klog.h"
#include "base/logtext.h"
#include "remote/claudeclient.h"
#include "remote/mcptoolqueue.h"
#include "remote/ollamaclient.h"
#include "remote/openaicompatibleclient.h"
#include "remote/secretstore.h"
#include "scripting/scriptingservice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace {

// Settings group for every key this panel reads or writes through AppSettings.
const QString kGroup = QStringLiteral("ai");
// Prefix on the cloud model names in the model box; withoutCloudMark strips it off again before a
// name is matched, sent or probed.
const QString kCloudMark = QStringLiteral("☁ ");
// Item shown when the "ollama" provider lists no local models; its item data is "placeholder", so
// it is never selected by default and never sent as a model name.
const QString kPlaceholder = QStringLiteral("(no local models — is Ollama running?)");
// Used whenever the prompt file cannot be read, including when it is missing or too large.
const char *const kBuiltInPrompt =
    "You are an automotive diagnostic AI assistant for Korvu. Use the tools to answer "
    "user questions about ECU data. Be concise and technical.";
// Transfer timeout of the tool-support probe, so a model server that does not answer cannot leave
// the probe hanging.
constexpr int kProbeTimeoutMs = 3000;

// Keys that could not reach a keychain, kept for the rest of the process (every panel sees them).
QHash<QString, QString> &sessionKeys()
{
    // A function-local static: one map for the whole process, built on first use and keyed by
    // keyName, e.g. "claudeApiKey".
    static QHash<QString, QString> keys;
    return keys;
}

// Builds the key name used in the settings, the keychain and sessionKeys; e.g. "claude" gives
// "claudeApiKey". onSecretRead and onSecretWritten get the provider id back by chopping the six
// characters of "ApiKey".
QString keyName(const QString &providerId)
{
    return providerId + QStringLiteral("ApiKey");
}

// Reads under kGroup; with no fallback given, a missing key gives an empty string.
QString settingText(const QString &key, const QString &fallback = QString())
{
    return AppSettings::instance().value(kGroup, key, fallback).toString();
}

// A configuration file read whole, or nothing when it is missing or too large (*tooLarge then says
// which).
bool readConfigFile(const QString &relativeName, QByteArray &content, bool *tooLarge = nullptr)
{
    // The name is relative; ConfigFiles resolves it to the file's full path.
    QFile file(ConfigFiles::path(relativeName));
    // A file that cannot be opened returns false and leaves *tooLarge alone, so callers can tell
    // "missing" from "too large".
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Reads one byte past the limit, enough to tell an oversized file without loading it whole;
    // e.g. with a limit of 1000 bytes, a 1005-byte file reads 1001 bytes and is rejected, while a
    // 1000-byte file passes.
    content = file.read(AIChatPanel::kMaxConfigBytes + 1);
    if (content.size() > AIChatPanel::kMaxConfigBytes) {
        KLOG_WARN("ai.chatpanel", "%s: larger than %lld bytes, not read", qUtf8Printable(relativeName),
                  AIChatPanel::kMaxConfigBytes);
        // Cleared so a caller never works with a truncated prefix of the file.
        content.clear();
        if (tooLarge)
            *tooLarge = true;
        return false;
    }
    return true;
}

QFont chatFont()
{
    QFont font(QStringLiteral("Cascadia Mono"), 10);
    // The monospace hint lets Qt choose another fixed-width font when the named one is not
    // installed.
    font.setStyleHint(QFont::Monospace);
    return font;
}

QString withoutCloudMark(const QString &text)
{
    // Only a mark at the very start is removed; names without it come back unchanged.
    return text.startsWith(kCloudMark) ? text.mid(kCloudMark.size()) : text;
}

// The model box tells when its list opens.
class ModelBox : public QComboBox
{
public:
    using QComboBox::QComboBox;
    // Set by the panel; called just before the list opens so a failed model list is asked for
    // again when the user opens the box.
    std::function<void()> aboutToOpen;
    void showPopup() override
    {
        if (aboutToOpen)
            aboutToOpen();
        QComboBox::showPopup();
    }
};

} // namespace

// Every widget has this panel (or the key row) as parent, so Qt deletes them with the panel. The
// tool queue is a child too, and the list of destructive jobs is read from config once here.
AIChatPanel::AIChatPanel(QWidget *parent)
    : QWidget(parent), m_chatView(new QTextEdit(this)), m_input(new QLineEdit(this)),
      m_sendButton(new QPushButton(tr("Send"), this)), m_stopButton(new QPushButton(tr("Stop"), this)),
      m_clearButton(new QPushButton(tr("Clear"), this)),
      m_settingsButton(new QPushButton(tr("Settings"), this)), m_providerBox(new QComboBox(this)),
      m_modelBox(new ModelBox(this)), m_statusLabel(new QLabel(this)),
      m_allowEcuExec(new QCheckBox(tr("Allow ECU exec"), this)),
      m_allowConfigWrite(new QCheckBox(tr("Allow config write"), this)), m_apiKeyRow(new QWidget(this)),
      m_apiKeyLabel(new QLabel(tr("API key:"), m_apiKeyRow)), m_apiKeyEdit(new QLineEdit(m_apiKeyRow)),
      m_showKeyButton(new QPushButton(tr("Show"), m_apiKeyRow)),
      m_saveKeyButton(new QPushButton(tr("Save"), m_apiKeyRow)), m_keyNotice(new QLabel(m_apiKeyRow)),
      m_toolQueue(new McpToolQueue(this)), m_destructive(DestructiveJobList::fromConfig())
{
    m_chatView->setObjectName(QStringLiteral("chatView"));
    m_chatView->setReadOnly(true);
    // The chat view's context menu comes from showChatMenu instead of the default text-edit menu.
    m_chatView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_chatView, &QWidget::customContextMenuRequested, this, &AIChatPanel::showChatMenu);
    m_chatView->setFont(chatFont());
    m_input->setObjectName(QStringLiteral("inputEdit"));
    m_input->setPlaceholderText(tr("Ask about ECU data, jobs, tables..."));
    m_input->setFont(chatFont());
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    // Stop is enabled only while a request is outstanding: sendRequest turns it on, setIdle turns
    // it off.
    m_stopButton->setEnabled(false);
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    m_clearButton->setToolTip(tr("Clear conversation history (frees context window)"));
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    m_settingsButton->setToolTip(tr("AI system prompt settings"));
    m_providerBox->setObjectName(QStringLiteral("providerCombo"));
    m_modelBox->setObjectName(QStringLiteral("modelCombo"));
    // The static_cast holds because m_modelBox was created as a ModelBox in the initializer list
    // above.
    static_cast<ModelBox *>(m_modelBox)->aboutToOpen = [this] { askModelsAgainAfterFailure(); };
    // Editable so a model name can be typed when no list arrives; NoInsert keeps typed text out of
    // the item list.
    m_modelBox->setEditable(true);
    m_modelBox->setInsertPolicy(QComboBox::NoInsert);
    m_modelBox->setToolTip(tr("Model must support tool calling."));
    m_modelBox->setMinimumWidth(260);
    // The provider's name is never cut: the row gives way at its stretch, then the window widens.
    m_providerBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_providerBox->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_allowEcuExec->setObjectName(QStringLiteral("allowEcuExec"));
    m_allowEcuExec->setToolTip(tr("Allow AI to execute jobs on the ECU (execJob, apiInit, apiEnd)"));
    m_allowConfigWrite->setObjectName(QStringLiteral("allowConfigWrite"));
    m_allowConfigWrite->setToolTip(
        tr("Allow AI to modify config (setConfig, addCustomJob, deleteCustomJob, applyConfig)"));
    m_apiKeyRow->setObjectName(QStringLiteral("apiKeyRow"));
    m_apiKeyLabel->setObjectName(QStringLiteral("apiKeyLabel"));
    m_apiKeyEdit->setObjectName(QStringLiteral("apiKeyEdit"));
    // The key is masked until the Show button is toggled on.
    m_apiKeyEdit->setEchoMode(QLineEdit::Password);
    m_showKeyButton->setObjectName(QStringLiteral("showKeyButton"));
    m_showKeyButton->setCheckable(true);
    m_saveKeyButton->setObjectName(QStringLiteral("saveKeyButton"));
    m_keyNotice->setObjectName(QStringLiteral("keyNoticeLabel"));
    // Hidden until setKeyNotice gives the current provider a notice.
    m_keyNotice->hide();

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Provider:"), this));
    top->addWidget(m_providerBox);
    top->addWidget(new QLabel(tr("Model:"), this));
    top->addWidget(m_modelBox);
    top->addStretch();
    top->addWidget(m_allowEcuExec);
    top->addWidget(m_allowConfigWrite);
    auto *keyRow = new QHBoxLayout(m_apiKeyRow);
    keyRow->setContentsMargins(0, 0, 0, 0);
    keyRow->addWidget(m_apiKeyLabel);
    keyRow->addWidget(m_apiKeyEdit, 1);
    keyRow->addWidget(m_showKeyButton);
    keyRow->addWidget(m_saveKeyButton);
    keyRow->addWidget(m_keyNotice);
    auto *bottom = new QHBoxLayout;
    // The whole placeholder shows; a long status wraps instead of widening the panel.
    m_input->setMinimumWidth(m_input->fontMetrics().horizontalAdvance(m_input->placeholderText()) + 24);
    m_statusLabel->setWordWrap(true);
    // With an Ignored horizontal policy the label takes only the width its stretch gives it, so
    // long text wraps.
    m_statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bottom->addWidget(m_input, 3);
    bottom->addWidget(m_sendButton);
    bottom->addWidget(m_stopButton);
    bottom->addWidget(m_clearButton);
    bottom->addWidget(m_settingsButton);
    bottom->addWidget(m_statusLabel, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_apiKeyRow);
    layout->addWidget(m_chatView, 1);
    layout->addLayout(bottom);
    // Hidden until switchProvider selects a provider that needs an API key.
    m_apiKeyRow->hide();

    // Colours are fitted before the welcome entry is added, so the first drawing already uses
    // them.
    applyColours();
    showWelcome();

    connect(m_sendButton, &QPushButton::clicked, this, &AIChatPanel::onSendClicked);
    connect(m_input, &QLineEdit::returnPressed, this, &AIChatPanel::onSendClicked);
    connect(m_stopButton, &QPushButton::clicked, this, &AIChatPanel::onStopClicked);
    connect(m_clearButton, &QPushButton::clicked, this, &AIChatPanel::onClearClicked);
    connect(m_settingsButton, &QPushButton::clicked, this, &AIChatPanel::onSettingsClicked);
    // A change of provider in the box goes to switchProvider; the box is blocked wherever the
    // panel fills or sets it itself.
    connect(m_providerBox, &QComboBox::currentIndexChanged, this, &AIChatPanel::onProviderChanged);
    // Each model selection in the "ollama" provider starts a probe for tool support.
    connect(m_modelBox, &QComboBox::currentIndexChanged, this, &AIChatPanel::onModelComboChanged);
    // Only the user's own pick is kept when the list is filled anew.
    connect(m_modelBox, &QComboBox::activated, this, [this] { m_modelPickedByUser = true; });
    // Typing in the box counts as a pick as well, so populateModels keeps the typed name if the
    // refilled list has it.
    connect(m_modelBox->lineEdit(), &QLineEdit::textEdited, this, [this] { m_modelPickedByUser = true; });
    connect(m_saveKeyButton, &QPushButton::clicked, this, &AIChatPanel::onApiKeySaveClicked);
    connect(m_showKeyButton, &QPushButton::toggled, this, [this](bool shown) {
        m_apiKeyEdit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        m_showKeyButton->setText(shown ? tr("Hide") : tr("Show"));
    });
    // SecretStore is one instance shared by all panels; its signals reach every panel, so the
    // slots check the pending-name sets first.
    SecretStore *store = SecretStore::instance();
    connect(store, &SecretStore::secretRead, this, &AIChatPanel::onSecretRead);
    connect(store, &SecretStore::secretWritten, this, &AIChatPanel::onSecretWritten);

    setWindowTitle(tr("AI Assistant"));
    resize(820, 540);
    // A zero-delay timer runs onInitDeferred from the event loop, after the constructor has
    // returned.
    QTimer::singleShot(0, this, &AIChatPanel::onInitDeferred);
}

LLMClient *AIChatPanel::currentClient() const
{
    // Returns nullptr while no provider with the current id is registered, e.g. before
    // onInitDeferred has run.
    const auto it = m_providers.constFind(m_currentProviderId);
    return it == m_providers.cend() ? nullptr : it->client;
}

bool AIChatPanel::currentProviderRequiresKey() const
{
    const auto it = m_providers.constFind(m_currentProviderId);
    return it != m_providers.cend() && it->requiresApiKey;
}

// Entries come in registration order; an id in m_providerOrder missing from m_providers would give
// a default-built entry.
QList<AIChatPanel::ProviderEntry> AIChatPanel::providers() const
{
    QList<ProviderEntry> list;
    for (const QString &id : m_providerOrder)
        list << m_providers.value(id);
    return list;
}

void AIChatPanel::setStatus(const QString &text)
{
    m_statusLabel->setText(text);
}

// The status grey and the welcome text follow the palette, readable on it.
void AIChatPanel::applyColours()
{
    // The grey is adjusted to stay readable against the panel's window colour, in light and dark
    // palettes alike.
    const QColor status =
        ColorContrast::readableOn(QColor(0x88, 0x88, 0x88), palette().color(QPalette::Window));
    m_statusLabel->setStyleSheet(QStringLiteral("color: %1; font-style: italic;").arg(status.name()));
    const QPalette view = m_chatView->palette();
    // Chat colours are fitted to the view's own base and text colours, which can differ from the
    // panel's.
    m_colours = ChatColours::fittedTo(view.color(QPalette::Base), view.color(QPalette::Text));
}

void AIChatPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Showing the panel again retries a model list that failed.
    askModelsAgainAfterFailure();
}

void AIChatPanel::askModelsAgainAfterFailure()
{
    // Does nothing unless the last model list failed. The flag is cleared before the new request,
    // so repeated opens of the box send one request until another error sets it again.
    if (!m_modelsFailed)
        return;
    m_modelsFailed = false;
    if (LLMClient *client = currentClient()) {
        setStatus(tr("Loading models…"));
        client->listModels();
    }
}

void AIChatPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Palette and style changes can arrive several times in a row; m_recolourQueued folds them
    // into one queued recolour.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) &&
        !m_recolourQueued) {
        // Once every child has its new palette.
        m_recolourQueued = true;
        // Queued, so it runs from the event loop after the children have taken their new palette;
        // reading colours right away could still give the old ones.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_recolourQueued = false;
                applyColours();
                redrawTranscript();
            },
            Qt::QueuedConnection);
    }
}

void AIChatPanel::showWelcome()
{
    // The welcome entry carries no text of its own; it joins the transcript through addEntry, and
    // onClearClicked adds a new one after clearing.
    Entry entry;
    entry.kind = Entry::Welcome;
    addEntry(entry);
}

// Built anew at each drawing: its colours follow the palette.
QString AIChatPanel::welcomeHtml() const
{
    // Colours come from the chat view's base so the text stays readable where it is drawn.
    const QColor base = m_chatView->palette().color(QPalette::Base);
    const QString grey = ColorContrast::readableOn(QColor(0x88, 0x88, 0x88), base).name();
    // The display name is HTML-escaped before it goes into the markup.
    const QString name = QGuiApplication::applicationDisplayName().toHtmlEscaped();
    QString html =
        QStringLiteral("<div style='color:%1; font-style:italic; font-size:10pt; margin-bottom:6px;'>")
            .arg(grey) +
        tr("Welcome to %1 AI chat. Ask about ECU data, jobs, fault codes, etc.").arg(name);
    const AppSettings &settings = AppSettings::instance();
    const QString mcp = QStringLiteral("mcp");
    // The MCP address is built from the "mcp" settings group, each part with its own default, and
    // only when that server is enabled; otherwise a hint on enabling it is shown.
    if (settings.value(mcp, QStringLiteral("enabled"), false).toBool()) {
        const QString address =
            QStringLiteral("http://%1:%2%3")
                .arg(settings.value(mcp, QStringLiteral("bindHost"), "127.0.0.1").toString())
                .arg(settings.value(mcp, QStringLiteral("httpPort"), 13721).toInt())
                .arg(settings.value(mcp, QStringLiteral("endpointPath"), "/mcp").toString());
        const QString green = ColorContrast::readableOn(QColor(0x4C, 0xAF, 0x50), base).name();
        html +=
            QStringLiteral("<br>") +
            tr("<b>MCP server</b> is also available at <code style='color:%2;'>%1</code> — connect Claude "
               "Desktop, Cursor, or Claude Code to use your own AI subscription instead of an API key. See "
               "<i>docs/mcp-clients.md</i> for setup.")
                .arg(address.toHtmlEscaped(), green);
    } else {
        html +=
            QStringLiteral("<br>") +
            tr("Tip: %1 can also expose an <b>MCP server</b> so external AI clients (Claude Desktop, Cursor) "
               "can drive it using your own AI subscription instead of an API key. Enable it in Tools → "
               "Settings → Service.")
                .arg(name);
    }
    return html + QStringLiteral("</div>");
}

void AIChatPanel::connectClient(LLMClient *client)
{
    // Every provider's client connects to the same four slots; the slots compare sender() with the
    // current or requesting client to drop signals from the others.
    connect(client, &LLMClient::responseReceived, this, &AIChatPanel::onResponseReceived);
    connect(client, &LLMClient::errorOccurred, this, &AIChatPanel::onError);
    connect(client, &LLMClient::modelsReceived, this, &AIChatPanel::onModelsReceived);
    connect(client, &LLMClient::modelsError, this, &AIChatPanel::onModelsError);
}

void AIChatPanel::registerProvider(const QString &id, const QString &label, LLMClient *client,
                                   bool requiresApiKey)
{
    // The request timeout is read from settings each time a provider is registered, with the
    // client's default when unset.
    const int timeout =
        AppSettings::instance()
            .value(kGroup, QStringLiteral("requestTimeoutMs"), LLMClient::kDefaultRequestTimeoutMs)
            .toInt();
    client->setRequestTimeoutMs(timeout);
    // The tools and system prompt are copied into the client here, so onInitDeferred must build
    // them before it registers any provider.
    client->setTools(m_tools);
    client->setSystemPrompt(m_systemPrompt);
    connectClient(client);
    m_providers.insert(id, ProviderEntry{id, label, client, requiresApiKey});
    m_providerOrder << id;
    // Blocked so that adding the first item does not fire onProviderChanged and switch providers
    // before onInitDeferred picks the saved one.
    const QSignalBlocker blocker(m_providerBox);
    m_providerBox->addItem(label, id);
    // Only providers that need a key look for one, in settings, session or keychain.
    if (requiresApiKey)
        loadKey(id);
}

void AIChatPanel::onInitDeferred()
{
    // Built before any provider is registered, since registerProvider hands m_tools to each
    // client.
    m_tools = buildToolDefinitions();
    loadSystemPrompt();
    // Told here too: the status line soon shows the model list instead.
    if (!m_systemPromptProblem.isEmpty())
        appendMessage(QStringLiteral("system"), m_systemPromptProblem);

    auto *ollama = new OllamaClient(this);
    ollama->setBaseUrl(
        settingText(QStringLiteral("ollamaUrl"), QString::fromLatin1(OllamaClient::kDefaultBaseUrl)));
    // The "ollama" provider is registered without a key.
    registerProvider(QStringLiteral("ollama"), QStringLiteral("Ollama (local)"), ollama, false);

    auto *claude = new ClaudeClient(this);
    claude->setBaseUrl(
        settingText(QStringLiteral("claudeBaseUrl"), QString::fromLatin1(ClaudeClient::kDefaultBaseUrl)));
    registerProvider(QStringLiteral("claude"), QStringLiteral("Claude (Anthropic)"), claude, true);

    // Config providers come after the built-ins so that an id equal to "ollama" or "claude" is
    // found in m_providers and skipped.
    loadOpenAICompatibleProviders();

    // The saved provider is used only if it is registered now; an unknown id, e.g. one removed
    // from ai_providers.json, falls back to "ollama".
    QString id = settingText(QStringLiteral("provider"), QStringLiteral("ollama"));
    if (!m_providers.contains(id))
        id = QStringLiteral("ollama");
    {
        const QSignalBlocker blocker(m_providerBox);
        // findData gives -1 for a missing id, which max turns into 0. Signals are blocked so
        // switchProvider runs exactly once, from the call below.
        m_providerBox->setCurrentIndex(std::max(0, m_providerBox->findData(id)));
    }
    switchProvider(id);
}

void AIChatPanel::loadOpenAICompatibleProviders()
{
    const QString name = QStringLiteral("config/ai_providers.json");
    QByteArray content;
    // A missing or oversized file both mean no extra providers.
    if (!readConfigFile(name, content)) {
        KLOG_DEBUG("ai.chatpanel", "no config/ai_providers.json — skipping OpenAI-compatible providers");
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(content);
    if (!doc.isObject()) {
        KLOG_WARN("ai.chatpanel", "config/ai_providers.json: failed to parse");
        return;
    }
    // A missing or non-array "providers" value gives an empty array and no entries.
    for (const QJsonValue &v : doc.object().value("providers").toArray()) {
        const QJsonObject entry = v.toObject();
        OpenAICompatibleProvider p;
        p.id = entry.value("id").toString();
        p.label = entry.value("label").toString();
        p.endpoint = entry.value("endpoint").toString();
        p.modelsEndpoint = entry.value("modelsEndpoint").toString();
        for (const QJsonValue &m : entry.value("models").toArray())
            p.models << m.toString();
        p.defaultModel = entry.value("defaultModel").toString();
        p.allowInsecureHttp = entry.value("allowInsecureHttp").toBool(false);
        // An entry needs at least an id and an endpoint; a missing label falls back to the id when
        // registering.
        if (p.id.isEmpty() || p.endpoint.isEmpty()) {
            KLOG_WARN("ai.chatpanel", "ai_providers.json: skipping entry with empty id/endpoint");
            continue;
        }
        // m_providers also holds the config entries already registered, so of two entries with the
        // same id only the first is used.
        if (m_providers.contains(p.id)) {
            KLOG_WARN("ai.chatpanel", "ai_providers.json: id collides with built-in, skipping: %s",
                      qUtf8Printable(p.id));
            continue;
        }
        auto *client = new OpenAICompatibleClient(this);
        client->setProvider(p);
        registerProvider(p.id, p.label.isEmpty() ? p.id : p.label, client, true);
    }
}

QStringList AIChatPanel::loadCloudModels() const
{
    QByteArray content;
    if (!readConfigFile(QStringLiteral("config/ai_cloud_models.txt"), content))
        return {};
    QStringList names;
    // One model name per line; trimming also drops a trailing carriage return, and blank lines and
    // lines starting with '#' after trimming are skipped.
    for (const QString &line : QString::fromUtf8(content).split(QLatin1Char('\n'))) {
        const QString name = line.trimmed();
        if (!name.isEmpty() && !name.startsWith(QLatin1Char('#')))
            names << name;
    }
    return names;
}

QString AIChatPanel::builtInPrompt()
{
    return QString::fromLatin1(kBuiltInPrompt);
}

void AIChatPanel::loadSystemPrompt()
{
    // The prompt file's path comes from settings and is resolved relative to the configuration
    // folder.
    const QString file =
        settingText(QStringLiteral("systemPromptFile"), QStringLiteral("config/ai_system_prompt.txt"));
    QByteArray content;
    bool tooLarge = false;
    const bool read = readConfigFile(file, content, &tooLarge);
    // When the file is read, its whole content becomes the prompt; otherwise the built-in text is
    // used.
    m_systemPrompt = read ? QString::fromUtf8(content) : builtInPrompt();
    // A missing file means the built-in prompt; one that is there but unusable is told.
    if (tooLarge)
        m_systemPromptProblem =
            tr("%1 is larger than %2 bytes and is not used; the built-in prompt is in use.")
                .arg(file)
                .arg(kMaxConfigBytes);
    else if (!read && QFileInfo::exists(ConfigFiles::path(file)))
        m_systemPromptProblem = tr("%1 cannot be read; the built-in prompt is in use.").arg(file);
    else
        m_systemPromptProblem.clear();
    // The tool-call limit in the prompt text follows the "maxToolCalls" setting: with n = 6,
    // "Maximum 4 tool calls" becomes "Maximum 6 tool calls". Only these two exact phrases are
    // rewritten.
    const int n = AppSettings::instance().value(kGroup, QStringLiteral("maxToolCalls"), 4).toInt();
    m_systemPrompt.replace(QStringLiteral("Maximum 4 tool calls"),
                           QStringLiteral("Maximum %1 tool calls").arg(n));
    m_systemPrompt.replace(QStringLiteral("Max 4 tool calls"), QStringLiteral("Max %1 tool calls").arg(n));
}

void AIChatPanel::applySystemPromptToClients()
{
    // Pushes the current prompt to every registered client, the current one and the others alike.
    for (const ProviderEntry &entry : std::as_const(m_providers))
        entry.client->setSystemPrompt(m_systemPrompt);
}

void AIChatPanel::onProviderChanged(int index)
{
    // Index -1 comes when the box is emptied, and it is ignored.
    if (index >= 0)
        switchProvider(m_providerBox->itemData(index).toString());
}

void AIChatPanel::switchProvider(const QString &id)
{
    // An unknown id leaves everything as it was.
    const auto it = m_providers.constFind(id);
    if (it == m_providers.cend())
        return;
    // The old provider's answer would be ignored: stop waiting for it.
    if (m_busy && id != m_currentProviderId)
        onStopClicked();
    m_currentProviderId = id;
    // Saved so the next start opens the same provider.
    AppSettings::instance().setValue(kGroup, QStringLiteral("provider"), id);
    if (it->requiresApiKey) {
        // The edit shows the key in use (m_keys), not what was last typed; for providers without a
        // key the row is hidden instead.
        m_apiKeyEdit->setText(m_keys.value(id));
        m_apiKeyLabel->setText(tr("%1 API key:").arg(it->label));
    }
    setKeyNotice(id, m_keyNotices.value(id));
    m_apiKeyRow->setVisible(it->requiresApiKey);
    // A pick made for the previous provider must not be carried into this provider's list.
    m_modelPickedByUser = false;
    // An empty list puts the fallback names in the box at once, so a model can be chosen before
    // the provider's list arrives.
    populateModels({});
    setStatus(tr("Loading models for %1…").arg(it->label));
    // The id is captured and compared, so after a quick second switch only the newest provider
    // lists its models.
    QTimer::singleShot(0, this, [this, id] {
        if (m_currentProviderId == id)
            if (LLMClient *client = currentClient())
                client->listModels();
    });
}

void AIChatPanel::populateModels(const QStringList &models)
{
    // The model last sent with this provider, saved by onSendClicked under "last_<id>_model".
    const QString remembered = settingText(QStringLiteral("last_%1_model").arg(m_currentProviderId));
    const QString previous = m_modelBox->currentText();
    // Blocked so clearing and refilling the box neither fires onModelComboChanged nor starts
    // probes.
    const QSignalBlocker blocker(m_modelBox);
    m_modelBox->clear();
    if (m_currentProviderId != QLatin1String("ollama")) {
        QStringList names = models;
        // With no list from the provider, the "claude" provider falls back to its client's static
        // list and OpenAI-compatible providers to the "models" of their config entry.
        if (names.isEmpty() && m_currentProviderId == QLatin1String("claude"))
            names = ClaudeClient::availableModels();
        if (names.isEmpty())
            if (auto *openai = qobject_cast<OpenAICompatibleClient *>(currentClient()))
                names = openai->provider().models;
        for (const QString &name : std::as_const(names))
            m_modelBox->addItem(name, m_currentProviderId);
    } else {
        // For the "ollama" provider, item data tells the kind: "local", "placeholder" or "cloud";
        // the cloud models follow a separator.
        for (const QString &name : models)
            m_modelBox->addItem(name, QStringLiteral("local"));
        if (models.isEmpty())
            m_modelBox->addItem(kPlaceholder, QStringLiteral("placeholder"));
        const QStringList cloud = loadCloudModels();
        if (!cloud.isEmpty()) {
            m_modelBox->insertSeparator(m_modelBox->count());
            for (const QString &name : cloud)
                m_modelBox->addItem(kCloudMark + name, QStringLiteral("cloud"));
        }
    }
    // A model the box chose by itself while the list loaded (a cloud one) is no choice to keep.
    if ((m_modelPickedByUser && selectModelByName(previous)) || selectModelByName(remembered))
        return;
    for (int i = 0; i < m_modelBox->count(); ++i) {
        const QString data = m_modelBox->itemData(i).toString();
        if (!data.isEmpty() && data != QLatin1String("placeholder")) { // separators carry no data
            m_modelBox->setCurrentIndex(i);
            return;
        }
    }
}

bool AIChatPanel::selectModelByName(const QString &name)
{
    // An empty name never matches, so an unset remembered model falls through to the first item.
    if (name.isEmpty())
        return false;
    for (int i = 0; i < m_modelBox->count(); ++i) {
        const QString text = m_modelBox->itemText(i);
        // Both forms are compared, so a remembered "x" also selects the item "☁ x".
        if (text == name || withoutCloudMark(text) == name) {
            m_modelBox->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

QString AIChatPanel::currentModelName() const
{
    // The box is editable, so this may be typed text; it is trimmed before use.
    const QString text = m_modelBox->currentText().trimmed();
    // The note shown when Ollama lists nothing is no model name.
    if (text == kPlaceholder)
        return QString();
    return withoutCloudMark(text);
}

void AIChatPanel::onModelsReceived(const QStringList &models)
{
    // A late list of a provider the user has left does not belong in the box.
    if (sender() && sender() != currentClient())
        return;
    // A successful list clears the failure flag, so opening or showing the panel does not ask
    // again.
    m_modelsFailed = false;
    populateModels(models);
    // The count is that of the provider's list, not of the box, which also holds fallbacks and
    // cloud models.
    setStatus(tr("Loaded %1 model(s).").arg(models.size()));
}

void AIChatPanel::onModelsError(const QString &error)
{
    if (sender() && sender() != currentClient())
        return;
    // Marks the list as failed so that opening the model box or showing the panel asks again.
    m_modelsFailed = true;
    // The box still gets its fallback and cloud names, so a model can be picked or typed.
    populateModels({});
    setStatus(m_currentProviderId == QLatin1String("ollama")
                  ? tr("Ollama not reachable: %1 — type a model name manually.").arg(error)
                  : tr("Models error: %1").arg(error));
}

void AIChatPanel::onModelComboChanged(int index)
{
    // Probes only for the "ollama" provider; index -1 (an emptied box) is ignored.
    if (m_currentProviderId != QLatin1String("ollama") || index < 0)
        return;
    const QString name = withoutCloudMark(m_modelBox->itemText(index));
    if (!name.isEmpty() && m_modelBox->itemData(index).toString() != QLatin1String("placeholder"))
        probeOllamaToolSupport(name);
}

void AIChatPanel::probeOllamaToolSupport(const QString &model)
{
    // Default address, used when the current client is not an OllamaClient.
    QString base = QStringLiteral("http://127.0.0.1:11434");
    if (auto *ollama = qobject_cast<OllamaClient *>(currentClient())) {
        const QUrl url(ollama->endpoint());
        // Only scheme, host and port of the client's endpoint are kept; its path is dropped.
        // QUrl::port() gives -1 when the URL has no port, so none is added then.
        base = url.scheme() + QStringLiteral("://") + url.host();
        if (url.port() >= 1)
            base += QStringLiteral(":%1").arg(url.port());
    }
    // Made once, on the first probe, and reused. The proxy is turned off for these requests.
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        m_network->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }
    QNetworkRequest request{QUrl(base + QStringLiteral("/api/show"))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(kProbeTimeoutMs);
    QNetworkReply *reply =
        m_network->post(request, QJsonDocument(QJsonObject{{"name", model}}).toJson(QJsonDocument::Compact));
    // The reply is aborted once its body passes the size limit; an aborted reply ends with an
    // error and finished then ignores it.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > LLMClient::kMaxAnswerBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, model] {
        // Freed first, so each of the early returns below still releases the reply.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError)
            return;
        // The answer for a model the user has moved away from says nothing about the current one.
        if (m_currentProviderId != QLatin1String("ollama") || currentModelName() != model)
            return;
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
        if (doc.isNull())
            return;
        // Tools are supported when the "capabilities" array holds the string "tools"; an answer
        // without that array counts as no support.
        const bool tools =
            doc.object().value("capabilities").toArray().contains(QJsonValue(QStringLiteral("tools")));
        setStatus(tools ? tr("%1: tools supported ✓").arg(model)
                        : tr("⚠ %1 does not support tool calling — AI tools will not work.").arg(model));
    });
}

void AIChatPanel::onApiKeySaveClicked()
{
    // Nothing happens for providers that take no key, or when no client is current.
    LLMClient *client = currentClient();
    if (!currentProviderRequiresKey() || !client)
        return;
    const QString key = m_apiKeyEdit->text().trimmed();
    const QString name = keyName(m_currentProviderId);
    // The key takes effect at once, before the asynchronous keychain write reports back; an empty
    // key clears it from the client.
    applyKey(m_currentProviderId, key);
    // The session copy gives the key to other panels of this process, and keeps onSecretRead from
    // overwriting it with an older keychain value.
    sessionKeys().insert(name, key);
    // Marked pending so onSecretWritten reports on this save and not on other panels' writes.
    m_pendingSaves.insert(name);
    if (key.isEmpty())
        SecretStore::instance()->remove(name);
    else
        SecretStore::instance()->write(name, key);
    setStatus(key.isEmpty() ? tr("API key cleared.") : tr("API key saved."));
    // The model list is asked for again with the new key.
    client->listModels();
}

void AIChatPanel::loadKey(const QString &providerId)
{
    const QString name = keyName(providerId);
    // An older version kept the key in clear in korvu.ini: it moves to the keychain.
    const QString legacy = settingText(name);
    if (!legacy.isEmpty()) {
        applyKey(providerId, legacy);
        sessionKeys().insert(name, legacy);
        m_pendingMoves.insert(name);
        SecretStore::instance()->write(name, legacy);
        return;
    }
    // A key this process already has is used without asking the keychain again.
    const auto session = sessionKeys().constFind(name);
    if (session != sessionKeys().cend()) {
        applyKey(providerId, *session);
        return;
    }
    // The keychain answers later through onSecretRead; the pending name tells that slot that this
    // panel asked.
    m_pendingReads.insert(name);
    SecretStore::instance()->read(name);
}

void AIChatPanel::applyKey(const QString &providerId, const QString &key)
{
    const auto it = m_providers.constFind(providerId);
    if (it == m_providers.cend())
        return;
    // m_keys holds the key in use per provider, which onSendClicked checks. Only Claude and
    // OpenAI-compatible clients take a key.
    m_keys.insert(providerId, key);
    if (auto *claude = qobject_cast<ClaudeClient *>(it->client))
        claude->setApiKey(key);
    else if (auto *openai = qobject_cast<OpenAICompatibleClient *>(it->client))
        openai->setApiKey(key);
    // The edit is updated only while this provider is shown; switchProvider fills it for the
    // others.
    if (providerId == m_currentProviderId)
        m_apiKeyEdit->setText(key);
}

void AIChatPanel::onSecretRead(const QString &name, const QString &value, int error, const QString &errorText)
{
    // remove returns true only for a read this panel started, so reads by other panels and
    // repeated signals are ignored.
    if (!m_pendingReads.remove(name))
        return;
    const QString providerId = name.chopped(int(qstrlen("ApiKey")));
    if (error == SecretStore::NoError) {
        // A key saved in this process meanwhile is newer than what the keychain had.
        if (!sessionKeys().contains(name))
            applyKey(providerId, value);
        return;
    }
    // A missing entry simply means no saved key and is not reported.
    if (error != SecretStore::EntryNotFound) {
        KLOG_WARN("ai.chatpanel", "API key of %s not read: %s", qUtf8Printable(providerId),
                  qUtf8Printable(SecretStore::describe(error, errorText)));
        // Beside the key, not in the status line: the read ends at any time and would hide the
        // model list's status.
        setKeyNotice(providerId, tr("System keychain not available: no saved API key read."));
    }
}

void AIChatPanel::onSecretWritten(const QString &name, int error, const QString &errorText)
{
    // Both sets are emptied for the name, since a move and a save of the same key may both be
    // pending.
    const bool moved = m_pendingMoves.remove(name);
    const bool saved = m_pendingSaves.remove(name);
    if (!moved && !saved)
        return;
    const QString providerId = name.chopped(int(qstrlen("ApiKey")));
    const QString label = m_providers.value(providerId).label;
    if (error == SecretStore::NoError) {
        // After a successful write no clear-text copy stays in the settings, whether the write
        // came from a move or a save.
        if (AppSettings::instance().contains(kGroup, name))
            AppSettings::instance().remove(kGroup, name);
        setKeyNotice(providerId, QString());
        // While a request runs the status line shows its progress; the key notice stays.
        if (moved && !m_busy)
            setStatus(tr("The %1 API key moved from korvu.ini to the system keychain.").arg(label));
        return;
    }
    KLOG_WARN("ai.chatpanel", "API key of %s not stored: %s", qUtf8Printable(providerId),
              qUtf8Printable(SecretStore::describe(error, errorText)));
    // After a failed move the key stays in the settings; after a failed save it lives only in
    // sessionKeys.
    setKeyNotice(providerId, moved ? tr("No system keychain: the key stays in korvu.ini.")
                                   : tr("No system keychain: the key is kept for this session only."));
    if (!m_busy)
        setStatus(moved ? tr("System keychain not available: the %1 API key stays in korvu.ini.").arg(label)
                        : tr("System keychain not available: the API key is kept for this session only."));
}

// Shown beside Save while the current provider's key is not in the keychain.
void AIChatPanel::setKeyNotice(const QString &providerId, const QString &text)
{
    // Notices are kept per provider, so switchProvider shows the right one again when the user
    // comes back.
    if (text.isEmpty())
        m_keyNotices.remove(providerId);
    else
        m_keyNotices.insert(providerId, text);
    if (providerId != m_currentProviderId)
        return;
    m_keyNotice->setText(text);
    m_keyNotice->setVisible(!text.isEmpty());
}

// ---- The conversation ----

void AIChatPanel::onSendClicked()
{
    // While a turn runs, m_busy turns a second send away.
    const QString text = m_input->text().trimmed();
    if (text.isEmpty() || m_busy)
        return;
    LLMClient *client = currentClient();
    if (!client) {
        QMessageBox::warning(this, tr("No provider"), tr("No AI provider selected."));
        return;
    }
    // The key in use (saved), not what the key edit holds.
    if (currentProviderRequiresKey() && m_keys.value(m_currentProviderId).isEmpty()) {
        QMessageBox::warning(this, tr("API key missing"),
                             tr("Enter your %1 API key in the row at the top and click Save.")
                                 .arg(m_providers.value(m_currentProviderId).label));
        return;
    }
    const QString model = currentModelName();
    if (model.isEmpty()) {
        setStatus(m_currentProviderId == QLatin1String("ollama")
                      ? tr("No model chosen: start Ollama and pick a model, or type a model name.")
                      : tr("No model chosen: pick or type a model name."));
        return;
    }
    // The input is cleared only once every check has passed, so rejected text stays for the user
    // to fix.
    m_input->clear();
    client->setModel(model);
    // Remembered per provider; populateModels selects it again next time.
    AppSettings::instance().setValue(kGroup, QStringLiteral("last_%1_model").arg(m_currentProviderId), model);
    // The index where this turn begins; onError cuts the history back to it.
    m_turnStart = m_history.size();
    m_history << LLMMessage{QStringLiteral("user"), text, {}, {}, {}};
    appendMessage(QStringLiteral("user"), text);
    // The step counter and the summary flag start afresh for each question.
    m_toolStepCounter = 0;
    m_summaryRequested = false;
    sendRequest();
}

void AIChatPanel::sendRequest(bool toolUseOff)
{
    LLMClient *client = currentClient();
    // Each request gets a new number; tool callbacks that carry an older one are dropped.
    ++m_requestNumber;
    // Only this client's answers count until setIdle clears it.
    m_requestClient = client;
    m_busy = true;
    m_sendButton->setEnabled(false);
    m_input->setEnabled(false);
    m_stopButton->setEnabled(true);
    setStatus(toolUseOff ? tr("Requesting final summary...") : tr("Waiting for LLM..."));
    // The busy state is set first, so onError, called directly with a null sender, passes its
    // checks and returns the panel to idle.
    if (!client) {
        onError(tr("No AI provider selected."));
        return;
    }
    // A client may answer at once (a missing key): nothing may follow the call.
    if (toolUseOff)
        client->chatWithoutTools(m_history);
    else
        client->chat(m_history);
}

void AIChatPanel::onResponseReceived(const LLMAssistantReply &reply)
{
    // After Stop or Clear, or from a client this request did not go to.
    if (!m_busy || m_toolRunning || !m_stepCalls.isEmpty() || (sender() && sender() != m_requestClient))
        return;
    // The assistant message with its tool calls goes into the history before any tool result,
    // since each result must follow the message that asked for it.
    m_history << LLMMessage{QStringLiteral("assistant"), reply.content, reply.toolCalls, {}, {}};
    if (reply.toolCalls.isEmpty()) {
        appendMessage(QStringLiteral("assistant"),
                      reply.content.isEmpty() ? tr("(empty response)") : reply.content);
        setIdle();
        return;
    }
    if (!reply.content.isEmpty())
        appendMessage(QStringLiteral("assistant"), reply.content);

    QList<ToolCall> calls;
    // Arguments may come as an object or as a JSON string; a string that does not parse as an
    // object gives empty arguments. E.g. "{\"id\":3}" gives {"id":3}.
    for (const QJsonValue &v : reply.toolCalls) {
        const QJsonObject element = v.toObject();
        ToolCall call;
        call.id = element.value(QLatin1String("id")).toString();
        call.name = element.value(QLatin1String("name")).toString().trimmed();
        const QJsonValue arguments = element.value(QLatin1String("arguments"));
        if (arguments.isObject())
            call.arguments = arguments.toObject();
        else if (arguments.isString())
            call.arguments = QJsonDocument::fromJson(arguments.toString().toUtf8()).object();
        calls << call;
    }

    // Only the reply to the summary request can arrive with this flag set; its tool calls are
    // answered unrun and the turn ends.
    if (m_summaryRequested) {
        // Asked to sum up with tool use off and still asking: no further paid request.
        answerUnrun(calls, QStringLiteral("TOOL_LIMIT_REACHED"),
                    QStringLiteral("Tool call limit reached; the tool was not run."));
        appendMessage(QStringLiteral("error"),
                      tr("The model still asks for tools after the tool call limit; no summary was given."));
        setIdle();
        return;
    }
    // The counter counts steps (replies that ask for tools), not single calls; a reply with three
    // calls uses one step.
    if (m_toolStepCounter >= kMaxToolSteps) {
        // Every call of the reply gets its answer first: the services refuse unanswered calls.
        answerUnrun(calls, QStringLiteral("TOOL_LIMIT_REACHED"),
                    QStringLiteral("Tool call limit reached; the tool was not run."));
        appendMessage(QStringLiteral("system"), tr("Tool call limit reached — requesting summary..."));
        m_history << LLMMessage{
            QStringLiteral("user"),
            QStringLiteral("[SYSTEM: Tool call limit reached. Summarize your findings so far and "
                           "provide your answer based on what you already know. Do NOT call any "
                           "more tools.]"),
            {},
            {},
            {}};
        // Marks the next reply as the summary, so asking for tools again ends the turn.
        m_summaryRequested = true;
        sendRequest(true);
        return;
    }
    ++m_toolStepCounter;
    // The step's calls are queued and run one after another by runNextToolCall.
    m_stepCalls = calls;
    runNextToolCall();
}

// The calls of one step, in order: the gate on the GUI thread, the service on the tool thread.
void AIChatPanel::runNextToolCall()
{
    // Once every call of the step has its result, the history goes back to the model.
    if (m_stepCalls.isEmpty()) {
        sendRequest();
        return;
    }
    const ToolCall call = m_stepCalls.takeFirst();
    if (call.name.isEmpty()) {
        KLOG_WARN("ai.chatpanel", "Skipping tool call with empty name");
        // A call without a name gets an error result and the next call is taken.
        answerUnrun({call}, QStringLiteral("INVALID_TOOL_CALL"),
                    QStringLiteral("Tool call without a name; nothing was run."));
        runNextToolCall();
        return;
    }
    setStatus(tr("Executing: %1() [step %2]").arg(call.name).arg(m_toolStepCounter));
    KLOG_INFO("ai.chatpanel", "Tool call: %s", KLOG_TEXT(call.name));
    // Kept to spot a Stop or Clear that happens while the permission question is open or the tool
    // runs.
    const quint64 number = m_requestNumber;
    m_runningCall = call;
    m_toolRunning = true; // also while the permission question is open
    // Asking for permission can leave the GUI responsive, so the request may be stopped or cleared
    // before this returns; the number check below catches that.
    const bool allowed = checkToolPermission(call.name, call.arguments);
    if (number != m_requestNumber) // stopped or cleared meanwhile
        return;
    if (!allowed) {
        m_toolRunning = false;
        // A refused call is recorded like a run one, with the refusal as its result.
        finishToolCall(call, denied(call.name));
        return;
    }
    McpTool tool;
    tool.name = call.name;
    // The handler calls the scripting tool by name with the model's arguments.
    tool.handler = [name = call.name](const QJsonObject &arguments) { return callTool(name, arguments); };
    // The result comes back with this panel as context; a result for an older request number is
    // dropped.
    m_toolQueue->enqueue(tool, call.arguments, this, [this, number, call](const QJsonObject &result) {
        if (number != m_requestNumber)
            return;
        m_toolRunning = false;
        finishToolCall(call, result);
    });
}

void AIChatPanel::finishToolCall(const ToolCall &call, const QJsonObject &result)
{
    appendToolCall(call.name, call.arguments, result);
    // The tool message carries the call's id and name so the service can pair the result with its
    // call.
    m_history << LLMMessage{QStringLiteral("tool"),
                            QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)),
                            {},
                            call.id,
                            call.name};
    // Continues with the step's next call, or sends the request once none are left.
    runNextToolCall();
}

// Calls that will not run still get a result, so the history stays one the services accept.
void AIChatPanel::answerUnrun(const QList<ToolCall> &calls, const QString &code, const QString &message)
{
    // One error result, built once and given to every call in the list; an empty list adds
    // nothing.
    const QString result = QString::fromUtf8(
        QJsonDocument(ScriptingService::errorResult(code, message)).toJson(QJsonDocument::Compact));
    for (const ToolCall &call : calls)
        m_history << LLMMessage{QStringLiteral("tool"), result, {}, call.id, call.name};
}

void AIChatPanel::onError(const QString &error)
{
    // The same checks as onResponseReceived: errors of abandoned requests or other clients are
    // dropped.
    if (!m_busy || m_toolRunning || !m_stepCalls.isEmpty() || (sender() && sender() != m_requestClient))
        return;
    appendMessage(QStringLiteral("error"), error);
    // The failed turn stays in the view but leaves the conversation: the next question goes
    // without it.
    if (m_turnStart >= 0 && m_turnStart <= m_history.size())
        m_history.resize(m_turnStart);
    setIdle();
}

// Ends what is outstanding: the request is aborted, a running tool's result and the step's
// remaining calls are answered as stopped, and nothing more is sent.
void AIChatPanel::abandonRequest()
{
    // Raising the number makes any pending tool callback or permission answer stale.
    ++m_requestNumber;
    if (m_requestClient)
        m_requestClient->cancel();
    QList<ToolCall> unanswered;
    // The running call and the queued ones are all answered, so the assistant message that asked
    // for them is never left without results.
    if (m_toolRunning)
        unanswered << m_runningCall;
    unanswered << m_stepCalls;
    answerUnrun(unanswered, QStringLiteral("STOPPED"),
                QStringLiteral("The user stopped the conversation before this tool's result arrived."));
    m_stepCalls.clear();
    m_toolRunning = false;
    setIdle();
}

void AIChatPanel::setIdle()
{
    m_busy = false;
    // Cleared so that late answers from the cancelled client fail the sender check.
    m_requestClient = nullptr;
    m_summaryRequested = false;
    m_sendButton->setEnabled(true);
    m_input->setEnabled(true);
    m_stopButton->setEnabled(false);
    m_input->setFocus();
    setStatus(QString());
}

void AIChatPanel::onStopClicked()
{
    abandonRequest();
    appendMessage(QStringLiteral("system"), tr("Stopped."));
}

void AIChatPanel::onClearClicked()
{
    // Abandoned first so outstanding callbacks are stale before the history and transcript are
    // cleared.
    abandonRequest();
    m_history.clear();
    m_toolStepCounter = 0;
    // Transcript entries and the view are both cleared, then the welcome entry is added again.
    m_transcript.clear();
    m_chatView->clear();
    showWelcome();
    setStatus(tr("History cleared."));
}
