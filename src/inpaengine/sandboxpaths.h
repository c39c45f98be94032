#pragma once
// Maps the Windows paths a script names onto this machine: through path aliases, against the
// script's current directory, or into the sandbox folder. A result always lies inside an allowed
// root (the sandbox, read-write, or an alias target, read-only unless listed writable); anything
// else is refused. Scripts come from outside, so nothing they name may reach another file.
#include <QList>
#include <QString>
#include <QStringList>

namespace Inpa {

struct ResolvedPath
{
    QString path;    // the path to use; empty when refused
    QString outcome; // "alias", "direct", "sandbox" or "denied"
    bool writable = false;

    bool denied() const { return outcome == QLatin1String("denied"); }
};

class SandboxPaths
{
public:
    // Both texts with forward slashes. A relative target lies below the current directory.
    void addAlias(const QString &prefix, const QString &target);
    // Alias prefixes (as registered, compared ignoring case and slash direction) whose targets
    // may be written.
    void setWritablePrefixes(const QStringList &prefixes);
    // An absolute, cleaned folder, or empty for none.
    void setRoot(const QString &root) { m_root = root; }
    const QString &root() const { return m_root; }

    ResolvedPath resolve(const QString &request, const QString &currentDirectory) const;

    // "." and ".." removed without ever climbing above the root ("/" or a drive), doubled
    // slashes folded; the drive letter of "C:x" counts as "C:/x".
    static QString cleanRooted(const QString &path);
    static bool isWithin(const QString &path, const QString &root);

private:
    struct Alias
    {
        QString prefix;
        QString target;
        bool writable = false;
    };
    struct Match
    {
        const Alias *alias = nullptr;
        QString rest; // the text after the prefix, with its leading "/"
    };

    Match matchAlias(const QString &s) const;
    bool isWritable(const Alias &alias, const QString &base) const;
    static QString aliasBase(const Alias &alias, const QString &currentDirectory);
    ResolvedPath finish(const QString &path, const QString &root, bool writable, const char *outcome) const;

    QList<Alias> m_aliases;
    QStringList m_writablePrefixes;
    QString m_root;
};

} // namespace Inpa
