// Seeded fuzz of the translation table converter: whatever the table holds, the catalogue has the
// header once and one entry per usable line, in order; a key defined twice for one type fails the
// table and leaves the old catalogue as it was. Also run under AddressSanitizer and
// UndefinedBehaviorSanitizer (tst_translationfuzz_asan).
#include "filemutator.h"

#include "app/bivtopoconverter.h"

#include <QFile>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Four seed tables. The first has quotes, a blank line, a two-field line, backslashes and a CRLF
// ending. The second has non-ASCII UTF-8 text and an empty key. The third has one key under two
// types and an empty translation. The fourth repeats a key under one type, so it must fail.
const QList<QByteArray> Seeds = {
    "STATUS_X\tRES_L\tSays \"hi\"\tignored\n\nONLY\tTWO\nC:\\PATH\\\tJOB_\"S\tback\\slash\\\r\n",
    "A\tJOB_S\tAlpha\nB\tJOB_S\tStra\xc3\x9f"
    "e\nC\tRES_S\t\xc3\xa4\n\tRES_L\tempty key\n",
    "STATUS_RPM\tRES_S\tDrehzahl\nSTATUS_RPM\tRES_L\tEngine speed\nSTAT_A[1]\tRES_S\t\n",
    "A\tJOB_S\tAlpha\nA\tJOB_S\tTwice\n",
};

// Returns true only if the file opened and every byte was written. Truncating stops a shorter
// round from keeping the tail of the previous one.
bool put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// An unopenable file reads as "<missing>", so a vanished target never matches the old catalogue.
QByteArray get(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

struct Expected
{
    QList<QByteArray> msgids; // as written: escaped, in order
    // Set once any type and key pair appears a second time.
    bool duplicate = false;
};

// The table as the converter must read it, worked out here on its own.
Expected expectedEntries(const QByteArray &table)
{
    Expected out;
    // Invalid UTF-8 bytes become replacement characters rather than stopping the decode.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(table);
    QSet<QString> seen;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // A CRLF line counts the same as an LF line.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QStringList fields = line.split(QLatin1Char('\t'));
        // Skips blank lines, lines with fewer than three fields ("ONLY\tTWO") and lines with an
        // empty key ("\tRES_L\tempty key").
        if (line.isEmpty() || fields.size() < 3 || fields.at(0).isEmpty())
            continue;
        // Type and key are joined by a unit separator. "STATUS_RPM" under RES_S and under RES_L
        // are then two ids, not a duplicate.
        const QString id = fields.at(1) + QLatin1Char('\x1f') + fields.at(0);
        if (seen.contains(id))
            out.duplicate = true;
        seen.insert(id);
        // Uses the converter's own escaping, so only the selection and order of entries are
        // checked here.
        out.msgids.append("msgid \"" + BivToPoConverter::escaped(fields.at(0)).toUtf8() + "\"");
    }
    return out;
}

} // namespace

class TestTranslationFuzz : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void converter_data()
    {
        QTest::addColumn<int>("seed");
        for (int i = 0; i < Seeds.size(); ++i)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(i))) << i;
    }
    void converter()
    {
        QFETCH(int, seed);
        // Each row gets a fixed seed (row 0 gives 5, row 1 gives 31342), so a failing round can be
        // replayed.
        FileMutator fuzz(quint32(seed) * 31337u + 5u);
        const QString table = m_dir.filePath(QStringLiteral("jobs_all_de_DE.txt"));
        const QString target = m_dir.filePath(QStringLiteral("jobs_all_de_DE.po"));
        const QByteArray old = "old catalogue";
        const int cases = FileMutator::cases(150);
        for (int round = 0; round < cases; ++round) {
            // Each round mutates the row's seed table, and the whole seed list is also handed to
            // the mutator.
            const QByteArray bytes = fuzz.mutate(Seeds.at(seed), Seeds);
            QVERIFY(put(table, bytes));
            // The target is reset every round, so the duplicate case can demand it is left byte
            // for byte.
            QVERIFY(put(target, old));
            const Expected expected = expectedEntries(bytes);
            BivToPoConverter converter;
            const bool converted = converter.convert(table, target);
            if (expected.duplicate) {
                // The input is percent-encoded so that binary bytes print legibly on failure.
                QVERIFY2(!converted, bytes.toPercentEncoding().constData());
                QVERIFY(converter.errorString().contains(QStringLiteral("duplicate key")));
                QCOMPARE(get(target), old);
                continue;
            }
            QVERIFY2(converted, qPrintable(converter.errorString()));
            const QByteArray po = get(target);
            QList<QByteArray> msgids;
            for (const QByteArray &line : po.split('\n')) {
                if (line.startsWith("msgid "))
                    msgids.append(line);
            }
            QVERIFY(!msgids.isEmpty());
            // The first msgid must be the empty header entry. The rest must equal the expected
            // keys, in order.
            QCOMPARE(msgids.takeFirst(), QByteArray("msgid \"\""));
            QCOMPARE(msgids, expected.msgids);
        }
    }
};

QTEST_GUILESS_MAIN(TestTranslationFuzz)
#include "tst_translationfuzz.moc"
