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
#include <QThread>

#include <memory>

namespace {

// Reads error.code from a service answer. An answer without an error object gives an empty string,
// so expecting a code fails on an ok answer too.
QString errorCode(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
}

QString errorMessage(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
}

// The result object of an answer. It is empty when the call was refused, so a count read from it
// then comes out as 0.
QJsonObject resultOf(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("result")).toObject();
}

// Parses a JSON object literal for comparisons. Malformed text yields an empty object, which no
// real result equals.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// The text as a JavaScript string literal; a lone surrogate as its escape.
QString quoted(const QString &text)
{
    // Serialising a one-element array and dropping the outer [ and ] leaves a quoted JSON string:
    // a"b becomes "a\"b". JSON string syntax is also valid JavaScript.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The envelope a script got from scripting.<method>(texts...), as korvu-js, the Script Console and
// MCP's korvu_run_script reach the service.
QJsonObject viaScript(const QString &method, const QStringList &texts)
{
    // The texts become comma-joined literals, so {"MSD80","IDENT"} gives
    // JSON.stringify(scripting.addCustomJob("MSD80","IDENT")).
    QStringList literals;
    for (const QString &text : texts)
        literals << quoted(text);
    const QJsonObject ran = ScriptingService::instance()->runScript(
        QStringLiteral("JSON.stringify(scripting.%1(%2))").arg(method, literals.join(QLatin1Char(','))));
    // The script returns the method's answer as JSON text, which arrives as a string in
    // result.returnValue and is parsed back into an object here.
    const QJsonObject result = ran.value(QStringLiteral("result")).toObject();
    const QJsonObject answer =
        QJsonDocument::fromJson(result.value(QStringLiteral("returnValue")).toString().toUtf8()).object();
    // An empty parse means the script failed or returned no object. Its errors are logged so that
    // the failing comparison that follows has its cause beside it.
    if (answer.isEmpty())
        qWarning() << "script failed:" << result.value(QStringLiteral("errors"));
    return answer;
}

// Builds a text holding one unpaired UTF-16 unit, which no string literal can carry. lone("ab",
// 0xD83D) is three units with the surrogate at position 3.
QString lone(const char *before, char16_t surrogate, const char *after = "")
{
    return QString::fromUtf8(before) + QChar(surrogate) + QString::fromUtf8(after);
}

} // namespace

// Cases run in declaration order and share state. addBeforeFirstOfEcu and the first applyConfig
// row leave snapshots that readByPython, declared last, reads.
class TestServiceFiles : public QObject
{
    Q_OBJECT

private:
    // Holds config/ and korvu.ini for the whole run; nearly every case rewrites the jobs file
    // here.
    QTemporaryDir m_dir;
    // Kept apart from m_dir so that later cases rewriting the live files cannot change the
    // snapshots.
    QTemporaryDir m_kept;
    ScriptingService *m_service = nullptr;
    // Snapshot paths stay empty until the case that copies each file has run; readByPython checks
    // for that.
    QString m_xmlSnapshot;
    QString m_iniSnapshot;

    QString jobsFile() const { return m_dir.filePath(QStringLiteral("config/customjobs.xml")); }
    QString iniFile() const { return m_dir.filePath(QStringLiteral("korvu.ini")); }

    // Each entry is ecu|jobname|virtualname|comment|argument, the same form readByPython prints.
    // The whole file is replaced, not appended to.
    void writeJobs(const QStringList &lines)
    {
        QVERIFY(TestUtil::writeFile(jobsFile(), "<?xml version=\"1.0\"?>\n<customjobs>\n" +
                                                    CustomJobsFile::entries(lines) + "</customjobs>\n"));
    }

private slots:
    void initTestCase()
    {
        // Both temporary folders must exist before the settings and the jobs file point into them.
        QVERIFY(m_dir.isValid() && m_kept.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("config")));
        // The settings singleton is pointed at the temporary korvu.ini before the service is
        // fetched, so applyConfig and setConfig write into the temporary folder.
        AppSettings::instance().setFileName(iniFile());
        m_service = ScriptingService::instance();
    }

    // The new MSD80 job goes before the ECU's existing entries. The MSD80 listing shows IDENT
    // first, and the Python check later finds it between D50M57A0 and STATUS.
    void addBeforeFirstOfEcu()
    {
        writeJobs({"D50M57A0|A|VA||", "MSD80|STATUS|VS|c|", "MSD80|X|VX||"});
        const QJsonObject answer =
            m_service->addCustomJob(QStringLiteral("MSD80"), QStringLiteral("IDENT"), QStringLiteral("V1"),
                                    QStringLiteral("c"), QString());
        QVERIFY(answer.value(QStringLiteral("ok")).toBool());
        QCOMPARE(resultOf(answer),
                 json(R"({"ecu":"MSD80","jobname":"IDENT","virtualname":"V1","comment":"c","argument":""})"));
        // The copy is taken right after the add, while the file holds four entries; readByPython
        // parses it.
        m_xmlSnapshot = m_kept.filePath(QStringLiteral("customjobs.xml"));
        QVERIFY(QFile::copy(jobsFile(), m_xmlSnapshot));

        QJsonObject listed = m_service->getCustomJobs(QStringLiteral("MSD80"));
        // Filtered by ECU: two existing MSD80 entries plus IDENT give 3. The unfiltered listing
        // also counts the D50M57A0 entry, giving 4.
        QCOMPARE(resultOf(listed).value(QStringLiteral("count")).toInt(), 3);
        QCOMPARE(resultOf(listed)
                     .value(QStringLiteral("jobs"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("jobname")),
                 QJsonValue(QStringLiteral("IDENT")));
        QCOMPARE(resultOf(m_service->getCustomJobs()).value(QStringLiteral("count")).toInt(), 4);
        // An unknown ECU is not an error: the answer is ok with an empty jobs array.
        listed = m_service->getCustomJobs(QStringLiteral("NONE"));
        QVERIFY(listed.value(QStringLiteral("ok")).toBool());
        QCOMPARE(resultOf(listed).value(QStringLiteral("jobs")).toArray(), QJsonArray());

        // The delete names ecu, jobname and virtual name, and removes only IDENT, so the total
        // falls from 4 to 3.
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
        // Add and delete share this message when the virtual name is empty.
        const QString required = QStringLiteral("ecu, jobname and virtualname are required");
        const QString readOnly =
            QStringLiteral("Cannot write config/customjobs.xml: %1 is read-only; nothing was changed");
        QTest::newRow("add without virtual name") << "add"
                                                  << ""
                                                  << "" << false << "INVALID_ARGS" << required;
        QTest::newRow("delete without virtual name") << "delete"
                                                     << ""
                                                     << "" << false << "INVALID_ARGS" << required;
        // refusedWrites makes the file read-only itself. The delete row names VS, the entry that
        // exists, so the refusal comes from the write and not from a missing match.
        QTest::newRow("add to read-only file") << "add"
                                               << "V2"
                                               << "" << true << "FILE_WRITE_FAILED" << readOnly;
        QTest::newRow("delete in read-only file") << "delete"
                                                  << "VS"
                                                  << "" << true << "FILE_WRITE_FAILED" << readOnly;
        // Positions count from 1: "note" is four characters, so U+0001 is character 5.
        QTest::newRow("control character in the comment")
            << "add"
            << "V2" << QString(QStringLiteral("note") + QChar(0x01)) << false << "INVALID_ARGS"
            << "comment holds U+0001 at character 5, which an XML file cannot hold; nothing was changed";
        QTest::newRow("escape in the comment")
            << "add"
            << "V2" << QString(QChar(0x1B) + QStringLiteral("[0m")) << false << "INVALID_ARGS"
            << "comment holds U+001B at character 1, which an XML file cannot hold; nothing was changed";
        // A 4,500,000-character comment: 4,500,000 / 1,048,576 is about 4.29, and with the XML
        // around it the file is reported as 4.3 MB, over the 4 MB cap.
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
        // Each row starts from this one entry, so the final count expects 1 whatever the row
        // tried.
        writeJobs({"MSD80|STATUS|VS|c|"});
        const QByteArray before = TestUtil::readFile(jobsFile());
        // Owner and group may only read, so the service's write must fail and be reported.
        if (readOnly)
            QVERIFY(QFile::setPermissions(jobsFile(), QFile::ReadOwner | QFile::ReadGroup));
        const QJsonObject answer =
            method == QLatin1String("add")
                ? m_service->addCustomJob(QStringLiteral("MSD80"), QStringLiteral("STATUS"), virtualName,
                                          comment, QString())
                : m_service->deleteCustomJob(QStringLiteral("MSD80"), QStringLiteral("STATUS"), virtualName);
        // Write permission is restored before any check, because a failing QCOMPARE returns at
        // once and would leave the file unwritable for the next row's writeJobs.
        QFile::setPermissions(jobsFile(), QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(errorCode(answer), code);
        // The read-only message carries the file's absolute path with native separators; the other
        // messages are compared as they stand.
        QCOMPARE(errorMessage(answer), message.contains(QLatin1String("%1"))
                                           ? message.arg(QDir::toNativeSeparators(jobsFile()))
                                           : message);
        // A byte-for-byte comparison shows the file was not rewritten at all, not merely that its
        // entries survived.
        QCOMPARE(TestUtil::readFile(jobsFile()), before);
        QCOMPARE(resultOf(m_service->getCustomJobs()).value(QStringLiteral("count")).toInt(), 1);
    }

    // What a caller is told was stored is what reads back, through the service as the chat tools
    // call it and through a script's scripting object; otherwise the call is refused with the
    // field, the character and its position, and the file is left alone.
    void customJobTexts_data()
    {
        QTest::addColumn<QStringList>("texts"); // ecu, jobname, virtualname, comment, argument
        QTest::addColumn<QString>("message");   // empty: stored as given
        const QStringList fields{"ECU name", "job name", "virtual name", "comment", "argument"};
        const QStringList plain{"MSD80", "IDENT", "V1", "c", "a"};
        // Each row changes one field of a plain, storable set, so only that field can cause a
        // refusal.
        const auto row = [&](const QString &name, int field, const QString &text, const QString &message) {
            QStringList texts = plain;
            texts[field] = text;
            QTest::newRow(qPrintable(name)) << texts << message;
        };
        const QString cannot = QStringLiteral(", which an XML file cannot hold; nothing was changed");
        // For each of the five fields, one row has a lone high surrogate and one a lone low
        // surrogate, and the message names the field.
        for (int f = 0; f < fields.size(); ++f) {
            // "ab" comes first, so the surrogate is character 3.
            row(QStringLiteral("lone high surrogate in the %1").arg(fields.at(f)), f, lone("ab", 0xD83D),
                fields.at(f) + QStringLiteral(" holds U+D83D at character 3") + cannot);
            // After a pair, which counts as one character.
            row(QStringLiteral("lone low surrogate in the %1").arg(fields.at(f)), f,
                lone("\xF0\x9F\x9A\x97", 0xDE97, "x"),
                fields.at(f) + QStringLiteral(" holds U+DE97 at character 2") + cannot);
        }
        const QString blanks =
            QStringLiteral(", white space only, which reads back as an empty text; nothing was changed");
        // Texts of white space only are refused because they read back empty. The message names
        // the first character, here the blank.
        row("blank and tab as the comment", 3, " \t", "comment holds U+0020 at character 1" + blanks);
        row("line break as the comment", 3, "\r\n", "comment holds U+000D at character 1" + blanks);
        row("blanks as the argument", 4, "  ", "argument holds U+0020 at character 1" + blanks);
        row("ideographic space as the argument", 4, QString(QChar(0x3000)),
            "argument holds U+3000 at character 1" + blanks);
        row("blank as the job name", 1, " ", "job name holds U+0020 at character 1" + blanks);
        const QString mark =
            QStringLiteral(", a byte order mark, which is dropped on reading back; nothing was changed");
        // A leading byte order mark is refused. One inside a text is kept, as the comment in the
        // last row shows.
        row("byte order mark before the comment", 3, QChar(0xFEFF) + QStringLiteral("note"),
            "comment holds U+FEFF at character 1" + mark);
        row("byte order mark before the argument", 4, QChar(0xFEFF) + QStringLiteral("3;1"),
            "argument holds U+FEFF at character 1" + mark);
        // A row that passes in every field: multi-byte UTF-8, leading and trailing blanks, CR LF
        // and tab, XML markup characters, a CDATA end marker, an inner byte order mark and a
        // no-break space, all expected back unchanged.
        QTest::newRow("good texts in every field")
            << QStringList{QString::fromUtf8("MSD80_\xc3\xa4\xF0\x9F\x9A\x97"),
                           QString::fromUtf8("STATUS_\xc3\x84"), QStringLiteral(" V 1 "),
                           QString::fromUtf8(" \xc3\x96lstand \xF0\x9F\x9A\x97\r\n\t<&>]]> ") +
                               QChar(0xFEFF) + QStringLiteral(" x "),
                           QStringLiteral(" 3;") + QChar(0xA0) + QStringLiteral(";1 ")}
            << QString();
    }

    void customJobTexts()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, message);
        // Each row runs twice, first through a script and then directly. The file is rewritten
        // before each pass so the second pass does not see the first one's job.
        for (const bool script : {true, false}) {
            writeJobs({"MSD80|STATUS|VS|c|"});
            const QByteArray before = TestUtil::readFile(jobsFile());
            const QJsonObject answer = script ? viaScript(QStringLiteral("addCustomJob"), texts)
                                              : m_service->addCustomJob(texts.at(0), texts.at(1), texts.at(2),
                                                                        texts.at(3), texts.at(4));
            // Prefixed to failure messages so they say which way the call went in.
            const QString path = QLatin1String(script ? "through a script: " : "through the service: ");
            if (!message.isEmpty()) {
                // QVERIFY2 prints the whole answer when the call was not refused as expected.
                QVERIFY2(errorCode(answer) == QLatin1String("INVALID_ARGS"),
                         qPrintable(path + QJsonDocument(answer).toJson(QJsonDocument::Compact)));
                QCOMPARE(errorMessage(answer), message);
                QCOMPARE(TestUtil::readFile(jobsFile()), before);
                continue;
            }
            QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), qPrintable(errorMessage(answer)));
            // The answer must echo every text exactly, blanks and line breaks included; no
            // trimming is allowed.
            const QJsonObject given{{QStringLiteral("ecu"), texts.at(0)},
                                    {QStringLiteral("jobname"), texts.at(1)},
                                    {QStringLiteral("virtualname"), texts.at(2)},
                                    {QStringLiteral("comment"), texts.at(3)},
                                    {QStringLiteral("argument"), texts.at(4)}};
            QCOMPARE(resultOf(answer), given);
            // Listed by the new ECU name. The good row's ECU exists nowhere else, so its job is
            // the only entry there.
            const QJsonArray jobs =
                resultOf(m_service->getCustomJobs(texts.at(0))).value(QStringLiteral("jobs")).toArray();
            QVERIFY2(!jobs.isEmpty(), qPrintable(path));
            QCOMPARE(jobs.first().toObject(), given);
        }
    }

    // The other entries that hand a text on as UTF-8 (EDIABAS, korvu.ini) refuse one
    // that UTF-8 cannot carry, or that a C string would cut, instead of passing on another text.
    void textsPassedOn_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("message");
        // "Ecu" is three characters, so the surrogate is character 4.
        QTest::newRow("setConfig key") << "setConfig" << QStringList{lone("Ecu", 0xD800, "Path"), "x"}
                                       << "key holds U+D800 at character 4, which UTF-8 cannot hold";
        QTest::newRow("setConfig value") << "setConfig" << QStringList{"EcuPath", lone("a", 0xDC00)}
                                         << "value holds U+DC00 at character 2, which UTF-8 cannot hold";
        QTest::newRow("setConfig value with NUL")
            << "setConfig" << QStringList{"EcuPath", QStringLiteral("a") + QChar(0) + QStringLiteral("b")}
            << "value holds U+0000 at character 2, which would end the text there";
        // The argument goes in as _raw, the one text execJob passes on here.
        QTest::newRow("execJob argument") << "execJob" << QStringList{"MSD80", "IDENT", lone("1;", 0xD800)}
                                          << "argument holds U+D800 at character 3, which UTF-8 cannot hold";
        // A job "V?" is there to be deleted instead.
        QTest::newRow("deleteCustomJob virtual name")
            << "deleteCustomJob" << QStringList{"MSD80", "STATUS", lone("V", 0xD800)}
            << "virtual name holds U+D800 at character 2, which an XML file cannot hold; nothing was changed";
    }

    void textsPassedOn()
    {
        QFETCH(QString, method);
        QFETCH(QStringList, texts);
        QFETCH(QString, message);
        // The lone surrogate in the delete row, converted instead of refused, would come out as
        // the stored name "V?". The count of 1 afterwards shows no row removed it.
        writeJobs({"MSD80|STATUS|V?|c|"});
        QJsonObject answer;
        // EDIABAS is never called from the GUI thread.
        std::unique_ptr<QThread> caller(QThread::create([&] {
            if (method == QLatin1String("setConfig"))
                answer = m_service->setConfig(texts.at(0), texts.at(1));
            else if (method == QLatin1String("execJob"))
                answer = m_service->execJob(texts.at(0), texts.at(1),
                                            QVariantMap{{QStringLiteral("_raw"), texts.at(2)}});
            else
                answer = m_service->deleteCustomJob(texts.at(0), texts.at(1), texts.at(2));
        }));
        caller->start();
        // Bounded at 60 s, so a call that never returns fails the case instead of blocking it.
        QVERIFY(caller->wait(60000));
        // Checked for every method, so any row that reached a delete would show here.
        QCOMPARE(resultOf(m_service->getCustomJobs()).value(QStringLiteral("count")).toInt(), 1);
        QCOMPARE(errorMessage(answer), message);
        QCOMPARE(errorCode(answer), QStringLiteral("INVALID_ARGS"));
    }

    void applyConfig_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QStringList>("applied");
        QTest::addColumn<QStringList>("errors");
        // QJsonObject keeps its keys sorted, so "applied" lists logging.enabled, logging.fields,
        // samplingRateMs even though samplingRateMs came first in the text.
        QTest::newRow("keys applied in order")
            << QByteArray(R"({"samplingRateMs":200,"logging":{"fields":["a","b"],"enabled":true}})")
            << QStringList{"logging.enabled", "logging.fields", "samplingRateMs"} << QStringList();
        // A string is refused even when it holds digits, and 2.5 in the next row as well.
        QTest::newRow("string number") << QByteArray(R"({"samplingRateMs":"200"})") << QStringList()
                                       << QStringList{"samplingRateMs: expected whole number"};
        QTest::newRow("fraction") << QByteArray(R"({"samplingRateMs":2.5})") << QStringList()
                                  << QStringList{"samplingRateMs: expected whole number"};
        QTest::newRow("logging not an object")
            << QByteArray(R"({"logging":"on"})") << QStringList() << QStringList{"logging: expected object"};
        // Each wrong inner field gets its own error. The unknown key "other" is neither applied
        // nor reported.
        QTest::newRow("wrong inner types")
            << QByteArray(R"({"logging":{"enabled":1,"format":7,"fields":["a",3]},"other":1})")
            << QStringList()
            << QStringList{"logging.enabled: expected boolean", "logging.format: expected string",
                           "logging.fields: expected array of strings"};
        // Keys left out keep their stored values; the checks in applyConfig still find the first
        // row's settings.
        QTest::newRow("format alone") << QByteArray(R"({"logging":{"format":"csv"}})")
                                      << QStringList{"logging.format"} << QStringList();
        // An empty object is still ok, with both lists empty.
        QTest::newRow("nothing") << QByteArray("{}") << QStringList() << QStringList();
        // korvu.ini would hold "?" instead; the stored values stay.
        QTest::newRow("lone surrogate in the format")
            << QByteArray(R"({"logging":{"format":"c\udc00sv"}})") << QStringList()
            << QStringList{"logging.format holds U+DC00 at character 2, which UTF-8 cannot hold"};
        // The position counts across the fields joined by commas: "a" and "," come first, so the
        // surrogate is character 3.
        QTest::newRow("lone surrogate in a field")
            << QByteArray(R"({"logging":{"fields":["a","\ud800"]}})") << QStringList()
            << QStringList{"logging.fields holds U+D800 at character 3, which UTF-8 cannot hold"};
    }

    // Rejected keys leave the stored values of the first row alone.
    void applyConfig()
    {
        QFETCH(QByteArray, config);
        QFETCH(QStringList, applied);
        QFETCH(QStringList, errors);
        // Even with errors the answer is ok; rejected keys are reported inside result.errors.
        const QJsonObject answer = m_service->applyConfig(QJsonDocument::fromJson(config).object());
        QVERIFY(answer.value(QStringLiteral("ok")).toBool());
        QCOMPARE(resultOf(answer).value(QStringLiteral("applied")).toArray(),
                 QJsonArray::fromStringList(applied));
        QCOMPARE(resultOf(answer).value(QStringLiteral("errors")).toArray(),
                 QJsonArray::fromStringList(errors));
        AppSettings &s = AppSettings::instance();
        // Rows run in order, so a later row whose rejected key still wrote something would change
        // these first-row values.
        QCOMPARE(s.value(QStringLiteral("services"), QStringLiteral("samplingRateMs")).toInt(), 200);
        QCOMPARE(s.value(QStringLiteral("services"), QStringLiteral("logging/fields")).toString(),
                 QStringLiteral("a,b"));
        QCOMPARE(s.value(QStringLiteral("services"), QStringLiteral("logging/enabled")).toBool(), true);
        // Only the "format alone" row stored a format before this row, so "csv" must still be
        // there.
        if (QTest::currentDataTag() == QLatin1String("lone surrogate in the format"))
            QCOMPARE(s.value(QStringLiteral("services"), QStringLiteral("logging/format")).toString(),
                     QStringLiteral("csv"));
        // The ini copy is taken after the first row, when it holds samplingRateMs, the fields and
        // enabled.
        if (QTest::currentDataTag() == QLatin1String("keys applied in order")) {
            m_iniSnapshot = m_kept.filePath(QStringLiteral("korvu.ini"));
            QVERIFY(QFile::copy(iniFile(), m_iniSnapshot));
        }
    }

    // Another reader's view of both files (one Python start).
    void readByPython()
    {
        // This fails unless both snapshot-taking cases ran earlier in this run.
        QVERIFY(!m_xmlSnapshot.isEmpty() && !m_iniSnapshot.isEmpty());
        // Each customjob prints as its ecu attribute and its child texts joined by "|". The key
        // logging/fields is read as logging\fields, and the backslash is doubled once for C++ and
        // once for Python.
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
        // python3 must be found on the PATH. The script goes in through -c, and the two snapshot
        // paths become sys.argv[1] and sys.argv[2].
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(check), m_xmlSnapshot, m_iniSnapshot});
        QVERIFY(python.waitForFinished(60000));
        // Python's standard error is shown when the script fails.
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        // trimmed drops the final newline, so the split gives no empty last line.
        const QStringList lines =
            QString::fromUtf8(python.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
        // This is the file order after the add, with IDENT before STATUS. "true" is printed
        // because configparser returns the raw text.
        QCOMPARE(lines, QStringList({"D50M57A0|A|VA||", "MSD80|IDENT|V1|c|", "MSD80|STATUS|VS|c|",
                                     "MSD80|X|VX||", "200 a,b true"}));
    }
};

// QTEST_GUILESS_MAIN runs the cases under a QCoreApplication, with no GUI application object.
QTEST_GUILESS_MAIN(TestServiceFiles)
#include "tst_servicefiles.moc"
