#pragma once
#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>

class CJob;

// The user's custom jobs in config/customjobs.xml: variants of ECU jobs with a virtual name, a
// comment and a fixed argument. Make one editor per operation. Readers take the children of a
// <customjob> by position and never fail; writers re-read the file under a process-wide lock,
// change it and replace it whole, and leave it untouched when anything goes wrong.
class CustomJobsEditor
{
public:
    static constexpr const char *DefaultFileName = "config/customjobs.xml";

    // A relative name is resolved in the folder of korvu.ini; logs keep it as given.
    explicit CustomJobsEditor(const QString &fileName = QString::fromLatin1(DefaultFileName));

    QString fileName() const { return m_fileName; }

    // Jobs whose ecu attribute equals ecu exactly, in file order; title = comment, result
    // renames from a fifth child. An empty ecu gives the entries without one.
    QList<CJob> getCustomJobs(QString ecu);
    // Every entry, in file order (no title, no result renames).
    QList<CJob> getCustomJobs();

    // Inserts the job before the first entry of its ECU (before the first entry at all, or as
    // the root's first child otherwise). A missing file is created with a <customjobs> root.
    bool addJobAndSave(const CJob &job);
    // Replaces every entry with the job's ECU, job name and virtual name (comment and argument
    // change). Entries nested in its first four children move out behind it.
    bool updateJobAndSave(const CJob &job);
    // Removes every entry with the job's ECU, job name and virtual name; entries nested in it take
    // its place.
    bool delJobAndSave(const CJob &job);

    // Why the last writer returned false, for the user; empty after a success.
    QString lastError() const { return m_lastError; }
    // The last writer refused the job itself (text an XML file cannot hold, or a file larger than
    // the readers take) rather than failing at the file; the file is unchanged either way.
    bool refusedJob() const { return m_refusedJob; }

    // Why a job with these texts would not read back as it was given, in the form lastError
    // takes ("comment holds U+0001 at character 6, ...; nothing was changed"); empty when it
    // reads back unchanged. For callers that hold the texts before any conversion.
    static QString jobTextProblem(QStringView ecu, QStringView jobName, QStringView virtualName,
                                  QStringView comment, QStringView argument);
    // The same for a job's UTF-8 texts (what the writers check).
    static QString jobTextProblem(const CJob &job);

private:
    using Change = std::function<void(const QList<QDomElement> &entries)>;

    QDomElement createJobElement(const CJob &job);
    bool readDocument(QString *problem);
    void logReadProblem(const QString &problem) const;
    bool modify(const char *operation, bool createMissing, const Change &change);
    bool save(const QString &path);
    static bool matches(const QDomElement &entry, const CJob &job);
    static void collectEntries(const QDomNode &node, QList<QDomElement> &found);
    QList<QDomElement> entries() const;
    bool fail(const QString &message);
    bool refuse(const QString &message);
    bool acceptsText(const CJob &job);

    QDomDocument doc;
    QString m_fileName;
    QString m_lastError;
    bool m_refusedJob = false;
};
