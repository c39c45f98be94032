// Seeded fuzz of the PLX decoder: garbage, markers in odd places, frames that never end and frames
// cut at every length never crash, never grow the frame buffer past one frame, and the next valid
// frame is decoded. Also built with AddressSanitizer and UndefinedBehaviorSanitizer.
#include "plxframewriter.h"

#include "base/appsettings.h"
#include "sensors/plxdatahandler.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray randomBytes(QRandomGenerator &rng, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(rng.bounded(256));
    return bytes;
}

// Stretches rich in markers, 6-bit runs longer than any frame, and garbage.
QByteArray plxNoise(QRandomGenerator &rng)
{
    QByteArray bytes = randomBytes(rng, rng.bounded(1, 400));
    switch (rng.bounded(3)) {
    case 0: // markers in odd places
        for (char &c : bytes)
            if (rng.bounded(4) == 0)
                c = rng.bounded(2) ? char(0x80) : char(0x40);
        break;
    case 1: // a frame that never ends
        for (char &c : bytes)
            c = char(rng.bounded(0x40));
        bytes.prepend(char(0x80));
        break;
    default:
        break;
    }
    return bytes;
}

// Every job the decoder completes for these bytes, fed in random slices as the read loop does.
QList<CJob> feed(PLXDataHandler &handler, QRandomGenerator &rng, const QByteArray &bytes)
{
    QList<CJob> jobs;
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype n = qMin<qsizetype>(bytes.size() - at, rng.bounded(1, 300));
        QByteArray data = bytes.mid(at, n);
        do {
            CJob job;
            bool ready = false;
            handler.onDataReceived(data, job, ready);
            if (ready)
                jobs.append(job);
            data.clear();
        } while (handler.hasPendingJob());
        at += n;
    }
    return jobs;
}

} // namespace

class TestPlxFuzz : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
    }

    void frames_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {3u, 17u, 4711u, 65537u})
            QTest::newRow(qPrintable(QString::number(seed))) << seed;
    }

    void frames()
    {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        PLXDataHandler handler;
        auto validFrame = [&](int &address, int &raw) {
            address = rng.bounded(0, 25);
            raw = rng.bounded(4096);
            return PlxFrameWriter::frame({{address, rng.bounded(64), raw}, {6, 0, 10}});
        };
        for (int round = 0; round < 300; ++round) {
            feed(handler, rng, plxNoise(rng));
            QVERIFY(handler.frames().buffered() <= PLXFrameAssembler::MaxFrameBytes);
            int address = 0;
            int raw = 0;
            const QList<CJob> jobs = feed(handler, rng, validFrame(address, raw));
            QVERIFY(!jobs.isEmpty());
            const CJob &last = jobs.constLast();
            QCOMPARE(last.resultCount(), 2);
            double expected = 0;
            PLXDataHandler::convert(address, 0, raw, expected);
            QCOMPARE(last.resultAt(0).realValue, expected);
            QCOMPARE(last.resultAt(1).realValue, 10 * 19.55);
        }
        // A frame cut at every length, then a whole one: only the whole one is decoded.
        int address = 0;
        int raw = 0;
        const QByteArray cut = validFrame(address, raw);
        for (qsizetype k = 0; k < cut.size(); ++k) {
            const QList<CJob> jobs = feed(handler, rng, cut.left(k) + PlxFrameWriter::frame({{4, 0, 2273}}));
            QCOMPARE(jobs.size(), 1);
            QCOMPARE(jobs[0].resultAt(0).realValue, 100.0);
        }
        QVERIFY(handler.frames().framingErrors() + handler.frames().oversizedFrames() > 0);
    }
};

QTEST_GUILESS_MAIN(TestPlxFuzz)
#include "tst_plxfuzz.moc"
