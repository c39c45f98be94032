// The diagnostic tools as the registry holds them: argument reading, the scripting-service
// adapters, the installation tools' own answers and the user's limits on jobs and scripts.
#include "apidouble.h"
#include "ediabas/ediabasapi.h"
#include "mcptestsupport.h"
#include "remote/mcpdispatcher.h"
#include "remote/mcptoolqueue.h"
#include "remote/mcptoolregistry.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSemaphore>

#include <memory>
#include <optional>

namespace {

// Builds a script for the API double with one job carrying a single result named STAT. Tests that
// reach the double install it first with ApiDouble::setScript, so a job run has a result to hand
// back.
ApiDoubleScript jobScript()
{
    ApiDoubleJob any;
    any.result("STAT", 6, "1");
    ApiDoubleScript script;
    script.jobs = {any};
    return script;
}

} // namespace

class TestMcpTools : public QObject
{
    Q_OBJECT
    McpCatalogue m_catalogue;

    // Runs the tool on the tool thread, as the server does.
    static QJsonObject call(const McpToolRegistry &registry, const QString &name,
                            const QJsonObject &arguments = {})
    {
        // An unknown tool name gives an empty object, so the caller's field comparisons fail
        // instead of anything being called.
        const McpTool *tool = registry.find(name);
        if (!tool)
            return {};
        // A fresh queue and context for each call. The reply callback writes into locals captured
        // by reference, so it has to fire before this function returns, which the wait below is
        // for.
        McpToolQueue queue;
        QJsonObject answer;
        bool done = false;
        QObject context;
        queue.enqueue(*tool, arguments, &context, [&](const QJsonObject &a) {
            answer = a;
            done = true;
        });
        (void)QTest::qWaitFor([&] { return done; }, 10000);
        // qWaitFor above spins the event loop for up to 10 s. If no reply came in that time, this
        // is still the empty object and the caller's checks fail.
        return answer;
    }
    static QJsonObject call(const QString &name, const QJsonObject &arguments = {},
                            const McpToolOptions &options = McpToolOptions())
    {
        // A new registry for each call, built with the given options, so a setting such as
        // allowDestructiveJobs holds for this one call only.
        McpToolRegistry registry;
        registerScriptingTools(registry, options);
        return call(registry, name, arguments);
    }
    static QString errorCode(const QJsonObject &answer)
    {
        // Reads error.code; an answer without an error object gives an empty string.
        return answer.value("error").toObject().value("code").toString();
    }

private slots:
    // Every later test relies on the catalogue being entered. listEcusMissingFolder returns the
    // current directory to m_catalogue.path() afterwards.
    void initTestCase() { QVERIFY(m_catalogue.enter()); }

    // Before anything loads the EDIABAS library.
    void noLibrary()
    {
        // QtTest runs private slots in declaration order, so these checks see the state before
        // setLibraryPath and apiInit, at the end of this slot, load the double.
        const QJsonObject config = call("korvu_get_ediabas_config");
        QCOMPARE(config.value("ok"), QJsonValue(true));
        const QJsonObject data = config.value("data").toObject();
        QCOMPARE(data.value("loaded"), QJsonValue(false));
        QCOMPARE(data.value("implementation").toString(), QStringLiteral("unknown"));
        QCOMPARE(data.value("config").toObject().value("kind").toString(), QStringLiteral("none"));
        QCOMPARE(data.value("config").toObject().value("note").toString(),
                 QStringLiteral("No api64.dll currently loaded — trigger an EDIABAS call first."));
        const QJsonObject dll = call("korvu_get_loaded_dll").value("data").toObject();
        // QJsonObject::keys returns the keys sorted, hence the alphabetical list. The set of
        // fields is pinned even while nothing is loaded.
        QCOMPARE(dll.keys(), (QStringList{"companyName", "fileDescription", "fileVersion", "implementation",
                                          "legalCopyright", "loaded", "path", "productName"}));
        QCOMPARE(call("korvu_list_ecus").value("data").toObject().value("source").toString(),
                 QStringLiteral("fallback (./ecu)"));

        // From here on every tool talks to the API double; cleanupTestCase pairs apiInit with
        // apiEnd.
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
        QVERIFY(apiInit());
    }

    void cleanupTestCase() { apiEnd(); }

    void registry()
    {
        McpToolRegistry registry;
        registerScriptingTools(registry);
        // registerScriptingTools gives seventeen tools. The count is still 17 below because
        // re-registering a name replaces the entry and an empty name is refused.
        QCOMPARE(registry.size(), qsizetype(17));
        // ignoreMessage has to come before the call that warns, or the warning fails the test.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("overwriting existing tool: korvu_api_state"));
        McpTool replacement = *registry.find("korvu_api_state");
        replacement.handler = [](const QJsonObject &) { return QJsonObject{{"mine", true}}; };
        registry.registerTool(replacement);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refusing to register tool with empty name"));
        registry.registerTool(McpTool());
        QCOMPARE(registry.size(), qsizetype(17));
        // An answer without "ok" is no error.
        McpDispatcher dispatcher(&registry);
        // The replacement handler answers {"mine": true} with no "ok" field. The dispatcher still
        // reports isError false and passes the object through as structuredContent.
        const QJsonObject r = dispatcher
                                  .dispatch({{"jsonrpc", "2.0"},
                                             {"id", 1},
                                             {"method", "tools/call"},
                                             {"params", QJsonObject{{"name", "korvu_api_state"}}}})
                                  .value("result")
                                  .toObject();
        QCOMPARE(r.value("isError"), QJsonValue(false));
        QCOMPARE(r.value("structuredContent").toObject(), (QJsonObject{{"mine", true}}));
        // A throwing handler gives a failed answer.
        McpTool thrower = replacement;
        thrower.handler = [](const QJsonObject &) -> QJsonObject { throw std::runtime_error("boom"); };
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("overwriting existing tool"));
        registry.registerTool(thrower);
        // This call goes through the tool queue, not the dispatcher. The handler's exception comes
        // back as ok false, with the exception text as error.message.
        const QJsonObject thrown = call(registry, "korvu_api_state");
        QCOMPARE(thrown.value("ok"), QJsonValue(false));
        QCOMPARE(thrown.value("error").toObject().value("message").toString(), QStringLiteral("boom"));
    }

    // What "tools/list" answers: names, texts, schemas, safety classes and hints.
    void toolsListUnchanged()
    {
        // The saved file holds the compact form of each entry. Any change to a tool's name, text,
        // schema or hints shows up as a difference here, and the file has to change with it.
        const QStringList expected = savedToolList(QStringLiteral("tests/remote/data/mcptoolslist.json"));
        QCOMPARE(expected.size(), 17);
        McpToolRegistry registry;
        registerScriptingTools(registry);
        McpDispatcher dispatcher(&registry);
        const QJsonArray tools =
            dispatcher.dispatch({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}})
                .value("result")
                .toObject()
                .value("tools")
                .toArray();
        QCOMPARE(compactEntries(tools), expected);
    }

    void maxResults_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("hits");
        // Only the integer 12 is taken as a limit. The fraction, the string and 1e12 are handled
        // as if the argument were absent and give the same 30 matches.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 30;
        QTest::newRow("12.5") << QJsonValue(12.5) << 30;
        QTest::newRow("\"12\"") << QJsonValue("12") << 30;
        QTest::newRow("12") << QJsonValue(12) << 12;
        QTest::newRow("1e12") << QJsonValue(1e12) << 30;
    }

    void maxResults()
    {
        QFETCH(QJsonValue, value);
        QFETCH(int, hits);
        QJsonObject args{{"ecu", "MSD80"}, {"keyword", "status"}};
        if (!value.isUndefined())
            args.insert("max_results", value);
        const QJsonObject answer = call("korvu_search_jobs", args);
        QCOMPARE(answer.value("ok"), QJsonValue(true));
        QCOMPARE(answer.value("result").toObject().value("matchCount").toInt(), hits);
    }

    void faultCodesDetailed_data()
    {
        QTest::addColumn<QJsonValue>("detailed");
        QTest::addColumn<QString>("firstJob");
        // Absent and true both pick FS_LESEN_DETAIL. false and every string, even "yes", pick
        // FS_LESEN, so strings are not read as booleans.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "FS_LESEN_DETAIL";
        QTest::newRow("true") << QJsonValue(true) << "FS_LESEN_DETAIL";
        QTest::newRow("\"no\"") << QJsonValue("no") << "FS_LESEN";
        QTest::newRow("\"yes\"") << QJsonValue("yes") << "FS_LESEN";
        QTest::newRow("false") << QJsonValue(false) << "FS_LESEN";
    }

    void faultCodesDetailed()
    {
        QFETCH(QJsonValue, detailed);
        QFETCH(QString, firstJob);
        ApiDouble::setScript(jobScript());
        QJsonObject args{{"ecu", "MSD80"}};
        if (!detailed.isUndefined())
            args.insert("detailed", detailed);
        call("korvu_read_fault_codes", args);
        const QStringList jobs = ApiDouble::trace(QStringLiteral("apiJob"));
        QVERIFY(!jobs.isEmpty());
        // Trace lines look like "apiJob ECU JOB PARAMS"; section(' ', 2, 2) takes the third field,
        // the job name.
        QCOMPARE(jobs.first().section(' ', 2, 2), firstJob);
    }

    void runJobArguments_data()
    {
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QString>("traced");
        // _raw is passed through as the parameter string exactly as given.
        QTest::newRow("raw") << QJsonObject{{"ecu", "MSD80"},
                                            {"job", "STATUS_MESSWERTBLOCK_LESEN"},
                                            {"params", QJsonObject{{"_raw", "3;0x1609;0x15FF"}}}}
                             << "apiJob MSD80 STATUS_MESSWERTBLOCK_LESEN 3;0x1609;0x15FF";
        // QJsonObject keeps its keys sorted, so b inserted before a still comes out as a=x,b=2.
        // The number 2 becomes the text 2, and pairs are joined with commas.
        QTest::newRow("pairs") << QJsonObject{{"ecu", "MSD80"},
                                              {"job", "STEUERN"},
                                              {"params", QJsonObject{{"b", 2}, {"a", "x"}}}}
                               << "apiJob MSD80 STEUERN a=x,b=2";
        // Without params nothing follows the job name; trimmed() below drops any trailing
        // whitespace from the trace line.
        QTest::newRow("no params") << QJsonObject{{"ecu", "MSD80"}, {"job", "IDENT"}} << "apiJob MSD80 IDENT";
    }

    void runJobArguments()
    {
        QFETCH(QJsonObject, args);
        QFETCH(QString, traced);
        ApiDouble::setScript(jobScript());
        const QJsonObject answer = call("korvu_run_job", args);
        QCOMPARE(answer.value("ok"), QJsonValue(true));
        // value(0) gives an empty string when nothing was traced, so a job that never ran fails
        // the comparison rather than the list access.
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiJob")).value(0).trimmed(), traced);
    }

    void destructiveJobs_data()
    {
        QTest::addColumn<QString>("job");
        QTest::addColumn<bool>("allow");
        QTest::addColumn<bool>("runs");
        QTest::newRow("FS_LOESCHEN") << "FS_LOESCHEN" << false << false;
        // A lower-case name is still refused, so the destructive check ignores letter case.
        QTest::newRow("coding, any case") << "steuergeraet_codieren" << false << false;
        QTest::newRow("reading") << "FS_LESEN" << false << true;
        QTest::newRow("FS_LOESCHEN allowed") << "FS_LOESCHEN" << true << true;
    }

    void destructiveJobs()
    {
        QFETCH(QString, job);
        QFETCH(bool, allow);
        QFETCH(bool, runs);
        ApiDouble::setScript(jobScript());
        McpToolOptions options;
        options.allowDestructiveJobs = allow;
        // The options reach only this call's registry. A refused job must leave no apiJob line in
        // the trace, as the size check below shows.
        const QJsonObject answer = call("korvu_run_job", {{"ecu", "MSD80"}, {"job", job}}, options);
        QCOMPARE(answer.value("ok").toBool(), runs);
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiJob")).size(), runs ? 1 : 0);
        if (!runs)
            QCOMPARE(errorCode(answer), QStringLiteral("DESTRUCTIVE_JOB_REFUSED"));
    }

    void scriptsOff()
    {
        // Default options leave scripts off, so even 1+1 is refused with SCRIPTS_DISABLED.
        const QJsonObject answer = call("korvu_run_script", {{"code", "1+1"}});
        QCOMPARE(answer.value("ok"), QJsonValue(false));
        QCOMPARE(errorCode(answer), QStringLiteral("SCRIPTS_DISABLED"));
    }

    void listEcus_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("names");
        // The catalogue folder holds three files. "MSD" also finds msd81, so the filter ignores
        // letter case, while total stays 3 and count follows the matches.
        QTest::newRow("all") << "" << QStringList{"MSD80", "OTHER", "msd81"};
        QTest::newRow("MSD") << "MSD" << QStringList{"MSD80", "msd81"};
        QTest::newRow("none") << "zz" << QStringList();
    }

    void listEcus()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, names);
        const QJsonObject answer = call("korvu_list_ecus", {{"filter", filter}});
        QCOMPARE(answer.value("ok"), QJsonValue(true));
        const QJsonObject data = answer.value("data").toObject();
        QStringList got;
        for (const QJsonValue &e : data.value("ecus").toArray()) {
            got << e.toObject().value("name").toString();
            QVERIFY(e.toObject().value("sizeBytes").toInt() > 0);
        }
        got.sort(); // the folder's own order is the file system's
        QCOMPARE(got, names);
        QCOMPARE(data.value("count").toInt(), names.size());
        QCOMPARE(data.value("total").toInt(), 3);
        // QDir equality compares the folders rather than the exact path strings.
        QCOMPARE(QDir(data.value("ecuDir").toString()), QDir(m_catalogue.ecuFolder()));
    }

    void listEcusMissingFolder()
    {
        const QString elsewhere = m_catalogue.path() + QStringLiteral("/empty");
        QVERIFY(QDir().mkpath(elsewhere));
        // The empty folder has no ecu subfolder, so the fallback ./ecu cannot be found from here.
        QVERIFY(QDir::setCurrent(elsewhere));
        const QJsonObject answer = call("korvu_list_ecus");
        // The working directory is restored before any check, since a failing QCOMPARE returns at
        // once and would leave the later tests in the empty folder.
        QVERIFY(QDir::setCurrent(m_catalogue.path()));
        QCOMPARE(answer.value("ok"), QJsonValue(false));
        const QJsonObject error = answer.value("error").toObject();
        QCOMPARE(error.value("code").toString(), QStringLiteral("ecu_dir_not_found"));
        QCOMPARE(error.value("ecuDir").toString(), QDir::toNativeSeparators("./ecu"));
        QCOMPARE(error.value("source").toString(), QStringLiteral("fallback (./ecu)"));
    }

    // Sessions take turns in a lane: one that comes takes the current turn, so A's second call,
    // there before B and C came, goes first. A cancelled call and one whose context has gone never
    // run, and only the cancelled one is replied to (without answer).
    void queueTurns()
    {
        // Appended on the queue's thread. The test reads it only after the wait below, once no
        // call is running any more.
        QStringList ran; // on the lane's thread, read once every call has ended
        QSemaphore gate;
        McpTool tool;
        tool.name = QStringLiteral("t");
        // A1 blocks on the semaphore, which keeps the lane busy while the rest are queued and two
        // of them are cancelled.
        tool.handler = [&](const QJsonObject &a) {
            const QString name = a.value("name").toString();
            if (name == QLatin1String("A1"))
                gate.acquire();
            ran << name;
            return QJsonObject{{QStringLiteral("name"), name}};
        };
        McpToolQueue queue;
        QObject context;
        auto gone = std::make_unique<QObject>();
        QStringList replies;
        // Counts the calls still owed a reply; each reply decrements it.
        int open = 0;
        const auto enqueue = [&](const char *name, QObject *owner) {
            McpToolQueue::Origin origin;
            origin.context = owner;
            // The session is the first letter of the name, so A1, A2 and A3 share session A, and
            // the id is the whole name.
            origin.session = QString::fromLatin1(name).left(1);
            origin.id = QString::fromLatin1(name);
            ++open;
            QCOMPARE(queue.enqueue(tool, {{QStringLiteral("name"), QString::fromLatin1(name)}}, origin,
                                   [&, name](const std::optional<QJsonObject> &answer) {
                                       replies
                                           << (answer ? answer->value("name").toString()
                                                      : QStringLiteral("cancelled ") + QLatin1String(name));
                                       --open;
                                   }),
                     McpToolQueue::Busy::No);
        };
        for (const char *name : {"A1", "A2", "A3", "B1", "C1", "B2"})
            enqueue(name, &context);
        enqueue("D1", gone.get());
        // A3 is still waiting, so it is dropped and replied to at once with no answer. That puts
        // "cancelled A3" first in replies.
        queue.cancel(QStringLiteral("A"), QStringLiteral("A3"));
        queue.cancel(QStringLiteral("B"), QStringLiteral("A2")); // another session's id: nothing
        // D1's context dies before its turn, so D1 never runs and gets no reply.
        gone.reset();
        --open; // D1 is not replied to
        // Releasing A1 lets the lane go on. A2 follows because it was queued before B and C
        // arrived, then B1 and C1, and B2 last, as the comparisons below expect.
        gate.release();
        QVERIFY(QTest::qWaitFor([&] { return open == 0 && !queue.running(McpToolLane::Tools); }, 10000));
        QCOMPARE(ran, QStringList({"A1", "A2", "B1", "C1", "B2"}));
        QCOMPARE(replies, QStringList({"cancelled A3", "A1", "A2", "B1", "C1", "B2"}));
    }

    void missingEcuArgument()
    {
        // The service decides what an empty ECU name means.
        const QJsonObject answer = call("korvu_list_jobs");
        // Only the result's ecu and count are checked here: an empty ecu string and zero jobs.
        QCOMPARE(answer.value("result").toObject().value("ecu").toString(), QString());
        QCOMPARE(answer.value("result").toObject().value("count").toInt(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMcpTools)
#include "tst_mcptools.moc"
