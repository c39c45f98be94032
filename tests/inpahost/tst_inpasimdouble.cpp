// One simulator definition, two back ends: the script runs once against the simulator and once
// against the EDIABAS API test double loaded with the same file, through the host's Real EDIABAS
// functions. Screen and published jobs must match, except in the rows that differ by design.
#include "apidouble.h"
#include "ediabas/ediabasapi.h"
#include "inpahost/realhostfunctions.h"
#include "simfixture.h"

#include <QTest>

namespace {

const QByteArray kDefinition = R"({
  "meta": {"sgbd": "D_MOTOR"},
  "jobs": {
    "STATUS": {"sets": 2,
      "results": {"I": {"type": "int", "value": -41}, "R": {"type": "real", "value": 812.5},
                  "T": {"type": "text", "value": "abc"}, "B": {"type": "bool", "value": true}},
      "resultsBySet": {"2": {"I": {"type": "int", "value": 7}, "R": {"type": "real", "value": 0.25},
                             "T": {"value": "second"}},
                       "x": {"Z": {"value": "zero"}}}}
  },
  "systemResults": {"SYS": {"value": "sys"}}
})";

struct Outcome
{
    QStringList screen;
    QStringList jobs;
};

Outcome run(const QStringList &calls, bool real)
{
    SimFixture s;
    loadDefinition(s.sim, kDefinition);
    QStringList script = calls;
    for (int g = 0; g < 12; ++g)
        script << QStringLiteral("text i%1 i0 G%1").arg(g);
    Inpa::VM &vm = s.load({script});
    if (real)
        InpaReal::registerRealHostFunctions(vm);
    s.f.run();
    s.collector.flush();
    Outcome out;
    if (!s.f.errors.isEmpty())
        out.screen << s.f.errors;
    for (int row = 0; row < 12; ++row)
        out.screen << QStringLiteral("%1: %2").arg(row).arg(s.f.ui.rowText(row).trimmed());
    out.jobs = s.observer.shown();
    return out;
}

} // namespace

class TestInpaSimDouble : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        const QString path = m_dir.filePath(QStringLiteral("sim.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kDefinition);
        file.close();
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
        QVERIFY(ApiDouble::setSimulator(path));
        QVERIFY(apiInit());
    }

    void cleanupTestCase() { apiEnd(); }

    void refusedDefinitionKeepsTheScript()
    {
        QVERIFY(!ApiDouble::setSimulator(m_dir.filePath(QStringLiteral("missing.json"))));
        apiJob("D", "STATUS", "", "");
        quint16 sets = 0;
        QVERIFY(apiResultSets(&sets));
        QCOMPARE(sets, quint16(2));
        QCOMPARE(apiState(), 1);
    }

    void sameAnswers_data()
    {
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("same");

        using L = QStringList;
        const QString job = QStringLiteral("INPAapiJob tD tSTATUS tA t");
        QTest::newRow("before any job")
            << L{"INP1apiInit g7", "INP1apiState g4", "INP1apiErrorCode g5"} << true;
        QTest::newRow("set 1 readers") << L{job,
                                            "INPAapiResultText g0 tI i1 t",
                                            "INPAapiResultText g1 tR i1 t",
                                            "INPAapiResultText g2 tT i1 t",
                                            "INPAapiResultInt g4 tI i1",
                                            "INPAapiResultAnalog g10 tR i1",
                                            "INPAapiResultDigital g7 tI i2",
                                            "INPAapiResultSets g5",
                                            "INP1apiState g6",
                                            "INP1apiErrorCode g6",
                                            "INPAapiEnd"}
                                       << true;
        QTest::newRow("set 2 readers") << L{job,
                                            "INPAapiResultText g0 tT i2 t",
                                            "INPAapiResultInt g4 tI i2",
                                            "INPAapiResultAnalog g10 tR i2",
                                            "INP1apiResultText g7 g1 tT i2 t",
                                            "INP1apiResultInt g8 g5 tI i2",
                                            "INP1apiResultReal g9 g11 tR i2"}
                                       << true;
        QTest::newRow("missing result") << L{job,
                                             "INPAapiResultText g0 tMISSING i1 t",
                                             "INPAapiResultAnalog g10 tMISSING i1",
                                             "INP1apiResultText g7 g1 tMISSING i1 t",
                                             "INP1apiResultReal g8 g11 tMISSING i1",
                                             "INPAapiResultText g2 tT i3 t"}
                                        << true;
        QTest::newRow("unknown job") << L{"INPAapiJob tD tNOPE t t",      "INP1apiState g4",
                                          "INP1apiErrorCode g5",          "INP1apiErrorText g0",
                                          "INPAapiResultSets g6",         "INP1apiResultSets g7 g6",
                                          "INPAapiResultText g1 tT i1 t", "INPAapiEnd"}
                                     << true;
        QTest::newRow("INP1 jobs") << L{"INP1apiJob tD tSTATUS t t", "INP1apiResultInt g7 g4 tI i1",
                                        "INP1apiJob tD tNOPE t t", "INP1apiResultReal g8 g11 tR i1",
                                        "INP1apiEnd"}
                                   << true;
        // By design: the simulator reports "OKAY" where the API has no error text.
        QTest::newRow("error text of a found job") << L{job, "INP1apiErrorText g0"} << false;
        // By design: a bool reads as "TRUE" with type 1; the API gives a byte "1" with type 2.
        QTest::newRow("bool result") << L{job, "INPAapiResultText g0 tB i1 t"} << false;
        // By design: the simulator gives an int read of a missing result the text type (6), as
        // its text read; the host's int readers always give 3. Screens agree, records do not.
        QTest::newRow("int of a missing result") << L{job, "INPAapiResultInt g4 tMISSING i1"} << false;
        // By design: set 0 and the system results are the simulator's alone.
        QTest::newRow("set 0") << L{job, "INPAapiResultText g0 tZ i0 t"} << false;
        QTest::newRow("system result") << L{job, "INPAapiResultText g0 tSYS i1 t"} << false;
        // By design: the double gives the stored text and leaves formats to a real EDIABAS.
        QTest::newRow("format") << L{job, "INPAapiResultText g0 tR i1 t%.2f"} << false;
    }

    void sameAnswers()
    {
        QFETCH(QStringList, calls);
        QFETCH(bool, same);
        const Outcome simulated = run(calls, false);
        const Outcome real = run(calls, true);
        if (same) {
            QCOMPARE(simulated.screen, real.screen);
            QCOMPARE(simulated.jobs, real.jobs);
        } else {
            QVERIFY2(simulated.screen != real.screen || simulated.jobs != real.jobs,
                     qPrintable(simulated.screen.join(QLatin1String(" | "))));
        }
    }
};

QTEST_GUILESS_MAIN(TestInpaSimDouble)
#include "tst_inpasimdouble.moc"
