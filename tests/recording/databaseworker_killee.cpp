// Records a few executions of one queued job, says so on stdout and waits to be killed.
// Arguments: database folder, number of executions.
#include "jobs/jobqueue.h"
#include "jobs/jobringbuffer.h"
#include "recording/databaseworker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const int count = QByteArray(argv[2]).toInt();

    auto *worker = new DatabaseWorker(dir);
    QFuture<void> writer = QtConcurrent::run([worker] { worker->process(); });
    while (!worker->isWriterRunning())
        QThread::msleep(1);

    CJob job("MOTOR", "STATUS");
    JobQueue::instance()->addJob(job);
    QTimer::singleShot(0, [job, count] {
        for (int i = 0; i < count; ++i) {
            JobPtr done = JobPtr::create(job);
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
