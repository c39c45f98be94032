// Stopping a script whose EDIABAS call hangs: the GUI thread's break reaches EDIABAS while the
// INPA thread is inside the call (and holds the session lock), the call ends in APIBREAK, and
// the session is recycled at the next init. A break never races an ending or unloading session.
#include "apidouble.h"
#include "ediabas/ediabasapi.h"
#include "inpahost/inparealsession.h"
#include "inparun.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace IpoFixture;

class TestInpaBreak : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(EdiabasApi::setLibraryPath(ApiDouble::path())); }

    void init() { ApiDouble::setHeldJob("DME", "HANG", 11); }

    void cleanup()
    {
        InpaRealSession::closeRealSessionIfOpen();
        apiEnd();
    }

    void wedgedCallBrokenFromGuiThread()
    {
        InpaRun run;
        std::unique_ptr<QThread> inpa(QThread::create([&] {
            run = runScriptsHere({calls({{"INP1apiInit", {"g0"}},
                                         {"INPAapiJob", {"tDME", "tHANG", "t", "t"}},
                                         {"INP1apiState", {"g1"}},
                                         {"INP1apiErrorCode", {"g2"}}})},
                                 {Type::Bool, Type::Int, Type::Int});
        }));
        inpa->start();
        QTRY_VERIFY_WITH_TIMEOUT(ApiDouble::trace().contains("apiJob DME HANG "), 20000);
        QVERIFY(!inpa->wait(50)); // inside the call

        // A break that waited for the call would never return: only the break ends it.
        QElapsedTimer timer;
        timer.start();
        InpaRealSession::breakEdiabas();
        const qint64 ns = timer.nsecsElapsed();
        qInfo("breakEdiabas returned after %.3f ms", double(ns) / 1e6);
        QVERIFY(inpa->wait(20000));

        QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join('\n')));
        QCOMPARE(run.globals.at(0).toBool(), true);
        QCOMPARE(run.globals.at(1).toInt(), int(EdiabasApi::ApiBreak));
        QCOMPARE(run.globals.at(2).toInt(), 11);
        QVERIFY(InpaRealSession::reinitPending());
        QCOMPARE(ApiDouble::trace("apiBreak").size(), 1);
    }

    // Breaks hammering a session that is opened, used, ended and unloaded on another thread.
    void breakAgainstEndAndUnload()
    {
        std::atomic<bool> done{false};
        std::unique_ptr<QThread> user(QThread::create([&] {
            for (int i = 0; i < 300; ++i) {
                if (apiInit())
                    apiJob("DME", "OTHER", "", "");
                apiEnd();
                if (i % 50 == 49) {
                    EdiabasApi::setLibraryPath(QString());
                    EdiabasApi::setLibraryPath(ApiDouble::path());
                }
            }
            done = true;
        }));
        std::unique_ptr<QThread> breaker(QThread::create([&] {
            while (!done)
                apiBreak();
        }));
        user->start();
        breaker->start();
        QVERIFY(user->wait(60000));
        QVERIFY(breaker->wait(60000));
        QVERIFY(!EdiabasApi::isSessionOpen());
        QVERIFY(ApiDouble::trace().filter("BADHANDLE").isEmpty());
        apiBreak(); // no session: nothing happens
        QVERIFY(!ApiDouble::sessionOpen());
    }
};

QTEST_GUILESS_MAIN(TestInpaBreak)
#include "tst_inpabreak.moc"
