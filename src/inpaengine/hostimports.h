#pragma once
// The machine an INPA script believes it runs on: the simulated Windows library calls are carried
// out through this interface. The default implementation answers from a sandbox: every path goes
// through SandboxPaths, environment queries answer from a configured map, and starting programs
// is off unless the configuration allows a program and the host confirms it.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class InpaCallRecorder;

namespace Inpa {

// What the "sandbox" object of the engine configuration sets.
struct SandboxPolicy
{
    QStringList writableAliases;         // alias prefixes whose targets scripts may write
    QHash<QString, QString> environment; // variables scripts may read (names ignore case)
    bool shellExecuteEnabled = false;
    QHash<QString, QString> shellExecutePrograms; // name as the script gives it -> absolute program
    // What one run may write: bytes in all, and files and folders it creates.
    qint64 writeQuotaBytes = 64 * 1024 * 1024;
    qint32 writeQuotaEntries = 1000;
};

// Asked before a program starts, on the thread that runs the script (a window has to be reached
// through a blocking queued call); false, or no callback at all, refuses the start.
using ShellExecuteConfirmation = std::function<bool(const QString &program, const QStringList &arguments)>;

class INpaHostImports
{
public:
    virtual ~INpaHostImports() = default;

    virtual QByteArray getCurrentDirectory() = 0;
    virtual bool setCurrentDirectory(const QByteArray &path) = 0;
    virtual bool createDirectory(const QByteArray &path) = 0;
    virtual bool fileExists(const QByteArray &path) = 0;
    virtual QByteArray getPrivateProfileString(const QByteArray &section, const QByteArray &key,
                                               const QByteArray &defaultValue, const QByteArray &iniPath) = 0;
    virtual qint32 getPrivateProfileInt(const QByteArray &section, const QByteArray &key, qint32 defaultValue,
                                        const QByteArray &iniPath) = 0;
    virtual bool writePrivateProfileString(const QByteArray &section, const QByteArray &key,
                                           const QByteArray &value, const QByteArray &iniPath) = 0;
    virtual QByteArray getEnvironmentVariable(const QByteArray &name) = 0;
    virtual QByteArray getCommandLine() = 0;
    virtual QByteArray getComputerName() = 0;
    virtual QByteArray getUserName() = 0;
    virtual QByteArray getWindowsDirectory() = 0;
    virtual qint64 getTickCount() = 0;
    virtual QByteArray charLower(const QByteArray &latin1) = 0; // Latin-1 in and out
    virtual QByteArray charUpper(const QByteArray &latin1) = 0;
    virtual bool shellExecute(const QByteArray &operation, const QByteArray &file,
                              const QByteArray &parameters) = 0;
    virtual void addPathAlias(const QString &prefix, const QString &target) = 0;
    virtual void setRootRedirect(const QString &path) = 0;
    virtual void setCallRecorder(InpaCallRecorder *recorder) = 0;
    virtual bool reservedQuery() = 0;

    // The file to read for a name a script gives (a text file it wants shown): resolved like the
    // other file operations, read-only; empty when the name lies outside every allowed root.
    virtual QString readablePath(const QByteArray &path) = 0;
    // The file to write for such a name: resolved the same way, and only inside a writable root;
    // empty otherwise. Without an answer of its own an implementation refuses every write.
    virtual QString writablePath(const QByteArray &path)
    {
        Q_UNUSED(path);
        return QString();
    }

    // Books a write against the run's quota before it happens: bytes to write and files or
    // folders it creates. False (and nothing booked) when the quota would be passed; without an
    // answer of its own an implementation refuses.
    virtual bool chargeWrite(qint64 bytes, qint32 entries)
    {
        Q_UNUSED(bytes);
        Q_UNUSED(entries);
        return false;
    }

    // What getCommandLine answers: the script's own command line, never the application's.
    virtual void setCommandLine(const QByteArray &commandLine) { Q_UNUSED(commandLine); }

    // Beyond the Windows calls: what the engine configuration allows, and who confirms starts.
    virtual void setSandboxPolicy(const SandboxPolicy &policy) = 0;
    virtual void setShellExecuteConfirmation(ShellExecuteConfirmation confirm) = 0;
};

std::unique_ptr<INpaHostImports> createDefaultHostImports();

} // namespace Inpa
