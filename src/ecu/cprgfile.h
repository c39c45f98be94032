#pragma once
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>

class CJob;

// One ECU as the ECU Jobs window lists it: its name, its description and its jobs, which
// it owns. Copying makes new jobs; the copy has no parent and shares nothing.
class CPRGFile : public QObject
{
    Q_OBJECT

public:
    CPRGFile() = default;
    CPRGFile(const CPRGFile &other);
    CPRGFile &operator=(const CPRGFile &) = delete;
    ~CPRGFile() override;

    // Takes ownership of the job.
    void addJob(CJob *job);
    // Inserts before position index (0 puts it first); takes ownership of the job.
    void insertJob(int index, CJob *job);
    // 0 <= index < jobCount(); the pointer stays owned by this object.
    CJob *getJob(int index) const { return jobs.at(index); }
    int jobCount() const { return int(jobs.size()); }

    QByteArray name;        // ECU file name without extension (UTF-8)
    QByteArray description; // value of the "ECU:" line, or empty (UTF-8)
    QList<CJob *> jobs;     // display order
};

Q_DECLARE_METATYPE(CPRGFile)
