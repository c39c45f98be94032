// The MTS packet parser: data, reply and bare LM-1 packets, the packets it swallows, aborts and
// the packets that would not fit or never end.
#include "sensors/innovatemtspacketparser.h"

#include <QTest>

namespace {

// Spaces only group the bytes for reading and are stripped before decoding, so "b2 84" gives the
// two bytes 0xB2 0x84.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// "n=<channels> m=<multiplier> [f<function> v<value> l<lm1> m<multiplier>]..." or, for a reply,
// "reply <code> <bytes>".
QString summary(const InnovateMTSPacket &p)
{
    // A nonzero reply code marks a reply, whose bytes are shown in place of channels; a packet
    // with code 0 is summarised as data, which the "reply code 0 is no reply" row relies on.
    if (p.replyCode != 0) {
        // Only the first replyLength bytes of replyData belong to the packet, so the copy stops
        // there; for "a2 81 01 4e" that length is 0 and the summary ends in a bare space.
        const QByteArray data(reinterpret_cast<const char *>(p.replyData.data()), p.replyLength);
        return QStringLiteral("reply %1 %2").arg(p.replyCode, 0, 16).arg(QString::fromLatin1(data.toHex()));
    }
    // A multiplier of -1 is printed as it stands, as in AuxOnlySummary where both the packet and
    // its aux channels carry m=-1.
    QString out = QStringLiteral("n=%1 m=%2").arg(p.channelCount).arg(p.afrMultiplier);
    for (int i = 0; i < p.channelCount; ++i) {
        const InnovateMTSChannel &c = p.channels[i];
        out += QStringLiteral(" [f%1 v%2 l%3 m%4]")
                   .arg(c.function)
                   .arg(c.value)
                   .arg(c.lm1Block)
                   .arg(c.afrMultiplier);
    }
    // A negative lm1ScaledValue means the packet has no LM-1 value and the lm1= part is left out;
    // three decimals keep the expected strings exact.
    if (p.lm1ScaledValue >= 0)
        out += QStringLiteral(" lm1=%1").arg(double(p.lm1ScaledValue), 0, 'f', 3);
    return out;
}

// Data packet: lambda (function 0, multiplier 147, 500) and two aux words, 145 and 411.
const char *DataB284 = "b2 84 43 13 03 74 01 11 03 1b";
// Each word is its high byte times 128 plus its low byte: 01 11 is 128+17 = 145, 03 1b is 3*128+27
// = 411, and the lambda 03 74 is 3*128+116 = 500; 0x84 after 0xB2 announces four words, the lambda
// pair and two aux words.
const char *DataB284Summary = "n=3 m=147 [f0 v500 l0 m147] [f9 v145 l0 m-1] [f9 v411 l0 m-1]";
// Data packet ending in its lambda word.
const char *LambdaEnd = "b2 82 43 13 03 74";
// Bare LM-1 packet: header (function 0, multiplier 147), lambda 500, third word (m 1, v 255), aux 1..5.
const char *Lm1 = "81 13 03 74 09 7f 00 01 00 02 00 03 00 04 00 05";
const char *Lm1Summary =
    "n=6 m=147 [f0 v500 l1 m147] [f9 v1 l1 m-1] [f9 v2 l1 m-1] [f9 v3 l1 m-1] [f9 v4 l1 m-1] "
    "[f9 v5 l1 m-1] lm1=1.246";
// The code word 01 4e is 128+78 = 206 = 0xCE and 11 22 are its data bytes, shown in the summary as
// "ce 1122".
const char *ReplyCe = "a2 82 01 4e 11 22";
const char *AuxOnly = "b2 82 01 11 03 1b";
const char *AuxOnlySummary = "n=2 m=-1 [f9 v145 l0 m-1] [f9 v411 l0 m-1]";

} // namespace

// Table-driven checks of InnovateMTSPacketParser, fed one byte at a time as a serial loop would.
class TestInnovateMtsParser : public QObject
{
    Q_OBJECT

private slots:
    void packets_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("reported");
        QTest::addColumn<QString>("last");

        // Joins several hex parts into one stream, so a row can put cut, broken and whole packets
        // back to back.
        const auto cat = [](std::initializer_list<const char *> parts) {
            QByteArray out;
            for (const char *part : parts)
                out += hex(part);
            return out;
        };
        QTest::newRow("data packet B2 84") << hex(DataB284) << 1 << DataB284Summary;
        // The first of a run of packets ending in their lambda word is not reported; of three in a
        // row the second and third are, hence 2.
        QTest::newRow("lambda end: first swallowed") << cat({LambdaEnd}) << 0 << "";
        QTest::newRow("lambda end: then reported")
            << cat({LambdaEnd, LambdaEnd, LambdaEnd}) << 2 << "n=1 m=147 [f0 v500 l0 m147]";
        QTest::newRow("reply A2 82 CE") << hex(ReplyCe) << 1 << "reply ce 1122";
        QTest::newRow("reply of its code word only") << hex("a2 81 01 4e") << 1 << "reply ce ";
        // The zero byte comes before the LM-1 blocks; as with the lambda end, the first block is
        // swallowed and only a second one is reported.
        QTest::newRow("bare LM-1: first swallowed") << cat({"00", Lm1}) << 0 << "";
        QTest::newRow("bare LM-1: second reported") << cat({"00", Lm1, Lm1}) << 1 << Lm1Summary;
        // After lambda-end packets the LM-1 blocks are not reported, so the last summary stays the
        // lambda one.
        QTest::newRow("LM-1 after a lambda-end packet is not one")
            << cat({LambdaEnd, LambdaEnd, Lm1, Lm1}) << 1 << "n=1 m=147 [f0 v500 l0 m147]";
        // The reply is reported and the LM-1 block right after it is too: three reports, the
        // second LM-1, the reply and the third LM-1.
        QTest::newRow("LM-1 recognised right after a reply")
            << cat({"00", Lm1, Lm1, ReplyCe, Lm1}) << 3 << Lm1Summary;
        // Each abort row ends in AuxOnly, which must still be read whole, so an abort loses only
        // the broken packet.
        QTest::newRow("second header byte without bit 7 aborts")
            << cat({"b2 04", AuxOnly}) << 1 << AuxOnlySummary;
        QTest::newRow("low byte with bit 7 aborts")
            << cat({"b2 84 43 13 03 f4", AuxOnly}) << 1 << AuxOnlySummary;
        QTest::newRow("aux low byte with bit 7 aborts")
            << cat({"b2 82 01 91 03 1b", AuxOnly}) << 1 << AuxOnlySummary;
        // Two lambda-end packets report one; after the abort (0x93 is a low byte with bit 7 set)
        // the next lambda-end packet is swallowed again, so the count stays 1.
        QTest::newRow("abort resets the lambda-end count")
            << cat({LambdaEnd, LambdaEnd, "b2 82 43 93", LambdaEnd}) << 1 << "n=1 m=147 [f0 v500 l0 m147]";
        // A 0xB2 inside an unfinished packet starts a new one, so the whole DataB284 after the cut
        // copy is reported alone.
        QTest::newRow("header cutting a packet is read as a header")
            << cat({"b2 84 43 13 03", DataB284}) << 1 << DataB284Summary;
        QTest::newRow("header cutting an aux word") << cat({"b2 84 01", AuxOnly}) << 1 << AuxOnlySummary;
        // 0x80 announces zero words, so the packet ends at its header without a report and the
        // next header is read normally.
        QTest::newRow("empty data packet ends at its header")
            << cat({"b2 80", AuxOnly}) << 1 << AuxOnlySummary;
        QTest::newRow("empty reply ends at its header") << cat({"a2 80", ReplyCe}) << 1 << "reply ce 1122";
        // A code word of 00 00 gives code 0, and the packet is reported neither as reply nor as
        // data.
        QTest::newRow("reply code 0 is no reply")
            << cat({"a2 82 00 00 11 22", AuxOnly}) << 1 << AuxOnlySummary;
        // 0x81 inside a two-word data packet is cut by that packet's end; nothing is reported
        // until AuxOnly.
        QTest::newRow("LM-1 block cut by the packet end")
            << cat({"b2 82 81 13 03 74", AuxOnly}) << 1 << AuxOnlySummary;
    }

    // Every row ends on a packet boundary, so besides the count and last summary the parser must
    // be back in state 0.
    void packets()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, reported);
        QFETCH(QString, last);
        InnovateMTSPacketParser parser;
        int count = 0;
        QString lastSummary;
        for (const char b : bytes) {
            if (parser.feedByte(quint8(b))) {
                ++count;
                lastSummary = summary(parser.packet());
            }
        }
        QCOMPARE(count, reported);
        QCOMPARE(lastSummary, last);
        QCOMPARE(parser.state(), 0);
    }

    // Headers announce up to 255 words; what does not fit is aborted, nothing is written past the
    // 64 channels or 256 reply bytes, and the next packet is read.
    void oversizedPackets_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("body");
        // 0xB3 carries the word count's high bit and 0xFF its low seven bits, so b3 ff announces
        // 128+127 = 255 words, far more aux channels than the 64 the comment above allows.
        QTest::newRow("data, 255 aux words") << hex("b3 ff") << QByteArray(510, '\x01');
        QTest::newRow("data, 255 lambda pairs") << hex("b3 ff") << hex("43 13 03 74").repeated(127);
        // a3 ff is 255 words, a code word then 254 data words or 508 bytes; a3 82 is 130 words,
        // 129 data words or 258 bytes, two past the 256 reply bytes.
        QTest::newRow("reply, 255 words") << hex("a3 ff 01 4e") << QByteArray(508, '\x22');
        QTest::newRow("reply, 130 words") << hex("a3 82 01 4e") << QByteArray(258, '\x22');
    }

    void oversizedPackets()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, body);
        InnovateMTSPacketParser parser;
        int reported = 0;
        for (const char b : header + body)
            reported += parser.feedByte(quint8(b)) ? 1 : 0;
        QCOMPARE(reported, 0);
        QVERIFY(parser.packet().channelCount <= InnovateMTSPacket::MaxChannels);
        QVERIFY(parser.packet().replyLength <= InnovateMTSPacket::MaxReplyBytes);
        // None of these packets is reported, and at least one abort must have been counted for
        // them.
        QVERIFY(parser.abortCount() >= 1);
        // AuxOnly follows directly, with no zero bytes between, so the parser must recover by
        // itself.
        for (const char b : hex(AuxOnly))
            reported += parser.feedByte(quint8(b)) ? 1 : 0;
        QCOMPARE(reported, 1);
        QCOMPARE(summary(parser.packet()), QString::fromLatin1(AuxOnlySummary));
    }

    // The longest reply that fits, 129 words: 256 bytes after the code word.
    void longestReply()
    {
        InnovateMTSPacketParser parser;
        // 0x81 after 0xA3 makes 129 words: the code word 01 4e and 128 data words, 256 bytes.
        QByteArray bytes = hex("a3 81 01 4e");
        for (int i = 0; i < 256; ++i)
            bytes += char(i & 0x7f);
        int reported = 0;
        for (const char b : bytes)
            reported += parser.feedByte(quint8(b)) ? 1 : 0;
        QCOMPARE(reported, 1);
        QCOMPARE(int(parser.packet().replyLength), 256);
        // Byte 255 was sent as 255 & 0x7f = 0x7f, so the buffer's last slot holds the last byte
        // sent.
        QCOMPARE(int(parser.packet().replyData[255]), 0x7f);
    }
};

QTEST_APPLESS_MAIN(TestInnovateMtsParser)
#include "tst_innovatemtsparser.moc"
