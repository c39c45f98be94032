// The one list of service calls behind the AI chat's and the MCP server's tools: both sides of a
// shared call hand the service the same arguments, names are unique per side, lookup is exact.
#include "scripting/servicetoolcatalogue.h"

#include <QSet>
#include <QTest>

class TestServiceToolCatalogue : public QObject
{
    Q_OBJECT

private slots:
    // A call reads its values by position: a shared call's sides must agree on positions and types.
    void sidesAgree_data()
    {
        QTest::addColumn<int>("index");
        const QList<ServiceTool> &tools = ServiceToolCatalogue::tools();
        for (int i = 0; i < tools.size(); ++i) {
            const ServiceTool &t = tools[i];
            QTest::newRow(qPrintable(t.chat.name.isEmpty() ? t.mcp.name : t.chat.name)) << i;
        }
    }
    void sidesAgree()
    {
        QFETCH(int, index);
        const ServiceTool &tool = ServiceToolCatalogue::tools().at(index);
        QVERIFY(tool.call);
        QVERIFY(!tool.chat.name.isEmpty() || !tool.mcp.name.isEmpty());
        for (const ServiceToolSide *side : {&tool.chat, &tool.mcp}) {
            if (side->name.isEmpty())
                continue;
            QSet<QString> names;
            for (const ServiceToolParameter &p : side->parameters) {
                QVERIFY2(!p.name.isEmpty(), qPrintable(side->name));
                QVERIFY2(!names.contains(p.name), qPrintable(side->name + ": " + p.name));
                names.insert(p.name);
            }
            if (side->offered)
                QVERIFY2(!side->description.isEmpty(), qPrintable(side->name));
        }
        if (tool.chat.name.isEmpty() || tool.mcp.name.isEmpty())
            return;
        QCOMPARE(tool.chat.parameters.size(), tool.mcp.parameters.size());
        for (qsizetype i = 0; i < tool.chat.parameters.size(); ++i) {
            QCOMPARE(tool.chat.parameters[i].type, tool.mcp.parameters[i].type);
            // Both lists show the same default for the same call.
            if (tool.chat.parameters[i].type == ServiceToolParameter::Boolean)
                QCOMPARE(tool.chat.parameters[i].defaultValue, tool.mcp.parameters[i].defaultValue);
        }
    }

    void namesUnique()
    {
        QSet<QString> chat;
        QSet<QString> mcp;
        for (const ServiceTool &t : ServiceToolCatalogue::tools()) {
            QVERIFY2(t.chat.name.isEmpty() || !chat.contains(t.chat.name), qPrintable(t.chat.name));
            QVERIFY2(t.mcp.name.isEmpty() || !mcp.contains(t.mcp.name), qPrintable(t.mcp.name));
            chat.insert(t.chat.name);
            mcp.insert(t.mcp.name);
        }
    }

    void chatLookup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("found");
        QTest::newRow("listJobs") << "listJobs" << true;
        QTest::newRow("not offered, still callable") << "applyConfig" << true;
        QTest::newRow("other case") << "ListJobs" << false;
        QTest::newRow("MCP name") << "korvu_list_jobs" << false;
        QTest::newRow("MCP only") << "runScript" << false;
        QTest::newRow("empty") << "" << false;
    }
    void chatLookup()
    {
        QFETCH(QString, name);
        QFETCH(bool, found);
        const ServiceTool *tool = ServiceToolCatalogue::chatTool(name);
        QCOMPARE(tool != nullptr, found);
        if (tool)
            QCOMPARE(tool->chat.name, name);
    }
};

QTEST_GUILESS_MAIN(TestServiceToolCatalogue)
#include "tst_servicetoolcatalogue.moc"
