// The chat's tool list beside the MCP server's: the definitions the model gets stay as they were,
// and a service call both offer is gated alike and answers alike.
#include "../remote/mcptestsupport.h"
#include "aichat/aichatpanel.h"
#include "remote/mcptoolregistry.h"
#include "scripting/servicetoolcatalogue.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

// Each data-driven test below builds its own McpToolRegistry per row, so tools registered for one
// row cannot carry into the next.
class TestAIChatTools : public QObject
{
    Q_OBJECT
    McpCatalogue m_catalogue;

    // The chat's permission class that matches an MCP safety class.
    static int chatClassOf(McpToolSafety safety)
    {
        // Vehicle and Dangerous both map to chat class 1, so the chat side has one class fewer
        // than the MCP side.
        switch (safety) {
        case McpToolSafety::Read:
            return 0;
        case McpToolSafety::Vehicle:
        case McpToolSafety::Dangerous:
            return 1;
        case McpToolSafety::Write:
            return 2;
        }
        // Reached only for a safety value outside the listed cases; -1 then matches no real chat
        // class, so such a tool fails safetyAgrees instead of passing by accident.
        return -1;
    }

    // The service calls both lists offer: chat name, MCP name.
    static QList<QPair<QString, QString>> shared()
    {
        // Thirteen pairs. Their order sets the row order in safetyAgrees, but sharedListComplete
        // sorts both sides, so the order has no effect there.
        return {{"listJobs", "korvu_list_jobs"},
                {"getJobDef", "korvu_describe_job"},
                {"searchJobDescriptions", "korvu_search_jobs"},
                {"readEcuDescription", "korvu_read_ecu_description"},
                {"listTables", "korvu_list_tables"},
                {"readTable", "korvu_read_table"},
                {"searchTable", "korvu_search_table"},
                {"getApiState", "korvu_api_state"},
                {"execJob", "korvu_run_job"},
                {"readFaultCodes", "korvu_read_fault_codes"},
                {"clearFaultCodes", "korvu_clear_fault_codes"},
                {"listSessions", "korvu_list_sessions"},
                {"getSession", "korvu_get_session"}};
    }

private slots:
    // A failing initTestCase stops Qt Test from running any test slot, so every later test relies
    // on this entry succeeding.
    void initTestCase() { QVERIFY(m_catalogue.enter()); }

    // What every client sends to its model: names, texts, schemas and their order.
    void definitionsUnchanged()
    {
        const QStringList expected =
            savedToolList(QStringLiteral("tests/aichat/data/aichattooldefinitions.json"));
        // Pinning the count means a saved file that is emptied or shortened cannot pass together
        // with a definition list that shrank in the same way.
        QCOMPARE(expected.size(), 20);
        // Comparing QStringLists checks order as well as content, so reordering the definitions
        // fails even when every entry is unchanged.
        QCOMPARE(compactEntries(AIChatPanel::buildToolDefinitions()), expected);
    }

    void safetyAgrees_data()
    {
        QTest::addColumn<QString>("chat");
        QTest::addColumn<QString>("mcp");
        // Each row is named after the chat name, for example "listJobs", so a failure report names
        // the chat tool.
        for (const auto &[chat, mcp] : shared())
            QTest::newRow(qPrintable(chat)) << chat << mcp;
    }
    void safetyAgrees()
    {
        QFETCH(QString, chat);
        QFETCH(QString, mcp);
        McpToolRegistry registry;
        registerScriptingTools(registry);
        const McpTool *tool = registry.find(mcp);
        QVERIFY(tool);
        // For example, if korvu_run_job is registered as Vehicle, then execJob must report chat
        // class 1.
        QCOMPARE(AIChatPanel::toolPermissionClass(chat), chatClassOf(tool->safety));
        // The name must also appear among the definitions the model receives; a permission class
        // alone would pass even for a tool the model is never offered.
        bool offered = false;
        for (const QJsonValue &v : AIChatPanel::buildToolDefinitions())
            offered = offered || v.toObject().value("name").toString() == chat;
        QVERIFY(offered);
    }

    // Every call both lists offer is in the table above.
    void sharedListComplete()
    {
        QList<QPair<QString, QString>> both;
        // Only entries named on both sides count, so a tool offered by just one list is left out
        // of the comparison.
        for (const ServiceTool &t : ServiceToolCatalogue::tools())
            if (!t.chat.name.isEmpty() && !t.mcp.name.isEmpty())
                both.append({t.chat.name, t.mcp.name});
        auto expected = shared();
        // QPair sorts by first and then second element; sorting keeps duplicates, so a pair listed
        // twice on one side still fails the comparison.
        std::sort(both.begin(), both.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(both, expected);
    }

    // The same question through either list reaches the same service call with the same arguments.
    void sameAnswer_data()
    {
        QTest::addColumn<QString>("chat");
        QTest::addColumn<QJsonObject>("chatArguments");
        QTest::addColumn<QString>("mcp");
        QTest::addColumn<QJsonObject>("mcpArguments");
        QTest::addColumn<bool>("ok");
        // Reused in the rows where both lists take exactly the same argument object.
        const QJsonObject msd80{{"ecu", "MSD80"}};
        QTest::newRow("jobs") << "listJobs" << msd80 << "korvu_list_jobs" << msd80 << true;
        // An ECU name with no matching file still expects ok to be true for listJobs.
        QTest::newRow("jobs of a missing file") << "listJobs" << QJsonObject{{"ecu", "NONE"}}
                                                << "korvu_list_jobs" << QJsonObject{{"ecu", "NONE"}} << true;
        // The chat side takes jobName while MCP takes job. With ok false, the error object itself
        // must also be identical on both paths.
        QTest::newRow("job fields") << "getJobDef" << QJsonObject{{"ecu", "MSD80"}, {"jobName", "STATUS_01"}}
                                    << "korvu_describe_job"
                                    << QJsonObject{{"ecu", "MSD80"}, {"job", "STATUS_01"}} << false;
        // Only the limit key is spelled differently (maxResults against max_results); both carry
        // 3.
        QTest::newRow("search jobs, 3 hits")
            << "searchJobDescriptions"
            << QJsonObject{{"ecu", "MSD80"}, {"keyword", "status value"}, {"maxResults", 3}}
            << "korvu_search_jobs"
            << QJsonObject{{"ecu", "MSD80"}, {"keyword", "status value"}, {"max_results", 3}} << true;
        // Neither side sends a limit, so both must fall back to the same default and return the
        // same hits.
        QTest::newRow("search jobs, default")
            << "searchJobDescriptions" << QJsonObject{{"ecu", "MSD80"}, {"keyword", "status"}}
            << "korvu_search_jobs" << QJsonObject{{"ecu", "MSD80"}, {"keyword", "status"}} << true;
        QTest::newRow("description") << "readEcuDescription" << msd80 << "korvu_read_ecu_description" << msd80
                                     << true;
        QTest::newRow("tables") << "listTables" << msd80 << "korvu_list_tables" << msd80 << true;
        QTest::newRow("table") << "readTable" << QJsonObject{{"ecu", "MSD80"}, {"tableName", "FORTTEXTE"}}
                               << "korvu_read_table" << QJsonObject{{"ecu", "MSD80"}, {"table", "FORTTEXTE"}}
                               << false;
        // The lower-case ECU name "msd81" goes unchanged to both paths, so both must handle it in
        // the same way.
        QTest::newRow("search table")
            << "searchTable"
            << QJsonObject{{"ecu", "msd81"}, {"tableName", "T"}, {"keyword", "k"}, {"maxRows", 5}}
            << "korvu_search_table"
            << QJsonObject{{"ecu", "msd81"}, {"table", "T"}, {"keyword", "k"}, {"max_rows", 5}} << false;
        QTest::newRow("sessions") << "listSessions"
                                  << QJsonObject{{"ecu", "MSD80"}, {"jobName", "IDENT"}, {"limit", 5}}
                                  << "korvu_list_sessions"
                                  << QJsonObject{{"ecu", "MSD80"}, {"job", "IDENT"}, {"limit", 5}} << true;
        QTest::newRow("session")
            << "getSession"
            << QJsonObject{{"ecu", "MSD80"}, {"jobName", "IDENT"}, {"fieldName", "STAT"}, {"limit", 5}}
            << "korvu_get_session"
            << QJsonObject{{"ecu", "MSD80"}, {"job", "IDENT"}, {"field", "STAT"}, {"limit", 5}} << false;
    }
    void sameAnswer()
    {
        QFETCH(QString, chat);
        QFETCH(QJsonObject, chatArguments);
        QFETCH(QString, mcp);
        QFETCH(QJsonObject, mcpArguments);
        QFETCH(bool, ok);
        McpToolRegistry registry;
        registerScriptingTools(registry);
        const McpTool *tool = registry.find(mcp);
        QVERIFY(tool);
        const QJsonObject viaChat = AIChatPanel::callTool(chat, chatArguments);
        // The ok flag is checked on the chat answer only; the comparison below extends it to the
        // MCP answer.
        QCOMPARE(viaChat.value("ok").toBool(), ok);
        // Both answers are compared as compact JSON text, so any difference in keys, values or
        // nesting fails, and the failure shows both answers in full.
        QCOMPARE(QJsonDocument(tool->handler(mcpArguments)).toJson(QJsonDocument::Compact),
                 QJsonDocument(viaChat).toJson(QJsonDocument::Compact));
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestAIChatTools)
#include "tst_aichattools.moc"
