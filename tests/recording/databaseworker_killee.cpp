// Records executions of one queued job and waits to be killed.
// Arguments: database folder, then either a number of executions to publish at once, or "stall":
// publish one execution every 5 ms from another thread (printing "<number> <ms since epoch>" for
// each) while the main thread is blocked for 400 ms of every second.
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"
#include "recording/databaseworker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <cstdio>

namespace {

JobPtr execution(const CJob &job, int number)
{
    auto done = QSharedPointer<CJob>::create(job);
    done->lastExecMs = QDateTime::currentMSecsSinceEpoch();
    CJobResult r;
    r.name = "N";
    r.format = FormatLong;
    r.longValue = number;
    done->addResult(r);
    return done;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QByteArray mode(argv[2]);

    auto *worker = new DatabaseWorker(dir);
    QFuture<void> writer = QtConcurrent::run([worker] { worker->process(); });
    while (!worker->isWriterRunning())
        QThread::msleep(1);

    CJob job("MOTOR", "STATUS");
    JobQueue::instance()->addJob(job);

    if (mode == "stall") {
        QThread *publisher = QThread::create([job] {
            for (int n = 0;; ++n) {
                const JobPtr done = execution(job, n);
                JobRingBuffer::instance().push(done, 0);
                std::printf("%d %lld\n", n, static_cast<long long>(done->lastExecMs));
                std::fflush(stdout);
                QThread::msleep(5);
            }
        });
        auto *block = new QTimer(&app);
        block->setInterval(1000);
        QObject::connect(block, &QTimer::timeout, [] { QThread::msleep(400); });
        QTimer::singleShot(0, [publisher, block] {
            std::printf("ready\n");
            std::fflush(stdout);
            publisher->start();
            block->start();
            QThread::msleep(400);
        });
        return app.exec();
    }

    const int count = mode.toInt();
    QTimer::singleShot(0, [job, count] {
        for (int i = 0; i < count; ++i) {
            auto done = QSharedPointer<CJob>::create(job);
            done->lastExecMs = QDateTime::currentMSecsSinceEpoch();
            CJobResult r;
            r.name = "RPM";
            r.format = FormatWord;
            r.wordValue = quint16(i);
            done->addResult(r);
            JobRingBuffer::instance().push(done, 0);
        }
        std::printf("published %d\n", count);
        std::fflush(stdout);
    });
    return app.exec();
}
