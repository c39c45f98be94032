// The chat's conversation loop against the mock LLM server in each wire format: tool steps and
// their results, the step limit and its summary, the permission gate, Stop and Clear. Tools run
// against ECU description files and the EDIABAS test double.
#include "../remote/mcptestsupport.h"
#include "aichat/aichatpanel.h"
#include "apidouble.h"
#include "ediabas/ediabasapi.h"
#include "llmmock.h"

#include "testutil.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTextEdit>
#include <QTimer>

#include <memory>

namespace {

// One tool call of the scripted model: the call id, the tool's name and its arguments.
struct Call
{
    QString id;
    QString name;
    QJsonObject arguments;
};

} // namespace
// Registers the type as a metatype so that QList<Call> can be a QTest data column in gate_data.
Q_DECLARE_METATYPE(Call)
namespace {

// One scripted answer of the model in the wire format of kind.
QJsonObject answer(const QString &kind, const QString &text, const QList<Call> &calls = {})
{
    // The "claude" form: a content array with an optional text block and one tool_use block per
    // call, and stop_reason "tool_use" whenever there are calls.
    if (kind == QLatin1String("claude")) {
        QJsonArray content;
        if (!text.isEmpty())
            content.append(QJsonObject{{"type", "text"}, {"text", text}});
        for (const Call &c : calls)
            content.append(
                QJsonObject{{"type", "tool_use"}, {"id", c.id}, {"name", c.name}, {"input", c.arguments}});
        return QJsonObject{{"path", "/v1/messages"},
                           {"json", QJsonObject{{"content", content},
                                                {"stop_reason", calls.isEmpty() ? "end_turn" : "tool_use"}}}};
    }
    // The other two forms put calls in tool_calls. "ollama" passes the arguments as a JSON object,
    // while the third form passes them as a compact JSON string with type "function".
    QJsonArray toolCalls;
    for (const Call &c : calls) {
        if (kind == QLatin1String("ollama"))
            toolCalls.append(QJsonObject{
                {"id", c.id}, {"function", QJsonObject{{"name", c.name}, {"arguments", c.arguments}}}});
        else
            toolCalls.append(QJsonObject{
                {"id", c.id},
                {"type", "function"},
                {"function", QJsonObject{{"name", c.name},
                                         {"arguments",
                                          QString::fromUtf8(
                                              QJsonDocument(c.arguments).toJson(QJsonDocument::Compact))}}}});
    }
    // content is always present, an empty string when the model only calls tools.
    QJsonObject message{{"role", "assistant"}, {"content", text}};
    if (!calls.isEmpty())
        message.insert("tool_calls", toolCalls);
    // "ollama" answers on /api/chat with done true; the third form wraps the message in a choices
    // array.
    if (kind == QLatin1String("ollama"))
        return QJsonObject{{"path", "/api/chat"},
                           {"json", QJsonObject{{"message", message}, {"done", true}}}};
    return QJsonObject{{"path", "/v1/chat/completions"},
                       {"json", QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", message}}}}}}};
}

// The chat endpoint of each kind, used by chats() to pick conversation requests out of the mock's
// log.
QString chatPath(const QString &kind)
{
    if (kind == QLatin1String("claude"))
        return QStringLiteral("/v1/messages");
    return kind == QLatin1String("ollama") ? QStringLiteral("/api/chat")
                                           : QStringLiteral("/v1/chat/completions");
}

// Reduces a tool envelope to "ok" or its error code. For example,
// {"ok":false,"error":{"code":"PERMISSION_DENIED"}} gives "PERMISSION_DENIED", while an envelope
// with no ok and no error gives an empty string.
QString code(const QJsonObject &envelope)
{
    return envelope.value("ok").toBool() ? QStringLiteral("ok")
                                         : envelope.value("error").toObject().value("code").toString();
}

// The roles of the history in order, for comparing the shape of a conversation.
QStringList roles(const QList<LLMMessage> &history)
{
    QStringList list;
    for (const LLMMessage &m : history)
        list << m.role;
    return list;
}

// The results of the tool messages, as codes.
QStringList toolCodes(const QList<LLMMessage> &history)
{
    QStringList list;
    for (const LLMMessage &m : history) {
        // Only tool messages count, so the list lines up one to one with the calls answered.
        if (m.role == QLatin1String("tool"))
            list << code(QJsonDocument::fromJson(m.content.toUtf8()).object());
    }
    return list;
}

// Scripts the EDIABAS double with one job returning STAT = "1". busyMs keeps the job running that
// long, so stopDuringToolStep can press Stop during it.
ApiDoubleScript doubleScript(int busyMs = 0)
{
    ApiDoubleJob job;
    job.busyMs = busyMs;
    job.result("STAT", 6, "1");
    ApiDoubleScript script;
    script.jobs = {job};
    return script;
}

// A listJobs call with id "c1" on MSD80, shared by the tests that need one ordinary tool step.
const Call kListJobs{"c1", "listJobs", {{"ecu", "MSD80"}}};

} // namespace

// m_questions collects each permission question as "title|question". m_answers supplies the
// replies in order.
class TestAIChatConversation : public QObject
{
    Q_OBJECT
    McpCatalogue m_catalogue;
    LlmMock m_mock;
    QStringList m_questions;
    QList<bool> m_answers;

    // A panel on the mock server for kind; its permission questions answered from m_answers.
    std::unique_ptr<AIChatPanel> openPanel(const QString &kind, bool prompter = true)
    {
        // Both base URLs point at the mock. The "openai" kind runs as provider "acme", whose
        // endpoint in the written ai_providers.json is the mock's completions path.
        AppSettings &s = AppSettings::instance();
        s.setValue("ai", "ollamaUrl", m_mock.url());
        s.setValue("ai", "claudeBaseUrl", m_mock.url());
        s.setValue("ai", "provider", kind == QLatin1String("openai") ? QStringLiteral("acme") : kind);
        (void)TestUtil::writeFile(
            m_catalogue.path() + "/config/ai_providers.json",
            QStringLiteral("{\"providers\":[{\"id\":\"acme\",\"label\":\"Acme\",\"endpoint\":\"%1\","
                           "\"models\":[\"m1\"]}]}")
                .arg(m_mock.url("/v1/chat/completions"))
                .toUtf8());
        auto panel = std::make_unique<AIChatPanel>();
        if (prompter)
            panel->setPermissionPrompter([this](const QString &title, const QString &question) {
                m_questions << title + "|" + question;
                // Answers are used front first. A question with none left is answered No.
                return m_answers.isEmpty() ? false : m_answers.takeFirst();
            });
        panel->show();
        auto *status = panel->findChild<QLabel *>("statusLabel");
        (void)QTest::qWaitFor(
            [&] { return !panel->currentProviderId().isEmpty() && !status->text().startsWith("Loading"); },
            10000);
        // The mock lists no local model: the user types one, as with an Ollama that lists none.
        if (kind == QLatin1String("ollama"))
            panel->findChild<QComboBox *>("modelCombo")->setEditText("llama3.1");
        // The other kinds need a saved key before they send. The wait for keyNoticeLabel lets that
        // save finish.
        if (kind != QLatin1String("ollama")) {
            panel->findChild<QLineEdit *>("apiKeyEdit")->setText("sk-test");
            panel->findChild<QPushButton *>("saveKeyButton")->click();
            // The keychain's answer (none here) comes later and sets the status.
            (void)QTest::qWaitFor([&] { return panel->findChild<QLabel *>("keyNoticeLabel")->isVisible(); },
                                  5000);
        }
        // Clearing the log here makes chats() count only the requests of the conversation itself.
        m_mock.clearLog();
        return panel;
    }
    static void say(AIChatPanel &panel, const QString &text)
    {
        panel.findChild<QLineEdit *>("inputEdit")->setText(text);
        panel.findChild<QPushButton *>("sendButton")->click();
    }
    static bool waitIdle(AIChatPanel &panel, int ms = 15000)
    {
        return QTest::qWaitFor([&] { return !panel.isBusy(); }, ms);
    }
    static QString transcript(AIChatPanel &panel)
    {
        return panel.findChild<QTextEdit *>("chatView")->toPlainText();
    }
    // The bodies of the chat requests of kind, in the order the mock received them.
    QList<QJsonObject> chats(const QString &kind) const
    {
        QList<QJsonObject> list;
        for (const QJsonObject &r : m_mock.requests()) {
            if (r.value("path").toString() == chatPath(kind))
                list << r.value("body").toObject();
        }
        return list;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_catalogue.enter());
        // Without the mock server every test here is skipped, not failed.
        if (!m_mock.start())
            QSKIP(qPrintable("mock LLM server unavailable: " + m_mock.error()));
        // ECU tools run against the test double's library, initialised once for all tests.
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
        QVERIFY(apiInit());
    }
    void cleanupTestCase() { apiEnd(); }
    void init()
    {
        m_questions.clear();
        m_answers.clear();
        QVERIFY(m_mock.dropScript()); // what a failed test left
        // Each test starts from the plain double script, with no busy delay.
        ApiDouble::setScript(doubleScript());
    }

    // One row per wire format, reused by the tests that run in all three.
    void formats_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("ollama") << "ollama";
        QTest::newRow("claude") << "claude";
        QTest::newRow("openai") << "openai";
    }

    // One tool step, then the answer: the tool's envelope goes back in the service's own form.
    void toolThenText_data() { formats_data(); }
    void toolThenText()
    {
        QFETCH(QString, kind);
        // The first reply only calls listJobs; the second gives the final text.
        QVERIFY(m_mock.script({answer(kind, "", {kListJobs}), answer(kind, "MSD80 has **40** jobs.")}));
        auto panel = openPanel(kind);
        say(*panel, "Which jobs has MSD80?");
        QVERIFY(waitIdle(*panel));
        QCOMPARE(m_mock.refusals(), QStringList());
        const QList<QJsonObject> requests = chats(kind);
        // Two requests: the user's question, then the one carrying the tool result.
        QCOMPARE(requests.size(), 2);
        const QList<LLMMessage> history = panel->history();
        // The tool call is stored as an assistant message, followed by its tool message.
        QCOMPARE(roles(history), (QStringList{"user", "assistant", "tool", "assistant"}));
        const QString envelope = history[2].content;
        QVERIFY(envelope.startsWith("{\"ok\":true,\"result\":"));
        QCOMPARE(history[2].toolCallId, QStringLiteral("c1"));
        QCOMPARE(history[2].toolName, QStringLiteral("listJobs"));
        // The envelope is longer than the view shows, which makes the check of the shortened
        // bubble below meaningful.
        QVERIFY(envelope.size() > AIChatPanel::kShownResultChars); // 40 jobs, kept whole
        // The second request carries the result under the call's id.
        const QJsonArray messages = requests[1].value("messages").toArray();
        // The last matching message wins. "claude" carries the result as a tool_result block in a
        // content array; the other kinds carry it as a message with role "tool".
        QJsonObject carried;
        for (const QJsonValue &v : messages) {
            const QJsonObject m = v.toObject();
            if (kind == QLatin1String("claude") && m.value("content").isArray() &&
                m.value("content").toArray().first().toObject().value("type") == QLatin1String("tool_result"))
                carried = m.value("content").toArray().first().toObject();
            else if (m.value("role") == QLatin1String("tool"))
                carried = m;
        }
        // The carried content must be exactly the envelope kept in the history.
        QCOMPARE(carried.value(kind == QLatin1String("claude") ? "content" : "content").toString(), envelope);
        // Each format links the result to its call differently: "claude" by tool_use_id, the
        // "openai" form by tool_call_id and "ollama" by tool name.
        if (kind == QLatin1String("claude"))
            QCOMPARE(carried.value("tool_use_id").toString(), QStringLiteral("c1"));
        else if (kind == QLatin1String("openai"))
            QCOMPARE(carried.value("tool_call_id").toString(), QStringLiteral("c1"));
        else
            QCOMPARE(carried.value("name").toString(), QStringLiteral("listJobs"));
        // The bubbles: the call with its shortened result, then the answer from markdown.
        const QString shown = transcript(*panel);
        // The call is shown with its arguments as compact JSON.
        QVERIFY(shown.contains("Tool: listJobs({\"ecu\":\"MSD80\"})"));
        // The view cuts the result at exactly kShownResultChars and adds "..."; the next line
        // checks that not one character more appears.
        QVERIFY(shown.contains(envelope.left(AIChatPanel::kShownResultChars) + "..."));
        QVERIFY(!shown.contains(envelope.left(AIChatPanel::kShownResultChars + 1)));
        // The markdown "**40**" is rendered, so the plain text shows just "40".
        QVERIFY(shown.contains("AI: MSD80 has 40 jobs."));
        // Once idle, Send is usable again and Stop is not.
        QVERIFY(panel->findChild<QPushButton *>("sendButton")->isEnabled());
        QVERIFY(!panel->findChild<QPushButton *>("stopButton")->isEnabled());
    }

    // A nameless call does not run but is answered; the rest run; one request follows.
    void namelessCall_data() { formats_data(); }
    void namelessCall()
    {
        QFETCH(QString, kind);
        // The middle call's name is a single space. It is answered INVALID_TOOL_CALL without
        // running, and the other two run in order.
        QVERIFY(m_mock.script(
            {answer(kind, "Looking.", {kListJobs, {"c2", " ", {}}, {"c3", "listTables", {{"ecu", "MSD80"}}}}),
             answer(kind, "Done.")}));
        auto panel = openPanel(kind);
        say(*panel, "Tell me about MSD80");
        QVERIFY(waitIdle(*panel));
        QCOMPARE(m_mock.refusals(), QStringList());
        QCOMPARE(chats(kind).size(), 2);
        QCOMPARE(toolCodes(panel->history()), (QStringList{"ok", "INVALID_TOOL_CALL", "ok"}));
        const QString shown = transcript(*panel);
        // Only the two calls that ran get a "Tool: " bubble.
        QCOMPARE(shown.count("Tool: "), 2);
        QVERIFY(shown.contains("AI: Looking."));
        QVERIFY(shown.contains("AI: Done."));
    }

    // Six steps; the seventh tool reply gets the summary request with tool use off.
    void toolLimit_data()
    {
        // Six rows: each kind, once with a summary after the limit and once with a model that
        // keeps asking for tools.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("stillAsks");
        for (const char *kind : {"ollama", "claude", "openai"}) {
            QTest::addRow("%s, summary", kind) << kind << false;
            QTest::addRow("%s, keeps asking", kind) << kind << true;
        }
    }
    void toolLimit()
    {
        QFETCH(QString, kind);
        QFETCH(bool, stillAsks);
        QJsonArray script;
        // Replies 1 to 7 each call getCustomJobs once, and the seventh also carries text. The
        // eighth is either another call or the summary.
        for (int i = 1; i <= 7; ++i)
            script.append(answer(kind, i == 7 ? "Step seven." : "",
                                 {{QStringLiteral("s%1").arg(i), "getCustomJobs", {}}}));
        script.append(stillAsks ? answer(kind, "", {{"s8", "getCustomJobs", {}}}) : answer(kind, "Summary."));
        QVERIFY(m_mock.script(script));
        // This setting is set above the loop's limit, so the cut at kMaxToolSteps comes from the
        // loop itself.
        AppSettings::instance().setValue("ai", "maxToolCalls", 10); // the prompt's budget, not the loop's
        auto panel = openPanel(kind);
        say(*panel, "Dig deep");
        QVERIFY(waitIdle(*panel));
        QCOMPARE(m_mock.refusals(), QStringList());
        const QList<QJsonObject> requests = chats(kind);
        // Eight requests: the question, one after each of the six steps, and the summary request
        // after the seventh reply.
        QCOMPARE(requests.size(), 8);
        QCOMPARE(panel->toolStepCounter(), AIChatPanel::kMaxToolSteps);
        // Six steps ran; the seventh reply's call was answered without running.
        QStringList expected(6, QStringLiteral("ok"));
        expected << "TOOL_LIMIT_REACHED";
        if (stillAsks)
            expected << "TOOL_LIMIT_REACHED";
        QCOMPARE(toolCodes(panel->history()), expected);
        const QJsonObject summary = requests.last();
        const QJsonArray messages = summary.value("messages").toArray();
        // The summary request ends with the system notice as its last message.
        const QJsonValue last = messages.last().toObject().value("content");
        QVERIFY(last.toString().startsWith("[SYSTEM: Tool call limit reached. Summarize your findings"));
        // Tool use is switched off per format: tool_choice {"type":"none"} for "claude", "none"
        // for the "openai" form, and no tools at all for "ollama".
        if (kind == QLatin1String("claude"))
            QCOMPARE(summary.value("tool_choice").toObject(), (QJsonObject{{"type", "none"}}));
        else if (kind == QLatin1String("openai"))
            QCOMPARE(summary.value("tool_choice").toString(), QStringLiteral("none"));
        else
            QVERIFY(!summary.contains("tools"));
        // Normal requests offer tools and leave tool_choice unset.
        QVERIFY(requests.first().contains("tools"));
        QVERIFY(!requests.first().contains("tool_choice"));
        const QString shown = transcript(*panel);
        QCOMPARE(shown.count("Tool: "), 6);
        QVERIFY(shown.contains("AI: Step seven."));
        QVERIFY(shown.contains("System: Tool call limit reached — requesting summary..."));
        // A model that still asks for tools after the notice ends the turn with an error instead
        // of a summary.
        QCOMPARE(shown.contains("Error: The model still asks for tools"), stillAsks);
        QCOMPARE(shown.contains("AI: Summary."), !stillAsks);
        // The history stays one the service accepts.
        QVERIFY(m_mock.script({answer(kind, "Fine.")}));
        say(*panel, "Thanks");
        QVERIFY(waitIdle(*panel));
        QCOMPARE(m_mock.refusals(), QStringList());
        QVERIFY(transcript(*panel).contains("AI: Fine."));
    }

    // The gate: questions asked, boxes ticked, calls run or refused.
    void gate_data()
    {
        // Each row sets the calls, the two boxes ticked before sending, the replies, and the
        // expected question count, codes, ECU box afterwards and number of ECU jobs run.
        QTest::addColumn<QList<Call>>("calls");
        QTest::addColumn<bool>("ecuTicked");
        QTest::addColumn<bool>("configTicked");
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<int>("questions");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<bool>("ecuAfter");
        QTest::addColumn<int>("jobsRun");
        // Two identical IDENT calls, a fault clear, a lower-case fs_loeschen and a coding write.
        const Call ident{"a", "execJob", {{"ecu", "MSD80"}, {"jobName", "IDENT"}}};
        const Call ident2{"b", "execJob", {{"ecu", "MSD80"}, {"jobName", "IDENT"}}};
        const Call clear{"c", "clearFaultCodes", {{"ecu", "MSD80"}}};
        const Call loeschen{"d", "execJob", {{"ecu", "MSD80"}, {"jobName", "fs_loeschen"}}};
        const Call coding{"e", "execJob", {{"ecu", "MSD80"}, {"jobName", "CODIERDATEN_SCHREIBEN"}}};
        // A Yes to the first call ticks allowEcuExec, so the second runs without a question: one
        // question, two jobs.
        QTest::newRow("execJob twice, Yes") << QList<Call>{ident, ident2} << false << false
                                            << QList<bool>{true} << 1 << QStringList{"ok", "ok"} << true << 2;
        // A No leaves the box unticked, so the second call asks again.
        QTest::newRow("execJob twice, No")
            << QList<Call>{ident, ident2} << false << false << QList<bool>{false, false} << 2
            << QStringList{"PERMISSION_DENIED", "PERMISSION_DENIED"} << false << 0;
        // With the box ticked, a plain execJob runs without a question.
        QTest::newRow("ticked: execJob free")
            << QList<Call>{ident} << true << false << QList<bool>{} << 0 << QStringList{"ok"} << true << 1;
        // Fault clearing asks every time even with the box ticked: one Yes runs, then one No
        // refuses.
        QTest::newRow("ticked: clearFaultCodes asks each time")
            << QList<Call>{clear, clear} << true << false << QList<bool>{true, false} << 2
            << QStringList{"ok", "PERMISSION_DENIED"} << true << 1;
        // Destructive jobs ask despite the ticked box, and the job name's case does not matter;
        // IDENT still runs freely.
        QTest::newRow("ticked: destructive jobs ask")
            << QList<Call>{loeschen, coding, ident} << true << false << QList<bool>{false, false} << 2
            << QStringList{"PERMISSION_DENIED", "PERMISSION_DENIED", "ok"} << true << 1;
        // A Yes runs the destructive job once but does not tick the ECU box.
        QTest::newRow("a Yes to FS_LOESCHEN ticks nothing")
            << QList<Call>{loeschen} << false << false << QList<bool>{true} << 1 << QStringList{"ok"} << false
            << 1;
        // A read-only tool needs no question and runs no ECU job.
        QTest::newRow("getCustomJobs free") << QList<Call>{{"f", "getCustomJobs", {}}} << false << false
                                            << QList<bool>{} << 0 << QStringList{"ok"} << false << 0;
        // Adding a custom job asks for config rights even with the ECU box ticked.
        QTest::newRow("addCustomJob asks")
            << QList<Call>{{"g",
                            "addCustomJob",
                            {{"ecu", "MSD80"}, {"jobname", "IDENT"}, {"virtualname", "Ident"}}}}
            << true << false << QList<bool>{false} << 1 << QStringList{"PERMISSION_DENIED"} << true << 0;
        // Filed under a harmless name, a destructive job would run on every poll.
        const Call hidden{"j",
                          "addCustomJob",
                          {{"ecu", "MSD80"},
                           {"jobname", "FS_LOESCHEN"},
                           {"virtualname", "HARMLESS_STATUS"},
                           {"comment", ""},
                           {"argument", ""}}};
        // The same hidden destructive job in lower case, under another harmless name.
        const Call hidden2{"k",
                           "addCustomJob",
                           {{"ecu", "MSD80"},
                            {"jobname", "fs_loeschen"},
                            {"virtualname", "OTHER_STATUS"},
                            {"comment", ""},
                            {"argument", ""}}};
        const Call plainJob{"l",
                            "addCustomJob",
                            {{"ecu", "MSD80"},
                             {"jobname", "IDENT"},
                             {"virtualname", "Ident2"},
                             {"comment", ""},
                             {"argument", ""}}};
        // With config writes ticked, each destructive custom job still asks. No ECU job runs,
        // since adding a job does not run it.
        QTest::newRow("ticked: destructive custom job asks each time")
            << QList<Call>{hidden, hidden2} << false << true << QList<bool>{true, false} << 2
            << QStringList{"ok", "PERMISSION_DENIED"} << false << 0;
        // The Yes to the hidden job leaves config writes unticked, so the plain job after it asks
        // and is refused.
        QTest::newRow("a Yes to a destructive custom job ticks nothing")
            << QList<Call>{hidden, plainJob} << false << false << QList<bool>{true, false} << 2
            << QStringList{"ok", "PERMISSION_DENIED"} << false << 0;
        // apiInit asks, and its Yes ticks the ECU box. It does not count as an apiJob.
        QTest::newRow("apiInit, not offered, asks")
            << QList<Call>{{"h", "apiInit", {}}} << false << true << QList<bool>{true} << 1
            << QStringList{"ok"} << true << 0;
        // Tool names are matched exactly: "ListJobs" is unknown, and nothing is asked.
        QTest::newRow("ListJobs unknown")
            << QList<Call>{{"i", "ListJobs", {{"ecu", "MSD80"}}}} << false << false << QList<bool>{} << 0
            << QStringList{"UNKNOWN_TOOL"} << false << 0;
    }
    void gate()
    {
        QFETCH(QList<Call>, calls);
        QFETCH(bool, ecuTicked);
        QFETCH(bool, configTicked);
        QFETCH(QList<bool>, answers);
        QFETCH(int, questions);
        QFETCH(QStringList, codes);
        QFETCH(bool, ecuAfter);
        QFETCH(int, jobsRun);
        // All rows use the "ollama" form; the gate does not depend on the format.
        QVERIFY(m_mock.script({answer("ollama", "", calls), answer("ollama", "Done.")}));
        auto panel = openPanel("ollama");
        auto *ecuBox = panel->findChild<QCheckBox *>("allowEcuExec");
        // The boxes are set before sending, and the gate reads them during the turn.
        ecuBox->setChecked(ecuTicked);
        panel->findChild<QCheckBox *>("allowConfigWrite")->setChecked(configTicked);
        m_answers = answers;
        say(*panel, "Go");
        QVERIFY(waitIdle(*panel));
        QCOMPARE(m_questions.size(), questions);
        QCOMPARE(toolCodes(panel->history()), codes);
        QCOMPARE(ecuBox->isChecked(), ecuAfter);
        // The double's apiJob trace counts the ECU jobs that really ran.
        QCOMPARE(ApiDouble::trace("apiJob").size(), jobsRun);
        const QString shown = transcript(*panel);
        // Each denial shows exactly one "Denied" line.
        QCOMPARE(shown.count("System: Denied: "), codes.count("PERMISSION_DENIED"));
        for (const LLMMessage &m : panel->history()) {
            if (m.role == QLatin1String("tool") && m.content.contains("PERMISSION_DENIED")) {
                QVERIFY(shown.contains("System: Denied: " + m.toolName + "() — not permitted"));
                // The denial envelope tells the model not to retry, word for word.
                QCOMPARE(QJsonDocument::fromJson(m.content.toUtf8())
                             .object()
                             .value("error")
                             .toObject()
                             .value("message")
                             .toString(),
                         "User denied permission for " + m.toolName +
                             ". Do not retry. Explain what the tool would have done instead.");
            }
        }
        // The first row also pins the full question text, including the compact JSON of the call.
        if (QTest::currentDataTag() == QLatin1String("execJob twice, Yes"))
            QCOMPARE(m_questions.value(0),
                     QStringLiteral("AI Permission Request|AI wants to execute: "
                                    "execJob({\"ecu\":\"MSD80\",\"jobName\":\"IDENT\"})\n\n"
                                    "Allow ECU execution for this session?"));
        // A request for config rights ends with its own question.
        if (QTest::currentDataTag() == QLatin1String("addCustomJob asks"))
            QVERIFY(m_questions.value(0).endsWith("\n\nAllow config changes for this session?"));
    }

    // A near-16 MiB answer: the view shows its beginning and says so, the history and the copy
    // action keep it whole, and the window keeps answering meanwhile.
    void largeAnswer()
    {
        const QString line = QStringLiteral("Line with **bold**, *italic*, `code` and | a bar\n");
        QString text;
        // Reserving avoids repeated reallocation while the text grows past 15 Mi characters.
        text.reserve(15 * 1024 * 1024 + line.size());
        while (text.size() < 15 * 1024 * 1024)
            text += line;
        QVERIFY(m_mock.script({answer("ollama", text)}));
        auto panel = openPanel("ollama");
        // Between two ticks the GUI thread turned its event loop once: that pause less the time it
        // waited for a CPU is what the window itself held, whatever share of the CPU a busy machine
        // leaves it.
        QElapsedTimer clock;
        // last and longest measure raw gaps between ticks; lastQueued and longestOwn remove the
        // time spent waiting for a CPU.
        qint64 last = 0;
        qint64 longest = 0;
        qint64 lastQueued = 0;
        qint64 longestOwn = 0;
        QTimer tick;
        // The own pause is the gap less the growth of run-queue waiting. For example, a 400 ms gap
        // during which queue wait grew by 150 ms counts 250 ms.
        connect(&tick, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            const qint64 queued = TestUtil::runQueueWaitMs();
            longest = qMax(longest, now - last);
            longestOwn = qMax(longestOwn, now - last - (queued - lastQueued));
            last = now;
            lastQueued = queued;
        });
        // A 5 ms tick makes any long stall of the event loop show as one large gap.
        tick.start(5);
        clock.start();
        lastQueued = TestUtil::runQueueWaitMs();
        say(*panel, "Big");
        // A long limit, since converting the whole answer takes seconds.
        QVERIFY(waitIdle(*panel, 60000));
        tick.stop();
        qInfo("longest pause of the GUI thread: %lld ms, %lld ms without waiting for a CPU", longest,
              longestOwn);
        const QString shown = transcript(*panel);
        // The view stays below twice the shown limit, however long the answer.
        QVERIFY2(shown.size() < 2 * AIChatPanel::kShownMessageChars,
                 qPrintable(QString::number(shown.size())));
        // The notice names the 65536 characters shown and the full length.
        QVERIFY(shown.contains("Shortened in this view: 65536 of " + QString::number(text.size()) +
                               " characters"));
        // The history and the copy action keep every character.
        QCOMPARE(panel->history().last().content.size(), text.size());
        QCOMPARE(panel->lastShortenedMessage(), text);
        // Generous: the whole answer converted and laid out held the window for about ten seconds.
        QVERIFY2(longestOwn < 3000, qPrintable(QString::number(longestOwn)));
    }

    // The real question box, answered as a user would.
    void realPermissionBox()
    {
        QVERIFY(
            m_mock.script({answer("ollama", "", {{"a", "execJob", {{"ecu", "MSD80"}, {"jobName", "IDENT"}}}}),
                           answer("ollama", "Done.")}));
        // Without a prompter, the panel asks through a real modal QMessageBox.
        auto panel = openPanel("ollama", false);
        QString question;
        QTimer poll;
        // Every 20 ms, an active message box is recorded and answered Yes.
        connect(&poll, &QTimer::timeout, this, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                question = box->windowTitle() + "|" + box->text();
                box->button(QMessageBox::Yes)->click();
            }
        });
        poll.start(20);
        say(*panel, "Ident please");
        QVERIFY(waitIdle(*panel));
        QVERIFY2(question.startsWith("AI Permission Request|AI wants to execute: execJob("),
                 qPrintable(question));
        // A Yes in the real box ticks allowEcuExec, as with the prompter.
        QVERIFY(panel->findChild<QCheckBox *>("allowEcuExec")->isChecked());
        QCOMPARE(toolCodes(panel->history()), QStringList{"ok"});
    }

    // Stop while the model thinks: the request is aborted and its answer never shows.
    void stopWhileWaiting()
    {
        // "hang" makes the mock never answer this request.
        QVERIFY(m_mock.script({QJsonObject{{"path", "/api/chat"}, {"hang", true}}}));
        auto panel = openPanel("ollama");
        say(*panel, "Slow one");
        // Stop is pressed only once the request has reached the mock.
        QTRY_COMPARE(chats("ollama").size(), 1);
        // Keeps the mock's id of the last chat request, for the closedEarly check.
        int id = 0;
        for (const QJsonObject &r : m_mock.requests())
            id = r.value("path") == QLatin1String("/api/chat") ? r.value("id").toInt() : id;
        panel->findChild<QPushButton *>("stopButton")->click();
        // Stop takes effect at once, without waiting for the network.
        QVERIFY(!panel->isBusy());
        // The mock saw the connection closed before it answered.
        QTRY_VERIFY(m_mock.closedEarly(id));
        // Only the question stays in the history; nothing of the stopped answer is added.
        QCOMPARE(roles(panel->history()), QStringList{"user"});
        QVERIFY(transcript(*panel).contains("System: Stopped."));
        QVERIFY(panel->findChild<QLineEdit *>("inputEdit")->isEnabled());
    }

    // Another provider picked while waiting: the request is given up as by Stop, not left hanging.
    void providerSwitchWhileWaiting()
    {
        QVERIFY(m_mock.script({QJsonObject{{"path", "/api/chat"}, {"hang", true}}}));
        auto panel = openPanel("ollama");
        say(*panel, "Slow one");
        QTRY_COMPARE(chats("ollama").size(), 1);
        int id = 0;
        for (const QJsonObject &r : m_mock.requests())
            id = r.value("path") == QLatin1String("/api/chat") ? r.value("id").toInt() : id;
        auto *providers = panel->findChild<QComboBox *>("providerCombo");
        QVERIFY(providers);
        const int claude = providers->findData(QStringLiteral("claude"));
        QVERIFY(claude >= 0);
        // Picking "claude" mid-request must give up the "ollama" request.
        providers->setCurrentIndex(claude);
        QVERIFY(!panel->isBusy());
        QTRY_VERIFY(m_mock.closedEarly(id));
        QVERIFY(transcript(*panel).contains("System: Stopped."));
        QVERIFY(panel->findChild<QLineEdit *>("inputEdit")->isEnabled());
    }

    // The next message gets its own answer, though the stopped one's was on its way.
    void staleAnswerDropped()
    {
        QJsonObject slow = answer("ollama", "Old answer.");
        // The first answer is held 800 ms, long enough to Stop and ask again before it arrives.
        slow.insert("delayMs", 800);
        QVERIFY(m_mock.script({slow, answer("ollama", "New answer.")}));
        auto panel = openPanel("ollama");
        say(*panel, "First");
        QTRY_COMPARE(chats("ollama").size(), 1);
        panel->findChild<QPushButton *>("stopButton")->click();
        say(*panel, "Second");
        QVERIFY(waitIdle(*panel));
        // Waits past the held answer's arrival, so a late display would be caught.
        QTest::qWait(1200);
        const QString shown = transcript(*panel);
        QVERIFY(shown.contains("AI: New answer."));
        QVERIFY(!shown.contains("Old answer."));
        // The stopped question stays, and only the second one is answered.
        QCOMPARE(roles(panel->history()), (QStringList{"user", "user", "assistant"}));
        QCOMPARE(panel->history().last().content, QStringLiteral("New answer."));
    }

    // Stop while a tool waits on a busy job: the GUI thread kept serving, no further call runs and
    // nothing more is sent; the next message is accepted by the service.
    void stopDuringToolStep()
    {
        // Each ECU job is held 2000 ms, so Stop lands while the first one runs.
        ApiDouble::setScript(doubleScript(2000));
        const Call first{"a", "execJob", {{"ecu", "MSD80"}, {"jobName", "IDENT"}}};
        const Call second{"b", "execJob", {{"ecu", "MSD80"}, {"jobName", "STATUS_00"}}};
        // With the ECU box ticked below, both calls run without a question.
        QVERIFY(m_mock.script({answer("claude", "", {first, second})}));
        auto panel = openPanel("claude");
        panel->findChild<QCheckBox *>("allowEcuExec")->setChecked(true);
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start(50);
        say(*panel, "Run both");
        // Waits until the first job has started in the double.
        QTRY_COMPARE(ApiDouble::trace("apiJob").size(), 1);
        QTest::qWait(600);
        // At a 50 ms interval, 600 ms gives about 12 ticks; at least 3 show the job did not block
        // the GUI thread.
        QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks))); // the GUI thread is not held
        auto *status = panel->findChild<QLabel *>("statusLabel");
        QCOMPARE(status->text(), QStringLiteral("Executing: execJob() [step 1]"));
        panel->findChild<QPushButton *>("stopButton")->click();
        QVERIFY(!panel->isBusy());
        // Waits past the 2000 ms job, so a second call started afterwards would show in the trace.
        QTest::qWait(2500); // the running job ends meanwhile
        QCOMPARE(ApiDouble::trace("apiJob").size(), 1);
        QCOMPARE(chats("claude").size(), 1);
        // Both calls get STOPPED results, the running one included, so each call in the history
        // has its answer.
        QCOMPARE(toolCodes(panel->history()), (QStringList{"STOPPED", "STOPPED"}));
        QVERIFY(!transcript(*panel).contains("Tool: "));
        // A fresh log keeps the follow-up's requests apart from the stopped turn.
        m_mock.clearLog();
        QVERIFY(m_mock.script({answer("claude", "Later.")}));
        say(*panel, "Something else");
        QVERIFY(waitIdle(*panel));
        QCOMPARE(m_mock.refusals(), QStringList());
        QVERIFY(transcript(*panel).contains("AI: Later."));
    }

    // Clear during a request cancels it: the next request starts with the user.
    void clearWhileWaiting()
    {
        // The answer is held 600 ms, so Clear comes while it is pending.
        QJsonObject slow = answer("claude", "Late answer.");
        slow.insert("delayMs", 600);
        QVERIFY(m_mock.script({slow, answer("claude", "Fresh.")}));
        auto panel = openPanel("claude");
        say(*panel, "First");
        QTRY_COMPARE(chats("claude").size(), 1);
        panel->findChild<QPushButton *>("clearButton")->click();
        QVERIFY(!panel->isBusy());
        QVERIFY(panel->history().isEmpty());
        QCOMPARE(panel->findChild<QLabel *>("statusLabel")->text(), QStringLiteral("History cleared."));
        // Waits past the held answer, so a late arrival would refill the cleared history.
        QTest::qWait(1000);
        QVERIFY(panel->history().isEmpty());
        QVERIFY(!transcript(*panel).contains("Late answer."));
        QVERIFY(transcript(*panel).startsWith("Welcome to "));
        say(*panel, "Second");
        QVERIFY(waitIdle(*panel));
        QCOMPARE(m_mock.refusals(), QStringList());
        // The next request carries only the new question.
        const QJsonArray messages = chats("claude").last().value("messages").toArray();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().toObject(), (QJsonObject{{"role", "user"}, {"content", "Second"}}));
        QVERIFY(transcript(*panel).contains("AI: Fresh."));
    }

    // The check uses the saved key, not what is typed.
    void keyMissing()
    {
        // The saved key for "acme" is empty, while the field shows a typed one that was never
        // saved.
        auto panel = openPanel("ollama");
        auto *providers = panel->findChild<QComboBox *>("providerCombo");
        providers->setCurrentIndex(providers->findData("acme"));
        panel->findChild<QLineEdit *>("apiKeyEdit")->setText("");
        panel->findChild<QPushButton *>("saveKeyButton")->click();
        panel->findChild<QLineEdit *>("apiKeyEdit")->setText("typed-not-saved");
        QString seen;
        // Sending opens a modal box that blocks say(), so the reply is queued beforehand. It waits
        // up to 5 s for the box, records it and accepts it.
        QTimer::singleShot(0, this, [&] {
            (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                seen = box->windowTitle() + "|" + box->text();
                box->accept();
            }
        });
        say(*panel, "Hello");
        QCOMPARE(seen, QStringLiteral(
                           "API key missing|Enter your Acme API key in the row at the top and click Save."));
        // The refused question stays in the input field for another try.
        QCOMPARE(panel->findChild<QLineEdit *>("inputEdit")->text(), QStringLiteral("Hello"));
        QVERIFY(panel->history().isEmpty());
        // No chat request went out to the "acme" endpoint.
        QVERIFY(chats("openai").isEmpty());
    }

    // What the user writes shows as written.
    void userTextLiteral()
    {
        // The model's "<br>" becomes a line break, while the user's markup is shown as typed.
        QVERIFY(m_mock.script({answer("ollama", "Two<br>lines")}));
        auto panel = openPanel("ollama");
        say(*panel, "<b>x</b> & y");
        QVERIFY(waitIdle(*panel));
        const QString shown = transcript(*panel);
        QVERIFY(shown.contains("You: <b>x</b> & y"));
        QVERIFY(shown.contains("AI: Two\nlines"));
    }

    // A question whose request failed shows with its error but is not sent again with the next one.
    void failedQuestionNotResent()
    {
        // The first request fails with status 500 and the error "boom".
        QVERIFY(m_mock.script(
            {QJsonObject{{"path", "/api/chat"}, {"status", 500}, {"json", QJsonObject{{"error", "boom"}}}},
             answer("ollama", "Fine")}));
        auto panel = openPanel("ollama");
        say(*panel, "First question");
        QVERIFY(waitIdle(*panel));
        QVERIFY(transcript(*panel).contains("boom"));
        QVERIFY(transcript(*panel).contains("You: First question"));
        // The failed question is shown but is not kept in the history.
        QVERIFY(panel->history().isEmpty());
        say(*panel, "Second question");
        QVERIFY(waitIdle(*panel));
        const QList<QJsonObject> sent = chats("ollama");
        QCOMPARE(sent.size(), 2);
        const QByteArray second = QJsonDocument(sent.last()).toJson();
        // The second request does not carry the failed question.
        QVERIFY2(!second.contains("First question"), second.constData());
        QVERIFY(second.contains("Second question"));
        QCOMPARE(roles(panel->history()), (QStringList{"user", "assistant"}));
    }

    // No Ollama at the configured address: the model list and a question both name it.
    void noServerNamesTheAddress()
    {
        // Listening on port 0 gets a free port; closing it leaves an address nobody answers.
        QTcpServer probe; // a port nobody listens on once the probe is closed
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        AppSettings::instance().setValue("ai", "ollamaUrl", address);
        AppSettings::instance().setValue("ai", "provider", "ollama");
        // The panel is built directly, since openPanel would point the URL at the mock.
        auto panel = std::make_unique<AIChatPanel>();
        panel->show();
        auto *status = panel->findChild<QLabel *>("statusLabel");
        QTRY_VERIFY_WITH_TIMEOUT(status->text().contains("not reachable"), 15000);
        QVERIFY2(status->text().contains(address), qPrintable(status->text()));
        // No model list came, so a model is typed by hand.
        panel->findChild<QComboBox *>("modelCombo")->setEditText("llama3.1");
        say(*panel, "Anyone there?");
        QVERIFY(waitIdle(*panel));
        QVERIFY2(transcript(*panel).contains("Could not reach Ollama at " + address),
                 qPrintable(transcript(*panel)));
        // Shown again (the user started Ollama meanwhile): the list is asked again.
        panel->hide();
        // Showing the panel again starts a new model-list request, which first shows "Loading".
        panel->show();
        QVERIFY2(status->text().startsWith("Loading"), qPrintable(status->text()));
        QTRY_VERIFY_WITH_TIMEOUT(status->text().contains("not reachable"), 15000);
    }
};

QTEST_MAIN(TestAIChatConversation)
#include "tst_aichatconversation.moc"
