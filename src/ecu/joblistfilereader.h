#pragma once
#include <QHash>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>

class CJob;
class CPRGFile;

// Builds the ECU catalogue from text: the ECU list, the serial job files and the info text
// of ECU files, each ECU's jobs with display names and the optional include filter.
// All file names are relative to the working directory.
//
// Job blocks (serial job files, custom job files, info texts) begin at every line that starts
// with "JOBNAME:"; a line "KEY:value" sets a field, the value being everything after the first
// colon; lines starting with "//" are comments. Blocks that give no job name are dropped.
class JobListFileReader
{
public:
    static constexpr const char *kSerialJobsFolder = "jobs/serialjobs";
    static constexpr const char *kEcuListFile = "jobs/eculist.txt";
    static constexpr const char *kCustomJobsFolder = "jobs/customjobs";
    static constexpr const char *kTranslationsFile = "translations.txt";
    static constexpr const char *kFilterFile = "job_filter_include.txt";

    // Loads "translations.txt".
    JobListFileReader();
    virtual ~JobListFileReader();
    JobListFileReader(const JobListFileReader &) = delete;
    JobListFileReader &operator=(const JobListFileReader &) = delete;

    // bivFiles true: each "*.biv" file of the folder adds its ECU line to the catalogue;
    // false: each "*.txt" file is read as a comma-separated job list file.
    void readBIVsFromdir(const QString &folder, bool bivFiles);
    // Adds each ECU named in the list file whose ECU file's info text starts with an "ECU:" line.
    // Every other name is logged at WARN with its file and the reason, and kept in problems().
    void readFromPrg(const QString &listFile);

    // A name of the ECU list whose ECU file could not be used.
    struct FileProblem
    {
        QString ecu;
        QString path; // native separators
        QString reason;
    };
    const QList<FileProblem> &problems() const { return fileProblems; }
    // Whether readFromPrg found its list file, and how many names it gave.
    bool ecuListFound() const { return listFound; }
    int ecuListNames() const { return listedNames; }

    QStringList ecuNames() const { return ecuDescriptions.keys(); }
    QString ecuDescription(const QString &ecu) const { return ecuDescriptions.value(ecu); }

    // The ECU file's jobs (an empty file object when it cannot be read). Never null.
    std::unique_ptr<CPRGFile> createPrgFromPrg(const QString &ecu, bool filter) const;
    // The jobs of folder/fileName with the ECU's custom job file on top; null when the file
    // cannot be opened.
    std::unique_ptr<CPRGFile> createPrgFromCustomJobBIV(const QString &fileName, bool filter,
                                                        const QString &folder) const;

    // One job block as a job; the name stays empty when the block has no "JOBNAME:" line.
    static std::unique_ptr<CJob> parseJob(const QString &block);
    // The text cut into job blocks; text before the first block belongs to no job.
    static QStringList splitJobBlocks(const QString &text);
    // Second field of the first "ECU:" line of the text; false when there is none.
    static bool findEcuLine(const QString &text, QString &description, bool firstLineOnly = false);

    // Display name from "translations.txt"; empty when there is none.
    QString translation(const QString &jobName) const { return translations.value(jobName); }
    // The include filter: first line of "job_filter_include.txt", ".*" without the file or
    // when the line is not a valid expression. Case-insensitive, matched anywhere in a name.
    static QRegularExpression filterExpression();

    // Comma-separated job list files (readBIVsFromdir with bivFiles false).
    void readJobListFile(const QString &path);
    const QList<CPRGFile *> &jobListFiles() const { return files; }
    QString lastEcu() const { return lastEcuName; }
    QString lastDescription() const { return lastEcuDescription; }

private:
    void loadTranslations();
    // A file object named ecu, described by the text's "ECU:" line, with the text's jobs.
    std::unique_ptr<CPRGFile> buildPrg(const QString &ecu, const QString &text, bool filter) const;
    // Parses the blocks of text and adds the named jobs that pass the filter.
    void addJobs(CPRGFile &prg, const QString &text, bool filter) const;

    QList<CPRGFile *> files;
    QString lastEcuName;
    QString lastEcuDescription;
    QHash<QString, QString> translations;
    QMap<QString, QString> ecuDescriptions;
    QList<FileProblem> fileProblems;
    bool listFound = false;
    int listedNames = 0;
};
