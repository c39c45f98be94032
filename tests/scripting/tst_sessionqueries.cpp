// The recorded-session queries of the scripting service over day databases written by Python's
// sqlite3 (another writer than ours), with their modification times set by os.utime.
#include "base/appsettings.h"
#include "formats/dayformat.h"
#include "scriptharness.h"
#include "scripting/scriptingservice.h"
#include "scripting/scriptrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Two day databases: 2025_03_08.db (15 sessions, modified later) and 2025_03_07.db (30 sessions),
// plus a file that is no database at all. Session 3 of the older day has two named results.
const char *const Fixture = R"PY(
import os, sqlite3, sys, datetime
folder = sys.argv[1]
def day(name, sessions, mtime, base, wal):
    path = os.path.join(folder, name)
    db = sqlite3.connect(path)
    if wal:
        db.execute('PRAGMA journal_mode=WAL')
    db.execute('CREATE TABLE jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, prgName TEXT, name TEXT, '
               'displayname TEXT, startTime INTEGER, endTime INTEGER, virtualName TEXT)')
    db.execute('CREATE TABLE result_definitions (jobId INTEGER, idx INTEGER, name TEXT, unit TEXT)')
    db.execute('CREATE TABLE job_executions (jobId INTEGER, jobNum INTEGER, ts INTEGER, vals TEXT)')
    for i in range(1, sessions + 1):
        ecu = 'MSD80' if i % 2 else 'D50M57A0'
        db.execute('INSERT INTO jobs (prgName, name, displayname, startTime, endTime, virtualName) '
                   'VALUES (?, ?, ?, ?, ?, ?)', (ecu, 'STATUS_%d' % (i % 3), 'Job %d' % i,
                   base + i * 1000, base + i * 1000 + 500, 'V%d' % i))
    if name == '2025_03_07.db':
        db.execute("INSERT INTO result_definitions VALUES (3, 0, 'RPM', 'rpm'), (3, 1, 'TEMP', 'C')")
        for n in range(5):
            db.execute('INSERT INTO job_executions VALUES (3, ?, ?, ?)', (n, base + n, '[%d, %d]' % (800 + n, 90)))
        db.execute("INSERT INTO job_executions VALUES (3, 9, ?, 'not json')", (base + 9,))
    db.commit()
    db.close()
    os.utime(path, (mtime, mtime))
def ms(y, m, d):
    return int(datetime.datetime(y, m, d, 10, 0).timestamp() * 1000)
day('2025_03_07.db', 30, 1600000000, ms(2025, 3, 7), False)
day('2025_03_08.db', 15, 1700000000, ms(2025, 3, 8), True)
junk = os.path.join(folder, 'junk.db')
open(junk, 'w').write('no database here\n' * 100)
os.utime(junk, (1500000000, 1500000000))
)PY";

// Returns an empty object when the envelope has no "result", so a failed call reads as a count of
// 0 rather than crashing the check.
QJsonObject resultOf(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("result")).toObject();
}

// Yields an empty string when the envelope carries no "error" object, which lets a comparison
// against an expected code fail with a readable diff.
QString errorCode(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
}

QString errorMessage(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
}

// "database:id" of every listed session, in order.
QStringList listed(const QJsonObject &envelope)
{
    // A missing "sessionId" turns into 0 through toInt, so a malformed entry still shows up in the
    // list as "name:0" and breaks the comparison.
    QStringList ids;
    for (const QJsonValue &v : resultOf(envelope).value(QStringLiteral("sessions")).toArray()) {
        const QJsonObject s = v.toObject();
        ids << s.value(QStringLiteral("database")).toString() + QLatin1Char(':') +
                   QString::number(s.value(QStringLiteral("sessionId")).toInt());
    }
    return ids;
}

// Collected from every thread that logs, hence the mutex next to it; overlappingCalls clears and
// inspects it.
QStringList g_sqlWarnings;
QMutex g_sqlWarningsMutex;
QtMessageHandler g_previousHandler = nullptr;

// Runs on whichever thread emits the message, so the append is guarded; only messages naming
// QSqlDatabase or QSqlQuery are kept.
void catchSqlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("QSqlDatabase")) || message.contains(QLatin1String("QSqlQuery"))) {
        QMutexLocker lock(&g_sqlWarningsMutex);
        g_sqlWarnings << message;
    }
    // Forwarding to the handler that was installed before keeps all messages, SQL or not, in the
    // normal test output.
    g_previousHandler(type, context, message);
}

} // namespace

// Qt Test runs the private slots in declaration order, and sessionOfToday creates today's database
// only after noDatabaseToday has checked its absence, then deletes it again for the later
// functions.
class TestSessionQueries : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    ScriptingService *m_service = nullptr;

    // Built with the same DayFormat naming as the service, so a file copied to this path is what
    // the service takes for today.
    QString todayFile() const { return m_dir.filePath(DayFormat::fileNameForDate(QDate::currentDate())); }

private slots:
    // The fixture dates are fixed in March 2025, so today's file must not exist yet; the test
    // functions depend on that.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Points the settings file into the temporary directory before the service singleton is
        // first fetched.
        AppSettings::instance().setFileName(m_dir.filePath(QStringLiteral("korvu.ini")));
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(Fixture), m_dir.path()});
        // The script gets the folder as its only argument; a non-zero exit shows Python's stderr
        // as the failure message.
        QVERIFY(python.waitForFinished(60000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        QVERIFY(!QFileInfo::exists(todayFile()));
        m_service = ScriptingService::instance();
        // Installed only after the fixture is written, and restored in cleanupTestCase.
        g_previousHandler = qInstallMessageHandler(catchSqlWarnings);
    }

    void cleanupTestCase() { qInstallMessageHandler(g_previousHandler); }

    void listAcrossDays()
    {
        // An empty ECU and job mean no filter; databases are taken newest-modified first and ids
        // descend within each.
        const QJsonObject answer = m_service->listSessions(QString(), QString(), 20);
        QVERIFY(answer.value(QStringLiteral("ok")).toBool());
        QStringList expected;
        // 2025_03_08.db (mtime 1700000000) comes before 2025_03_07.db (1600000000): its 15
        // sessions fill 15 slots, and the remaining 5 are ids 30 to 26 of the older day.
        for (int id = 15; id >= 1; --id)
            expected << QStringLiteral("2025_03_08.db:%1").arg(id);
        for (int id = 30; id >= 26; --id)
            expected << QStringLiteral("2025_03_07.db:%1").arg(id);
        QCOMPARE(listed(answer), expected);
        QCOMPARE(resultOf(answer).value(QStringLiteral("count")).toInt(), 20);

        const QJsonObject first =
            resultOf(answer).value(QStringLiteral("sessions")).toArray().first().toObject();
        // Session 15: 15 is odd, so the ECU is MSD80; 15 % 3 is 0, so the job is STATUS_0; the
        // fixture sets endTime to startTime + 500.
        QCOMPARE(first.value(QStringLiteral("date")).toString(), QStringLiteral("2025-03-08"));
        QCOMPARE(first.value(QStringLiteral("ecu")).toString(), QStringLiteral("MSD80"));
        QCOMPARE(first.value(QStringLiteral("jobName")).toString(), QStringLiteral("STATUS_0"));
        QCOMPARE(first.value(QStringLiteral("displayName")).toString(), QStringLiteral("Job 15"));
        QCOMPARE(first.value(QStringLiteral("virtualName")).toString(), QStringLiteral("V15"));
        QCOMPARE(qint64(first.value(QStringLiteral("endTime")).toDouble()),
                 qint64(first.value(QStringLiteral("startTime")).toDouble()) + 500);
    }

    void listLimits_data()
    {
        QTest::addColumn<QString>("ecu");
        QTest::addColumn<QString>("job");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("count");
        // A negative limit is the bound, not "everything of the first database".
        QTest::newRow("negative") << QString() << QString() << -1 << 45;
        QTest::newRow("huge") << QString() << QString() << 5000 << 45;
        QTest::newRow("one") << QString() << QString() << 1 << 1;
        QTest::newRow("zero") << QString() << QString() << 0 << 0;
        // MSD80 goes to odd ids: 15 of 1..30 and 8 of 1..15.
        QTest::newRow("ecu") << QStringLiteral("MSD80") << QString() << 100 << 8 + 15;
        // Odd ids with id % 3 == 1 are 1, 7, 13, 19 and 25 up to 30 (5) and 1, 7 and 13 up to 15
        // (3).
        QTest::newRow("ecu and job") << QStringLiteral("MSD80") << QStringLiteral("STATUS_1") << 100 << 3 + 5;
        // ECU matching is exact, so lower case finds nothing.
        QTest::newRow("case counts") << QStringLiteral("msd80") << QString() << 100 << 0;
    }

    void listLimits()
    {
        QFETCH(QString, ecu);
        QFETCH(QString, job);
        QFETCH(int, limit);
        QFETCH(int, count);
        const QJsonObject answer = m_service->listSessions(ecu, job, limit);
        QCOMPARE(resultOf(answer).value(QStringLiteral("count")).toInt(), count);
        // Every expected count, the full 45 included, must stay within the service's bound.
        QVERIFY(count <= ScriptingService::MaxSessions);
    }

    void noDatabaseToday()
    {
        const QString name = QFileInfo(todayFile()).fileName();
        // The final check shows that the query left no file at today's path.
        const QJsonObject answer = m_service->getSession(QStringLiteral("MSD80"), QStringLiteral("STATUS_1"));
        QCOMPARE(errorCode(answer), QStringLiteral("DB_NOT_FOUND"));
        QCOMPARE(errorMessage(answer), QStringLiteral("No database found for today: ") + name);
        QVERIFY(!QFileInfo::exists(todayFile()));
    }

    void byIdWithField_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("shape");
        QTest::newRow("named field") << "2025-03-07"
                                     << "RPM"
                                     << "2025_03_07.db"
                                     << "value";
        QTest::newRow("second field") << "2025-03-07"
                                      << "TEMP"
                                      << "2025_03_07.db"
                                      << "value";
        QTest::newRow("unknown field") << "2025-03-07"
                                       << "NOPE"
                                       << "2025_03_07.db"
                                       << "values";
        // An empty or unknown field name falls back to the whole "values" array per sample.
        QTest::newRow("no field") << "2025-03-07"
                                  << ""
                                  << "2025_03_07.db"
                                  << "values";
        // Without a usable date the most recently modified database holding the id wins.
        QTest::newRow("no date") << ""
                                 << "RPM"
                                 << "2025_03_08.db"
                                 << "none";
        QTest::newRow("missing day") << "2024-01-01"
                                     << ""
                                     << "2025_03_08.db"
                                     << "none";
        QTest::newRow("bad date") << "07.03.2025"
                                  << ""
                                  << "2025_03_08.db"
                                  << "none";
    }

    void byIdWithField()
    {
        QFETCH(QString, date);
        QFETCH(QString, field);
        QFETCH(QString, database);
        QFETCH(QString, shape);
        // Session 3 exists in both days and is MSD80/STATUS_0 in each (3 is odd, 3 % 3 is 0); only
        // the older day has result definitions and executions for it.
        const QJsonObject answer = m_service->getSessionById(3, date, field, 100);
        QVERIFY(answer.value(QStringLiteral("ok")).toBool());
        const QJsonObject r = resultOf(answer);
        QCOMPARE(r.value(QStringLiteral("database")).toString(), database);
        QCOMPARE(r.value(QStringLiteral("ecu")).toString(), QStringLiteral("MSD80"));
        QCOMPARE(r.value(QStringLiteral("jobName")).toString(), QStringLiteral("STATUS_0"));
        const QJsonArray samples = r.value(QStringLiteral("samples")).toArray();
        if (shape == QLatin1String("none")) {
            QVERIFY(samples.isEmpty());
            return;
        }
        // Five rows with jobNum 0 to 4 plus the "not json" row give 6 samples; the limit of 100
        // cuts none.
        QCOMPARE(samples.size(), 6);
        // Newest first; the row whose vals is no JSON array has empty values.
        const QJsonObject newest = samples.first().toObject();
        QVERIFY(newest.value(QStringLiteral("values")).toArray().isEmpty());
        QVERIFY(!newest.contains(QStringLiteral("value")));
        // Sorted by timestamp, base + 9 (the bad row) comes first and base + 4 second, whose vals
        // are [804, 90]: RPM is index 0, TEMP index 1.
        const QJsonObject second = samples.at(1).toObject();
        if (shape == QLatin1String("value")) {
            QCOMPARE(second.keys(), QStringList({QStringLiteral("timestamp"), QStringLiteral("value")}));
            QCOMPARE(second.value(QStringLiteral("value")).toInt(), field == QLatin1String("RPM") ? 804 : 90);
        } else {
            QCOMPARE(second.keys(), QStringList({QStringLiteral("timestamp"), QStringLiteral("values")}));
            QCOMPARE(second.value(QStringLiteral("values")).toArray(), QJsonArray({804, 90}));
        }
    }

    void byIdLimits()
    {
        // Limit 2 gives 2 and limit 0 gives 0, while a negative limit returns all 6 samples of the
        // session, as listLimits does for sessions.
        QCOMPARE(resultOf(m_service->getSessionById(3, QStringLiteral("2025-03-07"), QString(), 2))
                     .value(QStringLiteral("count"))
                     .toInt(),
                 2);
        QCOMPARE(resultOf(m_service->getSessionById(3, QStringLiteral("2025-03-07"), QString(), 0))
                     .value(QStringLiteral("count"))
                     .toInt(),
                 0);
        QCOMPARE(resultOf(m_service->getSessionById(3, QStringLiteral("2025-03-07"), QString(), -5))
                     .value(QStringLiteral("count"))
                     .toInt(),
                 6);
    }

    void unknownId()
    {
        QJsonObject answer = m_service->getSessionById(999, QStringLiteral("2025-03-07"));
        QCOMPARE(errorCode(answer), QStringLiteral("SESSION_NOT_FOUND"));
        QCOMPARE(errorMessage(answer), QStringLiteral("No session found with ID: 999 on date: 2025-03-07"));
        // Without a date argument the message leaves out the date part.
        answer = m_service->getSessionById(999);
        QCOMPARE(errorMessage(answer), QStringLiteral("No session found with ID: 999"));
    }

    // Today's database, a copy of an older day: the latest session of the job answers.
    void sessionOfToday()
    {
        // The copy gives today's file the same 30 sessions as 2025-03-07.
        QVERIFY(QFile::copy(m_dir.filePath(QStringLiteral("2025_03_07.db")), todayFile()));
        QJsonObject answer = m_service->getSession(QStringLiteral("MSD80"), QStringLiteral("STATUS_0"),
                                                   QStringLiteral("RPM"), 100);
        // Sessions 27, 21, ... 3 match; the latest (27) has no samples.
        QVERIFY(answer.value(QStringLiteral("ok")).toBool());
        // The call still succeeds, with zero samples, because session 27 has a job but no
        // executions.
        QCOMPARE(resultOf(answer).value(QStringLiteral("count")).toInt(), 0);
        answer = m_service->getSession(QStringLiteral("MSD80"), QStringLiteral("NOJOB"));
        QCOMPARE(errorCode(answer), QStringLiteral("JOB_NOT_FOUND"));
        QCOMPARE(errorMessage(answer), QStringLiteral("No job session found for MSD80/NOJOB"));
        // Restores the directory to the fixture's state for the functions that follow.
        QVERIFY(QFile::remove(todayFile()));
    }

    // Calls of the GUI thread, of plain threads and of scripts overlap: every answer is right
    // and Qt's SQL layer never complains about a connection name in use.
    void overlappingCalls()
    {
        {
            QMutexLocker lock(&g_sqlWarningsMutex);
            g_sqlWarnings.clear();
        }
        // Atomic because the check lambda runs on the four worker threads and on the GUI thread at
        // once.
        std::atomic<int> wrong{0};
        // Each pair must match listAcrossDays (20 sessions, newest 2025_03_08.db:15) and the 6
        // samples of session 3; the field "X" is unknown, so the samples keep their full values.
        auto check = [&](const QJsonObject &list, const QJsonObject &byId) {
            if (resultOf(list).value(QStringLiteral("count")).toInt() != 20 ||
                listed(list).first() != QLatin1String("2025_03_08.db:15") ||
                resultOf(byId).value(QStringLiteral("count")).toInt() != 6)
                ++wrong;
        };
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 4; ++t) {
            // Four threads, 25 rounds each, all sharing the one service instance with the scripts
            // and the GUI thread.
            threads.emplace_back(QThread::create([&] {
                for (int i = 0; i < 25; ++i)
                    check(m_service->listSessions(QString(), QString(), 20),
                          m_service->getSessionById(3, QStringLiteral("2025-03-07"), QStringLiteral("X")));
            }));
            threads.back()->start();
        }
        ScriptRunner runner;
        runner.setTimeLimitMs(0);
        ScriptRunner second;
        second.setTimeLimitMs(0);
        // The script returns its count of mismatches, so a clean run completes with the text "0".
        const QString script =
            QStringLiteral("var bad = 0;"
                           "for (var i = 0; i < 25; ++i) {"
                           "  var l = scripting.listSessions('', '', 20).result;"
                           "  var s = scripting.getSessionById(3, '2025-03-07', 'X').result;"
                           "  if (l.count !== 20 || l.sessions[0].sessionId !== 15 || s.count !== 6) ++bad;"
                           "}"
                           "bad");
        ScriptOutcome a;
        ScriptOutcome b;
        bool aDone = false;
        bool bDone = false;
        // The connections are bound to this object, which is declared after the captured locals
        // and so is destroyed first, dropping the lambdas before what they capture goes away.
        QObject context;
        connect(&runner, &ScriptRunner::scriptCompleted, &context, [&](const QString &t) {
            a = {true, true, t, {}};
            aDone = true;
        });
        connect(&runner, &ScriptRunner::scriptFailed, &context, [&](const QString &t) {
            a = {true, false, t, {}};
            aDone = true;
        });
        connect(&second, &ScriptRunner::scriptCompleted, &context, [&](const QString &t) {
            b = {true, true, t, {}};
            bDone = true;
        });
        connect(&second, &ScriptRunner::scriptFailed, &context, [&](const QString &t) {
            b = {true, false, t, {}};
            bDone = true;
        });
        // Both scripts start before the GUI-thread loop, so their service calls overlap with the
        // threads and with the loop below.
        runner.runScript(script);
        second.runScript(script);
        for (int i = 0; i < 50; ++i) {
            check(m_service->listSessions(QString(), QString(), 20),
                  m_service->getSessionById(3, QStringLiteral("2025-03-07"), QStringLiteral("X")));
            // Lets queued events, such as the runners' completion signals, be handled between the
            // GUI thread's own calls.
            QCoreApplication::processEvents();
        }
        for (auto &thread : threads)
            QVERIFY(thread->wait(120000));
        // qWaitFor keeps processing events, so a signal queued after the loop above still reaches
        // aDone or bDone.
        QVERIFY(QTest::qWaitFor([&] { return aDone && bDone; }, 120000));
        QVERIFY2(a.ok && b.ok, qPrintable(a.text + QLatin1Char(' ') + b.text));
        QCOMPARE(a.text, QStringLiteral("0"));
        QCOMPARE(b.text, QStringLiteral("0"));
        QCOMPARE(wrong.load(), 0);
        // Read under the mutex, as catchSqlWarnings may still be called from another thread.
        QMutexLocker lock(&g_sqlWarningsMutex);
        QVERIFY2(g_sqlWarnings.isEmpty(), qPrintable(g_sqlWarnings.join(QLatin1Char('\n'))));
        // Every connection was removed again.
        QVERIFY(QSqlDatabase::connectionNames().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSessionQueries)
#include "tst_sessionqueries.moc"
