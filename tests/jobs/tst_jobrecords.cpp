/*
 * Tests for the job record types: CJobResult's numeric value per format code and its type words,
 * CJob keys, equality, copy, move and result editing, QDataStream round trips of a CJob,
 * CJobResultPair ordering, equality and hashing, and the registered meta types. filledJob sets
 * every field to a non-default value. Comparing against it shows which fields survive a copy, a
 * move or a trip through a stream.
 */
#include "jobs/cjob.h"
#include "jobs/cjobresult.h"
#include "jobs/cjobresultpair.h"

#include <QBuffer>
#include <QDataStream>
#include <QMap>
#include <QTest>
#include <QVariant>

namespace {
// Every field is non-empty or non-zero, and there is one real-valued result, so a field that is
// lost or reset shows up in the comparisons.
CJob filledJob()
{
    CJob job("DME_MS45", "STATUS_BLOCK_LESEN");
    job.ecuDescription = "Motorelektronik";
    job.title = "Block";
    job.comment = "Kommentar äöü";
    job.lastExecMs = 1700000000123;
    job.execTimeMs = 42;
    job.readWaitMs = 7;
    job.errorText = "IFH-0009: NO RESPONSE";
    job.argument = "ARG1;ARG2";
    job.telegram = "12 05 0B 03";
    job.spare = "spare";
    job.virtualName = "BLOCK_1";
    job.resultRenames = "STAT_A=Drehzahl";
    job.requestorId = "client-7";
    CJobResult r;
    r.name = "STAT_MOTORDREHZAHL_WERT";
    r.type = "real";
    r.format = FormatReal;
    r.realValue = 812.5;
    r.valueText = QStringLiteral("812.500");
    job.addResult(r);
    return job;
}
} // namespace

class TestJobRecords : public QObject
{
    Q_OBJECT

private slots:
    void toDoublePerFormat_data()
    {
        QTest::addColumn<CJobResult>("result");
        QTest::addColumn<double>("expected");
        // make sets the format code and the type word that typeForFormat gives for it, then lets
        // the row's setter fill the value field.
        auto make = [](int format, auto setter) {
            CJobResult r;
            r.format = format;
            r.type = CJobResult::typeForFormat(format);
            setter(r);
            return r;
        };
        // 0xFF stored in the signed char field reads back as -1.
        QTest::newRow("char 0xFF is -1")
            << make(FormatChar, [](CJobResult &r) { r.charValue = qint8(0xFF); }) << -1.0;
        QTest::newRow("byte") << make(FormatByte, [](CJobResult &r) { r.byteValue = 200; }) << 200.0;
        QTest::newRow("integer") << make(FormatInteger, [](CJobResult &r) { r.intValue = -1234; }) << -1234.0;
        QTest::newRow("word") << make(FormatWord, [](CJobResult &r) { r.wordValue = 65535; }) << 65535.0;
        QTest::newRow("long") << make(FormatLong, [](CJobResult &r) { r.longValue = -70000; }) << -70000.0;
        // The dword field is unsigned: 0xFFFFFFFF converts to 4294967295, not -1.
        QTest::newRow("dword max is not -1")
            << make(FormatDword, [](CJobResult &r) { r.dwordValue = 0xFFFFFFFFu; }) << 4294967295.0;
        // Text format gives 0 even though valueText holds "12" and longValue holds 5; neither
        // field is used.
        QTest::newRow("text") << make(FormatText, [](CJobResult &r) {
            r.valueText = QStringLiteral("12");
            r.longValue = 5;
        }) << 0.0;
        // Binary takes the code of the first character: '0' is 48, and an empty text gives 0.
        QTest::newRow("binary starting with 0")
            << make(FormatBinary, [](CJobResult &r) { r.valueText = QStringLiteral("0A1B"); }) << 48.0;
        QTest::newRow("binary empty") << make(FormatBinary, [](CJobResult &r) {}) << 0.0;
        // Character 0xE9 is 233, and read as a signed byte that is 233 - 256 = -23.
        QTest::newRow("binary high Latin-1 is signed")
            << make(FormatBinary, [](CJobResult &r) { r.valueText = QString(QChar(0xE9)); }) << -23.0;
        QTest::newRow("real") << make(FormatReal, [](CJobResult &r) { r.realValue = -3.25; }) << -3.25;
        // Codes outside the known formats, 9 and -1, give 0 whatever value field is set.
        QTest::newRow("unknown code") << make(9, [](CJobResult &r) { r.realValue = 1.0; }) << 0.0;
        QTest::newRow("negative code") << make(-1, [](CJobResult &r) { r.longValue = 1; }) << 0.0;
    }

    void toDoublePerFormat()
    {
        QFETCH(CJobResult, result);
        QFETCH(double, expected);
        QCOMPARE(result.toDouble(), expected);
    }

    void typeWords()
    {
        const QList<QByteArray> words{"char",  "byte", "integer", "word", "long",
                                      "dword", "text", "binary",  "real"};
        // Codes 0 through 8 give the nine words in this order, and code 9 gives an empty array.
        for (int i = 0; i < words.size(); ++i)
            QCOMPARE(CJobResult::typeForFormat(i), words.at(i));
        QVERIFY(CJobResult::typeForFormat(9).isEmpty());
    }

    void keysAndEquality()
    {
        CJob a("DME", "IDENT");
        // key() is the virtual name when one is set, else the job name. queueKey() appends "." and
        // the ECU, and a default CJob has a null key.
        QCOMPARE(a.key(), QStringLiteral("IDENT"));
        QCOMPARE(a.queueKey(), QStringLiteral("IDENT.DME"));
        a.virtualName = "IDENT_2";
        QCOMPARE(a.key(), QStringLiteral("IDENT_2"));
        QCOMPARE(CJob().key(), QString());

        CJob b("DME", "IDENT");
        CJob c("DME", "IDENT");
        c.argument = "1;2";
        c.lastExecMs = 99;
        // Equality ignores the argument and the timestamps. It does depend on the ECU, the job
        // name's case and the virtual name: a differs from b only in its virtual name.
        QVERIFY(b == c);
        QVERIFY(!(b == CJob("EGS", "IDENT")));
        QVERIFY(!(b == CJob("DME", "ident")));
        QVERIFY(!(a == b));

        // Text stops at the first NUL byte.
        CJob nul(QByteArray("DME\0XX", 6), QByteArray("JOB\0", 4));
        QCOMPARE(nul.key(), QStringLiteral("JOB"));
        QCOMPARE(nul.ecuText(), QStringLiteral("DME"));
    }

    void copyAndMove()
    {
        const CJob source = filledJob();
        CJob copy;
        copy = source;
        QCOMPARE(copy.errorText, source.errorText);
        QCOMPARE(copy.readWaitMs, source.readWaitMs);
        QCOMPARE(copy.resultCount(), 1);
        // Deep copy: changing the copy leaves the source alone.
        copy.resultPtr(0)->realValue = 1.0;
        QCOMPARE(source.resultAt(0).realValue, 812.5);

        // Self-assignment through a reference must leave the job unchanged.
        CJob &self = copy;
        copy = self;
        QCOMPARE(copy.jobName, source.jobName);

        CJob moved(std::move(copy));
        QCOMPARE(moved.requestorId, source.requestorId);
        QCOMPARE(moved.resultCount(), 1);
        // A moved-from job is left empty: text fields cleared, no results and all three
        // millisecond counters at 0.
        QVERIFY(copy.jobName.isEmpty() && copy.errorText.isEmpty() && copy.virtualName.isEmpty());
        QCOMPARE(copy.resultCount(), 0);
        QCOMPARE(copy.lastExecMs, 0);
        QCOMPARE(copy.execTimeMs, 0);
        QCOMPARE(copy.readWaitMs, 0);

        CJob target;
        target = std::move(moved);
        QCOMPARE(target.telegram, source.telegram);
        QVERIFY(moved.telegram.isEmpty());
    }

    void resultEditing()
    {
        CJob job;
        for (int i = 0; i < 3; ++i) {
            CJobResult r;
            r.name = QByteArray::number(i);
            job.addResult(r);
        }
        // Removing index 1 shifts the later results down, so "2" moves to index 1. setResult
        // replaces the entry at the given index.
        job.removeResult(1);
        QCOMPARE(job.resultCount(), 2);
        QCOMPARE(job.resultAt(1).name, QByteArray("2"));
        CJobResult replaced;
        replaced.name = "X";
        job.setResult(replaced, 0);
        QCOMPARE(job.resultAt(0).name, QByteArray("X"));
        QVERIFY(job.hasTelegram() == false);
        job.clearResults();
        QCOMPARE(job.resultCount(), 0);
    }

    void streamRoundTrip_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("byteOrder");
        // The rows use the current stream version with the default big-endian order, and Qt 5.15
        // with little-endian order, so the operators must follow the stream's settings.
        QTest::newRow("current, big endian")
            << int(QDataStream::Qt_DefaultCompiledVersion) << int(QDataStream::BigEndian);
        QTest::newRow("Qt 5.15, little endian")
            << int(QDataStream::Qt_5_15) << int(QDataStream::LittleEndian);
    }

    void streamRoundTrip()
    {
        QFETCH(int, version);
        QFETCH(int, byteOrder);
        CJob job = filledJob();
        // The ECU and the argument hold multi-byte UTF-8, checking that byte fields go through the
        // stream as UTF-8 text and come back byte for byte.
        job.ecu = "DME_\xC3\xA4\xE2\x82\xAC"; // "DME_ä€"
        job.argument = "\xE6\x97\xA5\xE6\x9C\xAC;\xF0\x9F\x9A\x97";

        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out.setVersion(version);
            out.setByteOrder(QDataStream::ByteOrder(byteOrder));
            out << job;
        }
        // The stream holds exactly ten QStrings in the documented order.
        {
            QDataStream in(bytes);
            in.setVersion(version);
            in.setByteOrder(QDataStream::ByteOrder(byteOrder));
            QStringList texts;
            for (int i = 0; i < 10; ++i) {
                QString s;
                in >> s;
                texts << s;
            }
            // Being at the end after ten strings shows that nothing else is written: no results,
            // title, error text or counters.
            QVERIFY(in.atEnd());
            QCOMPARE(texts,
                     (QStringList{"STATUS_BLOCK_LESEN", QString::fromUtf8(job.ecu), "12 05 0B 03", "BLOCK_1",
                                  "STAT_A=Drehzahl", QString::fromUtf8(job.argument), "Motorelektronik",
                                  QString::fromUtf8("Kommentar äöü"), "spare", "client-7"}));
        }
        // back is a fresh job, so its untouched fields are the defaults checked below.
        CJob back;
        QDataStream in(bytes);
        in.setVersion(version);
        in.setByteOrder(QDataStream::ByteOrder(byteOrder));
        in >> back;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(back.jobName, job.jobName);
        QCOMPARE(back.ecu, job.ecu);
        QCOMPARE(back.telegram, job.telegram);
        QCOMPARE(back.virtualName, job.virtualName);
        QCOMPARE(back.resultRenames, job.resultRenames);
        QCOMPARE(back.argument, job.argument);
        QCOMPARE(back.ecuDescription, job.ecuDescription);
        QCOMPARE(back.comment, job.comment);
        QCOMPARE(back.spare, job.spare);
        QCOMPARE(back.requestorId, job.requestorId);
        // Fields that do not travel stay as the fresh job had them.
        QVERIFY(back.title.isEmpty());
        QVERIFY(back.errorText.isEmpty());
        QCOMPARE(back.resultCount(), 0);
        QCOMPARE(back.lastExecMs, 0);
        QCOMPARE(back.execTimeMs, 0);
        QCOMPARE(back.readWaitMs, 0);
    }

    void streamKeepsReceiverFields()
    {
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            // A QList<CJob> is written as a count followed by each job.
            out << QList<CJob>{filledJob(), CJob("EGS", "IDENT")};
        }
        QList<CJob> list;
        QDataStream in(bytes);
        in >> list;
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(1).queueKey(), QStringLiteral("IDENT.EGS"));

        CJob receiver;
        receiver.title = "kept";
        receiver.errorText = "kept too";
        QDataStream in2(bytes);
        qint32 count = 0;
        // Reading the qint32 count by hand skips the list's size prefix, so the first job streams
        // into an existing CJob. That job keeps title and errorText, which are not in the stream,
        // while virtualName is overwritten.
        in2 >> count >> receiver;
        QCOMPARE(receiver.title, QByteArray("kept"));
        QCOMPARE(receiver.errorText, QByteArray("kept too"));
        QCOMPARE(receiver.virtualName, QByteArray("BLOCK_1"));
    }

    void pairOrderAndEquality()
    {
        CJob a("DME", "A");
        CJob b("DME", "B");
        CJob aOther("EGS", "A");
        aOther.argument = "different";
        // Pairs order by job key first and by result name only when keys match, and a shorter
        // prefix ("STAT") sorts first.
        QVERIFY(CJobResultPair(a, "ZZZ") < CJobResultPair(b, "AAA"));
        QVERIFY(!(CJobResultPair(b, "AAA") < CJobResultPair(a, "ZZZ")));
        QVERIFY(CJobResultPair(a, "STAT") < CJobResultPair(a, "STAT_X"));
        QVERIFY(!(CJobResultPair(a, "STAT_X") < CJobResultPair(a, "STAT")));
        // Bytes compare unsigned: 0xC3 sorts after 'Z'.
        QVERIFY(CJobResultPair(a, "Z") < CJobResultPair(a, "\xC3\x84"));
        // Keys compare case-sensitively as UTF-16: upper case first.
        QVERIFY(CJobResultPair(CJob("X", "Z"), "r") < CJobResultPair(CJob("X", "a"), "r"));

        const CJobResultPair p1(a, "R");
        const CJobResultPair p2(aOther, "R");
        // p1 and p2 differ only in ECU and argument, yet they are equal, neither sorts before the
        // other, and their hashes match. The result name is compared case-sensitively, so "R" and
        // "r" differ.
        QVERIFY(p1 == p2);
        QVERIFY(!(p1 < p2) && !(p2 < p1));
        QCOMPARE(qHash(p1), qHash(p2));
        QVERIFY(!(p1 == CJobResultPair(a, "r")));

        QMap<CJobResultPair, int> curves;
        curves.insert(CJobResultPair(b, "X"), 1);
        curves.insert(CJobResultPair(a, "Y"), 2);
        curves.insert(p2, 3);
        // The three keys are distinct. The smallest is job key "A" with "R", which sorts before
        // "Y".
        QCOMPARE(curves.size(), 3);
        QCOMPARE(curves.firstKey().resultName, QByteArray("R"));

        CJob v("DME", "JOB");
        v.virtualName = "V";
        v.title = "T";
        v.argument = "ARG";
        const CJobResultPair pv(v, "RES");
        // A pair built from a job copies its key (here the virtual name), title, virtual name,
        // argument and ECU. Its display name stays empty and its result's format is 0.
        QCOMPARE(pv.jobKey, QStringLiteral("V"));
        QCOMPARE(pv.jobTitle, QByteArray("T"));
        QCOMPARE(pv.virtualName, QByteArray("V"));
        QCOMPARE(pv.argument, QByteArray("ARG"));
        QCOMPARE(pv.ecu, QByteArray("DME"));
        QVERIFY(pv.resultDisplayName.isEmpty());
        QCOMPARE(pv.result.format, 0);
    }

    void metaTypes()
    {
        for (const char *name : {"CJob", "QList<CJob>", "QSharedPointer<CJob>", "JobPtr", "CJobResult",
                                 "CJobResultPair", "QList<CJobResultPair>"})
            QVERIFY2(QMetaType::fromName(name).isValid(), name);
        // The "JobPtr" name resolves to the same meta type as the JobPtr type itself, not to a
        // separate registration.
        QCOMPARE(QMetaType::fromName("JobPtr"), QMetaType::fromType<JobPtr>());
        QVERIFY(QMetaType::fromType<CJob>().hasRegisteredDataStreamOperators());

        const JobPtr ptr = JobPtr::create(filledJob());
        const QVariant v = QVariant::fromValue(ptr);
        QCOMPARE(v.value<JobPtr>()->requestorId, QByteArray("client-7"));

        // A CJob in a QVariant streams through the registered operators.
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            // Writing the QVariant needs CJob's registered stream operators, which the check above
            // confirms.
            out << QVariant::fromValue(filledJob());
        }
        QVariant back;
        QDataStream in(bytes);
        in >> back;
        QCOMPARE(back.value<CJob>().virtualName, QByteArray("BLOCK_1"));
    }
};

QTEST_GUILESS_MAIN(TestJobRecords)
#include "tst_jobrecords.moc"
