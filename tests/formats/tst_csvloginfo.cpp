/*
 * Checks the CSV log sidecar. CsvLogFormat::infoDocument writes an XML info document from a start
 * time, options and columns, given either as job results or as plotted lines; readInfo parses such
 * a document from a QIODevice into an Info holding start, time mode, separator and columns; and
 * writeInfo stores it beside a csv file. Round-trip rows write a document and read it back through
 * an in-memory buffer, comparing each column flattened to a pipe-joined string. Fixed bytes pin
 * down the plotted-line form, and damaged rows show how far reading gets and when it reports an
 * error.
 */
#include "formats/csvlogformat.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds one logged column from ECU, job and result names. The display name falls back to the
// result name, so column("D_EGS", "GEAR", "GANG") displays GANG, and an empty virtual name leaves
// the job name to be read back.
CJobResultPair column(const QByteArray &ecu, const QByteArray &job, const QByteArray &result,
                      const QByteArray &display = {}, const QByteArray &virtualName = {})
{
    CJob j(ecu, job);
    j.virtualName = virtualName;
    CJobResultPair pair(j, result);
    pair.resultDisplayName = display.isEmpty() ? result : display;
    return pair;
}

// Parses a document held in memory. It is taken by value because QBuffer needs a pointer to a
// modifiable QByteArray, which lives until the function returns.
CsvLogFormat::Info read(QByteArray document)
{
    QBuffer buffer(&document);
    buffer.open(QIODevice::ReadOnly);
    return CsvLogFormat::readInfo(&buffer);
}

// "number|ecu|jobname|virtualname|resultname|unit" per column.
QStringList columnTexts(const CsvLogFormat::Info &info)
{
    QStringList out;
    // An empty field stays empty, so "2|D_EGS|GEAR||GANG|" has no virtual name and no unit.
    for (const CsvLogFormat::Info::Column &c : info.columns)
        out << QStringList{QString::number(c.number), c.ecu, c.jobName, c.virtualName, c.resultName, c.unit}
                   .join(QLatin1Char('|'));
    return out;
}

} // namespace

// Lets QTest carry column lists as row data.
Q_DECLARE_METATYPE(QList<CJobResultPair>)

class TestCsvLogInfo : public QObject
{
    Q_OBJECT
private slots:
    // The sidecar the logger writes reads back whole.
    void roundTrip_data()
    {
        // On reading, a set virtual name appears in both the job and the virtual field, as in
        // "1|D_MOTOR|ENGINE|ENGINE|Drehzahl <&>|", and the display name comes back as the result
        // name, with markup characters intact.
        QTest::addColumn<QList<CJobResultPair>>("columns");
        QTest::addColumn<int>("timeMode");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no columns") << QList<CJobResultPair>{} << 0 << ";" << QStringList{};
        QTest::newRow("two jobs, tab")
            << QList<CJobResultPair>{column("D_MOTOR", "STATUS", "RPM", "Drehzahl <&>", "ENGINE"),
                                     column("D_EGS", "GEAR", "GANG")}
            << 2 << "\t" << QStringList{"1|D_MOTOR|ENGINE|ENGINE|Drehzahl <&>|", "2|D_EGS|GEAR||GANG|"};
        QTest::newRow("comma, clock time, non-ASCII")
            << QList<CJobResultPair>{column("DME", "STATUS", "T", QByteArray("Temp \xe2\x86\x92 out"))} << 1
            << "," << QStringList{QString::fromUtf8("1|DME|STATUS||Temp \xe2\x86\x92 out|")};
        // Control characters are dropped when writing, so "a", U+0001, "b" reads back as "ab".
        QTest::newRow("control characters dropped") << QList<CJobResultPair>{column("DME", "STATUS", "T",
                                                                                    QByteArray("a\x01"
                                                                                               "b"))}
                                                    << 3 << ";" << QStringList{"1|DME|STATUS||ab|"};
        // An XML reader turns a CR written as it is into a LF.
        QTest::newRow("line ends kept")
            << QList<CJobResultPair>{column("D\rM", "ST\r\nATUS", "T", "a\r\nb\rc\nd\r", "V\r1")} << 0 << ";"
            << QStringList{"1|D\rM|V\r1|V\r1|a\r\nb\rc\nd\r|"};
    }
    // The time mode is stored as given and the separator as its first character. Each document
    // holds one separator element, so separatorElements is 1 in every row.
    void roundTrip()
    {
        QFETCH(QList<CJobResultPair>, columns);
        QFETCH(int, timeMode);
        QFETCH(QString, separator);
        QFETCH(QStringList, expected);
        CsvLogOptions options;
        options.timeMode = timeMode;
        options.separator = separator.at(0);
        // A fixed millisecond value that must come back exactly.
        const qint64 start = 1765375509042;
        const CsvLogFormat::Info info = read(CsvLogFormat::infoDocument(start, options, columns));
        QCOMPARE(info.error, QString());
        QCOMPARE(info.startMs, start);
        QCOMPARE(info.timeMode, timeMode);
        QCOMPARE(info.separatorElements, 1);
        QCOMPARE(info.separatorText, separator);
        QCOMPARE(columnTexts(info), expected);
    }

    // The sidecar of an exported plot: its bytes as they were written before the plot export took
    // its writer from here, and what a reader finds in it.
    void plottedLines_data()
    {
        // Each row gives the plotted line names and units, the exact columns block expected in the
        // document, and the columns read back. In this form only number, resultname and unit are
        // written, the unit only when not empty. Lone surrogates and U+FFFE are removed, so "A",
        // U+D800, "B" becomes AB.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("units");
        QTest::addColumn<QByteArray>("columns");
        QTest::addColumn<QStringList>("readBack");
        QTest::newRow("no lines") << QStringList{} << QStringList{} << QByteArray() << QStringList{};
        QTest::newRow("unit, markup, non-ASCII and a control character")
            << QStringList{QString::fromUtf8("Drehzahl <&> \xe2\x86\x92"), QStringLiteral("A\x01"
                                                                                          "B")}
            << QStringList{QStringLiteral("1/min"), QString()}
            << QByteArray("        <columns>\n"
                          "            <column>\n"
                          "                <number>1</number>\n"
                          "                <resultname>Drehzahl &lt;&amp;&gt; \xe2\x86\x92</resultname>\n"
                          "                <unit>1/min</unit>\n"
                          "            </column>\n"
                          "            <column>\n"
                          "                <number>2</number>\n"
                          "                <resultname>AB</resultname>\n"
                          "            </column>\n"
                          "        </columns>\n")
            << QStringList{QString::fromUtf8("1||||Drehzahl <&> \xe2\x86\x92|1/min"), "2||||AB|"};
        // A lone surrogate made the writer emit broken markup; no reader took the file.
        QTest::newRow("lone surrogates and non-characters")
            << QStringList{QString(QStringLiteral("A") + QChar(0xD800) + QStringLiteral("B")),
                           QString(QStringLiteral("C") + QChar(0xFFFE) + QChar(0xDC00))}
            << QStringList{QString(QChar(0xDC00) + QStringLiteral("V")), QString()}
            << QByteArray("        <columns>\n"
                          "            <column>\n"
                          "                <number>1</number>\n"
                          "                <resultname>AB</resultname>\n"
                          "                <unit>V</unit>\n"
                          "            </column>\n"
                          "            <column>\n"
                          "                <number>2</number>\n"
                          "                <resultname>C</resultname>\n"
                          "            </column>\n"
                          "        </columns>\n")
            << QStringList{"1||||AB|V", "2||||C|"};
        // A CR is written as &#13; so that a reader keeps it, while LF is written raw, and
        // "a\r\nb\nc" reads back unchanged.
        QTest::newRow("line ends") << QStringList{QStringLiteral("a\r\nb\nc")}
                                   << QStringList{QStringLiteral("\r%\r")}
                                   << QByteArray("        <columns>\n"
                                                 "            <column>\n"
                                                 "                <number>1</number>\n"
                                                 "                <resultname>a&#13;\nb\nc</resultname>\n"
                                                 "                <unit>&#13;%&#13;</unit>\n"
                                                 "            </column>\n"
                                                 "        </columns>\n")
                                   << QStringList{"1||||a\r\nb\nc|\r%\r"};
    }
    // Every line gets an ECU, but this form leaves it out, so it reads back empty.
    void plottedLines()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, units);
        QFETCH(QByteArray, columns);
        QFETCH(QStringList, readBack);
        QList<CsvLogFormat::InfoColumn> lines;
        for (qsizetype i = 0; i < names.size(); ++i) {
            CsvLogFormat::InfoColumn line;
            line.ecu = QStringLiteral("left out");
            line.resultName = names.at(i);
            line.unit = units.at(i);
            lines.append(line);
        }
        // Built from a local date and time, so the startdate line below matches on any time zone.
        const qint64 start = QDateTime(QDate(2026, 12, 10), QTime(14, 5, 9, 42)).toMSecsSinceEpoch();
        const QByteArray document =
            CsvLogFormat::infoDocument(start, CsvLogFormat::ElapsedSeconds, QLatin1Char(','), lines,
                                       CsvLogFormat::ColumnForm::PlottedLine);
        // The whole document is pinned byte for byte, with four-space indentation and LF line
        // ends, so any change in how the writer formats it fails here.
        const QByteArray expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<CSVFile>\n"
                                    "    <info>\n"
                                    "        <starttime>" +
                                    QByteArray::number(start) +
                                    "</starttime>\n"
                                    "        <startdate>2026-12-10 14:05:09.042</startdate>\n"
                                    "        <timeformat>4</timeformat>\n"
                                    "        <CSVSeparator><![CDATA[,]]></CSVSeparator>\n" +
                                    columns +
                                    "    </info>\n"
                                    "</CSVFile>\n";
        QCOMPARE(document, expected);
        const CsvLogFormat::Info info = read(document);
        QCOMPARE(info.error, QString());
        QCOMPARE(info.startMs, start);
        QCOMPARE(info.timeMode, int(CsvLogFormat::ElapsedSeconds));
        QCOMPARE(info.separatorText, QStringLiteral(","));
        QCOMPARE(columnTexts(info), readBack);
    }

    // The sidecar lands beside the log whole, or not at all with the reason.
    void writeInfo()
    {
        // writeInfo stores the document at the csv path plus ".info", byte for byte, and fails
        // with an error when the folder is missing.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString csv = dir.filePath(QStringLiteral("run.csv"));
        // Start time 5, default options and no columns.
        const QByteArray document = CsvLogFormat::infoDocument(5, CsvLogOptions(), {});
        QString error;
        QVERIFY(CsvLogFormat::writeInfo(csv, document, &error));
        QFile written(csv + QStringLiteral(".info"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), document);
        QVERIFY(!CsvLogFormat::writeInfo(dir.filePath(QStringLiteral("missing/run.csv")), document, &error));
        QVERIFY(!error.isEmpty());
        // Never a sidecar no reader takes.
        const QString broken = dir.filePath(QStringLiteral("broken.csv"));
        // The control character makes the document invalid XML, so it is refused with that reason
        // and no .info file appears.
        QVERIFY(!CsvLogFormat::writeInfo(broken, "<CSVFile>\x01</CSVFile>", &error));
        QVERIFY2(error.startsWith(QLatin1String("the info document would not be read back: not valid XML")),
                 qPrintable(error));
        QVERIFY(!QFile::exists(broken + QStringLiteral(".info")));
        // Nor a separator that XML cannot hold.
        CsvLogOptions options;
        // A control character as separator is reported with a message naming the three accepted
        // separators.
        options.separator = QChar(0x01);
        QCOMPARE(CsvLogFormat::optionsProblem(options),
                 QStringLiteral("The column separator must be \";\", \",\" or Tab."));
    }

    // Damaged or older sidecars: read as far as they parse, never a column cut short.
    void damaged_data()
    {
        // Each row gives the expected start, time mode, count of separator elements, columns, and
        // whether an error is set. A value of -1 marks a start or time mode that was absent or not
        // usable.
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<int>("timeMode");
        QTest::addColumn<int>("separators");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("error");
        // Shared prefix with start 5, time mode 0 and one separator, left open inside the columns
        // element.
        const QByteArray head = "<CSVFile><info><starttime>5</starttime><timeformat>0</timeformat>"
                                "<CSVSeparator>;</CSVSeparator><columns>";
        // Column 1 is complete and kept, column 2 ends mid-tag and is dropped, and the broken XML
        // sets an error.
        QTest::newRow("cut inside a column")
            << head + "<column><number>1</number><resultname>A</resultname></column>"
                      "<column><number>2</number><resultname>B</resu"
            << qint64(5) << 0 << 1 << QStringList{"1||||A|"} << true;
        // An empty document yields no values and an error.
        QTest::newRow("empty file") << QByteArray() << qint64(-1) << -1 << 0 << QStringList{} << true;
        // Non-numeric values leave -1 but set no error.
        QTest::newRow("no numbers in start and format")
            << QByteArray(
                   "<CSVFile><info><starttime>x</starttime><timeformat>?</timeformat></info></CSVFile>")
            << qint64(-1) << -1 << 0 << QStringList{} << false;
        // A negative start is treated like a missing one: -1, with no error.
        QTest::newRow("negative start time")
            << QByteArray("<CSVFile><info><starttime>-4</starttime></info></CSVFile>") << qint64(-1) << -1
            << 0 << QStringList{} << false;
        // Number 0 is kept, " 3 " is read as 3, and the virtualjob element fills the virtual name.
        QTest::newRow("older names, unit, number zero kept for the reader")
            << head + "<column><number>0</number><resultname>Z</resultname></column>"
                      "<column><number> 3 </number><ecu>E</ecu><jobname>J</jobname><virtualjob>V</virtualjob>"
                      "<resultname>R</resultname><unit>rpm</unit></column></columns></info></CSVFile>"
            << qint64(5) << 0 << 1 << QStringList{"0||||Z|", "3|E|J|V|R|rpm"} << false;
        // Both separator elements are counted, even though no separator text is checked.
        QTest::newRow("two separators")
            << QByteArray("<CSVFile><CSVSeparator>;</CSVSeparator><CSVSeparator>,</CSVSeparator></CSVFile>")
            << qint64(-1) << -1 << 2 << QStringList{} << false;
    }
    void damaged()
    {
        QFETCH(QByteArray, document);
        QFETCH(qint64, startMs);
        QFETCH(int, timeMode);
        QFETCH(int, separators);
        QFETCH(QStringList, expected);
        QFETCH(bool, error);
        const CsvLogFormat::Info info = read(document);
        QCOMPARE(info.startMs, startMs);
        QCOMPARE(info.timeMode, timeMode);
        QCOMPARE(info.separatorElements, separators);
        QCOMPARE(columnTexts(info), expected);
        // Only whether an error is set is compared, not its wording.
        QCOMPARE(!info.error.isEmpty(), error);
    }
};

QTEST_GUILESS_MAIN(TestCsvLogInfo)
#include "tst_csvloginfo.moc"
