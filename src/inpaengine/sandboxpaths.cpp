/*
 * Resolves a script's path request to a local path in a fixed order: an alias prefix on the
 * request as written, then the cleaned form against alias prefixes, then containment in the
 * sandbox root or an alias target, and finally, for absolute requests, re-rooting under the
 * sandbox. Every accepted candidate passes finish, which checks containment by text, repairs
 * letter case against existing entries, follows links on disk to check containment again and
 * refuses special files. Both setters recompute each alias's writable flag, so addAlias and
 * setWritablePrefixes may be called in either order.
 */
#include "inpaengine/sandboxpaths.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <system_error>

namespace Inpa {

namespace {

namespace fs = std::filesystem;

// Containment checks ignore case on Windows and compare exactly elsewhere.
constexpr Qt::CaseSensitivity kFileCase =
#ifdef Q_OS_WIN
    Qt::CaseInsensitive;
#else
    Qt::CaseSensitive;
#endif

bool hasDrive(const QString &s)
{
    // A drive needs an ASCII letter followed by a colon, as in "C:" or "c:foo"; "1:" or a
    // non-ASCII letter is not a drive.
    return s.size() >= 2 && s.at(1) == QLatin1Char(':') && s.at(0).unicode() < 128 && s.at(0).isLetter();
}

bool isAbsoluteRequest(const QString &s)
{
    return s.startsWith(QLatin1Char('/')) || hasDrive(s);
}

fs::path nativePath(const QString &path)
{
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

QString fromNative(const fs::path &path)
{
#ifdef Q_OS_WIN
    return QDir::fromNativeSeparators(QString::fromStdWString(path.wstring()));
#else
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
#endif
}

bool entryExists(const QString &path)
{
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is missing still counts as
    // existing; an error yields a status that does not exist.
    return fs::exists(fs::symlink_status(nativePath(path), ec));
}

// Below the root, each segment that does not exist as written takes the name of an existing
// entry that differs only in letter case (scripts were written for a case-blind file system).
QString matchCase(const QString &path, const QString &root)
{
    if (path.size() <= root.size())
        return path;
    // E.g. root "/sb" and path "/sb/Data/x.TXT" give the segments "Data" and "x.TXT".
    const QStringList segments = path.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = root;
    const auto join = [](const QString &dir, const QString &name) {
        return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
    };
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString &segment = segments.at(i);
        QString next = join(current, segment);
        if (!entryExists(next)) {
            // Hidden and system entries are listed too, so their names can be matched by case as
            // well.
            const QStringList entries = QDir(current).entryList(QDir::AllEntries | QDir::Hidden |
                                                                QDir::System | QDir::NoDotAndDotDot);
            QString found;
            for (const QString &entry : entries) {
                // When several entries differ from the segment only by case, the first in listing
                // order is taken.
                if (entry.compare(segment, Qt::CaseInsensitive) == 0) {
                    found = entry;
                    break;
                }
            }
            // From the first segment with no match on, the rest is appended as written, as for a
            // file about to be created.
            if (found.isEmpty()) {
                for (; i < segments.size(); ++i)
                    current = join(current, segments.at(i));
                return current;
            }
            next = join(current, found);
        }
        current = next;
    }
    return current;
}

// Whether the path, once links are followed, still lies inside the root. Checked on the deepest
// part of the path that exists; a link that leads nowhere is refused.
bool staysInside(const QString &path, const QString &root)
{
    std::error_code ec;
    const fs::path rootPath = nativePath(root);
    if (!fs::exists(fs::symlink_status(rootPath, ec)))
        return true; // nothing below a missing root exists yet
    const fs::path canonicalRoot = fs::canonical(rootPath, ec);
    if (ec)
        return false;
    QString probe = path;
    // Walks up to the deepest existing ancestor, e.g. "/sb/a/new.txt" with only "/sb/a" on disk
    // checks "/sb/a".
    while (!entryExists(probe)) {
        const qsizetype slash = probe.lastIndexOf(QLatin1Char('/'));
        // Reaching the top or the root's length without any existing entry means no link is
        // involved, so the path is accepted.
        if (slash <= 0 || probe.size() <= root.size())
            return true;
        probe.truncate(slash);
    }
    // canonical follows every link and fails on a link to a missing target, which is then refused.
    const fs::path canonical = fs::canonical(nativePath(probe), ec);
    if (ec)
        return false;
    return SandboxPaths::isWithin(fromNative(canonical), fromNative(canonicalRoot));
}

// Only regular files and folders are handed to the operations (no devices, pipes or sockets).
bool isPlainEntry(const QString &path)
{
    std::error_code ec;
    // fs::status follows links, so the type of a link's target decides.
    const fs::file_status status = fs::status(nativePath(path), ec);
    // A path that does not exist yet is allowed, so new files can be created.
    if (!fs::exists(status))
        return true;
    return fs::is_regular_file(status) || fs::is_directory(status);
}

} // namespace

void SandboxPaths::addAlias(const QString &prefix, const QString &target)
{
    Alias alias{prefix, target, false};
    // An alias is writable when its prefix equals any writable prefix, ignoring case.
    for (const QString &writable : std::as_const(m_writablePrefixes))
        alias.writable = alias.writable || writable.compare(prefix, Qt::CaseInsensitive) == 0;
    m_aliases.append(alias);
}

void SandboxPaths::setWritablePrefixes(const QStringList &prefixes)
{
    m_writablePrefixes.clear();
    for (const QString &prefix : prefixes)
        m_writablePrefixes.append(QString(prefix).replace(QLatin1Char('\\'), QLatin1Char('/')));
    // Aliases registered earlier are rechecked against the new list.
    for (Alias &alias : m_aliases) {
        alias.writable = false;
        for (const QString &writable : std::as_const(m_writablePrefixes))
            alias.writable = alias.writable || writable.compare(alias.prefix, Qt::CaseInsensitive) == 0;
    }
}

QString SandboxPaths::cleanRooted(const QString &path)
{
    QString head;
    QString rest = path;
    if (hasDrive(path)) {
        head = path.left(2);
        rest = path.mid(2);
    }
    const bool rooted = !head.isEmpty() || rest.startsWith(QLatin1Char('/'));
    QStringList out;
    for (const QString &segment : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            // In a rooted path a ".." at the top is dropped, e.g. "/../a" gives "/a"; a relative
            // path keeps its leading "..", e.g. "../a" stays "../a".
            if (!out.isEmpty())
                out.removeLast();
            else if (!rooted)
                out.append(segment);
            continue;
        }
        out.append(segment);
    }
    const QString joined = out.join(QLatin1Char('/'));
    if (!rooted)
        return joined.isEmpty() ? QStringLiteral(".") : joined;
    // E.g. "C:a/./b/../c" gives "C:/a/c", and "/" alone gives "/".
    return head + QLatin1Char('/') + joined;
}

bool SandboxPaths::isWithin(const QString &path, const QString &root)
{
    if (root.isEmpty())
        return false;
    // A root ending in a slash is a plain prefix test.
    if (root.endsWith(QLatin1Char('/')))
        return path.startsWith(root, kFileCase);
    // Otherwise the next character must be a slash, so "/sb" contains "/sb/x" but not "/sbx"; at()
    // is in range because a longer path is the only way past the equality test.
    return path.compare(root, kFileCase) == 0 ||
           (path.startsWith(root, kFileCase) && path.at(root.size()) == QLatin1Char('/'));
}

SandboxPaths::Match SandboxPaths::matchAlias(const QString &s) const
{
    for (const Alias &alias : m_aliases) {
        const qsizetype n = alias.prefix.size();
        // Aliases are tried in the order added and the first prefix that matches at a segment
        // boundary wins, e.g. prefix "C:/DATA" matches "c:/data/x" with rest "/x" but not
        // "C:/DATAX".
        if (n == 0 || s.size() < n || s.left(n).compare(alias.prefix, Qt::CaseInsensitive) != 0)
            continue;
        if (s.size() == n || s.at(n) == QLatin1Char('/'))
            return Match{&alias, s.mid(n)};
    }
    return {};
}

QString SandboxPaths::aliasBase(const Alias &alias, const QString &currentDirectory)
{
    // An absolute target is used as it is; a relative one is joined to the current directory.
    if (isAbsoluteRequest(alias.target) || QDir::isAbsolutePath(alias.target))
        return cleanRooted(alias.target);
    return cleanRooted(currentDirectory + QLatin1Char('/') + alias.target);
}

// A target inside the sandbox is as writable as the sandbox itself.
bool SandboxPaths::isWritable(const Alias &alias, const QString &base) const
{
    return alias.writable || (!m_root.isEmpty() && isWithin(base, m_root));
}

ResolvedPath SandboxPaths::finish(const QString &path, const QString &root, bool writable,
                                  const char *outcome) const
{
    ResolvedPath denied{QString(), QStringLiteral("denied"), false};
    // Containment by text comes first, so matchCase never lists folders outside the root.
    if (!isWithin(path, root))
        return denied;
    const QString matched = matchCase(path, root);
    // The checks run on the case-adjusted path, since that is the name that will be opened.
    if (!staysInside(matched, root) || !isPlainEntry(matched))
        return denied;
    return ResolvedPath{matched, QString::fromLatin1(outcome), writable};
}

ResolvedPath SandboxPaths::resolve(const QString &request, const QString &currentDirectory) const
{
    const ResolvedPath denied{QString(), QStringLiteral("denied"), false};
    // A NUL would cut the name short in native calls, so any request holding one is refused
    // outright.
    if (request.contains(QChar(0)))
        return denied;
    const QString q = QString(request).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // \\host\share would be a network share on Windows: never leave the machine.
    const bool unc = q.startsWith(QLatin1String("//"));
    const bool absolute = isAbsoluteRequest(q);

    QString e;
    if (!absolute) {
        // A relative request first tries aliases on its own text, before the current directory is
        // joined in front.
        const Match m1 = matchAlias(q);
        if (m1.alias) {
            const QString base = aliasBase(*m1.alias, currentDirectory);
            return finish(cleanRooted(base + m1.rest), base, isWritable(*m1.alias, base), "alias");
        }
        e = cleanRooted(currentDirectory + QLatin1Char('/') + q);
    } else {
        e = cleanRooted(q);
    }

    // A request starting with two slashes skips aliases and direct roots; being absolute, it can
    // only be re-rooted under the sandbox.
    if (!unc) {
        const Match m2 = matchAlias(e);
        if (m2.alias) {
            const QString base = aliasBase(*m2.alias, currentDirectory);
            return finish(cleanRooted(base + m2.rest), base, isWritable(*m2.alias, base), "alias");
        }
        // Already inside an allowed root (for example a path built from the current directory).
        if (!m_root.isEmpty() && isWithin(e, m_root))
            return finish(e, m_root, true, "direct");
        for (const Alias &alias : m_aliases) {
            const QString base = aliasBase(alias, currentDirectory);
            if (isWithin(e, base))
                return finish(e, base, isWritable(alias, base), "direct");
        }
    }
    // A relative request that matched nothing is refused, as is every request that reaches here
    // when there is no sandbox.
    if (!absolute || m_root.isEmpty())
        return denied;

    QString s = e;
    // E.g. "D:/x/y.txt" with root "/sb" becomes "/sb/x/y.txt"; drive letters are dropped, so all
    // drives share one tree.
    if (hasDrive(s))
        s.remove(0, 2);
    while (s.startsWith(QLatin1Char('/')))
        s.remove(0, 1);
    return finish(cleanRooted(m_root + QLatin1Char('/') + s), m_root, true, "sandbox");
}

} // namespace Inpa
