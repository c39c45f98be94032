// A script's EDIABAS calls answered by the simulator: job lookups, set precedence, the INP1api
// state and error queries, the readers' values in the script's variables, and the jobs the
// collector publishes.
#include "logcapture.h"
#include "simfixture.h"

#include <QTest>

namespace {

// STATUS_LESEN has three sets, job-wide results and overrides for sets 1 and 2. Its names R and S1
// also appear in systemResults to test precedence. The two FS jobs differ only in F_ORT_NR, 1
// versus 17, so a read shows which job ran.
const QByteArray kDefinition = R"({
  "meta": {"sgbd": "D_MOTOR", "description": "simulated"},
  "jobs": {
    "STATUS_LESEN": {"sets": 3,
      "results": {"R": {"value": "results"}, "REAL": {"type": "real", "value": 812.5},
                  "WORD": {"value": "yes"}, "N": {"type": "int", "value": 41}},
      "resultsBySet": {"1": {"R": {"value": "set1"}, "S1": {"value": "set1"}},
                       "2": {"R": {"value": "set2"}}}},
    "FS_LESEN": {"results": {"F_ORT_NR": {"type": "int", "value": 1}}},
    "FS_LESEN_DETAIL": {"results": {"F_ORT_NR": {"type": "int", "value": 17}}}
  },
  "systemResults": {"R": {"value": "system"}, "S1": {"value": "system"}, "SYS": {"value": "sys"}}
})";

// A script line is a function name followed by arguments tagged by their first letter, as the rows
// use them: "tD" is the text D, "i1" the int 1 and "g0" global variable 0.
const QString kJob = QStringLiteral("INPAapiJob tD tSTATUS_LESEN t t");
const QString kUnknown = QStringLiteral("INPAapiJob tD tNOPE t t");

} // namespace

class TestInpaSimulator : public QObject
{
    Q_OBJECT

private slots:
    // Jobs are the observer's lines: device, job name as spelled, then 0 for a known job or 1 for
    // an unknown one, then each recorded read as name:type code:text:format.
    void script_data()
    {
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("globals"); // "n=text" as the variable reads as text
        QTest::addColumn<QStringList>("jobs");

        using L = QStringList;
        // Lookup is case-sensitive, so "status_lesen" is unknown: 0 sets and ERROR_JOB_NOT_FOUND.
        // It is published under the spelling the script used.
        QTest::newRow("job name case")
            << L{"INPAapiJob tD tstatus_lesen t t", "INPAapiResultSets g4", "INP1apiErrorText g0",
                 "INP1apiErrorCode g5", "INPAapiEnd"}
            << L{"4=0", "0=ERROR_JOB_NOT_FOUND", "5=1"} << L{"D status_lesen 1 []"};
        // After the unknown job, the sets call still returns TRUE but with 0 sets, and R reads
        // empty. The NOPE job has no INPAapiEnd, so it is never published. STATUS_LESEN shows []
        // because sets queries are not recorded.
        QTest::newRow("sets, then unknown job")
            << L{kJob, "INPAapiResultSets g4", kUnknown, "INP1apiResultSets g7 g5",
                 "INPAapiResultText g0 tR i1 t"}
            << L{"4=3", "5=0", "7=TRUE", "0="} << L{"D STATUS_LESEN 0 []"};
        // In set 1, the job-wide "results" win over set 1's own map, which supplies only S1. Set 2
        // uses its own R, and S1, found in neither its map nor results, falls to the system
        // results.
        QTest::newRow("set precedence")
            << L{kJob, "INPAapiResultText g0 tR i1 t", "INPAapiResultText g1 tS1 i1 t",
                 "INPAapiResultText g2 tR i2 t", "INPAapiResultText g3 tS1 i2 t"}
            << L{"0=results", "1=set1", "2=set2", "3=system"} << L{};
        // SYS is found only while a known job is open, even with set 5 of 3 sets. The read before
        // any job has no job to record to. The read on NOPE stays with that unpublished open job.
        QTest::newRow("system result needs a known job")
            << L{"INP1apiResultText g7 g0 tSYS i1 t", kJob, "INP1apiResultText g8 g1 tSYS i5 t", kUnknown,
                 "INP1apiResultText g9 g2 tSYS i1 t"}
            << L{"7=FALSE", "0=", "8=TRUE", "1=sys", "9=FALSE", "2="} << L{"D STATUS_LESEN 0 [SYS:6:sys:]"};
        // The failed read is still recorded, with type 6, empty text and the format "%d".
        // INPAapiEnd publishes the job.
        QTest::newRow("unknown job, then a result")
            << L{kUnknown, "INPAapiResultText g0 tR i1 t%d", "INPAapiEnd"} << L{"0="}
            << L{"D NOPE 1 [R:6::%d]"};
        // "yes" reads as a digital TRUE and is recorded as type 1 with text "1". A missing analog
        // gives 0. The variables show six decimals, while records keep the short text. An int read
        // of REAL records the result's type, 5, with the text "812".
        QTest::newRow("digital and analog")
            << L{kJob,
                 "INPAapiResultDigital g7 tWORD i1",
                 "INPAapiResultAnalog g10 tMISSING i1",
                 "INPAapiResultAnalog g11 tREAL i1",
                 "INPAapiResultInt g4 tREAL i1",
                 "INPAapiEnd"}
            << L{"7=TRUE", "10=0.000000", "11=812.500000", "4=812"}
            << L{"D STATUS_LESEN 0 [WORD:1:1: MISSING:5:0: REAL:5:812.5: REAL:5:812:]"};
        // %.2f applies to the real. %s is refused for the int 41, leaving "41", yet the format is
        // still recorded. %04X gives "0029", since 41 is 0x29.
        QTest::newRow("text formats")
            << L{kJob, "INPAapiResultText g0 tREAL i1 t%.2f", "INPAapiResultText g1 tN i1 t%s",
                 "INP1apiResultText g7 g2 tN i1 t%04X", "INPAapiEnd"}
            << L{"0=812.50", "1=41", "2=0029", "7=TRUE"}
            << L{"D STATUS_LESEN 0 [REAL:5:812.50:%.2f N:3:41:%s N:3:0029:%04X]"};
        // FsMode's last argument names the job FsLesen runs, so F_ORT_NR comes from
        // FS_LESEN_DETAIL (17) in its single set.
        QTest::newRow("fs mode detail")
            << L{"INPAapiFsMode i1 tw t t tFS_LESEN_DETAIL", "INPAapiFsLesen tD tfs.txt",
                 "INPAapiResultInt g4 tF_ORT_NR i1", "INPAapiResultSets g5"}
            << L{"4=17", "5=1"} << L{};
        // With no job named, FsLesen2 runs FS_LESEN, which gives 1.
        QTest::newRow("fs mode default") << L{"INPAapiFsMode i1 tw t t t", "INPAapiFsLesen2 tD tfs.txt",
                                              "INPAapiResultInt g4 tF_ORT_NR i1"}
                                         << L{"4=1"} << L{};
        // INP1apiState reads 1 before any job and after a known one, and 3 after an unknown one.
        // g6 first holds the error code, then the state overwrites it.
        QTest::newRow("INP1 state and errors")
            << L{"INP1apiState g4",     kJob,     "INP1apiState g5", "INP1apiErrorText g0",
                 "INP1apiErrorCode g6", kUnknown, "INP1apiState g6", "INP1apiErrorText g1"}
            << L{"4=1", "5=1", "0=OKAY", "6=3", "1=ERROR_JOB_NOT_FOUND"} << L{"D STATUS_LESEN 0 []"};
        // INP1apiJob opens and publishes jobs just as INPAapiJob does. A real read on NOPE returns
        // FALSE, leaves 0.000000 and records REAL:5:0:. INP1apiEnd publishes the second job.
        QTest::newRow("INP1 jobs are published") << L{"INP1apiInit g7",
                                                      "INP1apiJob tD tSTATUS_LESEN t1 t2",
                                                      "INP1apiResultInt g8 g4 tN i1",
                                                      "INP1apiJob tE tNOPE t t",
                                                      "INP1apiResultReal g9 g10 tREAL i1",
                                                      "INP1apiEnd"}
                                                 << L{"7=TRUE", "8=TRUE", "4=41", "9=FALSE", "10=0.000000"}
                                                 << L{"D STATUS_LESEN 0 [N:3:41:]", "E NOPE 1 [REAL:5:0:]"};
        // INPAapiCheckJobStatus with ERROR raises no script error. A binary read returns TRUE for
        // the existing R and FALSE for the absent X.
        QTest::newRow("binary and check status") << L{kJob,
                                                      "INPAapiResultText g0 tR i1 t",
                                                      "INPAapiCheckJobStatus tERROR",
                                                      "GetBinaryDataString g0 g4",
                                                      "INP1apiResultBinary g7 tR i1",
                                                      "INPAapiResultBinary tR i1",
                                                      "INP1apiResultBinary g8 tX i1"}
                                                 << L{"0=results", "4=0", "7=TRUE", "8=FALSE"} << L{};
    }

    // The collector is never flushed here, so only jobs closed by a later job or an end call
    // appear. Each expected global is compared as text with everything after its first '='.
    void script()
    {
        QFETCH(QStringList, calls);
        SimFixture s;
        QVERIFY(loadDefinition(s.sim, kDefinition));
        s.load({calls});
        s.f.run();
        QCOMPARE(s.f.errors, QStringList());
        QCOMPARE(s.f.depths(), QStringLiteral("0/0/0"));
        QFETCH(QStringList, globals);
        for (const QString &g : globals) {
            const int eq = int(g.indexOf(QLatin1Char('=')));
            QVERIFY2(s.f.globalText(g.left(eq).toInt()) == g.mid(eq + 1),
                     qPrintable(g + QStringLiteral(" but read ") + s.f.globalText(g.left(eq).toInt())));
        }
        QTEST(s.observer.shown(), "jobs");
    }

    // A is published when B starts, B at INPAapiEnd.
    void jobsPublishedInTurn()
    {
        // load takes two script parts, and run(0) runs only the first. Starting NOPE closes
        // STATUS_LESEN, so NOPE appears only after run(1) reaches INPAapiEnd.
        SimFixture s;
        QVERIFY(loadDefinition(s.sim, kDefinition));
        s.load({{kJob, "INPAapiResultInt g4 tN i1", kUnknown}, {"INPAapiEnd"}});
        s.f.run(0);
        QCOMPARE(s.observer.shown(), QStringList{"D STATUS_LESEN 0 [N:3:41:]"});
        s.f.run(1);
        QCOMPARE(s.observer.shown(), (QStringList{"D STATUS_LESEN 0 [N:3:41:]", "D NOPE 1 []"}));
    }

    // The capture starts after loading, so only the run's messages count. Even after a flush,
    // nothing is published, because the read had no job to belong to.
    void resultBeforeAnyJob()
    {
        SimFixture s;
        QVERIFY(loadDefinition(s.sim, kDefinition));
        s.load({{"INPAapiResultText g0 tR i1 t"}});
        LogCapture log("inpaengine");
        s.f.run();
        QCOMPARE(s.f.globalText(0), QString());
        QCOMPARE(log.matching(QStringLiteral("[collector] feedResult with no open job")),
                 QStringList{QStringLiteral("[collector] feedResult with no open job \u2014 dropped: R")});
        QCOMPARE(log.matching(QStringLiteral("[SIM] resultText(R, set=1) -> NOT FOUND")).size(), 1);
        s.collector.flush();
        QVERIFY(s.observer.jobs.isEmpty());
    }

    // A format that does not fit the value is logged and the default text used.
    void formatIgnored()
    {
        // "%n%s" holds two conversions and neither is allowed, so the default "41" is used. The
        // log line is at debug level, hence the lowered capture level.
        SimFixture s;
        QVERIFY(loadDefinition(s.sim, kDefinition));
        s.load({{kJob, "INPAapiResultText g0 tN i1 t%n%s"}});
        LogCapture log("inpaengine", log4cplus::DEBUG_LOG_LEVEL);
        s.f.run();
        QCOMPARE(s.f.globalText(0), QStringLiteral("41"));
        QCOMPARE(log.matching(QStringLiteral("[SIM] format ignored")), QStringList{"[SIM] format ignored: %n%s"});
    }

    // Every one of the 25 functions is answered by the simulator, not by the engine's stand-ins.
    void everyFunctionOverridden()
    {
        SimFixture s;
        QVERIFY(loadDefinition(s.sim, kDefinition));
        s.load({{"INPAapiInit",
                 kJob,
                 "INPAapiResultText g0 tR i1 t",
                 "INPAapiResultInt g4 tN i1",
                 "INPAapiResultSets g5",
                 "INPAapiResultDigital g7 tWORD i1",
                 "INPAapiResultAnalog g10 tREAL i1",
                 "INPAapiResultBinary tR i1",
                 "INPAapiCheckJobStatus tOKAY",
                 "INPAapiFsLesen2 tD tf",
                 "INPAapiFsLesen tD tf",
                 "INPAapiFsMode i0 tw t t t",
                 "INP1apiInit g8",
                 "INP1apiJob tD tNOPE t t",
                 "INP1apiState g6",
                 "INP1apiResultText g9 g1 tR i1 t",
                 "INP1apiResultInt g9 g6 tR i1",
                 "INP1apiResultSets g9 g6",
                 "INP1apiResultReal g9 g11 tR i1",
                 "INP1apiResultBinary g9 tR i1",
                 "INP1apiErrorCode g6",
                 "INP1apiErrorText g2",
                 "GetBinaryDataString g3 g6",
                 "INP1apiEnd",
                 "INPAapiEnd"}});
        LogCapture log("inpaengine", log4cplus::DEBUG_LOG_LEVEL);
        s.f.run();
        QCOMPARE(s.f.errors, QStringList());
        QCOMPARE(log.matching(QStringLiteral("[STUB]")), QStringList());
        QCOMPARE(log.matching(QStringLiteral("[SIM] checkJobStatus(OKAY) vs OKAY")).size(), 1);
        QCOMPARE(log.matching(QStringLiteral("[SIM] fsMode mode=0 job=FS_LESEN")).size(), 1);
        QCOMPARE(s.f.depths(), QStringLiteral("0/0/0"));
        QCOMPARE(s.observer.jobs.size(), 2);
    }

    void nullPointersInstallNothing()
    {
        SimFixture s;
        s.load({{"INP1apiState g4"}});
        s.f.vm->registerSystemFunction(112, {}); // back to the engine's stand-in
        Inpa::installSimulatorOverrides(s.f.vm.get(), nullptr);
        Inpa::installSimulatorOverrides(nullptr, &s.sim);
        LogCapture log("inpaengine", log4cplus::DEBUG_LOG_LEVEL);
        s.f.run();
        QCOMPARE(s.f.errors, QStringList());
        QCOMPARE(log.matching(QStringLiteral("[STUB]")).size(), 1);
    }

    // A failed load leaves a simulator in which every job is unknown.
    void failedLoadRunsAllUnknown()
    {
        // "not json" fails at offset 1. Afterwards STATUS_LESEN behaves as unknown: 0 sets, state
        // 3, and it is published with flag 1.
        SimFixture s;
        QVERIFY(!loadDefinition(s.sim, "not json"));
        QVERIFY(s.sim.lastError.startsWith(QStringLiteral("JSON parse error at offset 1: ")));
        s.load({{kJob, "INPAapiResultSets g4", "INP1apiState g5", "INPAapiEnd"}});
        s.f.run();
        QCOMPARE(s.f.globalText(4), QStringLiteral("0"));
        QCOMPARE(s.f.globalText(5), QStringLiteral("3"));
        QCOMPARE(s.observer.shown(), QStringList{"D STATUS_LESEN 1 []"});
    }
};

QTEST_GUILESS_MAIN(TestInpaSimulator)
#include "tst_inpasimulator.moc"
