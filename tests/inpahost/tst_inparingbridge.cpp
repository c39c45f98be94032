// Finished INPA jobs into the finished-job ring: the "inpa.bridge" settings, the filters, the
// conversion of each result into the job runner's result shape, and what a ring reader sees.
#include "base/appsettings.h"
#include "inpahost/inparingbridge.h"
#include "jobs/cjob.h"
#include "jobs/jobringbuffer.h"
#include "logcapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// The record's numeric value is filled in by makeResultRecord from the text.
Inpa::ResultRecord record(const QByteArray &name, quint8 type, const QByteArray &text)
{
    return Inpa::makeResultRecord(name, type, text);
}

// Every job has the same ECU, argument and start time. Only the name, the results and the status
// vary.
Inpa::EcuJobRecord job(const QByteArray &name, const QList<Inpa::ResultRecord> &results = {}, int status = 0)
{
    Inpa::EcuJobRecord j;
    j.ecu = "MSD80";
    j.job = name;
    j.argument1 = "ARG";
    j.status = status;
    j.startTimeMs = 1700000000123;
    j.results = results;
    return j;
}

// Everything published after the reader was made.
struct RingReader
{
    // The reader is registered when the object is built, so it sees only jobs published after
    // that. The destructor unregisters it.
    JobRingCursor *cursor = JobRingBuffer::instance().addReader();
    ~RingReader() { JobRingBuffer::instance().removeReader(cursor); }
    // Drains everything pending, pairing each job with the code it was published with.
    QList<QPair<JobPtr, int>> read()
    {
        QList<QPair<JobPtr, int>> out;
        JobPtr job;
        int code = 0;
        while (JobRingBuffer::instance().tryRead(cursor, job, code))
            out.append({job, code});
        return out;
    }
    QStringList names()
    {
        QStringList out;
        for (const auto &p : read())
            out.append(QString::fromUtf8(p.first->jobName));
        return out;
    }
};

} // namespace

// Every test writes its settings to a file in the temporary directory.
class TestInpaRingBridge : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // Truncates the file and writes the section header first, so each test sees only its own keys
    // under [inpa.bridge].
    void writeSettings(const QByteArray &lines)
    {
        QFile f(m_dir.filePath("korvu.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[inpa.bridge]\n" + lines);
    }

private slots:
    // AppSettings is pointed at the file once, and loadConfig() reads it again on each call.
    void initTestCase() { AppSettings::instance().setFileName(m_dir.filePath("korvu.ini")); }

    // An empty section gives the defaults: enabled, all jobs passed, no job-status results, and
    // the comment "source=INPA".
    void defaults()
    {
        writeSettings("");
        const InpaBridgeConfig c = InpaRingBridge::loadConfig();
        QVERIFY(c.enabled);
        QVERIFY(!c.whitelistMode);
        QVERIFY(c.jobFilter.isEmpty());
        QVERIFY(!c.includeJobStatus);
        QCOMPARE(c.sourceComment, QStringLiteral("source=INPA"));
    }

    // The mode matches "whitelist" in any case but nothing shorter. The filter is split at commas
    // and each part is trimmed. Trailing empty parts are dropped, but an inner blank part stays:
    // "A, ,B" gives {"A", "", "B"}.
    void loadConfig_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<bool>("whitelist");
        QTest::addColumn<QStringList>("filter");
        QTest::newRow("Whitelist, quoted")
            << QByteArray("mode=Whitelist\njobFilter=\" IDENT , STATUS_LESEN,,\"\n") << true
            << QStringList{"IDENT", "STATUS_LESEN"};
        QTest::newRow("WHITELIST, as typed")
            << QByteArray("mode=WHITELIST\njobFilter=IDENT, STATUS_LESEN,,\n") << true
            << QStringList{"IDENT", "STATUS_LESEN"};
        QTest::newRow("blank part kept")
            << QByteArray("mode=all\njobFilter=\"A, ,B\"\n") << false << QStringList{"A", "", "B"};
        QTest::newRow("other mode") << QByteArray("mode=white\n") << false << QStringList{};
    }

    void loadConfig()
    {
        QFETCH(QByteArray, lines);
        QFETCH(bool, whitelist);
        QFETCH(QStringList, filter);
        // The other keys are fixed to non-default values so each row also checks that they are
        // read independently of the mode line.
        writeSettings(lines + "enabled=false\nincludeJobStatus=true\nsourceComment=bench\n");
        const InpaBridgeConfig c = InpaRingBridge::loadConfig();
        QCOMPARE(c.whitelistMode, whitelist);
        QCOMPARE(c.jobFilter, filter);
        QVERIFY(!c.enabled);
        QVERIFY(c.includeJobStatus);
        QCOMPARE(c.sourceComment, QStringLiteral("bench"));
    }

    // "all" ignores the filter and passes every name, even a blank one. The whitelist match is
    // case-sensitive, so status_lesen is dropped. An empty whitelist passes nothing, a blank
    // filter entry lets the blank name through, and a disabled bridge publishes nothing.
    void jobFilter_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("whitelist");
        QTest::addColumn<QStringList>("filter");
        QTest::addColumn<QStringList>("published");
        const QStringList jobs{"IDENT", "STATUS_LESEN", "status_lesen", "", "FS_LESEN"};
        QTest::newRow("all") << true << false << QStringList{"IDENT"} << jobs;
        QTest::newRow("whitelist") << true << true << QStringList{"IDENT", "STATUS_LESEN"}
                                   << QStringList{"IDENT", "STATUS_LESEN"};
        QTest::newRow("empty whitelist") << true << true << QStringList{} << QStringList{};
        QTest::newRow("blank name") << true << true << QStringList{"A", "", "B"} << QStringList{""};
        QTest::newRow("disabled") << false << false << QStringList{} << QStringList{};
    }

    void jobFilter()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, whitelist);
        QFETCH(QStringList, filter);
        QFETCH(QStringList, published);
        InpaBridgeConfig c;
        c.enabled = enabled;
        c.whitelistMode = whitelist;
        c.jobFilter = filter;
        InpaRingBridge bridge(c);
        bridge.modeLabel = QStringLiteral("Simulator");
        LogCapture log("inpaengine");
        RingReader reader;
        for (const QByteArray name : {"IDENT", "STATUS_LESEN", "status_lesen", "", "FS_LESEN"})
            bridge.onJob(job(name));
        QCOMPARE(reader.names(), published);
        // The skip is logged only when whitelist filtering actually ran.
        if (whitelist && enabled)
            QVERIFY(!log.matching("[bridge] skip (not in whitelist): status_lesen").isEmpty());
    }

    // Without includeJobStatus, JOB_STATUS and _TEL_X are dropped. Lowercase job_status and
    // A_TEL_X, which only contains _TEL_X, are kept. The log counts kept results against all
    // results: 3/5 versus 5/5.
    void jobStatusResults_data()
    {
        QTest::addColumn<bool>("include");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QString>("line");
        QTest::newRow("dropped") << false << QStringList{"job_status", "A_TEL_X", "STAT"} << "results=3/5";
        QTest::newRow("included") << true
                                  << QStringList{"JOB_STATUS", "_TEL_X", "job_status", "A_TEL_X", "STAT"}
                                  << "results=5/5";
    }

    void jobStatusResults()
    {
        QFETCH(bool, include);
        QFETCH(QStringList, kept);
        QFETCH(QString, line);
        InpaBridgeConfig c;
        c.includeJobStatus = include;
        InpaRingBridge bridge(c);
        LogCapture log("inpaengine");
        RingReader reader;
        bridge.onJob(job("STATUS", {record("JOB_STATUS", 6, "OKAY"), record("_TEL_X", 6, "12 34"),
                                    record("job_status", 6, "OKAY"), record("A_TEL_X", 6, "x"),
                                    record("STAT", 3, "1")}));
        const auto got = reader.read();
        QCOMPARE(got.size(), 1);
        QStringList names;
        for (const CJobResult &r : got.first().first->results)
            names.append(QString::fromUtf8(r.name));
        QCOMPARE(names, kept);
        QCOMPARE(log.matching("[bridge] published job=STATUS prg=MSD80 " + line + " status=0").size(), 1);
    }

    // Type word, format and slot of each record type, and the value every consumer reads back.
    void conversion_data()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("format");
        QTest::addColumn<double>("readBack");
        QTest::newRow("int 70000 as long") << 3 << QByteArray("70000") << 70000.0 << 4 << 70000.0;
        QTest::newRow("int 300") << 3 << QByteArray("300") << 300.0 << 2 << 300.0;
        QTest::newRow("int -5") << 3 << QByteArray("-5") << -5.0 << 2 << -5.0;
        QTest::newRow("int -40000 as long") << 3 << QByteArray("-40000") << -40000.0 << 4 << -40000.0;
        QTest::newRow("int NaN") << 3 << QByteArray("nan") << nan << 2 << 0.0;
        QTest::newRow("int +inf clamps") << 3 << QByteArray("inf") << inf << 4 << 2147483647.0;
        QTest::newRow("bool 0.5") << 1 << QByteArray("0.5") << 0.5 << 2 << 1.0;
        QTest::newRow("bool NaN") << 1 << QByteArray("nan") << nan << 2 << 1.0;
        QTest::newRow("bool 0") << 1 << QByteArray("0") << 0.0 << 2 << 0.0;
        QTest::newRow("byte 7.9") << 2 << QByteArray("7.9") << 7.9 << 1 << 7.0;
        QTest::newRow("byte 300 clamps") << 2 << QByteArray("300") << 300.0 << 1 << 255.0;
        QTest::newRow("byte -1 clamps") << 2 << QByteArray("-1") << -1.0 << 1 << 0.0;
        QTest::newRow("long 1e12 clamps") << 4 << QByteArray("1e12") << 1e12 << 4 << 2147483647.0;
        QTest::newRow("long -inf clamps") << 4 << QByteArray("-inf") << -inf << 4 << -2147483648.0;
        QTest::newRow("long -123456") << 4 << QByteArray("-123456") << -123456.0 << 4 << -123456.0;
        QTest::newRow("dword 4000000000") << 7 << QByteArray("4000000000") << 4e9 << 5 << 4e9;
        QTest::newRow("dword 5e9 clamps") << 7 << QByteArray("5e9") << 5e9 << 5 << 4294967295.0;
        QTest::newRow("dword NaN") << 7 << QByteArray("nan") << nan << 5 << 0.0;
        QTest::newRow("real") << 5 << QByteArray("87.25") << 87.25 << 8 << 87.25;
        QTest::newRow("string 12.5") << 6 << QByteArray("12.5") << 12.5 << 8 << 12.5;
        QTest::newRow("string OKAY") << 6 << QByteArray("OKAY") << 0.0 << 6 << 0.0;
    }

    void conversion()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, text);
        QFETCH(double, value);
        QFETCH(int, format);
        QFETCH(double, readBack);
        Inpa::ResultRecord rec = record("R", quint8(type), text);
        rec.numericValue = value; // NaN and infinities as a producer could give them
        // The record's format text must reach displayFormat unchanged.
        rec.formatText = "%d";
        const CJobResult r = InpaRingBridge::toJobResult(rec);
        QCOMPARE(r.format, format);
        // The type word always follows from the format, never directly from the record type.
        QCOMPARE(r.type, CJobResult::typeForFormat(format));
        QCOMPARE(r.toDouble(), readBack);
        QCOMPARE(r.valueText, QString::fromUtf8(text));
        QCOMPARE(r.name, QByteArray("R"));
        QCOMPARE(r.displayName, QByteArray("R"));
        QVERIFY(r.unit.isEmpty());
        QCOMPARE(r.displayFormat, QByteArray("%d"));
        // Only the 16-bit int rows fill the word slot, with the two's-complement bits. For
        // example, -5 is stored as 65531 (0xFFFB).
        if (format == 2 && type == 3)
            QCOMPARE(r.wordValue, quint16(qint16(readBack)));
    }

    // With the default config and the label "Real", the comment becomes "source=INPA; mode=Real".
    // The job status 1 becomes the ring code, the job name doubles as the title, the argument
    // "ARG" is not carried over, and the results keep their order and numeric values.
    void publishedJob()
    {
        InpaRingBridge bridge{InpaBridgeConfig()};
        bridge.modeLabel = QStringLiteral("Real");
        RingReader reader;
        const QList<Inpa::ResultRecord> results{record("STAT_TEMP", 5, "87.25"),
                                                record("STAT_INT", 3, "70000"), record("STAT_BIT", 1, "1"),
                                                record("STAT_TEXT", 6, "12.5")};
        bridge.onJob(job("STATUS_LESEN", results, 1));
        const auto got = reader.read();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().second, 1);
        const CJob &j = *got.first().first;
        QCOMPARE(j.ecu, QByteArray("MSD80"));
        QCOMPARE(j.jobName, QByteArray("STATUS_LESEN"));
        QCOMPARE(j.title, QByteArray("STATUS_LESEN"));
        QCOMPARE(j.comment, QByteArray("source=INPA; mode=Real"));
        QCOMPARE(j.lastExecMs, qint64(1700000000123));
        QVERIFY(j.argument.isEmpty());
        QCOMPARE(j.resultCount(), results.size());
        for (int i = 0; i < j.resultCount(); ++i)
            QCOMPARE(j.resultPtr(i)->toDouble(), results.at(i).numericValue);
    }
};

QTEST_GUILESS_MAIN(TestInpaRingBridge)
#include "tst_inparingbridge.moc"
