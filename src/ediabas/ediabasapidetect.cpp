/*
 * Finds EDIABAS API library files on the machine, and reads or writes the ECU path setting beside
 * the loaded one. Detection collects candidates from registry rows, EDIABAS_CONFIG_DIR, PATH
 * folders and fixed folders given by Places. It drops repeats by their lower-cased resolved path
 * and sorts by source rank, then path. The ECU path code uses EdiabasLib.config (an XML add
 * element) or ediabas.ini (key=value lines), depending on which implementation EdiabasLoader
 * reports as loaded. Writes go through ConfigFileText, so bytes outside the edit stay as read.
 */
#include "ediabasapidetect.h"

#include "base/klog.h"
#include "ediabas/bmwediabasconfig.h"
#include "ediabas/configfiletext.h"
#include "ediabas/ediabaslibconfig.h"
#include "ediabas/ediabasloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace EdiabasApiDetect {

namespace {

// One registry lookup. subKey is written with '/', which readHklmString turns into '\'.
// fallbackValueName, when non-null, is tried only if valueName gave an empty string. details
// labels the candidates found.
struct RegistryRow
{
    const char *details;
    const char *subKey;
    const char *valueName;
    const char *fallbackValueName;
};

// Row order matters only for repeats: when two rows lead to the same file, the first row's details
// are kept, because addCandidate skips paths already seen.
const RegistryRow kRegistryRows[] = {
    {"BMWGroup ISPI ediabas Path", "SOFTWARE/WOW6432Node/BMWGroup/ISPI/ediabas", "Path", nullptr},
    {"Softing EDIABAS Installdir", "SOFTWARE/WOW6432Node/Softing/EDIABAS", "Installdir", nullptr},
    {"BMWGroup legacy ediabas", "SOFTWARE/BMWGroup/ediabas", "Path", "Installdir"},
};

// Matches an add element with key "EcuPath" before value, with any spacing and letter case. Group
// 1 is the attribute text up to the next double quote, still escaped; for example, <add key =
// "ecupath" value="C:\Ecu" /> gives C:\Ecu.
const QRegularExpression &ecuPathElementPattern()
{
    static const QRegularExpression re(
        QStringLiteral(R"re(<add\s+key\s*=\s*"EcuPath"\s+value\s*=\s*"([^"]*)"\s*/?>)re"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Tries every file name EdiabasLoader accepts in folder. Only names of existing files become
// candidates.
void addLibrariesIn(QList<Candidate> &list, QSet<QString> &seen, const QString &folder, const QString &source,
                    const QString &details)
{
    for (const QString &name : EdiabasLoader::libraryFileNames())
        addCandidate(list, seen, folder + QLatin1Char('/') + name, source, details);
}

} // namespace

QString xmlAttributeUnescape(const QString &value)
{
    return ConfigFileText::xmlAttributeUnescape(value);
}

namespace {

// The first match of the pattern that does not stand inside an XML comment.
QRegularExpressionMatch firstMatchOutsideComments(const QRegularExpression &re, const QString &text)
{
    // Matches are visited in text order, so a commented-out element before the live one is
    // skipped. With no match outside comments the result is a default match whose hasMatch() is
    // false.
    for (auto it = re.globalMatch(text); it.hasNext();) {
        QRegularExpressionMatch m = it.next();
        if (!isInsideXmlComment(text, m.capturedStart()))
            return m;
    }
    return {};
}

// A relative value resolves against base, an absolute one stays, ".." is folded and separators
// become native. For example, base "C:/E/Bin/.." with value "Ecu" gives C:\E\Ecu on Windows.
QString absoluteNative(const QString &base, const QString &value)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir(base).absoluteFilePath(value)));
}

} // namespace

// Only Windows gets fixed folders. Elsewhere readHklm still points at readHklmString, whose empty
// answers add no registry candidates.
Places Places::system()
{
    Places p;
    p.readHklm = readHklmString;
    p.configDir = qEnvironmentVariable("EDIABAS_CONFIG_DIR");
    p.pathVariable = qEnvironmentVariable("PATH");
#ifdef Q_OS_WIN
    p.commonFolders = {QStringLiteral("C:/EDIABAS/Bin"),
                       QStringLiteral("C:/Program Files/BMW/ISPI/TRIC/Ediabas/Bin"),
                       QStringLiteral("C:/Rheingold/Ediabas/Bin")};
#endif
    return p;
}

// A missing key or value yields an empty string, which the scan treats as no folder.
QString readHklmString(const QString &subKey, const QString &valueName)
{
#ifdef Q_OS_WIN
    QSettings key(QStringLiteral("HKEY_LOCAL_MACHINE\\") +
                      QString(subKey).replace(QLatin1Char('/'), QLatin1Char('\\')),
                  QSettings::NativeFormat);
    return key.value(valueName).toString();
#else
    Q_UNUSED(subKey);
    Q_UNUSED(valueName);
    return {};
#endif
}

// Lower sorts first: registry 0, environment 1, path 2, and any other source, such as
// "filesystem", 3.
int sourceRank(const QString &source)
{
    if (source == QLatin1String("registry"))
        return 0;
    if (source == QLatin1String("environment"))
        return 1;
    if (source == QLatin1String("path"))
        return 2;
    return 3;
}

void addCandidate(QList<Candidate> &list, QSet<QString> &seen, const QString &filePath, const QString &source,
                  const QString &details)
{
    // Paths that do not name an existing file are dropped silently.
    const QFileInfo fi(filePath);
    if (!fi.exists() || !fi.isFile())
        return;
    // Resolving links lets two spellings of one file count once. The absolute path is the fallback
    // when no canonical path comes back.
    QString resolved = fi.canonicalFilePath();
    if (resolved.isEmpty())
        resolved = fi.absoluteFilePath();
    const QString native = QDir::toNativeSeparators(resolved);
    // Lower-cased so that C:\EDIABAS\Bin\api64.dll and c:\ediabas\bin\API64.DLL are one candidate.
    // The first one added keeps its source and details.
    const QString key = native.toLower();
    if (seen.contains(key))
        return;
    seen.insert(key);
    Candidate c;
    c.path = native;
    c.source = source;
    c.details = details;
    // Name filters ignore letter case, as Windows does.
    c.bmw = !QDir(QFileInfo(resolved).absolutePath())
                 .entryList({QStringLiteral("api64.exe")}, QDir::Files | QDir::Hidden)
                 .isEmpty();
    list.append(c);
}

QList<Candidate> detectApi64Candidates()
{
    return detectApi64Candidates(Places::system());
}

// Sources are scanned in rank order, so a file reachable from several sources is labelled by the
// best-ranked one. The stable sort then orders the list by rank, then by path.
QList<Candidate> detectApi64Candidates(const Places &places)
{
    KLOG_DEBUG("ediabas", "detectApi64Candidates: starting scan");
    QList<Candidate> list;
    QSet<QString> seen;

    if (places.readHklm) {
        for (const RegistryRow &row : kRegistryRows) {
            const QString subKey = QString::fromLatin1(row.subKey);
            QString folder = places.readHklm(subKey, QString::fromLatin1(row.valueName));
            // Only the legacy row has a fallback name.
            if (folder.isEmpty() && row.fallbackValueName)
                folder = places.readHklm(subKey, QString::fromLatin1(row.fallbackValueName));
            if (folder.isEmpty())
                continue;
            const QString details = QString::fromLatin1(row.details);
            // "<folder>/Bin" is tried before the folder itself.
            addLibrariesIn(list, seen, folder + QStringLiteral("/Bin"), QStringLiteral("registry"), details);
            addLibrariesIn(list, seen, folder, QStringLiteral("registry"), details);
        }
    }

    // ".." is resolved by name, as Windows does, so the variable's own folder need not exist.
    if (!places.configDir.isEmpty())
        addLibrariesIn(list, seen,
                       QDir::cleanPath(QDir(places.configDir).absoluteFilePath(QStringLiteral("../Bin"))),
                       QStringLiteral("environment"), QStringLiteral("EDIABAS_CONFIG_DIR"));

    // Empty entries, such as those from "a;;b", are skipped by the split.
    for (const QString &folder : places.pathVariable.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        // A relative entry (".") would name the working directory: never a place for the library.
        if (QDir::isRelativePath(folder)) {
            KLOG_DEBUG("ediabas", "detectApi64Candidates: skipping relative PATH entry %s",
                       qUtf8Printable(folder));
            continue;
        }
        addLibrariesIn(list, seen, folder, QStringLiteral("path"), QStringLiteral("PATH"));
    }

    for (const QString &folder : places.commonFolders)
        addLibrariesIn(list, seen, folder, QStringLiteral("filesystem"), QStringLiteral("common path"));

    std::stable_sort(list.begin(), list.end(), [](const Candidate &a, const Candidate &b) {
        const int ra = sourceRank(a.source), rb = sourceRank(b.source);
        if (ra != rb)
            return ra < rb;
        // Paths compare as QString does, with letter case counted.
        return a.path < b.path;
    });

    KLOG_DEBUG("ediabas", "detectApi64Candidates: found %d candidate(s)", int(list.size()));
    for (const Candidate &c : list)
        KLOG_DEBUG("ediabas", "  candidate: %s [source=%s, details=%s, bmw=%s]", qUtf8Printable(c.path),
                   qUtf8Printable(c.source), qUtf8Printable(c.details), c.bmw ? "yes" : "no");
    return list;
}

// For an EdiabasLib implementation its EdiabasLib.config wins. An empty answer from it, and every
// other implementation, falls back to ediabas.ini beside the library. The result is empty when
// nothing is loaded or no key is found.
QString readEcuPathForLoadedDll()
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    if (!info.loaded) {
        KLOG_DEBUG("ediabas", "readEcuPathForLoadedDll: no api64.dll loaded");
        return {};
    }
    KLOG_DEBUG("ediabas", "readEcuPathForLoadedDll: implementation=%s, path=%s",
               qUtf8Printable(EdiabasLoader::implementationText(info.implementation)),
               qUtf8Printable(info.path));
    if (info.implementation == EdiabasLoader::EdiabasLib) {
        const QString fromConfig = readEcuPathFromEdiabasLibConfig(info.path);
        if (!fromConfig.isEmpty())
            return fromConfig;
    }
    return readEcuPathFromIni(info.path);
}

QString readEcuPathFromEdiabasLibConfig(const QString &dllPath)
{
    if (dllPath.isEmpty())
        return {};
    const QString file = QFileInfo(dllPath).absolutePath() + QStringLiteral("/EdiabasLib.config");
    KLOG_DEBUG("ediabas", "readEcuPathFromEdiabasLibConfig: trying %s", qUtf8Printable(file));
    QFile f(file);
    if (!f.exists() || !f.open(QIODevice::ReadOnly)) {
        KLOG_DEBUG("ediabas", "readEcuPathFromEdiabasLibConfig: not found or unreadable");
        return {};
    }
    // Read as UTF-8, as the XML is expected to be.
    const QString text = QString::fromUtf8(f.readAll());
    const QRegularExpressionMatch m = firstMatchOutsideComments(ecuPathElementPattern(), text);
    if (!m.hasMatch()) {
        KLOG_DEBUG("ediabas", "readEcuPathFromEdiabasLibConfig: no EcuPath key found");
        return {};
    }
    const QString value = xmlAttributeUnescape(m.captured(1)).trimmed();
    if (value.isEmpty())
        return {};
    // A relative EcuPath resolves against the application's folder, not the library's. For
    // example, value "Ecu" with the application in /opt/app gives /opt/app/Ecu.
    const QString path = absoluteNative(QCoreApplication::applicationDirPath(), value);
    KLOG_DEBUG("ediabas", "readEcuPathFromEdiabasLibConfig: EcuPath=%s", qUtf8Printable(path));
    return path;
}

QString readEcuPathFromIni(const QString &dllPath)
{
    if (dllPath.isEmpty())
        return {};
    const QString folder = QFileInfo(dllPath).absolutePath();
    const QString file = folder + QStringLiteral("/ediabas.ini");
    KLOG_DEBUG("ediabas", "readEcuPathFromIni: trying %s", qUtf8Printable(file));
    QFile f(file);
    if (!f.exists() || !f.open(QIODevice::ReadOnly)) {
        KLOG_DEBUG("ediabas", "readEcuPathFromIni: not found or unreadable");
        return {};
    }
    // Decoded through ConfigFileText, so a file in the ANSI code page still reads correctly.
    const QString text = ConfigFileText::fromBytes(f.readAll()).decoded();

    QString value;
    // The first EcuPath line wins in any section. The key is compared without letter case, and
    // trimming drops a CR left by CR LF endings.
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char('[')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // -1 means the line has no '=' and 0 means the key is empty. Both lines are skipped.
        if (eq <= 0)
            continue;
        if (line.left(eq).trimmed().compare(QLatin1String("EcuPath"), Qt::CaseInsensitive) == 0) {
            value = line.mid(eq + 1).trimmed();
            break;
        }
    }
    if (value.isEmpty()) {
        KLOG_DEBUG("ediabas", "readEcuPathFromIni: no EcuPath key found");
        return {};
    }
    // Relative to the installation folder, the parent of the library's folder.
    const QString path = absoluteNative(folder + QStringLiteral("/.."), value);
    KLOG_DEBUG("ediabas", "readEcuPathFromIni: EcuPath=%s", qUtf8Printable(path));
    return path;
}

// Follows the read order: EdiabasLib.config when that implementation is loaded and the file
// exists, otherwise ediabas.ini, which must already exist.
bool writeEcuPathForLoadedDll(const QString &ecuPath, QString *error)
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    if (!info.loaded)
        return ConfigFileText::setError(error, QStringLiteral("No api64.dll currently loaded"));
    const QString folder = QFileInfo(info.path).absolutePath();
    if (info.implementation == EdiabasLoader::EdiabasLib) {
        const QString config = folder + QStringLiteral("/EdiabasLib.config");
        if (QFileInfo::exists(config))
            return writeEcuPathToEdiabasLibConfig(config, ecuPath, error);
    }
    return writeEcuPathToIni(folder + QStringLiteral("/ediabas.ini"), ecuPath, error);
}

bool isInsideXmlComment(const QString &text, qsizetype position)
{
    return ConfigFileText::isInsideXmlComment(text, position);
}

bool writeEcuPathToEdiabasLibConfig(const QString &file, const QString &ecuPath, QString *error)
{
    // The value is checked before any file is touched, so a refused path leaves the file unread
    // and unchanged.
    if (!ConfigFileText::checkValue(ecuPath, QStringLiteral("ECU path"), error))
        return false;
    if (!QFileInfo(file).isFile())
        return ConfigFileText::setError(error, QStringLiteral("EdiabasLib.config not found: %1").arg(file));
    ConfigFileText text;
    if (!ConfigFileText::load(file, text, error))
        return false;
    // The edit works on the byte view, so bytes the edit does not touch are saved as they were
    // read.
    QString view = text.byteView();
    if (!EdiabasLibConfig::writeValue(view, QStringLiteral("EcuPath"), ecuPath, error))
        return false;
    text.setByteView(view);
    return text.save(file, error);
}

bool writeEcuPathToIni(const QString &file, const QString &ecuPath, QString *error)
{
    if (!ConfigFileText::checkValue(ecuPath, QStringLiteral("ECU path"), error))
        return false;
    if (!QFileInfo(file).isFile())
        return ConfigFileText::setError(error, QStringLiteral("ediabas.ini not found: %1").arg(file));
    ConfigFileText text;
    if (!ConfigFileText::load(file, text, error))
        return false;
    QString value;
    // Fails when the file's character set cannot hold the path. Otherwise value is byte-view text
    // in the file's own encoding.
    if (!text.encodeValue(ecuPath, value))
        return ConfigFileText::setError(
            error, QStringLiteral("The ECU path \"%1\" cannot be written in the character set of %2")
                       .arg(ecuPath, file));
    QStringList lines = text.lines();
    // Given the file's own line end, taken from its first line.
    BmwEdiabasConfig::setKeyAnywhere(lines, QStringLiteral("EcuPath"), value, text.lineEnd());
    text.setLines(lines);
    return text.save(file, error);
}

} // namespace EdiabasApiDetect
