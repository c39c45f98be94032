#include "apidouble.h"
#include "ediabas/ediabasapi.h"
#include "testutil.h"

#include <QLibraryInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstring>

class TestEdiabasApi : public QObject
{
    Q_OBJECT

    static ApiDoubleJob job(const QByteArray &name)
    {
        ApiDoubleJob j;
        j.job = name;
        return j;
    }

private slots:
    void init()
    {
        QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path()));
        // The session is shared across the whole process, so ending it here keeps one test's
        // session out of the next.
        apiEnd();
        ApiDouble::setScript({});
    }

    void noLibraryFailsEveryCallCleanly()
    {
        QVERIFY(EdiabasApi::setLibraryPath(QString()));
        QVERIFY(!EdiabasApi::load());
        QCOMPARE(EdiabasApi::loadError(), QStringLiteral("No EDIABAS API library is configured"));
        QVERIFY(!apiInit());
        QCOMPARE(apiErrorCode(), int(EdiabasApi::NoLibrary));
        QVERIFY(apiErrorText().contains("No EDIABAS API library is configured"));

        apiJob("ECU", "JOB", "", "");
        QCOMPARE(apiState(), int(EdiabasApi::ApiError));
        apiBreak();
        QVERIFY(!apiSetConfig("ApiTrace", "0"));
        quint16 n = 7;
        // Failed calls must leave their output parameters untouched, so n keeps its 7 after both
        // calls.
        QVERIFY(!apiResultSets(&n));
        QVERIFY(!apiResultNumber(&n, 1));
        QCOMPARE(n, quint16(7));
        char buffer[ApiResultBufferSize] = {};
        QVERIFY(!apiResultName(buffer, 1, 1));
        QVERIFY(!apiResultText(buffer, "X", 1, ""));
        double real = 0;
        QVERIFY(!apiResultReal(&real, "X", 1));
        // Each failed call keeps the NoLibrary code and a non-empty text, rather than clearing
        // them.
        QCOMPARE(apiErrorCode(), int(EdiabasApi::NoLibrary));
        QVERIFY(!QString::fromUtf8(apiErrorText()).isEmpty());
        apiEnd();
        QVERIFY(!EdiabasApi::isSessionOpen());
    }

    void badLibraryPaths_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing") << "missing"
                                 << "does not exist";
        QTest::newRow("not a library") << "text"
                                       << "could not be loaded";
        QTest::newRow("no EDIABAS exports") << "qtcore"
                                            << "lacks the export __apiInit";
    }
    void badLibraryPaths()
    {
        QFETCH(QString, file);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("libapi64.so"));
        if (file == QLatin1String("text"))
            QVERIFY(TestUtil::writeFile(path, "not a shared library\n"));
        else if (file == QLatin1String("qtcore"))
            path = QLibraryInfo::path(QLibraryInfo::LibrariesPath) + QStringLiteral("/libQt6Core.so.6");

        QVERIFY(EdiabasApi::setLibraryPath(path));
        QVERIFY(!EdiabasApi::load());
        QVERIFY2(EdiabasApi::loadError().contains(error), qPrintable(EdiabasApi::loadError()));
        QVERIFY(!EdiabasApi::isLoaded());
        QVERIFY(!apiInit());
        QCOMPARE(apiErrorCode(), int(EdiabasApi::NoLibrary));
        QVERIFY(QString::fromUtf8(apiErrorText()).contains(error));
        QCOMPARE(apiState(), int(EdiabasApi::ApiError));
    }

    void relativePathIsRefused()
    {
        QVERIFY(!EdiabasApi::setLibraryPath(QStringLiteral("api64.dll")));
        QVERIFY(!EdiabasApi::setLibraryPath(QStringLiteral("lib/libapi64.so")));
        // Each refused path leaves the path set in init() in place.
        QCOMPARE(EdiabasApi::libraryPath(), ApiDouble::path());
    }

    void sessionIsSharedAndEndedOnce()
    {
        QVERIFY(EdiabasApi::load());
        QVERIFY(EdiabasApi::isLoaded());
        // A second apiInit reuses the open session, and the trace shows the library initialised
        // once; likewise two apiEnd calls end it once.
        QVERIFY(apiInit());
        QVERIFY(apiInit());
        QVERIFY(EdiabasApi::isSessionOpen());
        QVERIFY(apiSetConfig("IfhTrace", "0"));
        apiEnd();
        apiEnd();
        QVERIFY(!EdiabasApi::isSessionOpen());
        QCOMPARE(ApiDouble::trace(), QStringList({"apiInit", "apiSetConfig IfhTrace=0", "apiEnd"}));

        // After the end a call needs a new session; nothing reaches the library with a stale handle.
        apiJob("ECU", "JOB", "", "");
        QCOMPARE(apiErrorCode(), int(EdiabasApi::NoSession));
        QVERIFY(apiErrorText().contains("session is not open"));
        // The double traces a BADHANDLE entry when given an invalid handle; none may appear.
        QVERIFY(ApiDouble::trace(QStringLiteral("BADHANDLE")).isEmpty());
        QVERIFY(apiInit());
        QCOMPARE(ApiDouble::trace(QStringLiteral("apiInit")).size(), 2);
    }

    void failedInitReportsLibraryError()
    {
        ApiDoubleScript script;
        script.initOk = false;
        script.initErrorCode = 133;
        script.initErrorText = "IFH-0003: INTERFACE NOT FOUND";
        ApiDouble::setScript(script);
        QVERIFY(!apiInit());
        QVERIFY(!EdiabasApi::isSessionOpen());
        QCOMPARE(apiErrorCode(), 133);
        QCOMPARE(apiErrorText(), QByteArray("IFH-0003: INTERFACE NOT FOUND"));
        // Asking for the state keeps that reason (the scripting service reads the state first).
        QCOMPARE(apiState(), int(EdiabasApi::ApiError));
        QCOMPARE(apiErrorCode(), 133);
        QVERIFY(ApiDouble::trace(QStringLiteral("BADHANDLE")).isEmpty());

        // A later attempt reaches the library again.
        ApiDouble::setScript({});
        QVERIFY(apiInit());
        // A successful init clears the previous error code and text.
        QCOMPARE(apiErrorCode(), 0);
        QVERIFY(apiErrorText().isEmpty());
    }

    void endBreaksABusyJobFirst()
    {
        ApiDoubleJob busy = job("SLOW");
        busy.busyForever = true;
        // The script's init succeeds and its job list holds only the busy job.
        ApiDouble::setScript({true, 0, {}, {busy}});
        QVERIFY(apiInit());
        apiJob("ECU", "SLOW", "", "");
        QCOMPARE(apiState(), int(EdiabasApi::ApiBusy));
        apiEnd();
        // The trace entry for apiJob ends with a space because of the empty parameter string.
        QCOMPARE(ApiDouble::trace(), QStringList({"apiInit", "apiJob ECU SLOW ", "apiBreak", "apiEnd"}));
    }

    void changingThePathEndsTheSession()
    {
        QVERIFY(apiInit());
        QVERIFY(ApiDouble::sessionOpen());
        // An absolute path that does not exist is still accepted; setting it ends the double's
        // session and unloads the library.
        QVERIFY(EdiabasApi::setLibraryPath(QStringLiteral("/nonexistent/libapi64.so")));
        QVERIFY(!ApiDouble::sessionOpen());
        QVERIFY(!EdiabasApi::isSessionOpen());
        QVERIFY(!EdiabasApi::isLoaded());
    }

    void resultBuffersAreBounded()
    {
        const QByteArray longName(3000, 'N');
        // 1500 bytes given as 3000 hex characters, with a 3000-character name and 2000 characters
        // of text, all longer than the results the test expects back.
        const QByteArray longBinary = QByteArray(1500, '\xAB').toHex();
        ApiDoubleJob j = job("BIG");
        j.result(longName, 6, QByteArray(2000, 't')).result("B", 7, longBinary);
        ApiDouble::setScript({true, 0, {}, {j}});
        QVERIFY(apiInit());
        apiJob("ECU", "BIG", "", "");
        QCOMPARE(apiState(), int(EdiabasApi::ApiReady));
        char name[ApiResultBufferSize];
        // Filling the buffer with 'x' first makes strlen show that the name is cut and terminated
        // at the last byte of the buffer.
        std::memset(name, 'x', sizeof name);
        QVERIFY(apiResultName(name, 1, 1));
        QCOMPARE(std::strlen(name), size_t(ApiResultBufferSize - 1));
        unsigned char binary[ApiResultBufferSize];
        quint16 length = 0;
        QVERIFY(apiResultBinary(binary, &length, "B", 1));
        // The binary length reported is capped at the buffer size.
        QCOMPARE(int(length), ApiResultBufferSize);
    }

    // A job holding the session for long does not stall a window that asks for the status.
    void statusDoesNotWaitForARunningJob()
    {
        QVERIFY(apiInit());
        QSemaphore locked, release;
        // This thread takes the API lock and keeps it until released, or for 60 s at most.
        QThread *holder = QThread::create([&] {
            EdiabasApi::Lock lock;
            locked.release();
            release.tryAcquire(1, 60000);
        });
        holder->start();
        QVERIFY(locked.tryAcquire(1, 60000));
        bool loaded = false, open = false;
        QString path;
        QThread *asker = QThread::create([&] {
            loaded = EdiabasApi::isLoaded();
            open = EdiabasApi::isSessionOpen();
            path = EdiabasApi::libraryPath();
            EdiabasApi::loadError();
        });
        asker->start();
        // The status getters must return within 30 s while the lock is held, so none of them may
        // wait for it.
        const bool answered = asker->wait(30000);
        // The holder is released and both threads are joined and deleted before any check, because
        // a failing QVERIFY returns at once and would leave them running.
        release.release();
        QVERIFY(holder->wait(60000));
        QVERIFY(asker->wait(60000));
        delete holder;
        delete asker;
        QVERIFY(answered);
        QVERIFY(loaded);
        QVERIFY(open);
        QCOMPARE(path, ApiDouble::path());
    }

    // Two threads each run their own job and read its error text while holding the lock: no
    // thread ever sees the other's text.
    void lockKeepsAJobAndItsReadsTogether()
    {
        // The two jobs differ in busy polls, error code and text, so any interleaving between the
        // threads shows up as a mismatched code or text.
        ApiDoubleJob a = job("A");
        a.busyPolls = 3;
        a.errorCode = 11;
        a.errorText = "AAAA";
        ApiDoubleJob b = job("B");
        b.busyPolls = 2;
        b.errorCode = 22;
        b.errorText = "BBBB";
        ApiDouble::setScript({true, 0, {}, {a, b}});
        QVERIFY(apiInit());

        std::atomic<int> mismatches{0};
        auto worker = [&mismatches](const char *name, int code, const QByteArray &text) {
            for (int i = 0; i < 300; ++i) {
                // The lock is held from submitting the job through polling to reading its error,
                // for each of the 300 rounds.
                EdiabasApi::Lock lock;
                apiJob("ECU", name, "", "");
                while (apiState() == EdiabasApi::ApiBusy)
                    QThread::yieldCurrentThread();
                if (apiErrorCode() != code || apiErrorText() != text)
                    ++mismatches;
            }
        };
        QThread *ta = QThread::create(worker, "A", 11, QByteArray("AAAA"));
        QThread *tb = QThread::create(worker, "B", 22, QByteArray("BBBB"));
        ta->start();
        tb->start();
        QVERIFY(ta->wait(60000));
        QVERIFY(tb->wait(60000));
        delete ta;
        delete tb;
        QCOMPARE(mismatches.load(), 0);
        QVERIFY(ApiDouble::trace(QStringLiteral("BADHANDLE")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestEdiabasApi)
#include "tst_ediabasapi.moc"
