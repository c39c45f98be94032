// Raw serial replies decoded through the built-in ECU data tables into "real" results.
#include "jobs/cjob.h"
#include "jobs/ecudataresponse.h"
#include "jobs/ecudatasolver.h"
#include "jobs/ecudatatable.h"
#include "logcapture.h"
#include "testutil.h"

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>

namespace {

// A message of n bytes counting up from 0x10, with chosen bytes set.
QByteArray message(int n, const QList<QPair<int, quint8>> &set = {})
{
    // Positions in set must lie below n, since they are written through operator[] after the
    // count-up fill. Unset bytes keep 0x10 + index, so message(6) reads 10 11 12 13 14 15 in hex,
    // and a row reading byte 5 sees 0x15 unless set overrides it.
    QByteArray m(n, '\0');
    for (int i = 0; i < n; ++i)
        m[i] = char(0x10 + i);
    // Pairs are written in list order, so if a position repeats, the later value wins.
    for (const auto &[pos, value] : set)
        m[pos] = char(value);
    return m;
}

// The returned pointer owns the response. Callers that write *response(data) rely on the temporary
// living until the end of that full expression, so a reference used across statements needs the
// pointer held, as singleValue does.
std::unique_ptr<EcuDataResponse> response(const QByteArray &data)
{
    auto r = std::make_unique<EcuDataResponse>();
    r->setData(data);
    return r;
}

// Result names in the job's order, so a QCOMPARE against an expected list checks ordering as well
// as membership.
QStringList names(const CJob &job)
{
    QStringList list;
    for (const CJobResult &r : job.results)
        list << QString::fromUtf8(r.name);
    return list;
}

} // namespace

// One EcuDataSolver is shared by all slots. QTest runs initTestCase first, which loads the tables
// once from the temporary ecudata folder; every data-driven slot then reads those same tables.
class TestEcuDataSolver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void singleValue_data();
    void singleValue();
    void builtInTables_data();
    void builtInTables();
    void rowsOutsideTheMessageAreSkipped();
    void ignitionFlags_data();
    void ignitionFlags();
    void decimalCommaWhateverTheLocale();

private:
    // Holds the ecudata folder. It is removed when the test object is destroyed, which happens
    // after cleanupTestCase has moved the working directory back.
    QTemporaryDir m_dir;
    // Working directory from before initTestCase, put back in cleanupTestCase.
    QString m_oldCwd;
    // Loaded once in initTestCase; every slot decodes against the same five tables.
    EcuDataSolver m_solver;
};

void TestEcuDataSolver::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The files are written empty because the folder only decides which tables load. The rows come
    // from the built-in texts, as the decoded values in builtInTables show. The entry with the
    // .txt ending still counts.
    for (const char *entry : {"BMSS501_DATATABLE", "MRMA24_DATATABLE", "D73N57C0_DATATABLE.txt",
                              "DM528DS0_DATATABLE", "MS410DS1_DATATABLE"})
        QVERIFY(TestUtil::writeFile(m_dir.filePath(QStringLiteral("ecudata/") + entry), {}));
    m_oldCwd = QDir::currentPath();
    // The tables are placed under the working directory, so it must be switched before loadTables
    // runs.
    QVERIFY(QDir::setCurrent(m_dir.path()));
    QVERIFY(m_solver.loadTables());
    // Five entries, one per file written above, including the .txt one.
    QCOMPARE(m_solver.tables().size(), 5);
}

void TestEcuDataSolver::cleanupTestCase()
{
    // Restores the directory saved in initTestCase before m_dir is removed along with the test
    // object.
    QDir::setCurrent(m_oldCwd);
}

void TestEcuDataSolver::singleValue_data()
{
    // Each row gives one table row's cells as text (data type, byte offset, FACT_A, FACT_B), the
    // reply bytes, and the expected value and its text. The numbers follow raw * FACT_A + FACT_B,
    // where raw is read at the byte offset in the way the data type selects.
    QTest::addColumn<QString>("dataType");
    QTest::addColumn<QString>("byte");
    QTest::addColumn<QString>("factA");
    QTest::addColumn<QString>("factB");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    // Byte 5 is 0x9A = 154, and 154 * 0.08139 = 12.53406. Here FACT_A uses a decimal comma.
    QTest::newRow("BATT") << "2"
                          << "5"
                          << "0,08139"
                          << "0" << message(6, {{5, 0x9A}}) << 12.53406 << "1.253406E+01";
    // Byte 10 is 0x64 = 100, and 100 * 1 - 48 = 52.
    QTest::newRow("x_TIA") << "2"
                           << "10"
                           << "1"
                           << "-48" << message(11, {{10, 0x64}}) << 52.0 << "5.200000E+01";
    // Type 5 takes bytes 5 and 6 high byte first: 0x0C80 = 3200, and 3200 * 0.5 = 1600.
    QTest::newRow("DREHZAHL") << "5"
                              << "5"
                              << "0.5"
                              << "0" << message(8, {{5, 0x0C}, {6, 0x80}}) << 1600.0 << "1.600000E+03";
    // Type 7 reads the same byte order but signed, so 0xFF38 is -200.
    QTest::newRow("type 7") << "7"
                            << "0"
                            << "1"
                            << "0" << QByteArray("\xFF\x38", 2) << -200.0 << "-2.000000E+02";
    // Type 4 reads the low byte first and signed: 38 FF forms 0xFF38, again -200.
    QTest::newRow("type 4") << "4"
                            << "0"
                            << "1"
                            << "0" << QByteArray("\x38\xFF", 2) << -200.0 << "-2.000000E+02";
    // Type 5 is unsigned, so FF 38 gives 65336 rather than -200.
    QTest::newRow("type 5") << "5"
                            << "0"
                            << "1"
                            << "0" << QByteArray("\xFF\x38", 2) << 65336.0 << "6.533600E+04";
    // Type 3 reads one signed byte, so 0xFF at offset 1 is -1.
    QTest::newRow("type 3") << "3"
                            << "1"
                            << "1"
                            << "0" << QByteArray("\x00\xFF", 2) << -1.0 << "-1.000000E+00";
    // Type 2 reads the same byte unsigned, giving 255.
    QTest::newRow("type 2 high") << "2"
                                 << "1"
                                 << "1"
                                 << "0" << QByteArray("\x00\xFF", 2) << 255.0 << "2.550000E+02";
    // 0x64 = 100, and 100 * 0.3922 = 39.22. The next row repeats this with a point, so both
    // separators must give one result.
    QTest::newRow("comma factor") << "2"
                                  << "0"
                                  << "0,3922"
                                  << "0" << QByteArray("\x64", 1) << 39.22 << "3.922000E+01";
    QTest::newRow("point factor") << "2"
                                  << "0"
                                  << "0.3922"
                                  << "0" << QByteArray("\x64", 1) << 39.22 << "3.922000E+01";
    // A FACT_A that cannot be read as a number counts as 0, leaving only FACT_B: 100 * 0 + 5 = 5.
    QTest::newRow("factor no number") << "2"
                                      << "0"
                                      << "abc"
                                      << "5" << QByteArray("\x64", 1) << 5.0 << "5.000000E+00";
    // A byte cell that is not a number reads offset 0, so the first byte 0x07 is used, not 0x09.
    QTest::newRow("byte no number reads 0") << "2"
                                            << "x"
                                            << "1"
                                            << "0" << QByteArray("\x07\x09", 2) << 7.0 << "7.000000E+00";
    // Type 1 is not decoded, so the value is FACT_B (7) whatever the bytes or FACT_A hold.
    QTest::newRow("unknown type gives FACT_B") << "1"
                                               << "0"
                                               << "3"
                                               << "7" << QByteArray("\x07", 1) << 7.0 << "7.000000E+00";
}

void TestEcuDataSolver::singleValue()
{
    QFETCH(QString, dataType);
    QFETCH(QString, byte);
    QFETCH(QString, factA);
    QFETCH(QString, factB);
    QFETCH(QByteArray, data);
    QFETCH(double, value);
    QFETCH(QString, text);

    // Only the cells the solver reads are set. As the checks below show, jobName becomes the
    // result name, meas the unit and anz the display format.
    ResultInfoRow row;
    row.name = QStringLiteral("ROW");
    row.dataType = dataType;
    row.byte = byte;
    row.factA = factA;
    row.factB = factB;
    row.jobName = QStringLiteral("STATUS_X");
    row.anz = QStringLiteral("3.2");
    row.meas = QStringLiteral("V");
    // The response is held in owned because r is used by two separate calls.
    const auto owned = response(data);
    const EcuDataResponse &r = *owned;
    // getSingleResult returns the bare number. solveResults below wraps the same decoding in a
    // CJobResult.
    QVERIFY(qAbs(m_solver.getSingleResult(row, r) - value) < 1e-9);

    // A fresh job is used, so after one solveResults call it holds exactly the row just decoded.
    CJob job("X_SERIAL", "J");
    m_solver.solveResults(job, row, r);
    QCOMPARE(job.resultCount(), 1);
    const CJobResult res = job.resultAt(0);
    // The text uses exponent form with six digits after a point, e.g. 12.53406 gives 1.253406E+01.
    QCOMPARE(res.valueText, text);
    QCOMPARE(res.name, QByteArray("STATUS_X"));
    QCOMPARE(res.displayName, QByteArray("STATUS_X")); // no LNAME: the name
    QCOMPARE(res.type, QByteArray("real"));
    QCOMPARE(res.format, int(FormatReal));
    QCOMPARE(res.unit, QByteArray("V"));
    QCOMPARE(res.displayFormat, QByteArray("3.2"));
}

void TestEcuDataSolver::builtInTables_data()
{
    // Each row names the ECU and request telegram, the reply, whether a table and telegram match,
    // the expected result names in order, and one result index with its expected value. An index
    // of -1 skips the value check, and an empty list skips the name check.
    QTest::addColumn<QByteArray>("ecu");
    QTest::addColumn<QByteArray>("telegram");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("checked");
    QTest::addColumn<double>("value");

    const QStringList bms{"STATUS_MOTORDREHZAHL",
                          "STATUS_GESCHWINDIGKEIT",
                          "STATUS_DK_POTI",
                          "STATUS_XQSOLL",
                          "STATUS_AN_LUFTTEMPERATUR",
                          "STATUS_MOTORTEMPERATUR_MWB",
                          "STATUS_OEL_TEMPERATUR",
                          "STATUS_ZUENDWINKEL",
                          "STATUS_T_EINSPRITZ1",
                          "STATUS_T_EINSPRITZ2",
                          "STATUS_EVANOS",
                          "STATUS_EVANOS_SOLL",
                          "STATUS_AVANOS",
                          "STATUS_AVANOS_SOLL",
                          "STATUS_AUSBLEND",
                          "STATUS_UBATT",
                          "STATUS_INT",
                          "STATUS_INT2",
                          "STATUS_LA_REGLER1",
                          "STATUS_LA_REGLER2",
                          "STATUS_KLOPF_1",
                          "STATUS_KLOPF_2",
                          "STATUS_KLOPF_3",
                          "STATUS_KLOPF_4",
                          "STATUS_KLOPF_5",
                          "STATUS_KLOPF_6",
                          "STATUS_TL"};
    // Byte 7 set to 200 feeds STATUS_DK_POTI, which is result 2: 200 * 0.3922 = 78.44.
    QTest::newRow("BMSS501 42 bytes") << QByteArray("BMSS501_SERIAL") << QByteArray("12050B03")
                                      << message(42, {{7, 200}}) << true << bms << 2 << 200 * 0.3922;
    const QStringList mrma{"STATUS_UBATT",
                           "STATUS_AN_TEMPERATUR_VOLT",
                           "STATUS_AN_TEMPERATUR_RAW",
                           "STATUS_AN_LUFTTEMPERATUR_VOLT",
                           "STATUS_AN_LUFTTEMPERATUR_RAW",
                           "STATUS_LAMBDA",
                           "STATUS_DK",
                           "STATUS_LUFTDRUCK",
                           "STATUS_DREHZAHL",
                           "STATUS_EINSPRITZZEIT",
                           "STATUS_ZUENDWINKEL"};
    // Result 0, STATUS_UBATT, reads byte 5 as in the BATT case: 154 * 0.08139 = 12.53406.
    QTest::newRow("MRMA24") << QByteArray("MRMA24_SERIAL") << QByteArray("8212F321A1")
                            << message(15, {{5, 0x9A}}) << true << mrma << 0 << 12.53406;
    // Two-byte words at 5, 7, 9 and 11 all fit in 14 bytes. Bytes 5 and 6, set to 0C 80, give
    // result 0 the value 1600.
    QTest::newRow("D73 four words") << QByteArray("D73N57C0_SERIAL")
                                    << QByteArray("8412F12C10188107090500076D")
                                    << message(14, {{5, 0x0C}, {6, 0x80}}) << true
                                    << QStringList{"STATUS_MOTORDREHZAHL_IST", "STATUS_LUFT_IST",
                                                   "STATUS_EINSPRITZMENGE_IST", "STATUS_LADEDRUCK_IST"}
                                    << 0 << 1600.0;
    // Names are not compared here; the DM528DS0 branch in builtInTables covers this table.
    QTest::newRow("DM528DS0 bit rows") << QByteArray("DM528DS0_SERIAL") << QByteArray("12050B04")
                                       << message(40) << true << QStringList() << 0 << 0.0;
    // The ECU has a table but this telegram is absent from it, so the call returns false and gives
    // no results.
    QTest::newRow("telegram not in table") << QByteArray("BMSS501_SERIAL") << QByteArray("12050B90")
                                           << message(42) << false << QStringList() << -1 << 0.0;
    // No MS430DS0 table was loaded in initTestCase, so fillJobResults returns false with no
    // results.
    QTest::newRow("no table") << QByteArray("MS430DS0_SERIAL") << QByteArray("12050B03") << message(42)
                              << false << QStringList() << -1 << 0.0;
}

void TestEcuDataSolver::builtInTables()
{
    QFETCH(QByteArray, ecu);
    QFETCH(QByteArray, telegram);
    QFETCH(QByteArray, data);
    QFETCH(bool, found);
    QFETCH(QStringList, names);
    QFETCH(int, checked);
    QFETCH(double, value);

    // Captures the datatable log category so its warnings can be counted below.
    LogCapture log("datatable");
    CJob job(ecu, "STATUS_LESEN");
    job.telegram = telegram;
    // The return value tells whether both table and telegram were found; the decoded results are
    // added to job.
    QCOMPARE(m_solver.fillJobResults(job, *response(data)), found);
    if (!names.isEmpty())
        QCOMPARE(::names(job), names);
    if (checked >= 0) {
        QVERIFY(job.resultCount() > checked);
        QVERIFY(qAbs(job.resultAt(checked).realValue - value) < 1e-9);
    }
    if (!found)
        QCOMPARE(job.resultCount(), 0);
    // Type 1 goes down the same path as the unknown-type case in singleValue, so each value is
    // that row's FACT_B, and result 0 reads 0.0.
    if (ecu.startsWith("DM528DS0")) {
        // The bit rows are not decoded: each warns and still gives a result.
        QVERIFY(job.resultCount() > 0);
        const int warnings = int(log.matching(QStringLiteral("unknown type: 1")).size());
        QVERIFY(warnings > 0);
        QCOMPARE(job.resultAt(0).realValue, 0.0);
    }
}

void TestEcuDataSolver::rowsOutsideTheMessageAreSkipped()
{
    LogCapture log("datatable");
    CJob job("D73N57C0_SERIAL", "J");
    job.telegram = "8412F12C10188107090500076D"; // words at 5, 7, 9 and 11
    // With 10 bytes, the words at 5 and 7 fit (7 + 2 = 9). The words at 9 and 11 would run past
    // the end, so each is skipped with one warning, yet the call still returns true.
    QVERIFY(m_solver.fillJobResults(job, *response(message(10))));
    QCOMPARE(names(job), (QStringList{"STATUS_MOTORDREHZAHL_IST", "STATUS_LUFT_IST"}));
    QCOMPARE(log.matching(QStringLiteral("getSingleResult: dataLen [10] smaller than row byte [9]")).size(),
             1);
    QCOMPARE(log.matching(QStringLiteral("getSingleResult: dataLen [10] smaller than row byte [11]")).size(),
             1);

    // clearResults empties the job, so the count below covers only the next call.
    job.clearResults();
    job.telegram = "8412F12C10076D"; // one word at 5
    // Seven bytes hold the word at 5 exactly (5 + 2 = 7).
    QVERIFY(m_solver.fillJobResults(job, *response(message(7))));
    QCOMPARE(job.resultCount(), 1);
    job.clearResults();
    // Six bytes are one short. The telegram is still found, so the call returns true, but no
    // result is added.
    QVERIFY(m_solver.fillJobResults(job, *response(message(6))));
    QCOMPARE(job.resultCount(), 0);
    // An empty reply behaves the same way: found, but no results.
    QVERIFY(m_solver.fillJobResults(job, *response(QByteArray())));
    QCOMPARE(job.resultCount(), 0);
}

void TestEcuDataSolver::ignitionFlags_data()
{
    // flags lists the expected ZUENDUNG flag values, lowest bit of byte 7 first. tableResults
    // counts the table rows decoded after the flags.
    QTest::addColumn<QByteArray>("ecu");
    QTest::addColumn<QByteArray>("jobName");
    QTest::addColumn<QByteArray>("telegram");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<int>("tableResults");

    // Byte 7 = 0x05 sets bits 0 and 2, read as "101000". The 27 BMSS501 rows follow the flags.
    QTest::newRow("BMSS501 digital") << QByteArray("BMSS501_SERIAL") << QByteArray("STATUS_DIGITAL_LESEN")
                                     << QByteArray("12050B03") << message(42, {{7, 0x05}}) << "101000" << 27;
    // 0x3F sets the six low bits. The flags still appear although this telegram is not in the
    // table, which adds no table rows.
    QTest::newRow("telegram not in table")
        << QByteArray("BMSS501_SERIAL") << QByteArray("STATUS_DIGITAL_LESEN") << QByteArray("12050B90")
        << message(8, {{7, 0x3F}}) << "111111" << 0;
    // Same job and bytes on another ECU give no flags, only that table's four rows.
    QTest::newRow("other ECU") << QByteArray("MS410DS1_SERIAL") << QByteArray("STATUS_DIGITAL_LESEN")
                               << QByteArray("12050B03") << message(42, {{7, 0x05}}) << "" << 4;
    // Same ECU with a different job name gives no flags.
    QTest::newRow("other job") << QByteArray("BMSS501_SERIAL") << QByteArray("STATUS_LESEN")
                               << QByteArray("12050B03") << message(42, {{7, 0x05}}) << "" << 27;
    // Seven bytes stop before byte 7, and the job name differs as well, so there are no flags. Two
    // table rows fit in the seven bytes.
    QTest::newRow("short message") << QByteArray("BMSS501_SERIAL") << QByteArray("STATUS_DIGITAL")
                                   << QByteArray("12050B03") << message(7) << "" << 2;
}

void TestEcuDataSolver::ignitionFlags()
{
    QFETCH(QByteArray, ecu);
    QFETCH(QByteArray, jobName);
    QFETCH(QByteArray, telegram);
    QFETCH(QByteArray, data);
    QFETCH(QString, flags);
    QFETCH(int, tableResults);

    CJob job(ecu, jobName);
    job.telegram = telegram;
    // The return value is ignored because one case has no telegram match yet still expects flags.
    m_solver.fillJobResults(job, *response(data));
    // Flags come first and table rows after them, so the total is their sum and flag k sits at
    // index k.
    QCOMPARE(job.resultCount(), flags.size() + tableResults);
    for (int k = 0; k < flags.size(); ++k) {
        const CJobResult r = job.resultAt(k);
        const int bit = flags.at(k) == u'1' ? 1 : 0;
        // Each flag is named ZUENDUNG<k>_AKTIV, uses that name as its display name, and is typed
        // int with integer format.
        QCOMPARE(r.name, "ZUENDUNG" + QByteArray::number(k) + "_AKTIV");
        QCOMPARE(r.displayName, r.name);
        QCOMPARE(r.type, QByteArray("int"));
        QCOMPARE(r.format, int(FormatInteger));
        QCOMPARE(int(r.intValue), bit);
        QCOMPARE(r.realValue, double(bit));
        QCOMPARE(r.valueText, bit ? QStringLiteral("1.000000E+00") : QStringLiteral("0.000000E+00"));
    }
    // The first entry after the flags must not be another flag, so no more than flags.size() flags
    // were written.
    if (tableResults > 0)
        QCOMPARE(job.resultAt(int(flags.size())).name.startsWith("ZUENDUNG"), false);
}

void TestEcuDataSolver::decimalCommaWhateverTheLocale()
{
    // The test runs with LC_ALL=de_DE.UTF-8 (generated by scripts/setup.sh); the default locale is
    // set to German as well.
    QVERIFY2(std::setlocale(LC_ALL, "de_DE.UTF-8"),
             "the de_DE.UTF-8 locale is missing: run scripts/setup.sh");
    // Confirms the setlocale call reached QLocale::system(), so the checks below run where the
    // system decimal sign is a comma.
    QCOMPARE(QLocale::system().decimalPoint(), QStringLiteral(","));
    // The prior default locale is saved here. The scope guard restores it when the slot returns,
    // including on a failed QCOMPARE.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto restore = qScopeGuard([&] { QLocale::setDefault(before); });

    // parseFactor accepts either a comma or a point as decimal sign, and keeps the minus sign,
    // even under a German default locale.
    QCOMPARE(EcuDataSolver::parseFactor(QStringLiteral("0,25")), 0.25);
    QCOMPARE(EcuDataSolver::parseFactor(QStringLiteral("0.25")), 0.25);
    QCOMPARE(EcuDataSolver::parseFactor(QStringLiteral("-48")), -48.0);

    CJob job("MRMA24_SERIAL", "J");
    job.telegram = "8212F321A1";
    QVERIFY(m_solver.fillJobResults(job, *response(message(15, {{5, 0x9A}}))));
    // The result text keeps a point even under German settings: 154 * 0.08139 gives 1.253406E+01.
    QCOMPARE(job.resultAt(0).valueText, QStringLiteral("1.253406E+01"));
    QCOMPARE(QLocale().language(), QLocale::German); // decoding left the default alone
}

QTEST_GUILESS_MAIN(TestEcuDataSolver)
#include "tst_ecudatasolver.moc"
