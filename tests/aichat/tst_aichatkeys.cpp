// API keys of the AI chat: kept in the system keychain (read back by another process), an old
// korvu.ini entry moved there, none in korvu.ini or korvu.log. Runs twice: without a Secret
// Service (keys kept for the session) and inside a private keyring.
#include "aichat/aichatpanel.h"
#include "base/appsettings.h"
#include "base/runtimelogcontroller.h"
#include "llmmock.h"
#include "remote/secretstore.h"
#include "testutil.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <log4cplus/logger.h>
#include <memory>

namespace {

const QString kOldKey = QStringLiteral("sk-ant-old-4c1e");
const QString kNewKey = QStringLiteral("sk-ant-new-9d2b");

bool g_keyring = false;

bool keyringExpected()
{
    return g_keyring;
}

// Whether a Secret Service answers here (ctest runs this test once with and once without).
bool probeKeyring()
{
    SecretStore store(QStringLiteral("KorvuProbe"));
    QSignalSpy spy(&store, &SecretStore::secretWritten);
    store.write(QStringLiteral("probe"), QStringLiteral("x"));
    return spy.wait(10000) && spy.first().at(1).toInt() == SecretStore::NoError;
}

// Every value of korvu.ini as Python's configparser reads it.
QString iniValues(const QString &path)
{
    QProcess python;
    python.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import configparser,sys\nc=configparser.RawConfigParser()\nc.read(sys.argv[1])\n"
                        "[print(s,k,v) for s in c.sections() for k,v in c.items(s)]"),
         path});
    if (!python.waitForFinished(20000) || python.exitCode() != 0)
        return QStringLiteral("python3 failed: ") + QString::fromUtf8(python.readAllStandardError());
    return QString::fromUtf8(python.readAllStandardOutput());
}

QString readKeyInChild(const QString &name)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--print-key"), name});
    if (!child.waitForFinished(20000))
        return QStringLiteral("(child hung)");
    return QString::fromUtf8(child.readAllStandardOutput());
}

} // namespace

class TestAIChatKeys : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    LlmMock m_mock;

    std::unique_ptr<AIChatPanel> openPanel()
    {
        auto panel = std::make_unique<AIChatPanel>();
        panel->show();
        auto *status = panel->findChild<QLabel *>("statusLabel");
        (void)QTest::qWaitFor(
            [&] { return !panel->currentProviderId().isEmpty() && !status->text().startsWith("Loading"); },
            10000);
        return panel;
    }
    QString status(AIChatPanel &p) { return p.findChild<QLabel *>("statusLabel")->text(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        g_keyring = probeKeyring();
        qInfo("Secret Service %s", g_keyring ? "available" : "not available");
        AppSettings::instance().setFileName(m_dir.filePath("korvu.ini"));
        // Everything at the lowest level into korvu.log.
        RuntimeLogController &logs = RuntimeLogController::instance();
        logs.setDirectory(m_dir.path());
        logs.configureDefaultAppenders();
        log4cplus::Logger::getRoot().setLogLevel(log4cplus::TRACE_LOG_LEVEL);
        for (const char *c : {"ai.chatpanel", "ai.claude", "ai.ollama", "ai.openai_compat", "websocket"})
            logs.setCategoryLevel(QString::fromLatin1(c), RuntimeLogController::Debug);
        if (m_mock.start()) {
            AppSettings::instance().setValue("ai", "claudeBaseUrl", m_mock.url());
            AppSettings::instance().setValue("ai", "ollamaUrl", m_mock.url());
        }
    }

    // A key left in korvu.ini by an older version is used and moves to the keychain.
    void oldIniKeyMoves()
    {
        AppSettings::instance().setValue("ai", "claudeApiKey", kOldKey);
        AppSettings::instance().setValue("ai", "provider", "claude");
        auto panel = openPanel();
        QCOMPARE(panel->findChild<QLineEdit *>("apiKeyEdit")->text(), kOldKey);
        if (keyringExpected()) {
            QTRY_COMPARE_WITH_TIMEOUT(
                status(*panel),
                QStringLiteral("The Claude (Anthropic) API key moved from korvu.ini to the system keychain."),
                15000);
            QVERIFY(!iniValues(AppSettings::instance().fileName()).contains(kOldKey));
            QCOMPARE(readKeyInChild("claudeApiKey"), kOldKey);
        } else {
            // Nowhere safer to put it: it stays where it was, and the user is told.
            QTRY_COMPARE_WITH_TIMEOUT(
                status(*panel),
                QStringLiteral(
                    "System keychain not available: the Claude (Anthropic) API key stays in korvu.ini."),
                15000);
            AppSettings::instance().remove("ai", "claudeApiKey");
        }
    }

    // Save stores the key in the keychain, where another process finds it; nothing in clear on disk.
    void savedKeyInKeychainOnly()
    {
        AppSettings::instance().setValue("ai", "provider", "claude");
        auto panel = openPanel();
        panel->findChild<QLineEdit *>("apiKeyEdit")->setText(kNewKey);
        panel->findChild<QPushButton *>("saveKeyButton")->click();
        if (keyringExpected()) {
            QTRY_COMPARE_WITH_TIMEOUT(SecretStore::instance()->cached("claudeApiKey").value_or(QString()),
                                      kNewKey, 15000);
            QCOMPARE(readKeyInChild("claudeApiKey"), kNewKey);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(
                status(*panel),
                QStringLiteral("System keychain not available: the API key is kept for this session only."),
                15000);
        }
        // A chat whose error answer echoes the key: neither the text nor any log line shows it.
        if (m_mock.port()) {
            QVERIFY(m_mock.script(QJsonArray{QJsonObject{
                {"status", 401},
                {"json",
                 QJsonObject{{"error", QJsonObject{{"type", "authentication_error"},
                                                   {"message", "invalid x-api-key " + kNewKey}}}}}}}));
            QSignalSpy errors(panel->currentClient(), &LLMClient::errorOccurred);
            panel->currentClient()->chat({LLMMessage{"user", "Hi", {}, {}, {}}});
            QVERIFY(errors.wait(10000));
            QCOMPARE(errors.first().first().toString(),
                     QStringLiteral("Claude authentication_error: invalid x-api-key ***"));
        }
        const QString ini = iniValues(AppSettings::instance().fileName());
        QVERIFY2(!ini.startsWith("python3 failed"), qPrintable(ini));
        QVERIFY2(!ini.contains(kNewKey) && !ini.contains(kOldKey), qPrintable(ini));
        const QByteArray log = TestUtil::readFile(RuntimeLogController::instance().logFilePath());
        QVERIFY(log.contains("ai.")); // the log was written at all
        QVERIFY(!log.contains(kNewKey.toUtf8()));
        QVERIFY(!log.contains(kOldKey.toUtf8()));

        // A later panel of this process starts with the key.
        auto second = openPanel();
        QTRY_COMPARE(second->findChild<QLineEdit *>("apiKeyEdit")->text(), kNewKey);
    }
};

int main(int argc, char **argv)
{
    // Child mode: print what the keychain holds under a name.
    if (argc == 3 && qstrcmp(argv[1], "--print-key") == 0) {
        QCoreApplication app(argc, argv);
        SecretStore store;
        QSignalSpy spy(&store, &SecretStore::secretRead);
        store.read(QString::fromLocal8Bit(argv[2]));
        if (!spy.wait(10000) || spy.first().at(2).toInt() != SecretStore::NoError)
            return 1;
        std::fputs(spy.first().at(1).toString().toUtf8().constData(), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    TestAIChatKeys test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_aichatkeys.moc"
