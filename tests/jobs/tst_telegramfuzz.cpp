// Seeded random bytes into the framer and the table decoder: states stay in range, the buffer
// stays bounded, an accepted reply really carries its checksum, and nothing reads outside a buffer
// (run under AddressSanitizer as tst_telegramfuzz_asan). KORVU_FUZZ_CASES raises the number of
// cases, KORVU_FUZZ_SEED picks another seed.
#include "jobs/cjob.h"
#include "jobs/ecudataresponse.h"
#include "jobs/ecudatasolver.h"
#include "jobs/ecudatatable.h"
#include "jobs/ecumsg.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// Falls back when the variable is unset or does not parse as an integer. A variable set to 0 is
// used as 0.
int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

// Each byte is drawn from 0..255; n = 0 gives an empty array.
QByteArray randomBytes(QRandomGenerator &rng, int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(rng.bounded(256));
    return b;
}

// A reply framed as the request's kind expects, with its checksum.
QByteArray framedReply(QRandomGenerator &rng, const QByteArray &tel, bool kwp)
{
    // A telegram that starts with B8 12 F1 gets its length byte at index 3 instead of the usual
    // place.
    const bool me72 = tel.startsWith("\xB8\x12\xF1");
    // The body is 4..63 bytes for KWP and 4..203 otherwise, because bounded() excludes its upper
    // limit.
    QByteArray r = randomBytes(rng, 4 + rng.bounded(kwp ? 60 : 200));
    // KWP length: 0x80 plus the body size minus 3. For example, a 10-byte body gives 0x87. The
    // other forms store the size minus 4 at index 3, or the size plus 1 at index 1, which counts
    // the checksum byte too.
    if (kwp)
        r[0] = char(0x80 + r.size() - 3);
    else if (me72)
        r[3] = char(r.size() - 4);
    else
        r[1] = char(r.size() + 1);
    // KWP replies end in the byte sum modulo 256, the others in the XOR of all bytes.
    quint8 sum = 0;
    for (const char c : r)
        sum = kwp ? quint8(sum + quint8(c)) : quint8(sum ^ quint8(c));
    return r + char(sum);
}

// Echo (sometimes changed or cut) and a reply: framed, framed and damaged, or random.
QByteArray exchange(QRandomGenerator &rng, const QByteArray &tel, bool kwp)
{
    // One time in eight the echo gets one byte replaced, and one time in eight it is cut to
    // 0..size bytes.
    QByteArray out = tel;
    if (rng.bounded(8) == 0 && !out.isEmpty())
        out[rng.bounded(int(out.size()))] = char(rng.bounded(256));
    if (rng.bounded(8) == 0)
        out.truncate(rng.bounded(int(out.size()) + 1));
    QByteArray reply;
    // The three reply kinds are drawn with equal chance. The damaged kind either changes one byte
    // or cuts the reply short.
    switch (rng.bounded(3)) {
    case 0:
        reply = framedReply(rng, tel, kwp);
        break;
    case 1:
        reply = framedReply(rng, tel, kwp);
        if (rng.bounded(2))
            reply[rng.bounded(int(reply.size()))] = char(rng.bounded(256));
        else
            reply.truncate(rng.bounded(int(reply.size())));
        break;
    default:
        // A quarter of the random replies are up to 299 bytes long, the rest up to 39.
        reply = randomBytes(rng, rng.bounded(4) == 0 ? rng.bounded(300) : rng.bounded(40));
        break;
    }
    // Up to two stray bytes follow the reply.
    return out + reply + randomBytes(rng, rng.bounded(3));
}

// Folds every byte but the last and compares the result with the last byte. msg must not be empty;
// the caller only passes messages of at least two bytes.
bool checksumHolds(const QByteArray &msg, bool kwp)
{
    quint8 x = 0;
    for (qsizetype i = 0; i + 1 < msg.size(); ++i)
        x = kwp ? quint8(x + quint8(msg[i])) : quint8(x ^ quint8(msg[i]));
    return x == quint8(msg.back());
}

} // namespace

class TestTelegramFuzz : public QObject
{
    Q_OBJECT
private slots:
    void framerJudgesRandomBytes();
    void solverDecodesRandomReplies();
};

void TestTelegramFuzz::framerJudgesRandomBytes()
{
    // The defaults give 3000 cases with seed 17. The same seed always replays the same cases.
    const int cases = envInt("KORVU_FUZZ_CASES", 3000);
    QRandomGenerator rng(quint32(envInt("KORVU_FUZZ_SEED", 17)));
    EcuMsg msg;
    int complete = 0;
    for (int c = 0; c < cases; ++c) {
        // 0 to 11 random bytes become hex text. One case in three starts with B812F1, which
        // framedReply frames in its own way.
        QByteArray text = randomBytes(rng, rng.bounded(12)).toHex();
        if (rng.bounded(3) == 0)
            text.prepend("B812F1");
        const QByteArray ecu = rng.bounded(2) ? "MRMA24_SERIAL" : "MS410DS1_SERIAL";
        const QByteArray tel = EcuMsg::buildTelegram(ecu, text);
        const bool kwp = EcuMsg::isFastEcu(ecu);
        const QByteArray received = exchange(rng, tel, kwp);

        // One EcuMsg serves every case, so it is cleared before each new telegram.
        msg.clear();
        msg.setTelegram(tel, kwp);
        // The received bytes arrive in chunks of 1 to 16. mid() clips the last chunk at the end of
        // the data.
        for (qsizetype at = 0; at < received.size();) {
            const int n = 1 + rng.bounded(16);
            msg.addData(received.mid(at, n));
            at += n;
            // This range check depends on EchoMismatch and Incomplete being the lowest and highest
            // states.
            QVERIFY(msg.state() >= EcuMsg::EchoMismatch && msg.state() <= EcuMsg::Incomplete);
            QVERIFY(msg.bufLength() <= tel.size() + EcuMsg::MaxReplyBytes);
        }
        const QByteArray m = msg.getMessage();
        if (msg.state() == EcuMsg::Complete) {
            QVERIFY(m.size() >= 2 && m.size() <= EcuMsg::MaxReplyBytes);
            // A complete reply must be exactly the bytes that follow the telegram-length echo.
            QCOMPARE(received.mid(tel.size(), m.size()), m);
            QVERIFY(checksumHolds(m, kwp));
            ++complete;
        }
    }
    QVERIFY(complete > cases / 10); // the cases reach the checksum, not only the echo
}

// loadTables reads ecudata/ relative to the working directory. The test writes an empty file there
// for each built-in table name, switches into the directory and restores the old working directory
// afterwards.
void TestTelegramFuzz::solverDecodesRandomReplies()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("ecudata")));
    const QHash<QString, QString> texts = builtInDataTables();
    for (const QString &name : texts.keys()) {
        QFile f(dir.filePath(QStringLiteral("ecudata/") + name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    EcuDataSolver solver;
    solver.loadTables();
    QDir::setCurrent(oldCwd);
    // 21 tables are expected.
    QCOMPARE(solver.tables().size(), 21);

    // One round per thousand cases and never fewer than one, so 3000 cases give three rounds.
    const int rounds = qMax(1, envInt("KORVU_FUZZ_CASES", 3000) / 1000);
    QRandomGenerator rng(quint32(envInt("KORVU_FUZZ_SEED", 17)));
    EcuDataResponse response;
    for (int round = 0; round < rounds; ++round) {
        for (auto it = solver.tables().cbegin(); it != solver.tables().cend(); ++it) {
            for (const QString &telegram : it.value()->telegrams()) {
                // The ECU name is the table key with _SERIAL added.
                CJob job(it.key().toUtf8() + "_SERIAL", rng.bounded(2) ? "STATUS_DIGITAL" : "STATUS");
                job.telegram = telegram.toUtf8();
                response.setData(randomBytes(rng, rng.bounded(48)));
                solver.fillJobResults(job, response);
                // A job may hold at most the table's rows plus six results, and every real value
                // must be finite.
                QVERIFY(job.resultCount() <= it.value()->rows().size() + 6);
                for (const CJobResult &r : job.results)
                    QVERIFY(std::isfinite(r.realValue));
            }
        }
    }
}

QTEST_GUILESS_MAIN(TestTelegramFuzz)
#include "tst_telegramfuzz.moc"
