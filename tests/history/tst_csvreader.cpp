// Record index and cell splitting of CSVReader.
#include "csvfixtures.h"
#include "history/csvreader.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace CsvFixtures;

namespace {

// Tests CSVReader's record index and cell splitting on small files in a temporary directory, and
// its random access, progress reporting and cancelling on large generated ones. After load,
// lineCount counts records with the heading as record 0, and recordCells from the fixtures returns
// one record's cells by index. readFirstLine and readLine return raw row text, readLine counting
// from the first row after the heading. The expected records pin down the quoting rules: a quoted
// field may span line breaks, doubled quotes unescape, and a quote that cannot close sensibly ends
// at its line.
QList<QStringList> allRecords(CSVReader &reader)
{
    QList<QStringList> records;
    for (int r = 0; r < reader.lineCount(); ++r)
        records.append(recordCells(reader, r));
    return records;
}

// A string with no '|' gives one cell, so cells("") is the single empty cell an empty line reads
// as.
QStringList cells(const char *joined)
{
    return QString::fromUtf8(joined).split(QLatin1Char('|'));
}

} // namespace

class TestCsvReader : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // Every call writes the same log.csv in m_dir, so each content replaces the one before.
    QString file(const QByteArray &content)
    {
        const QString path = m_dir.filePath(QStringLiteral("log.csv"));
        writeBytes(path, content);
        return path;
    }

private slots:
    // Records as lists of cells ("|" joins them in the table).
    void records_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QList<QStringList>>("expected");
        // CRLF line ends are stripped from the cells.
        QTest::newRow("header and three rows")
            << QByteArray("time;a\r\n1;2\r\n3;4\r\n5;6\r\n")
            << QList<QStringList>{cells("time|a"), cells("1|2"), cells("3|4"), cells("5|6")};
        QTest::newRow("last line without line feed")
            << QByteArray("time;a\n1;2\n3;4")
            << QList<QStringList>{cells("time|a"), cells("1|2"), cells("3|4")};
        QTest::newRow("quoted separator, doubled quote")
            << QByteArray("t;a;b\r\n1;\"x;y\";\"say \"\"hi\"\"\"\r\n")
            << QList<QStringList>{cells("t|a|b"), cells("1|x;y|say \"hi\"")};
        // A line break inside quotes stays in the cell, CR included, and the record still counts
        // once.
        QTest::newRow("quoted line break is one record")
            << QByteArray("t;a;b\r\n1;\"x\r\ny\";2\r\n3;4;5\r\n")
            << QList<QStringList>{cells("t|a|b"), cells("1|x\r\ny|2"), cells("3|4|5")};
        // A quote that does not close on its line is dropped, and its record ends at the line
        // break with the ';' kept as text; the later quoted y reads normally.
        QTest::newRow("stray quote ends at its line")
            << QByteArray("t;a;b\n1;\"x;2\n3;4;5\n6;\"y\";7\n")
            << QList<QStringList>{cells("t|a|b"), cells("1|x;2"), cells("3|4|5"), cells("6|y|7")};
        QTest::newRow("stray quote that never closes")
            << QByteArray("t;a;b\n1;\"x;2\n3;4;5\n")
            << QList<QStringList>{cells("t|a|b"), cells("1|x;2"), cells("3|4|5")};
        // A quote that does not open a cell is an ordinary character.
        QTest::newRow("quote inside a cell is a character")
            << QByteArray("t;a\n1;5\"\n") << QList<QStringList>{cells("t|a"), cells("1|5\"")};
        // An empty line is a record of one empty cell, and trailing separators give empty cells.
        QTest::newRow("empty cells and line")
            << QByteArray("t;a;b\n1;;\n\n2;3;4\n")
            << QList<QStringList>{cells("t|a|b"), cells("1||"), cells(""), cells("2|3|4")};
        // Without a BOM these bytes read as Latin-1.
        QTest::newRow("latin-1 bytes") << QByteArray("time;\xD6ltemp [\xB0"
                                                     "C]\n1;2\n")
                                       << QList<QStringList>{cells("time|Öltemp [°C]"), cells("1|2")};
        // The BOM selects UTF-8 and is not part of the first cell.
        QTest::newRow("utf-8 after a BOM") << QByteArray("\xEF\xBB\xBFtime;\xC3\x96l\n1;2\n")
                                           << QList<QStringList>{cells("time|Öl"), cells("1|2")};
        // A NUL and the inner quote stay in the first cell; the quote opening the third cell never
        // closes, so that cell ends empty at the line break and the next row is unaffected.
        QTest::newRow("binary garbage line")
            << QByteArray("t;a\n1;2\n") + QByteArray("\x01\x00\xff\"\x7f;;\"\n", 9) + "3;4\n"
            << QList<QStringList>{
                   cells("t|a"),
                   cells("1|2"),
                   {QString::fromLatin1("\x01\x00\xff\"\x7f", 5), QString(), QStringLiteral("")},
                   cells("3|4")};
        // An empty file gives no records and an empty heading.
        QTest::newRow("empty file") << QByteArray() << QList<QStringList>{};
        // The heading honours quoted line breaks as rows do.
        QTest::newRow("quoted line break in a middle heading")
            << QByteArray("time;\"a\r\nb\";c\r\n1;2;3\r\n4;5;6\r\n")
            << QList<QStringList>{cells("time|a\r\nb|c"), cells("1|2|3"), cells("4|5|6")};
        // A heading field may span several lines and hold doubled quotes.
        QTest::newRow("quoted line breaks in the last heading")
            << QByteArray("time;a;\"b [\n\"\"u\"\"\n]\"\r\n1;2;3\r\n")
            << QList<QStringList>{cells("time|a|b [\n\"u\"\n]"), cells("1|2|3")};
        QTest::newRow("quoted line breaks in heading and row")
            << QByteArray("t;\"a\nb\"\n1;\"x\ny\"\n2;3\n")
            << QList<QStringList>{cells("t|a\nb"), cells("1|x\ny"), cells("2|3")};
        QTest::newRow("heading alone with a quoted line break")
            << QByteArray("time;\"a\nb\"\n") << QList<QStringList>{cells("time|a\nb")};
        // A stray quote in the heading ends at its line, as in a row: its close is followed by
        // other text, or the closed heading has other fields than the row after it.
        QTest::newRow("stray heading quote, text after its close")
            << QByteArray("time;\"a;b\n1;\"x\"y;3\n")
            << QList<QStringList>{cells("time|a;b"), cells("1|xy|3")};
        // Read as quoted, the heading would close at 3" with two fields against the next row's
        // three, so it ends at its first line and the quote in 3" stays a character.
        QTest::newRow("stray heading quote, closed in a row of other width")
            << QByteArray("time;\"a;b\n1;2;3\"\n4;5;6\n")
            << QList<QStringList>{cells("time|a;b"), cells("1|2|3\""), cells("4|5|6")};
    }
    void records()
    {
        QFETCH(QByteArray, content);
        QFETCH(QList<QStringList>, expected);
        CSVReader reader;
        QVERIFY(reader.load(file(content)));
        QCOMPARE(reader.lineCount(), expected.size());
        QCOMPARE(allRecords(reader), expected);
        // headerFields equals record 0, or an empty list for an empty file.
        QCOMPARE(reader.headerFields(), expected.value(0));
    }

    void readLineOfRows()
    {
        CSVReader reader;
        QVERIFY(reader.load(file("time;a\r\n1;\"x\ny\"\r\n3;4\r\n5;6")));
        QCOMPARE(reader.lineCount(), 4);
        // The heading's raw text without its line end.
        QCOMPARE(reader.readFirstLine(), QStringLiteral("time;a"));
        // Quotes and the inner line break stay in the raw text; only the record's own CRLF is
        // removed.
        QCOMPARE(reader.readLine(0), QStringLiteral("1;\"x\ny\""));
        QCOMPARE(reader.readLine(2), QStringLiteral("5;6"));
        // Index 3 is past the three rows and -1 is before them; both give an empty string.
        QCOMPARE(reader.readLine(3), QString());
        QCOMPARE(reader.readLine(-1), QString());
        // Reading backwards and then repeating a read still give the same text.
        QCOMPARE(reader.readLine(1), QStringLiteral("3;4")); // backwards
        QCOMPARE(reader.readLine(1), QStringLiteral("3;4")); // the same again
    }

    void overlongRecordIsSkipped()
    {
        QByteArray content("t;a\n1;2\n");
        // One record longer than CsvScanner::MaxRecordBytes by 100 bytes.
        content += QByteArray(CsvScanner::MaxRecordBytes + 100, 'x') + "\n3;4\n";
        CSVReader reader;
        QVERIFY(reader.load(file(content)));
        // The overlong record still counts as one record, shown as the single cell <overlong>, and
        // the records after it read normally.
        QCOMPARE(allRecords(reader),
                 (QList<QStringList>{cells("t|a"), cells("1|2"), cells("<overlong>"), cells("3|4")}));
    }

    void missingFile()
    {
        CSVReader reader;
        QVERIFY(!reader.load(m_dir.filePath(QStringLiteral("none.csv"))));
        QVERIFY(!reader.errorString().isEmpty());
        // A failed load leaves an empty index, so reads return empty strings.
        QCOMPARE(reader.lineCount(), 0);
        QCOMPARE(reader.readLine(0), QString());
    }

    // Far more rows than one checkpoint holds, some spanning lines: any order of reads
    // gives what the sequential read gives.
    void randomAccessMatchesSequential()
    {
        QByteArray content("time;a;b\r\n");
        // Three checkpoint spans plus 77 rows, so reads land in several checkpoints and in the
        // partial last one; every 97th row has a quoted line break and every 101st a stray quote,
        // row 0 both.
        for (int i = 0; i < 3 * int(CSVReader::CheckpointEvery) + 77; ++i) {
            content += QByteArray::number(i) + ';';
            content += i % 97 == 0 ? QByteArray("\"line\r\nbreak\"") : QByteArray::number(i * 3);
            content += i % 101 == 0 ? ";\"stray\r\n" : ";x\r\n";
        }
        const QString path = file(content);
        CSVReader sequential;
        QVERIFY(sequential.load(path));
        // The reference is read record by record in ascending order.
        const QList<QStringList> expected = allRecords(sequential);

        CSVReader reader;
        QVERIFY(reader.load(path));
        QCOMPARE(reader.lineCount(), expected.size());
        // A fixed seed makes the 2000 reads the same on every run.
        QRandomGenerator rng(4711);
        for (int n = 0; n < 2000; ++n) {
            const int r = int(rng.bounded(reader.lineCount()));
            QCOMPARE(recordCells(reader, r), expected.at(r));
        }
    }

    void progressAndCancel()
    {
        QByteArray content("time;a\n");
        const QByteArray row(100, '1');
        // Rows of 103 bytes are added until the file reaches 20 MiB.
        while (content.size() < 20 << 20)
            content += "1;" + row + '\n';
        const QString path = file(content);

        QList<qint64> seen;
        CSVReader::LoadOptions options;
        const qint64 size = content.size();
        // Only reports made against the full file size are kept.
        options.progress = [&seen, size](qint64 done, qint64 total) {
            if (total == size)
                seen.append(done);
        };
        CSVReader reader;
        QVERIFY(reader.load(path, options));
        // There must be at least two reports, non-decreasing and ending at the file size.
        QVERIFY(seen.size() >= 2);
        QCOMPARE(seen.last(), qint64(content.size()));
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));

        // The flag is already set when load starts, so load must fail with the cancel message.
        std::atomic<bool> cancel{true};
        options.progress = {};
        options.cancel = &cancel;
        CSVReader cancelled;
        QVERIFY(!cancelled.load(path, options));
        QCOMPARE(cancelled.errorString(), QStringLiteral("Loading was cancelled."));
    }
};

QTEST_GUILESS_MAIN(TestCsvReader)
#include "tst_csvreader.moc"
