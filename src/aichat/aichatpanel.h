#pragma once
#include "remote/destructivejoblist.h"
#include "remote/llmclient.h"

#include <QColor>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class McpToolQueue;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QTextEdit;

// The AI assistant: providers (a local Ollama server, Claude, the OpenAI-compatible services of
// config/ai_providers.json), their models and API keys (kept in the system keychain), and the
// conversation: each answer that asks for tools has them run, behind the user's permission for
// jobs on the car and configuration changes, and their results sent back.
class AIChatPanel : public QWidget
{
    Q_OBJECT
public:
    // Larger configuration files are not read, and the settings dialog writes no larger prompt.
    static constexpr qint64 kMaxConfigBytes = 1024 * 1024;

    explicit AIChatPanel(QWidget *parent = nullptr);

    struct ProviderEntry
    {
        QString id;
        QString label;
        LLMClient *client = nullptr;
        bool requiresApiKey = false;
    };

    QString currentProviderId() const { return m_currentProviderId; }
    LLMClient *currentClient() const;
    bool currentProviderRequiresKey() const;
    QString systemPrompt() const { return m_systemPrompt; }
    // The prompt used where no prompt file can be.
    static QString builtInPrompt();
    QList<ProviderEntry> providers() const;
    QList<LLMMessage> history() const { return m_history; }
    bool isBusy() const { return m_busy; }
    int toolStepCounter() const { return m_toolStepCounter; }

    // Tool steps per user message; then the model is asked to sum up.
    static constexpr int kMaxToolSteps = 6;
    // Tool results longer than this are shortened in the transcript (not in the history).
    static constexpr int kShownResultChars = 500;
    // Messages longer than this show their beginning only: converting and laying out megabytes
    // would hold the window for seconds. The history keeps them whole ("Copy whole answer").
    static constexpr int kShownMessageChars = 64 * 1024;
    // The beginning also ends after this many lines (line feeds, line separators, "<br>"): the
    // view lays out each line on its own, so 64 K empty lines cost as much as a book.
    static constexpr int kShownMessageLines = 2000;
    // ... and before a run of this many characters without a blank, which the view would measure
    // again for every line it wraps into, or of this many blanks.
    static constexpr int kShownRunChars = 4096;
    // ... and before this many "|" in table rows: every table cell is laid out as a frame of its own.
    static constexpr int kShownTableBars = 500;
    // How much of the beginning of text the transcript shows; looks at no more than that.
    static qsizetype shownLength(const QString &text);
    // The text of the latest message shown shortened; empty when none is.
    QString lastShortenedMessage() const;

    void showWelcome();
    void appendMessage(const QString &role, const QString &text);
    void appendToolCall(const QString &name, const QJsonObject &arguments, const QJsonObject &result);
    void loadSystemPrompt();
    void applySystemPromptToClients();

    // The tools offered to the model, and how a call of one is run.
    static QJsonArray buildToolDefinitions();
    // 0 free, 1 a job or session on the car, 2 a configuration change.
    static int toolPermissionClass(const QString &name);
    // Asks the user where needed; a Yes to an ordinary call ticks the class's box for the session.
    bool checkToolPermission(const QString &name, const QJsonObject &arguments);
    // The gate, then the service. EDIABAS tools refuse the GUI thread: the conversation runs them
    // through callTool on a worker.
    QJsonObject executeTool(const QString &name, const QJsonObject &arguments);
    // The service method behind a tool, without the gate; any thread.
    static QJsonObject callTool(const QString &name, const QJsonObject &arguments);
    static int argInt(const QJsonObject &arguments, const QString &key, int defaultValue);
    static bool argBool(const QJsonObject &arguments, const QString &key, bool defaultValue);

    // Colours of the transcript: the fixed set, or one fitted to a palette's base and text.
    struct ChatColours
    {
        QColor user{0x21, 0x96, 0xF3};
        QColor assistant{0x4C, 0xAF, 0x50};
        QColor system{0x9E, 0x9E, 0x9E};
        QColor error{0xF4, 0x43, 0x36};
        QColor toolAccent{0xFF, 0x98, 0x00};
        QColor toolArguments{0x66, 0x66, 0x66};
        QColor toolResult{0x33, 0x33, 0x33};
        QColor toolBackground{0xF5, 0xF5, 0xF5};
        QColor codeBackground{0x1E, 0x1E, 0x1E};
        QColor inlineBackground{0x2D, 0x2D, 0x30};
        QColor border{0x3C, 0x3C, 0x3C};

        static ChatColours fittedTo(const QColor &base, const QColor &text);
    };
    // An assistant answer's markdown as the HTML the transcript shows.
    static QString markdownToHtml(const QString &text);
    static QString markdownToHtml(const QString &text, const ChatColours &colours);

    // Asks a yes/no question (title, text); a message box unless a test puts its own.
    using PermissionPrompter = std::function<bool(const QString &title, const QString &question)>;
    void setPermissionPrompter(PermissionPrompter prompter);

private slots:
    void onSendClicked();
    void onResponseReceived(const LLMAssistantReply &reply);
    void onError(const QString &error);
    void onModelsReceived(const QStringList &models);
    void onModelsError(const QString &error);
    void onProviderChanged(int index);
    void onApiKeySaveClicked();
    void onModelComboChanged(int index);
    void onInitDeferred();
    void onSettingsClicked();

protected:
    void changeEvent(QEvent *event) override;
    // Opened again after the model list failed (Ollama was not running): the list is asked again.
    void showEvent(QShowEvent *event) override;

private:
    // After a failed model list (Ollama was not running), the panel shown again or the model box
    // opened asks for it again.
    void askModelsAgainAfterFailure();
    void connectClient(LLMClient *client);
    void registerProvider(const QString &id, const QString &label, LLMClient *client, bool requiresApiKey);
    void loadOpenAICompatibleProviders();
    QStringList loadCloudModels() const;
    void switchProvider(const QString &id);
    void populateModels(const QStringList &models);
    bool selectModelByName(const QString &name);
    void probeOllamaToolSupport(const QString &model);
    QString currentModelName() const;
    void setStatus(const QString &text);
    void applyColours();

    // The conversation loop.
    struct ToolCall
    {
        QString id;
        QString name;
        QJsonObject arguments;
    };
    void sendRequest(bool toolUseOff = false);
    void runNextToolCall();
    void finishToolCall(const ToolCall &call, const QJsonObject &result);
    // The "Denied" notice and the answer the model gets instead of the tool's.
    QJsonObject denied(const QString &name);
    void answerUnrun(const QList<ToolCall> &calls, const QString &code, const QString &message);
    void abandonRequest();
    void setIdle();
    void onStopClicked();
    void onClearClicked();

    // The transcript, kept to draw it again in new colours.
    struct Entry
    {
        enum Kind
        {
            Welcome,
            Message,
            Tool
        } kind = Message;
        QString role;
        QString text;
        qsizetype shown = 0; // of text, for a message
        QString time;
        QJsonObject arguments;
        QJsonObject result;
    };
    void render(const Entry &entry);
    QString welcomeHtml() const;
    void addEntry(const Entry &entry);
    void redrawTranscript();
    void showChatMenu(const QPoint &pos);

    // Keys: read from the keychain at start, an old korvu.ini entry moved there.
    void loadKey(const QString &providerId);
    void applyKey(const QString &providerId, const QString &key);
    void onSecretRead(const QString &name, const QString &value, int error, const QString &errorText);
    void onSecretWritten(const QString &name, int error, const QString &errorText);
    void setKeyNotice(const QString &providerId, const QString &text);

    QTextEdit *m_chatView;
    QLineEdit *m_input;
    QPushButton *m_sendButton;
    QPushButton *m_stopButton;
    QPushButton *m_clearButton;
    QPushButton *m_settingsButton;
    QComboBox *m_providerBox;
    QComboBox *m_modelBox;
    QLabel *m_statusLabel;
    QCheckBox *m_allowEcuExec;
    QCheckBox *m_allowConfigWrite;
    QWidget *m_apiKeyRow;
    QLabel *m_apiKeyLabel;
    QLineEdit *m_apiKeyEdit;
    QPushButton *m_showKeyButton;
    QPushButton *m_saveKeyButton;
    QLabel *m_keyNotice;       // where the key is kept, when that is not the keychain
    McpToolQueue *m_toolQueue; // runs the tools off the GUI thread, one at a time

    QHash<QString, ProviderEntry> m_providers;
    QStringList m_providerOrder;
    QString m_currentProviderId;
    QList<LLMMessage> m_history;
    qsizetype m_turnStart = 0; // history size before the question of the turn in progress
    bool m_modelsFailed = false;
    QString m_systemPrompt;
    QString m_systemPromptProblem; // why the prompt file named in the settings is not in use
    QJsonArray m_tools;
    bool m_busy = false;
    int m_toolStepCounter = 0;
    // Grows with every request, Stop and Clear: answers of anything older are dropped.
    quint64 m_requestNumber = 0;
    QPointer<LLMClient> m_requestClient;
    bool m_summaryRequested = false;
    QList<ToolCall> m_stepCalls; // calls of the current step not yet run
    ToolCall m_runningCall;
    bool m_toolRunning = false;
    DestructiveJobList m_destructive;
    PermissionPrompter m_prompter;
    QList<Entry> m_transcript;
    ChatColours m_colours;
    QNetworkAccessManager *m_network = nullptr;

    QHash<QString, QString> m_keys; // provider id -> key in use
    QHash<QString, QString> m_keyNotices;
    QSet<QString> m_pendingReads; // keychain names asked for
    QSet<QString> m_pendingMoves; // names being moved out of korvu.ini
    QSet<QString> m_pendingSaves; // names written by Save
    bool m_recolourQueued = false;
    bool m_modelPickedByUser = false; // since the last provider switch
};
