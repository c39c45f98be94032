// The PLX decoder: converted, named readings per sensor record, frames across and within reads,
// damaged frames dropped with resync, learning the chain into the user configuration (read back by
// Python), a changed configuration reaching a running decoder, and the whole road over a pty.
#include "asnobody.h"
#include "plxframewriter.h"
#include "ptypair.h"
#include "sensortestutil.h"
#include "testutil.h"

#include "base/appsettings.h"
#include "sensors/aemdatahandler.h"
#include "sensors/plxdatahandler.h"
#include "sensors/plxsensorconfigmanager.h"
#include "sensors/qextrunnerthread.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using PlxFrameWriter::frame;

namespace {

// Feeds one read as the block-mode loop does and returns every job completed.
QList<CJob> drive(PLXDataHandler &handler, const QByteArray &read)
{
    // onDataReceived completes at most one job per call, so after the read itself it is called
    // again with no new bytes while hasPendingJob reports leftovers; clearing data keeps the read
    // from being fed twice. A read holding two frames gives two jobs this way.
    QList<CJob> jobs;
    QByteArray data = read;
    do {
        CJob job;
        bool ready = false;
        handler.onDataReceived(data, job, ready);
        if (ready)
            jobs.append(job);
        data.clear();
    } while (handler.hasPendingJob());
    return jobs;
}

// Builds a user configuration from address, instance, unitNum triples; {{7, 0, 1}} gives one
// SensorConfig with address 7, instance 0 and unitNum 1, and an empty list gives a root with no
// entries.
QByteArray configXml(const QList<std::array<int, 3>> &entries)
{
    QByteArray xml = "<SensorConfigs>\n";
    for (const auto &e : entries)
        xml += QByteArray(" <SensorConfig address=\"%1\" instance=\"%2\" unitNum=\"%3\"/>\n")
                   .replace("%1", QByteArray::number(e[0]))
                   .replace("%2", QByteArray::number(e[1]))
                   .replace("%3", QByteArray::number(e[2]));
    return xml + "</SensorConfigs>\n";
}

} // namespace

// Tests PLXDataHandler through onDataReceived, its learning of the user configuration, its file
// watch, and a real read loop on a pty.
class TestPlxDataHandler : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // User configuration path under the temporary folder's config directory, beside the copied
    // definitions.
    QString m_configPath;

    // Writes the user configuration file; a failed write is recorded as a test failure.
    void writeConfig(const QByteArray &xml) { QVERIFY(TestUtil::writeFile(m_configPath, xml)); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Settings are kept in the temporary folder, and the shipped definitions are copied into
        // config/ under it, next to m_configPath.
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        const QString defs = TestUtil::sourceFile(QStringLiteral("config/PLXSensors.xml"));
        QVERIFY(!defs.isEmpty());
        QVERIFY(TestUtil::writeFile(m_dir.filePath(QStringLiteral("config/PLXSensors.xml")),
                                    TestUtil::readFile(defs)));
        m_configPath = m_dir.filePath(QStringLiteral("config/PLXSensorsConfig.xml"));
    }

    // Each test starts with no user configuration, so a new handler starts out learning (see
    // learnsTheChain); tests that need one write it first.
    void init() { QFile::remove(m_configPath); }

    void decodesRecord_data()
    {
        // Each row gives one frame's bytes, an optional user configuration, and the expected name,
        // display name, value and unit of its single result; an empty unit means the reading
        // carries none.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("displayName");
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("unit");

        QTest::newRow("boost") << QByteArray::fromHex("80000400232140") << QByteArray()
                               << QByteArray("STAT_BOOST_0") << QByteArray("Boost #0") << 100.0
                               << QByteArray();
        QTest::newRow("rpm") << QByteArray::fromHex("80000600050040") << QByteArray()
                             << QByteArray("STAT_RPM_0") << QByteArray("RPM #0") << 6256.0 << QByteArray();
        QTest::newRow("speed") << QByteArray::fromHex("800007000"
                                                      "93F40")
                               << QByteArray() << QByteArray("STAT_VEHICLE_SPEED_0")
                               << QByteArray("Vehicle Speed #0") << 100.0 << QByteArray();
        // With unit 1 the raw 397 reads as 100, where unit 0 would give 397/6.39 (see
        // changedUnitReachesTheDecoder).
        QTest::newRow("speed unit 1")
            << frame({{7, 0, 397}}) << configXml({{7, 0, 1}}) << QByteArray("STAT_VEHICLE_SPEED_0")
            << QByteArray("Vehicle Speed #0") << 100.0 << QByteArray("Unit 1");
        QTest::newRow("afr") << QByteArray::fromHex("80000000013840") << QByteArray()
                             << QByteArray("STAT_AFR_0") << QByteArray("AFR #0") << 1.0 << QByteArray();
        // Unit 1 of address 2 turns raw 100 into 100/0.555+32, about 212.18, in °F.
        QTest::newRow("fahrenheit") << frame({{2, 1, 100}}) << configXml({{2, 1, 1}})
                                    << QByteArray("STAT_FLUID_TEMP_1") << QByteArray("Fluid Temp #1")
                                    << 100 / 0.555 + 32 << QByteArray("°F");
        QTest::newRow("address 1") << frame({{1, 2, 30}}) << QByteArray() << QByteArray("STAT_SENSOR_1_2")
                                   << QByteArray("Sensor_1 #2") << 30.0 << QByteArray();
        // No definition and no formula: named after the address, the raw value published.
        QTest::newRow("unknown address")
            << frame({{21, 0, 1234}}) << QByteArray() << QByteArray("STAT_SENSOR_21_0")
            << QByteArray("Sensor_21 #0") << 1234.0 << QByteArray();
        // Unit 5 has no formula for address 1: the raw 77 is published and the unit is empty.
        QTest::newRow("unit without formula")
            << frame({{1, 0, 77}}) << configXml({{1, 0, 5}}) << QByteArray("STAT_SENSOR_1_0")
            << QByteArray("Sensor_1 #0") << 77.0 << QByteArray();
        // Unit 1 of address 3 gives -(2.23*100+760.4) = -983.4.
        QTest::newRow("vacuum mmHg") << frame({{3, 0, 100}}) << configXml({{3, 0, 1}})
                                     << QByteArray("STAT_VACUUM_0") << QByteArray("Vacuum #0")
                                     << -(2.23 * 100 + 760.4) << QByteArray("Unit 1");
    }

    void decodesRecord()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, config);
        if (!config.isEmpty())
            writeConfig(config);
        PLXDataHandler handler;
        // The handler's default serial settings use 19200 baud.
        QCOMPARE(handler.comSettings().baudRate, 19200);
        const QList<CJob> jobs = drive(handler, bytes);
        QCOMPARE(jobs.size(), 1);
        const CJob &job = jobs[0];
        QCOMPARE(job.ecu, QByteArray("PLX"));
        QCOMPARE(job.jobName, QByteArray("PLX_SERIAL_REALTIME"));
        // A decoded job carries a positive time of execution.
        QVERIFY(job.lastExecMs > 0);
        QCOMPARE(job.resultCount(), 1);
        const CJobResult r = job.resultAt(0);
        QTEST(r.name, "name");
        QTEST(r.displayName, "displayName");
        QCOMPARE(r.comment, r.displayName);
        QCOMPARE(r.type, QByteArray("real"));
        QCOMPARE(r.format, 8);
        QFETCH(double, value);
        QVERIFY2(qAbs(r.realValue - value) < 1e-9, qPrintable(QString::number(r.realValue, 'g', 12)));
        // The text form is the value in printf %E notation, so 100 gives 1.000000E+02.
        QCOMPARE(r.valueText, QString::asprintf("%E", r.realValue));
        QTEST(r.unit, "unit");
    }

    // Reads as the serial loop hands them over: how many jobs each read completes.
    void framing_data()
    {
        // Each row lists reads in order, how many jobs each read completes, and the result count
        // of every job over all reads.
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QList<int>>("jobsPerRead");
        QTest::addColumn<QList<int>>("resultsPerJob");

        const QByteArray boost = QByteArray::fromHex("80000400232140");
        const QByteArray two = frame({{4, 0, 100}, {6, 0, 320}});
        // A frame with only its start and end byte still completes a job, with no results.
        QTest::newRow("empty frame") << QList<QByteArray>{QByteArray::fromHex("8040")} << QList<int>{1}
                                     << QList<int>{0};
        // Three bytes of a frame complete nothing; the rest of it completes one job.
        QTest::newRow("split over two reads")
            << QList<QByteArray>{boost.left(3), boost.mid(3)} << QList<int>{0, 1} << QList<int>{1};
        QTest::newRow("two frames in one read")
            << QList<QByteArray>{boost + two} << QList<int>{2} << QList<int>{1, 2};
        // The first read stops four bytes into the two-sensor frame; those bytes are held until
        // the second read finishes the frame.
        QTest::newRow("frame ends, next begins")
            << QList<QByteArray>{boost + two.left(4), two.mid(4)} << QList<int>{1, 1} << QList<int>{1, 2};
        // A 0x55 inside a frame spoils it and it is dropped; the boost frame right after is still
        // read.
        QTest::newRow("0x55 in a frame") << QList<QByteArray>{QByteArray::fromHex("80000455232140") + boost}
                                         << QList<int>{1} << QList<int>{1};
        // A frame broken by 0xC0 yields nothing, and the next read's frame is decoded normally.
        QTest::newRow("0xC0 in a frame")
            << QList<QByteArray>{QByteArray::fromHex("800004C0"), boost} << QList<int>{0, 1} << QList<int>{1};
        // Bytes before a start byte and after a frame's end are skipped.
        QTest::newRow("noise between frames")
            << QList<QByteArray>{QByteArray::fromHex("40ff1240") + boost + "\x7f\x40"} << QList<int>{1}
            << QList<int>{1};
        // A start byte inside an unfinished frame discards it and begins anew, so only the boost
        // frame counts.
        QTest::newRow("start byte restarts")
            << QList<QByteArray>{QByteArray::fromHex("800004") + boost} << QList<int>{1} << QList<int>{1};
        // Bytes after the last whole record but before the end byte do not spoil the frame, which
        // still gives its one result.
        QTest::newRow("trailing bytes ignored")
            << QList<QByteArray>{QByteArray::fromHex("8000040023213f3f40")} << QList<int>{1} << QList<int>{1};
        // A frame with 33 records is dropped whole; the same frame less one record gives 32
        // results.
        QList<PlxFrameWriter::Sensor> many;
        for (int i = 0; i < 33; ++i)
            many.append({4, i, 100});
        QTest::newRow("33 sensors dropped")
            << QList<QByteArray>{frame(many), boost} << QList<int>{0, 1} << QList<int>{1};
        many.removeLast();
        QTest::newRow("32 sensors kept") << QList<QByteArray>{frame(many)} << QList<int>{1} << QList<int>{32};
    }

    void framing()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QList<int>, jobsPerRead);
        QFETCH(QList<int>, resultsPerJob);
        // The handler here is built with a user configuration already on disk, holding no entries.
        writeConfig(configXml({}));
        PLXDataHandler handler;
        QList<int> results;
        for (int i = 0; i < reads.size(); ++i) {
            const QList<CJob> jobs = drive(handler, reads[i]);
            QCOMPARE(jobs.size(), jobsPerRead[i]);
            for (const CJob &job : jobs)
                results.append(job.resultCount());
        }
        QCOMPARE(results, resultsPerJob);
        // However the reads are split, the assembler never holds more than MaxFrameBytes.
        QVERIFY(handler.frames().buffered() <= PLXFrameAssembler::MaxFrameBytes);
    }

    // Without a user configuration the first frame with sensors writes one; later frames use it.
    void learnsTheChain()
    {
        PLXDataHandler handler;
        // init removed the user configuration, so the handler starts learning.
        QVERIFY(handler.isLearning());
        QCOMPARE(drive(handler, QByteArray::fromHex("8040")).size(), 1);
        QVERIFY(!QFile::exists(m_configPath)); // nothing to learn from an empty frame
        // A frame with three sensors, one of them the undefined address 21, ends learning and
        // writes one entry per sensor.
        const QList<CJob> jobs = drive(handler, frame({{4, 0, 2273}, {7, 1, 639}, {21, 3, 5}}));
        QCOMPARE(jobs.size(), 1);
        QVERIFY(!handler.isLearning());
        QVERIFY(QFile::exists(m_configPath));

        // Python's ElementTree reads the file on its own: root SensorConfigs, then each entry in
        // frame order with unitNum 0.
        QProcess python;
        python.start(
            QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral(
                 "import sys, xml.etree.ElementTree as E\n"
                 "r = E.parse(sys.argv[1]).getroot()\n"
                 "print(r.tag)\n"
                 "for c in r: print(c.tag, c.get('address'), c.get('instance'), c.get('unitNum'))\n"),
             m_configPath});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
        QCOMPARE(
            QString::fromUtf8(python.readAllStandardOutput()),
            QStringLiteral("SensorConfigs\nSensorConfig 4 0 0\nSensorConfig 7 1 0\nSensorConfig 21 3 0\n"));

        // The next frame is named with the configuration's units.
        const QList<CJob> later = drive(handler, frame({{4, 0, 2273}}));
        // Learnt entries carry unit 0, so the reading is now named with Unit 0.
        QCOMPARE(later[0].resultAt(0).unit, QByteArray("Unit 0"));

        // Deleted: learnt again, without the earlier entries.
        QVERIFY(QFile::remove(m_configPath));
        // fileChanged is called directly so the deletion is seen at once; the next frame is learnt
        // anew and the file holds only address 6.
        handler.fileChanged(m_configPath);
        drive(handler, frame({{6, 0, 1}}));
        QVERIFY(QFile::exists(m_configPath));
        PLXSensorConfigManager config;
        config.load();
        QCOMPARE(config.configuration().size(), 1);
        QCOMPARE(config.configuration()[0]->address, 6);
    }

    // A unit changed in the file (as the form does) reaches the running decoder through its watcher.
    void changedUnitReachesTheDecoder()
    {
        // Entries for addresses 0 and 7 at unit 0 mean no learning, and the speed reading uses the
        // unit 0 result, raw/6.39.
        writeConfig(configXml({{0, 0, 0}, {7, 0, 0}}));
        PLXDataHandler handler;
        QVERIFY(!handler.isLearning());
        const QByteArray speed = frame({{7, 0, 397}});
        QVERIFY(qAbs(drive(handler, speed)[0].resultAt(0).realValue - 397 / 6.39) < 1e-9);
        PLXSensorConfigManager config;
        config.load();
        // The manager rewrites the file; the handler must notice through its watcher, so the check
        // is retried for up to 5 seconds until 397 reads as 100.
        QVERIFY(config.updateSensorConf(config.find(7, 0), 1));
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(drive(handler, speed)[0].resultAt(0).realValue - 100.0) < 1e-9, 5000);
        QCOMPARE(drive(handler, speed)[0].resultAt(0).unit, QByteArray("Unit 1"));
        // A second change too: the watch survives the file being replaced.
        config.load();
        QVERIFY(config.updateSensorConf(config.find(7, 0), 0));
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(drive(handler, speed)[0].resultAt(0).realValue - 397 / 6.39) < 1e-9,
                                 5000);
    }

    // A config folder the program may not write: the learning fails with a log line, the readings
    // still flow, the old file stays.
    void readOnlyFolderKeepsTheFile()
    {
        const QString folder = QFileInfo(m_configPath).absolutePath();
        // In Qt's permission flags 0x7755 is rwx for owner and user and r-x for group and others;
        // 0x6644 makes the file rw for owner and user and r for the rest, and 0x5555 takes every
        // write right from the config folder.
        QFile::setPermissions(m_dir.path(), QFile::Permissions(0x7755));
        const QByteArray old = "<SensorConfigs/>\n";
        writeConfig(old);
        QFile::setPermissions(m_configPath, QFile::Permissions(0x6644));
        QFile::setPermissions(folder, QFile::Permissions(0x5555));
        PLXSensorConfigManager config;
        {
            // writeConfig is tried inside the AsNobody scope and must fail; its error text has to
            // name the file.
            AsNobody nobody;
            QVERIFY(!config.writeConfig({{4, 0, 0, {}}}));
        }
        // Write rights come back before the checks, so the temporary folder can still be removed
        // afterwards.
        QFile::setPermissions(folder, QFile::Permissions(0x7755));
        QVERIFY(config.lastError().contains(m_configPath));
        QCOMPARE(TestUtil::readFile(m_configPath), old);
    }

    // The whole road: a chain on a pty, the read loop in block mode, jobs in the ring.
    void overPty()
    {
        // Addresses 4 and 6 are configured, so the frames decode as boost and RPM without
        // learning.
        writeConfig(configXml({{4, 0, 0}, {6, 0, 0}}));
        PtyPair pty;
        QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
        PLXDataHandler handler;
        ComSettings settings = handler.comSettings();
        settings.portName = pty.devicePort();
        handler.setComSettings(settings);
        QExtRunnerThread runner(QStringLiteral("PLX_SERIAL_REALTIME"));
        runner.setDataHandler(&handler);
        RingTap tap;
        QVERIFY(runner.start());
        QVERIFY(waitOpen(&runner));
        const QByteArray f = frame({{4, 0, 2273}, {6, 0, 320}});
        // Two writes carry three frames, the second cut after five bytes, so the read loop must
        // join a frame across reads.
        QVERIFY(pty.write(f + f.left(5)));
        QVERIFY(pty.write(f.mid(5) + f));
        // All three frames must come out as successful jobs with two results each, the second
        // being RPM at 6256.
        const QList<Published> got = tap.waitFor(3, "PLX_SERIAL_REALTIME");
        QCOMPARE(got.size(), 3);
        for (const Published &p : got) {
            QCOMPARE(p.code, 0);
            QCOMPARE(p.job->ecu, QByteArray("PLX"));
            QCOMPARE(p.job->resultCount(), 2);
            QCOMPARE(p.job->resultAt(1).name, QByteArray("STAT_RPM_0"));
            QCOMPARE(p.job->resultAt(1).realValue, 6256.0);
        }
        QVERIFY(runner.stop());
    }

    // A port that does not open gives one failure job of the PLX job, so its window and the
    // recorder know it.
    void missingPortGivesOneFailureJob()
    {
        PLXDataHandler handler;
        ComSettings settings = handler.comSettings();
        // A path that does not exist, so opening the port fails.
        settings.portName = QStringLiteral("/dev/korvu-no-such-port");
        handler.setComSettings(settings);
        QExtRunnerThread runner(QStringLiteral("PLX_SERIAL_REALTIME"));
        runner.setDataHandler(&handler);
        RingTap tap;
        // Taken before the start so the failure job's time can be checked against it.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(runner.start());
        QList<Published> got = tap.waitFor(1, "PLX_SERIAL_REALTIME");
        // After the runner thread has finished and a short wait, any later jobs are collected too;
        // exactly one must exist in all.
        QVERIFY(QTest::qWaitFor([&] { return runner.isFinished(); }, 5000));
        QTest::qWait(100);
        got += tap.take();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].job->ecu, QByteArray("PLX"));
        QCOMPARE(got[0].job->jobName, QByteArray("PLX_SERIAL_REALTIME"));
        // The failure job has the PLX ecu and job name, an error text beginning "failed to open
        // port", a time from this run and a nonzero code.
        QVERIFY(got[0].job->errorText.startsWith("failed to open port"));
        QVERIFY(got[0].job->lastExecMs >= before);
        QVERIFY(got[0].code != 0);
        QVERIFY(runner.stop());
    }
};

QTEST_MAIN(TestPlxDataHandler)
#include "tst_plxdatahandler.moc"
