// The Innovate data handler: device names and types from the replies, results per configured
// input (lambda as AFR, aux scaled, units), devices without a configuration or definition, the
// repeated queries and the failure job, over a pty where a port is needed.
#include "innovateconfigwriter.h"
#include "logcapture.h"
#include "ptypair.h"
#include "sensortestutil.h"

#include "base/appsettings.h"
#include "sensors/innovatedatahandler.h"
#include "sensors/innovatemtsextconfig.h"
#include "sensors/innovatemtspacketparser.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace InnovateConfigWriter;

namespace {

// A reply packet with the code and the data bytes (an even count).
QByteArray replyBytes(quint8 code, const QByteArray &data)
{
    // The length counts the code word plus half the data bytes. For example, 8 data bytes give 5
    // words, so the header is 0xA2 then 0x85. For 0xCE the code bytes are 0x01 and 0x4E.
    const int words = 1 + int(data.size()) / 2;
    QByteArray out;
    out += char(0xA2 | (words >> 7));
    out += char(0x80 | (words & 0x7F));
    out += char(code >> 7);
    out += char(code & 0x7F);
    return out + data;
}

// Feeds one byte at a time and returns the first packet the parser completes, or a default packet
// if none completes.
InnovateMTSPacket parsed(const QByteArray &bytes)
{
    InnovateMTSPacketParser parser;
    for (const char c : bytes) {
        if (parser.feedByte(quint8(c)))
            return parser.packet();
    }
    return {};
}

// Each name is padded with NUL or cut to exactly 8 bytes, one record per device.
QByteArray records(const QList<QByteArray> &names)
{
    QByteArray out;
    for (const QByteArray &name : names)
        out += name.leftJustified(8, '\0', true);
    return out;
}

// One channel: function (9 aux), value, multiplier.
struct Word
{
    // 9 means aux. Functions below 8 are the lambda codes used in values_data.
    int function;
    int value;
    int multiplier = -1;
};

// Fills the channels in order. msSincePrevious defaults to 82, the value chainOfTwoDevices expects
// back as execTimeMs.
InnovateMTSPacket dataPacket(const QList<Word> &words, qint64 msSincePrevious = 82)
{
    InnovateMTSPacket p;
    p.channelCount = int(words.size());
    for (int i = 0; i < words.size(); ++i) {
        p.channels[i].function = quint8(words[i].function);
        p.channels[i].value = quint16(words[i].value);
        p.channels[i].afrMultiplier = qint16(words[i].multiplier);
        // The packet-level multiplier is set from the first channel with a multiplier of 0 or
        // more, and only while it is still negative.
        if (p.afrMultiplier < 0 && words[i].multiplier >= 0)
            p.afrMultiplier = qint16(words[i].multiplier);
    }
    p.msSincePrevious = msSincePrevious;
    return p;
}

// "name display = value unit" per result.
QStringList results(const CJob &job)
{
    // Gives one line per result, with the value to 4 significant digits, for example "DEV1_1
    // DEV1_LAMBDA_1 = 14.7 AFR". Trimming drops the trailing space when the unit is empty.
    QStringList out;
    for (int i = 0; i < job.resultCount(); ++i) {
        const CJobResult r = job.resultAt(i);
        out.append(QStringLiteral("%1 %2 = %3 %4")
                       .arg(QString::fromUtf8(r.name), QString::fromUtf8(r.displayName))
                       .arg(r.realValue, 0, 'g', 4)
                       .arg(QString::fromUtf8(r.unit))
                       .trimmed());
    }
    return out;
}

// Definitions written with every test's input blocks. AUX5 spans "0" to "5", so a full-scale aux
// channel reads 5.
const QList<Sensor> Sensors{
    {"LAMBDA", "AFR", "", "0", "200"},
    {"AUX5", "V", "11", "0", "5"},
    {"BOOST", "bar", "2", "0", "5"},
};
// T1 defines one input and T2 two. A device's place in the chain takes that many channels.
const QList<Device> Devices{
    {"T1", "one input", {{"AUX5", {"AUX5"}}}},
    {"T2", "two inputs", {{"LAMBDA", {"LAMBDA"}}, {"AUX5", {"AUX5"}}}},
};

} // namespace

class TestInnovateDataHandler : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // Rewrites all three files and reloads the shared config singleton, so each test sees only its
    // own blocks. A failing QVERIFY here only returns from this helper, not from the test.
    void writeInputs(const QList<Block> &blocks)
    {
        QVERIFY(write(m_dir.path(), deviceDefs(Devices), sensorDefs(Sensors), inputConfigs(blocks)));
        InnovateMTSExtConfig::instance()->load();
    }

    // Names and types given through their replies.
    static void tellChain(InnovateDataHandler &handler, const QList<QByteArray> &names,
                          const QList<QByteArray> &types)
    {
        // Each type record is the two bytes 0x11 0x20 followed by the type name, padded to 8 bytes
        // like a name.
        QList<QByteArray> typeRecords;
        for (const QByteArray &type : types)
            typeRecords.append("\x11\x20" + type);
        handler.onMTSPacketRead(parsed(replyBytes(0xCE, records(names))));
        handler.onMTSPacketRead(parsed(replyBytes(0xF3, records(typeRecords))));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        // Starts from no input blocks, with the shared device and sensor definitions.
        writeInputs({});
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("names");
        QTest::addColumn<QStringList>("expected");
        // Repeated names get suffixes a, b, ... in order of repetition. As the "Xa X X" row shows,
        // a suffix already taken is skipped.
        QTest::newRow("X X Y") << replyBytes(0xCE, records({"X", "X", "Y"})) << true
                               << QStringList{"X", "Xa", "Y"};
        QTest::newRow("X X Y X") << replyBytes(0xCE, records({"X", "X", "Y", "X"})) << true
                                 << QStringList{"X", "Xa", "Y", "Xb"};
        QTest::newRow("Xa X X stays unique")
            << replyBytes(0xCE, records({"Xa", "X", "X"})) << true << QStringList{"Xa", "X", "Xb"};
        QTest::newRow("MTXb name") << QByteArray::fromHex("a285014e4d545862 00000000") << true
                                   << QStringList{"MTXb"};
        QTest::newRow("MTXb type") << QByteArray::fromHex("a285017311204d5458620387") << false
                                   << QStringList{"MTXb"};
        // Six data bytes are less than one 8-byte record, so the list is cleared rather than
        // keeping a partial name.
        QTest::newRow("short reply empties the names")
            << replyBytes(0xCE, "MTX\0\0\0") << true << QStringList{};
        // The three bytes above 0x7F come out as Latin-1 characters, and the record still spans 8
        // bytes, so "MTXb" is read from the next record.
        QTest::newRow("non-ASCII name keeps the next aligned")
            << replyBytes(0xCE, records({"\xe4\xf6\xfc"
                                         "ABC",
                                         "MTXb"}))
            << true << QStringList{QStringLiteral("\u00e4\u00f6\u00fcABC"), "MTXb"};
        // The names key the XML configuration: what XML cannot hold is dropped.
        QTest::newRow("control characters leave the name") << replyBytes(0xCE, records({"LM\x01\x1b"
                                                                                        "2",
                                                                                        "MTXb"}))
                                                           << true << QStringList{"LM2", "MTXb"};
        QTest::newRow("control characters leave the type") << replyBytes(0xF3, records({"\x11\x20"
                                                                                        "MT\x07X"}))
                                                           << false << QStringList{"MTX"};
    }

    void replies()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, names);
        QFETCH(QStringList, expected);
        InnovateDataHandler handler(QStringLiteral("INNOVATE"));
        RingTap tap;
        const InnovateMTSPacket packet = parsed(bytes);
        // A non-zero replyCode confirms the bytes parsed as a reply. Replies update the names or
        // types and publish nothing.
        QVERIFY(packet.replyCode != 0);
        handler.onMTSPacketRead(packet);
        QCOMPARE(names ? handler.deviceNames() : handler.deviceTypes(), expected);
        QVERIFY(tap.take().isEmpty());
    }

    // Devices with 1 and 2 inputs take channels 0, 1 and 2; every lambda channel its own multiplier.
    void chainOfTwoDevices()
    {
        writeInputs({{"DEV1", "T1", {{"1", "LAMBDA", ""}}},
                     {"DEV2", "T2", {{"1", "LAMBDA", ""}, {"2", "AUX5", "11"}}}});
        InnovateDataHandler handler(QStringLiteral("INNOVATE"));
        tellChain(handler, {"DEV1", "DEV2"}, {"T1", "T2"});
        RingTap tap;
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        // With raw 500, the 147 multiplier gives 14.7 and 100 gives 10, so each lambda channel
        // scales by its own factor. Aux raw 1023 is AUX5's full 5 V.
        handler.onMTSPacketRead(dataPacket({{0, 500, 147}, {0, 500, 100}, {9, 1023}}, 82));
        const QList<Published> got = tap.take("INNOVATE");
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].code, 0);
        const CJob &job = *got[0].job;
        QCOMPARE(job.ecu, QByteArray("INNOVATE"));
        QCOMPARE(job.jobName, QByteArray("INNOVATE"));
        // execTimeMs is the packet's msSincePrevious, and lastExecMs is the wall-clock time at
        // publication.
        QCOMPARE(job.execTimeMs, qint64(82));
        QVERIFY(job.lastExecMs >= before && job.lastExecMs <= QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(results(job), (QStringList{"DEV1_1 DEV1_LAMBDA_1 = 14.7 AFR",
                                            "DEV2_1 DEV2_LAMBDA_1 = 10 AFR", "DEV2_2 DEV2_AUX5_2 = 5 V"}));
        // The aux result is a "real" of format 8, with its text in six-digit exponent form.
        QCOMPARE(job.resultAt(2).format, 8);
        QCOMPARE(job.resultAt(2).type, QByteArray("real"));
        QCOMPARE(job.resultAt(2).valueText, QStringLiteral("5.000000E+00"));
    }

    void values_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("unitNum");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("raw");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("expected");
        // code is the channel function. 0 reads lambda, and 1, with the same raw 500, gives 147
        // AFR. 4 and 7 give NaN. 9 is aux.
        QTest::newRow("lambda 500 x 147") << "LAMBDA"
                                          << "" << 0 << 500 << 1 << "14.7 AFR";
        QTest::newRow("lambda code 1") << "LAMBDA"
                                       << "" << 1 << 500 << 1 << "147 AFR";
        // Without a value the input still gives its result, NaN: the job's names stay the same.
        QTest::newRow("lambda code 4: no AFR") << "LAMBDA"
                                               << "" << 4 << 500 << 1 << "nan AFR";
        QTest::newRow("lambda code 7: no AFR") << "LAMBDA"
                                               << "" << 7 << 500 << 1 << "nan AFR";
        QTest::newRow("aux 1023 of 0-5") << "AUX5"
                                         << "11" << 9 << 1023 << 1 << "5 V";
        // 2046 is twice the full-scale raw value 1023, and the result is clamped to the 5 V top.
        QTest::newRow("aux 2046 clamped") << "AUX5"
                                          << "11" << 9 << 2046 << 1 << "5 V";
        QTest::newRow("aux without a unit keeps its value") << "AUX5"
                                                            << "" << 9 << 1023 << 1 << "5 V";
        QTest::newRow("unsupported pair keeps the value") << "AUX5"
                                                          << "2" << 9 << 1023 << 1 << "5 V";
        // Unit number 3 converts BOOST from bar: full scale 5 bar reads 72.52 PSI.
        QTest::newRow("bar to PSI") << "BOOST"
                                    << "3" << 9 << 1023 << 1 << "72.52 PSI";
        // With channelCount 0 the input's channel is unfilled, and its result is NaN with the unit
        // kept.
        QTest::newRow("channel the packet did not fill") << "AUX5"
                                                         << "11" << 9 << 1023 << 0 << "nan V";
    }

    void values()
    {
        QFETCH(QString, function);
        QFETCH(QString, unitNum);
        QFETCH(int, code);
        QFETCH(int, raw);
        QFETCH(int, channels);
        QFETCH(QString, expected);
        writeInputs({{"D", "T1", {{"1", function, unitNum}}}});
        InnovateDataHandler handler(QStringLiteral("INNOVATE"));
        tellChain(handler, {"D"}, {"T1"});
        // Functions below 8 carry the 147 multiplier, and aux gets -1.
        InnovateMTSPacket packet = dataPacket({{code, raw, code < 8 ? 147 : -1}});
        // Set after building, so a row can report fewer filled channels than it provides.
        packet.channelCount = channels;
        CJob job;
        QVERIFY(handler.buildJob(packet, job));
        QStringList values;
        for (const QString &line : results(job))
            values.append(line.section(QStringLiteral(" = "), 1));
        QCOMPARE(values.join(QLatin1Char('|')), expected);
    }

    // An input in O2 mode is warned about once, and again only after it read lambda in between.
    void o2ModeWarnsOnce()
    {
        writeInputs({{"D", "T1", {{"1", "LAMBDA", ""}}}});
        InnovateDataHandler handler(QStringLiteral("INNOVATE"));
        tellChain(handler, {"D"}, {"T1"});
        LogCapture log("innovate", log4cplus::WARN_LOG_LEVEL);
        CJob job;
        // Fifty packets in function 1 log one warning. A single function 0 packet resets this, so
        // the next function 1 packet warns again.
        for (int i = 0; i < 50; ++i)
            QVERIFY(handler.buildJob(dataPacket({{1, 500, 147}}), job));
        QCOMPARE(log.matching(QStringLiteral("func NOT LAMBDA")).size(), 1);
        QVERIFY(handler.buildJob(dataPacket({{0, 500, 147}}), job));
        QVERIFY(handler.buildJob(dataPacket({{1, 500, 147}}), job));
        QCOMPARE(log.matching(QStringLiteral("func NOT LAMBDA")).size(), 2);
    }

    // A device without a configuration takes its definition's channels (and gets a block); one
    // without a definition ends the chain's results with STAT_UNKNOWN.
    void devicesWithoutConfiguration()
    {
        // Only B is configured. A, of type T2, takes channels 0 and 1 from T2's definition, and B
        // takes channel 2.
        writeInputs({{"B", "T1", {{"1", "AUX5", "11"}}}});
        {
            InnovateDataHandler handler(QStringLiteral("INNOVATE"));
            tellChain(handler, {"A", "B"}, {"T2", "T1"});
            CJob job;
            // The new device's results come with the packet that made its configuration.
            QVERIFY(handler.buildJob(dataPacket({{0, 500, 147}, {9, 0}, {9, 1023}}), job));
            QCOMPARE(results(job),
                     (QStringList{"A_1 A_LAMBDA_1 = 14.7 AFR", "A_2 A_AUX5_2 = 0 V", "B_1 B_AUX5_1 = 5 V"}));
            // The handler added a block for A to the shared config, and the second packet yields
            // the same three results from it.
            QVERIFY(InnovateMTSExtConfig::instance()->hasInputConfig(QStringLiteral("A")));
            QVERIFY(handler.buildJob(dataPacket({{0, 500, 147}, {9, 0}, {9, 1023}}), job));
            QCOMPARE(results(job),
                     (QStringList{"A_1 A_LAMBDA_1 = 14.7 AFR", "A_2 A_AUX5_2 = 0 V", "B_1 B_AUX5_1 = 5 V"}));
        }
        // B's type ZZZ has no definition. Its STAT_UNKNOWN result ends the list, so C, after it in
        // the chain, gives nothing, and no block is written for B.
        writeInputs({{"A", "T1", {{"1", "AUX5", "11"}}}, {"C", "T1", {{"1", "AUX5", "11"}}}});
        InnovateDataHandler handler(QStringLiteral("INNOVATE"));
        tellChain(handler, {"A", "B", "C"}, {"T1", "ZZZ", "T1"});
        CJob job;
        QVERIFY(handler.buildJob(dataPacket({{9, 1023}, {9, 0}, {9, 0}}), job));
        QCOMPARE(results(job), (QStringList{"A_1 A_AUX5_1 = 5 V", "STAT_UNKNOWN ZZZ NOT DEFINED = 0"}));
        QVERIFY(!InnovateMTSExtConfig::instance()->hasInputConfig(QStringLiteral("B")));
    }

    void nothingBeforeTheChainIsKnown()
    {
        writeInputs({{"D", "T1", {{"1", "AUX5", "11"}}}});
        InnovateDataHandler handler(QStringLiteral("INNOVATE"));
        CJob job;
        // buildJob refuses before names and types are known. With two names but only one type, it
        // still refuses.
        QVERIFY(!handler.buildJob(dataPacket({{9, 1}}), job));
        handler.onMTSPacketRead(parsed(replyBytes(0xCE, records({"D", "E"}))));
        handler.onMTSPacketRead(parsed(replyBytes(0xF3, records({"\x11\x20T1"}))));
        QVERIFY(!handler.buildJob(dataPacket({{9, 1}}), job));
    }

    // Over a pty: 0xCE until its reply came, then 0xF3 until its reply came, then silence; a
    // restart asks again.
    void queriesRepeatUntilAnswered()
    {
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        InnovateDataHandler handler(QStringLiteral("INNOVATE"));
        ComSettings settings = handler.comSettings();
        settings.portName = pty.devicePort();
        handler.setComSettings(settings);
        QVERIFY(handler.start());
        QByteArray sent;
        const auto waitSent = [&](const QByteArray &what) {
            return QTest::qWaitFor(
                [&] {
                    sent += pty.read(0);
                    return sent.contains(what);
                },
                8000);
        };
        // Two copies of 0xCE show the name query repeating, and no 0xF3 is sent before a name
        // reply.
        QVERIFY(waitSent("\xce\xce"));
        QVERIFY(!sent.contains('\xf3'));
        QVERIFY(pty.write(replyBytes(0xCE, records({"MTXb"}))));
        sent.clear();
        // After the name reply, the type query 0xF3 repeats in turn.
        QVERIFY(waitSent("\xf3\xf3"));
        QVERIFY(pty.write(QByteArray::fromHex("a285017311204d5458620387")));
        QTRY_COMPARE_WITH_TIMEOUT(handler.deviceTypes(), QStringList{"MTXb"}, 5000);
        // One repeat period drains bytes still in flight. Then, over two more periods with both
        // replies in, nothing more may be sent.
        QTest::qWait(InnovateDataHandler::QueryRepeatMs + 100);
        sent = pty.read(0);
        QTest::qWait(2 * InnovateDataHandler::QueryRepeatMs + 100);
        QCOMPARE(pty.read(0), QByteArray());
        handler.stop();
        // A restart begins again with the name query.
        QVERIFY(handler.start());
        sent.clear();
        QVERIFY(waitSent("\xce"));
        handler.stop();
    }

    // A packet cut off by stop is not completed by the bytes after the next start.
    void restartStartsWithAFreshParser()
    {
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        InnovateStreamHandler stream;
        stream.setPortName(pty.devicePort());
        QSignalSpy packets(&stream, &InnovateStreamHandler::MTSPacketRead);
        QVERIFY(stream.start());
        // Bytes that start a packet and leave it incomplete. The wait confirms the parser has left
        // state 0 before stop.
        QVERIFY(pty.write(QByteArray::fromHex("b28201")));
        QTRY_VERIFY(stream.parser().state() != 0);
        stream.stop();
        QVERIFY(stream.start());
        // The bytes after the restart begin with ones the old partial packet would have taken. A
        // fresh parser yields exactly one packet: 2 channels, the first value (1 << 7) + 0x22, and
        // 0 ms since a previous packet.
        QVERIFY(pty.write(QByteArray::fromHex("11031bb2820122031b")));
        QTRY_COMPARE(packets.size(), 1);
        const InnovateMTSPacket packet = packets[0][0].value<InnovateMTSPacket>();
        QCOMPARE(packet.channelCount, 2);
        QCOMPARE(int(packet.channels[0].value), (1 << 7) + 0x22);
        QCOMPARE(packet.msSincePrevious, qint64(0));
        stream.stop();
    }

    // A port path that does not exist makes start fail and publish one job, with code 349 and the
    // text "open com port failed".
    void openFailurePublishesAFailureJob()
    {
        InnovateDataHandler handler(QStringLiteral("INNOVATE"));
        ComSettings settings = handler.comSettings();
        settings.portName = QStringLiteral("/dev/korvu-missing");
        handler.setComSettings(settings);
        RingTap tap;
        QVERIFY(!handler.start());
        const QList<Published> got = tap.take("INNOVATE");
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].code, 349);
        QCOMPARE(got[0].job->ecu, QByteArray("INNOVATE"));
        QCOMPARE(got[0].job->errorText, QByteArray("open com port failed"));
    }
};

QTEST_MAIN(TestInnovateDataHandler)
#include "tst_innovatedatahandler.moc"
