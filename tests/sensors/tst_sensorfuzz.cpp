// Seeded fuzz of the line path (assembler + AEM decoder) and of the read loop in both modes:
// garbage, a megabyte without CR, NULs and cut lines never crash, never grow a buffer past its
// cap, and the next valid line is decoded.
#include "ptypair.h"
#include "sensortestutil.h"

#include "sensors/aemdatahandler.h"
#include "sensors/lineassembler.h"
#include "sensors/qextrunnerthread.h"

#include <QRandomGenerator>
#include <QTest>
#include <atomic>

namespace {

// Every byte is overwritten with a value from 0 to 255, so the uninitialized buffer never leaks
// into the result.
QByteArray randomBytes(QRandomGenerator &rng, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(rng.bounded(256));
    return bytes;
}

// One stretch of hostile input of a kind picked by the generator.
QByteArray noise(QRandomGenerator &rng)
{
    // Five kinds of input: random bytes, NUL runs, a cut valid line, 257 to 4999 'y' bytes with no
    // CR, or random bytes with CRs and LFs sprinkled in.
    switch (rng.bounded(5)) {
    case 0:
        return randomBytes(rng, rng.bounded(1, 2000));
    case 1:
        return QByteArray(rng.bounded(1, 600), '\0');
    case 2: { // a valid line cut short, the rest lost
        // For example, 423 gives "42.3\t7\r\n", which is 8 bytes.
        const QByteArray line = QByteArray::number(rng.bounded(1000) / 10.0) + "\t" +
                                QByteArray::number(rng.bounded(100)) + "\r\n";
        // The cut keeps 1 to size-1 bytes, so the LF is always lost. At size-1 the CR survives, so
        // the fragment can still end a line.
        return line.left(rng.bounded(1, int(line.size())));
    }
    case 3:
        return QByteArray(rng.bounded(257, 5000), 'y');
    default: { // lines with CRs and LFs in odd places
        QByteArray bytes = randomBytes(rng, rng.bounded(1, 300));
        // Five positions are drawn, possibly the same one twice.
        for (int i = 0; i < 5; ++i)
            bytes[rng.bounded(int(bytes.size()))] = rng.bounded(2) ? '\r' : '\n';
        return bytes;
    }
    }
}

// Feeds bytes in random chunk sizes; every line goes through the decoder.
struct LinePath
{
    // Capped at the read loop's own line limit, so this path matches line mode.
    LineAssembler lines{QExtRunnerThread::MaxLineBytes};
    AEMDataHandler handler;
    CJob last;
    qsizetype longest = 0;
    int jobs = 0;

    // Feeds chunks of 1 to 699 bytes. Each line the assembler completes goes to the decoder.
    // `longest` records the largest line handed over, and `last` keeps the latest job, ready or
    // not.
    void feed(QRandomGenerator &rng, const QByteArray &bytes)
    {
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype n = qMin<qsizetype>(bytes.size() - at, rng.bounded(1, 700));
            lines.feed(QByteArrayView(bytes).sliced(at, n), [&](QByteArrayView line) {
                QByteArray data = line.toByteArray();
                longest = qMax(longest, data.size());
                CJob job;
                bool ready = false;
                handler.onDataReceived(data, job, ready);
                jobs += ready;
                last = job;
                return true;
            });
            // After every chunk, the bytes held back stay within the cap.
            QVERIFY(lines.pending() <= lines.maxLine());
            at += n;
        }
    }
};

} // namespace

class TestSensorFuzz : public QObject
{
    Q_OBJECT

private slots:
    void linePathInMemory_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 7u, 42u, 2024u, 99991u})
            QTest::newRow(qPrintable(QString::number(seed))) << seed;
    }

    void linePathInMemory()
    {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        LinePath path;
        path.handler.setNames("AEM_AFR", "AEM_AFR_VALUE", "Air/fuel ratio", "AEM");
        for (int round = 0; round < 200; ++round) {
            path.feed(rng, noise(rng));
            // A failing QVERIFY inside feed only returns from feed, so the round is stopped here.
            if (QTest::currentTestFailed())
                return;
            // A CR ends whatever came before; the next valid line is decoded.
            const int value = rng.bounded(100, 250);
            // The leading CR ends any partial line the noise left. For example, 147 sends "14.7",
            // and the decoder's float rounding is mirrored in the expected value.
            path.feed(rng, "\r" + QByteArray::number(value / 10.0) + "\r\n");
            QCOMPARE(path.last.resultAt(0).realValue, double(float(value / 10.0)));
        }
        // A 1 MiB line without CR must be dropped, not passed on. `longest` at or under the cap
        // proves no oversized line got through.
        path.feed(rng, QByteArray(1 << 20, 'z'));
        path.feed(rng, "\r14.7\r");
        QCOMPARE(path.last.resultAt(0).realValue, double(14.7f));
        QVERIFY(path.longest <= QExtRunnerThread::MaxLineBytes);
    }

    // Block mode hands the decoder whatever arrived: any bytes at all.
    void blocksStraightIntoTheDecoder()
    {
        // Every block, even NULs or half lines, completes a job. Its hex text has two characters
        // per byte.
        QRandomGenerator rng(5);
        AEMDataHandler handler;
        for (int i = 0; i < 2000; ++i) {
            QByteArray block = noise(rng);
            CJob job;
            bool ready = false;
            handler.onDataReceived(block, job, ready);
            QVERIFY(ready);
            QCOMPARE(job.resultAt(1).valueText.size(), block.size() * 2);
        }
    }

    void lineModeOverPty()
    {
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        AEMDataHandler handler;
        ComSettings settings = handler.comSettings();
        settings.portName = pty.devicePort();
        handler.setComSettings(settings);
        handler.setNames("FUZZ_LINE", "V", "V", "AEM");
        RingTap tap;
        QExtRunnerThread runner(QStringLiteral("FUZZ_LINE"));
        runner.setDataHandler(&handler);
        runner.setReadLine(true);
        QVERIFY(runner.start());
        QVERIFY(waitOpen(&runner));
        QRandomGenerator rng(11);
        for (int i = 0; i < 30; ++i)
            QVERIFY(pty.write(noise(rng)));
        // The megabyte without CR must be counted as a dropped line, and the runner must still
        // decode the next line.
        QVERIFY(pty.write(QByteArray(1 << 20, 'x')));
        QVERIFY(pty.write("\r14.7\r"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                // take() drains the tap on each poll, so only the newest job of each batch is
                // checked.
                const QList<Published> got = tap.take("FUZZ_LINE");
                return !got.isEmpty() &&
                       got.constLast().job->resultAt(1).valueText == QLatin1String("31342e37");
            },
            10000));
        QVERIFY(runner.droppedLines() >= 1);
        QVERIFY(runner.stop());
    }

    void blockModeOverPty()
    {
        // Counts bytes only and never sets jobReady. The counters are atomic because the runner's
        // thread writes them while the test thread reads them.
        struct Recorder : QObject, ExtSourceDataHandler
        {
            ComSettings settings;
            std::atomic<qsizetype> total{0};
            std::atomic<qsizetype> largest{0};
            ComSettings &comSettings() override { return settings; }
            void onDataReceived(QByteArray &data, CJob &, bool &) override
            {
                total += data.size();
                largest = qMax(largest.load(), data.size());
            }
        } recorder;
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        recorder.settings.portName = pty.devicePort();
        recorder.settings.baudRate = 19200;
        recorder.settings.dataBits = 8;
        recorder.settings.stopBits = 1;
        recorder.settings.parity = 0;
        QExtRunnerThread runner(QStringLiteral("FUZZ_BLOCK"));
        runner.setDataHandler(&recorder);
        QVERIFY(runner.start());
        QVERIFY(waitOpen(&runner));
        QRandomGenerator rng(12);
        qsizetype written = 0;
        for (int i = 0; i < 40; ++i) {
            const QByteArray bytes = noise(rng);
            written += bytes.size();
            QVERIFY(pty.write(bytes));
        }
        const QByteArray big = randomBytes(rng, 1 << 20);
        QVERIFY(pty.write(big));
        written += big.size();
        // Every byte reaches the decoder, in blocks no larger than the cap.
        QVERIFY(QTest::qWaitFor([&] { return recorder.total.load() >= written; }, 10000));
        QVERIFY(runner.stop());
        QCOMPARE(recorder.total.load(), written);
        QVERIFY(recorder.largest.load() <= QExtRunnerThread::MaxBlockBytes);
    }
};

QTEST_GUILESS_MAIN(TestSensorFuzz)
#include "tst_sensorfuzz.moc"
