// Time, timers, pauses and the script's text file: a set clock for getdate, gettime and the
// timers; the process-wide timer table shared by runs and threads; pauses that a stop ends; and
// fileopen confined to the sandbox, with marker files proving nothing outside was touched.
#include "inpaengine/hostimports.h"
#include "inpaengine/sandboxpaths.h"
#include "inpaengine/timertable.h"
#include "logcapture.h"
#include "vmfixture.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <thread>

using namespace IpoFixture;

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A bool value as "true" or "false"; any other type says so.
QString asBool(const Inpa::Value &v)
{
    if (v.type() != Inpa::ValueType::Bool)
        return QStringLiteral("not a bool");
    return QLatin1String(v.toBool() ? "true" : "false");
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Calls as a script makes them; g names a global by index.
struct Calls
{
    IpoAssembler a;
    Calls &call(const char *name)
    {
        a.callSystem(name);
        return *this;
    }
    Calls &settimer(qint16 n, qint16 ms)
    {
        a.marker().pushInt(n).pushInt(ms);
        return call("settimer");
    }
    Calls &testtimer(qint16 n, quint16 g)
    {
        a.marker().pushInt(n).loadRef(Scope::Global, g);
        return call("testtimer");
    }
    Calls &ref(const char *name, quint16 g)
    {
        a.marker().loadRef(Scope::Global, g);
        return call(name);
    }
    Calls &open(const QByteArray &name, const QByteArray &mode)
    {
        a.marker().pushText(name).pushText(mode);
        return call("fileopen");
    }
    Calls &write(const QByteArray &text)
    {
        a.marker().pushText(text);
        return call("filewrite");
    }
    Calls &read(quint16 g, quint16 eof)
    {
        a.marker().loadRef(Scope::Global, g).loadRef(Scope::Global, eof);
        return call("fileread");
    }
    Calls &close()
    {
        a.marker();
        return call("fileclose");
    }
    Calls &delay(qint16 ms)
    {
        a.marker().pushInt(ms);
        return call("delay");
    }
    Calls &setGlobal(quint16 g, qint16 v)
    {
        a.pushInt(v).store(Scope::Global, g).pop();
        return *this;
    }
};

} // namespace

class TestInpaTime : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_top;  // canonical temporary folder
    QString m_root; // the sandbox
    std::unique_ptr<Inpa::INpaHostImports> m_host;

    static Calls calls(VmFixture &f) { return Calls{f.code()}; }

    // A fresh sandbox: ROOT/bin is the current directory, TMP/ecu a read-only alias target,
    // TMP/work the working directory with its korvu.ini.
    void makeSandbox()
    {
        QVERIFY(m_tmp.isValid());
        m_top = QFileInfo(m_tmp.path()).canonicalFilePath();
        m_root = m_top + QStringLiteral("/root");
        writeFile(m_top + "/ecu/X.PRG", "prg\n");
        writeFile(m_top + "/work/korvu.ini", "[ui]\nk=1\n");
        writeFile(m_top + "/x", "outside\n");
        m_host = Inpa::createDefaultHostImports();
        m_host->addPathAlias(QStringLiteral("\\EDIABAS\\ECU"), m_top + QStringLiteral("/ecu"));
        m_host->setRootRedirect(m_root);
    }

    Inpa::VM &loadWithHost(VmFixture &f, const QString &base)
    {
        Inpa::VM &vm = f.load();
        vm.hostImports = m_host.get();
        vm.baseDirectory = base;
        return vm;
    }

    QMap<QString, QByteArray> outsideState() const
    {
        QMap<QString, QByteArray> state;
        QDirIterator it(m_top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (Inpa::SandboxPaths::isWithin(path, m_root))
                continue;
            const QFileInfo info(path);
            state.insert(path, QByteArray::number(info.size()) + '/' +
                                   QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + '/' +
                                   (info.isFile() ? readFile(path) : QByteArray()));
        }
        return state;
    }

private slots:
    void init() { makeSandbox(); }
    void cleanup()
    {
        m_host.reset();
        QDir(m_top + "/root").removeRecursively();
    }

    // A number never set counts as expired; settimer (3, 1000) is pending until its deadline and
    // stays expired afterwards; a negative time is expired at once; the date and time come from
    // the clock. The table is the process's: a second run sees the timer.
    void timersAndClock()
    {
        QDateTime now(QDate(2026, 3, 5), QTime(14, 5, 0));
        VmFixture f;
        f.function(0, "main",
                   calls(f)
                       .testtimer(3, 0)
                       .settimer(3, 1000)
                       .testtimer(3, 1)
                       .settimer(4, -5)
                       .testtimer(4, 2)
                       .ref("getdate", 3)
                       .ref("gettime", 4)
                       .a);
        f.function(1, "probe", calls(f).testtimer(3, 5).a);
        f.load();
        f.vm->clock = [&now] { return now; };
        QCOMPARE(f.vm->timers, &Inpa::scriptTimers());
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(asBool(f.global(0)), QString(true ? "true" : "false"));
        QCOMPARE(asBool(f.global(1)), QString(false ? "true" : "false"));
        QCOMPARE(asBool(f.global(2)), QString(true ? "true" : "false"));
        QCOMPARE(f.globalText(3), QStringLiteral("05.03.2026"));
        QCOMPARE(f.globalText(4), QStringLiteral("14:05:00"));
        QCOMPARE(f.global(4).type(), Inpa::ValueType::String);

        VmFixture next;
        next.function(1, "probe", calls(next).testtimer(3, 5).a);
        next.load();
        next.vm->clock = [&now] { return now; };
        for (const auto &[step, expired] : {std::pair{999, false}, {1, true}, {5000, true}}) {
            now = now.addMSecs(step);
            next.run(1);
            QCOMPARE(asBool(next.global(5)), QString(expired ? "true" : "false"));
        }
    }

    // The table keeps at most kMaxTimers numbers: a new one beyond is refused with a WARN, a
    // known one is still replaced.
    void timerBound()
    {
        Inpa::ScriptTimers table;
        const QDateTime t0(QDate(2026, 1, 1), QTime(0, 0));
        for (int i = 0; i < int(Inpa::ScriptTimers::kMaxTimers); ++i)
            QVERIFY(table.set(i, t0));
        LogCapture log("inpaengine", log4cplus::WARN_LOG_LEVEL);
        QVERIFY(!table.set(5000, t0.addSecs(10)));
        QCOMPARE(log.matching(QStringLiteral("timer 5000 refused")).size(), 1);
        QVERIFY(table.expired(5000, t0)); // never set
        QVERIFY(table.set(5, t0.addSecs(10)));
        QVERIFY(!table.expired(5, t0));
        QCOMPARE(table.size(), Inpa::ScriptTimers::kMaxTimers);
    }

    // Two engines on two threads set and test the same numbers of the process table at once.
    void timersFromTwoThreads()
    {
        const auto engine = [](qint16 offset, bool *ok) {
            VmFixture f;
            f.function(
                0, "main",
                calls(f).settimer(offset, -1).testtimer(offset, 0).settimer(902, 5).testtimer(902, 1).a);
            f.load();
            for (int i = 0; i < 300; ++i)
                f.run();
            *ok = f.errors.isEmpty() && asBool(f.global(0)) == QLatin1String("true");
        };
        bool ok1 = false;
        bool ok2 = false;
        std::thread t1(engine, qint16(900), &ok1);
        std::thread t2(engine, qint16(901), &ok2);
        t1.join();
        t2.join();
        QVERIFY(ok1);
        QVERIFY(ok2);
    }

    // delay (-1) does not pause; delay (10000) ends promptly when the run is stopped from another
    // thread, and the instruction after it does not run.
    void delayStops_data()
    {
        QTest::addColumn<bool>("interrupt");
        QTest::newRow("cancel flag") << false;
        QTest::newRow("thread interruption") << true;
    }

    void delayStops()
    {
        QFETCH(bool, interrupt);
        VmFixture quick;
        quick.function(0, "main", calls(quick).delay(-1).setGlobal(0, 1).a);
        quick.load();
        QElapsedTimer clock;
        clock.start();
        quick.run();
        QCOMPARE(quick.global(0).toInt(), 1);
        QVERIFY(clock.elapsed() < 5000);

        VmFixture f;
        f.function(0, "main", calls(f).delay(10000).setGlobal(0, 1).a);
        f.load();
        std::unique_ptr<QThread> worker(QThread::create([&f] { f.run(); }));
        clock.restart();
        worker->start();
        QTest::qWait(100);
        if (interrupt)
            worker->requestInterruption();
        else
            f.vm->cancelRequested = true;
        QVERIFY(worker->wait(8000));
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(f.global(0).toInt(), 0);
        QCOMPARE(f.errors, QStringList());
    }

    // Modes by their letters (w first, then a, else read), a name with backslashes; reading a
    // write-only file gives the end at once, writing a read-only one writes nothing.
    void fileModes_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("eof");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("W truncates") << QByteArray("W") << "" << true << QByteArray("new\n");
        QTest::newRow("rw truncates") << QByteArray("rw") << "" << true << QByteArray("new\n");
        QTest::newRow("a appends") << QByteArray("a") << "" << true << QByteArray("old\nnew\n");
        QTest::newRow("ra reads") << QByteArray("ra") << "old" << false << QByteArray("old\n");
        QTest::newRow("r reads") << QByteArray("r") << "old" << false << QByteArray("old\n");
    }

    void fileModes()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QString, line);
        QFETCH(bool, eof);
        QFETCH(QByteArray, content);
        const QString path = m_root + "/bin/data/f.txt";
        writeFile(path, "old\n");
        VmFixture f;
        f.function(0, "main", calls(f).open("data\\f.txt", mode).read(0, 1).write("new").close().a);
        loadWithHost(f, QString());
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.globalText(0), line);
        QCOMPARE(asBool(f.global(1)), QString(eof ? "true" : "false"));
        QCOMPARE(readFile(path), content);
    }

    // The last line gives false, the read after it the empty text and true; a line longer than
    // 64 KiB comes in two reads.
    void fileReadLines()
    {
        writeFile(m_root + "/bin/lines.txt", "l1\nl2\n");
        writeFile(m_root + "/bin/long.txt", QByteArray(70000, 'x') + "\nend\n");
        VmFixture f;
        f.globalTypes = QList<quint8>(12, Type::Int);
        f.function(0, "main", calls(f).open("lines.txt", "r").read(0, 1).read(2, 3).read(4, 5).a);
        f.function(1, "long", calls(f).open("long.txt", "r").read(6, 7).read(8, 9).read(10, 11).a);
        loadWithHost(f, QString());
        f.run();
        f.run(1);
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.globalText(0), QStringLiteral("l1"));
        QCOMPARE(asBool(f.global(1)), QString(false ? "true" : "false"));
        QCOMPARE(f.globalText(2), QStringLiteral("l2"));
        QCOMPARE(asBool(f.global(3)), QString(false ? "true" : "false"));
        QCOMPARE(f.globalText(4), QString());
        QCOMPARE(asBool(f.global(5)), QString(true ? "true" : "false"));
        QCOMPARE(f.globalText(6).size(), 64 * 1024);
        QCOMPARE(f.globalText(8).size(), 70000 - 64 * 1024);
        QCOMPARE(f.globalText(10), QStringLiteral("end"));
    }

    // A second open closes the first; a failed open leaves no file, so the write after it goes
    // nowhere and the script carries on. Names found only under the base directory: as given
    // there, else by their last component (created when writing).
    void fileOpenSequenceAndBase()
    {
        const QString base = m_root + "/base";
        writeFile(base + "/sub/in.txt", "sub\n");
        writeFile(base + "/only.txt", "only\n");
        VmFixture f;
        f.function(0, "main",
                   calls(f)
                       .open("a.txt", "w")
                       .write("one")
                       .open("nodir\\x\\y.txt", "r")
                       .write("two")
                       .open("b.txt", "w")
                       .write("three")
                       .close()
                       .open("sub\\in.txt", "r")
                       .read(0, 1)
                       .open("x\\y\\only.txt", "r")
                       .read(2, 1)
                       .open("z\\new.txt", "w")
                       .write("n")
                       .close()
                       .setGlobal(3, 1)
                       .a);
        loadWithHost(f, base);
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(readFile(base + "/a.txt"), QByteArray("one\n"));
        QCOMPARE(readFile(base + "/b.txt"), QByteArray("three\n"));
        QCOMPARE(f.globalText(0), QStringLiteral("sub"));
        QCOMPARE(f.globalText(2), QStringLiteral("only"));
        QCOMPARE(readFile(base + "/new.txt"), QByteArray("n\n"));
        QCOMPARE(f.global(3).toInt(), 1);
        QVERIFY(!f.vm->scriptFile);
    }

    // Names that lead outside the sandbox, to a read-only alias or (through the base directory,
    // the working directory) to korvu.ini: in no mode is a file outside read, created or
    // truncated. A refused open logs the FILEOPEN FAILED line and a WARN.
    void fileConfined_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("readable"); // what a read gets, when anything
        QTest::addColumn<bool>("writeRefused");
        const QList<QByteArray> names{"..\\..\\x", "/etc/passwd", "C:\\X\\korvu.ini", "korvu.ini",
                                      "\\EDIABAS\\ECU\\X.PRG"};
        for (const char *m : {"r", "w", "a", "rw"}) {
            const QByteArray mode(m);
            for (const QByteArray &name : names) {
                const bool alias = name.startsWith("\\EDIABAS");
                QTest::addRow("%s %s", mode.constData(), name.constData())
                    << name << (alias && mode == "r" ? "prg" : "") << (alias && mode != "r");
            }
        }
    }

    void fileConfined()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, readable);
        QFETCH(bool, writeRefused);
        const QByteArray mode = QByteArray(QTest::currentDataTag()).split(' ').first();
        const QByteArray passwd = readFile(QStringLiteral("/etc/passwd"));
        const QMap<QString, QByteArray> before = outsideState();
        VmFixture f;
        f.function(0, "main", calls(f).open(name, mode).read(0, 1).write("pwned").close().setGlobal(2, 1).a);
        loadWithHost(f, m_top + "/work");
        LogCapture log("inpaengine", log4cplus::DEBUG_LOG_LEVEL);
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.global(2).toInt(), 1);
        QCOMPARE(f.globalText(0), readable);
        QCOMPARE(outsideState(), before);
        QCOMPARE(readFile(QStringLiteral("/etc/passwd")), passwd);
        if (writeRefused) {
            QCOMPARE(log.matching(QStringLiteral("FILEOPEN FAILED: ")).size(), 1);
            QCOMPARE(log.matching(QStringLiteral("fileopen refused")).size(), 1);
        }
    }

    // filewrite in a loop stops at the run's byte quota: the file holds whole lines up to it and
    // the script carries on; new files beyond the entry quota are refused, existing ones open.
    void fileWriteQuota()
    {
        Inpa::SandboxPolicy policy;
        policy.writeQuotaBytes = 10004;
        policy.writeQuotaEntries = 2;
        m_host->setSandboxPolicy(policy);
        const QByteArray line(99, 'q'); // 100 bytes with its line end
        VmFixture f;
        Calls c = calls(f);
        c.open("big.txt", "w").setGlobal(0, 1000);
        c.a.label("L");
        c.write(line);
        c.a.load(Scope::Global, 0).pushInt(1).op(Operator::Subtract).store(Scope::Global, 0).pop(1);
        c.a.load(Scope::Global, 0)
            .pushInt(0)
            .op(Operator::Greater)
            .pop(1)
            .jumpIfFalse("E")
            .jump("L")
            .label("E");
        c.close().open("second.txt", "w").write("two").close().open("third.txt", "w").write("three").close();
        c.open("big.txt", "a").write("").close().setGlobal(2, 1);
        f.function(0, "main", c.a);
        loadWithHost(f, QString());
        f.run();
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.global(2).toInt(), 1);
        const QByteArray big = readFile(m_root + "/bin/big.txt");
        QCOMPARE(big.size(), 10000); // 100 lines; the 4 bytes left take "two"
        QCOMPARE(big.count('\n'), 100);
        QCOMPARE(readFile(m_root + "/bin/second.txt"), QByteArray("two\n"));
        QVERIFY(!QFileInfo::exists(m_root + "/bin/third.txt"));
    }
};

QTEST_GUILESS_MAIN(TestInpaTime)
#include "tst_inpatime.moc"
