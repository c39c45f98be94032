#pragma once
#include "jobs/cjobresult.h"

#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

// One EDIABAS job and the outcome of its last run. A plain value: copies are deep.
class CJob
{
public:
    CJob() = default;
    CJob(const QByteArray &ecuName, const QByteArray &jobName);
    CJob(const CJob &other) = default;
    CJob(CJob &&other) noexcept;
    CJob &operator=(const CJob &other);
    CJob &operator=(CJob &&other) noexcept;
    virtual ~CJob();

    // Same ECU (byte for byte) and same key.
    bool operator==(const CJob &other) const;
    bool operator!=(const CJob &other) const { return !(*this == other); }

    // The identity in queues, receivers and registries: the virtual name, else the job name.
    QString key() const;
    // The key, a full stop and the ECU name: one polled job on one ECU.
    QString queueKey() const;
    bool hasTelegram() const { return !telegram.isEmpty(); }

    int resultCount() const { return int(results.size()); }
    CJobResult resultAt(int index) const { return results.at(index); }
    CJobResult *resultPtr(int index) { return &results[index]; }
    const CJobResult *resultPtr(int index) const { return &results.at(index); }
    void addResult(const CJobResult &result) { results.append(result); }
    void clearResults() { results.clear(); }
    void removeResult(int index) { results.removeAt(index); }
    void setResult(const CJobResult &result, int index) { results[index] = result; }

    // QString views of the byte-string fields (UTF-8 up to the first NUL).
    QString ecuText() const;
    QString jobNameText() const;

    QByteArray ecu;
    QByteArray ecuDescription;
    QByteArray jobName;
    QByteArray title;
    QByteArray comment;
    QList<CJobResult> results;
    qint64 lastExecMs = 0;
    qint64 execTimeMs = 0;
    qint64 readWaitMs = 0;
    QByteArray errorText;
    QByteArray argument;
    QByteArray telegram;
    QByteArray spare;
    QByteArray virtualName;
    QByteArray resultRenames;
    QByteArray requestorId;
};

// A published, no longer changed copy of a finished job.
using JobPtr = QSharedPointer<const CJob>;

// Ten text fields travel; title, results, times and error text do not.
QDataStream &operator<<(QDataStream &out, const CJob &job);
QDataStream &operator>>(QDataStream &in, CJob &job);

// Registers the job types with the meta-type system (also done at load time); safe to call repeatedly.
void registerJobMetaTypes();

Q_DECLARE_METATYPE(CJob)
Q_DECLARE_METATYPE(JobPtr)
