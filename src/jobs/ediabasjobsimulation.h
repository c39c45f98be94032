#pragma once
#include "jobs/cjob.h"

#include <QObject>

// Made-up results for every job when the runner simulates EDIABAS, chosen by ECU and job
// name: random values, sine curves, and a few fixed shapes of result lists for testing
// consumers (many results, changing result sets, integer and binary results).
class EdiabasJobSimulation : public QObject
{
    Q_OBJECT
public:
    // Most values a simulated block-read job answers; further argument items are ignored.
    static constexpr int MaxBlockItems = 200;

    explicit EdiabasJobSimulation(QObject *parent = nullptr);

    // Sets the job's end time and appends its simulated results.
    void getJob(CJob &job);

    // Jobs simulated so far (jobs of external sensor sources do not count).
    int jobCount() const { return m_jobCount; }
    // Restarts the random sequence (tests).
    void seed(quint32 seed) { m_random = seed; }
    // The next number of the simulation's own 15-bit generator: 0 to 32767.
    int random15();

private:
    void addEcuResults(CJob &job);
    void addJobResults(CJob &job);
    double randomUpTo(double max);
    double steps(double factor);
    double signedSteps(double factor);
    double unit();
    CJobResult freshReal(const QByteArray &name, double value);

    quint32 m_random = 1;
    int m_jobCount = 0;
};
