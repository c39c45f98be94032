/*
 * Finds ECU description files in a folder, reads them, and works out which folder holds them. Each
 * public reader first checks the name, then finds the file: the exact name first, then a match
 * that ignores letter case. It opens the file through OpenPrg, which wraps a PrgReader and logs
 * damage with the path, and turns the Latin-1 bytes it gets back into QString. resolveEcuPath
 * picks the ECU folder from the "implementation" setting, trying the EdiabasLib config, then BMW's
 * ediabas.ini, then a local fallback. ecuPath caches that answer in process-wide state behind a
 * mutex, and refreshEcuPath rewrites it.
 */
#include "prgutils.h"

#include "base/appsettings.h"
#include "base/klog.h"
#include "base/logtext.h"
#include "ecu/prgreader.h"
#include "ediabas/ediabasapidetect.h"
#include "ediabas/ediabasloader.h"
#include "jobs/jobnames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QtDebug>

#include <optional>

// Logger name for every KLOG_ERROR line in this file.
#define PRG_LOG "prgutils"

namespace {

// The file to open for (dir, name): the exact name, else a file that differs only in
// letter case (case-sensitive file systems). Empty when there is none.
QString locate(const QString &dir, const QStringList &names)
{
    // Without this check an empty dir would turn into "/name", a path at the file system root.
    if (dir.isEmpty())
        return {};
    // Exact names are tried in the order given. prgFilePath passes the bare ECU name before the
    // one with ".prg" added.
    for (const QString &name : names) {
        if (QFileInfo(dir + QLatin1Char('/') + name).isFile())
            return dir + QLatin1Char('/') + name;
    }
    // This is only the fallback. It lists the folder once and compares each name while ignoring
    // letter case.
    QDir folder(dir);
    if (!folder.exists())
        return {};
    // Hidden is included so that dot-files are listed too. The listing is Unsorted, so when two
    // files differ only in case, the one returned depends on the directory's own order.
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        for (const QString &name : names) {
            if (entry.fileName().compare(name, Qt::CaseInsensitive) == 0)
                return entry.absoluteFilePath();
        }
    }
    return {};
}

// Refusals are logged here, so callers of pathOf and prgFilePath don't log them again.
bool checkName(const QString &name)
{
    if (PRGUtils::isPlainFileName(name))
        return true;
    // The name comes from scripts and MCP clients.
    KLOG_ERROR(PRG_LOG, "refusing ECU file name '%s': not a plain file name", KLOG_TEXT(name));
    return false;
}

// Path of dir/file for the (dir, file) readers; empty for a name that is not plain.
QString pathOf(const QString &dir, const QString &file)
{
    return checkName(file) ? locate(dir, {file}) : QString();
}

// One ECU file opened for reading; damage its reader finds is logged with the path.
// A missing or unreadable file is not an error: the result is simply empty.
class OpenPrg
{
public:
    // An empty path leaves the object closed, so isOpen is false and every reader gives an empty
    // result.
    explicit OpenPrg(const QString &path) { open(path); }
    // dir/file, or a file in dir whose name differs only in letter case.
    OpenPrg(const QString &dir, const QString &file)
    {
        // The name is checked before any path is built, so a refused name never reaches the file
        // system.
        if (!checkName(file) || dir.isEmpty())
            return;
        // locate runs only after the direct open fails. It repeats the exact check and then scans
        // for a match that ignores case.
        if (!open(dir + QLatin1Char('/') + file))
            open(locate(dir, {file}));
    }
    // The reader exists only after a successful open. Call reader() only when this is true.
    bool isOpen() const { return m_reader.has_value(); }
    PrgReader &reader() { return *m_reader; }
    // Passes the result through unchanged and logs only on failure, so it can wrap a call inside a
    // condition.
    bool checked(bool ok)
    {
        if (!ok)
            logDamaged();
        return ok;
    }
    PrgReader::Info checked(PrgReader::Info state)
    {
        if (state == PrgReader::Info::Error)
            logDamaged();
        return state;
    }

private:
    // When the constructor's first open fails, the second open reuses the same QFile under the
    // path that locate found.
    bool open(const QString &path)
    {
        if (path.isEmpty())
            return false;
        m_file.setFileName(path);
        // The reader asks for whole spans: Qt's read buffer would only add a copy.
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return false;
        // The reader keeps a pointer to m_file. m_reader is declared after m_file, so it is
        // destroyed first and never outlives the file.
        m_reader.emplace(&m_file);
        return true;
    }

    void logDamaged()
    {
        KLOG_ERROR(PRG_LOG, "damaged ECU file %s: %s", qUtf8Printable(m_file.fileName()),
                   qUtf8Printable(m_reader->errorString()));
    }

    QFile m_file;
    std::optional<PrgReader> m_reader;
};

// The info text (or its first line) of an ECU's file, found by ECU name.
QString infoOf(const QString &dir, const QString &ecuName, PrgReader::Info (PrgReader::*read)(QByteArray &))
{
    // prgFilePath adds ".prg" when it is missing and ignores letter case. When no file is found,
    // the result is an empty string.
    OpenPrg prg(PRGUtils::prgFilePath(dir, ecuName));
    QByteArray text;
    if (prg.isOpen())
        prg.checked((prg.reader().*read)(text));
    return QString::fromLatin1(text);
}

QList<PrgReader::JobEntry> jobDirectory(const QString &dir, const QString &file)
{
    OpenPrg prg(dir, file);
    QList<PrgReader::JobEntry> jobs;
    if (prg.isOpen())
        prg.checked(prg.reader().readJobDirectory(jobs));
    return jobs;
}

// One mutex guards both fields. An unset cache means nothing has been resolved yet. An empty
// string stored in it still counts as resolved.
struct EcuPathState
{
    QMutex mutex;
    std::optional<QString> cache;
    PRGUtils::EcuPathEnvironment environment;
};

EcuPathState &ecuPathState()
{
    // A function-local static is built once, and the language makes that first call safe across
    // threads.
    static EcuPathState state;
    return state;
}

// The environment is copied under the lock and the defaults are filled in outside it. As a result,
// the lookup functions run without the mutex held.
PRGUtils::EcuPathEnvironment currentEnvironment()
{
    EcuPathState &state = ecuPathState();
    PRGUtils::EcuPathEnvironment env;
    {
        QMutexLocker lock(&state.mutex);
        env = state.environment;
    }
    if (!env.applicationDir)
        env.applicationDir = [] { return QCoreApplication::applicationDirPath(); };
    if (!env.loadedApiLibrary) {
        env.loadedApiLibrary = [] {
            const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
            return info.loaded ? info.path : QString();
        };
    }
    if (!env.readEcuPathFromIni)
        env.readEcuPathFromIni = &EdiabasApiDetect::readEcuPathFromIni;
    return env;
}

// Reads ediabaslib/EdiabasLib.config below appDir and returns the first EcuPath value that names
// an existing folder. Matches inside XML comments, and matches that are empty after unescaping,
// are skipped. A relative value is resolved against appDir. For example, "../ecu" with appDir
// "C:/app" gives "C:/ecu" in native separators.
QString ediabasLibEcuPath(const QString &appDir)
{
    QFile config(appDir + QStringLiteral("/ediabaslib/EdiabasLib.config"));
    if (!config.exists() || !config.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString text = QString::fromUtf8(config.readAll());
    const QRegularExpression re(
        QStringLiteral("<add\\s+key\\s*=\\s*\"EcuPath\"\\s+value\\s*=\\s*\"([^\"]*)\"\\s*/?>"),
        QRegularExpression::CaseInsensitiveOption);
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (EdiabasApiDetect::isInsideXmlComment(text, m.capturedStart()))
            continue;
        const QString value = EdiabasApiDetect::xmlAttributeUnescape(m.captured(1)).trimmed();
        if (value.isEmpty())
            continue;
        const QString folder =
            QDir::toNativeSeparators(QDir::cleanPath(QDir(appDir).absoluteFilePath(value)));
        if (QFileInfo(folder).isDir())
            return folder;
    }
    return {};
}

// Collects candidate folders in priority order: the folder of the loaded api64.dll, the folder of
// the detected path setting, EDIABAS_CONFIG_DIR, C:/EDIABAS/Bin, then each PATH entry that holds
// api64.dll. A folder may appear twice. The first candidate whose ediabas.ini names an existing
// folder wins. probed is filled even when nothing is found, so the caller can list it in a
// warning.
QString bmwEcuPath(const PRGUtils::EcuPathEnvironment &env, QStringList &probed)
{
    const QString loaded = env.loadedApiLibrary();
    if (!loaded.isEmpty())
        probed << QFileInfo(loaded).absolutePath();
    const QString detected = AppSettings::instance().value("ediabas", "detectedPath").toString();
    if (!detected.isEmpty())
        probed << QFileInfo(detected).absolutePath();
    if (qEnvironmentVariableIsSet("EDIABAS_CONFIG_DIR"))
        probed << qEnvironmentVariable("EDIABAS_CONFIG_DIR");
    probed << QStringLiteral("C:/EDIABAS/Bin");
    const QStringList pathEntries =
        qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString &entry : pathEntries) {
        if (QFileInfo::exists(entry + QStringLiteral("/api64.dll")))
            probed << entry;
    }

    // Without an ini reader there can be no result, but probed is already complete for the
    // warning.
    if (!env.readEcuPathFromIni)
        return {};
    for (const QString &candidate : std::as_const(probed)) {
        if (!QFileInfo::exists(candidate + QStringLiteral("/ediabas.ini")))
            continue;
        // The reader takes the api64.dll path beside the ini. That dll file need not exist.
        const QString ecu = env.readEcuPathFromIni(candidate + QStringLiteral("/api64.dll"));
        if (!ecu.isEmpty() && QFileInfo(ecu).isDir())
            return ecu;
    }
    return {};
}

// ./ecu is relative to the current working directory and counts only when it holds a .prg file.
// Otherwise the fixed default is returned without checking that it exists.
QString fallbackEcuPath()
{
    const QDir local(QStringLiteral("./ecu"));
    if (local.exists() && !local.entryList({QStringLiteral("*.prg")}, QDir::Files).isEmpty())
        return local.absolutePath();
    return QStringLiteral("C:/ediabas/ecu");
}

} // namespace

namespace PRGUtils {

// The name rule lives in JobNames::ecuNameProblem: an empty problem text means the name passes.
bool isPlainFileName(const QString &name)
{
    return JobNames::ecuNameProblem(name).isEmpty();
}

QStringList listTables(const QString &dir, const QString &file)
{
    OpenPrg prg(dir, file);
    QList<PrgReader::TableEntry> tables;
    // A missing file and a damaged directory both give an empty list. Only the damaged case is
    // logged.
    if (!prg.isOpen() || !prg.checked(prg.reader().readTableDirectory(tables)))
        return {};
    QStringList names;
    names.reserve(tables.size());
    for (const PrgReader::TableEntry &t : std::as_const(tables))
        names << QString::fromLatin1(t.name);
    return names;
}

std::unique_ptr<PRGTable> readTable(const QString &dir, const QString &file, const QString &tableName)
{
    if (tableName.isEmpty())
        return nullptr;
    OpenPrg prg(dir, file);
    QList<PrgReader::TableEntry> tables;
    if (!prg.isOpen() || !prg.checked(prg.reader().readTableDirectory(tables)))
        return nullptr;
    // Names are Latin-1 bytes: a name with other characters matches no table.
    const QByteArray wanted = tableName.toLatin1();
    // Characters that Latin-1 cannot hold turn into '?'. For example, "€" becomes "?", the round
    // trip no longer equals the request, and the lookup stops rather than matching a table named
    // "?".
    if (QString::fromLatin1(wanted) != tableName)
        return nullptr;
    // The first table whose stored bytes equal the wanted bytes exactly is used.
    for (const PrgReader::TableEntry &t : std::as_const(tables)) {
        if (t.name != wanted)
            continue;
        QByteArray content;
        // Damaged cells give null rather than a partial table.
        if (!prg.checked(prg.reader().readTableContent(t, content)))
            return nullptr;
        return std::make_unique<PRGTable>(t.rows, t.columns, tableName, QString::fromLatin1(content), file);
    }
    return nullptr;
}

QStringList listJobs(const QString &dir, const QString &file)
{
    OpenPrg prg(dir, file);
    QStringList names;
    // A missing file leaves the list empty. A damaged directory clears any names already read.
    if (prg.isOpen() && !prg.checked(prg.reader().readJobNames(names)))
        names.clear();
    return names;
}

QList<PrgJobEntry> listJobEntries(const QString &dir, const QString &file)
{
    const QList<PrgReader::JobEntry> jobs = jobDirectory(dir, file);
    QList<PrgJobEntry> entries;
    entries.reserve(jobs.size());
    for (const PrgReader::JobEntry &j : jobs)
        entries.append({QString::fromLatin1(j.name).trimmed(), j.codeOffset});
    return entries;
}

QString readDescription(const QString &dir, const QString &ecuName)
{
    return infoOf(dir, ecuName, &PrgReader::readInfoText);
}

QString readEcuDescription(const QString &dir, const QString &ecuName)
{
    return infoOf(dir, ecuName, &PrgReader::readInfoFirstLine);
}

// Opens the file with a plain QFile and no OpenPrg, so nothing is logged. Each check that fails
// sets problem and stops in the order name, file, open, read.
QString readEcuDescription(const QString &dir, const QString &ecuName, QString &problem)
{
    problem.clear();
    if (!isPlainFileName(ecuName)) {
        problem = QStringLiteral("refused: not a plain file name");
        return {};
    }
    const QString path = prgFilePath(dir, ecuName);
    if (path.isEmpty()) {
        problem = QStringLiteral("file not found");
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("cannot open: %1").arg(file.errorString());
        return {};
    }
    PrgReader reader(&file);
    QByteArray line;
    switch (reader.readInfoFirstLine(line)) {
    case PrgReader::Info::Ok:
        break;
    case PrgReader::Info::None:
        problem = QStringLiteral("no info text");
        break;
    case PrgReader::Info::Error:
        problem = QStringLiteral("damaged: %1").arg(reader.errorString());
        break;
    }
    // The line is returned whatever the state; problem is what tells the caller whether to use it.
    return QString::fromLatin1(line);
}

QHash<QString, PrgJobDescription> readJobDescriptions(const QString &dir, const QString &file)
{
    OpenPrg prg(dir, file);
    QByteArray text;
    // Both None and Error give an empty hash. Only an Ok text is parsed.
    if (!prg.isOpen() || prg.checked(prg.reader().readInfoText(text)) != PrgReader::Info::Ok)
        return {};
    return PrgReader::parseJobDescriptions(text);
}

QString prgFilePath(const QString &dir, const QString &ecuName)
{
    if (dir.isEmpty() || ecuName.isEmpty() || !checkName(ecuName))
        return {};
    // For example, "D01" tries "D01" then "D01.prg". "D01.PRG" already ends with .prg when case is
    // ignored, so both names are the same.
    const QString fileName = ecuName.endsWith(QLatin1String(".prg"), Qt::CaseInsensitive)
                                 ? ecuName
                                 : ecuName + QStringLiteral(".prg");
    return locate(dir, {ecuName, fileName});
}

// Unlike prgFilePath, no ".prg" is added. The name is checked and refused in the same way.
QString filePath(const QString &dir, const QString &file)
{
    return pathOf(dir, file);
}

void setEcuPathEnvironment(const EcuPathEnvironment &environment)
{
    EcuPathState &state = ecuPathState();
    QMutexLocker lock(&state.mutex);
    // The cache is left alone, so a path already resolved stays until refreshEcuPath runs.
    state.environment = environment;
}

QString ecuPath()
{
    EcuPathState &state = ecuPathState();
    {
        QMutexLocker lock(&state.mutex);
        // When two threads miss the cache at the same time, both resolve it and the later store
        // wins.
        if (state.cache)
            return *state.cache;
    }
    return refreshEcuPath();
}

QString refreshEcuPath()
{
    // Resolve outside the lock (it reads files and settings), then publish.
    QString resolved;
    resolveEcuPath(resolved);
    EcuPathState &state = ecuPathState();
    QMutexLocker lock(&state.mutex);
    state.cache = resolved;
    return resolved;
}

QString resolveEcuPath(QString &target)
{
    const EcuPathEnvironment env = currentEnvironment();
    // The value is lower-cased, so "BMW" selects the bmw branch. An empty value means ediabaslib.
    QString impl = AppSettings::instance().value("ediabas", "implementation").toString().toLower();
    if (impl.isEmpty())
        impl = QStringLiteral("ediabaslib");

    QString result;
    // Any value other than bmw or ediabaslib matches no branch and goes straight to the fallback
    // without a warning.
    if (impl == QLatin1String("bmw")) {
        QStringList probed;
        result = bmwEcuPath(env, probed);
        if (result.isEmpty())
            qWarning().noquote()
                << "[PRGUtils] [ediabas]/implementation=bmw but no usable ediabas.ini found. "
                   "Probed dirs:"
                << probed.join(QStringLiteral(", "));
    } else if (impl == QLatin1String("ediabaslib")) {
        result = ediabasLibEcuPath(env.applicationDir());
        if (result.isEmpty())
            qWarning().noquote()
                << "[PRGUtils] [ediabas]/implementation=ediabaslib but "
                   "./ediabaslib/EdiabasLib.config EcuPath could not be resolved; falling back.";
    }
    // The fallback always yields a path, so the result is never empty.
    if (result.isEmpty())
        result = fallbackEcuPath();
    target = result;
    return result;
}

} // namespace PRGUtils
