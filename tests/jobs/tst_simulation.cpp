/*
 * Checks the results that EdiabasJobSimulation makes up for a job and CRunner's simulation path.
 * Each test runs a CJob through the simulate helper and asserts names, types, formats, values,
 * texts and counts. It also covers the simulator's job count, its own random generator and the
 * pacing of simulated runs. Qt Test runs the private slots in the order they are declared. That
 * order keeps sineSequence and pedalFollowsEveryHundredJobs first, because the sine phase and the
 * pedal counter live across simulator instances.
 */
#include "base/appsettings.h"
#include "jobs/crunner.h"
#include "jobs/ediabasjobsimulation.h"
#include "jobs/externalsourceregistry.h"
#include "jobs/jobringbuffer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdlib>

// The sine phase and the pedal counter are process-wide: the tests that read them run first,
// and no other test simulates BMS46DS1 or D73N57C0 before them.
class TestSimulation : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    // Builds the job, lets the simulator fill it in place and returns the filled copy. An empty
    // virtualName is the default, and the MW_SELECT_LESEN rows depend on it: with a name they
    // expect 5 results, without one 0.
    static CJob simulate(EdiabasJobSimulation &sim, const QByteArray &ecu, const QByteArray &job,
                         const QByteArray &virtualName = {})
    {
        CJob j(ecu, job);
        j.virtualName = virtualName;
        sim.getJob(j);
        return j;
    }

private slots:
    // Settings go to a file inside m_dir, which QTemporaryDir deletes when the test object is
    // destroyed, so no test reads or changes a settings file outside it.
    void initTestCase() { AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini"))); }

    void sineSequence()
    {
        EdiabasJobSimulation sim;
        // Two calls in a row: result i is sin(i*0.14 + phase + i*0.01), with phase 0 on the first
        // call and 0.1 on the second.
        const CJob first = simulate(sim, "BMS46DS1", "STATUS_INT");
        const CJob second = simulate(sim, "BMS46DS1", "STATUS_INT");
        // 13 results in all; only the first ten, the sine values, are checked one by one.
        QCOMPARE(first.resultCount(), 13);
        for (int i = 0; i < 10; ++i) {
            const CJobResult r = first.resultAt(i);
            QCOMPARE(r.name, "STAT_SIN" + QByteArray::number(i) + "_WERT");
            QCOMPARE(r.type, QByteArray("real"));
            QCOMPARE(r.format, 8);
            QVERIFY(std::abs(r.realValue - std::sin(i * 0.14 + i * 0.01)) < 1e-5);
            // The text is the real value printed with %E, so a value of 0 reads 0.000000E+00.
            QCOMPARE(r.valueText, QString::asprintf("%E", r.realValue));
            QVERIFY(std::abs(second.resultAt(i).realValue - std::sin(i * 0.14 + 0.1 + i * 0.01)) < 1e-5);
        }
        // Exactly zero, because i = 0 and the phase is still 0 on the first call, giving sin(0).
        QCOMPARE(first.resultAt(0).realValue, 0.0);
        // Index 9 traced: 9*0.14 = 1.26 and 9*0.01 = 0.09, so the value is sin(1.35).
        QVERIFY(std::abs(first.resultAt(9).realValue - std::sin(1.26 + 0.09)) < 1e-5);
        QVERIFY(std::abs(second.resultAt(0).realValue - std::sin(0.1)) < 1e-5);
    }

    void pedalFollowsEveryHundredJobs()
    {
        EdiabasJobSimulation sim;
        // The pedal value steps every hundred jobs: n = 0..99 gives 0, 100..199 gives 1 and
        // 200..299 gives 0 again. For example, n = 150 gives (150/100)%2 = 1.
        for (int n = 0; n < 300; ++n) {
            const CJob j = simulate(sim, "D73N57C0", "STATUS_X");
            const CJobResult pedal = j.resultAt(6);
            QCOMPARE(pedal.name, QByteArray("STAT_FAHRERWUNSCH_PEDAL_WERT"));
            QCOMPARE(pedal.realValue, (n / 100) % 2 == 1 ? 1.0 : 0.0);
            QCOMPARE(pedal.valueText, QStringLiteral("1.000000E+00"));
        }
    }

    // Each row names an ECU, a job, an optional virtual name and the number of results expected
    // from a single run.
    void resultCounts_data()
    {
        QTest::addColumn<QByteArray>("ecu");
        QTest::addColumn<QByteArray>("job");
        QTest::addColumn<QByteArray>("virtualName");
        QTest::addColumn<int>("count");
        QTest::newRow("many results")
            << QByteArray("ANY") << QByteArray("TEST_MANY_RESULTS") << QByteArray() << 600;
        QTest::newRow("ecu and job add up")
            << QByteArray("D73N57C0") << QByteArray("STATUS_INT") << QByteArray() << 10;
        QTest::newRow("80 values and unknown job")
            << QByteArray("BMS43DS0") << QByteArray("X") << QByteArray() << 83;
        QTest::newRow("MW_SELECT_LESEN named")
            << QByteArray("ANY") << QByteArray("MW_SELECT_LESEN") << QByteArray("MINE") << 5;
        QTest::newRow("MW_SELECT_LESEN unnamed")
            << QByteArray("ANY") << QByteArray("MW_SELECT_LESEN") << QByteArray() << 0;
        QTest::newRow("MW_SELECT_LESEN_NORM")
            << QByteArray("ANY") << QByteArray("MW_SELECT_LESEN_NORM") << QByteArray() << 12;
        QTest::newRow("GS19D and two integers")
            << QByteArray("GS19D") << QByteArray("TEST_TWO_INTEGER") << QByteArray() << 7;
        QTest::newRow("MSV70 and LMM")
            << QByteArray("MSV70") << QByteArray("STATUS_LMM") << QByteArray() << 6;
    }
    void resultCounts()
    {
        QFETCH(QByteArray, ecu);
        QFETCH(QByteArray, job);
        QFETCH(QByteArray, virtualName);
        QFETCH(int, count);
        EdiabasJobSimulation sim;
        const CJob j = simulate(sim, ecu, job, virtualName);
        QCOMPARE(j.resultCount(), count);
        // A fresh simulator counts exactly the one job just run.
        QCOMPARE(sim.jobCount(), 1);
        // The simulator records a positive execution time even though nothing is sent.
        QVERIFY(j.lastExecMs > 0);
    }

    // The 600 results form 200 triples of unit, value and status, with the triple's number i in
    // the first two names.
    void manyResultsShape()
    {
        EdiabasJobSimulation sim;
        const CJob j = simulate(sim, "ANY", "TEST_MANY_RESULTS");
        for (int i = 0; i < 200; ++i) {
            const CJobResult unit = j.resultAt(3 * i);
            const CJobResult value = j.resultAt(3 * i + 1);
            const CJobResult status = j.resultAt(3 * i + 2);
            QCOMPARE(unit.name, "STAT_InjCtl_qSetUnBal_EINH_" + QByteArray::number(i));
            QCOMPARE(unit.realValue, 0.0); // fresh record for every i
            QCOMPARE(value.name, "STAT_InjCtl_qSetUnBal_WERT_" + QByteArray::number(i));
            QVERIFY(value.realValue >= 0 && value.realValue <= 1);
            QCOMPARE(status.name, QByteArray("JOB_STATUS"));
            QCOMPARE(status.comment, QByteArray("qsetunlab_comment"));
            // The status result repeats the value result's number while its text stays OKAY.
            QCOMPARE(status.realValue, value.realValue);
            QCOMPARE(status.valueText, QStringLiteral("OKAY"));
        }
    }

    // In MSV70 STATUS_INT, results of one group share one record, so index 1 repeats index 0's
    // real value. Index 2 holds a 128-character text block.
    void groupsShareOneRecord()
    {
        EdiabasJobSimulation sim;
        const CJob j = simulate(sim, "MSV70", "STATUS_INT");
        QCOMPARE(j.resultAt(1).name, QByteArray("STAT_MoFVSS_a_EINH"));
        QCOMPARE(j.resultAt(1).type, QByteArray("real"));
        QCOMPARE(j.resultAt(1).format, 6);
        QCOMPARE(j.resultAt(1).realValue, j.resultAt(0).realValue);
        const QString block = j.resultAt(2).valueText;
        QCOMPARE(block.size(), 128);
        QVERIFY(block.startsWith(QLatin1String("6D5E7332")));
        // STATUS_INT: unit and status carry the value of the group's value result.
        QCOMPARE(j.resultAt(3).name, QByteArray("STATUS_INT_WERT"));
        QCOMPARE(j.resultAt(4).valueText, QStringLiteral("[1]"));
        QCOMPARE(j.resultAt(4).realValue, j.resultAt(3).realValue);
        QCOMPARE(j.resultAt(5).realValue, j.resultAt(3).realValue);
        const double v = j.resultAt(3).realValue;
        // The group value lies between -10*0.48274 = -4.8274 and 9*0.48274 = 4.34466, with 1e-6 of
        // slack for rounding.
        QVERIFY(v >= -10 * 0.48274 - 1e-6 && v <= 9 * 0.48274 + 1e-6);

        // The same simulator runs a job it does not know. That job gets the title Unknown, and its
        // third result carries 0.
        const CJob unknown = simulate(sim, "ANY", "NO_SUCH_JOB");
        QCOMPARE(unknown.title, QByteArray("Unknown"));
        QCOMPARE(unknown.resultAt(2).name, QByteArray("STATUS_UNKNOWN_EINH"));
        QCOMPARE(unknown.resultAt(2).realValue, 0.0);
    }

    // The result count follows the simulator's job count. The 1st and the 11th call give the
    // single ERROR_ARGUMENT result, and calls 2 to 10 give three results each.
    void changingResultsFollowTheJobCount()
    {
        EdiabasJobSimulation sim;
        CJob j = simulate(sim, "ANY", "TEST_MW_SELECT_CHANGING_RESULTS");
        QCOMPARE(j.resultCount(), 1);
        QCOMPARE(j.resultAt(0).valueText, QStringLiteral("ERROR_ARGUMENT"));
        for (int n = 1; n < 10; ++n)
            QCOMPARE(simulate(sim, "ANY", "TEST_MW_SELECT_CHANGING_RESULTS").resultCount(), 3);
        QCOMPARE(simulate(sim, "ANY", "TEST_MW_SELECT_CHANGING_RESULTS").resultCount(), 1);
    }

    void externalSourcesGetNothing()
    {
        // The registration goes into a process-wide registry and stays in place for the tests that
        // follow.
        ExternalSourceRegistry::instance()->registerSource(QStringLiteral("AEM_UEGO"));
        EdiabasJobSimulation sim;
        const CJob j = simulate(sim, "AEM_UEGO", "STATUS_INT");
        QCOMPARE(j.resultCount(), 0);
        // A job for an external source is neither filled nor counted.
        QCOMPARE(sim.jobCount(), 0);
    }

    // The simulation's own generator: the whole 0..32767 range, and the C library's sequence
    // is left alone.
    void ownFifteenBitGenerator()
    {
        // Records the first rand() value after srand(7), then seeds 7 again. If the simulation
        // never calls rand(), the next rand() must give that same value.
        std::srand(7);
        const int expected = std::rand();
        std::srand(7);
        EdiabasJobSimulation sim;
        // Seeds only the simulation's own generator.
        sim.seed(12345);
        // Start at opposite ends so that the first draw sets both bounds.
        int low = 32767, high = 0;
        for (int i = 0; i < 20000; ++i) {
            const int r = sim.random15();
            QVERIFY(r >= 0 && r <= 32767);
            low = qMin(low, r);
            high = qMax(high, r);
        }
        // With 20000 draws, the results must come within 100 of both ends of 0..32767.
        QVERIFY(low < 100);
        QVERIFY(high > 32667);
        // Running a job after seeding must not touch the C library's sequence either.
        simulate(sim, "BMS43DS0", "STATUS_LMM");
        QCOMPARE(std::rand(), expected);
    }

    void runnerSimulationPath()
    {
        CRunner runner;
        runner.setSimulation(true);
        QSignalSpy finished(&runner, &CRunner::jobFinished);
        // Remembers the ring buffer head so the test can show that a simulated run adds nothing to
        // it.
        const quint64 head = JobRingBuffer::instance().head();
        CJob job("ANY", "STATUS_LMM");
        // The stale error text is there so the test can show that runJob clears it.
        job.errorText = "left over";
        // The rename turns result JOB_STATUS into STATE, which is checked at index 2.
        job.resultRenames = "JOB_STATUS=STATE";
        QCOMPARE(runner.runJob(job), 0);
        QCOMPARE(job.resultCount(), 3);
        QVERIFY(job.errorText.isEmpty());
        QCOMPARE(job.resultAt(0).unit, QByteArray("[kg/h]"));
        QCOMPARE(job.resultAt(2).name, QByteArray("STATE"));
        QCOMPARE(finished.size(), 1);
        // The second argument of jobFinished carries the same 0 that runJob returned.
        QCOMPARE(finished.at(0).at(1).toInt(), 0);
        // The caller publishes simulated runs.
        QCOMPARE(JobRingBuffer::instance().head(), head);
        // The run went through the runner's own simulator, which counted it.
        QCOMPARE(runner.simulator()->jobCount(), 1);
    }

    // A simulation must not flood its consumers: every run takes at least the pace.
    void simulatedRunsArePaced()
    {
        // At a 10 ms pace, five runs must take at least 50 ms in all.
        CRunner runner;
        runner.setSimulation(true);
        QCOMPARE(runner.simulationPaceMs(), quint32(10));
        CJob job("ANY", "STATUS_LMM");
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 5; ++i)
            QCOMPARE(runner.runJob(job), 0);
        QVERIFY(t.elapsed() >= 50);
    }
};

QTEST_GUILESS_MAIN(TestSimulation)
#include "tst_simulation.moc"
