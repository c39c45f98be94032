/*
 * Loads the engine's JSON configuration and applies it in two ways. Path aliases go straight to
 * the host imports as they are read, while the other settings fill an InpaEngineConfig that is
 * returned. Every early exit and the normal end go through the same finish step. That step makes
 * the root redirect and call-log path absolute against the base folder and hands the sandbox
 * policy to the host imports, so the host receives a policy even when the file is missing. A value
 * of the wrong JSON type or out of range never fails the load; depending on the setting it falls
 * back to the default or becomes empty.
 */
#include "inpaengine/inpaengineconfig.h"

#include "base/klog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#define INPA_LOG "inpaengine"

namespace Inpa {

namespace {

// The file is a handful of settings; refuse to read something huge.
constexpr qint64 kMaxConfigBytes = 1024 * 1024;

QString expandVariables(QString text, const QHash<QString, QString> &variables)
{
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        text.replace(QStringLiteral("${") + it.key() + QLatin1Char('}'), it.value());
    return text;
}

void registerAliases(INpaHostImports &hostImports, const QJsonObject &aliases,
                     const QHash<QString, QString> &variables, const char *scope)
{
    for (auto it = aliases.constBegin(); it != aliases.constEnd(); ++it) {
        const QString prefix = it.key();
        // A non-string value, or one that expands to nothing, gives an empty target, and the alias
        // is skipped.
        const QString target =
            expandVariables(it.value().isString() ? it.value().toString() : QString(), variables);
        if (prefix.isEmpty() || target.isEmpty())
            continue;
        hostImports.addPathAlias(prefix, target);
        KLOG_INFO(INPA_LOG, "CALLE alias [%s]: %s -> %s", scope, qUtf8Printable(prefix),
                  qUtf8Printable(target));
    }
}

QString inFolder(const QString &path, const QString &baseDirectory)
{
    if (path.isEmpty())
        return path;
    // Backslashes become slashes first, so Windows-style relative paths resolve under
    // baseDirectory. An absolute path ignores baseDirectory, and cleanPath folds "." and ".."
    // parts. An empty path stays empty, keeping an empty root redirect meaning none.
    const QString p = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(QDir(baseDirectory).absoluteFilePath(p));
}

// True for a JSON number that is a whole number from lo to hi. The range is checked before
// the cast: converting a double outside qint64 (or NaN) is undefined.
bool wholeNumberIn(const QJsonValue &v, double lo, double hi)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // The last test rejects fractions: 2.5 fails because qint64(2.5) is 2.
    return d >= lo && d <= hi && d == double(qint64(d));
}

// A whole number of MiB from 1 to max as bytes; anything else gives fallback.
qint64 megabytes(const QJsonValue &v, qint64 fallback, qint64 max)
{
    if (!wholeNumberIn(v, 1.0, double(max)))
        return fallback;
    // For example, 64 gives 67108864 bytes. With max at 1024*1024 the product is at most 2^40,
    // well inside qint64.
    return qint64(v.toDouble()) * 1024 * 1024;
}

SandboxPolicy readSandbox(const QJsonObject &sandbox)
{
    SandboxPolicy policy;
    policy.writeQuotaBytes =
        megabytes(sandbox.value(QLatin1String("writeQuotaMb")), policy.writeQuotaBytes, 1024 * 1024);
    const QJsonValue entries = sandbox.value(QLatin1String("writeQuotaEntries"));
    // Zero is accepted here, unlike the megabyte quota. 2147483647 is the qint32 maximum, so the
    // cast cannot overflow.
    if (wholeNumberIn(entries, 0.0, 2147483647.0))
        policy.writeQuotaEntries = qint32(entries.toDouble());
    for (const QJsonValue &v : sandbox.value(QLatin1String("writableAliases")).toArray()) {
        if (v.isString() && !v.toString().isEmpty())
            policy.writableAliases.append(v.toString());
    }
    const QJsonObject env = sandbox.value(QLatin1String("environment")).toObject();
    for (auto it = env.constBegin(); it != env.constEnd(); ++it) {
        if (!it.key().isEmpty() && it.value().isString())
            policy.environment.insert(it.key(), it.value().toString());
    }
    const QJsonObject shell = sandbox.value(QLatin1String("shellExecute")).toObject();
    // A missing or non-boolean "enabled" means off.
    policy.shellExecuteEnabled = shell.value(QLatin1String("enabled")).toBool(false);
    const QJsonObject programs = shell.value(QLatin1String("programs")).toObject();
    for (auto it = programs.constBegin(); it != programs.constEnd(); ++it) {
        const QString program = it.value().toString();
        // A value that is not a string gives an empty program, which is not absolute, so it is
        // skipped with the same warning.
        if (it.key().isEmpty() || !QDir::isAbsolutePath(program)) {
            KLOG_WARN(INPA_LOG, "inpaengine config: shellExecute program for '%s' is not an absolute path",
                      qUtf8Printable(it.key()));
            continue;
        }
        policy.shellExecutePrograms.insert(it.key(), QDir::cleanPath(program));
    }
    return policy;
}

} // namespace

InpaEngineConfig loadInpaEngineConfig(INpaHostImports &hostImports, const QString &configPath,
                                      const QString &scriptPath, const QHash<QString, QString> &variables,
                                      const QString &baseDirectory)
{
    InpaEngineConfig config;
    const auto finish = [&]() {
        config.rootRedirect = inFolder(config.rootRedirect, baseDirectory);
        config.callLogPath = inFolder(config.callLogPath, baseDirectory);
        hostImports.setSandboxPolicy(config.sandbox);
        return config;
    };

    const QString path = inFolder(configPath, baseDirectory);
    QFile file(path);
    // A missing file is an expected case, so it is logged at debug level only.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        KLOG_DEBUG(INPA_LOG, "inpaengine config not found/unreadable: %s", qUtf8Printable(path));
        return finish();
    }
    // The size is checked before readAll, so an oversized file is never read into memory.
    if (file.size() > kMaxConfigBytes) {
        KLOG_WARN(INPA_LOG, "inpaengine config parse error: %s", "file too large");
        return finish();
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        const QString why = error.error != QJsonParseError::NoError
                                ? error.errorString()
                                : QStringLiteral("top level is not an object");
        KLOG_WARN(INPA_LOG, "inpaengine config parse error: %s", qUtf8Printable(why));
        return finish();
    }
    const QJsonObject root = doc.object();
    // loaded is set only after a valid top-level object is read, so a missing or broken file
    // returns loaded false with every default.
    config.loaded = true;

    // Only the file name is compared, ignoring case: an override key "Foo.IPO" matches the script
    // "C:\scripts\foo.ipo".
    const QString scriptName =
        QFileInfo(QString(scriptPath).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
    const QJsonObject overrides = root.value(QLatin1String("ipoOverrides")).toObject();
    // Every matching override key is applied, and script-specific aliases are registered before
    // the global ones.
    for (auto it = overrides.constBegin(); it != overrides.constEnd(); ++it) {
        if (it.key().compare(scriptName, Qt::CaseInsensitive) == 0)
            registerAliases(hostImports, it.value().toObject().value(QLatin1String("pathAliases")).toObject(),
                            variables, "ipo");
    }
    registerAliases(hostImports, root.value(QLatin1String("pathAliases")).toObject(), variables, "global");

    // Only a present key changes the redirect. A present non-string value makes it empty (no
    // redirect), while an absent key keeps the default folder.
    if (root.contains(QLatin1String("rootRedirect"))) {
        const QJsonValue v = root.value(QLatin1String("rootRedirect"));
        config.rootRedirect = expandVariables(v.isString() ? v.toString() : QString(), variables);
    }
    const QJsonObject callLog = root.value(QLatin1String("callLog")).toObject();
    config.callLogEnabled = callLog.value(QLatin1String("enabled")).toBool(false);
    if (callLog.contains(QLatin1String("path"))) {
        const QJsonValue v = callLog.value(QLatin1String("path"));
        config.callLogPath = v.isString() ? v.toString() : QString();
    }
    if (callLog.contains(QLatin1String("flushSeconds"))) {
        const QJsonValue v = callLog.value(QLatin1String("flushSeconds"));
        // Any whole number in qint32 range is kept, zero and negatives included, and the recorder
        // later turns values below one into five seconds. A fraction or a non-number gives 5.
        config.callLogFlushSeconds = wholeNumberIn(v, -2147483648.0, 2147483647.0) ? qint32(v.toDouble()) : 5;
    }
    // A missing sandbox object reads as empty, so every policy field keeps its default.
    config.sandbox = readSandbox(root.value(QLatin1String("sandbox")).toObject());
    config.memoryLimitBytes =
        megabytes(root.value(QLatin1String("memoryLimitMb")), config.memoryLimitBytes, 1024 * 1024);
    return finish();
}

} // namespace Inpa
