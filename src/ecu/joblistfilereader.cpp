/*
 * Turns ECU description texts and job files into CPRGFile objects and ECU catalogues. Job texts
 * are cut into blocks at each JOBNAME line, and each block is parsed into a CJob. addJobs drops
 * nameless or filtered jobs, titles the rest and hands them to the CPRGFile, which owns them from
 * then on. The reader also keeps state of its own across calls: translations loaded at
 * construction, ecuDescriptions from the ECU list or serial job files, fileProblems for listed
 * ECUs it cannot offer, and the CPRGFiles of comma-separated job lists, which it owns and deletes.
 */
#include "joblistfilereader.h"

#include "base/klog.h"
#include "ecu/cprgfile.h"
#include "ecu/prgutils.h"
#include "jobs/cjob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <optional>

#define FILEREADER_LOG "filereader"

namespace {

// Lines of a text with LF or CRLF ends.
QStringList linesOf(const QString &text)
{
    // Splitting keeps a trailing empty line after a final LF, and an empty text gives one empty
    // line; callers skip or tolerate such lines.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

bool readText(const QString &path, QString &text)
{
    QFile file(path);
    // On a failed open the function returns false and leaves text untouched.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    text = QTextStream(&file).readAll();
    return true;
}

// Sorted entries of a folder that match the pattern, as absolute paths.
QStringList entriesOf(const QString &folder, const QString &pattern)
{
    const QDir dir(folder);
    QStringList paths;
    const QStringList names = dir.entryList({pattern}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : names)
        paths << dir.absolutePath() + QLatin1Char('/') + name;
    return paths;
}

} // namespace

JobListFileReader::JobListFileReader()
{
    loadTranslations();
}

JobListFileReader::~JobListFileReader()
{
    qDeleteAll(files);
}

void JobListFileReader::loadTranslations()
{
    // Cleared first, so a missing translations file leaves no translations rather than old ones.
    translations.clear();
    QString text;
    if (!readText(QString::fromLatin1(kTranslationsFile), text))
        return;
    for (const QString &line : linesOf(text)) {
        const QStringList fields = line.split(QLatin1Char('='));
        // Only the first two fields count: "A=B=C" maps A to B.
        if (fields.size() < 2)
            continue; // no "=": not a translation
        translations.insert(fields.at(0), fields.at(1));
    }
}

QRegularExpression JobListFileReader::filterExpression()
{
    // The default ".*" matches every job name; it is used when the filter file is missing or its
    // pattern is invalid.
    QRegularExpression expression(QStringLiteral(".*"), QRegularExpression::CaseInsensitiveOption);
    QFile file(QString::fromLatin1(kFilterFile));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return expression;
    // Only the file's first line is read as the pattern.
    QString pattern = QTextStream(&file).readLine();
    if (pattern.endsWith(QLatin1Char('\r')))
        pattern.chop(1);
    const QRegularExpression fromFile(pattern, QRegularExpression::CaseInsensitiveOption);
    if (!fromFile.isValid()) {
        // Hiding every job over a typing error would look like an empty ECU.
        KLOG_WARN(FILEREADER_LOG, "%s: invalid expression '%s' (%s at offset %d); showing every job",
                  kFilterFile, qUtf8Printable(pattern), qUtf8Printable(fromFile.errorString()),
                  int(fromFile.patternErrorOffset()));
        return expression;
    }
    return fromFile;
}

// Each block starts at its JOBNAME line and runs to the next one, so lines before the first
// JOBNAME, such as the ECU line, belong to no block. "ECU:x", "JOBNAME:A", "RESULT:r", "JOBNAME:B"
// gives the blocks "JOBNAME:A LF RESULT:r" and "JOBNAME:B".
QStringList JobListFileReader::splitJobBlocks(const QString &text)
{
    QStringList blocks;
    QStringList current;
    bool inBlock = false;
    for (const QString &line : linesOf(text)) {
        if (line.startsWith(QLatin1String("JOBNAME:"))) {
            if (inBlock)
                blocks << current.join(QLatin1Char('\n'));
            current.clear();
            inBlock = true;
        }
        if (inBlock)
            current << line;
    }
    if (inBlock)
        blocks << current.join(QLatin1Char('\n'));
    return blocks;
}

// Only a line whose text before the first colon is exactly ECU counts, and the description is the
// text up to the next colon: "ECU:Diesel: N57" gives "Diesel". With firstLineOnly only the first
// line is tried; description is untouched on false.
bool JobListFileReader::findEcuLine(const QString &text, QString &description, bool firstLineOnly)
{
    const QStringList lines = linesOf(text);
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char(':'));
        // A bare "ECU" line carries no description.
        if (fields.size() >= 2 && fields.at(0) == QLatin1String("ECU")) {
            description = fields.at(1);
            return true;
        }
        if (firstLineOnly)
            break;
    }
    return false;
}

// JOBNAME and TELEGRAM take the last value given; JOBCOMMENT, VIRTUALNAME and JOBARGUMENT take the
// first non-empty one. Each RESULT line starts a new result, and RESULTTYPE and RESULTCOMMENT fill
// the open one. Other keys, such as ARG lines, are ignored.
std::unique_ptr<CJob> JobListFileReader::parseJob(const QString &block)
{
    KLOG_DEBUG(FILEREADER_LOG, ">parseJob");
    KLOG_TRACE(FILEREADER_LOG, ">parseJob: '%s'", qUtf8Printable(block));
    auto job = std::make_unique<CJob>();
    std::optional<CJobResult> result;
    // Adds the open result to the job and clears it. It does nothing when no result is open, so it
    // can run at every RESULT line and once at the end.
    const auto closeResult = [&] {
        if (!result)
            return;
        KLOG_TRACE(FILEREADER_LOG, "addResult %s", result->name.constData());
        job->addResult(*result);
        result.reset();
    };

    for (const QString &line : linesOf(block)) {
        KLOG_TRACE(FILEREADER_LOG, "read line: %s", qUtf8Printable(line));
        if (line.startsWith(QLatin1String("//")))
            continue;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // Empty lines land here too and are logged as malformed.
        if (colon < 0) {
            KLOG_WARN(FILEREADER_LOG, "Skipping malformed line (no colon): %s", qUtf8Printable(line));
            continue;
        }
        const QString key = line.left(colon);
        // The value is everything after the first colon, colons included: "RESULTCOMMENT:a:b"
        // gives "a:b".
        const QByteArray value = line.mid(colon + 1).toUtf8();
        KLOG_TRACE(FILEREADER_LOG, "read 0: %s", qUtf8Printable(key));
        KLOG_TRACE(FILEREADER_LOG, "read 1: %s", value.constData());

        if (key == QLatin1String("JOBNAME")) {
            job->jobName = value;
            KLOG_TRACE(FILEREADER_LOG, "Current job: %s", value.constData());
        } else if (key == QLatin1String("TELEGRAM")) {
            job->telegram = value;
            KLOG_TRACE(FILEREADER_LOG, "Current job telegram: %s", value.constData());
        } else if (key == QLatin1String("JOBCOMMENT")) {
            if (job->comment.isEmpty())
                job->comment = value;
        } else if (key == QLatin1String("VIRTUALNAME")) {
            if (job->virtualName.isEmpty())
                job->virtualName = value;
        } else if (key == QLatin1String("JOBARGUMENT")) {
            if (job->argument.isEmpty())
                job->argument = value;
        } else if (key == QLatin1String("RESULT")) {
            closeResult();
            result.emplace();
            result->name = value;
        } else if (key == QLatin1String("RESULTTYPE")) {
            if (result)
                result->type = value;
            else
                KLOG_WARN(FILEREADER_LOG, "tried to add resulttype %s to null result", value.constData());
        } else if (key == QLatin1String("RESULTCOMMENT")) {
            if (result)
                result->comment = value;
            else
                KLOG_WARN(FILEREADER_LOG, "tried to add resultcomment %s to null result", value.constData());
        }
    }
    // Closes the block's last result, which no later RESULT line closes.
    closeResult();
    KLOG_DEBUG(FILEREADER_LOG, "<parseJob");
    return job;
}

void JobListFileReader::addJobs(CPRGFile &prg, const QString &text, bool filter) const
{
    // The filter file is read once per call, not once per job.
    const QRegularExpression expression = filterExpression();
    for (const QString &block : splitJobBlocks(text)) {
        std::unique_ptr<CJob> job = parseJob(block);
        const QString name = QString::fromUtf8(job->jobName);
        if (name.isEmpty()) {
            KLOG_WARN(FILEREADER_LOG, "dropping a job block without a job name in %s", prg.name.constData());
            continue;
        }
        // match() searches anywhere in the name, ignoring case, so the pattern STATUS keeps both
        // STATUS_LMM and IDENT_STATUS unless the pattern anchors itself with ^ or $.
        if (filter && !expression.match(name).hasMatch()) {
            KLOG_DEBUG(FILEREADER_LOG, "FILTERED: '%s'", qUtf8Printable(name));
            continue;
        }
        job->ecu = prg.name;
        job->ecuDescription = prg.description;
        // Title priority: the translation of the job name, else the job comment, else the job name
        // itself.
        job->title = job->jobName;
        const QString translated = translations.value(name);
        if (!translated.isEmpty()) {
            KLOG_TRACE(FILEREADER_LOG, "translate:'%s'-->'%s'", qUtf8Printable(name),
                       qUtf8Printable(translated));
            job->title = translated.toUtf8();
        } else {
            KLOG_TRACE(FILEREADER_LOG, "translation not found:'%s'", qUtf8Printable(name));
            if (!job->comment.isEmpty())
                job->title = job->comment;
        }
        KLOG_DEBUG(FILEREADER_LOG, "add job to prg:'%s'", qUtf8Printable(name));
        // release() hands ownership to the CPRGFile, which deletes its jobs when destroyed.
        prg.addJob(job.release());
    }
}

std::unique_ptr<CPRGFile> JobListFileReader::createPrgFromPrg(const QString &ecu, bool filter) const
{
    return buildPrg(ecu, PRGUtils::readDescription(PRGUtils::ecuPath(), ecu), filter);
}

// Shared by the PRG and serial paths; the description comes from the first ECU line anywhere in
// the text and stays empty without one.
std::unique_ptr<CPRGFile> JobListFileReader::buildPrg(const QString &ecu, const QString &text,
                                                      bool filter) const
{
    QString description;
    findEcuLine(text, description);
    auto prg = std::make_unique<CPRGFile>();
    prg->name = ecu.toUtf8();
    prg->description = description.toUtf8();
    addJobs(*prg, text, filter);
    return prg;
}

std::unique_ptr<CPRGFile> JobListFileReader::createPrgFromCustomJobBIV(const QString &fileName, bool filter,
                                                                       const QString &folder) const
{
    const QString path = folder + QLatin1Char('/') + fileName;
    // For D73N57C0_SERIAL.biv the ECU name is D73N57C0_SERIAL, and the custom file looked for is
    // D73N57C0_SERIAL_CUSTOMJOBS.BIV in the custom jobs folder.
    const QString ecu = QFileInfo(path).baseName();
    QString text;
    // Without a readable serial file there is no CPRGFile at all.
    if (!readText(PRGUtils::filePath(folder, fileName), text)) {
        KLOG_WARN(FILEREADER_LOG, "cannot open serial job file %s", qUtf8Printable(path));
        return nullptr;
    }
    std::unique_ptr<CPRGFile> prg = buildPrg(ecu, text, filter);

    // The user's own jobs: neither filtered nor translated, inserted on top.
    QString custom;
    const QString customName = ecu + QStringLiteral("_CUSTOMJOBS.BIV");
    const QString customPath = QString::fromLatin1(kCustomJobsFolder) + QLatin1Char('/') + customName;
    // A missing custom jobs file only means the ECU has no custom jobs.
    if (readText(PRGUtils::filePath(QString::fromLatin1(kCustomJobsFolder), customName), custom)) {
        for (const QString &block : splitJobBlocks(custom)) {
            std::unique_ptr<CJob> job = parseJob(block);
            if (job->jobName.isEmpty()) {
                KLOG_WARN(FILEREADER_LOG, "dropping a job block without a job name in %s",
                          qUtf8Printable(customPath));
                continue;
            }
            job->ecu = prg->name;
            job->ecuDescription = prg->description;
            KLOG_DEBUG(FILEREADER_LOG, "add virtual job:ecu'%s' name:'%s', virtual:'%s', args:'%s''",
                       prg->name.constData(), job->jobName.constData(), job->virtualName.constData(),
                       job->argument.constData());
            // Custom jobs are titled by their comment alone, which may leave the title empty.
            job->title = job->comment;
            // Inserting each job at position 0 puts the custom jobs above the serial jobs in
            // reverse file order: A then B in the file show as B, A.
            prg->insertJob(0, job.release());
        }
    }
    return prg;
}

// With bivFiles false, each *.txt is read as a comma-separated job list into files. With it true,
// each *.biv only adds the description from its first ECU line, keyed by the file's base name, and
// files without one are skipped.
void JobListFileReader::readBIVsFromdir(const QString &folder, bool bivFiles)
{
    KLOG_DEBUG(FILEREADER_LOG, ">readBIVsFromdir");
    if (!bivFiles) {
        for (const QString &path : entriesOf(folder, QStringLiteral("*.txt")))
            readJobListFile(path);
        KLOG_DEBUG(FILEREADER_LOG, "<readBIVsFromdir");
        return;
    }
    for (const QString &path : entriesOf(folder, QStringLiteral("*.biv"))) {
        KLOG_DEBUG(FILEREADER_LOG, "reading file: %s", qUtf8Printable(path));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            KLOG_DEBUG(FILEREADER_LOG, "File not found");
            continue;
        }
        QTextStream in(&file);
        QString line;
        QString description;
        bool found = false;
        // Each line is checked on its own, so the loop finds the first ECU line anywhere in the
        // file and reads no further.
        while (!found && in.readLineInto(&line))
            found = findEcuLine(line, description, true);
        if (!found)
            continue;
        const QString ecu = QFileInfo(path).baseName();
        ecuDescriptions.insert(ecu, description);
        KLOG_DEBUG(FILEREADER_LOG, "%s --> %s", qUtf8Printable(ecu), qUtf8Printable(description));
    }
    KLOG_DEBUG(FILEREADER_LOG, "<readBIVsFromdir");
}

void JobListFileReader::readFromPrg(const QString &listFile)
{
    KLOG_DEBUG(FILEREADER_LOG, ">readFromPrg");
    QString text;
    // A missing list leaves text empty, so the loop below sees one empty line and adds nothing;
    // listFound records the failed read.
    listFound = readText(listFile, text);
    if (!listFound)
        KLOG_DEBUG(FILEREADER_LOG, "no ECU list %s", qUtf8Printable(listFile));
    const QString ecuPath = PRGUtils::ecuPath();
    for (const QString &raw : linesOf(text)) {
        const QString name = raw.trimmed();
        if (name.isEmpty())
            continue;
        // Counts every non-empty listed name, including those that end up in fileProblems.
        ++listedNames;
        KLOG_DEBUG(FILEREADER_LOG, "reading desc: %s", qUtf8Printable(name));
        QString problem;
        const QString line = PRGUtils::readEcuDescription(ecuPath, name, problem);
        QString description;
        // A problem reported by readEcuDescription wins; otherwise the info text's first line must
        // be an ECU line.
        if (problem.isEmpty() && !findEcuLine(line, description, true))
            problem = QStringLiteral("its info text does not begin with an \"ECU:\" line");
        if (!problem.isEmpty()) {
            // Named in the list but not offered: the user has to learn which and why.
            QString path = PRGUtils::prgFilePath(ecuPath, name);
            // When no file path is found, the warning names the path the file would have: MSV70
            // becomes ecuPath/MSV70.prg, and a name already ending in .prg is used as it is.
            if (path.isEmpty()) {
                const QString file = name.endsWith(QLatin1String(".prg"), Qt::CaseInsensitive)
                                         ? name
                                         : name + QStringLiteral(".prg");
                path = ecuPath + QLatin1Char('/') + file;
            }
            path = QDir::toNativeSeparators(path);
            KLOG_WARN(FILEREADER_LOG, "ECU file %s named in %s not listed: %s", qUtf8Printable(path),
                      qUtf8Printable(listFile), qUtf8Printable(problem));
            fileProblems.append({name, path, problem});
            continue;
        }
        ecuDescriptions.insert(name, description);
        KLOG_DEBUG(FILEREADER_LOG, "%s --> %s", qUtf8Printable(name), qUtf8Printable(description));
    }
    KLOG_DEBUG(FILEREADER_LOG, "<ReadFromPrg");
}

void JobListFileReader::readJobListFile(const QString &path)
{
    QString text;
    if (!readText(path, text)) {
        KLOG_WARN(FILEREADER_LOG, "cannot open job list file %s", qUtf8Printable(path));
        return;
    }
    CPRGFile *current = nullptr;
    for (const QString &line : linesOf(text)) {
        // A line with two fields opens an ECU (name,description), and a line with four adds a job
        // (job,result,type,title) to the last opened ECU; any other field count is ignored. Names,
        // types and descriptions are uppercased, while the title keeps its case.
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() == 2) {
            current = new CPRGFile;
            current->name = fields.at(0).toUpper().toUtf8();
            current->description = fields.at(1).toUpper().toUtf8();
            files.append(current);
            // lastEcuName and lastEcuDescription end up holding the last ECU line this reader has
            // read in any file.
            lastEcuName = QString::fromUtf8(current->name);
            lastEcuDescription = QString::fromUtf8(current->description);
        } else if (fields.size() == 4) {
            if (!current) {
                KLOG_WARN(FILEREADER_LOG, "%s: job line before the first ECU line skipped: %s",
                          qUtf8Printable(path), qUtf8Printable(line));
                continue;
            }
            auto *job = new CJob(current->name, fields.at(0).toUpper().toUtf8());
            job->title = fields.at(3).toUtf8();
            job->ecuDescription = current->description;
            CJobResult result;
            result.name = fields.at(1).toUpper().toUtf8();
            result.type = fields.at(2).toUpper().toUtf8();
            // The fourth field serves as both the job title and the result's display name.
            result.displayName = fields.at(3).toUtf8();
            job->addResult(result);
            current->addJob(job);
        }
    }
}
