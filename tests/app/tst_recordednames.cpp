// Sources whose result lists change within a run, through the real recorder: read back by Python's
// sqlite3 and by the history loader, every value sits under the name it was published with.
#include "../jobs/testresultwindow.h"
#include "../recording/loggerfixtures.h"
#include "custom/expressionevaluator.h"
#include "history/jobexecutionsloader.h"
#include "innovateconfigwriter.h"
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"
#include "recording/databaseworker.h"
#include "recording/jobdatabase.h"
#include "sensors/innovatedatahandler.h"
#include "sensors/innovatemtsextconfig.h"
#include "sensors/innovatemtspacketparser.h"
#include "sensors/plxdatahandler.h"
#include "sensors/qextrunnerthread.h"

#include "base/appsettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <cmath>
#include <functional>

using namespace InnovateConfigWriter;

namespace {

// name -> value of one execution; NaN values are no values and left out.
using Values = QMap<QString, QVariant>;

// Turns one execution into the name-to-text map both readers are compared against. Text results
// keep valueText. Real results keep realValue printed to 12 significant digits, so 803 gives "803"
// and 14.7 gives "14.7". NaN or infinite reals are dropped. A name is skipped only once it holds a
// value, so a later result of the same name fills in after a dropped one, as in the Python script,
// where a null is skipped before the name is checked.
Values valuesOf(const CJob &job)
{
    Values out;
    for (const CJobResult &r : job.results) {
        // Result names are bytes; decoding them as UTF-8 makes them comparable with the names
        // Python and the loader return.
        const QString name = QString::fromUtf8(r.name);
        if (out.contains(name))
            continue; // a repeated name: its first value is the named one
        if (r.format == FormatText)
            out.insert(name, r.valueText);
        else if (std::isfinite(r.realValue))
            out.insert(name, QString::number(r.realValue, 'g', 12));
    }
    return out;
}

// Numbers to the 12 digits the comparison uses (the file keeps 15); texts as they are.
Values normalised(const QVariantMap &map)
{
    Values out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it->typeId() == QMetaType::QString)
            out.insert(it.key(), *it);
        else
            out.insert(it.key(), QString::number(it->toDouble(), 'g', 12));
    }
    return out;
}

// Feeds the bytes one at a time and returns the first packet the parser completes. Bytes after it
// are ignored, and a default packet is returned if none completes.
InnovateMTSPacket parsed(const QByteArray &bytes)
{
    InnovateMTSPacketParser parser;
    for (const char c : bytes) {
        if (parser.feedByte(quint8(c)))
            return parser.packet();
    }
    return {};
}

// Builds a reply: each record is padded with zero bytes or cut to 8 bytes, and the word count is 1
// plus half the data size. For two records, 16 data bytes give 1 + 8 = 9 words, so the header
// starts 0xA2, 0x89. Code 0xCE is then split into 0x01 and 0x4E.
QByteArray reply(quint8 code, const QList<QByteArray> &recs)
{
    QByteArray data;
    for (const QByteArray &r : recs)
        data += r.leftJustified(8, '\0', true);
    const int words = 1 + int(data.size()) / 2;
    QByteArray out;
    out += char(0xA2 | (words >> 7));
    out += char(0x80 | (words & 0x7F));
    out += char(code >> 7);
    out += char(code & 0x7F);
    return out + data;
}

// Builds a real result under the given name. valuesOf reads realValue, not the %E text (800 gives
// "8.000000E+02"), so only realValue decides the compared value.
CJobResult real(const char *name, double v)
{
    CJobResult r;
    r.name = name;
    r.format = FormatReal;
    r.type = "real";
    r.realValue = v;
    r.valueText = QString::asprintf("%E", v);
    return r;
}

} // namespace

// Each data row publishes the jobs of one source, records them with a DatabaseWorker and compares
// both readers against valuesOf of the published jobs. m_config holds the settings file and the
// Innovate configuration for the whole run.
class TestRecordedNames : public QObject
{
    Q_OBJECT
    QTemporaryDir m_config;

    // Python's sqlite3: per execution (by jobNum) the non-null values under their definitions' names.
    static QList<Values> readByPython(const QString &file)
    {
        // The script takes the first row of jobs, so it expects one job per file, as record()
        // creates. Each execution's vals array is matched to names by position through
        // result_definitions.idx, and rows come out in jobNum order.
        static const QString code = QStringLiteral(
            "import sqlite3, json, sys\n"
            "c = sqlite3.connect(sys.argv[1])\n"
            "(jid,) = c.execute('SELECT id FROM jobs').fetchone()\n"
            "names = dict(c.execute('SELECT idx, name FROM result_definitions WHERE jobId = ?', (jid,)))\n"
            "out = []\n"
            "for (vals,) in c.execute('SELECT vals FROM job_executions WHERE jobId = ? ORDER BY jobNum', "
            "(jid,)):\n"
            "    row = {}\n"
            "    for i, v in enumerate(json.loads(vals)):\n"
            "        if v is not None and i in names and names[i] not in row:\n"
            "            row[names[i]] = v\n"
            "    out.append(row)\n"
            "print(json.dumps(out))\n");
        bool ok = false;
        // If Python cannot run, the empty list fails the comparison, since at least four
        // executions are published.
        const QByteArray out = LoggerFixtures::python(code, {file}, &ok);
        if (!ok)
            return {};
        QList<Values> rows;
        for (const QJsonValue &row : QJsonDocument::fromJson(out).array())
            rows.append(normalised(row.toObject().toVariantMap()));
        return rows;
    }

    static QList<Values> readByLoader(const QString &file)
    {
        JobExecutionsLoader loader;
        QList<Values> rows;
        bool done = false;
        // Each handler calls resume(), so the query moves on after its start and after every
        // chunk.
        connect(&loader, &JobExecutionsLoader::queryStarted, &loader, [&] { loader.resume(); });
        connect(&loader, &JobExecutionsLoader::chunkReady, &loader, [&](ReplayChunk *chunk) {
            for (const CJob &job : chunk->jobs())
                rows.append(valuesOf(job));
            // The chunk is deleted here once its jobs are copied into rows.
            delete chunk;
            loader.resume();
        });
        // Finishing and an error both end the wait below; after an error, the rows gathered so far
        // are returned.
        connect(&loader, &JobExecutionsLoader::queryFinished, &loader, [&] { done = true; });
        connect(&loader, &JobExecutionsLoader::error, &loader, [&](const QString &m) {
            qWarning("%s", qPrintable(m));
            done = true;
        });
        loader.requestQuery(1, file);
        // A query that has not finished within 20 seconds yields an empty list, which fails the
        // comparison.
        if (!QTest::qWaitFor([&] { return done; }, 20000))
            return {};
        return rows;
    }

    // Publishes the jobs as one queued job's executions and records them in a fresh day file.
    static QString record(const QString &dir, const QList<CJob> &jobs)
    {
        // process() runs on a pool thread and reaches the worker through a raw pointer, so the
        // unique_ptr must outlive writer; waitForFinished below keeps that order.
        auto recorder = std::make_unique<DatabaseWorker>(dir);
        QFuture<void> writer = QtConcurrent::run([w = recorder.get()] { w->process(); });
        // The queue gets a copy of the first job without results, while the ring buffer gets every
        // full execution.
        CJob queued = jobs.first();
        queued.results.clear();
        JobQueue::instance()->addJob(queued);
        for (const CJob &job : jobs)
            JobRingBuffer::instance().push(JobPtr::create(job), 0);
        // What did not arrive in time is flushed below.
        (void)QTest::qWaitFor([&] { return recorder->writtenCount() >= quint64(jobs.size()); }, 20000);
        // The job leaves the queue only after the wait or its timeout; the ring buffer is then
        // flushed and the writer stopped. The path is returned after process() has returned, so
        // both readers open a file no longer being written.
        JobQueue::instance()->removeJob(queued);
        recorder->flushRingBuffer();
        recorder->requestStop(true);
        writer.waitForFinished();
        return recorder->dayDatabasePath();
    }

    // Builds Innovate jobs through the real data handler from a configuration written into
    // m_config; if writing it fails, the empty list fails the size check in
    // valuesStayUnderTheirNames.
    QList<CJob> innovateWarmUp()
    {
        // WB1: a wideband (lambda, aux), AUXA: one aux input.
        const QList<Sensor> sensors{{"LAMBDA", "AFR", "", "0", "200"}, {"AUX5", "V", "11", "-15", "5"}};
        const QList<Device> devices{{"LC", "wideband", {{"LAMBDA", {"LAMBDA"}}, {"AUX5", {"AUX5"}}}},
                                    {"SSI", "aux", {{"AUX5", {"AUX5"}}}}};
        if (!write(m_config.path(), deviceDefs(devices), sensorDefs(sensors),
                   inputConfigs({{"WB1", "LC", {{"1", "LAMBDA", ""}, {"2", "AUX5", "11"}}},
                                 {"AUXA", "SSI", {{"1", "AUX5", "11"}}}})))
            return {};
        // The configuration is loaded after write() so the handler below sees both inputs and both
        // devices.
        InnovateMTSExtConfig::instance()->load();
        InnovateDataHandler handler(QStringLiteral("INNOVATE"));
        // The two replies give the handler the input names WB1 and AUXA (code 0xCE), then device
        // records ending in LC and SSI (code 0xF3), before any data packet.
        handler.onMTSPacketRead(parsed(reply(0xCE, {"WB1", "AUXA"})));
        handler.onMTSPacketRead(parsed(reply(0xF3, {"\x11\x20LC", "\x11\x20SSI"})));
        QList<CJob> jobs;
        // Lambda 14.7, then warm-up (function code 4) with the same aux words, then lambda again.
        const QList<QByteArray> packets{
            QByteArray::fromHex("b2844313036a00000000"), QByteArray::fromHex("b2845313000000000000"),
            QByteArray::fromHex("b2845313000007ff0000"), QByteArray::fromHex("b2844313036a07ff0200")};
        for (const QByteArray &bytes : packets) {
            CJob job;
            // Packets for which buildJob returns false are dropped, and the test needs all four.
            if (handler.buildJob(parsed(bytes), job))
                jobs.append(job);
        }
        return jobs;
    }

    // Six executions of DME/MESSWERTE: RPM, LOAD on even runs only, TEMP, then whatever results
    // the evaluator computes. Run 0 has RPM 800 and LOAD 40, so LOAD_RATIO is 40 / 800 * 100 = 5.
    // Run 1 has no LOAD at all, so its published names differ from run 0's whatever the failed
    // formula yields.
    static QList<CJob> expressionEveryOtherRun()
    {
        ExpressionEvaluator evaluator;
        CJob key("DME", "MESSWERTE");
        QString error;
        // A failing addExpression only warns, so the data row still runs.
        if (!evaluator.addExpression(key, QStringLiteral("LOAD_RATIO"), QStringLiteral("%"),
                                     QStringLiteral("LOAD / RPM * 100"), &error))
            qWarning("%s", qPrintable(error));
        QList<CJob> jobs;
        for (int run = 0; run < 6; ++run) {
            CJob job = key;
            job.lastExecMs = 1000 + run;
            job.addResult(real("RPM", 800 + run));
            if (run % 2 == 0) // LOAD missing every other run: the formula fails then
                job.addResult(real("LOAD", 40 + run));
            job.addResult(real("TEMP", 90 + run));
            for (CompiledExpression *e : evaluator.evaluateForJob(job))
                job.addResult(ExpressionEvaluator::computedResult(*e));
            jobs.append(job);
        }
        return jobs;
    }

    // Four packets of EXTCAN/CAN_REALTIME. Packet 0 lists OLD_1 and OLD_2; later packets put NEW_1
    // ahead of them, so OLD_1 moves from the first to the second position. Packet 1 gives NEW_1
    // 11, OLD_1 21, OLD_2 31, and the recorded values must follow the names, not the positions.
    static QList<CJob> deviceAddedInSecondPacket()
    {
        QList<CJob> jobs;
        for (int packet = 0; packet < 4; ++packet) {
            CJob job("EXTCAN", "CAN_REALTIME");
            job.lastExecMs = 2000 + packet;
            if (packet >= 1) // a device ahead of the first one answers from the second packet on
                job.addResult(real("NEW_1", 10 + packet));
            job.addResult(real("OLD_1", 20 + packet));
            job.addResult(real("OLD_2", 30 + packet));
            jobs.append(job);
        }
        return jobs;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // Settings go to a file in the temporary folder, so AppSettings reads and writes nothing
        // outside it.
        AppSettings::instance().setFileName(m_config.filePath(QStringLiteral("korvu.ini")));
    }

    void valuesStayUnderTheirNames_data()
    {
        QTest::addColumn<int>("source");
        QTest::newRow("Innovate lambda in warm-up") << 0;
        QTest::newRow("custom expression failing every other run") << 1;
        QTest::newRow("device added in the second packet") << 2;
    }
    void valuesStayUnderTheirNames()
    {
        QFETCH(int, source);
        // The data row's integer selects the source: 0 is Innovate, 1 the expression, anything
        // else the device case.
        const QList<CJob> jobs = source == 0   ? innovateWarmUp()
                                 : source == 1 ? expressionEveryOtherRun()
                                               : deviceAddedInSecondPacket();
        // A source that built fewer than four jobs fails here rather than in the comparisons.
        QVERIFY(jobs.size() >= 4);
        QList<Values> published;
        for (const CJob &job : jobs)
            published.append(valuesOf(job));
        // The lists really change (or carry gaps) within the run.
        QSet<int> counts;
        // Distinct value counts across executions show the row exercises a changing list; a source
        // whose executions all carry the same number of values fails.
        for (const Values &v : published)
            counts.insert(int(v.size()));
        QVERIFY(counts.size() > 1);

        // A new folder per data row gives each source a fresh day file, which readByPython needs
        // because it reads only the first job.
        QTemporaryDir dir;
        const QString file = record(dir.path(), jobs);
        // Both sides hold only QString values, so the comparison is on text, execution by
        // execution in order.
        QCOMPARE(readByPython(file), published);
        QCOMPARE(readByLoader(file), published);
    }

    // A PLX port that does not open: one failure job of the PLX job, which its window's receiver
    // takes and the recorder stores under the PLX row.
    void plxFailureIsShownAndRecorded()
    {
        // The recorder runs before the failure happens, so the failure job reaches it.
        QTemporaryDir dir;
        auto recorder = std::make_unique<DatabaseWorker>(dir.path());
        QFuture<void> writer = QtConcurrent::run([w = recorder.get()] { w->process(); });
        CJob plx = PLXDataHandler::createJob();
        QVERIFY(JobQueue::instance()->addJob(plx));
        TestResultWindow window;
        DataReceiver *receiver = window.attach(&plx, 2);

        PLXDataHandler handler;
        ComSettings settings = handler.comSettings();
        // A port name that does not exist makes opening fail, so the runner produces a failure job
        // instead of data.
        settings.portName = QStringLiteral("/dev/korvu-no-such-port");
        handler.setComSettings(settings);
        QExtRunnerThread runner(QStringLiteral("PLX_SERIAL_REALTIME"));
        runner.setDataHandler(&handler);
        QVERIFY(runner.start());
        // Exactly one job is expected: the window's receiver and the recorder each count it once.
        QTRY_COMPARE_WITH_TIMEOUT(receiver->receivedCount(), quint64(1), 10000);
        QVERIFY(receiver->lastJob()->errorText.startsWith("failed to open port"));
        QTRY_COMPARE_WITH_TIMEOUT(recorder->writtenCount(), quint64(1), 10000);
        // The runner is stopped before the job is removed and the recorder shut down, in the same
        // order as record().
        QVERIFY(runner.stop());

        JobQueue::instance()->removeJob(plx);
        recorder->flushRingBuffer();
        recorder->requestStop(true);
        writer.waitForFinished();
        bool ok = false;
        // The joined query counts the executions of the job row. MIN(e.ts) > 0 evaluates to 1 in
        // SQLite when the stored timestamp is positive, and Python prints the row as a tuple.
        const QByteArray out = LoggerFixtures::python(
            QStringLiteral(
                "import sqlite3, sys\n"
                "c = sqlite3.connect(sys.argv[1])\n"
                "print(c.execute('SELECT j.prgName, j.name, COUNT(e.id), MIN(e.ts) > 0 FROM jobs j "
                "JOIN job_executions e ON e.jobId = j.id').fetchone())\n"),
            {recorder->dayDatabasePath()}, &ok);
        QVERIFY(ok);
        QCOMPARE(out.trimmed(), QByteArray("('PLX', 'PLX_SERIAL_REALTIME', 1, 1)"));
    }
};

QTEST_MAIN(TestRecordedNames)
#include "tst_recordednames.moc"
