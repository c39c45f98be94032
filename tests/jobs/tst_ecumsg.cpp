// Request telegrams and the framing of one raw serial exchange: echo, length byte, checksum.
#include "jobs/ecumsg.h"

#include <QTest>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// An MS4x reply of the given total length: address, length byte, filler, XOR checksum.
QByteArray ms4xReply(int length)
{
    // Requires length of at least 3 so that r[1] exists; the buffer holds length - 1 bytes and the
    // checksum appended below makes exactly length, e.g. 200 gives 199 bytes plus one.
    QByteArray r(length - 1, '\x00');
    r[0] = '\x12';
    // The length byte counts the whole reply, address and checksum included, so a 200-byte reply
    // stores 0xC8 here.
    r[1] = char(length);
    for (int i = 2; i < r.size(); ++i)
        r[i] = char(i * 7);
    // Appending the XOR of all earlier bytes makes the XOR over the full reply zero, so rows built
    // from it expect state 1.
    r.append(char(EcuMsg::calcCheckSum(r)));
    return r;
}

// An ME72 reply whose length byte is l: L + 5 bytes, XOR checksum.
QByteArray me72Reply(int l)
{
    // Three header bytes and the length byte make four, then l data bytes and the checksum follow:
    // 0x20 gives 37 bytes, 0xF0 gives 245.
    QByteArray r = hex("b8f112");
    r.append(char(l));
    // For l above 0xBF the value 0x40 + i passes 0xFF and wraps in char, e.g. i = 239 gives 0x2F.
    for (int i = 0; i < l; ++i)
        r.append(char(0x40 + i));
    r.append(char(EcuMsg::calcCheckSum(r)));
    return r;
}

// A KWP reply: format byte 0x80 + data count, target, source, data, byte sum.
QByteArray kwpReply(const QByteArray &data, bool lengthByte = false)
{
    QByteArray r;
    // With the flag the format byte stays 0x80 and the data count moves to a fourth byte: data 61
    // 01 gives 80 F1 12 02 61 01 and the sum.
    if (lengthByte)
        r = QByteArray("\x80\xf1\x12", 3) + char(data.size());
    else
        r = QByteArray(1, char(0x80 + data.size())) + "\xf1\x12";
    r += data;
    // The checksum is the byte sum modulo 256 from the format byte on, not an XOR.
    quint8 sum = 0;
    for (const char c : r)
        sum += quint8(c);
    return r + char(sum);
}

} // namespace

class TestEcuMsg : public QObject
{
    Q_OBJECT
private slots:
    void buildTelegram_data();
    void buildTelegram();
    void frames_data();
    void frames();
    void clearKeepsMessage();
    void endlessStreamIsBounded();
};

void TestEcuMsg::buildTelegram_data()
{
    QTest::addColumn<QByteArray>("ecu");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("sent");

    // For this ECU the first byte is rewritten to 0x80 plus the count after three header bytes,
    // and the byte sum is appended: 84+12+F1+2C+10+07+6D = 0x237, giving 37.
    QTest::newRow("D73 fast") << QByteArray("D73N57C0_SERIAL") << QByteArray("8412F12C10076D")
                              << hex("8412F12C10076D37");
    // ME72 and MS4x names get an XOR checksum instead: B8^12^F1^03^22^40^00 = 3A.
    QTest::newRow("ME72 xor") << QByteArray("ME72KWP1_SERIAL") << QByteArray("B812F103224000")
                              << hex("B812F1032240003A");
    QTest::newRow("MS4x xor") << QByteArray("BMSS501_SERIAL") << QByteArray("12050B03") << hex("12050B031F");
    // Thirteen bytes give 0x80 + 10 = 0x8A whatever the text's first byte was, here 84.
    QTest::newRow("D73 13 bytes") << QByteArray("D73N57C0_SERIAL") << QByteArray("8412F12C10188107090500076D")
                                  << hex("8A12F12C10188107090500076DEB");
    // The name is matched without regard to case, and a leading 00 is replaced the same way: six
    // bytes give 0x80 + 3 = 0x83.
    QTest::newRow("fast 6 bytes, name in lower case")
        << QByteArray("mrma24_serial") << QByteArray("0012F321A1B2") << hex("8312F321A1B2FC");
    QTest::newRow("lower-case digits and blanks")
        << QByteArray("BMSS501_SERIAL") << QByteArray("12 05 0b 03") << hex("12050B031F");
    // A trailing single digit becomes a byte of its own, 00, which still enters the XOR:
    // 12^06^0B^02^00 = 1D.
    QTest::newRow("lone last digit") << QByteArray("DM338DS0_SERIAL") << QByteArray("12060B020")
                                     << hex("12060B02001D");
    // Text with no hex digits, like empty text, yields an empty telegram with no checksum
    // appended.
    QTest::newRow("no digits") << QByteArray("MRMA24_SERIAL") << QByteArray("xyz") << QByteArray();
    QTest::newRow("empty") << QByteArray("BMSS501_SERIAL") << QByteArray() << QByteArray();
}

void TestEcuMsg::buildTelegram()
{
    QFETCH(QByteArray, ecu);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, sent);
    QCOMPARE(EcuMsg::buildTelegram(ecu, text).toHex(), sent.toHex());
}

void TestEcuMsg::frames_data()
{
    QTest::addColumn<QByteArray>("tel");
    QTest::addColumn<bool>("kwp");
    QTest::addColumn<QByteArray>("received");
    // Expected state() as an int: the rows use 1 for a whole valid reply, 3 while bytes are
    // missing, 2 for a bad checksum or an unusable length byte, 0 when the echo differs.
    QTest::addColumn<int>("state");
    // What getMessage() must return: the reply alone once it has been checked against its
    // checksum, otherwise everything received including the echo.
    QTest::addColumn<QByteArray>("message");

    const QByteArray ms = hex("12050B031F");
    const QByteArray me = hex("B812F1032240003A");
    // buildTelegram rewrites the format byte to 0x82 and appends a byte sum, so fast is six bytes.
    const QByteArray fast = EcuMsg::buildTelegram("MRMA24_SERIAL", "8212F321A1");
    // A valid MS4x reply: length byte 06 counts all six bytes and the XOR of all of them is zero.
    const QByteArray reply6 = hex("12060B035549");
    QTest::newRow("ten bytes of a six-byte reply")
        << ms << false << ms + reply6.left(5) << 3 << ms + reply6.left(5);
    QTest::newRow("six-byte reply complete") << ms << false << ms + reply6 << 1 << reply6;
    QTest::newRow("five-byte reply") << ms << false << ms + ms << 1 << ms;
    // Bytes past the length the reply gives are left out of the message but still counted by
    // bufLength().
    QTest::newRow("bytes after the reply") << ms << false << ms + ms + "\x01\x02" << 1 << ms;
    QTest::newRow("echo mismatch first byte")
        << ms << false << hex("13050B031F") + ms << 0 << hex("13050B031F") + ms;
    QTest::newRow("fewer bytes than the request") << ms << false << ms.left(3) << 3 << ms.left(3);
    QTest::newRow("only the echo") << ms << false << ms << 3 << ms;
    QTest::newRow("xor wrong") << ms << false << ms + hex("12050B0300") << 2 << hex("12050B0300");
    // Since the length byte counts the whole reply, 0x85 needs 133 bytes after the five-byte echo.
    QTest::newRow("length byte 0x85 waits for 133 bytes")
        << ms << false << ms + hex("1285") << 3 << ms + hex("1285");
    // Lengths 1 and 0 are judged at once as state 2 instead of being waited for, and the message
    // then keeps the echo.
    QTest::newRow("length byte 1") << ms << false << ms + hex("1201") << 2 << ms + hex("1201");
    QTest::newRow("length byte 0") << ms << false << ms + hex("1200") << 2 << ms + hex("1200");
    QTest::newRow("MS4x 200 bytes") << ms << false << ms + ms4xReply(200) << 1 << ms4xReply(200);
    QTest::newRow("MS4x 199 of 200 bytes")
        << ms << false << ms + ms4xReply(200).left(199) << 3 << ms + ms4xReply(200).left(199);
    QTest::newRow("ME72 length 0x20") << me << false << me + me72Reply(0x20) << 1 << me72Reply(0x20);
    QTest::newRow("ME72 44 of 45 bytes")
        << me << false << me + me72Reply(0x20).left(36) << 3 << me + me72Reply(0x20).left(36);
    QTest::newRow("ME72 length 0xF0") << me << false << me + me72Reply(0xF0) << 1 << me72Reply(0xF0);
    const QByteArray kwp = kwpReply(hex("61A19A0102030405060708"));
    QTest::newRow("KWP sum good") << fast << true << fast + kwp << 1 << kwp;
    QByteArray badSum = kwp;
    // Flipping the lowest bit of the final sum byte makes the byte sum wrong by one.
    badSum[badSum.size() - 1] = char(badSum.back() ^ 0x01);
    QTest::newRow("KWP sum bad") << fast << true << fast + badSum << 2 << badSum;
    QTest::newRow("KWP one byte") << fast << true << fast + kwp.left(1) << 3 << fast + kwp.left(1);
    QTest::newRow("KWP all but the sum")
        << fast << true << fast + kwp.chopped(1) << 3 << fast + kwp.chopped(1);
    // With a separate length byte the trailing 0x55 lies beyond the reply and is dropped from the
    // message.
    QTest::newRow("KWP length byte") << fast << true << fast + kwpReply(hex("6101"), true) + "\x55" << 1
                                     << kwpReply(hex("6101"), true);
    QByteArray changedEcho = fast;
    // Byte 2 of the request is F3; zeroing it makes the echo differ from what was sent.
    changedEcho[2] = '\x00';
    QTest::newRow("KWP echo changed") << fast << true << changedEcho + kwp << 0 << changedEcho + kwp;
}

void TestEcuMsg::frames()
{
    QFETCH(QByteArray, tel);
    QFETCH(bool, kwp);
    QFETCH(QByteArray, received);
    QFETCH(int, state);
    QFETCH(QByteArray, message);

    // At once, and byte by byte as a slow port delivers it: the judgement is the same.
    EcuMsg whole;
    // clear() on a fresh object must leave it judging exactly like the never-cleared bytewise
    // object below.
    whole.clear();
    whole.setTelegram(tel, kwp);
    whole.addData(received);
    QCOMPARE(whole.state(), state);
    QCOMPARE(whole.getMessage().toHex(), message.toHex());
    QCOMPARE(whole.hasErrors(), state == EcuMsg::EchoMismatch || state == EcuMsg::ChecksumError);
    // The buffer keeps every received byte, including any past the reply's end.
    QCOMPARE(whole.bufLength(), received.size());

    EcuMsg bytewise;
    bytewise.setTelegram(tel, kwp);
    for (const char c : received)
        bytewise.addData(QByteArray(1, c));
    QCOMPARE(bytewise.state(), state);
    QCOMPARE(bytewise.getMessage().toHex(), message.toHex());
}

void TestEcuMsg::clearKeepsMessage()
{
    const QByteArray ms = hex("12050B031F");
    EcuMsg msg;
    msg.setTelegram(ms);
    // setTelegram without the kwp flag classifies the request: one starting 12 yields MS4x here,
    // one starting B8 yields ME72 below.
    QCOMPARE(msg.telType(), int(EcuMsg::MS4x));
    msg.addData(ms + ms);
    QCOMPARE(msg.state(), int(EcuMsg::Complete));
    // clear() resets the state and empties the buffer, but getMessage() still returns the last
    // reply and the telegram type is kept.
    msg.clear();
    QCOMPARE(msg.state(), int(EcuMsg::Incomplete));
    QCOMPARE(msg.bufLength(), 0);
    QCOMPARE(msg.getMessage(), ms);
    QCOMPARE(msg.telType(), int(EcuMsg::MS4x));

    msg.setTelegram(hex("B812F1032240003A"));
    QCOMPARE(msg.telType(), int(EcuMsg::ME72));
}

void TestEcuMsg::endlessStreamIsBounded()
{
    const QByteArray ms = hex("12050B031F");
    EcuMsg msg;
    msg.setTelegram(ms);
    // Length byte FF announces a 255-byte reply, so bytes keep being awaited while the 0x55 chunks
    // arrive.
    msg.addData(ms + hex("12FF"));
    // At most 100 chunks of 64 bytes are fed; the loop stops as soon as isFull() reports the cap
    // reached.
    for (int i = 0; i < 100 && !msg.isFull(); ++i)
        msg.addData(QByteArray(64, '\x55'));
    QVERIFY(msg.isFull());
    QCOMPARE(msg.bufLength(), ms.size() + EcuMsg::MaxReplyBytes);
    QCOMPARE(msg.state(), int(EcuMsg::ChecksumError)); // 255 bytes of 0x55 with an XOR that does not match
    // Once full, further data is dropped and the buffer stays at the echo plus MaxReplyBytes.
    msg.addData(QByteArray(64, '\x55'));
    QCOMPARE(msg.bufLength(), ms.size() + EcuMsg::MaxReplyBytes);
}

QTEST_GUILESS_MAIN(TestEcuMsg)
#include "tst_ecumsg.moc"
