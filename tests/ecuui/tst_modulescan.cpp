// The module scan: group discovery, the scan through the test double, the settings entry and the
// exports, read back by independent parsers.
#include "base/colorcontrast.h"
#include "ecucatalogue.h"
#include "ecutoolfixture.h"
#include "jobs/ediabassessionclaim.h"

#include <QProgressBar>
#include <QSignalSpy>
#include <QTableWidget>

using namespace EcuTool;

// Registers the scripted job type with Qt's meta-type system, which QTest::addColumn<ApiDoubleJob>
// and QFETCH in the reasons test need in order to store and read it from row data.
Q_DECLARE_METATYPE(ApiDoubleJob)

namespace {

// Receives the module scan's "Open Job List" like the main window does.
class JobListTarget : public QObject
{
    Q_OBJECT
signals:
    // The window test spies on this signal, and after a double-click on a present row it expects
    // exactly one emission carrying that module's variant (MSV70), not its group name.
    void ecuDetected(const QString &ecu);
};

// Gathers the text of column c for every row, top to bottom; each cell in that column must have an
// item, because item() is dereferenced without a check.
QStringList column(QTableWidget *table, int c)
{
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r)
        out << table->item(r, c)->text();
    return out;
}

// [modulescan] discovered as Python reads it: the INI value (quoted by the settings writer like a
// JSON string) and then the JSON array; "grp=variant" per module.
QString savedByPython(const QString &ini)
{
    // The script remembers the last section header it saw and keeps the last discovered= line
    // inside [modulescan]; it unwraps the value once more with json.loads only if it starts with a
    // quote, then parses the array and prints grp=variant/prg per module, for example
    // "D_MOTOR=MSV70/msv70.prg G_MOTOR=GW1/" where GW1 has no program file.
    return python(QStringLiteral("import json, sys\n"
                                 "raw = None\n"
                                 "section = ''\n"
                                 "for line in open(sys.argv[1], encoding='utf-8'):\n"
                                 "    line = line.rstrip('\\n')\n"
                                 "    if line.startswith('['): section = line\n"
                                 "    elif section == '[modulescan]' and line.startswith('discovered='):\n"
                                 "        raw = line[len('discovered='):]\n"
                                 "value = json.loads(raw) if raw.startswith('\"') else raw\n"
                                 "print(' '.join(m['grp'] + '=' + m['variant'] + '/' + m['prg'] for m in "
                                 "json.loads(value)))\n"),
                  {ini});
}

} // namespace

// One EcuCatalogue is shared by every test: initTestCase fills it once, and each scan test then
// only scripts what the API double answers for each group.
class TestModuleScan : public QObject
{
    Q_OBJECT
    EcuCatalogue m_catalogue;

    QString ecuFile(const QString &name) const { return m_catalogue.path("ecu/" + name); }

private slots:
    // Writes every catalogue file before enter() is called, then points EDIABAS at the double and
    // uses fast polling, so the timeout tests finish well within their 20 s waits.
    void initTestCase()
    {
        QVERIFY(m_catalogue.build());
        PrgWriter msv;
        msv.addJob("INITIALISIERUNG");
        // The info text holds quotes and a second line; the scan is expected to keep only the
        // first line, with its newline, as the description, and the table later shows it without
        // the newline.
        msv.setInfoText("ECU:Engine MSV70, Siemens \"6 cyl\"\nORIGIN:fixture\n");
        QVERIFY(msv.write(ecuFile("MSV70.prg")));
        // The mixed-case names and extensions check that discovery matches .grp in any case and
        // upper-cases the group name (d_dsc.GRP becomes D_DSC).
        for (const char *grp : {"D_MOTOR.grp", "d_dsc.GRP", "G_MOTOR.grp"})
            QVERIFY(m_catalogue.write("ecu/" + QString::fromLatin1(grp), "group file\n"));
        // Carries the D_ prefix but not the .grp extension, so discovery must leave it out.
        QVERIFY(m_catalogue.write("ecu/D_NOTES.txt", "not a group\n"));
        QVERIFY(m_catalogue.enter());
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
        EdiabasPolling::setPacing(fastPacing());
    }

    // Every test, including those that cancel or time out, must leave the EDIABAS session claim
    // released.
    void cleanup() { QVERIFY(!EdiabasSessionClaim::isClaimed()); }

    void discovery()
    {
        // The expected list is sorted, upper-cased and stripped of its extension, and D_NOTES is
        // absent.
        QCOMPARE(ModuleScanner::discoverGrpFiles(), (QStringList{"D_DSC", "D_MOTOR", "G_MOTOR"}));
    }

    // Rows cover case-insensitive lookup of known groups, and the prefix fallbacks for unknown
    // names: D_ gives diagnostic, G_ (also g_) gives gateway, and anything else gives unknown.
    void categories_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("category");
        QTest::newRow("engine") << "D_MOTOR"
                                << "engine";
        QTest::newRow("lower case") << "d_dsc"
                                    << "chassis";
        QTest::newRow("gearbox, not engine") << "D_MSS5X"
                                             << "transmission";
        QTest::newRow("last entry") << "D_GS19"
                                    << "transmission";
        QTest::newRow("unknown D_") << "D_FOO"
                                    << "diagnostic";
        QTest::newRow("unknown G_") << "g_foo"
                                    << "gateway";
        QTest::newRow("other") << "XYZ"
                               << "unknown";
    }

    void categories()
    {
        QFETCH(QString, group);
        QFETCH(QString, category);
        QCOMPARE(ModuleScanner::categoryForGroup(group), category);
    }

    // Each reason of an absent module, and what a present one carries.
    void reasons_data()
    {
        // motor is the scripted D_MOTOR job, status is the last progress text expected for
        // D_MOTOR, and reason is the expected error text, where empty means the module counts as
        // present.
        QTest::addColumn<ApiDoubleJob>("motor");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason");
        // A lower-case key and a value padded with spaces and a tab still give the variant MSV70,
        // so the key is matched without regard to case and the value is trimmed.
        QTest::newRow("present") << job("D_MOTOR", {{"variante", "  MSV70 \t"}}) << "Found: MSV70"
                                 << "";
        // A variant made only of blanks counts as missing.
        QTest::newRow("no variant") << job("D_MOTOR", {{"VARIANTE", "  "}}) << "No VARIANTE"
                                    << "No VARIANTE";
        ApiDoubleJob error = job("D_MOTOR");
        error.state = 3;
        error.errorText = "IFH-0009: NO RESPONSE FROM CONTROLUNIT";
        QTest::newRow("error text") << error << "IFH-0009: NO RESPONSE FROM CONTROLUNIT"
                                    << "IFH-0009: NO RESPONSE FROM CONTROLUNIT";
        // The previous row already holds its own copy of the job, so clearing the text affects
        // only the next row, whose state 3 has no text and is reported as "EDIABAS error 3".
        error.errorText.clear();
        QTest::newRow("error without text") << error << "EDIABAS error 3"
                                            << "EDIABAS error 3";
        ApiDoubleJob busy = job("D_MOTOR");
        busy.busyForever = true;
        QTest::newRow("timeout") << busy << "Timeout"
                                 << "Timeout";
    }

    void reasons()
    {
        QFETCH(ApiDoubleJob, motor);
        QFETCH(QString, status);
        QFETCH(QString, reason);
        // D_DSC gets two result sets; the variant from the later set, DSC8_LATER, is expected.
        // G_MOTOR is not scripted and ends as "No VARIANTE".
        ApiDoubleJob dsc = job("D_DSC", {{"VARIANTE", "DSC8"}});
        dsc.sets.append({{"VARIANTE", 6, "DSC8_LATER"}}); // the last one wins
        script({dsc, motor});
        ModuleScanner scanner;
        QSignalSpy progress(&scanner, &ModuleScanner::progress);
        QSignalSpy found(&scanner, &ModuleScanner::moduleFound);
        QSignalSpy finished(&scanner, &ModuleScanner::scanFinished);
        QVERIFY(scanner.startScan());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        // Each discovered group is queried with exactly one INITIALISIERUNG job, in discovery
        // order.
        QCOMPARE(apiJobs(), (QStringList{"D_DSC INITIALISIERUNG", "D_MOTOR INITIALISIERUNG",
                                         "G_MOTOR INITIALISIERUNG"}));
        QCOMPARE(found.size(), 3);
        // Reads the ModuleInfo carried as the first argument of the i-th moduleFound emission.
        const auto info = [&](int i) { return found.at(i).first().value<ModuleInfo>(); };
        QCOMPARE(info(0).variant, QStringLiteral("DSC8_LATER"));
        QCOMPARE(info(0).category, QStringLiteral("chassis"));
        // A variant without a matching program file leaves prgFile empty, while MSV70 is expected
        // to resolve to the lower-case msv70.prg.
        QVERIFY(info(0).prgFile.isEmpty()); // no dsc8_later.prg
        QCOMPARE(info(1).grp, QStringLiteral("D_MOTOR"));
        QCOMPARE(info(1).present, reason.isEmpty());
        QCOMPARE(info(1).error, reason);
        if (reason.isEmpty()) {
            QCOMPARE(info(1).variant, QStringLiteral("MSV70"));
            QCOMPARE(info(1).prgFile, QStringLiteral("msv70.prg"));
            QCOMPARE(info(1).description, QStringLiteral("ECU:Engine MSV70, Siemens \"6 cyl\"\n"));
        }
        QCOMPARE(info(2).error, QStringLiteral("No VARIANTE"));
        QStringList motorStatuses;
        // Progress argument 2 is the group and argument 3 its status; D_MOTOR must report exactly
        // "Querying..." followed by its result.
        for (const QList<QVariant> &p : progress)
            if (p.at(2).toString() == "D_MOTOR")
                motorStatuses << p.at(3).toString();
        QCOMPARE(motorStatuses, (QStringList{"Querying...", status}));
        const QList<QVariant> end = finished.first();
        // The scanFinished arguments are the found count, the number of modules queried and the
        // cancelled flag: D_DSC is always found, so the count is 2 when D_MOTOR is present and 1
        // otherwise.
        QCOMPARE(end.at(0).toInt(), reason.isEmpty() ? 2 : 1);
        QCOMPARE(end.at(1).toInt(), 3);
        QCOMPARE(end.at(2).toBool(), false);
        // The session is ended after the scan, even after a timeout.
        QCOMPARE(ApiDouble::trace().last(), QStringLiteral("apiEnd"));
    }

    // Poll 101 breaks the job off.
    void timeoutAfter101Polls()
    {
        ApiDoubleJob busy = job("D_DSC");
        busy.busyForever = true;
        script({busy});
        ModuleScanner scanner;
        QSignalSpy finished(&scanner, &ModuleScanner::scanFinished);
        QVERIFY(scanner.startScan());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        const QStringList calls = ApiDouble::calls();
        // QStringList::indexOf with a regular expression needs a whole-entry match, so ".* apiJob"
        // finds the entry that ends in " apiJob"; filter() matches anywhere, hence the $ anchor on
        // apiState.
        const qsizetype job = calls.indexOf(QRegularExpression(".* apiJob"));
        const qsizetype brk = calls.indexOf(QRegularExpression(".* apiBreak"));
        QVERIFY(job >= 0 && brk > job);
        // Between submitting the job and breaking it off, exactly 102 apiState calls are expected.
        QCOMPARE(calls.mid(job + 1, brk - job - 1).filter(QRegularExpression(" apiState$")).size(), 1 + 101);
    }

    void cancelWhilePolling()
    {
        ApiDoubleJob busy = job("D_DSC");
        busy.busyForever = true;
        script({busy});
        ModuleScanner scanner;
        QSignalSpy found(&scanner, &ModuleScanner::moduleFound);
        QSignalSpy finished(&scanner, &ModuleScanner::scanFinished);
        EdiabasPolling::Pacing slow = fastPacing();
        // At 20 ms per poll, reaching poll 101 takes about two seconds, which leaves the cancel
        // time to land while the job is still polling.
        slow.pollMs = 20; // far from the 101st poll when cancelled
        EdiabasPolling::setPacing(slow);
        QVERIFY(scanner.startScan());
        // Waiting for the single job submission makes sure the cancel arrives while that job is
        // being polled.
        QTRY_VERIFY_WITH_TIMEOUT(apiJobs().size() == 1, 20000);
        QVERIFY(!scanner.startScan()); // one at a time
        scanner.cancel();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        // Fast pacing is restored before the checks, because a failing QCOMPARE returns at once
        // and would otherwise leave slow polling for the tests that follow.
        EdiabasPolling::setPacing(fastPacing());
        // No module found, one module queried, and the cancelled flag is set.
        QCOMPARE(finished.first(), (QList<QVariant>{0, 1, true}));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().first().value<ModuleInfo>().error, QStringLiteral("Cancelled"));
        // No group after the cancelled one is queried.
        QCOMPARE(apiJobs().size(), 1);
    }

    // After two scans the settings entry lists every present group once, with its latest result.
    void settingsEntryAfterTwoScans()
    {
        ModuleScanner scanner;
        QSignalSpy finished(&scanner, &ModuleScanner::scanFinished);
        // First scan: D_DSC and D_MOTOR are present and G_MOTOR is absent. Second scan: D_DSC is
        // absent and D_MOTOR and G_MOTOR are present. Only the second scan's present groups
        // remain, and D_MOTOR appears only once.
        script({job("D_DSC", {{"VARIANTE", "DSC8"}}), job("D_MOTOR", {{"VARIANTE", "MSV70"}})});
        QVERIFY(scanner.startScan());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        script({job("D_MOTOR", {{"VARIANTE", "MSV70"}}), job("G_MOTOR", {{"VARIANTE", "GW1"}})});
        QVERIFY(scanner.startScan());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20000);
        QCOMPARE(savedByPython(AppSettings::instance().fileName()),
                 QStringLiteral("D_MOTOR=MSV70/msv70.prg G_MOTOR=GW1/"));
    }

    void windowListsAndExports()
    {
        script({job("D_DSC", {{"VARIANTE", "DSC8"}}), job("D_MOTOR", {{"VARIANTE", "MSV70"}})});
        JobListTarget target;
        QSignalSpy opened(&target, &JobListTarget::ecuDetected);
        ModuleScanWindow w(&target);
        // runScan returns the window's final status text: 2 of the 3 groups answered with a
        // variant.
        QCOMPARE(runScan(w), QStringLiteral("Scan complete. 2 of 3 modules found."));
        auto *table = w.findChild<QTableWidget *>("moduleTable");
        QCOMPARE(column(table, 1), (QStringList{"D_DSC", "D_MOTOR", "G_MOTOR"}));
        // Column 1 holds the group, column 3 the presence and column 4 the first line of the
        // description without its trailing newline.
        QCOMPARE(column(table, 3), (QStringList{"Present", "Present", "Not present"}));
        QCOMPARE(column(table, 4), (QStringList{"", "ECU:Engine MSV70, Siemens \"6 cyl\"", ""}));
        // The status text colour of each row must reach the kText contrast ratio against both the
        // base and the alternate-base row colours.
        for (int r = 0; r < table->rowCount(); ++r) {
            const QColor text = table->item(r, 3)->foreground().color();
            for (QPalette::ColorRole role : {QPalette::Base, QPalette::AlternateBase})
                QVERIFY(ColorContrast::ratio(text, table->palette().color(role)) >= ColorContrast::kText);
        }
        QVERIFY(w.findChild<QPushButton *>("exportButton")->isEnabled());
        // The progress bar ends at the number of modules queried.
        QCOMPARE(w.findChild<QProgressBar *>("progressBar")->value(), 3);

        // Only a present module opens its job list.
        table->setCurrentCell(2, 0);
        emit table->cellDoubleClicked(2, 0);
        QCOMPARE(opened.size(), 0);
        table->setCurrentCell(1, 0);
        emit table->cellDoubleClicked(1, 0);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toString(), QStringLiteral("MSV70"));

        // JSON and CSV, read back by Python.
        const QString json = m_catalogue.path("modules.JSON");
        const QString csv = m_catalogue.path("modules.csv");
        QString error;
        QVERIFY2(w.exportTo(json, &error), qPrintable(error));
        QVERIFY2(w.exportTo(csv, &error), qPrintable(error));
        // One Python start for both files.
        QCOMPARE(
            python("import csv, json, sys\n"
                   "print(' '.join('%s:%s:%s:%s' % (m['grp'], m['present'], m['prgFile'], m['category']) "
                   "for m in json.load(open(sys.argv[1], encoding='utf-8'))))\n"
                   "rows = list(csv.reader(open(sys.argv[2], newline='', encoding='utf-8')))\n"
                   "print(len(rows), set(len(r) for r in rows), repr(rows[2][4]), rows[3][3], rows[0][5])",
                   {json, csv}),
            QStringLiteral("D_DSC:True::chassis D_MOTOR:True:msv70.prg:engine G_MOTOR:False::gateway\n"
                           "4 {6} 'ECU:Engine MSV70, Siemens \"6 cyl\"\\n' No PRG"));
    }

    void unwritableExport()
    {
        script({job("D_DSC", {{"VARIANTE", "DSC8"}})});
        ModuleScanWindow w(nullptr);
        runScan(w);
        QString error;
        const QString path = m_catalogue.path("no/such/folder/modules.csv");
        // The folder does not exist, so the export fails, and its error text must name the path
        // with the platform's native separators.
        QVERIFY(!w.exportTo(path, &error));
        QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
    }
};

QTEST_MAIN(TestModuleScan)
#include "tst_modulescan.moc"
