/*
 * Implements the default host side of the simulated library calls. Each path a script gives is
 * resolved by the sandbox against the script's own current directory. Writes additionally need a
 * writable location and must fit the byte and entry quota of the run. Every resolution is passed
 * to the call recorder, when one is set. INI reads and writes share one size limit, so a file
 * written here can always be read back. A program start needs a listed absolute executable and a
 * confirmation callback that agrees.
 */
#include "inpaengine/hostimports.h"

#include "base/filewrite.h"
#include "base/klog.h"
#include "inpaengine/inifile.h"
#include "inpaengine/inpacallrecorder.h"
#include "inpaengine/sandboxpaths.h"
#include "inpaengine/systemfunctions.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>

#include <optional>

#define INPA_LOG "inpaengine"

namespace Inpa {

namespace {

// Removes the temporary files ("<name>.XXXXXX", six letters of both cases) that QSaveFile writes of
// path killed before their rename left behind, once they are a minute old (a younger one may belong
// to a writer at work). A word of one case ("backup") is more likely a file the user keeps.
void removeStaleSaveTemporaries(const QString &path)
{
    const QFileInfo target(path);
    const QDir folder = target.absoluteDir();
    // Cutoff for "a minute old". The comparison below is made in UTC, so changes of time zone do
    // not matter.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
    // The pattern matches exactly six characters after the file name. Hidden and system files are
    // included in the listing.
    const QStringList candidates = folder.entryList({target.fileName() + QStringLiteral(".??????")},
                                                    QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : candidates) {
        bool upper = false, lower = false, letters = true;
        // Examples: "abcDEF" contains both cases and is removed once it is old enough; "backup" is
        // all lower case and "ab12CD" contains digits, so both are kept.
        for (const QChar c : name.right(6)) {
            const bool up = c >= QLatin1Char('A') && c <= QLatin1Char('Z');
            const bool low = c >= QLatin1Char('a') && c <= QLatin1Char('z');
            upper = upper || up;
            lower = lower || low;
            letters = letters && (up || low);
        }
        const QFileInfo candidate(folder.filePath(name));
        if (letters && upper && lower && candidate.lastModified().toUTC() <= before)
            QFile::remove(candidate.absoluteFilePath());
    }
}

// Refusals are logged, but a looping script must not flood the log.
constexpr int kMaxDenialWarnings = 50;

// Variables a script may read from the process besides the configured ones: nothing secret.
const char *const kEnvironmentAllowList[] = {"OS", "PROCESSOR_ARCHITECTURE", "NUMBER_OF_PROCESSORS",
                                             "SystemRoot", "windir"};

// Returns the value of the first name that is set, even when that value is empty. The names are
// tried in the order given.
std::optional<QByteArray> firstSetVariable(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (qEnvironmentVariableIsSet(name))
            return qgetenv(name);
    }
    return std::nullopt;
}

QByteArray mapLatin1(const QByteArray &text, bool upper)
{
    QByteArray out = text;
    for (char &c : out) {
        // Each byte is taken as a Latin-1 code point. A result that leaves Latin-1 keeps the
        // original byte: for example, 0xFF upper-cases to U+0178 and so stays 0xFF.
        const QChar ch{quint8(c)};
        const QChar mapped = upper ? ch.toUpper() : ch.toLower();
        if (mapped.unicode() <= 0xFF)
            c = char(mapped.unicode());
    }
    return out;
}

// Files and folders that writing path would create: the path and its missing parents.
qint32 missingEntries(const QString &path)
{
    qint32 n = 0;
    // Cleaning first means "a//b/" is counted as a then b. Example: writing /a/b/c.ini when only
    // /a exists counts c.ini and b, giving 2.
    QString p = QDir::cleanPath(path);
    while (!p.isEmpty() && !QFileInfo::exists(p)) {
        ++n;
        const QString parent = QFileInfo(p).path();
        // The root is its own parent, which stops the walk.
        if (parent == p)
            break;
        p = parent;
    }
    return n;
}

class DefaultHostImports final : public INpaHostImports
{
public:
    // The current directory starts as the process's, and the tick clock starts when the instance
    // is built.
    DefaultHostImports() : currentDirectory(QDir::currentPath()) { startClock.start(); }

    QByteArray getCurrentDirectory() override { return currentDirectory.toUtf8(); }

    bool setCurrentDirectory(const QByteArray &path) override
    {
        const ResolvedPath r = resolve(path);
        // An existing folder is accepted wherever the sandbox allows reading.
        if (!r.denied() && QFileInfo(r.path).isDir()) {
            currentDirectory = r.path;
            notePath(path, r, "cd");
            return true;
        }
        // A missing folder is created only under a writable sandbox location and only after the
        // quota has paid for the entries it adds. On failure the current directory stays
        // unchanged.
        if (r.outcome == QLatin1String("sandbox") && r.writable && chargeWrite(0, missingEntries(r.path)) &&
            QDir().mkpath(r.path)) {
            currentDirectory = r.path;
            notePath(path, r, "cd-created");
            return true;
        }
        notePath(path, r, "cd-fail");
        return false;
    }

    bool createDirectory(const QByteArray &path) override
    {
        const ResolvedPath r = resolveForWrite(path);
        // The quota is charged before mkpath runs. An existing folder is charged 0 entries, and
        // mkpath still reports success for it.
        const bool ok = !r.denied() && chargeWrite(0, missingEntries(r.path)) && QDir().mkpath(r.path);
        notePath(path, r, ok ? "created" : "fail");
        return ok;
    }

    bool fileExists(const QByteArray &path) override
    {
        const ResolvedPath r = resolve(path);
        const bool exists = !r.denied() && QFileInfo::exists(r.path);
        notePath(path, r, exists ? "exists" : "missing");
        return exists;
    }

    QByteArray getPrivateProfileString(const QByteArray &section, const QByteArray &key,
                                       const QByteArray &defaultValue, const QByteArray &iniPath) override
    {
        // A denied, missing or unreadable file, or a key that is not found, all give the default.
        return readIni(section, key, iniPath).value_or(defaultValue);
    }

    qint32 getPrivateProfileInt(const QByteArray &section, const QByteArray &key, qint32 defaultValue,
                                const QByteArray &iniPath) override
    {
        const std::optional<QByteArray> text = readIni(section, key, iniPath);
        if (!text)
            return defaultValue;
        bool ok = false;
        const qint32 value = text->toInt(&ok);
        // Text that does not parse as an integer also gives the default.
        return ok ? value : defaultValue;
    }

    bool writePrivateProfileString(const QByteArray &section, const QByteArray &key, const QByteArray &value,
                                   const QByteArray &iniPath) override
    {
        const ResolvedPath r = resolveForWrite(iniPath);
        notePath(iniPath, r, "ini-write");
        if (r.denied())
            return false;
        QByteArray content;
        QFile existing(r.path);
        if (existing.exists()) {
            if (!existing.open(QIODevice::ReadOnly))
                return false;
            // Reading one byte past the limit tells a file that is too large apart from one that
            // is exactly at the limit.
            content = existing.read(IniFile::kMaxFileBytes + 1);
            existing.close();
            if (content.size() > IniFile::kMaxFileBytes) {
                warnRefused(iniPath, "WritePrivateProfileString refused: the file is larger than " +
                                         QByteArray::number(IniFile::kMaxFileBytes) + " bytes");
                return false;
            }
        }
        const std::optional<QByteArray> updated = IniFile::withValue(content, section, key, value);
        if (!updated)
            return false;
        // The file must stay one that reads answer from: else every key in it would be lost.
        if (updated->size() > IniFile::kMaxFileBytes) {
            warnRefused(iniPath, "WritePrivateProfileString refused: the file would be " +
                                     QByteArray::number(updated->size()) + " bytes, more than the " +
                                     QByteArray::number(IniFile::kMaxFileBytes) + " bytes that are read");
            return false;
        }
        // The whole new file size is charged, not the growth, so every rewrite of the same file
        // counts in full.
        if (!chargeWrite(updated->size(), missingEntries(r.path)))
            return false;
        // Parent folders are created here, after they have been charged as missing entries.
        QDir().mkpath(QFileInfo(r.path).path());
        // A write killed between its temporary file and the rename leaves the temporary behind.
        removeStaleSaveTemporaries(r.path);
        return FileWrite::saveWhole(r.path, *updated, nullptr);
    }

    QByteArray getEnvironmentVariable(const QByteArray &name) override
    {
        const QString wanted = QString::fromUtf8(name);
        // Configured variables win and are matched ignoring case. The first match in the map's
        // order is returned.
        for (auto it = policy.environment.cbegin(); it != policy.environment.cend(); ++it) {
            if (it.key().compare(wanted, Qt::CaseInsensitive) == 0)
                return it.value().toUtf8();
        }
        for (const char *allowed : kEnvironmentAllowList) {
            if (wanted.compare(QLatin1String(allowed), Qt::CaseInsensitive) == 0)
                return qgetenv(allowed);
        }
        // These two give the same answers as the calls of the same name. Any other name reads as
        // empty, the same as an unset variable.
        if (wanted.compare(QLatin1String("USERNAME"), Qt::CaseInsensitive) == 0)
            return getUserName();
        if (wanted.compare(QLatin1String("COMPUTERNAME"), Qt::CaseInsensitive) == 0)
            return getComputerName();
        return {};
    }

    // The script's own (empty until the host sets it): the application's arguments are not the
    // script's business.
    QByteArray getCommandLine() override { return commandLine; }

    void setCommandLine(const QByteArray &line) override { commandLine = line; }

    QByteArray getComputerName() override { return QSysInfo::machineHostName().toUtf8(); }

    QByteArray getUserName() override
    {
        // Falls back to "user" when none of the three names is set.
        return firstSetVariable({"USERNAME", "USER", "LOGNAME"}).value_or(QByteArrayLiteral("user"));
    }

    QByteArray getWindowsDirectory() override
    {
        // Empty when neither name is set.
        return firstSetVariable({"SystemRoot", "windir"}).value_or(QByteArray());
    }

    // Milliseconds since this instance was built, not since the system started.
    qint64 getTickCount() override { return startClock.elapsed(); }

    QByteArray charLower(const QByteArray &latin1) override { return mapLatin1(latin1, false); }
    QByteArray charUpper(const QByteArray &latin1) override { return mapLatin1(latin1, true); }

    bool shellExecute(const QByteArray &operation, const QByteArray &file,
                      const QByteArray &parameters) override
    {
        Q_UNUSED(operation);
        const QString program = allowedProgram(QString::fromUtf8(file));
        // The parameters are split into separate arguments by shell-style quoting rules; no shell
        // is run.
        const QStringList arguments = QProcess::splitCommand(QString::fromUtf8(parameters));
        // Starting is refused when the file is not listed or when no confirmation callback has
        // been set.
        const bool allowed = !program.isEmpty() && confirm && confirm(program, arguments);
        // The recorder sees the program chosen, or an empty path with the outcome "denied"; the
        // writable flag is always false.
        const ResolvedPath r{allowed ? program : QString(),
                             QString::fromLatin1(allowed ? "direct" : "denied"), false};
        notePath(file, r, "shell");
        if (!allowed) {
            warnDenied(file, "program start refused");
            return false;
        }
        // An empty working directory makes QProcess start the program in the host process's own
        // directory.
        const QString workDir = QFileInfo(currentDirectory).isDir() ? currentDirectory : QString();
        return QProcess::startDetached(program, arguments, workDir);
    }

    void addPathAlias(const QString &prefix, const QString &target) override
    {
        // Backslashes are turned into slashes in both the prefix and the target, so Windows-style
        // script paths match.
        paths.addAlias(QString(prefix).replace(QLatin1Char('\\'), QLatin1Char('/')),
                       QString(target).replace(QLatin1Char('\\'), QLatin1Char('/')));
    }

    void setRootRedirect(const QString &path) override
    {
        const QString p = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
        // Clearing the root leaves the script's current directory as it is.
        if (p.isEmpty()) {
            paths.setRoot(QString());
            return;
        }
        // A relative root is taken from the process directory. For example, "run\x" with the
        // process in /home/s becomes /home/s/run/x, and the script's current directory moves to
        // /home/s/run/x/bin, which is created here.
        const QString root = QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(p));
        paths.setRoot(root);
        currentDirectory = root + QStringLiteral("/bin");
        QDir().mkpath(currentDirectory);
    }

    void setCallRecorder(InpaCallRecorder *recorder) override { callRecorder = recorder; }

    bool reservedQuery() override { return false; }

    QString readablePath(const QByteArray &path) override
    {
        const ResolvedPath r = resolve(path);
        notePath(path, r, "read");
        // An empty string tells the caller the path was refused.
        return r.denied() ? QString() : r.path;
    }

    QString writablePath(const QByteArray &path) override
    {
        const ResolvedPath r = resolveForWrite(path);
        notePath(path, r, "write");
        return r.denied() ? QString() : r.path;
    }

    void setSandboxPolicy(const SandboxPolicy &p) override
    {
        policy = p;
        // The policy is replaced as a whole, and its writable aliases go to the resolver.
        paths.setWritablePrefixes(p.writableAliases);
    }

    void setShellExecuteConfirmation(ShellExecuteConfirmation c) override { confirm = std::move(c); }

    bool chargeWrite(qint64 bytes, qint32 entries) override
    {
        // Negative amounts are treated as zero, so a charge can never give quota back.
        bytes = qMax<qint64>(bytes, 0);
        entries = qMax<qint32>(entries, 0);
        // Comparing against the remaining quota avoids overflowing a sum. Example: quota 1000 with
        // 900 written refuses 200 bytes because 200 > 100, and on refusal neither counter changes.
        if (bytes > policy.writeQuotaBytes - writtenBytes ||
            entries > policy.writeQuotaEntries - createdEntries) {
            warnDenied(QByteArrayLiteral("(") + QByteArray::number(writtenBytes) + " bytes, " +
                           QByteArray::number(createdEntries) + " files and folders written)",
                       "write quota of the run exceeded");
            return false;
        }
        writtenBytes += bytes;
        createdEntries += entries;
        return true;
    }

private:
    ResolvedPath resolve(const QByteArray &request)
    {
        // Relative paths are resolved against the script's current directory, not the process's.
        ResolvedPath r = paths.resolve(QString::fromUtf8(request), currentDirectory);
        if (r.denied())
            warnDenied(request, "path outside the sandbox refused");
        return r;
    }

    ResolvedPath resolveForWrite(const QByteArray &request)
    {
        ResolvedPath r = resolve(request);
        if (!r.denied() && !r.writable) {
            warnDenied(request, "write to a read-only folder refused");
            // A path that can be read but not written becomes a refusal with an empty path, so
            // callers only need to test denied().
            r = ResolvedPath{QString(), QStringLiteral("denied"), false};
        }
        return r;
    }

    std::optional<QByteArray> readIni(const QByteArray &section, const QByteArray &key,
                                      const QByteArray &iniPath)
    {
        const ResolvedPath r = resolve(iniPath);
        const QFileInfo info(r.path);
        // A folder at the path counts as missing, just as a file that does not exist does.
        const bool exists = !r.denied() && info.isFile();
        notePath(iniPath, r, exists ? "ini-read" : "ini-missing");
        if (!exists)
            return std::nullopt;
        QFile file(r.path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray content = file.read(IniFile::kMaxFileBytes + 1);
        if (content.size() > IniFile::kMaxFileBytes) {
            warnRefused(iniPath, "GetPrivateProfile refused: the file is larger than " +
                                     QByteArray::number(IniFile::kMaxFileBytes) + " bytes");
            return std::nullopt;
        }
        return IniFile::value(content, section, key);
    }

    // The configured program for the file a script names: matched by the whole name or by its
    // last component, ignoring case; empty when starting programs is off or the file is not listed.
    QString allowedProgram(const QString &file) const
    {
        if (!policy.shellExecuteEnabled || file.isEmpty())
            return {};
        const QString wanted = QString(file).replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString wantedName = wanted.section(QLatin1Char('/'), -1);
        for (auto it = policy.shellExecutePrograms.cbegin(); it != policy.shellExecutePrograms.cend(); ++it) {
            const QString key = QString(it.key()).replace(QLatin1Char('\\'), QLatin1Char('/'));
            const bool fits =
                key.compare(wanted, Qt::CaseInsensitive) == 0 ||
                (!key.contains(QLatin1Char('/')) && key.compare(wantedName, Qt::CaseInsensitive) == 0);
            // A listed entry counts only if its target is absolute and executable. Otherwise the
            // search goes on to later entries, so a key that contains a slash matches only the
            // whole requested name.
            if (fits && QDir::isAbsolutePath(it.value()) && QFileInfo(it.value()).isExecutable())
                return it.value();
        }
        return {};
    }

    void notePath(const QByteArray &requested, const ResolvedPath &r, const char *tag)
    {
        if (callRecorder)
            callRecorder->recordPath(QString::fromUtf8(requested), r.path,
                                     r.outcome + QLatin1Char(',') + QLatin1String(tag));
    }

    void warnDenied(const QByteArray &request, const char *what)
    {
        warnRefused(request, QByteArrayLiteral("sandbox: ") + what);
    }

    void warnRefused(const QByteArray &request, const QByteArray &what)
    {
        // The counter keeps rising after the limit, so only the refusal that reaches the limit
        // carries the notice.
        if (++denialWarnings > kMaxDenialWarnings)
            return;
        // At most 256 bytes of the request are shown, passed through toLogText.
        const QByteArray shown = toLogText(QString::fromUtf8(request.left(256))).toLatin1();
        KLOG_WARN(INPA_LOG, "%s: %s%s", what.constData(), shown.constData(),
                  denialWarnings == kMaxDenialWarnings ? " (further refusals not logged)" : "");
    }

    QString currentDirectory;
    QElapsedTimer startClock;
    SandboxPaths paths;
    InpaCallRecorder *callRecorder = nullptr;
    SandboxPolicy policy;
    // When empty, every program start is refused.
    ShellExecuteConfirmation confirm;
    int denialWarnings = 0;
    QByteArray commandLine;
    // The quota counters cover the whole life of this instance and are never reset.
    qint64 writtenBytes = 0;
    qint32 createdEntries = 0;
};

} // namespace

std::unique_ptr<INpaHostImports> createDefaultHostImports()
{
    return std::make_unique<DefaultHostImports>();
}

} // namespace Inpa
