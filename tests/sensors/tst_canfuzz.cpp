// Seeded fuzz of the USBtin line parser and decoder: random bytes in random slices, valid lines cut
// at every length, and valid lines after noise. Nothing crashes, the line buffer stays bounded, and
// the next valid line after a CR is decoded. Also built with ASan+UBSan.
#include "sensors/candecoder.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

struct Frame
{
    QByteArray line;
    int id = 0;
    QByteArray data;
};

QByteArray hex(int value, int digits)
{
    return QByteArray::number(value, 16).toUpper().rightJustified(digits, '0');
}

// A full-length frame of one of the three decoded identifiers, CR included.
Frame validFrame(QRandomGenerator &rng)
{
    static const int ids[] = {0x0AA, 0x0CE, 0x1A0};
    Frame f;
    f.id = ids[rng.bounded(3)];
    const int n = f.id == 0x1A0 ? int(rng.bounded(2, 9)) : f.id == 0x0AA ? int(rng.bounded(6, 9)) : 8;
    for (int i = 0; i < n; ++i)
        f.data += char(rng.bounded(256));
    f.line = "t" + hex(f.id, 3) + QByteArray::number(n) + f.data.toHex().toUpper() +
             hex(int(rng.bounded(65536)), 4) + "\r";
    return f;
}

// The decoder's value of the frame's first signal matches the frame's bytes.
bool decodedAsExpected(const CANDecoder &decoder, const Frame &f)
{
    const auto b = [&](int i) { return int(quint8(f.data[i])); };
    switch (f.id) {
    case 0x0AA:
        return decoder.value(CANDecoder::Rpm) == (b(5) * 256 + b(4)) * 0.25 &&
               decoder.value(CANDecoder::Pedal) == b(3) * 0.39;
    case 0x0CE:
        return decoder.value(CANDecoder::Wspd1) == b(1) * 256 + b(0) &&
               decoder.value(CANDecoder::Wspd4) == b(7) * 256 + b(6);
    default:
        return decoder.value(CANDecoder::Speed) == ((b(1) & 0x0F) * 256 + b(0)) * 0.1;
    }
}

QByteArray noise(QRandomGenerator &rng, int size)
{
    // Half of the time from the protocol's own characters, so near-frames are common.
    static const QByteArray alphabet("t0123456789ABCDEFabcdefT\rz\a ");
    const bool protocolish = rng.bounded(2);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = protocolish ? alphabet[rng.bounded(int(alphabet.size()))] : char(rng.bounded(256));
    return bytes;
}

} // namespace

class TestCanFuzz : public QObject
{
    Q_OBJECT

private slots:
    void seeds_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {3u, 39u, 4711u, 123457u})
            QTest::newRow(qPrintable(QString::number(seed))) << seed;
    }

    void seeds()
    {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        CANDecoder decoder;
        quint64 frames = 0;
        const auto count = [&](const CANDecoder::Decoded &d) {
            ++frames;
            QVERIFY(d.frame.length >= 0 && d.frame.length <= 8);
        };
        for (int round = 0; round < 400; ++round) {
            // Noise of any length, in random slices.
            const QByteArray junk = noise(rng, int(rng.bounded(1, rng.bounded(2) ? 40 : 6000)));
            for (qsizetype at = 0; at < junk.size();) {
                const qsizetype n = qMin<qsizetype>(junk.size() - at, rng.bounded(1, 2048));
                decoder.feed(QByteArrayView(junk).sliced(at, n), 1000 + round, count);
                QVERIFY(decoder.pendingBytes() <= CANDecoder::MaxLineBytes);
                at += n;
            }
            // After the next CR a valid line is decoded, whichever way it is sliced.
            const Frame f = validFrame(rng);
            const QByteArray stream = "\r" + f.line;
            const qsizetype cut = rng.bounded(1, int(stream.size()));
            const quint64 before = frames;
            decoder.feed(QByteArrayView(stream).first(cut), 1000 + round, count);
            decoder.feed(QByteArrayView(stream).sliced(cut), 1000 + round, count);
            QCOMPARE(frames, before + 1);
            QVERIFY2(decodedAsExpected(decoder, f), f.line.constData());
            QCOMPARE(decoder.pendingBytes(), 0);
        }
    }

    // Every cut of a valid line, ended by a CR there, is no frame; the whole line is one.
    void validLinesCutAtEveryLength()
    {
        QRandomGenerator rng(77);
        for (int round = 0; round < 50; ++round) {
            const Frame f = validFrame(rng);
            CANDecoder decoder;
            int frames = 0;
            const auto count = [&](const CANDecoder::Decoded &) { ++frames; };
            for (qsizetype k = 0; k < f.line.size() - 1; ++k)
                decoder.feed(f.line.first(k) + "\r", 0, count);
            QCOMPARE(frames, 0);
            QCOMPARE(decoder.skippedLines(), quint64(f.line.size() - 1));
            decoder.feed(f.line, 0, count);
            QCOMPARE(frames, 1);
            QVERIFY(decodedAsExpected(decoder, f));
        }
    }
};

QTEST_APPLESS_MAIN(TestCanFuzz)
#include "tst_canfuzz.moc"
