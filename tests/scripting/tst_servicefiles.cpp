// The scripting service's writers of stored set-up: custom jobs in config/customjobs.xml and the
// four service settings in korvu.ini, read back at the end by Python's xml.etree and configparser.
#include "base/appsettings.h"
#include "customjobsfile.h"
#include "scripting/scriptingservice.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString errorCode(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
}

QString errorMessage(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
}

QJsonObject resultOf(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("result")).toObject();
}

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

class TestServiceFiles : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_kept;
    ScriptingService *m_service = nullptr;
    QString m_xmlSnapshot;
    QString m_iniSnapshot;

    QString jobsFile() const { return m_dir.filePath(QStringLiteral("config/customjobs.xml")); }
    QString iniFile() const { return m_dir.filePath(QStringLiteral("korvu.ini")); }

    void writeJobs(const QStringList &lines)
    {
        QVERIFY(TestUtil::writeFile(jobsFile(), "<?xml version=\"1.0\"?>\n<customjobs>\n" +
                                                    CustomJobsFile::entries(lines) + "</customjobs>\n"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid() && m_kept.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("config")));
        AppSettings::instance().setFileName(iniFile());
        m_service = ScriptingService::instance();
    }

    void addBeforeFirstOfEcu()
    {
        writeJobs({"D50M57A0|A|VA||", "MSD80|STATUS|VS|c|", "MSD80|X|VX||"});
        const QJsonObject answer =
            m_service->addCustomJob(QStringLiteral("MSD80"), QStringLiteral("IDENT"), QStringLiteral("V1"),
                                    QStringLiteral("c"), QString());
        QVERIFY(answer.value(QStringLiteral("ok")).toBool());
        QCOMPARE(resultOf(answer),
                 json(R"({"ecu":"MSD80","jobname":"IDENT","virtualname":"V1","comment":"c","argument":""})"));
        m_xmlSnapshot = m_kept.filePath(QStringLiteral("customjobs.xml"));
        QVERIFY(QFile::copy(jobsFile(), m_xmlSnapshot));

        QJsonObject listed = m_service->getCustomJobs(QStringLiteral("MSD80"));
        QCOMPARE(resultOf(listed).value(QStringLiteral("count")).toInt(), 3);
        QCOMPARE(resultOf(listed)
                     .value(QStringLiteral("jobs"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("jobname")),
                 QJsonValue(QStringLiteral("IDENT")));
        QCOMPARE(resultOf(m_service->getCustomJobs()).value(QStringLiteral("count")).toInt(), 4);
        listed = m_service->getCustomJobs(QStringLiteral("NONE"));
        QVERIFY(listed.value(QStringLiteral("ok")).toBool());
        QCOMPARE(resultOf(listed).value(QStringLiteral("jobs")).toArray(), QJsonArray());

        QVERIFY(
            m_service->deleteCustomJob(QStringLiteral("MSD80"), QStringLiteral("IDENT"), QStringLiteral("V1"))
                .value(QStringLiteral("ok"))
                .toBool());
        QCOMPARE(resultOf(m_service->getCustomJobs()).value(QStringLiteral("count")).toInt(), 3);
        // Nothing matched: still ok, and the file keeps its entries.
        QVERIFY(
            m_service->deleteCustomJob(QStringLiteral("MSD80"), QStringLiteral("NOPE"), QStringLiteral("V"))
                .value(QStringLiteral("ok"))
                .toBool());
        QCOMPARE(resultOf(m_service->getCustomJobs()).value(QStringLiteral("count")).toInt(), 3);
    }

    // Nothing is written and the answer names the cause; the earlier job stays listed.
    void refusedWrites_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("virtualName");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message"); // %1: the file's path
        const QString required = QStringLiteral("ecu, jobname and virtualname are required");
        const QString readOnly =
            QStringLiteral("Cannot write config/customjobs.xml: %1 is read-only; nothing was changed");
        QTest::newRow("add without virtual name") << "add"
                                                  << ""
                                                  << "" << false << "INVALID_ARGS" << required;
        QTest::newRow("delete without virtual name") << "delete"
                                                     << ""
                                                     << "" << false << "INVALID_ARGS" << required;
        QTest::newRow("add to read-only file") << "add"
                                               << "V2"
                                               << "" << true << "FILE_WRITE_FAILED" << readOnly;
        QTest::newRow("delete in read-only file") << "delete"
                                                  << "VS"
                                                  << "" << true << "FILE_WRITE_FAILED" << readOnly;
        QTest::newRow("control character in the comment")
            << "add"
            << "V2" << QString(QStringLiteral("note") + QChar(0x01)) << false << "INVALID_ARGS"
            << "comment holds U+0001 at character 5, which an XML file cannot hold; nothing was changed";
        QTest::newRow("escape in the comment")
            << "add"
            << "V2" << QString(QChar(0x1B) + QStringLiteral("[0m")) << false << "INVALID_ARGS"
            << "comment holds U+001B at character 1, which an XML file cannot hold; nothing was changed";
        QTest::newRow("comment past the size cap")
            << "add"
            << "V2" << QString(4'500'000, QLatin1Char('x')) << false << "INVALID_ARGS"
            << "config/customjobs.xml would be 4.3 MB, more than the 4 MB that is read back; nothing was "
               "changed";
    }

    void refusedWrites()
    {
        QFETCH(QString, method);
        QFETCH(QString, virtualName);
        QFETCH(QString, comment);
        QFETCH(bool, readOnly);
        QFETCH(QString, code);
        QFETCH(QString, message);
        writeJobs({"MSD80|STATUS|VS|c|"});
        const QByteArray before = TestUtil::readFile(jobsFile());
        if (readOnly)
            QVERIFY(QFile::setPermissions(jobsFile(), QFile::ReadOwner | QFile::ReadGroup));
        const QJsonObject answer =
            method == QLatin1String("add")
                ? m_service->addCustomJob(QStringLiteral("MSD80"), QStringLiteral("STATUS"), virtualName,
                                          comment, QString())
                : m_service->deleteCustomJob(QStringLiteral("MSD80"), QStringLiteral("STATUS"), virtualName);
        QFile::setPermissions(jobsFile(), QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(errorCode(answer), code);
        QCOMPARE(errorMessage(answer), message.contains(QLatin1String("%1"))
                                           ? message.arg(QDir::toNativeSeparators(jobsFile()))
                                           : message);
        QCOMPARE(TestUtil::readFile(jobsFile()), before);
        QCOMPARE(resultOf(m_service->getCustomJobs()).value(QStringLiteral("count")).toInt(), 1);
    }

    void applyConfig_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QStringList>("applied");
        QTest::addColumn<QStringList>("errors");
        QTest::newRow("keys applied in order")
            << QByteArray(R"({"samplingRateMs":200,"logging":{"fields":["a","b"],"enabled":true}})")
            << QStringList{"logging.enabled", "logging.fields", "samplingRateMs"} << QStringList();
        QTest::newRow("string number") << QByteArray(R"({"samplingRateMs":"200"})") << QStringList()
                                       << QStringList{"samplingRateMs: expected whole number"};
        QTest::newRow("fraction") << QByteArray(R"({"samplingRateMs":2.5})") << QStringList()
                                  << QStringList{"samplingRateMs: expected whole number"};
        QTest::newRow("logging not an object")
            << QByteArray(R"({"logging":"on"})") << QStringList() << QStringList{"logging: expected object"};
        QTest::newRow("wrong inner types")
            << QByteArray(R"({"logging":{"enabled":1,"format":7,"fields":["a",3]},"other":1})")
            << QStringList()
            << QStringList{"logging.enabled: expected boolean", "logging.format: expected string",
                           "logging.fields: expected array of strings"};
        QTest::newRow("format alone") << QByteArray(R"({"logging":{"format":"csv"}})")
                                      << QStringList{"logging.format"} << QStringList();
        QTest::newRow("nothing") << QByteArray("{}") << QStringList() << QStringList();
    }

    // Rejected keys leave the stored values of the first row alone.
    void applyConfig()
    {
        QFETCH(QByteArray, config);
        QFETCH(QStringList, applied);
        QFETCH(QStringList, errors);
        const QJsonObject answer = m_service->applyConfig(QJsonDocument::fromJson(config).object());
        QVERIFY(answer.value(QStringLiteral("ok")).toBool());
        QCOMPARE(resultOf(answer).value(QStringLiteral("applied")).toArray(),
                 QJsonArray::fromStringList(applied));
        QCOMPARE(resultOf(answer).value(QStringLiteral("errors")).toArray(),
                 QJsonArray::fromStringList(errors));
        AppSettings &s = AppSettings::instance();
        QCOMPARE(s.value(QStringLiteral("services"), QStringLiteral("samplingRateMs")).toInt(), 200);
        QCOMPARE(s.value(QStringLiteral("services"), QStringLiteral("logging/fields")).toString(),
                 QStringLiteral("a,b"));
        QCOMPARE(s.value(QStringLiteral("services"), QStringLiteral("logging/enabled")).toBool(), true);
        if (QTest::currentDataTag() == QLatin1String("keys applied in order")) {
            m_iniSnapshot = m_kept.filePath(QStringLiteral("korvu.ini"));
            QVERIFY(QFile::copy(iniFile(), m_iniSnapshot));
        }
    }

    // Another reader's view of both files (one Python start).
    void readByPython()
    {
        QVERIFY(!m_xmlSnapshot.isEmpty() && !m_iniSnapshot.isEmpty());
        const char *const check =
            "import sys, configparser, xml.etree.ElementTree as ET\n"
            "for e in ET.parse(sys.argv[1]).getroot().iter('customjob'):\n"
            "    print('|'.join([e.get('ecu', '')] + [c.text or '' for c in e]))\n"
            "ini = configparser.ConfigParser(interpolation=None)\n"
            "ini.read(sys.argv[2])\n"
            "s = ini['services']\n"
            // QSettings quotes a text holding a comma; the quotes belong to the INI format.
            "print(int(s['samplingRateMs']), s['logging\\\\fields'].strip('\"'), s['logging\\\\enabled'])\n";
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(check), m_xmlSnapshot, m_iniSnapshot});
        QVERIFY(python.waitForFinished(60000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        const QStringList lines =
            QString::fromUtf8(python.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines, QStringList({"D50M57A0|A|VA||", "MSD80|IDENT|V1|c|", "MSD80|STATUS|VS|c|",
                                     "MSD80|X|VX||", "200 a,b true"}));
    }
};

QTEST_GUILESS_MAIN(TestServiceFiles)
#include "tst_servicefiles.moc"
