// Seeded fuzz of the MTS packet parser: random bytes, protocol-like noise, cut and oversized
// packets. Nothing crashes or writes past the packet; after noise and a run of zero bytes (which
// ends any packet) the next valid packet is reported as built, and a data packet cut by the next
// packet's header does not hide that packet. Also built with ASan+UBSan.
#include "sensors/innovatemtspacketparser.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

struct Built
{
    QByteArray bytes;
    QList<quint16> values; // aux word values in order
};

// An MTS data packet of aux words only (always reported).
Built auxPacket(QRandomGenerator &rng)
{
    Built b;
    const int words = int(rng.bounded(1, 9));
    b.bytes += char(0xB2);
    b.bytes += char(0x80 | words);
    for (int i = 0; i < words; ++i) {
        const quint16 v = quint16(rng.bounded(8192));
        b.values.append(v);
        b.bytes += char((v >> 7) & 0x3F);
        b.bytes += char(v & 0x7F);
    }
    return b;
}

// Something that looks like a packet: lambda and aux words, replies, LM-1 blocks, any length.
QByteArray packetLike(QRandomGenerator &rng)
{
    QByteArray out;
    const int kind = int(rng.bounded(4));
    if (kind == 3) {
        out += char(0x80 | (rng.bounded(8) << 2) | rng.bounded(2));
        for (int i = 0; i < 15; ++i)
            out += char(rng.bounded(128));
        return out;
    }
    const int words = int(rng.bounded(256));
    out += char((kind == 0 ? 0xA2 : 0xB2) | (words >> 7));
    out += char(0x80 | (words & 0x7F));
    for (int i = 0; i < words; ++i) {
        if (rng.bounded(5) == 0)
            out += char(0x42 | (rng.bounded(8) << 2) | rng.bounded(2));
        else
            out += char(rng.bounded(128));
        out += char(rng.bounded(128));
    }
    return out;
}

QByteArray noise(QRandomGenerator &rng)
{
    QByteArray out;
    const int parts = int(rng.bounded(1, 6));
    for (int p = 0; p < parts; ++p) {
        switch (rng.bounded(3)) {
        case 0: {
            QByteArray garbage(int(rng.bounded(1, 200)), Qt::Uninitialized);
            for (char &c : garbage)
                c = char(rng.bounded(256));
            out += garbage;
            break;
        }
        case 1:
            out += packetLike(rng);
            break;
        default: {
            const QByteArray packet = packetLike(rng);
            out += packet.left(int(rng.bounded(int(packet.size()) + 1)));
            break;
        }
        }
    }
    return out;
}

bool sane(const InnovateMTSPacket &p)
{
    return p.channelCount >= 0 && p.channelCount <= InnovateMTSPacket::MaxChannels &&
           p.replyLength <= InnovateMTSPacket::MaxReplyBytes;
}

bool matches(const InnovateMTSPacket &p, const Built &b)
{
    if (p.replyCode != 0 || p.channelCount != b.values.size())
        return false;
    for (int i = 0; i < p.channelCount; ++i) {
        if (p.channels[i].value != b.values[i] || p.channels[i].function != InnovateMTSChannel::AuxFunction)
            return false;
    }
    return true;
}

} // namespace

class TestInnovateMtsFuzz : public QObject
{
    Q_OBJECT

private slots:
    void seeds_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 77u, 2024u, 99991u})
            QTest::newRow(qPrintable(QString::number(seed))) << seed;
    }

    void seeds()
    {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        InnovateMTSPacketParser parser;
        for (int round = 0; round < 1500; ++round) {
            for (const char c : noise(rng)) {
                if (parser.feedByte(quint8(c)))
                    QVERIFY2(sane(parser.packet()), qPrintable(QStringLiteral("round %1").arg(round)));
            }
            // Zero bytes end any packet within 520 bytes (at most 510 bytes follow a header).
            for (int i = 0; i < 520; ++i)
                parser.feedByte(0);
            QCOMPARE(parser.state(), 0);
            const Built valid = auxPacket(rng);
            int reported = 0;
            for (const char c : valid.bytes) {
                if (parser.feedByte(quint8(c))) {
                    ++reported;
                    QVERIFY2(matches(parser.packet(), valid),
                             qPrintable(QStringLiteral("round %1").arg(round)));
                }
            }
            QCOMPARE(reported, 1);
        }
    }

    // A data packet cut anywhere after its header, then a whole one: the whole one is reported.
    void cutThenValid()
    {
        QRandomGenerator rng(314);
        InnovateMTSPacketParser parser;
        for (int round = 0; round < 3000; ++round) {
            const Built cut = auxPacket(rng);
            QByteArray lead = rng.bounded(2) ? cut.bytes : QByteArray::fromHex("b28443130374");
            lead.truncate(int(rng.bounded(2, int(lead.size()))));
            const Built valid = auxPacket(rng);
            int reported = 0;
            for (const char c : lead + valid.bytes) {
                if (parser.feedByte(quint8(c))) {
                    ++reported;
                    QVERIFY(matches(parser.packet(), valid));
                }
            }
            QCOMPARE(reported, 1);
        }
    }
};

QTEST_APPLESS_MAIN(TestInnovateMtsFuzz)
#include "tst_innovatemtsfuzz.moc"
