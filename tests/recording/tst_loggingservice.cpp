#include "jobs/jobringbuffer.h"
#include "logcapture.h"
#include "loggerfixtures.h"
#include "recording/datalogger.h"
#include "recording/loggingservice.h"

#include <QDateTime>
#include <QFuture>
#include <QPointer>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtConcurrent>

#include <atomic>
#include <memory>

using namespace LoggerFixtures;

namespace {

CJob engine(qint64 at, int rpm)
{
    return job("D_MOTOR", "STATUS", at, {result("RPM", QString::number(rpm))});
}

} // namespace

class TestLoggingService : public QObject
{
    Q_OBJECT
    std::unique_ptr<JobRingBuffer> m_ring;
    std::unique_ptr<LoggingService> m_service;
    QTemporaryDir m_dir;

    DataLogger *configuredLogger(QObject *owner = nullptr)
    {
        DataLogger *logger = m_service->createLogger(owner);
        logger->setLogFolder(m_dir.path());
        logger->setSeparator(QLatin1Char(';'));
        logger->setDecimalChar(QLatin1Char('.'));
        logger->setFilters({column(engine(0, 0), result("RPM", {}))});
        return logger;
    }

    void publish(qint64 at, int rpm) { m_ring->push(JobPtr::create(engine(at, rpm)), 0); }

private slots:
    void init()
    {
        m_ring = std::make_unique<JobRingBuffer>();
        m_service = std::make_unique<LoggingService>(m_ring.get());
    }
    void cleanup()
    {
        m_service.reset();
        m_ring.reset();
    }

    void loggerLivesAndDiesOnServiceThread()
    {
        auto owner = std::make_unique<QObject>();
        DataLogger *logger = m_service->createLogger(owner.get());
        QCOMPARE(logger->thread(), m_service->serviceThread());
        QVERIFY(m_service->serviceThread() != QThread::currentThread());
        std::atomic<QThread *> diedOn{nullptr};
        connect(
            logger, &QObject::destroyed, logger, [&diedOn] { diedOn = QThread::currentThread(); },
            Qt::DirectConnection);
        owner.reset();
        QTRY_VERIFY_WITH_TIMEOUT(diedOn.load() != nullptr, 30000);
        QCOMPARE(diedOn.load(), m_service->serviceThread());
    }

    // A logger stuck on its disk: the join gives up after its bound, says so, and the thread ends
    // by itself once the write returns.
    void stopIsBoundedWhileTheThreadIsStuck()
    {
        LogCapture log("loggingservice", log4cplus::ERROR_LOG_LEVEL);
        QSemaphore entered;
        QSemaphore stuck;
        QMetaObject::invokeMethod(
            m_service.get(),
            [&] {
                entered.release();
                stuck.acquire();
            },
            Qt::QueuedConnection);
        QVERIFY(entered.tryAcquire(1, 10000));
        QVERIFY(!m_service->stopThread(300));
        QCOMPARE(log.matching(QStringLiteral("still busy")).size(), 1);
        QThread *thread = m_service->serviceThread();
        stuck.release();
        QVERIFY(thread->wait(10000));
    }

    // The thread stalled past the bound: dispose returns while it is stuck, and the service is deleted
    // on its own thread only after that ends, so nothing queued to it meets a deleted object. The
    // destructor instead waits for the stuck thread.
    void stuckThreadKeepsTheServiceAlive_data()
    {
        QTest::addColumn<bool>("dispose");
        QTest::newRow("dispose") << true;
        QTest::newRow("destructor") << false;
    }
    void stuckThreadKeepsTheServiceAlive()
    {
        QFETCH(bool, dispose);
        LogCapture log("loggingservice", log4cplus::ERROR_LOG_LEVEL);
        DataLogger *logger = configuredLogger();
        QVERIFY(m_service->addSession(QStringLiteral("stuck"), logger, true));
        QSemaphore entered;
        QSemaphore stuck;
        QMetaObject::invokeMethod(
            m_service.get(),
            [&] {
                entered.release();
                stuck.acquire();
            },
            Qt::QueuedConnection);
        QVERIFY(entered.tryAcquire(1, 10000));

        QThread *thread = m_service->serviceThread();
        std::atomic<bool> gone{false};
        std::atomic<QThread *> diedOn{nullptr};
        LoggingService *service = m_service.get();
        connect(
            service, &QObject::destroyed, service,
            [&] {
                diedOn = QThread::currentThread();
                gone = true;
            },
            Qt::DirectConnection);
        QPointer<QThread> threadObject(thread);
        if (dispose) {
            LoggingService::dispose(m_service.release(), 300);
            QVERIFY(!gone.load()); // returned while the thread is still stuck
            stuck.release();
            QTRY_VERIFY_WITH_TIMEOUT(gone.load(), 30000);
            QCOMPARE(diedOn.load(), thread);
            // The thread object is deleted on this thread once the service's thread has ended.
            QTRY_VERIFY_WITH_TIMEOUT(threadObject.isNull(), 30000);
        } else {
            QFuture<void> destroying = QtConcurrent::run([this] { m_service.reset(); });
            QTRY_COMPARE_WITH_TIMEOUT(log.matching(QStringLiteral("waiting for it to end")).size(), 1, 30000);
            QVERIFY(!gone.load());
            stuck.release();
            destroying.waitForFinished();
            QVERIFY(gone.load());
            QVERIFY(diedOn.load() != thread);
        }
        QCOMPARE(log.matching(QStringLiteral("still busy")).size(), 1);
    }

    void stopJoinsAnIdleThread()
    {
        DataLogger *logger = configuredLogger();
        QVERIFY(m_service->addSession(QStringLiteral("idle"), logger, true));
        QVERIFY(m_service->stopThread());
        QVERIFY(m_service->serviceThread()->isFinished());
        QVERIFY(m_service->sessionIdList().isEmpty());
    }

    // Jobs of the ring reach a session's logger; configuration and control cross threads safely.
    void sessionFromRing()
    {
        DataLogger *logger = configuredLogger();
        QString startedFile;
        connect(m_service.get(), &LoggingService::sessionStarted, this,
                [&startedFile](const QString &, const QString &file, qint64) { startedFile = file; });
        QVERIFY(m_service->addSession(QStringLiteral("s1"), logger));
        QVERIFY(!m_service->addSession(QStringLiteral("s1"), logger));
        logger->startLogging();
        QTRY_VERIFY_WITH_TIMEOUT(!startedFile.isEmpty(), 30000);
        QCOMPARE(startedFile, logger->fileName());

        const qint64 now = QDateTime::currentMSecsSinceEpoch() + 1000;
        for (int i = 0; i < 50; ++i)
            publish(now + i, 100 + i);
        m_ring->push(JobPtr::create(job("D_ABS", "SPEED", now, {result("V", "1")})), 0); // no column: no row
        QTRY_COMPARE_WITH_TIMEOUT(logger->lineCount(), 50, 30000);

        m_service->stopSession(QStringLiteral("s1"));
        QTRY_VERIFY_WITH_TIMEOUT(m_service->sessionIdList().isEmpty(), 30000);
        const QList<QByteArray> lines = readAll(startedFile).split('\n');
        QCOMPARE(lines.size(), 52); // header, 50 rows, empty tail
        QCOMPARE(lines[0], QByteArray("time;RPM\r"));
        QVERIFY(lines[50].endsWith(";149\r"));
    }

    // "Start immediately": the first job's execution time becomes the start, so no row is lost.
    void startImmediately()
    {
        DataLogger *logger = configuredLogger();
        QString startedFile;
        connect(m_service.get(), &LoggingService::sessionStarted, this,
                [&startedFile](const QString &, const QString &file, qint64) { startedFile = file; });
        QVERIFY(m_service->addSession(QStringLiteral("car"), logger, true));
        logger->startLogging();
        QTRY_VERIFY_WITH_TIMEOUT(!startedFile.isEmpty(), 30000);
        const qint64 first = QDateTime::currentMSecsSinceEpoch() - 5000;
        publish(first, 1);
        publish(first + 40, 2);
        QTRY_COMPARE_WITH_TIMEOUT(logger->lineCount(), 2, 30000);
        QCOMPARE(readAll(startedFile), QByteArray("time;RPM\r\n0;1\r\n40;2\r\n"));
    }

    // Ending the service writes what its loggers have queued and closes their files.
    void shutdownClosesFiles()
    {
        DataLogger *logger = configuredLogger();
        QString startedFile;
        connect(logger, &DataLogger::logFileStarted, this,
                [&startedFile](const QString &f) { startedFile = f; });
        QVERIFY(m_service->addSession(QStringLiteral("s"), logger));
        logger->startLogging();
        QTRY_VERIFY_WITH_TIMEOUT(!startedFile.isEmpty(), 30000);
        const qint64 now = QDateTime::currentMSecsSinceEpoch() + 1000;
        for (int i = 0; i < 500; ++i)
            logger->queueJob(engine(now + i, i));
        m_service.reset();
        const QList<QByteArray> lines = readAll(startedFile).split('\n');
        QCOMPARE(lines.size(), 502);
        QVERIFY(lines[500].endsWith(";499\r"));
    }

    // Jobs posted to a busy logger (the rule's feed) wait in a bounded number; the rest is counted.
    void postedJobsBounded()
    {
        DataLogger *logger = configuredLogger();
        QSemaphore busy, release;
        QMetaObject::invokeMethod(logger, [&] {
            busy.release();
            release.acquire();
        });
        QVERIFY(busy.tryAcquire(1, 30000));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (int i = 0; i < DataLogger::MaxQueuedJobs + 7; ++i)
            logger->postJob(engine(now + i, 1));
        QCOMPARE(logger->droppedJobCount(), 7);
        release.release();
        // Every post is worked off before this call returns; then there is room again.
        QMetaObject::invokeMethod(
            logger, [] {}, Qt::BlockingQueuedConnection);
        logger->postJob(engine(now, 1));
        QCOMPARE(logger->droppedJobCount(), 7);
    }

    // The rule's feed: the file starts on the first row inside the range. Counted where it is
    // emitted, so no event delivery to this thread can lag behind the rows.
    void ruleFeed()
    {
        DataLogger *logger = configuredLogger();
        std::atomic<int> started{0};
        connect(
            logger, &DataLogger::logFileStarted, logger, [&started] { ++started; }, Qt::DirectConnection);
        logger->setLoggingRule(
            DataLoggingRule{10, 1, 20, 0, true, QStringLiteral("RPM"), QStringLiteral("STATUS")});
        QVERIFY(m_service->addSession(QStringLiteral("rule"), logger));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        publish(now, 5);
        publish(now + 10, 15);
        publish(now + 20, 16);
        QTRY_COMPARE_WITH_TIMEOUT(logger->lineCount(), 2, 30000);
        QCOMPARE(started.load(), 1);
        QCOMPARE(readAll(logger->fileName()), QByteArray("time;RPM\r\n0;15\r\n10;16\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestLoggingService)
#include "tst_loggingservice.moc"
