// Raw serial jobs over the diagnostic cable: a pty pair stands in for the cable, an emulator for
// the ECU behind it, the EDIABAS test double for the session the serial path leaves.
#include "apidouble.h"
#include "base/appsettings.h"
#include "ecuemulator.h"
#include "ediabas/ediabasapi.h"
#include "jobs/crunner.h"
#include "jobs/jobringbuffer.h"
#include "jobs/qrunnerthread.h"
#include "jobs/runnerservice.h"
#include "ptypair.h"
#include "testutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

// A run that has to succeed; a failure names its code and error text.
#define RUN_OK(runner, job)                                                                                  \
    do {                                                                                                     \
        const int code_ = (runner).runJob(job);                                                              \
        QVERIFY2(                                                                                            \
            code_ == 0,                                                                                      \
            qPrintable(QStringLiteral("code %1: %2").arg(code_).arg(QString::fromUtf8((job).errorText))));   \
    } while (0)

namespace {

// An ECU that answers is waited for however busy the machine is; a silent one would take a minute.
void waitPatiently(CRunner &runner)
{
    // Raises both the fast-ECU and the normal reply wait to 60 s, in the same order as
    // setReplyWaits(FastReplyWaitMs, ReplyWaitMs) later. Tests that time a timeout put those
    // defaults back, so a silent line does not hold them for a minute.
    runner.setReplyWaits(60000, 60000);
}

// Turns hex text into raw bytes: "12050B031F" gives the five bytes 12 05 0B 03 1F.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Appends EcuMsg::calcCheckSum over every byte before it as the frame's last byte. The request
// frame the tests expect follows the same pattern: 12 05 0B 03 is followed by 1F, which is
// 0x12^0x05^0x0B^0x03.
QByteArray withXor(QByteArray reply)
{
    return reply + char(EcuMsg::calcCheckSum(reply));
}

// Appends the byte sum modulo 256; the quint8 wraps. For 82 12 F3 21 A1 the total is 0x249, so
// 0x49 is appended, as in mrmaSent below.
QByteArray withSum(QByteArray reply)
{
    quint8 sum = 0;
    for (const char c : reply)
        sum += quint8(c);
    return reply + char(sum);
}

// A 42-byte DS2 reply to 12050B03: address, length, status, then data; byte 7 is 0x80.
QByteArray bmsReply()
{
    // Makes 41 bytes before the checksum, so the whole frame is 42 bytes, matching the length byte
    // set in r[1].
    QByteArray r(41, '\0');
    r[0] = '\x12';
    r[1] = char(42);
    r[2] = '\xA0';
    // Each filler byte holds its own index, so every decoded field gets a distinct value.
    for (int i = 3; i < r.size(); ++i)
        r[i] = char(i);
    // 0x80 is 128. bmss501Exchange expects this as result 2, scaled by 0.3922.
    r[7] = '\x80';
    return withXor(r);
}

// A KWP reply to 8212F321A1: format byte for 11 data bytes, target, source, data; byte 5 is 0x9A.
QByteArray mrmaReply()
{
    // Five header bytes, then nine filler bytes (5..13), giving 14 bytes. After byte 5 is
    // overwritten and the sum is appended, the frame is 15 bytes.
    QByteArray r = hex("8BF312E1A1");
    for (int i = 5; i < 14; ++i)
        r.append(char(i));
    r[5] = '\x9A';
    return withSum(r);
}

// A non-empty telegram sends the job down the raw serial path instead of EDIABAS. The job name is
// the same for every serial job here.
CJob serialJob(const QByteArray &ecu, const QByteArray &telegram)
{
    CJob job(ecu, "STATUS_LESEN");
    job.telegram = telegram;
    return job;
}

} // namespace

// Runs each serial job against a fresh pty pair whose device end is written into the serial/port
// setting. Settings and data tables live in a temporary directory that is the working directory
// for the whole test case.
class TestRawSerial : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Restored by cleanupTestCase so later test cases in the same process see the original
    // directory.
    QString m_oldCwd;

    // Writes the port the runner opens. emptyPortSetting shows that an empty value makes the open
    // fail.
    void setPort(const QString &port)
    {
        QVERIFY(AppSettings::instance().setValue(QStringLiteral("serial"), QStringLiteral("port"), port));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_oldCwd = QDir::currentPath();
        // Makes relative paths such as ecudata/ resolve inside the temporary directory.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        // Writes empty data table files under ecudata/ for three ECU names.
        for (const char *entry : {"BMSS501_DATATABLE", "MRMA24_DATATABLE", "D73N57C0_DATATABLE"})
            QVERIFY(TestUtil::writeFile(m_dir.filePath(QStringLiteral("ecudata/") + entry), {}));
    }
    void cleanupTestCase() { QDir::setCurrent(m_oldCwd); }
    void init()
    {
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
        // Ends any EDIABAS session a previous test left open, so each test starts without one.
        apiEnd();
        // Clears the double's script before each test.
        ApiDouble::setScript({});
    }

    // One good slow-ECU exchange: exactly one request frame, 27 decoded results, no error text,
    // 9600 baud, and a null port once it is closed.
    void bmss501Exchange()
    {
        PtyPair pair;
        QVERIFY2(pair.isValid(), qPrintable(pair.errorString()));
        EcuEmulator ecu(pair);
        ecu.setAnswers({EcuEmulator::reply(bmsReply())});
        setPort(pair.devicePort());

        CRunner runner;
        waitPatiently(runner);
        CJob job = serialJob("BMSS501_SERIAL", "12050B03");
        RUN_OK(runner, job);
        // The telegram text plus its XOR byte 1F is the only frame the emulator received.
        QCOMPARE(ecu.requests(), QList<QByteArray>{hex("12050B031F")});
        QCOMPARE(job.resultCount(), 27);
        QCOMPARE(job.resultAt(2).name, QByteArray("STATUS_DK_POTI"));
        QVERIFY(qAbs(job.resultAt(2).realValue - 128 * 0.3922) < 1e-9);
        QVERIFY(job.errorText.isEmpty());
        QVERIFY(runner.lastRunReachedEcu());
        QVERIFY(runner.serialMode());
        QCOMPARE(runner.serialPort()->baudRate(), 9600);
        runner.closeSerialPort();
        QCOMPARE(runner.serialPort(), nullptr);
    }

    // kind holds an EcuEmulator::Answer::Kind as int. echo replaces the emulator's echo when
    // non-null. sent is the frame expected on the wire, with empty meaning nothing is written.
    // atLeastMs is the least time the run may take.
    void outcomes_data()
    {
        QTest::addColumn<QByteArray>("ecuName");
        QTest::addColumn<QByteArray>("telegram");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("echo");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<int>("results");
        QTest::addColumn<int>("atLeastMs");

        // 0x82+0x12+0xF3+0x21+0xA1 is 0x249, truncated to 0x49 by char.
        const QByteArray mrmaSent = hex("8212F321A1") + char(0x82 + 0x12 + 0xF3 + 0x21 + 0xA1);
        const QByteArray bmsSent = hex("12050B031F");
        const int reply = EcuEmulator::Answer::Reply;
        const int silent = EcuEmulator::Answer::Silent;
        QTest::newRow("MRMA24 good sum")
            << QByteArray("MRMA24_SERIAL") << QByteArray("8212F321A1") << reply << mrmaReply() << QByteArray()
            << mrmaSent << 0 << QByteArray() << 11 << 0;
        QByteArray badSum = mrmaReply();
        // Raises the sum byte by one, so only the checksum is wrong.
        badSum[badSum.size() - 1] = char(badSum.back() + 1);
        QTest::newRow("MRMA24 wrong sum")
            << QByteArray("MRMA24_SERIAL") << QByteArray("8212F321A1") << reply << badSum << QByteArray()
            << mrmaSent << 119 << QByteArray("Message error") << 0 << 0;
        QByteArray changed = mrmaSent;
        // The echo differs from the request in byte 1 (0x13 instead of 0x12). The run fails with a
        // message error even though the reply that follows is good.
        changed[1] = '\x13';
        QTest::newRow("MRMA24 changed echo")
            << QByteArray("MRMA24_SERIAL") << QByteArray("8212F321A1") << reply << mrmaReply() << changed
            << mrmaSent << 119 << QByteArray("Message error") << 0 << 0;
        // Only the first reply byte arrives, so the rest is waited for until the default wait ends
        // in a timeout.
        QTest::newRow("MRMA24 one byte")
            << QByteArray("MRMA24_SERIAL") << QByteArray("8212F321A1") << reply << mrmaReply().left(1)
            << QByteArray() << mrmaSent << 119 << QByteArray("Timeout error") << 0 << 500;
        QTest::newRow("MRMA24 silent")
            << QByteArray("MRMA24_SERIAL") << QByteArray("8212F321A1") << silent << QByteArray()
            << QByteArray() << mrmaSent << 119 << QByteArray("Timeout error") << 0 << 500;
        // The slow ECU's silent row demands at least 1000 ms, against 500 ms for the fast ECU's
        // rows.
        QTest::newRow("BMSS501 silent")
            << QByteArray("BMSS501_SERIAL") << QByteArray("12050B03") << silent << QByteArray()
            << QByteArray() << bmsSent << 119 << QByteArray("Timeout error") << 0 << 1000;
        QByteArray badXor = bmsReply();
        // Flips one bit of the XOR byte.
        badXor[badXor.size() - 1] = char(badXor.back() ^ 0x40);
        QTest::newRow("BMSS501 wrong xor")
            << QByteArray("BMSS501_SERIAL") << QByteArray("12050B03") << reply << badXor << QByteArray()
            << bmsSent << 119 << QByteArray("Message error") << 0 << 0;
        // Lower-case ECU name and telegram: the run succeeds and sends the same bytes as the
        // upper-case row, but decodes no results.
        QTest::newRow("lower-case fast ECU")
            << QByteArray("mrma24_serial") << QByteArray("8212f321a1") << reply << mrmaReply() << QByteArray()
            << mrmaSent << 0 << QByteArray() << 0 << 0;
        // A telegram with no hex digits fails before anything is sent, and the error text quotes
        // it.
        QTest::newRow("no hex digits")
            << QByteArray("BMSS501_SERIAL") << QByteArray("zz") << reply << bmsReply() << QByteArray()
            << QByteArray() << 119 << QByteArray("Telegram \"zz\" holds no hexadecimal digits: nothing sent")
            << 0 << 0;
    }
    void outcomes()
    {
        QFETCH(QByteArray, ecuName);
        QFETCH(QByteArray, telegram);
        QFETCH(int, kind);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, echo);
        QFETCH(QByteArray, sent);
        QFETCH(int, code);
        QFETCH(QByteArray, error);
        QFETCH(int, results);
        QFETCH(int, atLeastMs);

        PtyPair pair;
        QVERIFY2(pair.isValid(), qPrintable(pair.errorString()));
        EcuEmulator ecu(pair);
        // Starts from a reply answer, then sets kind so that Silent rows travel the same path. A
        // null echo leaves the emulator's own echo in place.
        EcuEmulator::Answer answer = EcuEmulator::reply(reply);
        answer.kind = EcuEmulator::Answer::Kind(kind);
        answer.echo = echo;
        ecu.setAnswers({answer});
        setPort(pair.devicePort());

        CRunner runner;
        // Rows that expect a timeout keep the default waits, so their elapsed minimum stays short
        // and meaningful.
        if (atLeastMs == 0) // the rows that get an answer
            waitPatiently(runner);
        CJob job = serialJob(ecuName, telegram);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(runner.runJob(job), code);
        QVERIFY(timer.elapsed() >= atLeastMs);
        QCOMPARE(job.errorText, error);
        QCOMPARE(job.resultCount(), results);
        if (sent.isEmpty()) {
            // A 50 ms read on the other end finds no bytes.
            QVERIFY(pair.read(50).isEmpty()); // nothing written
        } else {
            QCOMPARE(ecu.requests().value(0).toHex(), sent.toHex());
            // The baud rate follows EcuMsg::isFastEcu for the queued name: 115200 for fast ECUs,
            // 9600 otherwise.
            QCOMPARE(runner.serialPort()->baudRate(), EcuMsg::isFastEcu(ecuName) ? 115200 : 9600);
        }
        QCOMPARE(job.ecu, ecuName); // published under the name it was queued with
        runner.closeSerialPort();
    }

    void endlessStreamAndHangUp()
    {
        PtyPair pair;
        QVERIFY2(pair.isValid(), qPrintable(pair.errorString()));
        EcuEmulator ecu(pair);
        // Answers are used in order: an endless stream for the first request, a good reply for the
        // second.
        ecu.setAnswers({EcuEmulator::of(EcuEmulator::Answer::Stream), EcuEmulator::reply(bmsReply())});
        setPort(pair.devicePort());

        CRunner runner;
        CJob job = serialJob("BMSS501_SERIAL", "12050B03");
        QCOMPARE(runner.runJob(job), 119);
        QCOMPARE(job.resultCount(), 0);
        // Waits until the emulator has finished its stream before the line is drained.
        QVERIFY(ecu.waitIdle(15000));
        // The stream's tail may still be on its way through the pty pair (late on a loaded machine):
        // let the line fall quiet, as it does before a real ECU's next request.
        while (runner.serialPort()->waitForReadyRead(500))
            runner.serialPort()->readAll();
        waitPatiently(runner);
        // The same job object is run again. The earlier run's failure must not carry over.
        RUN_OK(runner, job); // the next job runs
        QCOMPARE(job.resultCount(), 27);
        // Back to the default waits, so the hang-up below does not hold a 60 s wait.
        runner.setReplyWaits(CRunner::FastReplyWaitMs, CRunner::ReplyWaitMs);

        ecu.setAnswers({EcuEmulator::of(EcuEmulator::Answer::HangUp)});
        const int rc = runner.runJob(job);
        // Which code comes back depends on whether the hang-up is seen as a failed port or as a
        // broken message.
        QVERIFY2(rc == CRunner::SerialPortNotOpened || rc == CRunner::SerialMessageError,
                 qPrintable(QString::number(rc)));
        QVERIFY(!job.errorText.isEmpty());

        // A new cable: the next run opens the port again.
        PtyPair other;
        QVERIFY2(other.isValid(), qPrintable(other.errorString()));
        EcuEmulator otherEcu(other);
        otherEcu.setAnswers({EcuEmulator::reply(bmsReply())});
        setPort(other.devicePort());
        // The changed port setting makes the runner open the new pair's device.
        int next = runner.runJob(job);
        if (next != 0) // a hang-up seen only as a timeout is noticed by the next run
            next = runner.runJob(job);
        QCOMPARE(next, 0);
        // The open port is the new pair's device, whose path ends in the port name.
        QVERIFY(other.devicePort().endsWith(runner.serialPort()->portName()));
        runner.closeSerialPort();
    }

    // An open EDIABAS session, then two serial runs with no port configured.
    void emptyPortSetting()
    {
        setPort(QString());
        CRunner runner;
        CJob ediabasJob("DME", "IDENT");
        QCOMPARE(runner.runJob(ediabasJob), 0); // a session is open
        CJob job = serialJob("BMSS501_SERIAL", "12050B03");
        QCOMPARE(runner.runJob(job), 349);
        QCOMPARE(job.errorText, QByteArray("Failed to open port "));
        // A failed open leaves the runner out of serial mode.
        QVERIFY(!runner.serialMode());
        QCOMPARE(runner.runJob(job), 349);
        // The session was ended once, even though the serial path was tried twice.
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiEnd")).size(), 1);
        // No ECU was reached, because the port never opened.
        QVERIFY(!runner.lastRunReachedEcu());
    }

    // Alternates an EDIABAS job and a serial job twice. Each side has to give up the cable before
    // the other uses it.
    void serialAndEdiabasTakeTurns()
    {
        PtyPair pair;
        QVERIFY2(pair.isValid(), qPrintable(pair.errorString()));
        EcuEmulator ecu(pair);
        ecu.setAnswers({EcuEmulator::reply(bmsReply())});
        setPort(pair.devicePort());

        CRunner runner;
        waitPatiently(runner);
        CJob ediabasJob("DME", "IDENT");
        CJob job = serialJob("BMSS501_SERIAL", "12050B03");
        for (int round = 0; round < 2; ++round) {
            // Resetting the script at the top of each round lets the trace counts below be checked
            // per round.
            ApiDouble::setScript({});
            QCOMPARE(runner.runJob(ediabasJob), 0);
            // The serial port is absent or closed before the EDIABAS session starts.
            QVERIFY(!runner.serialPort() || !runner.serialPort()->isOpen()); // closed before apiInit
            QCOMPARE(ApiDouble::trace(QStringLiteral("apiInit")).size(), 1);
            QVERIFY(ApiDouble::sessionOpen());
            RUN_OK(runner, job);
            QCOMPARE(ApiDouble::trace(QStringLiteral("apiEnd")).size(), 1); // the session let go of the cable
            QVERIFY(!ApiDouble::sessionOpen());
            QVERIFY(runner.serialPort()->isOpen());
            QCOMPARE(job.resultCount(), 27);
        }
        // One request per round reached the emulator.
        QCOMPARE(ecu.requests().size(), 2);
        runner.closeSerialPort();
    }

    // A fast and a slow ECU alternate on one open port, and each exchange sets its own baud rate.
    void eachExchangeHasItsLineSettings()
    {
        PtyPair pair;
        QVERIFY2(pair.isValid(), qPrintable(pair.errorString()));
        EcuEmulator ecu(pair);
        setPort(pair.devicePort());
        CRunner runner;
        waitPatiently(runner);
        CJob fast = serialJob("MRMA24_SERIAL", "8212F321A1");
        CJob slow = serialJob("BMSS501_SERIAL", "12050B03");
        for (int round = 0; round < 2; ++round) {
            ecu.setAnswers({EcuEmulator::reply(mrmaReply())});
            RUN_OK(runner, fast);
            QCOMPARE(runner.serialPort()->baudRate(), 115200);
            ecu.setAnswers({EcuEmulator::reply(bmsReply())});
            RUN_OK(runner, slow);
            QCOMPARE(runner.serialPort()->baudRate(), 9600);
        }
        QCOMPARE(fast.resultCount(), 11);
        QCOMPARE(slow.resultCount(), 27);
        runner.closeSerialPort();
    }

    void readWaitAndStop()
    {
        PtyPair pair;
        QVERIFY2(pair.isValid(), qPrintable(pair.errorString()));
        EcuEmulator ecu(pair);
        // The reply comes 400 ms late. The 150 ms lower bound on readWaitMs leaves room for
        // scheduling.
        ecu.setAnswers({EcuEmulator::reply(bmsReply(), 400)});
        setPort(pair.devicePort());
        CRunner runner;
        waitPatiently(runner);
        CJob job = serialJob("BMSS501_SERIAL", "12050B03");
        RUN_OK(runner, job);
        // The wait that found the reply, not the whole run.
        QVERIFY2(job.readWaitMs >= 150 && job.readWaitMs <= job.execTimeMs,
                 qPrintable(QStringLiteral("%1 of %2").arg(job.readWaitMs).arg(job.execTimeMs)));

        // The cable echoes, the ECU stays silent: the last wait that found data was the echo's, not
        // the one that ran out.
        runner.setReplyWaits(CRunner::FastReplyWaitMs, CRunner::ReplyWaitMs);
        ecu.setAnswers({EcuEmulator::of(EcuEmulator::Answer::Silent)});
        QCOMPARE(runner.runJob(job), 119);
        // In the silent case readWaitMs belongs to the wait that found the echo, so it lies at
        // least one full ReplyWaitMs below the run's execTimeMs.
        QVERIFY2(job.readWaitMs <= job.execTimeMs - CRunner::ReplyWaitMs,
                 qPrintable(QStringLiteral("%1 of %2").arg(job.readWaitMs).arg(job.execTimeMs)));

        // No echo at all: no wait found data.
        EcuEmulator::Answer nothing = EcuEmulator::of(EcuEmulator::Answer::Silent);
        // An empty but non-null echo makes the emulator send nothing at all.
        nothing.echo = QByteArray("");
        ecu.setAnswers({nothing});
        QCOMPARE(runner.runJob(job), 119);
        QCOMPARE(job.readWaitMs, 0);

        // A stop ends the silent wait at its next check, long before the wait would run out.
        waitPatiently(runner);
        // Requests the stop from another thread 100 ms into the run, while the runner sits in its
        // 60 s wait.
        std::thread stopper([&runner] {
            QThread::msleep(100);
            runner.requestStop();
        });
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(runner.runJob(job), 119);
        stopper.join();
        // The stopped run ends far below the 60 s wait it was in.
        QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
        runner.closeSerialPort();
    }

    // The runner thread publishes a serial run once and closes the port when its loop ends.
    void publishedOnceByTheRunnerThread()
    {
        PtyPair pair;
        QVERIFY2(pair.isValid(), qPrintable(pair.errorString()));
        EcuEmulator ecu(pair);
        ecu.setAnswers({EcuEmulator::reply(bmsReply())});
        setPort(pair.devicePort());

        // The reader is added before the service starts, so the run's entry cannot be missed. The
        // guard removes it on every exit, including an early return from a failed QVERIFY.
        JobRingCursor *cursor = JobRingBuffer::instance().addReader();
        auto removeReader = qScopeGuard([cursor] { JobRingBuffer::instance().removeReader(cursor); });
        RunnerService service(false);
        waitPatiently(service.worker()->runner());
        QList<int> results;
        // Collects the return code and result count of each finished one-shot job.
        connect(service.worker(), &QRunnerThread::oneShotFinished, this,
                [&](quint64, const QString &, JobPtr finished, int rc) {
                    results << rc << finished->resultCount();
                });
        service.start(true);
        service.worker()->executeOneShot(serialJob("BMSS501_SERIAL", "12050B03"), 1, QStringLiteral("r1"));
        QTRY_COMPARE_WITH_TIMEOUT(results, (QList<int>{0, 27}), 20000);
        // Shutting down ends the runner thread's loop before the ring is drained below.
        QVERIFY(service.shutdown());

        int published = 0;
        JobPtr job;
        int rc = -1;
        // Reads every entry left in the ring, counting only those for this ECU, which must appear
        // exactly once.
        while (JobRingBuffer::instance().tryRead(cursor, job, rc))
            published += job->ecu == "BMSS501_SERIAL" ? 1 : 0;
        QCOMPARE(published, 1);
    }
};

QTEST_GUILESS_MAIN(TestRawSerial)
#include "tst_rawserial.moc"
