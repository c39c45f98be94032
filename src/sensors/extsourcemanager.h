#pragma once
#include "jobs/cjob.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

class CANAdapterFE;
class InnovateDataHandler;
class ExtSourceDataHandler;
class Q14Point7Thread;
class QCloseEvent;
class TechEdgeWBo2DataHandler;
class QExtRunnerThread;

// Creates and owns the external sensor readers; the application's services destroy it at shut-down.
// Each started source's job is registered like an ECU job (its ECU with ExternalSourceRegistry so the
// EDIABAS runner skips it, the job with GlobalJobReceiver and JobQueue); the reader publishes into
// the finished-job ring. A source may be tied to a window (any QObject): it is stopped and released
// when that object is destroyed, or when it emits closed(QCloseEvent *) as a plot window does.
// GUI thread only.
class ExtSourceManager : public QObject
{
    Q_OBJECT
public:
    static ExtSourceManager *instance();
    // Stops every reader (each bounded) and deletes the manager; nothing when none exists. A later
    // instance() creates a new one.
    static void destroy();

    // The runner of a running serial source with this job name, or null.
    QExtRunnerThread *find(const QString &jobName) const;
    bool isRunning(const QString &jobName) const { return m_sources.contains(jobName); }
    QStringList runningJobNames() const { return m_sources.keys(); }
    // The reader object of a running source (its handler, or the GUI-thread reader), or null.
    QObject *reader(const QString &jobName) const;
    // The window of a running source, or null.
    QObject *windowOf(const QString &jobName) const;

    // Registers the job and starts a serial read loop over the handler (line or block mode). The
    // manager takes the handler (a QObject) and deletes it with the runner. When window is given,
    // closing or destroying that window stops the source. Null, and the handler deleted, when a
    // source with this job name is already running.
    QExtRunnerThread *create(CJob &job, ExtSourceDataHandler *handler, QObject *receiver,
                             bool readLine = false, QObject *window = nullptr);

    // Registers the job of a source whose reader runs on the GUI thread (14Point7, TechEdge WBo2).
    // The manager becomes the reader's parent; closing or destroying the window stops the reader
    // (its stop slot) and deletes it. False, and the reader deleted, when a source with this job
    // name is already running.
    bool createReader(CJob &job, QObject *reader, QObject *window = nullptr);
    // The window's job (ECU "14P7" and the job name when it has none) with a new 14Point7 reader;
    // null when that source is already running.
    Q14Point7Thread *create14Point7(const QString &jobName, QObject *receiver, const CJob &windowJob,
                                    QObject *window);
    // The same with a TechEdge WBo2 reader (ECU "WBO2").
    TechEdgeWBo2DataHandler *createWBo2(const QString &jobName, QObject *receiver, const CJob &windowJob,
                                        QObject *window);
    // The same with a USBtin CAN front end handed the window for its start time (ECU "CAN").
    CANAdapterFE *createCAN(const QString &jobName, QObject *receiver, const CJob &windowJob,
                            QObject *window);
    // The same with an Innovate MTS source; its job's ECU is "INNOVATE" whatever the window had.
    InnovateDataHandler *createInnovate(const QString &jobName, QObject *receiver, const CJob &windowJob,
                                        QObject *window);

    // Disconnect: closes the source's window (its close() slot), which stops the source; without a
    // window the source is stopped directly. False when no source of that name runs.
    bool disconnectSource(const QString &jobName);
    // Stops and releases one source (its reader, its handler, its registrations).
    bool release(const QString &jobName);

    // Sources of an ECU still running (or still stopping).
    int sourceCount(const QString &ecu) const { return m_ecuUsers.value(ecu); }

public slots:
    // The sender's closed(QCloseEvent *) signal: releases the source of that window.
    void onCloseEvent(QCloseEvent *event);
    void onDestroyed(QObject *object);

private:
    struct Source
    {
        QString ecu;
        CJob job;
        QExtRunnerThread *runner = nullptr;
        QObject *handler = nullptr;
        const QObject *windowKey = nullptr; // compared only; may be mid-destruction
        QPointer<QObject> window;
    };

    ExtSourceManager();
    ~ExtSourceManager() override;

    void registerJob(CJob &job);
    // False, and the handler deleted, when a source of this job name runs already.
    bool admit(const QString &jobName, QObject *handler);
    // Registers the job, keeps the source and ties it to its window's close and destruction.
    void addSource(CJob &job, QExtRunnerThread *runner, QObject *handler, QObject *window);
    template <class Reader, class... Args>
    Reader *createForWindow(const QString &jobName, const CJob &windowJob, QObject *window, const char *ecu,
                            Args... args);
    void finishRelease(Source source);
    void dropEcu(const QString &ecu);
    QString jobNameOfWindow(const QObject *window) const;

    QHash<QString, Source> m_sources;
    QHash<QString, int> m_ecuUsers;
    // Runners whose loop did not return in time: released once their thread ends.
    QList<QExtRunnerThread *> m_stopping;
    QMutex m_mutex;
};
