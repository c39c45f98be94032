// The AEM line decoder and the line assembler in front of it, fed bytes without a port.
#include "sensors/aemdatahandler.h"
#include "sensors/lineassembler.h"

#include <QTest>

namespace {

// Feeds the chunks in order and copies out each completed line. The callback always returns true,
// so no chunk is cut short. The assembler keeps its unfinished tail between calls, so repeated
// calls on one assembler behave like one continuous stream.
QList<QByteArray> assemble(LineAssembler &lines, const QList<QByteArray> &chunks)
{
    QList<QByteArray> out;
    for (const QByteArray &chunk : chunks)
        lines.feed(chunk, [&](QByteArrayView line) {
            out << line.toByteArray();
            return true;
        });
    return out;
}

} // namespace

// Drives AEMDataHandler with single lines, and LineAssembler with raw chunks cut at carriage
// returns, with no serial port involved.
class TestAemDataHandler : public QObject
{
    Q_OBJECT

private slots:
    // The value column is the float result widened to double, so "14.7" expects double(14.7f) and
    // not 14.7. valueText is the %E form with six decimals, and raw is the lower-case hex of the
    // line bytes: "14.7" gives 31 34 2e 37. Only the text up to the tab counts, so "1.02\t33"
    // gives 1.02. The rows for empty input, text in front, trailing text, inf, 1e40 (beyond the
    // float range) and high bytes all expect a value of 0.
    void decodesLine_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("valueText");
        QTest::addColumn<QString>("raw");
        QTest::newRow("ratio") << QByteArray("14.7") << double(14.7f) << "1.470000E+01"
                               << "31342e37";
        QTest::newRow("tab fields") << QByteArray("1.02\t33") << double(1.02f) << "1.020000E+00"
                                    << "312e3032093333";
        QTest::newRow("empty") << QByteArray() << 0.0 << "0.000000E+00"
                               << "";
        QTest::newRow("text in front") << QByteArray("x1.5") << 0.0 << "0.000000E+00"
                                       << "78312e35";
        QTest::newRow("negative boost") << QByteArray("-7.25") << -7.25 << "-7.250000E+00"
                                        << "2d372e3235";
        QTest::newRow("spaces") << QByteArray(" 9.5 \t1") << 9.5 << "9.500000E+00"
                                << "20392e35200931";
        QTest::newRow("trailing text") << QByteArray("1.5abc") << 0.0 << "0.000000E+00"
                                       << "312e35616263";
        QTest::newRow("not finite") << QByteArray("inf") << 0.0 << "0.000000E+00"
                                    << "696e66";
        QTest::newRow("overflow") << QByteArray("1e40") << 0.0 << "0.000000E+00"
                                  << "31653430";
        QTest::newRow("high bytes") << QByteArray("\xff\x00", 2) << 0.0 << "0.000000E+00"
                                    << "ff00";
    }

    // Even a rejected line sets ready and yields both results: the value first, then the raw bytes
    // as hex text in a string result.
    void decodesLine()
    {
        QFETCH(QByteArray, line);
        QFETCH(double, value);
        QFETCH(QString, valueText);
        QFETCH(QString, raw);

        AEMDataHandler handler;
        handler.setNames("AEM_AFR", "AEM_AFR_VALUE", "Air/fuel ratio", "AEM");
        CJob job;
        bool ready = false;
        // Taken before the call, so the job's lastExecMs must be stamped during or after
        // onDataReceived.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        handler.onDataReceived(line, job, ready);

        QVERIFY(ready);
        QCOMPARE(job.ecu, QByteArray("AEM"));
        QCOMPARE(job.jobName, QByteArray("AEM_AFR"));
        QVERIFY(job.lastExecMs >= before);
        QCOMPARE(job.resultCount(), 2);
        const CJobResult v = job.resultAt(0);
        QCOMPARE(v.name, QByteArray("AEM_AFR_VALUE"));
        QCOMPARE(v.displayName, QByteArray("Air/fuel ratio"));
        QCOMPARE(v.type, QByteArray("real"));
        QCOMPARE(v.format, 8);
        QCOMPARE(v.realValue, value); // exactly the single-precision number widened
        QCOMPARE(v.valueText, valueText);
        const CJobResult r = job.resultAt(1);
        QCOMPARE(r.name, QByteArray("rawdata"));
        QCOMPARE(r.displayName, QByteArray("rawdata"));
        QCOMPARE(r.type, QByteArray("string"));
        QCOMPARE(r.format, 6);
        QCOMPARE(r.valueText, raw);
    }

    // 1.0199999809 is 1.02 after rounding to float, and the 1e-9 tolerance only passes for a
    // single-precision parse. formatE writes a three-digit exponent for 1e100 and matches printf
    // %E for small negative numbers.
    void singlePrecisionAsDocumented()
    {
        QVERIFY(qAbs(double(AEMDataHandler::parseValue("1.02\t33")) - 1.0199999809) < 1e-9);
        QCOMPARE(AEMDataHandler::formatE(1e100), QStringLiteral("1.000000E+100"));
        QCOMPARE(AEMDataHandler::formatE(-0.000123), QString::asprintf("%E", -0.000123));
    }

    // A fresh handler reports 9600 baud, 8 data bits, no parity, 1 stop bit and no flow control.
    // setNames then renames both the job and its value result.
    void boostNamesAndDefaults()
    {
        AEMDataHandler handler;
        QCOMPARE(handler.ecuName(), QByteArray("AEM"));
        QCOMPARE(handler.comSettings().baudRate, 9600);
        QCOMPARE(handler.comSettings().dataBits, 8);
        QCOMPARE(handler.comSettings().parity, 0);
        QCOMPARE(handler.comSettings().stopBits, 1);
        QCOMPARE(handler.comSettings().flowControl, 0);
        handler.setNames("AEM_BOOST", "AEM_BOOST", "AEM Boost", "AEM");
        QByteArray line("12.5");
        CJob job;
        bool ready = false;
        handler.onDataReceived(line, job, ready);
        QCOMPARE(job.jobName, QByteArray("AEM_BOOST"));
        QCOMPARE(job.resultAt(0).name, QByteArray("AEM_BOOST"));
        QCOMPARE(job.resultAt(0).displayName, QByteArray("AEM Boost"));
    }

    // A CR ends a line, an LF is removed wherever it appears, and pending is the count of bytes
    // after the last CR. For example, "1\r2" yields "1" and leaves 1 byte pending.
    void assemblesLines_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<qsizetype>("pending");
        QTest::newRow("two in one chunk")
            << QList<QByteArray>{"1.5\tx\r\n2.0\r"} << QList<QByteArray>{"1.5\tx", "2.0"} << qsizetype(0);
        QTest::newRow("split line") << QList<QByteArray>{"14", ".7", "\r\n"} << QList<QByteArray>{"14.7"}
                                    << qsizetype(0);
        QTest::newRow("LF inside is dropped")
            << QList<QByteArray>{"1\n4\r"} << QList<QByteArray>{"14"} << qsizetype(0);
        QTest::newRow("bare CRs are empty lines")
            << QList<QByteArray>{"\r\r"} << QList<QByteArray>{"", ""} << qsizetype(0);
        QTest::newRow("tail kept") << QList<QByteArray>{"1\r2"} << QList<QByteArray>{"1"} << qsizetype(1);
        QTest::newRow("NUL bytes kept") << QList<QByteArray>{QByteArray("a\0b\r", 4)}
                                        << QList<QByteArray>{QByteArray("a\0b", 3)} << qsizetype(0);
    }

    // A new assembler for each row, so no tail carries over between rows.
    void assemblesLines()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(qsizetype, pending);
        LineAssembler assembler;
        QCOMPARE(assemble(assembler, chunks), lines);
        QCOMPARE(assembler.pending(), pending);
    }

    // A stream without CR: the line is dropped at the cap, nothing grows, the next CR resyncs.
    void overlongLineDroppedAndResynced()
    {
        // With a 256-byte cap, 1 MiB of 'x' fed in 1000-byte chunks never holds more than 256
        // bytes and counts as one dropped line. The "tail of noise\r" that follows closes that
        // dropped line without emitting it, so only "14.7" comes out.
        LineAssembler assembler(256);
        QList<QByteArray> lines;
        const QByteArray noise(1 << 20, 'x');
        for (qsizetype i = 0; i < noise.size(); i += 1000) {
            lines += assemble(assembler, {noise.mid(i, 1000)});
            QVERIFY(assembler.pending() <= 256);
        }
        QCOMPARE(assembler.droppedLines(), quint64(1));
        lines += assemble(assembler, {"tail of noise\r14.7\r"});
        QCOMPARE(lines, QList<QByteArray>{"14.7"});
        // Exactly the cap is still a line; one more byte is not.
        QCOMPARE(assemble(assembler, {QByteArray(256, 'a') + '\r'}).size(), 1);
        // 257 bytes exceed the cap, so that line is the second drop and only "1" is emitted after
        // it.
        QCOMPARE(assemble(assembler, {QByteArray(257, 'a') + "\r1\r"}), QList<QByteArray>{"1"});
        QCOMPARE(assembler.droppedLines(), quint64(2));
    }

    // The callback returns false on its second call, so feed stops there and returns false, and
    // "c" is never delivered.
    void feedStopsWhenAsked()
    {
        LineAssembler assembler;
        int calls = 0;
        const bool all = assembler.feed("a\rb\rc\r", [&](QByteArrayView) { return ++calls < 2; });
        QVERIFY(!all);
        QCOMPARE(calls, 2);
    }
};

// Runs with a core application and no GUI.
QTEST_GUILESS_MAIN(TestAemDataHandler)
#include "tst_aemdatahandler.moc"
