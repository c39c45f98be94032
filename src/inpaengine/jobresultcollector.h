#pragma once
// Turns the EDIABAS calls of a script (a job, its result reads, the next job or the end) into
// whole jobs: a record opens at a job's start, collects the results the script reads, and goes
// to the observer when the next job starts, at the end of EDIABAS or at teardown. Engine thread
// only; the host's EDIABAS functions feed it through the VM's jobCollector.
#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace Inpa {

struct ResultRecord
{
    QByteArray name;
    quint8 type = 6; // engine type code
    QByteArray text;
    double numericValue = 0.0; // text read as a number (C locale), 0 when it is none
    bool numericValid = false;
    QByteArray extraText;
    QByteArray formatText;
};

// A record of the name, type and text, the number read from the text in the C locale.
ResultRecord makeResultRecord(const QByteArray &name, quint8 type, const QByteArray &text,
                              const QByteArray &format = QByteArray());

struct EcuJobRecord
{
    QByteArray ecu;
    QByteArray job;
    QByteArray argument1;
    QByteArray argument2;
    int status = 0;
    qint64 startTimeMs = 0; // UTC, since the epoch
    QList<ResultRecord> results;
};

class IJobObserver
{
public:
    virtual ~IJobObserver() = default;
    // The record lives only during the call.
    virtual void onJob(const EcuJobRecord &job) = 0;
};

class JobResultCollector
{
public:
    // Results of one job beyond this are dropped (one warning per job).
    static constexpr qsizetype kMaxResultsPerJob = 10000;

    void feedJobStart(const QByteArray &ecu, const QByteArray &job, const QByteArray &argument1,
                      const QByteArray &argument2, int status);
    void feedResult(const ResultRecord &result);
    void flush();
    void setStatusAndFlush(int status);

    bool isOpen() const { return m_open; }
    const EcuJobRecord &current() const { return m_current; }

    IJobObserver *observer = nullptr; // not owned

private:
    bool m_open = false;
    bool m_overflowWarned = false;
    EcuJobRecord m_current;
};

} // namespace Inpa
