/*
 * Runs the translation pipeline over the translations folder of the working directory. Each .txt
 * table becomes a .po file through BivToPoConverter within the call, then each .po becomes a .qm
 * by running lconvert as a separate process. The po-to-qm step is asynchronous: a file queue, one
 * reused QProcess and a single-shot time limit drive it, and onProcFinished or a start failure
 * pulls the next file. m_busy covers a run from started to finished, so other requests are refused
 * meanwhile. cancel empties the queue and kills the running tool, and all progress, tool output
 * and errors go out through logLine.
 */
#include "translationmanagerservice.h"

#include "app/bivtopoconverter.h"
#include "base/appsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

namespace {
// The settings group holding the locale and the Qt bin folder.
const char *const kGroup = "translation";

QFileInfoList matching(const QDir &dir, const QStringList &patterns, QDir::SortFlags sort)
{
    return dir.entryInfoList(patterns, QDir::Files, sort);
}

QStringList names(const QFileInfoList &files)
{
    QStringList out;
    for (const QFileInfo &fi : files)
        out << fi.fileName();
    return out;
}
} // namespace

TranslationManagerService::TranslationManagerService(QObject *parent) : QObject(parent)
{
    m_timeLimit = new QTimer(this);
    m_timeLimit->setSingleShot(true);
    // Single-shot: started for each file in convertNext, and stopped in onProcFinished or on a
    // start failure.
    connect(m_timeLimit, &QTimer::timeout, this, &TranslationManagerService::onTimeLimit);
}

int TranslationManagerService::lconvertTimeLimitMs(qint64 catalogueBytes) const
{
    // lconvert reads megabytes per second; a second for every 256 KB leaves a wide margin.
    const qint64 ms = m_minimumTimeLimitMs + catalogueBytes / 256;
    return int(qMin<qint64>(ms, 3600 * 1000));
}

void TranslationManagerService::onTimeLimit()
{
    // A timeout arriving after the tool already ended does nothing.
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    // onProcFinished reads this flag after the kill and reports the file as timed out, rather than
    // as a bad exit code.
    m_timedOut = true;
    emit logLine(QStringLiteral("ERROR: lconvert did not finish %1 within %2 s; stopped")
                     .arg(m_currentFile)
                     .arg(lconvertTimeLimitMs(QFileInfo(m_currentFile).size()) / 1000.0, 0, 'f', 1));
    m_process->kill();
}

TranslationManagerService::~TranslationManagerService()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // Disconnected first, so the finished signal from the kill cannot reach this object while
        // it is being destroyed.
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

QString TranslationManagerService::toolFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("lconvert.exe");
#else
    return QStringLiteral("lconvert");
#endif
}

QString TranslationManagerService::defaultQtBinDir()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:/Qt/6.8.0/msvc2022_64/bin");
#else
    return qtInstallBinDir();
#endif
}

QString TranslationManagerService::iniFilePath() const
{
    return AppSettings::instance().fileName();
}

QString TranslationManagerService::translationsDir() const
{
    // Resolved against the current working directory, not the executable's folder.
    return QDir::current().absoluteFilePath(QStringLiteral("translations"));
}

QString TranslationManagerService::currentLocale() const
{
    return AppSettings::instance().value(kGroup, "locale", QStringLiteral("en_EN")).toString();
}

void TranslationManagerService::setLocale(const QString &locale)
{
    AppSettings::instance().setValue(kGroup, "locale", locale);
}

QString TranslationManagerService::qtBinDir() const
{
    return AppSettings::instance().value(kGroup, "qtBinDir", defaultQtBinDir()).toString();
}

void TranslationManagerService::setQtBinDir(const QString &dir)
{
    AppSettings::instance().setValue(kGroup, "qtBinDir", dir);
}

QString TranslationManagerService::qtInstallBinDir()
{
    return QLibraryInfo::path(QLibraryInfo::BinariesPath);
}

// Always absolute: an empty or relative setting means the Qt installation's folder, never a folder
// resolved against the working directory (where a planted program could be waiting).
QString TranslationManagerService::lconvertPath() const
{
    QString dir = QDir::fromNativeSeparators(qtBinDir().trimmed());
    if (dir.isEmpty() || QDir::isRelativePath(dir))
        dir = qtInstallBinDir();
    // For example, a setting of "/opt/qt/bin/" gives "/opt/qt/bin/lconvert"; cleanPath removes
    // doubled slashes and dot segments.
    return QDir::cleanPath(QDir(dir).absoluteFilePath(toolFileName()));
}

bool TranslationManagerService::lconvertExists() const
{
    return QFileInfo(lconvertPath()).isFile();
}

QStringList TranslationManagerService::poFiles() const
{
    return names(matching(QDir(translationsDir()), {QStringLiteral("*.po")}, QDir::Name));
}

QStringList TranslationManagerService::qmFiles() const
{
    return names(matching(QDir(translationsDir()),
                          {QStringLiteral("jobs_all*.qm"), QStringLiteral("custom_jobs*.qm")}, QDir::Name));
}

QStringList TranslationManagerService::availableLocales() const
{
    const QDir dir(translationsDir());
    // Locales come from both compiled .qm names and source .txt names, so a locale is listed
    // before its first compile.
    QStringList candidates =
        names(matching(dir, {QStringLiteral("jobs_all*.qm"), QStringLiteral("custom_jobs*.qm")}, QDir::Name));
    candidates += names(
        matching(dir, {QStringLiteral("jobs_all*.txt"), QStringLiteral("custom_jobs*.txt")}, QDir::Name));
    // Captures the part after the prefix: jobs_all_de_DE.qm gives de_DE. It needs at least two
    // letters on each side of one underscore and nothing else before the extension, so
    // jobs_all_de_DE.old.txt does not match.
    static const QRegularExpression re(
        QStringLiteral(R"(^(?:jobs_all|custom_jobs)_([A-Za-z]{2,}_[A-Za-z]{2,})\.(qm|txt)$)"));
    QStringList locales;
    for (const QString &name : candidates) {
        const auto m = re.match(name);
        // A locale found as both .qm and .txt is listed once, and the list is sorted
        // case-sensitively afterwards.
        if (m.hasMatch() && !locales.contains(m.captured(1)))
            locales << m.captured(1);
    }
    locales.sort(Qt::CaseSensitive);
    return locales;
}

bool TranslationManagerService::convertTxtToPo()
{
    emit logLine(QStringLiteral("=== txt -> po conversion ==="));
    const QDir dir(translationsDir());
    if (!dir.exists()) {
        emit logLine(QStringLiteral("ERROR: translations dir not found: %1").arg(dir.absolutePath()));
        return false;
    }
    // custom_jobs and jobs_all tables in name order, ignoring case; this order sets the log and
    // progress order.
    const QFileInfoList tables =
        matching(dir, {QStringLiteral("custom_jobs*.txt"), QStringLiteral("jobs_all*.txt")},
                 QDir::Name | QDir::IgnoreCase);
    if (tables.isEmpty()) {
        emit logLine(QStringLiteral("No source .txt files found in %1").arg(dir.absolutePath()));
        return false;
    }
    int done = 0;
    int failed = 0;
    for (const QFileInfo &table : tables) {
        // The complete base name: jobs_all_de_DE.old.txt must not overwrite jobs_all_de_DE.po.
        const QString target =
            table.absolutePath() + QLatin1Char('/') + table.completeBaseName() + QStringLiteral(".po");
        emit logLine(QStringLiteral("%1 -> %2").arg(table.fileName(), QFileInfo(target).fileName()));
        // A fresh converter for each table, so the errors, warnings and bad-line mark of one file
        // do not carry over to the next.
        BivToPoConverter converter;
        if (!converter.convert(table.absoluteFilePath(), target)) {
            ++failed;
            emit logLine(QStringLiteral("ERROR: %1").arg(converter.errorString()));
        } else {
            for (const QString &warning : converter.warnings())
                emit logLine(QStringLiteral("WARNING: %1 %2").arg(table.fileName(), warning));
        }
        // Reported only when convert left no error; a positive firstBadLine marks the line where
        // decoding first failed.
        if (converter.errorString().isEmpty() && converter.firstBadLine() > 0) {
            emit logLine(
                QStringLiteral("WARNING: %1 is not UTF-8 from line %2 on; bad characters were replaced")
                    .arg(table.fileName())
                    .arg(converter.firstBadLine()));
        }
        // Progress counts every handled table, failed ones included.
        emit progressChanged(++done, int(tables.size()));
    }
    // A single failed table fails the whole step, and regenerateAll then stops before lconvert.
    if (failed > 0) {
        emit logLine(
            QStringLiteral("txt -> po FAILED (%1 of %2 files not converted)").arg(failed).arg(tables.size()));
        return false;
    }
    emit logLine(QStringLiteral("txt -> po done (%1 files)").arg(tables.size()));
    return true;
}

void TranslationManagerService::runTxtToPo()
{
    if (m_busy) {
        emit logLine(QStringLiteral("Busy — request ignored"));
        return;
    }
    // The whole conversion runs inside this call, so started and finished bracket it directly.
    m_busy = true;
    emit started();
    const bool ok = convertTxtToPo();
    m_busy = false;
    emit finished(ok);
}

void TranslationManagerService::runPoToQm()
{
    if (m_busy) {
        emit logLine(QStringLiteral("Busy — request ignored"));
        return;
    }
    // Checked before m_busy is set or started is emitted, so a missing tool produces only
    // finished(false).
    if (!lconvertExists()) {
        emit logLine(QStringLiteral("ERROR: %1 not found at: %2").arg(toolFileName(), lconvertPath()));
        emit logLine(QStringLiteral("Set the Qt bin directory in the Translation Manager."));
        emit finished(false);
        return;
    }
    // .po names in name order; convertNext takes them one at a time from the front.
    m_queue = poFiles();
    if (m_queue.isEmpty()) {
        emit logLine(QStringLiteral("No .po files found in %1").arg(QDir(translationsDir()).absolutePath()));
        emit finished(false);
        return;
    }
    m_busy = true;
    emit started();
    startQueue();
}

void TranslationManagerService::regenerateAll()
{
    if (m_busy) {
        emit logLine(QStringLiteral("Busy — request ignored"));
        return;
    }
    m_busy = true;
    emit started();
    // If the first step fails, no .po is compiled, not even files left over from an earlier run.
    if (!convertTxtToPo()) {
        m_busy = false;
        emit finished(false);
        return;
    }
    if (!lconvertExists()) {
        emit logLine(QStringLiteral("ERROR: %1 not found at: %2").arg(toolFileName(), lconvertPath()));
        m_busy = false;
        emit finished(false);
        return;
    }
    m_queue = poFiles();
    if (m_queue.isEmpty()) {
        emit logLine(QStringLiteral("No .po files generated — aborting."));
        m_busy = false;
        emit finished(false);
        return;
    }
    // started was already emitted above, so the queue starts directly.
    startQueue();
}

void TranslationManagerService::startQueue()
{
    // m_failed builds up over the whole queue: one bad file makes the final result false, yet the
    // remaining files are still compiled.
    m_failed = false;
    emit logLine(QStringLiteral("=== po -> qm conversion (%1 files) ===").arg(m_queue.size()));
    emit logLine(QStringLiteral("Using lconvert: %1").arg(lconvertPath()));
    convertNext();
}

void TranslationManagerService::convertNext()
{
    // An empty queue ends the run. This happens after the last file, or after cancel cleared the
    // queue.
    if (m_queue.isEmpty()) {
        m_busy = false;
        emit logLine(QStringLiteral("po -> qm done"));
        emit finished(!m_failed);
        return;
    }
    const QDir dir(translationsDir());
    const QString input = dir.absoluteFilePath(m_queue.takeFirst());
    // The output sits beside the input with every suffix after the base name replaced:
    // jobs_all_de_DE.po gives jobs_all_de_DE.qm.
    const QString output = dir.absoluteFilePath(QFileInfo(input).completeBaseName() + QStringLiteral(".qm"));
    // The process is created once and reused for every file, so its connections are made only
    // here.
    if (!m_process) {
        m_process = new QProcess(this);
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        connect(m_process, &QProcess::readyReadStandardOutput, this,
                &TranslationManagerService::onProcStdout);
        connect(m_process, &QProcess::readyReadStandardError, this, &TranslationManagerService::onProcStderr);
        connect(m_process, &QProcess::finished, this, &TranslationManagerService::onProcFinished);
        // A tool that cannot start sends no finished signal: end that file here so the run cannot hang.
        connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            m_failed = true;
            m_timeLimit->stop();
            emit logLine(QStringLiteral("lconvert could not be started: %1").arg(m_process->errorString()));
            // Queued, so the next file starts after this handler returns rather than from inside
            // QProcess's error signal.
            QMetaObject::invokeMethod(this, &TranslationManagerService::convertNext, Qt::QueuedConnection);
        });
    }
    emit logLine(
        QStringLiteral("> lconvert %1 -> %2").arg(QFileInfo(input).fileName(), QFileInfo(output).fileName()));
    // The working directory is the translations folder, though input and output are passed as
    // absolute paths anyway.
    m_process->setWorkingDirectory(dir.absolutePath());
    m_process->start(lconvertPath(),
                     {QStringLiteral("-verbose"), QStringLiteral("-i"), input, QStringLiteral("-of"),
                      QStringLiteral("qm"), QStringLiteral("-o"), output},
                     QIODevice::ReadWrite);
    m_currentFile = input;
    m_timedOut = false;
    // The limit comes from the input file's size, as worked out in lconvertTimeLimitMs.
    m_timeLimit->start(lconvertTimeLimitMs(QFileInfo(input).size()));
}

void TranslationManagerService::cancel()
{
    if (!m_busy)
        return;
    emit logLine(QStringLiteral("Cancel requested"));
    // With the queue cleared, the finished signal from the kill leads to the end of the run
    // instead of to the next file.
    m_queue.clear();
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill();
}

void TranslationManagerService::forwardOutput(QProcess::ProcessChannel channel)
{
    const QByteArray bytes = channel == QProcess::StandardOutput ? m_process->readAllStandardOutput()
                                                                 : m_process->readAllStandardError();
    // Output is decoded as local 8-bit and split into lines. Empty lines are skipped before each
    // remaining line is trimmed.
    const QString text = QString::fromLocal8Bit(bytes);
    for (const QString &part : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        emit logLine(part.trimmed());
}

void TranslationManagerService::onProcStdout()
{
    forwardOutput(QProcess::StandardOutput);
}

void TranslationManagerService::onProcStderr()
{
    forwardOutput(QProcess::StandardError);
}

void TranslationManagerService::onProcFinished(int exitCode, QProcess::ExitStatus status)
{
    // Stopped first, so the timer cannot fire for the file that has just ended.
    m_timeLimit->stop();
    // A kill by the time limit gets its own message. The flag is reset for the next file.
    if (m_timedOut) {
        m_timedOut = false;
        m_failed = true;
        emit logLine(QStringLiteral("FAILED: %1 (time limit)").arg(QFileInfo(m_currentFile).fileName()));
    } else if (status != QProcess::NormalExit || exitCode != 0) {
        m_failed = true;
        emit logLine(
            QStringLiteral("lconvert exited with code %1 (status=%2)").arg(exitCode).arg(int(status)));
    }
    // Always moves on; after a cancel, the empty queue ends the run.
    convertNext();
}
