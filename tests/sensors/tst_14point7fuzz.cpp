// Seeded fuzz of the 14Point7 answer assembly and decoding: random lengths and bytes, NaN and
// infinite pump values, bursts without requests. Nothing crashes, the buffer stays bounded, and
// after the time-out's reset the next 21-byte answer is decoded. Also built with ASan+UBSan.
#include "sensors/q14point7decoder.h"

#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

QByteArray withPump(QByteArray message, float pump)
{
    quint32 bits = 0;
    std::memcpy(&bits, &pump, sizeof bits);
    qToBigEndian(bits, message.data());
    return message;
}

QByteArray randomBytes(QRandomGenerator &rng, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(rng.bounded(256));
    return bytes;
}

} // namespace

class Test14Point7Fuzz : public QObject
{
    Q_OBJECT

private slots:
    void answers_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {5u, 77u, 1234u, 900001u})
            QTest::newRow(qPrintable(QString::number(seed))) << seed;
    }

    void answers()
    {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        const float specials[] = {
            std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
            -std::numeric_limits<float>::max(),      std::numeric_limits<float>::denorm_min()};
        Q14Point7AnswerAssembler assembler;
        for (int round = 0; round < 500; ++round) {
            // Noise: any length, any bytes, sometimes an odd float in front; in random slices.
            QByteArray noise = randomBytes(rng, rng.bounded(1, rng.bounded(2) ? 30 : 5000));
            if (noise.size() >= 4 && rng.bounded(2))
                noise = withPump(noise, specials[rng.bounded(int(std::size(specials)))]);
            for (qsizetype at = 0; at < noise.size();) {
                const qsizetype n = qMin<qsizetype>(noise.size() - at, rng.bounded(1, 4096));
                QByteArray message;
                if (assembler.add(QByteArrayView(noise).sliced(at, n), message)) {
                    CJob job;
                    if (Q14Point7Decoder::decode(message, "14P7", "14POINT7", 14.7, job)) {
                        for (const CJobResult &r : job.results)
                            QVERIFY(r.format == 6 || !std::isnan(r.realValue));
                    }
                }
                QVERIFY(assembler.size() < Q14Point7Decoder::MessageBytes);
                at += n;
            }
            // The time-out drops what is left; the next answer, in pieces, is decoded.
            assembler.clear();
            const float pump = float(rng.bounded(2000)) - 1000.0f;
            const QByteArray good = withPump(randomBytes(rng, 21), pump);
            QByteArray message;
            const qsizetype cut = rng.bounded(1, 21);
            QVERIFY(!assembler.add(QByteArrayView(good).first(cut), message));
            QVERIFY(assembler.add(QByteArrayView(good).sliced(cut), message));
            CJob job;
            QVERIFY(Q14Point7Decoder::decode(message, "14P7", "14POINT7", 14.7, job));
            QCOMPARE(job.resultAt(2).realValue, Q14Point7Decoder::lambda(pump) * 14.7);
            QVERIFY(job.resultAt(2).realValue > 0);
        }
    }
};

QTEST_GUILESS_MAIN(Test14Point7Fuzz)
#include "tst_14point7fuzz.moc"
