// Seeded fuzz of the record index and the row parser: damaged logs and sidecars load, every row
// reads the same whether reached in order or by a seek, and nothing reads outside its bytes
// (run once under KORVU_SANITIZE).
#include "csvfixtures.h"
#include "history/playback.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace CsvFixtures;

namespace {

// Builds an undamaged log of five semicolon fields a row, with CRLF line ends and a decimal comma
// in the times and values, so that the mutations start from a file that has every quoting case.
QByteArray baseLog(QRandomGenerator &rng, int rows)
{
    QByteArray out("time;\xD6ltemp [\xB0"
                   "C];\"T;X\";B;MARKER\r\n");
    for (int i = 0; i < rows; ++i) {
        // Seconds run from 10 to 59 and the fraction from 100 to 999, so row 55 reads
        // "00:00:15,155" and times repeat every 50 rows.
        out += "00:00:" + QByteArray::number(10 + i % 50) + ",";
        out += QByteArray::number(100 + i % 900) + ';';
        // The 'g' format can give an exponent for small values, so the comma also ends up in forms
        // like "1,23e-05".
        out += QByteArray::number(rng.generateDouble() * 100, 'g', 6).replace('.', ',') + ';';
        // Of the four choices for the third field, one is a quoted separator, one a quoted line
        // break with doubled quotes, one empty and one plain text, so one record can span two
        // physical lines.
        switch (rng.bounded(4)) {
        case 0:
            out += "\"a;b\"";
            break;
        case 1:
            out += "\"line\r\nbreak \"\"q\"\"\"";
            break;
        case 2:
            break;
        default:
            out += "text";
        }
        out += ';' + QByteArray::number(rng.bounded(1000)) + ";Marker." + QByteArray::number(i) + "\r\n";
    }
    return out;
}

// The sidecar describes the three named columns. Columns 1 and 3 get job J0 and column 2 gets J1,
// so rows split into two jobs. One case in four is cut at a random byte, which can leave it empty
// or as broken XML.
QByteArray sidecarFor(QRandomGenerator &rng)
{
    QByteArray xml("<?xml version=\"1.0\"?><CSVFile><info><starttime>1767225600000</starttime>"
                   "<timeformat>1</timeformat><CSVSeparator><![CDATA[;]]></CSVSeparator><columns>");
    const char *names[] = {"\xC3\x96ltemp", "T;X", "B"};
    for (int c = 0; c < 3; ++c) {
        xml += "<column><number>" + QByteArray::number(c + 1) + "</number><ecu>E</ecu><jobname>J" +
               QByteArray::number(c % 2) + "</jobname><virtualname></virtualname><resultname>" + names[c] +
               "</resultname></column>";
    }
    xml += "</columns></info></CSVFile>";
    if (rng.bounded(4) == 0)
        xml.truncate(rng.bounded(xml.size()));
    return xml;
}

// Applies one to five edits at random offsets: insert a special byte, remove up to 39 bytes, copy
// up to 59 bytes from elsewhere, truncate, or insert up to 29 random bytes. It stops early once
// the data is empty.
void mutate(QRandomGenerator &rng, QByteArray *data)
{
    static const char special[] = {'"', '\n', '\r', ';', ',', ':', '\0', '\xff'};
    const int ops = 1 + int(rng.bounded(5));
    for (int k = 0; k < ops && !data->isEmpty(); ++k) {
        // The offset lies in [0, size), so each edit starts inside the data. QByteArray clips a
        // remove or mid that runs past the end.
        const qsizetype at = qsizetype(rng.bounded(quint32(data->size())));
        switch (rng.bounded(5)) {
        case 0:
            data->insert(at, special[rng.bounded(int(sizeof special))]);
            break;
        case 1:
            data->remove(at, rng.bounded(40));
            break;
        case 2:
            data->insert(at, data->mid(qsizetype(rng.bounded(quint32(data->size()))), rng.bounded(60)));
            break;
        case 3:
            data->truncate(at);
            break;
        default: {
            QByteArray junk(int(rng.bounded(30)), '\0');
            for (char &c : junk)
                c = char(rng.bounded(256));
            data->insert(at, junk);
        }
        }
    }
}

// Reduces a row to a comparable string: each job's time and each result's format, value and text.
// An empty row records the playback's row status and problem instead, so damaged rows must also
// read the same both ways.
QString digest(PlayBack &playback, const QList<CJob> &jobs)
{
    if (jobs.isEmpty())
        return QStringLiteral("status %1 %2").arg(playback.rowStatus()).arg(playback.rowProblem());
    QString out;
    for (const CJob &j : jobs) {
        out += QString::number(j.lastExecMs) + QLatin1Char(':');
        for (const CJobResult &r : j.results) {
            out += QString::number(r.format) + QLatin1Char('/') +
                   (std::isnan(r.realValue) ? QStringLiteral("nan") : QString::number(r.realValue, 'g', 17)) +
                   QLatin1Char('/') + r.valueText + QLatin1Char('|');
        }
    }
    return out;
}

} // namespace

class TestCsvFuzz : public QObject
{
    Q_OBJECT

private slots:
    // The first set is many short logs. The second is a few logs long enough to pass the index's
    // checkpoint spacing twice, so seeks land after a checkpoint.
    void fuzz_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("cases");
        QTest::addColumn<int>("rows");
        QTest::newRow("small logs") << 20261212u << 400 << 30;
        QTest::newRow("logs past a checkpoint") << 7u << 4 << 2 * int(CSVReader::CheckpointEvery) + 50;
    }
    void fuzz()
    {
        QFETCH(quint32, seed);
        QFETCH(int, cases);
        QFETCH(int, rows);
        QRandomGenerator rng(seed);
        QTemporaryDir dir;
        for (int n = 0; n < cases; ++n) {
            const QString path = dir.filePath(QStringLiteral("f%1.csv").arg(n));
            QByteArray log = baseLog(rng, rows);
            mutate(rng, &log);
            QVERIFY(writeBytes(path, log));
            // Two cases in three get a sidecar. Each case has its own path, so no sidecar from an
            // earlier case pairs with a later log.
            if (rng.bounded(3) != 0)
                QVERIFY(writeBytes(path + ".info", sidecarFor(rng)));

            PlayBack playback;
            QVERIFY2(playback.load(path), qPrintable(QStringLiteral("case %1").arg(n)));
            // A row count of -1 is allowed. Both loops then do nothing, because the seek loop also
            // requires a positive count.
            QVERIFY(playback.rowCount() >= -1);
            QStringList inOrder;
            for (int r = 0; r < playback.rowCount(); ++r) {
                inOrder.append(digest(playback, playback.current()));
                playback.execOp(PlayBack::StepForward, 0);
            }
            // After stepping past the last row, no jobs remain.
            QVERIFY(playback.current().isEmpty());
            for (int k = 0; k < 60 && playback.rowCount() > 0; ++k) {
                const int r = int(rng.bounded(playback.rowCount()));
                const QString got = digest(playback, playback.seek(r));
                // A seek must give the same digest, including status and problem, as the ordered
                // pass.
                QVERIFY2(got == inOrder.at(r), qPrintable(QStringLiteral("case %1 row %2").arg(n).arg(r)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestCsvFuzz)
#include "tst_csvfuzz.moc"
