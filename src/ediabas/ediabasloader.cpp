/*
 * Chooses, maps and describes the single api64.dll the process uses for EDIABAS. preload picks the
 * file from the implementation setting: an EdiabasLib copy beside the executable, or a BMW
 * installation taken from the settings or found by EdiabasApiDetect. load then maps that file
 * through EdiabasApi under a mutex and notes it in ModuleRecord. currentlyLoaded asks ModuleRecord
 * what is mapped and reads the file's PE version strings to classify it as EdiabasLib, BMW or
 * unknown. While one library is mapped, load accepts only that same file again.
 */
#include "ediabasloader.h"

#include "base/klog.h"
#include "ediabas/ediabasapi.h"
#include "ediabas/ediabasapidetect.h"
#include "platform/modulerecord.h"
#include "platform/peversioninfo.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Copyright texts that mark an EdiabasLib build. The table matches names only through this list.
const QStringList kEdiabasLibCopyrightMarks = {QStringLiteral("EdiabasLib")};

// Serializes load, so two callers cannot both see that nothing is mapped and then map different
// files.
QMutex g_loadMutex;

bool containsText(const QString &haystack, const QString &needle)
{
    return haystack.contains(needle, Qt::CaseInsensitive);
}

// On Windows paths are compared without regard to case, elsewhere exactly; the separators must
// already agree.
bool samePath(const QString &a, const QString &b)
{
#ifdef Q_OS_WIN
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}

// The first library file of the folder, or empty.
QString firstLibraryIn(const QString &folder)
{
    // Names are tried in the order libraryFileNames gives. On systems with case-sensitive names,
    // "Api64.dll" therefore wins over "api64.dll" when both exist.
    for (const QString &name : EdiabasLoader::libraryFileNames()) {
        const QFileInfo fi(folder + QLatin1Char('/') + name);
        if (fi.isFile())
            return fi.absoluteFilePath();
    }
    return {};
}

// The library to map in BMW mode: the installation the user picked, else one an installer or the
// common folders name, else a PATH copy that sits in a BMW EDIABAS folder. A bare api64.dll found
// only through PATH is never taken on its own.
QString chooseBmwLibrary(const QString &detectedPath)
{
    // A chosen path that is relative or no longer a file is logged and ignored rather than treated
    // as an error, and the search goes on.
    if (!detectedPath.isEmpty()) {
        const QFileInfo fi(detectedPath);
        if (fi.isAbsolute() && fi.isFile()) {
            KLOG_INFO("ediabas", "BMW mode: using the installation chosen in the settings: %s",
                      qUtf8Printable(QDir::toNativeSeparators(fi.absoluteFilePath())));
            return fi.absoluteFilePath();
        }
        KLOG_WARN("ediabas", "BMW mode: the chosen installation %s does not exist; looking for another",
                  qUtf8Printable(detectedPath));
    }
    const QList<EdiabasApiDetect::Candidate> candidates = EdiabasApiDetect::detectApi64Candidates();
    // The first candidate not found through PATH wins, in the order detectApi64Candidates returns
    // them. Candidate paths carry native separators and are turned back into forward slashes.
    for (const EdiabasApiDetect::Candidate &c : candidates)
        if (c.source != QLatin1String("path")) {
            KLOG_INFO("ediabas", "BMW mode: using %s [%s]", qUtf8Printable(c.path),
                      qUtf8Printable(c.details));
            return QDir::fromNativeSeparators(c.path);
        }
    // Every candidate left at this point came from PATH, so this loop takes only a PATH copy
    // marked bmw, one with api64.exe beside it.
    for (const EdiabasApiDetect::Candidate &c : candidates)
        if (c.bmw) {
            KLOG_INFO("ediabas", "BMW mode: using %s [PATH, api64.exe beside it]", qUtf8Printable(c.path));
            return QDir::fromNativeSeparators(c.path);
        }
    KLOG_WARN("ediabas", "BMW mode: no BMW EDIABAS installation found; no api64.dll is loaded "
                         "(pick one under Detected EDIABAS installations in the settings)");
    return {};
}

} // namespace

QString EdiabasLoader::implementationText(qint32 implementation)
{
    switch (implementation) {
    case Bmw:
        return QStringLiteral("bmw");
    case EdiabasLib:
        return QStringLiteral("ediabaslib");
    default:
        return QStringLiteral("unknown");
    }
}

QStringList EdiabasLoader::libraryFileNames()
{
#ifdef Q_OS_WIN
    // Windows file names ignore case, so this one spelling also finds api64.dll.
    return {QStringLiteral("Api64.dll")};
#else
    // Names are case-sensitive here; a shared library built for this system may carry the usual prefix.
    return {QStringLiteral("Api64.dll"), QStringLiteral("api64.dll"), QStringLiteral("libapi64.so")};
#endif
}

EdiabasLoader::ModuleInfo EdiabasLoader::currentlyLoaded()
{
    // info keeps its defaults, with loaded false, on both early returns; callers must check loaded
    // before trusting any other field.
    ModuleInfo info;
    const ModuleRecord::Module module = ModuleRecord::find(QString::fromLatin1(moduleName));
    if (!module.mapped) {
        KLOG_DEBUG("ediabas", "currentlyLoaded: no api64.dll mapped");
        return info;
    }
    if (module.path.isEmpty()) {
        KLOG_WARN("ediabas", "currentlyLoaded: module file name unreadable, system error=%u",
                  module.systemError);
        return info;
    }
    info.loaded = true;
    info.path = QDir::toNativeSeparators(module.path);
    KLOG_DEBUG("ediabas", "currentlyLoaded: api64.dll at %s", qUtf8Printable(info.path));
    // The version strings and the implementation are read from the file on every call; nothing is
    // cached.
    readVersionInfo(info.path, info);
    info.implementation = implementationOf(info.legalCopyright, info.fileDescription, info.companyName);
    KLOG_DEBUG("ediabas", "currentlyLoaded: version=%s, product=%s, company=%s, implementation=%s",
               qUtf8Printable(info.fileVersion), qUtf8Printable(info.productName),
               qUtf8Printable(info.companyName), qUtf8Printable(implementationText(info.implementation)));
    return info;
}

void EdiabasLoader::readVersionInfo(const QString &path, ModuleInfo &info)
{
    const PeVersionInfo data = PeVersionInfo::fromFile(path);
    if (!data.isValid())
        return;
    if (const auto version = data.fileVersion()) {
        const auto [ms, ls] = *version;
        info.fileVersion =
            QStringLiteral("%1.%2.%3.%4").arg(ms >> 16).arg(ms & 0xFFFF).arg(ls >> 16).arg(ls & 0xFFFF);
    }
    // Only the first translation is read, and strings stored under other language and code page
    // pairs are ignored. When there is no translation, the version number is still kept.
    const QList<PeVersionInfo::Translation> translations = data.translations();
    if (translations.isEmpty())
        return;
    const PeVersionInfo::Translation first = translations.first();
    info.companyName =
        queryVersionString(data, first.language, first.codePage, QStringLiteral("CompanyName"));
    info.fileDescription =
        queryVersionString(data, first.language, first.codePage, QStringLiteral("FileDescription"));
    info.legalCopyright =
        queryVersionString(data, first.language, first.codePage, QStringLiteral("LegalCopyright"));
    info.productName =
        queryVersionString(data, first.language, first.codePage, QStringLiteral("ProductName"));
}

QString EdiabasLoader::queryVersionString(const PeVersionInfo &data, quint16 language, quint16 codePage,
                                          const QString &name)
{
    // An arg with base 16, width 4 and '0' padding gives lower-case hex. Language 0x0409 with code
    // page 0x04B0 gives \StringFileInfo\040904b0\CompanyName.
    const QString subBlock = QStringLiteral("\\StringFileInfo\\%1%2\\%3")
                                 .arg(language, 4, 16, QLatin1Char('0'))
                                 .arg(codePage, 4, 16, QLatin1Char('0'))
                                 .arg(name);
    const std::optional<PeVersionInfo::Value> value = data.query(subBlock);
    // An entry that is missing or not text yields an empty string; any other value is trimmed of
    // surrounding whitespace.
    if (!value || !value->text)
        return {};
    return value->toText().trimmed();
}

EdiabasLoader::Implementation EdiabasLoader::implementationOf(const QString &legalCopyright,
                                                              const QString &fileDescription,
                                                              const QString &companyName)
{
    for (const QString &mark : kEdiabasLibCopyrightMarks)
        if (containsText(legalCopyright, mark))
            return EdiabasLib;
    if (containsText(fileDescription, QStringLiteral("EdiabasLib")))
        return EdiabasLib;
    if (containsText(companyName, QStringLiteral("BMW")))
        return Bmw;
    if (containsText(legalCopyright, QStringLiteral("BMW")))
        return Bmw;
    if (containsText(legalCopyright, QStringLiteral("Softing")))
        return Bmw;
    return Unknown;
}

bool EdiabasLoader::load(const QString &absolutePath, QString *error)
{
    // Writes the message only when the caller passed an error pointer, and always returns false so
    // each failure is a single return.
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const QFileInfo fi(absolutePath);
    if (!fi.isAbsolute())
        return fail(QStringLiteral("Not an absolute path: %1").arg(absolutePath));
    if (!fi.isFile())
        return fail(QStringLiteral("File not found: %1").arg(QDir::toNativeSeparators(absolutePath)));
    // The resolved file is what gets mapped, so a link swapped later changes nothing.
    const QString path = fi.canonicalFilePath().isEmpty() ? fi.absoluteFilePath() : fi.canonicalFilePath();

    // The lock is held from the check of what is mapped until the library is noted after mapping,
    // so checking and mapping act as one step. path is the canonical file path, or the absolute
    // one when it cannot be resolved.
    QMutexLocker lock(&g_loadMutex);
    const ModuleRecord::Module mapped = ModuleRecord::find(QString::fromLatin1(moduleName));
    if (mapped.mapped) {
        // Loading the same file again succeeds without mapping it a second time. The recorded path
        // is converted to forward slashes so it can be compared with path.
        if (samePath(QDir::fromNativeSeparators(mapped.path), path))
            return true;
        return fail(QStringLiteral("Another EDIABAS library is already loaded: %1").arg(mapped.path));
    }
    // Hand-over: the API layer maps the file and binds its exports. Nothing else maps the library,
    // so the process holds one copy, noted here once it is mapped.
    if (!EdiabasApi::setLibraryPath(path))
        return fail(QStringLiteral("Not an absolute path: %1").arg(path));
    if (!EdiabasApi::load()) {
        const QString why = EdiabasApi::loadError();
        // The library path is cleared on failure, so EdiabasApi is not left pointing at a file
        // that failed to load.
        EdiabasApi::setLibraryPath(QString());
        return fail(why);
    }
    // The file is noted only after EdiabasApi::load succeeded, under the lock, and with the same
    // resolved path that the same-file check above compares against.
    ModuleRecord::noteLoaded(QString::fromLatin1(moduleName), path);
    return true;
}

EdiabasLoader::PreloadResult EdiabasLoader::preload(const QString &implementation, const QString &appDir,
                                                    const QString &detectedPath, bool simulation)
{
    PreloadResult result;
    // Any other value, whatever its case and including an empty or unknown one, selects BMW mode.
    const QString kind = implementation.toLower();
    KLOG_INFO("ediabas", "implementation setting: %s", qUtf8Printable(kind));

    if (kind != QLatin1String("ediabaslib")) {
        result.chosenPath = chooseBmwLibrary(detectedPath);
    } else {
        result.ediabasLibMode = true;
        const QString exeDir = QDir(appDir).absolutePath();
        const QString libDir = exeDir + QStringLiteral("/ediabaslib");
        // subPath and topPath always name Api64.dll and are only reported. The file actually
        // chosen may carry another name from libraryFileNames.
        result.subPath = libDir + QStringLiteral("/Api64.dll");
        result.topPath = exeDir + QStringLiteral("/Api64.dll");
        KLOG_DEBUG("ediabas", "exeDir: %s", qUtf8Printable(exeDir));
        KLOG_DEBUG("ediabas", "libDir: %s", qUtf8Printable(libDir));
        KLOG_DEBUG("ediabas", "subPath: %s", qUtf8Printable(result.subPath));
        KLOG_DEBUG("ediabas", "topPath: %s", qUtf8Printable(result.topPath));

        // The ediabaslib subfolder beside the executable comes first, and the executable's own
        // folder is the fallback.
        if (const QString sub = firstLibraryIn(libDir); !sub.isEmpty()) {
            result.chosenPath = sub;
            KLOG_INFO("ediabas", "using canonical subfolder: %s", qUtf8Printable(sub));
        } else if (const QString top = firstLibraryIn(exeDir); !top.isEmpty()) {
            result.chosenPath = top;
            KLOG_WARN("ediabas", "EdiabasLib subfolder missing; falling back to top-level: %s",
                      qUtf8Printable(top));
        } else {
            // A missing EdiabasLib is logged as an error only when jobs are not simulated. Either
            // way chosenPath stays empty, so nothing is loaded.
            result.ediabasLibMissing = true;
            if (simulation)
                KLOG_INFO("ediabas", "EdiabasLib not found at subPath or topPath; jobs are simulated, which "
                                     "needs no EDIABAS library");
            else
                KLOG_ERROR("ediabas",
                           "EdiabasLib not found at subPath or topPath; no EDIABAS library is loaded");
        }
#ifdef Q_OS_WIN
        // The directory is always the ediabaslib subfolder, whichever of the two copies was
        // chosen, and the call's result is only logged.
        if (!result.chosenPath.isEmpty()) {
            // The library's own dependencies (ApiInternal.dll) resolve from its folder.
            const std::wstring nativeLibDir = QDir::toNativeSeparators(libDir).toStdWString();
            const bool ok = SetDllDirectoryW(nativeLibDir.c_str());
            KLOG_DEBUG("ediabas", "SetDllDirectoryW(%s) -> %s",
                       qUtf8Printable(QDir::toNativeSeparators(libDir)), ok ? "OK" : "FAILED");
        }
#endif
    }

    // Without a chosen path no load is tried, and result.loaded and result.error are left
    // untouched.
    if (!result.chosenPath.isEmpty()) {
        const QString shown = QDir::toNativeSeparators(result.chosenPath);
        result.loaded = load(result.chosenPath, &result.error);
        if (result.loaded)
            KLOG_INFO("ediabas", "load(%s) -> OK", qUtf8Printable(shown));
        else
            KLOG_ERROR("ediabas", "load(%s) -> FAILED: %s", qUtf8Printable(shown),
                       qUtf8Printable(result.error));
    }
    // Reports whatever is mapped afterwards, which may also be a library that was mapped before
    // this call.
    logLoadedModule(simulation);
    return result;
}

void EdiabasLoader::logLoadedModule(bool simulation)
{
    const ModuleInfo info = currentlyLoaded();
    // A missing library is logged as a warning only when jobs are not simulated.
    if (!info.loaded) {
        if (simulation)
            KLOG_INFO("ediabas", "api64.dll not mapped after the pre-load");
        else
            KLOG_WARN("ediabas", "api64.dll not mapped after the pre-load");
        return;
    }
    // The EcuPath is looked up only once a library is known to be mapped.
    const QString ecuPath = EdiabasApiDetect::readEcuPathForLoadedDll();
    KLOG_INFO("ediabas", "loaded api64.dll: %s", qUtf8Printable(info.path));
    KLOG_INFO("ediabas", "  implementation: %s", qUtf8Printable(implementationText(info.implementation)));
    KLOG_INFO("ediabas", "  version: %s", qUtf8Printable(info.fileVersion));
    KLOG_INFO("ediabas", "  product: %s", qUtf8Printable(info.productName));
    KLOG_INFO("ediabas", "  company: %s", qUtf8Printable(info.companyName));
    KLOG_INFO("ediabas", "  EcuPath: %s", ecuPath.isEmpty() ? "(not set)" : qUtf8Printable(ecuPath));
}
