#pragma once
#include <QString>
#include <QStringList>

class PeVersionInfo;

// Which EDIABAS API library is mapped into the process, what its version resource says and
// which implementation it is. Also the one place that decides which file is mapped: always from
// an absolute path, never through the system's library search.
class EdiabasLoader
{
public:
    enum Implementation : qint32
    {
        Unknown = 0,
        Bmw = 1,
        EdiabasLib = 2
    };

    struct ModuleInfo
    {
        bool loaded = false;
        QString path; // native separators
        QString fileVersion;
        QString companyName;
        QString fileDescription;
        QString legalCopyright;
        QString productName;
        qint32 implementation = Unknown;
    };

    // What the pre-load at start-up did.
    struct PreloadResult
    {
        bool ediabasLibMode = false;
        QString subPath; // "<app>/ediabaslib/Api64.dll"
        QString topPath; // "<app>/Api64.dll"
        QString chosenPath;
        bool loaded = false;
        QString error;
        // EdiabasLib was asked for but no copy lies in its places.
        bool ediabasLibMissing = false;
    };

    // Module name under which the library is recorded, as Windows knows it.
    static constexpr const char *moduleName = "api64.dll";

    // A fresh description of the mapped library; loaded is false while none is mapped.
    static ModuleInfo currentlyLoaded();
    // "unknown", "bmw" or "ediabaslib".
    static QString implementationText(qint32 implementation);

    static void readVersionInfo(const QString &path, ModuleInfo &info);
    static QString queryVersionString(const PeVersionInfo &data, quint16 language, quint16 codePage,
                                      const QString &name);
    static Implementation implementationOf(const QString &legalCopyright, const QString &fileDescription,
                                           const QString &companyName);

    // File names an EDIABAS API library may have inside a folder, in the order they are tried.
    static QStringList libraryFileNames();

    // Has the API layer (EdiabasApi) map the library at an absolute path, and records it. Only one
    // EDIABAS library is ever mapped: asking for another path once one is mapped fails. Nothing else
    // should set the API layer's library path.
    static bool load(const QString &absolutePath, QString *error = nullptr);

    // Start-up pre-load. implementation is the setting ediabas/implementation, appDir the executable's
    // folder, detectedPath the setting ediabas/detectedPath (the installation the user picked).
    // With simulation (jobs are simulated) a missing library is no fault and is logged at INFO.
    static PreloadResult preload(const QString &implementation, const QString &appDir,
                                 const QString &detectedPath, bool simulation = false);
    // Logs which library is mapped now, with its kind, version and ECU folder.
    static void logLoadedModule(bool simulation = false);
};
