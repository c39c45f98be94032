#pragma once
#include "remote/llmclient.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QTextEdit;

// The AI assistant: providers (a local Ollama server, Claude, the OpenAI-compatible services of
// config/ai_providers.json), their models and API keys. Keys live in the system keychain.
class AIChatPanel : public QWidget
{
    Q_OBJECT
public:
    // Larger configuration files are not read.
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
    QList<ProviderEntry> providers() const;

    void showWelcome();
    void appendMessage(const QString &role, const QString &text);
    void loadSystemPrompt();
    void applySystemPromptToClients();

private slots:
    void onModelsReceived(const QStringList &models);
    void onModelsError(const QString &error);
    void onProviderChanged(int index);
    void onApiKeySaveClicked();
    void onModelComboChanged(int index);
    void onInitDeferred();

protected:
    void changeEvent(QEvent *event) override;

private:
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
    QLabel *m_keyNotice; // where the key is kept, when that is not the keychain

    QHash<QString, ProviderEntry> m_providers;
    QStringList m_providerOrder;
    QString m_currentProviderId;
    QList<LLMMessage> m_history;
    QString m_systemPrompt;
    QJsonArray m_tools;
    bool m_busy = false;
    int m_toolStepCounter = 0;
    QNetworkAccessManager *m_network = nullptr;

    QHash<QString, QString> m_keys; // provider id -> key in use
    QHash<QString, QString> m_keyNotices;
    QSet<QString> m_pendingReads; // keychain names asked for
    QSet<QString> m_pendingMoves; // names being moved out of korvu.ini
    QSet<QString> m_pendingSaves; // names written by Save
    bool m_welcomeOnly = false;
    bool m_recolourQueued = false;
};
