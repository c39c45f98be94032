// The AI chat panel offscreen against the mock LLM server: providers and the providers file, the
// restored provider, model lists and their selection, the tool probe, late answers, and Save.
#include "aichat/aichatpanel.h"
#include "base/appsettings.h"
#include "llmmock.h"
#include "logcapture.h"
#include "remote/openaicompatibleclient.h"
#include "testutil.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <memory>

namespace {

// Parses a JSON literal into the step array given to the mock's script. Malformed text or a top
// level that is not an array gives an empty array rather than an error, so a typo in a script
// literal is not reported here.
QJsonArray steps(const char *json)
{
    return QJsonDocument::fromJson(json).array();
}

// Lists a combo box's texts in order and writes any item with empty text, such as a separator, as
// "---". An expected list can then show where the gap between local and cloud models falls, e.g.
// {"alpha:7b", "---", "☁ kimi-k2:1t-cloud"}.
QStringList items(const QComboBox *box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << (box->itemText(i).isEmpty() ? QStringLiteral("---") : box->itemText(i));
    return list;
}

// Returns a localhost port that nothing listens on. The server takes a free port and closes it
// when it goes out of scope at return, so a connection there is refused, as the not-reachable
// tests expect in the status text. If listen fails, the port returned is 0.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

// Each test function and each data row runs against a fresh temporary folder and settings file
// made in init. One mock server, started in initTestCase, serves every test: tests script its
// answers and read back the requests it received.
class TestAIChatPanel : public QObject
{
    Q_OBJECT
    LlmMock m_mock;
    // Replaced in init before each test. Replacing it deletes the previous folder with its files,
    // so no config file or setting carries over from one test into the next.
    std::unique_ptr<QTemporaryDir> m_dir;

    // Writes into the "ai" group of the application settings, which init points at the per-test
    // korvu.ini. A value set here is seen by a panel constructed afterwards.
    void setting(const QString &key, const QVariant &value)
    {
        AppSettings::instance().setValue("ai", key, value);
    }
    // Puts a file in the config subfolder of the per-test folder, beside korvu.ini. It must run
    // before the panel is constructed, because the tests expect these files to be read as the
    // panel sets itself up.
    void writeConfig(const QString &name, const QByteArray &content)
    {
        QVERIFY(TestUtil::writeFile(m_dir->filePath("config/" + name), content));
    }

    // A panel whose deferred set-up has run and whose first model list has arrived.
    std::unique_ptr<AIChatPanel> openPanel()
    {
        auto panel = std::make_unique<AIChatPanel>();
        // Showing lets the panel's deferred set-up run in the event loop. An unshown panel has no
        // providers yet, as widgetsAtConstruction checks.
        panel->show();
        // The wait below stops once a provider is chosen and the status no longer begins with
        // "Loading", or after 10 s. Its result is ignored, so a panel that never finished is still
        // returned and the test's own comparisons report it.
        auto *status = panel->findChild<QLabel *>("statusLabel");
        (void)QTest::qWaitFor(
            [&] { return !panel->currentProviderId().isEmpty() && !status->text().startsWith("Loading"); },
            10000);
        return panel;
    }
    // These lookups go by object name and type, so the names here must match the objectName values
    // the panel gives its widgets.
    QComboBox *models(AIChatPanel &p) { return p.findChild<QComboBox *>("modelCombo"); }
    QComboBox *providerBox(AIChatPanel &p) { return p.findChild<QComboBox *>("providerCombo"); }
    QString status(AIChatPanel &p) { return p.findChild<QLabel *>("statusLabel")->text(); }

private slots:
    // Every test needs the mock server. If it cannot start, the whole test case is skipped with
    // the mock's error instead of failing test by test.
    void initTestCase()
    {
        if (!m_mock.start())
            QSKIP(qPrintable("mock LLM server unavailable: " + m_mock.error()));
    }

    // Runs before every test function and every data row: it makes a new folder, moves the
    // settings file into it and points the Ollama URL at the mock, so the built-in Ollama provider
    // queries the mock. Tests that need Ollama down overwrite this URL with a closed port.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        AppSettings::instance().setFileName(m_dir->filePath("korvu.ini"));
        setting("ollamaUrl", m_mock.url());
    }

    void widgetsAtConstruction()
    {
        // Constructed but never shown, so only what the constructor builds is checked here.
        AIChatPanel panel;
        QCOMPARE(panel.windowTitle(), QStringLiteral("AI Assistant"));
        QCOMPARE(panel.size(), QSize(820, 540));
        QVERIFY(!panel.findChild<QPushButton *>("stopButton")->isEnabled());
        QCOMPARE(panel.findChild<QLineEdit *>("inputEdit")->placeholderText(),
                 QStringLiteral("Ask about ECU data, jobs, tables..."));
        QCOMPARE(panel.findChild<QLineEdit *>("apiKeyEdit")->echoMode(), QLineEdit::Password);
        auto *show = panel.findChild<QPushButton *>("showKeyButton");
        // Clicking the show button switches the key field to plain echo and relabels the button
        // "Hide".
        show->click();
        QCOMPARE(panel.findChild<QLineEdit *>("apiKeyEdit")->echoMode(), QLineEdit::Normal);
        QCOMPARE(show->text(), QStringLiteral("Hide"));
        QVERIFY(panel.findChild<QTextEdit *>("chatView")->toPlainText().contains("AI chat"));
        QVERIFY(panel.providers().isEmpty()); // the providers come with the event loop
    }

    // In a narrow window the provider's name is shown whole; the window widens instead.
    void providerNameWhole()
    {
        AIChatPanel panel;
        // 480 px is the narrow width. The check below requires the provider box to be wide enough
        // for its whole current text instead.
        panel.resize(480, 540);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel, 30000));
        QTRY_VERIFY(!panel.providers().isEmpty());
        auto *box = panel.findChild<QComboBox *>("providerCombo");
        // Lets the layout that follows filling the provider box run before its width is read.
        QCoreApplication::processEvents();
        // Its text and the arrow (the providers come after the first show).
        const int needed = box->fontMetrics().horizontalAdvance(box->currentText()) + 24;
        QVERIFY2(box->width() >= needed, qPrintable(QStringLiteral("%1 < %2").arg(box->width()).arg(needed)));
    }

    // Each row gives the provider id saved before the panel opens (empty: none saved) and the id
    // the panel must choose. That is a built-in id, an id from ai_providers.json, or the Ollama
    // default for an id found in neither.
    void restoresProvider_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << ""
                              << "ollama";
        QTest::newRow("claude") << "claude"
                                << "claude";
        QTest::newRow("from the file") << "acme"
                                       << "acme";
        QTest::newRow("no longer there") << "gone"
                                         << "ollama";
    }
    void restoresProvider()
    {
        QFETCH(QString, saved);
        QFETCH(QString, expected);
        writeConfig("ai_providers.json", "{\"providers\":[{\"id\":\"acme\",\"label\":\"Acme "
                                         "AI\",\"endpoint\":\"https://acme.invalid/v1\"}]}");
        // An empty saved id writes no setting at all, so the "none" row tests an absent key.
        if (!saved.isEmpty())
            setting("provider", saved);
        auto panel = openPanel();
        QCOMPARE(panel->currentProviderId(), expected);
        QCOMPARE(providerBox(*panel)->currentData().toString(), expected);
        // The chosen id is written back to the settings, so a stale "gone" is replaced there by
        // "ollama".
        QCOMPARE(AppSettings::instance().value("ai", "provider").toString(), expected);
        // The API key row shows for every provider except Ollama. isVisible can be true here only
        // because openPanel showed the panel.
        QCOMPARE(panel->findChild<QWidget *>("apiKeyRow")->isVisible(), expected != QLatin1String("ollama"));
    }

    // The file has seven entries and only two survive. The second "acme" repeats an id already
    // loaded, "ollama" and "claude" collide with built-ins, "noend" has no endpoint and the last
    // entry has no id. "nolabel" is kept, with its id as its label.
    void providersFile()
    {
        LogCapture log("ai.chatpanel", log4cplus::WARN_LOG_LEVEL);
        writeConfig("ai_providers.json",
                    "{\"providers\":["
                    "{\"id\":\"acme\",\"label\":\"Acme "
                    "AI\",\"endpoint\":\"https://acme.invalid/v1\",\"models\":[\"m1\",7]},"
                    "{\"id\":\"acme\",\"label\":\"Second\",\"endpoint\":\"https://other.invalid/v1\"},"
                    "{\"id\":\"ollama\",\"endpoint\":\"https://x.invalid\"},"
                    "{\"id\":\"claude\",\"endpoint\":\"https://x.invalid\"},"
                    "{\"id\":\"nolabel\",\"endpoint\":\"https://y.invalid\"},"
                    "{\"id\":\"noend\",\"label\":\"No end\"},"
                    "{\"label\":\"No id\",\"endpoint\":\"https://z.invalid\"}]}");
        auto panel = openPanel();
        QStringList ids, labels;
        for (const AIChatPanel::ProviderEntry &e : panel->providers())
            ids << e.id, labels << e.label;
        // Built-ins come first in their fixed order, then file entries in file order, which puts
        // acme at index 2 below.
        QCOMPARE(ids, (QStringList{"ollama", "claude", "acme", "nolabel"}));
        QCOMPARE(labels, (QStringList{"Ollama (local)", "Claude (Anthropic)", "Acme AI", "nolabel"}));
        QCOMPARE(items(providerBox(*panel)), labels);
        auto *acme = qobject_cast<OpenAICompatibleClient *>(panel->providers().at(2).client);
        QVERIFY(acme);
        // The non-string model 7 becomes an empty name rather than being dropped, so the list
        // keeps its length of two.
        QCOMPARE(acme->provider().models, (QStringList{"m1", ""}));
        // Three collisions are logged: the repeated "acme" is reported under the same warning as
        // the two built-in ids.
        QCOMPARE(log.matching("ai_providers.json: id collides with built-in, skipping: ").size(), 3);
        QCOMPARE(log.matching("ai_providers.json: skipping entry with empty id/endpoint").size(), 2);
    }

    // The file is refused in three ways: truncated JSON, a top-level array instead of an object,
    // and a size past kMaxConfigBytes. In the last, the padding alone equals the limit, so the
    // file exceeds it by the bytes of its wrapper.
    void badProvidersFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("warning");
        QTest::newRow("not json") << QByteArray("{\"providers\":[")
                                  << "config/ai_providers.json: failed to parse";
        QTest::newRow("an array") << QByteArray("[]") << "config/ai_providers.json: failed to parse";
        QByteArray huge =
            "{\"providers\":[],\"pad\":\"" + QByteArray(AIChatPanel::kMaxConfigBytes, 'x') + "\"}";
        QTest::newRow("too large") << huge << "larger than";
    }
    void badProvidersFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, warning);
        LogCapture log("ai.chatpanel", log4cplus::WARN_LOG_LEVEL);
        writeConfig("ai_providers.json", content);
        auto panel = openPanel();
        // In every row the panel falls back to just the two built-in providers and logs exactly
        // one warning containing the row's text.
        QCOMPARE(panel->providers().size(), 2);
        QCOMPARE(log.matching(warning).size(), 1);
    }

    // Ollama down: the placeholder, then the cloud models, the first of them chosen.
    void ollamaNotReachable()
    {
        setting("ollamaUrl", QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        // The cloud list is read line by line. The "#" line and the blank line are skipped and
        // surrounding spaces are trimmed, which leaves two names.
        writeConfig("ai_cloud_models.txt", "# cloud\n\n  gpt-oss:120b-cloud  \nqwen3-coder:480b-cloud\n");
        auto panel = openPanel();
        // The unreachable local list becomes one placeholder item, followed by a separator and
        // then the cloud names, each shown with the cloud sign.
        QCOMPARE(items(models(*panel)), (QStringList{"(no local models — is Ollama running?)", "---",
                                                     "☁ gpt-oss:120b-cloud", "☁ qwen3-coder:480b-cloud"}));
        // The kind of entry is marked by item data, not text: "placeholder" for the note and
        // "cloud" for cloud models.
        QCOMPARE(models(*panel)->itemData(0).toString(), QStringLiteral("placeholder"));
        QCOMPARE(models(*panel)->itemData(2).toString(), QStringLiteral("cloud"));
        // Index 2 is the first cloud model: the placeholder and the separator are passed over when
        // the box picks a current item.
        QCOMPARE(models(*panel)->currentIndex(), 2);
        QVERIFY2(status(*panel).startsWith("Ollama not reachable: ") &&
                     status(*panel).endsWith(" — type a model name manually.") &&
                     status(*panel).contains("refused", Qt::CaseInsensitive),
                 qPrintable(status(*panel)));
        // The box stays editable so a model name can be typed while no list is available.
        QVERIFY(models(*panel)->isEditable());
    }

    // Ollama started after the panel: opening the model box asks for the list again, and a list
    // that arrived is not asked for at every opening.
    void modelListAskedAgainWhenBoxOpens()
    {
        // A server that first hangs up (nothing listens usefully), then answers as Ollama does.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // answering switches the server from hanging up to answering. requests counts the
        // /api/tags requests answered. Both are captured by reference in the handlers below.
        bool answering = false;
        int requests = 0;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            // Takes every pending connection, since several may be queued by the time the slot
            // runs.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                // Each socket deletes itself once disconnected, in both branches below.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                if (!answering) {
                    // The abort resets the connection before any reply is sent, which the panel
                    // reports as Ollama not reachable.
                    socket->abort();
                    continue;
                }
                connect(socket, &QTcpSocket::readyRead, socket, [socket, &requests] {
                    // Waits, without consuming anything, until the blank line that ends the
                    // request headers has arrived. A partial request just returns, and the next
                    // readyRead checks again.
                    if (!socket->peek(65536).contains("\r\n\r\n"))
                        return;
                    // Only list requests are counted. Any other request gets a capabilities body
                    // that includes tool support.
                    const bool tags = socket->readAll().startsWith("GET /api/tags");
                    requests += tags ? 1 : 0;
                    const QByteArray body = tags ? R"({"models":[{"name":"llama3.1:8b"}]})"
                                                 : R"({"capabilities":["completion","tools"]})";
                    // Content-Length and "Connection: close" tell the client where the body ends,
                    // and the socket is closed right after the write.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                  "Content-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
        setting("ollamaUrl", QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
        auto panel = openPanel();
        QTRY_VERIFY_WITH_TIMEOUT(status(*panel).startsWith("Ollama not reachable: "), 15000);
        QCOMPARE(models(*panel)->itemData(0).toString(), QStringLiteral("placeholder"));

        // From here on the server answers, and opening the popup is what makes the panel ask for
        // the list again.
        answering = true;
        models(*panel)->showPopup();
        QTRY_COMPARE_WITH_TIMEOUT(items(models(*panel)).first(), QStringLiteral("llama3.1:8b"), 15000);
        models(*panel)->hidePopup();
        // Exactly one list request was answered. The earlier connections were aborted before any
        // request was read, so they are not counted.
        QCOMPARE(requests, 1);
        QCOMPARE(models(*panel)->currentText(), QStringLiteral("llama3.1:8b"));
        // Once a list has arrived, opening the popup again sends no request. The 100 ms gives such
        // a request time to arrive if one were sent.
        const int asked = requests;
        models(*panel)->showPopup();
        models(*panel)->hidePopup();
        QTest::qWait(100);
        QCOMPARE(requests, asked);
    }

    // The columns are whether a cloud list file exists, the model name remembered in settings, and
    // the text the box must end up showing.
    void modelSelection_data()
    {
        QTest::addColumn<bool>("cloud");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QString>("current");
        QTest::newRow("nothing remembered: first local") << false << ""
                                                         << "alpha:7b";
        // The cloud item the box took by itself while the list was loading is nobody's choice.
        QTest::newRow("nothing remembered, cloud list") << true << ""
                                                        << "alpha:7b";
        // A remembered local model is chosen even though it sorts second.
        QTest::newRow("remembered local") << true << "Zeta:1b"
                                          << "Zeta:1b";
        // A remembered cloud name is stored without the cloud sign and is matched to its displayed
        // item.
        QTest::newRow("remembered cloud name") << true << "kimi-k2:1t-cloud"
                                               << "☁ kimi-k2:1t-cloud";
        // A remembered name that is no longer listed falls back to the first local model.
        QTest::newRow("remembered gone") << false << "removed:3b"
                                         << "alpha:7b";
    }
    void modelSelection()
    {
        QFETCH(bool, cloud);
        QFETCH(QString, remembered);
        QFETCH(QString, current);
        if (cloud)
            writeConfig("ai_cloud_models.txt", "kimi-k2:1t-cloud\n");
        // An empty string is still written, so the key is present in every row.
        setting("last_ollama_model", remembered);
        // The third entry has no name and is dropped. "Zeta:1b" and "alpha:7b" come back sorted
        // without regard to case, with "alpha:7b" first, although a plain code-unit order would
        // put "Zeta" first.
        QVERIFY(m_mock.script(steps("[{\"path\":\"/api/tags\",\"json\":{\"models\":"
                                    "[{\"name\":\"Zeta:1b\"},{\"name\":\"alpha:7b\"},{\"size\":1}]}}]")));
        auto panel = openPanel();
        QStringList expected{"alpha:7b", "Zeta:1b"};
        if (cloud)
            expected << "---"
                     << "☁ kimi-k2:1t-cloud";
        QCOMPARE(items(models(*panel)), expected);
        QCOMPARE(models(*panel)->currentText(), current);
    }

    // A cloud model the user picks while the local list loads stays chosen.
    void pickWhileLoading()
    {
        writeConfig("ai_cloud_models.txt", "kimi-k2:1t-cloud\n");
        QVERIFY(m_mock.script(steps("[{\"path\":\"/api/tags\",\"delayMs\":700,\"json\":{\"models\":"
                                    "[{\"name\":\"alpha:7b\"}]}}]")));
        // Built here rather than with openPanel, which would wait until the list delayed by 700 ms
        // had arrived and leave no loading period in which to pick.
        auto panel = std::make_unique<AIChatPanel>();
        panel->show();
        QTRY_COMPARE(panel->currentProviderId(), QStringLiteral("ollama"));
        QComboBox *box = models(*panel);
        // The cloud item is in the box before the local list has come back.
        QTRY_VERIFY(box->findText("☁ kimi-k2:1t-cloud") >= 0);
        const int cloud = box->findText("☁ kimi-k2:1t-cloud");
        // setCurrentIndex does not emit activated, which QComboBox sends only on user interaction,
        // so the signal is emitted by hand to make this count as the user's pick.
        box->setCurrentIndex(cloud);
        emit box->activated(cloud);
        // This status appears once the delayed list has arrived and the box has been refilled.
        QTRY_COMPARE(status(*panel), QStringLiteral("Loaded 1 model(s)."));
        QCOMPARE(items(box), (QStringList{"alpha:7b", "---", "☁ kimi-k2:1t-cloud"}));
        // The refill keeps the user's pick instead of moving to the first local model.
        QCOMPARE(box->currentText(), QStringLiteral("☁ kimi-k2:1t-cloud"));
    }

    // With Ollama down the note in the model box is no model name: nothing is sent.
    void placeholderNotSent()
    {
        setting("ollamaUrl", QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        auto panel = openPanel();
        QComboBox *box = models(*panel);
        QCOMPARE(box->itemData(0).toString(), QStringLiteral("placeholder"));
        // The placeholder is selected explicitly so that it is the current item when Send is
        // clicked.
        box->setCurrentIndex(0);
        panel->findChild<QLineEdit *>("inputEdit")->setText("Hello");
        panel->findChild<QPushButton *>("sendButton")->click();
        // Nothing starts: the panel is not busy, the typed text stays in the input, the history
        // stays empty and no model name is remembered.
        QVERIFY(!panel->isBusy());
        QCOMPARE(status(*panel),
                 QStringLiteral("No model chosen: start Ollama and pick a model, or type a model name."));
        QCOMPARE(panel->findChild<QLineEdit *>("inputEdit")->text(), QStringLiteral("Hello"));
        QVERIFY(panel->history().isEmpty());
        QVERIFY(AppSettings::instance().value("ai", "last_ollama_model").toString().isEmpty());
    }

    // The probe tells whether the chosen model can call tools; a late answer for another model is dropped.
    void toolProbe()
    {
        // After the list, three /api/show probes are answered in order: one with tools, a slow one
        // (600 ms) with tools, and a fast one without tools. The test depends on the mock giving
        // these answers in the order scripted.
        QVERIFY(m_mock.script(
            steps("[{\"path\":\"/api/tags\",\"json\":{\"models\":[{\"name\":\"a\"},{\"name\":\"b\"}]}},"
                  "{\"path\":\"/api/show\",\"json\":{\"capabilities\":[\"completion\",\"tools\"]}},"
                  "{\"path\":\"/api/show\",\"delayMs\":600,\"json\":{\"capabilities\":[\"tools\"]}},"
                  "{\"path\":\"/api/show\",\"json\":{\"capabilities\":[\"completion\"]}}]")));
        auto panel = openPanel();
        QComboBox *box = models(*panel);
        QCOMPARE(items(box), (QStringList{"a", "b"}));
        // Filling the box runs no probe; the user's pick does.
        box->setCurrentIndex(1);
        // Picking b sends the first probe, whose answer includes "tools".
        QTRY_COMPARE(status(*panel), QStringLiteral("b: tools supported ✓"));
        // The probe's body names only the model.
        QCOMPARE(m_mock.requests().last().value("body").toObject(), (QJsonObject{{"name", "b"}}));
        box->setCurrentIndex(0); // slow answer for a
        // Waits until the probe for a has been received, so that the probe for b below is sent
        // after it and gets the next scripted answer.
        QTRY_VERIFY(m_mock.requests().last().value("body").toObject().value("name") == QLatin1String("a"));
        box->setCurrentIndex(1); // fast answer for b, without tools
        // The fast answer for b, which lacks "tools", gives the warning.
        QTRY_COMPARE(status(*panel),
                     QStringLiteral("⚠ b does not support tool calling — AI tools will not work."));
        // 900 ms is past the 600 ms delay, so the answer for a, which includes tools, has arrived
        // by now. The status is unchanged because that answer is dropped: a is no longer the
        // chosen model.
        QTest::qWait(900);
        QCOMPARE(status(*panel),
                 QStringLiteral("⚠ b does not support tool calling — AI tools will not work."));
    }

    // A slow Ollama list that arrives after the switch to Claude leaves Claude's models alone.
    void lateModelListDropped()
    {
        // The only scripted answer is an Ollama model list delayed by 700 ms.
        QVERIFY(m_mock.script(
            steps("[{\"path\":\"/api/tags\",\"delayMs\":700,\"json\":{\"models\":[{\"name\":\"late\"}]}}]")));
        auto panel = std::make_unique<AIChatPanel>();
        panel->show();
        QTRY_COMPARE(panel->currentProviderId(), QStringLiteral("ollama"));
        // Switching only after the list request has been received makes its answer arrive after
        // the switch.
        QTRY_VERIFY(!m_mock.requests().isEmpty() &&
                    m_mock.requests().last().value("path") == QLatin1String("/api/tags"));
        providerBox(*panel)->setCurrentIndex(providerBox(*panel)->findData("claude"));
        // Claude's three models are listed without any request to the mock.
        QTRY_COMPARE(status(*panel), QStringLiteral("Loaded 3 model(s)."));
        // 1000 ms outlasts the 700 ms delay, so the late Ollama list has arrived and must not have
        // replaced Claude's models or status.
        QTest::qWait(1000);
        QCOMPARE(items(models(*panel)),
                 (QStringList{"claude-opus-4-7", "claude-sonnet-4-6", "claude-haiku-4-5"}));
        QCOMPARE(status(*panel), QStringLiteral("Loaded 3 model(s)."));
        // The key label names the chosen provider. The key field is empty because no key was
        // entered for Claude.
        QCOMPARE(panel->findChild<QLabel *>("apiKeyLabel")->text(),
                 QStringLiteral("Claude (Anthropic) API key:"));
        QVERIFY(panel->findChild<QLineEdit *>("apiKeyEdit")->text().isEmpty());
    }

    // Save hands the key to the client and asks for the model list again, now from the service.
    void saveReloadsModels()
    {
        // Both endpoints point at the mock. "models" gives the fixed list used while no key is
        // set.
        writeConfig("ai_providers.json",
                    QStringLiteral(
                        "{\"providers\":[{\"id\":\"acme\",\"label\":\"Acme AI\",\"endpoint\":\"%1\","
                        "\"modelsEndpoint\":\"%2\",\"models\":[\"fixed-1\"],\"defaultModel\":\"fixed-1\"}]}")
                        .arg(m_mock.url("/v1/chat/completions"), m_mock.url("/v1/models"))
                        .toUtf8());
        setting("provider", "acme");
        auto panel = openPanel();
        QCOMPARE(items(models(*panel)), QStringList{"fixed-1"}); // no key: the file's list
        QCOMPARE(status(*panel), QStringLiteral("Loaded 1 model(s)."));
        // The service's listing is scripted only now, so the first load cannot take it.
        QVERIFY(m_mock.script(
            steps("[{\"path\":\"/v1/models\",\"json\":{\"data\":[{\"id\":\"b-2\"},{\"id\":\"a-1\"}]}}]")));
        // The spaces around the key are trimmed: the Authorization header below carries the key
        // without them.
        panel->findChild<QLineEdit *>("apiKeyEdit")->setText("  sk-acme-123  ");
        panel->findChild<QPushButton *>("saveKeyButton")->click();
        // The service listed b-2 before a-1, and the box shows them sorted.
        QTRY_COMPARE(items(models(*panel)), (QStringList{"a-1", "b-2"}));
        QCOMPARE(m_mock.requests().last().value("headers").toObject().value("authorization").toString(),
                 QStringLiteral("Bearer sk-acme-123"));
        // No keychain here: the key stays for the session and never reaches korvu.ini.
        auto *notice = panel->findChild<QLabel *>("keyNoticeLabel");
        QTRY_VERIFY(notice->isVisible());
        QCOMPARE(notice->text(),
                 QStringLiteral("No system keychain: the key is kept for this session only."));
        // The key appears nowhere in the settings file.
        QVERIFY(!TestUtil::readFile(AppSettings::instance().fileName()).contains("sk-acme-123"));
        // A second panel in the same process still shows the key, which it could not have read
        // from korvu.ini.
        auto second = openPanel();
        QCOMPARE(second->findChild<QLineEdit *>("apiKeyEdit")->text(), QStringLiteral("sk-acme-123"));
    }

    // A key is never sent in clear to a host that is not local, unless the entry allows it.
    void insecureEndpointRefused()
    {
        // A plain-http endpoint on a host that is not local, with nothing in the entry allowing
        // it.
        writeConfig("ai_providers.json", "{\"providers\":[{\"id\":\"plain\",\"label\":\"Plain\",\"endpoint\":"
                                         "\"http://llm.invalid/v1/chat\"}]}");
        setting("provider", "plain");
        auto panel = openPanel();
        panel->findChild<QLineEdit *>("apiKeyEdit")->setText("sk-plain");
        panel->findChild<QPushButton *>("saveKeyButton")->click();
        LLMClient *client = panel->currentClient();
        QSignalSpy errors(client, &LLMClient::errorOccurred);
        client->chat({LLMMessage{"user", "Hi", {}, {}, {}}});
        // The refusal is emitted during chat() itself: the spy has it without any wait, and no
        // request is left outstanding.
        QCOMPARE(errors.size(), 1);
        // The error message begins with the provider's label.
        QVERIFY2(errors.first().first().toString().startsWith(
                     "Plain — Refusing to send an API key over plain http"),
                 qPrintable(errors.first().first().toString()));
        QCOMPARE(client->outstandingRequests(), 0);
    }

    // The prompt in use; a prompt file there but not usable is told in the transcript as the
    // panel loads, before anyone opens the settings.
    void systemPrompt_data()
    {
        QTest::addColumn<QByteArray>("file"); // "dir": a folder in the file's place
        QTest::addColumn<int>("maxToolCalls");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("told");
        // The built-in prompt applies when there is no file, or when the file is too large or
        // unreadable.
        const QString builtIn =
            "You are an automotive diagnostic AI assistant for Korvu. Use the tools to answer "
            "user questions about ECU data. Be concise and technical.";
        QTest::newRow("built in") << QByteArray() << 4 << builtIn << "";
        // In a file, "Maximum N tool calls" and "Max N tool calls" get the maxToolCalls value (10
        // here). The lower-case "max" phrase is left as written.
        QTest::newRow("budget phrases")
            << QByteArray("Maximum 4 tool calls. Max 4 tool calls. max 4 tool calls.") << 10
            << "Maximum 10 tool calls. Max 10 tool calls. max 4 tool calls."
            << "";
        // One byte past kMaxConfigBytes, which the message gives as 1048576, falls back to the
        // built-in prompt.
        QTest::newRow("too large") << QByteArray(AIChatPanel::kMaxConfigBytes + 1, 'a') << 4 << builtIn
                                   << "config/ai_system_prompt.txt is larger than 1048576 bytes and is not "
                                      "used; the built-in prompt is in use.";
        QTest::newRow("unreadable") << QByteArray("dir") << 4 << builtIn
                                    << "config/ai_system_prompt.txt cannot be read; the built-in prompt is "
                                       "in use.";
    }
    void systemPrompt()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, maxToolCalls);
        QFETCH(QString, expected);
        QFETCH(QString, told);
        // A folder in the file's place makes reading it fail.
        if (file == "dir")
            QVERIFY(QDir().mkpath(m_dir->filePath("config/ai_system_prompt.txt")));
        else if (!file.isEmpty())
            writeConfig("ai_system_prompt.txt", file);
        setting("maxToolCalls", maxToolCalls);
        auto panel = openPanel();
        QCOMPARE(panel->systemPrompt(), expected);
        const QString transcript = panel->findChild<QTextEdit *>("chatView")->toPlainText();
        // In rows with nothing to tell, the transcript must have no "System:" line at all.
        if (told.isEmpty())
            QVERIFY2(!transcript.contains("System:"), qPrintable(transcript));
        else
            QVERIFY2(transcript.contains("System: " + told), qPrintable(transcript));
    }
};

QTEST_MAIN(TestAIChatPanel)
#include "tst_aichatpanel.moc"
