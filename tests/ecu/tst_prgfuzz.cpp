// Truncated and randomly corrupted ECU files: the reader must stop at the end of the
// data, never read outside its buffers and never produce more than the file holds.
// KORVU_FUZZ_CASES raises the number of cases (run it so under AddressSanitizer);
// KORVU_FUZZ_SEED picks another seed.
#include "ecu/prgreader.h"
#include "ecu/prgutils.h"
#include "ecu/prgwriter.h"
#include "testutil.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {
// An intact file built by PrgWriter that every case copies. It has tables with empty cells, a
// header-only one-column table and a 1100-byte cell, five jobs including one padded with spaces,
// and an info text with one job description.
QByteArray baseFile()
{
    PrgWriter w;
    w.addTable("T1", {{"A", "B"}, {"1", "one"}, {"2", ""}, {"", "three"}});
    w.addTable("T2", {{"ONLY"}});
    w.addTable("T3", {{"X", "Y", "Z"}, {QByteArray(1100, 'x'), "y", "z"}});
    for (const char *name : {"IDENT", " PADDED ", "FS_LESEN", "STATUS", "MW_LESEN"})
        w.addJob(name);
    w.setInfoText("ECU:fuzz\nJOBNAME:IDENT\nJOBCOMMENT:c\nARG:A\nARGTYPE:int\nARGCOMMENT:x\n"
                  "RESULT:R\nRESULTTYPE:string\nRESULTCOMMENT:y\n");
    return w.build();
}

// Falls back when the variable is unset or not an integer, which qEnvironmentVariableIntValue
// reports through ok.
int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

// Chooses evenly among four kinds of word: a fixed edge value, a value at most 7 below the file
// size, a value in 0..size, or any 32-bit value. For a 5000-byte copy the second kind gives 4993
// to 5000.
qint32 interestingWord(QRandomGenerator &rng, qint64 size)
{
    static const qint32 values[] = {0, 1, -1, -2, 0x7fffffff, qint32(0x80000000), 0x40000000, 0xffff};
    switch (rng.bounded(4)) {
    case 0:
        return values[rng.bounded(int(std::size(values)))];
    case 1:
        return qint32(size) - qint32(rng.bounded(8));
    case 2:
        return qint32(rng.bounded(qint32(size + 1)));
    default:
        return qint32(rng.generate());
    }
}

// One damaged copy of the file: cut, bytes flipped, or a word overwritten, sometimes several.
QByteArray mutate(const QByteArray &good, QRandomGenerator &rng)
{
    QByteArray b = good;
    const int steps = 1 + rng.bounded(3);
    // Stops early once the bytes are empty, since every step draws a position below b.size().
    for (int s = 0; s < steps && !b.isEmpty(); ++s) {
        switch (rng.bounded(4)) {
        case 0:
            // A length below the current size, so a cut always removes at least one byte.
            b.truncate(rng.bounded(int(b.size())));
            break;
        case 1:
            for (int i = 0, n = 1 + rng.bounded(16); i < n; ++i)
                b[rng.bounded(int(b.size()))] = char(rng.bounded(256));
            break;
        case 2: {
            // A header word or a directory count, where damage hurts most.
            static const int header[] = {PrgWriter::kTableDirWord, PrgWriter::kJobDirWord,
                                         PrgWriter::kInfoWord};
            // Starts at one of the header words. Half the time it follows that word as an offset,
            // plus 0 to 199 bytes, into the block it points to, but only when four bytes still fit
            // there.
            int pos = header[rng.bounded(3)];
            if (rng.bounded(2) && b.size() >= pos + 4) {
                const qint64 target = qint64(PrgWriter::readPlainWord(b, pos)) + rng.bounded(200);
                if (target >= 0 && target + 4 <= b.size())
                    pos = int(target);
            }
            // Every write checks that all four bytes lie inside the copy.
            if (b.size() >= pos + 4)
                PrgWriter::putPlainWord(b, pos, interestingWord(rng, b.size()));
            break;
        }
        default:
            if (b.size() >= 4) {
                // bounded(size - 3) gives 0..size-4, so the word ends inside the copy. It is
                // written either XOR-coded or plain, the two word forms the readers meet.
                const int pos = rng.bounded(int(b.size()) - 3);
                if (rng.bounded(2))
                    PrgWriter::putXorWord(b, pos, interestingWord(rng, b.size()));
                else
                    PrgWriter::putPlainWord(b, pos, interestingWord(rng, b.size()));
            }
            break;
        }
    }
    return b;
}
} // namespace

class TestPrgFuzz : public QObject
{
    Q_OBJECT

private slots:
    void corruptedInMemory()
    {
        const QByteArray good = baseFile();
        const quint32 seed = quint32(envInt("KORVU_FUZZ_SEED", 20260609));
        const int cases = envInt("KORVU_FUZZ_CASES", 4000);
        QRandomGenerator rng(seed);
        int damaged = 0;
        for (int c = 0; c < cases; ++c) {
            QByteArray bytes = mutate(good, rng);
            QBuffer buffer(&bytes);
            QVERIFY(buffer.open(QIODevice::ReadOnly));
            const qint64 size = bytes.size();
            PrgReader reader(&buffer);
            // Each read's result is folded into allOk; any failure marks the copy as damaged.
            bool allOk = true;

            QList<PrgReader::TableEntry> tables;
            allOk &= reader.readTableDirectory(tables);
            // At most one table entry per 80 bytes of input may come back, whatever count the
            // damaged directory claims.
            QVERIFY2(tables.size() * 80 <= size, qPrintable(QStringLiteral("case %1").arg(c)));
            // std::as_const keeps the range-for from detaching the list; only the first eight
            // tables are read.
            for (const PrgReader::TableEntry &t : std::as_const(tables).mid(0, 8)) {
                QByteArray content;
                allOk &= reader.readTableContent(t, content);
                QVERIFY2(content.size() <= size, qPrintable(QStringLiteral("case %1").arg(c)));
            }
            QList<PrgReader::JobEntry> jobs;
            allOk &= reader.readJobDirectory(jobs);
            QVERIFY(jobs.size() * 68 <= size);
            // Each job's code offset must point inside the copy.
            for (const PrgReader::JobEntry &j : std::as_const(jobs))
                QVERIFY(j.codeOffset >= 0 && j.codeOffset < size);

            QByteArray info;
            const PrgReader::Info state = reader.readInfoText(info);
            // Only Info::Error counts as a failure; the other states readInfoText returns don't.
            allOk &= state != PrgReader::Info::Error;
            QVERIFY(info.size() <= size);
            const auto descriptions = PrgReader::parseJobDescriptions(info);
            QVERIFY(descriptions.size() <= info.size());
            QByteArray line;
            // Only the size of the first line is checked, not the call's result.
            reader.readInfoFirstLine(line);
            QVERIFY(line.size() <= size);
            // A failed read must leave an error message behind.
            if (!allOk) {
                ++damaged;
                QVERIFY(!reader.errorString().isEmpty());
            }
        }
        qInfo("seed %u: %d of %d damaged copies detected", seed, damaged, cases);
        // The mutations must really reach the checks, not only harmless bytes.
        QVERIFY2(damaged > cases / 4,
                 qPrintable(QStringLiteral("%1 of %2 detected").arg(damaged).arg(cases)));
    }

    // The same through the file functions, which open and close the file each time.
    void corruptedOnDisk()
    {
        QTemporaryDir tmp;
        const QByteArray good = baseFile();
        // Seed plus one, so these copies differ from the in-memory ones.
        QRandomGenerator rng(quint32(envInt("KORVU_FUZZ_SEED", 20260609)) + 1);
        // One twentieth of the cases, at least one: 200 with the default of 4000.
        const int cases = qMax(1, envInt("KORVU_FUZZ_CASES", 4000) / 20);
        const QString file = QStringLiteral("FUZZ.prg");
        for (int c = 0; c < cases; ++c) {
            const QByteArray bytes = mutate(good, rng);
            QVERIFY(TestUtil::writeFile(tmp.filePath(file), bytes));
            for (const QString &t : PRGUtils::listTables(tmp.path(), file)) {
                if (const auto table = PRGUtils::readTable(tmp.path(), file, t))
                    QVERIFY(table->content().size() <= bytes.size());
            }
            // At most one job entry per 68 bytes of input.
            QVERIFY(PRGUtils::listJobEntries(tmp.path(), file).size() * 68 <= bytes.size());
            QVERIFY(PRGUtils::readDescription(tmp.path(), file).size() <= bytes.size());
            QVERIFY(PRGUtils::readEcuDescription(tmp.path(), file).size() <= bytes.size());
            // The result isn't checked; the call only has to return.
            PRGUtils::readJobDescriptions(tmp.path(), file);
        }
    }
};

QTEST_GUILESS_MAIN(TestPrgFuzz)
#include "tst_prgfuzz.moc"
