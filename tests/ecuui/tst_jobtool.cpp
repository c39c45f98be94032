// The Job Tool reading a memory image through the EDIABAS test double, as a user runs it.
#include "base/appsettings.h"
#include "ecutoolfixture.h"
#include "ecuui/jobtool.h"
#include "jobs/ediabassessionclaim.h"
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"
#include "jobs/resultpostprocessor.h"
#include "runnerstatuslog.h"
#include "testutil.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>

using namespace EcuTool;

namespace {

// The 1100 bytes follow (i * 7 + 3) mod 256, so byte 0 is 3, byte 1 is 10 and byte 37 is 6; blocks
// at different addresses differ, which makes a misplaced block visible, and the image is longer
// than the 1024 bytes the default form reads.
QByteArray image()
{
    QByteArray bytes(1100, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + 3) & 0xFF);
    return bytes;
}

// SPEICHER_LESEN of MSV70 answers from the image: address in field 1, length in field 2.
ApiDoubleJob memoryJob(int busyMs = 0)
{
    // busyMs delays each answer, which the session and closing tests use to keep a run going.
    ApiDoubleJob j;
    j.ecu = "MSV70";
    j.job = "SPEICHER_LESEN";
    j.memoryImage = image();
    j.addressField = 1;
    j.lengthField = 2;
    j.busyMs = busyMs;
    return j;
}

void set(JobTool &w, const char *field, const QString &text)
{
    w.findChild<QLineEdit *>(QLatin1String(field))->setText(text);
}

QString logText(JobTool &w)
{
    return w.findChild<QTextEdit *>(QStringLiteral("textEdit"))->toPlainText();
}

// Clicks Start and waits until the run has ended (or was refused); the log view's text.
QString run(JobTool &w)
{
    // Finds the Start button by its object name.
    auto *start = w.findChild<QPushButton *>(QStringLiteral("pushButton"));
    start->click();
    // A real event loop: qWaitFor sleeps between its checks, which would pace every block. A run
    // is given up by the processor time it used, so a busy machine only slows it; a run that hangs
    // without working is left to the test function's time limit.
    QEventLoop loop;
    QTimer check;
    const double cpuAtStart = TestUtil::cpuSeconds();
    // Every 5 ms the loop ends once the run is over, or once the process has used more than 20 s
    // of processor time since the start.
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (!w.isRunning() || (cpuAtStart >= 0 && TestUtil::cpuSeconds() - cpuAtStart > 20))
            loop.quit();
    });
    // A negative reading means processor time is unavailable, so a 20 s wall clock limit is used
    // instead.
    if (cpuAtStart < 0)
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    check.start(5);
    loop.exec();
    // A run still going at the limit yields a marker text that no expected log contains.
    return w.isRunning() ? QStringLiteral("(still running)") : logText(w);
}

QByteArray dump(const JobTool &w)
{
    // An unreadable file gives "(no file)", which cannot equal any hex dump, so the comparison
    // fails with a readable value.
    QFile f(w.currentLogFileName());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(no file)");
}

QStringList jobArguments()
{
    QStringList out;
    // section(' ', 3) keeps everything from the fourth space-separated field on, so "apiJob MSV70
    // SPEICHER_LESEN LAR;0x000000;254" gives "LAR;0x000000;254".
    for (const QString &line : ApiDouble::trace(QStringLiteral("apiJob MSV70 SPEICHER_LESEN ")))
        out << line.section(QLatin1Char(' '), 3);
    return out;
}

// Holds a session claim on a thread of its own until released.
class ClaimHolder
{
public:
    // The constructor returns only after the thread has tried the claim, because the thread
    // releases m_taken right after recording isHeld; the thread then blocks on m_release, keeping
    // the claim alive.
    ClaimHolder()
    {
        m_thread = QThread::create([this] {
            EdiabasSessionClaim claim(nullptr, QStringLiteral("Module scan"));
            m_held = claim.isHeld();
            m_taken.release();
            m_release.acquire();
        });
        m_thread->start();
        m_taken.acquire();
    }
    // Releasing m_release lets the thread leave its lambda, which destroys the claim; waiting
    // before delete keeps the thread object alive until it has finished.
    ~ClaimHolder()
    {
        m_release.release();
        m_thread->wait();
        delete m_thread;
    }
    bool held() const { return m_held; }

private:
    QThread *m_thread = nullptr;
    QSemaphore m_taken;
    QSemaphore m_release;
    bool m_held = false;
};

// A claim tried on a worker thread: its error, empty when it was granted.
QString tryClaim()
{
    // wait() returns after the lambda has ended, so error is filled before it is returned, and the
    // claim has already been dropped again by then.
    QString error;
    QThread *t = QThread::create([&] {
        EdiabasSessionClaim claim(nullptr, QStringLiteral("Module scan"));
        error = claim.isHeld() ? QString() : claim.errorText();
    });
    t->start();
    t->wait();
    delete t;
    return error;
}

} // namespace

// Each test builds a JobTool over a scripted MSV70 memory job; m_dir lives as long as the test
// object, keeping the folder entered in initTestCase valid.
class TestJobTool : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(enterTestFolder(m_dir)); }

    // Ends any session left over from the previous test and scripts the plain memory job as the
    // default.
    void init()
    {
        apiEnd();
        script({memoryJob()});
    }

    // Waits until the claim is free, then proves a new claim is actually granted.
    void cleanup()
    {
        QTRY_VERIFY(!EdiabasSessionClaim::isClaimed());
        QCOMPARE(tryClaim(), QString());
    }

    // The default form reads 1024 bytes in blocks of 254: four full blocks cover 1016 bytes at
    // 0x0, 0xFE, 0x1FC and 0x2FA, and an 8-byte tail starts at 0x3F8.
    void defaultFormReadsTheRegion()
    {
        JobTool w;
        const QString shown = run(w);
        QCOMPARE(jobArguments(), (QStringList{"LAR;0x000000;254", "LAR;0x0000FE;254", "LAR;0x0001FC;254",
                                              "LAR;0x0002FA;254", "LAR;0x0003F8;8"}));
        QCOMPARE(dump(w), image().left(1024).toHex().toUpper());
        QVERIFY2(shown.endsWith(QLatin1String("\nfile closed")), qPrintable(shown));
        // The text names the dump file with its folder.
        const QString file = QDir::toNativeSeparators(QFileInfo(w.currentLogFileName()).absoluteFilePath());
        QVERIFY2(QFileInfo(file).isAbsolute() && shown.contains("Writing the dump to " + file + "\n"),
                 qPrintable(shown.left(300)));
        QVERIFY2(!shown.contains(QLatin1String("short")), qPrintable(shown));
        QVERIFY(shown.contains(QLatin1String("finished job with arg: LAR;0x0003F8;8,err:")));
        // The tool's runner leaves the session to the others.
        QVERIFY(!ApiDouble::trace().contains(QStringLiteral("apiEnd")));
    }

    // Count mode with count 0 issues one job and with count 2 three jobs; total mode splits the
    // total into 254-byte blocks plus a remainder block.
    void arguments_data()
    {
        QTest::addColumn<bool>("countMode");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("count 0 issues one job") << true << "0"
                                                << ""
                                                << "0x000000" << QStringList{"LAR;0x000000;254"};
        // The target's two digits set a minimum width: 0x00 + 508 prints as 0x1FC, growing to
        // three digits.
        QTest::newRow("width is a minimum")
            << true << "2"
            << ""
            << "0x00" << QStringList{"LAR;0x00;254", "LAR;0xFE;254", "LAR;0x1FC;254"};
        // 508 is exactly two blocks of 254, so no tail follows; 0x10 + 254 gives 0x10E.
        QTest::newRow("no tail without remainder") << false << ""
                                                   << "508"
                                                   << "0x10" << QStringList{"LAR;0x10;254", "LAR;0x10E;254"};
        // A total of 5, below the block size, gives a single 5-byte block.
        QTest::newRow("tail only") << false << ""
                                   << "5"
                                   << "0x000" << QStringList{"LAR;0x000;5"};
    }

    void arguments()
    {
        QFETCH(bool, countMode);
        QFETCH(QString, count);
        QFETCH(QString, total);
        QFETCH(QString, target);
        QFETCH(QStringList, arguments);
        JobTool w;
        w.findChild<QRadioButton *>(countMode ? "radIterCount" : "radTotalLen")->setChecked(true);
        set(w, "iterationCountLineEdit", count);
        set(w, "totalDataLengthEdit", total);
        set(w, "arg2LineEdit", target);
        const QString shown = run(w);
        QCOMPARE(jobArguments(), arguments);
        QVERIFY2(shown.endsWith(QLatin1String("file closed")), qPrintable(shown));
    }

    // With the checkbox set no apiJob is called; each of the five blocks dumps the same 64 bytes
    // (4 given bytes and 60 zeros), 128 hex digits.
    void simulate()
    {
        JobTool w;
        w.findChild<QCheckBox *>(QStringLiteral("checkBox"))->setChecked(true);
        const QString shown = run(w);
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiJob")), QStringList());
        const QByteArray block = QByteArray("m^s2").append(QByteArray(60, '\0')).toHex().toUpper();
        QCOMPARE(dump(w), block.repeated(5));
        // Full blocks ask for 254 bytes, 508 hex digits, so four are reported short; the 8-byte
        // tail asks for 16 digits, so the fifth is longer.
        QCOMPARE(shown.count(QLatin1String("is short: 128 of 508 hex digits")), 4);
        QVERIFY(
            shown.contains(QLatin1String("block 5 at 0x0003F8 is longer than asked: 128 of 16 hex digits")));
        QVERIFY2(shown.endsWith(QLatin1String("\nfile closed")), qPrintable(shown));
    }

    // Blocks that were read reach the ring like any job; simulated blocks and a job that never got
    // a session are reported in the tool only, so no recorder sees a run that did not happen.
    void onlyJobsThatRanArePublished_data()
    {
        QTest::addColumn<bool>("library");
        QTest::addColumn<bool>("simulate");
        QTest::addColumn<int>("published");
        QTest::newRow("read") << true << false << 5;
        QTest::newRow("simulated without library") << false << true << 0;
        QTest::newRow("no library") << false << false << 0;
    }
    void onlyJobsThatRanArePublished()
    {
        QFETCH(bool, library);
        QFETCH(bool, simulate);
        QFETCH(int, published);
        // Clearing the library path makes the run fail before any session; the guard below
        // restores the double for later tests.
        if (!library)
            QVERIFY(EdiabasApi::setLibraryPath(QString()));
        const auto restore = qScopeGuard([] { EdiabasApi::setLibraryPath(ApiDouble::path()); });
        JobRingBuffer &ring = JobRingBuffer::instance();
        // The reader is added before the run so every job published during it is seen; the guard
        // removes it even when a check fails.
        JobRingCursor *cursor = ring.addReader();
        const auto remove = qScopeGuard([&] { ring.removeReader(cursor); });
        JobTool w;
        w.findChild<QCheckBox *>(QStringLiteral("checkBox"))->setChecked(simulate);
        const QString shown = run(w);
        if (!library && !simulate)
            QVERIFY2(shown.contains(QLatin1String("No EDIABAS API library is configured")),
                     qPrintable(shown));
        int seen = 0;
        JobPtr job;
        int rc = 0;
        // Drains the ring and counts only SPEICHER_LESEN entries; the read row expects the default
        // form's five blocks.
        while (ring.tryRead(cursor, job, rc))
            seen += job->jobName == "SPEICHER_LESEN" ? 1 : 0;
        QCOMPARE(seen, published);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("unwritable folder") << "logFilePrefix"
                                           << "no/such/folder/JobTool_"
                                           << "cannot be written";
        QTest::newRow("block size 0") << "arg3LineEdit"
                                      << "0"
                                      << "must be at least 1";
        QTest::newRow("nothing to read") << "totalDataLengthEdit"
                                         << "0"
                                         << "nothing to read";
    }

    void refusals()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        // qPrintable's temporary lives until set returns, which is as long as the name is needed.
        JobTool w;
        set(w, qPrintable(field), text);
        const QString shown = run(w);
        QVERIFY2(shown.startsWith(QLatin1String("Not started")) && shown.contains(message),
                 qPrintable(shown));
        // A refused run calls no job and leaves Start enabled for another try.
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiJob")), QStringList());
        QVERIFY(w.findChild<QPushButton *>(QStringLiteral("pushButton"))->isEnabled());
    }

    // A block without the result ends the dump there: no later block moves into its place.
    void missingBlockStopsTheDump()
    {
        // A job for the third block's argument with no result, scripted ahead of the normal memory
        // job.
        ApiDoubleJob gap;
        gap.ecu = "MSV70";
        gap.argument = "LAR;0x0001FC;254";
        script({gap, memoryJob()});
        JobTool w;
        const QString shown = run(w);
        // Nothing is read after the gap, and the session is free again at once.
        QCOMPARE(jobArguments(), (QStringList{"LAR;0x000000;254", "LAR;0x0000FE;254", "LAR;0x0001FC;254"}));
        QVERIFY2(shown.contains(QLatin1String("block 3 at 0x0001FC has no result \"DATEN\"")),
                 qPrintable(shown));
        QVERIFY(shown.contains(QLatin1String("is incomplete: 2 of 5 blocks")));
        QVERIFY2(shown.endsWith(QLatin1String("\nfile closed")), qPrintable(shown));
        // Only the two blocks before the gap reach the dump: 508 bytes.
        QCOMPARE(dump(w), image().left(2 * 254).toHex().toUpper());
        QCOMPARE(tryClaim(), QString());
    }

    // The tool's runner applies the custom expressions after each block, as the cyclic runner does.
    void customExpressionsApplied()
    {
        // Appends a DIGITS result holding the length of DATEN's text, or -1 when DATEN is missing;
        // calls is atomic because the test thread reads it after the runner has written it.
        struct Length : ResultPostProcessor
        {
            std::atomic<int> calls{0};
            void applyExpressions(CJob &job) override
            {
                ++calls;
                double digits = -1;
                for (const CJobResult &result : job.results)
                    if (result.name == "DATEN")
                        digits = double(result.valueText.size());
                CJobResult r;
                r.name = "DIGITS";
                r.format = FormatReal;
                r.realValue = digits;
                r.valueText = QString::number(r.realValue);
                job.addResult(r);
            }
        } expressions;
        JobTool w(nullptr, &expressions);
        const QString shown = run(w);
        QCOMPARE(expressions.calls.load(), 5);
        // Four full blocks of 254 bytes give 508 hex digits; the 8-byte tail gives 16.
        QCOMPARE(shown.count(QLatin1String("result:DIGITS:508")), 4);
        QCOMPARE(shown.count(QLatin1String("result:DIGITS:16")), 1);
        QCOMPARE(dump(w), image().left(1024).toHex().toUpper());
    }

    // Ten thousand blocks: the dump grows as they arrive, the log view stays bounded.
    void manyBlocks()
    {
        // A 11000-byte image read one byte at a time with a total of 10000 gives 10000 jobs.
        ApiDoubleJob big = memoryJob();
        big.memoryImage = image().repeated(10);
        script({big});
        JobTool w;
        set(w, "arg3LineEdit", "1");
        set(w, "totalDataLengthEdit", "10000");
        const QString shown = run(w);
        QCOMPARE(jobArguments().size(), 10000);
        QCOMPARE(dump(w), big.memoryImage.left(10000).toHex().toUpper());
        QVERIFY(w.findChild<QTextEdit *>(QStringLiteral("textEdit"))->document()->blockCount() <=
                JobTool::MaxLogLines);
        QVERIFY2(shown.endsWith(QLatin1String("\nfile closed")), qPrintable(shown.right(200)));
    }

    // A claim holder and a Job Tool run never share the session.
    void sessionRule()
    {
        {
            // The inner scope destroys the holder, freeing the claim, before the second part runs.
            ClaimHolder claim;
            QVERIFY(claim.held());
            JobTool w;
            const QString shown = run(w);
            QVERIFY2(shown.contains(
                         QLatin1String("Not started: EDIABAS is busy: Module scan is using the session")),
                     qPrintable(shown));
            QCOMPARE(ApiDouble::trace(QStringLiteral("apiJob")), QStringList());
        }
        // The 20 ms delay per block keeps the run going while the checks below are made.
        script({memoryJob(20)});
        JobTool w;
        w.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
        QVERIFY(w.isRunning());
        QVERIFY(!w.findChild<QPushButton *>(QStringLiteral("pushButton"))->isEnabled());
        // A claim tried during the run is refused with an error naming the Job Tool.
        QVERIFY(tryClaim().contains(QLatin1String("Job Tool")));
        QTRY_VERIFY_WITH_TIMEOUT(!w.isRunning(), 20000);
        QCOMPARE(tryClaim(), QString());
    }

    // Closing mid-run returns at once, ends nobody's session, and the job runner keeps polling.
    void closeDuringRun()
    {
        // A DME POLL job the job runner polls while the tool runs.
        ApiDoubleJob poll;
        poll.ecu = "DME";
        poll.job = "POLL";
        poll.result("STAT_WERT", 6, "1");
        script({poll, memoryJob(150)});
        RunnerService service(false);
        StatusLog statuses(service.worker());
        CJob pollJob("DME", "POLL");
        QVERIFY(JobQueue::instance()->addJob(pollJob));
        QVERIFY(startPolling(service, statuses));

        auto *w = new JobTool;
        set(*w, "totalDataLengthEdit", QString::number(50 * 254));
        w->findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(jobArguments().size() >= 2, 20000);
        QElapsedTimer closing;
        closing.start();
        delete w;
        // Closing must not wait for the remaining blocks.
        QVERIFY2(closing.elapsed() < 1000, qPrintable(QString::number(closing.elapsed())));

        // More than three further polls after the close show the runner kept working.
        const int polls = ApiDouble::trace(QStringLiteral("apiJob DME POLL")).size();
        QTRY_VERIFY_WITH_TIMEOUT(ApiDouble::trace(QStringLiteral("apiJob DME POLL")).size() > polls + 3,
                                 20000);
        // Fewer than five blocks in all show the run stopped soon after the close.
        QVERIFY(jobArguments().size() < 5);
        QVERIFY(!ApiDouble::trace().contains(QStringLiteral("apiEnd")));
        QVERIFY(ApiDouble::sessionOpen());
        // The service and the queue singleton are torn down here because this test built them
        // itself.
        QVERIFY(service.shutdown());
        JobQueue::destroy();
    }
};

QTEST_MAIN(TestJobTool)
#include "tst_jobtool.moc"
