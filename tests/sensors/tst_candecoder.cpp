// The USBtin line parser and signal decoder without a port: frame lines and what is not one, the
// seven signals, the adapter's clock with its rollovers, and the results of the published job.
#include "sensors/candecoder.h"

#include <QTest>

namespace {

using Bytes = QList<int>;

// Wraps one decoder and records, for each decoded frame, its execution time, adapter time and
// first flag in parallel lists. feed returns only how many frames that one call decoded, while the
// lists keep growing across calls. hostMs is the host clock handed to the decoder for the whole
// call.
struct Feed
{
    CANDecoder decoder;
    QList<qint64> execMs;
    QList<qint64> adapterMs;
    QList<bool> first;

    int feed(const QByteArray &bytes, qint64 hostMs = 1'000'000)
    {
        const int before = int(execMs.size());
        decoder.feed(bytes, hostMs, [this](const CANDecoder::Decoded &d) {
            execMs << d.execMs;
            adapterMs << d.adapterMs;
            first << d.first;
        });
        return int(execMs.size()) - before;
    }
};

// Builds a standard-frame line: "t", the id as three upper-case hex digits, a length digit equal
// to dataHex.size()/2, the data, the stamp as four hex digits, and a CR. For example,
// frameLine(0x1A0, "0100", 5) gives "t1A0201000005\r".
QByteArray frameLine(int id, const QByteArray &dataHex, int stamp)
{
    return QByteArray("t") + QByteArray::number(id, 16).rightJustified(3, '0').toUpper() +
           QByteArray::number(dataHex.size() / 2) + dataHex +
           QByteArray::number(stamp, 16).rightJustified(4, '0') + "\r";
}

} // namespace

class TestCanDecoder : public QObject
{
    Q_OBJECT

private slots:
    // A valid line is "t", three hex id digits, a length digit from 0 to 8, twice that many hex
    // data digits and four hex stamp digits, at exactly that length. "t0AA2AABB1234" has 13
    // characters, so 12 or 14 fail. The T (extended) and r (remote) forms are rejected as well.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("id");
        QTest::addColumn<Bytes>("data");
        QTest::addColumn<int>("stamp");
        QTest::newRow("eight bytes") << QByteArray("t0AA800000000A00F00001234") << true << 0x0AA
                                     << Bytes{0, 0, 0, 0, 0xA0, 0x0F, 0, 0} << 0x1234;
        QTest::newRow("lower case") << QByteArray("t1a02ffff0010") << true << 0x1A0 << Bytes{0xFF, 0xFF}
                                    << 0x10;
        QTest::newRow("no data") << QByteArray("t7FF0EA5F") << true << 0x7FF << Bytes{} << 0xEA5F;
        QTest::newRow("empty") << QByteArray() << false << 0 << Bytes{} << 0;
        QTest::newRow("ack z") << QByteArray("z") << false << 0 << Bytes{} << 0;
        QTest::newRow("bell") << QByteArray("\a") << false << 0 << Bytes{} << 0;
        QTest::newRow("extended") << QByteArray("T000001232AABB1234") << false << 0 << Bytes{} << 0;
        QTest::newRow("remote") << QByteArray("r0AA01234") << false << 0 << Bytes{} << 0;
        QTest::newRow("length only") << QByteArray("t0AA2") << false << 0 << Bytes{} << 0;
        QTest::newRow("length letter") << QByteArray("t0AAZ") << false << 0 << Bytes{} << 0;
        QTest::newRow("length 9") << QByteArray("t0AA9000000000000000000001234") << false << 0 << Bytes{}
                                  << 0;
        QTest::newRow("no time stamp") << QByteArray("t0AA2AABB") << false << 0 << Bytes{} << 0;
        QTest::newRow("one byte short") << QByteArray("t0AA2AABB123") << false << 0 << Bytes{} << 0;
        QTest::newRow("one byte long") << QByteArray("t0AA2AABB12345") << false << 0 << Bytes{} << 0;
        QTest::newRow("not hex in data") << QByteArray("t0AA2AAGB1234") << false << 0 << Bytes{} << 0;
        QTest::newRow("not hex in id") << QByteArray("t0XA2AABB1234") << false << 0 << Bytes{} << 0;
        QTest::newRow("not hex in stamp") << QByteArray("t0AA2AABB12 4") << false << 0 << Bytes{} << 0;
        QTest::newRow("NUL inside") << QByteArray("t0AA2AA\0B1234", 13) << false << 0 << Bytes{} << 0;
    }

    // Rows that fail return before the remaining columns are fetched, so their id, data and stamp
    // are never checked.
    void parse()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, ok);
        CANFrame frame;
        QCOMPARE(CANFrame::parse(line, frame), ok);
        if (!ok)
            return;
        QFETCH(int, id);
        QFETCH(Bytes, data);
        QFETCH(int, stamp);
        QCOMPARE(int(frame.identifier), id);
        QCOMPARE(frame.length, int(data.size()));
        for (int i = 0; i < data.size(); ++i)
            QCOMPARE(int(frame.data[size_t(i)]), data[i]);
        QCOMPARE(frame.timeStamp, quint64(stamp));
    }

    // Each frame changes only its own signals; the others keep their last values.
    void signalsOfEachIdentifier()
    {
        // In the engine frame, bytes 4 and 5 are A0 0F, read as 0x0FA0 = 4000, which gives an RPM
        // of 1000. Every other signal is still 0.
        Feed f;
        QCOMPARE(f.feed("t0AA800000000A00F00001234\r"), 1);
        const double expectAfterEngine[] = {0, 0, 0, 0, 1000, 0, 0};
        for (int i = 0; i < CANDecoder::SignalCount; ++i)
            QCOMPARE(f.decoder.value(i), expectAfterEngine[i]);

        // Wheel speeds are read little-endian in pairs: bytes 01 02 give 0x0201.
        QCOMPARE(f.feed("t0CE8010203040506FFFF0001\r"), 1);
        QCOMPARE(f.decoder.value(CANDecoder::Wspd1), double(0x0201));
        QCOMPARE(f.decoder.value(CANDecoder::Wspd2), double(0x0403));
        QCOMPARE(f.decoder.value(CANDecoder::Wspd3), double(0x0605));
        QCOMPARE(f.decoder.value(CANDecoder::Wspd4), double(0xFFFF));
        QCOMPARE(f.decoder.value(CANDecoder::Rpm), 1000.0);

        // Data FF FF gives 409.5, so the speed keeps 12 bits at 0.1 per step: 4095 × 0.1.
        QCOMPARE(f.feed("t1A02FFFF0010\r"), 1);
        QCOMPARE(f.decoder.value(CANDecoder::Speed), 409.5);
        // A six-byte engine frame is still long enough. Byte 3, 0x64 = 100, gives a pedal value of
        // 39 and bytes 4–5 give an RPM of 0, while the speed keeps 409.5.
        QCOMPARE(f.feed("t0AA60000006400000020\r"), 1);
        QCOMPARE(f.decoder.value(CANDecoder::Pedal), 100 * 0.39);
        QCOMPARE(f.decoder.value(CANDecoder::Rpm), 0.0);
        QCOMPARE(f.decoder.value(CANDecoder::Speed), 409.5);

        // Another identifier updates nothing but is still a frame (the job repeats the values).
        QCOMPARE(f.feed("t12388877665544332211003F\r"), 1);
        // Still the value from the 0x0CE frame.
        QCOMPARE(f.decoder.value(CANDecoder::Wspd1), double(0x0201));
    }

    // fillResults writes the seven signals as real results in format 8 with no unit, and valueText
    // in %E form.
    void resultsOfTheJob()
    {
        Feed f;
        f.feed("t0AA800000000A00F00001234\r");
        CJob job("CAN", "CAN");
        f.decoder.fillResults(job);
        const char *names[] = {"wspd1", "wspd2", "wspd3", "wspd4", "RPM", "Pedal", "Speed"};
        const char *labels[] = {"Wheel Speed1", "Wheel Speed2", "Wheel Speed3", "Wheel Speed4",
                                "RPM",          "Pedal",        "Speed"};
        QCOMPARE(job.resultCount(), 7);
        for (int i = 0; i < 7; ++i) {
            const CJobResult r = job.resultAt(i);
            QCOMPARE(r.name, QByteArray(names[i]));
            QCOMPARE(r.displayName, QByteArray(labels[i]));
            QCOMPARE(r.type, QByteArray("real"));
            QCOMPARE(r.format, 8);
            QCOMPARE(r.unit, QByteArray());
        }
        QCOMPARE(job.resultAt(4).realValue, 1000.0);
        QCOMPARE(job.resultAt(4).valueText, QStringLiteral("1.000000E+03"));
        QCOMPARE(job.resultAt(0).valueText, QStringLiteral("0.000000E+00"));

        // The next frame rewrites what changed; the value is taken in single precision.
        f.feed("t1A0203000010\r");
        // Filling the same job again rewrites its results, so the count stays at 7 instead of
        // growing.
        f.decoder.fillResults(job);
        QCOMPARE(job.resultCount(), 7);
        // Data 03 00 gives 3 × 0.1, taken in single precision.
        QCOMPARE(job.resultAt(6).realValue, double(float(0.3)));
        QCOMPARE(job.resultAt(6).valueText, QStringLiteral("3.000000E-01"));
        QCOMPARE(job.resultAt(4).realValue, 1000.0);
    }

    // The stamps wrap at p; "twenty minutes" being 20 * p makes p one minute. In the rollover row,
    // the host moves 21 ms while the stamp goes from p-16 to 5, so the adapter time is p+5. In the
    // long-silence row the stamp moves only 100 while the host moves 20p+100, so twenty hidden
    // rollovers are counted. Equal stamps count no rollover.
    void adapterClock_data()
    {
        const qint64 p = CANDecoder::TimeStampPeriodMs;
        QTest::addColumn<QList<int>>("stamps");
        QTest::addColumn<QList<qint64>>("hostMs");
        QTest::addColumn<QList<qint64>>("adapterMs");
        QTest::newRow("rollover") << QList<int>{int(p - 16), 5} << QList<qint64>{100'000, 100'021}
                                  << QList<qint64>{p - 16, p + 5};
        QTest::newRow("two rollovers")
            << QList<int>{59'000, 1'000, 59'000, 10} << QList<qint64>{0, 2'000, 60'000, 61'010}
            << QList<qint64>{59'000, p + 1'000, p + 59'000, 2 * p + 10};
        // Twenty minutes of silence: the host clock counts the hidden rollovers.
        QTest::newRow("long silence") << QList<int>{100, 200} << QList<qint64>{5'000, 5'000 + 20 * p + 100}
                                      << QList<qint64>{100, 20 * p + 200};
        // The same stamp again is no rollover.
        QTest::newRow("equal stamps")
            << QList<int>{300, 300, 301} << QList<qint64>{0, 0, 1} << QList<qint64>{300, 300, 301};
    }

    // Adapter times, the execution time = start time + adapter time, and the start time fixed once.
    void adapterClock()
    {
        // The start time is fixed by the first frame as its host time minus its stamp: in the
        // rollover row, 100000 - (p-16). Each execution time is that start plus the adapter time,
        // and only the first frame is flagged first.
        QFETCH(QList<int>, stamps);
        QFETCH(QList<qint64>, hostMs);
        QFETCH(QList<qint64>, adapterMs);
        Feed f;
        for (int i = 0; i < stamps.size(); ++i)
            QCOMPARE(f.feed(frameLine(0x1A0, "0100", stamps[i]), hostMs[i]), 1);
        QCOMPARE(f.adapterMs, adapterMs);
        const qint64 start = hostMs[0] - stamps[0];
        QCOMPARE(f.decoder.startMs(), start);
        for (int i = 0; i < stamps.size(); ++i) {
            QCOMPARE(f.execMs[i], start + adapterMs[i]);
            QCOMPARE(f.first[i], i == 0);
        }
        // A new connection fixes a new start time; the values stay.
        f.decoder.restart();
        // A two-byte engine frame is too short, decodes nothing, and does not fix the start time.
        QCOMPARE(f.feed(frameLine(0x0AA, "0000", 7), 9'000'000), 0); // too short for the engine frame
        QCOMPARE(f.feed(frameLine(0x123, "", 7), 9'000'000), 1);
        QVERIFY(f.first.last());
        QCOMPARE(f.decoder.startMs(), qint64(9'000'000 - 7));
        // 0.1 is left from the "0100" frames of the row, since data 01 00 is 1 × 0.1.
        QCOMPARE(f.decoder.value(CANDecoder::Speed), 0.1);
    }

    // What is not a data frame, or too short for its signals, gives no job, and the next frame is
    // decoded.
    void otherLinesSkipped_data()
    {
        // skipped counts lines that are not data frames, shortFrames counts known ids with too few
        // bytes, and dropped counts lines over MaxLineBytes. A bell byte without a CR stays
        // pending as an open line.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<int>("shortFrames");
        QTest::addColumn<int>("dropped");
        QTest::newRow("bare CR") << QByteArray("\r") << 1 << 0 << 0;
        QTest::newRow("ack") << QByteArray("z\r") << 1 << 0 << 0;
        QTest::newRow("bell") << QByteArray("\a") << 0 << 0 << 0; // joins the next line: that one is lost
        QTest::newRow("extended") << QByteArray("T000001232AABB1234\r") << 1 << 0 << 0;
        QTest::newRow("length only") << QByteArray("t0AA2\r") << 1 << 0 << 0;
        QTest::newRow("length letter") << QByteArray("t0AAZ\r") << 1 << 0 << 0;
        QTest::newRow("4 KiB without CR") << QByteArray(4096, 'A') << 0 << 0 << 1;
        QTest::newRow("engine frame of 3 bytes") << QByteArray("t0AA30000FF1234\r") << 0 << 1 << 0;
        QTest::newRow("wheel frame of 7 bytes") << QByteArray("t0CE701020304050607FFFF\r") << 0 << 1 << 0;
        QTest::newRow("speed frame of 1 byte") << QByteArray("t1A01FF0001\r") << 0 << 1 << 0;
    }

    // Whatever the row, the bytes alone decode nothing and the buffer stays within MaxLineBytes.
    void otherLinesSkipped()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, skipped);
        QFETCH(int, shortFrames);
        QFETCH(int, dropped);
        Feed f;
        QCOMPARE(f.feed(bytes), 0);
        QVERIFY(f.decoder.pendingBytes() <= CANDecoder::MaxLineBytes);
        const QByteArray engine("t0AA800000000A00F00001234\r");
        // A line still open swallows the first frame; the one after it is decoded.
        const int got = f.feed(engine + engine);
        // Without a closing CR, the open line runs up to the first engine frame's CR and becomes
        // one more skipped line. A line already dropped at the cap is only closed by that CR and
        // counts nothing further.
        QCOMPARE(got, bytes.endsWith('\r') ? 2 : 1);
        // Only the engine signals were set; speed and wheel speed remain 0.
        QCOMPARE(f.decoder.value(CANDecoder::Rpm), 1000.0);
        QCOMPARE(f.decoder.value(CANDecoder::Speed), 0.0);
        QCOMPARE(f.decoder.value(CANDecoder::Wspd1), 0.0);
        QCOMPARE(int(f.decoder.skippedLines()), skipped + (bytes.endsWith('\r') || dropped ? 0 : 1));
        QCOMPARE(int(f.decoder.shortFrames()), shortFrames);
        QCOMPARE(int(f.decoder.droppedLines()), dropped);
        // The first decoded frame is flagged first even after skipped or dropped input.
        QVERIFY(f.first.first());
        // The kept copy of a skipped line has no CR and is cut to KeptSkippedBytes.
        if (skipped == 1)
            QCOMPARE(f.decoder.firstSkippedLine(), bytes.chopped(1).left(CANDecoder::KeptSkippedBytes));
    }
};

// Runs without any application object.
QTEST_APPLESS_MAIN(TestCanDecoder)
#include "tst_candecoder.moc"
