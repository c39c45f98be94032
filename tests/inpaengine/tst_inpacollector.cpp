// The job result collector: whole jobs out of a stream of job starts, result reads and ends,
// directly and fed by EDIABAS overrides of a script the way the host's functions feed it; the
// cap on the results of one job; numbers read from result texts in the C locale.
#include "inpaengine/internalcall.h"
#include "inpaengine/jobresultcollector.h"
#include "internalscript.h"
#include "logcapture.h"
#include "vmfixture.h"

#include <QDateTime>
#include <QTest>

#include <clocale>

using Inpa::EcuJobRecord;
using Inpa::JobResultCollector;
using namespace IpoFixture;

namespace {

// Keeps a copy of every job the collector hands over, in the order they arrive.
class RecordingObserver : public Inpa::IJobObserver
{
public:
    void onJob(const EcuJobRecord &job) override { jobs.append(job); }
    QList<EcuJobRecord> jobs;
};

// Shorthand for a result record with the fixed second argument 3 and a text that defaults to "1".
Inpa::ResultRecord result(const QByteArray &name, const QByteArray &text = "1")
{
    return Inpa::makeResultRecord(name, 3, text);
}

// The names of a job's results, in the order the collector kept them.
QByteArrayList names(const EcuJobRecord &job)
{
    QByteArrayList out;
    for (const Inpa::ResultRecord &r : job.results)
        out << r.name;
    return out;
}

// Overrides of ids 98, 100 and 97 that feed the collector in the order the host's EDIABAS
// functions do, over a stand-in for EDIABAS: every result reads as 42, the error code is fixed.
void installEdiabasStandIn(Inpa::VM &target, int errorCode)
{
    // Reads four texts in the order arg2, arg1, job, ecu. It then closes any open job with the
    // fixed error code before opening the new one. This order delivers the previous job the moment
    // the next one starts; opening first would flush the new job instead.
    target.registerSystemFunction(98, [errorCode](Inpa::ExecutionContext &ctx, Inpa::VM &vm) {
        Inpa::InternalCall c(vm, ctx, 98);
        const QByteArray arg2 = c.text();
        const QByteArray arg1 = c.text();
        const QByteArray job = c.text();
        const QByteArray ecu = c.text();
        if (vm.jobCollector) {
            vm.jobCollector->setStatusAndFlush(errorCode);
            vm.jobCollector->feedJobStart(ecu, job, arg1, arg2, 0);
        }
    });
    target.registerSystemFunction(100, [](Inpa::ExecutionContext &ctx, Inpa::VM &vm) {
        Inpa::InternalCall c(vm, ctx, 100);
        // Reads the first integer and discards it. It writes 42 through the reference argument,
        // which is how the script's global 0 ends up as 42, and hands the collector the same value
        // as the text "42".
        c.integer();
        const QByteArray name = c.text();
        const auto value = c.reference();
        c.write(value, Inpa::Value::fromInt(42));
        if (vm.jobCollector)
            vm.jobCollector->feedResult(Inpa::makeResultRecord(name, 3, "42"));
    });
    // Closes the open job with the error code. The collector is optional, so every override checks
    // jobCollector before using it.
    target.registerSystemFunction(97, [errorCode](Inpa::ExecutionContext &, Inpa::VM &vm) {
        if (vm.jobCollector)
            vm.jobCollector->setStatusAndFlush(errorCode);
    });
}

} // namespace

class TestInpaCollector : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // When KORVU_EXPECT_LOCALE is set, the numeric C-library locale must start with its value,
        // so the number parsing below really runs under the locale the environment asked for. When
        // it is unset, the check is skipped.
        const QByteArray expected = qgetenv("KORVU_EXPECT_LOCALE");
        if (!expected.isEmpty()) {
            const char *numeric = std::setlocale(LC_NUMERIC, nullptr);
            QVERIFY2(numeric && QByteArray(numeric).startsWith(expected), "the locale did not take");
        }
    }

    void wholeJobs()
    {
        JobResultCollector c;
        RecordingObserver o;
        c.observer = &o;
        LogCapture log("inpaengine");
        // This result arrives with no open job, so it is logged and dropped rather than attached
        // to the job that starts next.
        c.feedResult(result("EARLY"));
        c.feedJobStart("DME", "A", "x", "y", 0);
        c.feedResult(result("A1"));
        c.feedResult(result("A2"));
        // Starting B closes A with status 0, so A reaches the observer with its arguments and two
        // results before any explicit flush.
        c.feedJobStart("DME", "B", "", "", 3);
        QCOMPARE(o.jobs.size(), 1);
        QCOMPARE(o.jobs[0].job, QByteArray("A"));
        QCOMPARE(o.jobs[0].argument1, QByteArray("x"));
        QCOMPARE(o.jobs[0].argument2, QByteArray("y"));
        QCOMPARE(names(o.jobs[0]), (QByteArrayList{"A1", "A2"}));
        QVERIFY(c.isOpen());
        // The first setStatusAndFlush closes B with status 5. The second finds no open job and
        // delivers nothing, so the count stays at 2.
        c.setStatusAndFlush(5);
        c.setStatusAndFlush(6);
        QCOMPARE(o.jobs.size(), 2);
        QCOMPARE(o.jobs[1].status, 5);
        QVERIFY(o.jobs[1].results.isEmpty());
        QCOMPARE(
            log.matching(QStringLiteral("dropped")),
            QStringList{QStringLiteral("[collector] feedResult with no open job \u2014 dropped: EARLY")});
        QCOMPARE(log.matching(QStringLiteral("[collector] flush")),
                 (QStringList{QStringLiteral("[collector] flush job=A results=2 status=0"),
                              QStringLiteral("[collector] flush job=B results=0 status=5")}));
        // The job start is logged with its ECU and job name, one line per start.
        QVERIFY(log.messages().contains(QStringLiteral("[collector] jobStart ecu=DME job=B")));
    }

    // Without an observer a flushed job is lost; a result after it is dropped.
    void withoutObserver()
    {
        // With no observer, flush still closes the job but hands it to no one.
        JobResultCollector c;
        c.feedJobStart("DME", "A", "", "", 0);
        c.feedResult(result("A1"));
        c.flush();
        QVERIFY(!c.isOpen());
        // Dropped, because the job is already closed; the later job B does not inherit it.
        c.feedResult(result("LATE"));
        RecordingObserver o;
        c.observer = &o;
        // A flush with nothing open delivers nothing, so only B reaches the observer.
        c.flush();
        c.feedJobStart("DME", "B", "", "", 0);
        c.flush();
        QCOMPARE(o.jobs.size(), 1);
        QCOMPARE(o.jobs[0].job, QByteArray("B"));
        QVERIFY(o.jobs[0].results.isEmpty());
    }

    // The results of one job are capped, with one warning per job; the next job starts afresh.
    void resultCap()
    {
        JobResultCollector c;
        RecordingObserver o;
        c.observer = &o;
        LogCapture log("inpaengine", log4cplus::WARN_LOG_LEVEL);
        for (int job = 0; job < 2; ++job) {
            c.feedJobStart("DME", "LOOP", "", "", 0);
            // Each job receives kMaxResultsPerJob + 5 results. The first kMaxResultsPerJob are
            // kept, R0 to R9999 since the warning names 10000, and the five after them are
            // dropped.
            for (qsizetype i = 0; i < JobResultCollector::kMaxResultsPerJob + 5; ++i)
                c.feedResult(result("R" + QByteArray::number(i)));
            c.flush();
        }
        QCOMPARE(o.jobs.size(), 2);
        for (const EcuJobRecord &j : o.jobs) {
            QCOMPARE(j.results.size(), JobResultCollector::kMaxResultsPerJob);
            QCOMPARE(j.results.last().name, QByteArray("R9999"));
        }
        // Exactly one warning per job, two in all, shows that the cap and its warning reset with
        // each job start.
        QCOMPARE(log.messages(),
                 QStringList(
                     2, QStringLiteral("[collector] job LOOP holds 10000 results: later ones are dropped")));
    }

    void numbersFromTexts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("value");
        // Only a plain decimal with a dot or a signed integer parses. A comma, a word, empty text
        // or a trailing unit leave numericValid false and numericValue 0.
        QTest::newRow("decimal") << QByteArray("12.5") << true << 12.5;
        QTest::newRow("comma") << QByteArray("12,5") << false << 0.0;
        QTest::newRow("negative") << QByteArray("-3") << true << -3.0;
        QTest::newRow("text") << QByteArray("OKAY") << false << 0.0;
        QTest::newRow("empty") << QByteArray() << false << 0.0;
        QTest::newRow("trailing unit") << QByteArray("5 V") << false << 0.0;
    }

    void numbersFromTexts()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(double, value);
        // The fourth argument becomes formatText unchanged, and extraText stays empty.
        const Inpa::ResultRecord r = Inpa::makeResultRecord("N", 6, text, "%s");
        QCOMPARE(r.numericValid, valid);
        QCOMPARE(r.numericValue, value);
        QCOMPARE(r.formatText, QByteArray("%s"));
        QCOMPARE(r.extraText, QByteArray());
    }

    // A script's jobs through the overrides: A arrives with its two results when B starts, B at
    // the end; each carries the time of its own job call.
    void fedByOverrides()
    {
        VmFixture f;
        IpoAssembler main = f.code();
        // Each probe is a system call 200 whose handler records the current time and how many jobs
        // had been delivered at that moment.
        const auto probe = [&] { main.marker().callSystem(200); };
        // The probes bracket the job calls: clock[0] and clock[1] surround A's start, and clock[2]
        // and clock[3] surround B's start.
        probe();
        InternalScript::call(main, f.pool, "INPAapiJob", {"tDME", "tA", "targ", "t"});
        probe();
        InternalScript::call(main, f.pool, "INPAapiResultInt", {"g0", "tA1", "i1"});
        InternalScript::call(main, f.pool, "INPAapiResultInt", {"g1", "tA2", "i1"});
        probe();
        InternalScript::call(main, f.pool, "INPAapiJob", {"tDME", "tB", "t", "t"});
        probe();
        InternalScript::call(main, f.pool, "INPAapiResultInt", {"g2", "tB1", "i1"});
        InternalScript::call(main, f.pool, "INPAapiEnd", {});
        f.function(0, "main", main.ret()).load();
        JobResultCollector collector;
        RecordingObserver o;
        collector.observer = &o;
        // The collector must be attached before the run, because the overrides read
        // vm.jobCollector when they are called.
        f.vm->jobCollector = &collector;
        installEdiabasStandIn(*f.vm, 7);
        QList<qint64> clock;
        QList<qsizetype> delivered;
        f.vm->registerSystemFunction(200, [&](Inpa::ExecutionContext &, Inpa::VM &) {
            clock << QDateTime::currentMSecsSinceEpoch();
            delivered << o.jobs.size();
        });
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.global(0).toInt(), 42);
        // Only the fourth probe, taken after B starts, sees a delivered job, since starting B
        // flushes A. B is delivered later, when the script's last call flushes it with status 7.
        QCOMPARE(delivered, (QList<qsizetype>{0, 0, 0, 1}));
        QCOMPARE(o.jobs.size(), 2);
        QCOMPARE(o.jobs[0].job, QByteArray("A"));
        QCOMPARE(o.jobs[0].argument1, QByteArray("arg"));
        QCOMPARE(names(o.jobs[0]), (QByteArrayList{"A1", "A2"}));
        QCOMPARE(o.jobs[0].results[0].numericValue, 42.0);
        QCOMPARE(o.jobs[0].status, 7);
        QCOMPARE(names(o.jobs[1]), QByteArrayList{"B1"});
        QCOMPARE(o.jobs[1].status, 7);
        // Each job's start time falls between the two probes around its own job call.
        QVERIFY(o.jobs[0].startTimeMs >= clock[0] && o.jobs[0].startTimeMs <= clock[1]);
        QVERIFY(o.jobs[1].startTimeMs >= clock[2] && o.jobs[1].startTimeMs <= clock[3]);
        QVERIFY(!collector.isOpen());
    }

    // Without a collector the overrides feed nothing and the script runs as before.
    void overridesWithoutCollector()
    {
        VmFixture f;
        IpoAssembler main = f.code();
        // With no collector, global 0 still becomes 42, because the override writes the reference
        // whether or not jobCollector is set.
        InternalScript::call(main, f.pool, "INPAapiJob", {"tDME", "tA", "t", "t"});
        InternalScript::call(main, f.pool, "INPAapiResultInt", {"g0", "tA1", "i1"});
        InternalScript::call(main, f.pool, "INPAapiEnd", {});
        f.function(0, "main", main.ret()).load();
        installEdiabasStandIn(*f.vm, 0);
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.global(0).toInt(), 42);
    }
};

QTEST_GUILESS_MAIN(TestInpaCollector)
#include "tst_inpacollector.moc"
