// What an MCP client's texts do to korvu.log: an ECU name that carries a forged log entry and a
// long tail is written as one line, cut, by every tool that takes an ECU name.
#include "base/logtext.h"
#include "base/runtimelogcontroller.h"
#include "mcptestsupport.h"
#include "remote/mcpserver.h"

#include <QRegularExpression>

#include <memory>

// log4cplus is process-wide: this test owns its configuration from initTestCase on.
class TestMcpLog : public QObject
{
    Q_OBJECT
    McpCatalogue m_catalogue;
    QTemporaryDir m_logDir;
    std::unique_ptr<McpServer> m_server;

    QList<QByteArray> logLines() const
    {
        return TestUtil::readFile(m_logDir.filePath(QStringLiteral("korvu.log"))).split('\n');
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_catalogue.enter());
        QVERIFY(m_logDir.isValid());
        RuntimeLogController &log = RuntimeLogController::instance();
        log.setDirectory(m_logDir.path());
        log.init();
        McpServer::Config config;
        config.enabled = true;
        config.port = 0;
        m_server = std::make_unique<McpServer>(config);
        QVERIFY(m_server->start());
    }
    void cleanupTestCase() { m_server.reset(); }

    void forgedEcuName_data()
    {
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<QByteArray>("arguments"); // %1: the ECU name as a JSON string
        QTest::newRow("list_jobs") << QByteArray("korvu_list_jobs") << QByteArray(R"({"ecu":%1})");
        QTest::newRow("describe_job")
            << QByteArray("korvu_describe_job") << QByteArray(R"({"ecu":%1,"job":"STATUS_00"})");
        QTest::newRow("search_jobs") << QByteArray("korvu_search_jobs")
                                     << QByteArray(R"({"ecu":%1,"keyword":"status"})");
        QTest::newRow("read_table") << QByteArray("korvu_read_table")
                                    << QByteArray(R"({"ecu":%1,"table":"T"})");
    }
    void forgedEcuName()
    {
        QFETCH(QByteArray, tool);
        QFETCH(QByteArray, arguments);
        const QByteArray forged = "2026-12-15 01:00:00,000 [0x1] FORGED-REPRO ERROR main: token=abc";
        const QByteArray marker = "A-" + tool;
        const QByteArray name = marker + "\\n" + forged + "\\r\\u2028" + QByteArray(5000, 'z');
        RawHttp http(m_server->port());
        const HttpAnswer answer = http.exchange(
            mcpPost(toolCall("1", tool, QByteArray(arguments).replace("%1", '"' + name + '"'))));
        QCOMPARE(answer.status, 200);

        const QRegularExpression entry(QStringLiteral(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[[^\]]+\] (TRACE|DEBUG|INFO |WARN |ERROR|FATAL) \S+: )"));
        QByteArrayList hits;
        for (const QByteArray &line : logLines()) {
            if (line.isEmpty())
                continue;
            QVERIFY2(entry.match(QString::fromUtf8(line)).hasMatch(), line.left(200).constData());
            if (line.contains(marker))
                hits.append(line);
        }
        // The refusal, and whatever else logs the name, write it escaped and cut.
        QVERIFY(!hits.isEmpty());
        int refusals = 0;
        for (const QByteArray &line : std::as_const(hits)) {
            QVERIFY2(line.contains(marker + "\\n" + forged + "\\r?zzz"), line.left(300).constData());
            QVERIFY2(!line.contains(QByteArray(korvu::MaxLogTextChars, 'z')), line.left(300).constData());
            if (line.contains("refusing ECU file name")) {
                ++refusals;
                QVERIFY2(line.endsWith("...': not a plain file name"), line.right(100).constData());
            }
        }
        QCOMPARE(refusals, 1);
    }
};

QTEST_GUILESS_MAIN(TestMcpLog)
#include "tst_mcplog.moc"
