/*
 * Checks how JobResultListProcessor turns a job's results into a list of entries and a
 * name-to-position map. Names ending in _EINH or _INFO stay out of the list. An upper-case name
 * ending in _WERT takes its unit from the matching _EINH result, and that unit is written back
 * into the job itself. Calling processJob again replaces the list and the map with those of the
 * new job.
 */
#include "jobs/jobresultlistprocessor.h"

#include <QTest>

// The keyed view through which the runner learns the units of a job's value results.
class TestRunnerResultList : public QObject
{
    Q_OBJECT

    static CJob jobWith(const QList<std::pair<QByteArray, QString>> &results)
    {
        CJob job("DME", "STATUS");
        for (const auto &[name, text] : results) {
            CJobResult r;
            r.name = name;
            r.valueText = text;
            // Every result starts with the unit "old", so the tests can tell a unit the processor
            // wrote or cleared from one it left alone.
            r.unit = "old";
            job.addResult(r);
        }
        return job;
    }

private slots:
    void valueResultsTakeTheirUnits()
    {
        // A_WERT pairs with A_EINH, and B is kept as a plain entry, so the list is A_WERT at
        // position 0 and B at position 1. A_EINH and C_INFO are left out.
        CJob job = jobWith({{"A_WERT", "12"}, {"A_EINH", "km/h"}, {"B", "x"}, {"C_INFO", "info"}});
        JobResultListProcessor p;
        p.processJob(job);
        QCOMPARE(p.count(), 2);
        QCOMPARE(p.entries().value(0).name, QByteArray("A_WERT"));
        QCOMPARE(p.entries().value(0).unit, QByteArray("km/h"));
        QCOMPARE(p.entries().value(1).name, QByteArray("B"));
        QCOMPARE(p.keys().value(QStringLiteral("B")), 1);
        QVERIFY(!p.keys().contains(QStringLiteral("A_EINH")));
        // The job keeps all four results; only the value result's unit changed.
        QCOMPARE(job.resultCount(), 4);
        QCOMPARE(job.resultAt(0).unit, QByteArray("km/h"));
        QCOMPARE(job.resultAt(2).unit, QByteArray("old"));
        // An index past the end gives a default result with an empty name.
        QCOMPARE(p.resultAt(5).name, QByteArray());
    }

    void unitPairing_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("keepUnits");
        QTest::addColumn<QByteArray>("unit");
        // Only B_EINH exists, so A_WERT has no unit result of its own. Its unit is cleared unless
        // setKeepUnits(true) is set. Lower-case and mixed-case names are not value results, so
        // their units stay untouched.
        QTest::newRow("no unit result clears the unit") << QByteArray("A_WERT") << false << QByteArray();
        QTest::newRow("keepUnits leaves it") << QByteArray("A_WERT") << true << QByteArray("old");
        QTest::newRow("lower case is no value result") << QByteArray("a_wert") << false << QByteArray("old");
        QTest::newRow("mixed case is no value result") << QByteArray("A_Wert") << false << QByteArray("old");
    }
    void unitPairing()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, keepUnits);
        QFETCH(QByteArray, unit);
        CJob job = jobWith({{name, "1"}, {"B_EINH", "bar"}});
        JobResultListProcessor p;
        p.setKeepUnits(keepUnits);
        p.processJob(job);
        QCOMPARE(p.count(), 1);
        QCOMPARE(job.resultAt(0).unit, unit);
    }

    void duplicateNamesMapToTheLaterPosition()
    {
        // Both results named X are kept as entries, and the map keeps the later position, 1. The
        // empty job that follows clears the count, the entries and the map.
        CJob job = jobWith({{"X", "1"}, {"X", "2"}});
        JobResultListProcessor p;
        p.processJob(job);
        QCOMPARE(p.count(), 2);
        QCOMPARE(p.keys().value(QStringLiteral("X")), 1);

        CJob empty;
        p.processJob(empty);
        QCOMPARE(p.count(), 0);
        QVERIFY(p.entries().isEmpty());
        QVERIFY(p.keys().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRunnerResultList)
#include "tst_runnerresultlist.moc"
