#pragma once
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// Where EDIABAS lives on the machine: the installed api64.dll copies, and the ECU folder
// (EcuPath) configured beside the mapped library.
namespace EdiabasApiDetect {

struct Candidate
{
    QString path;     // canonical absolute path, native separators
    QString source;   // "registry", "environment", "path" or "filesystem"
    QString details;  // which entry produced it
    bool bmw = false; // an api64.exe lies in the same folder
};

// The places the scan looks at. system() describes this machine; tests supply their own.
struct Places
{
    // Value of a string under HKEY_LOCAL_MACHINE ("SOFTWARE/..." sub-key, value name); empty when missing.
    std::function<QString(const QString &subKey, const QString &valueName)> readHklm;
    QString configDir;    // EDIABAS_CONFIG_DIR
    QString pathVariable; // PATH
    QStringList commonFolders;

    static Places system();
};

QList<Candidate> detectApi64Candidates();
QList<Candidate> detectApi64Candidates(const Places &places);

// Sorting priority of a source: "registry" 0, "environment" 1, "path" 2, anything else 3.
int sourceRank(const QString &source);
// Adds the file when it exists and was not found before (compared without regard to case).
void addCandidate(QList<Candidate> &list, QSet<QString> &seen, const QString &filePath, const QString &source,
                  const QString &details);
// HKEY_LOCAL_MACHINE string value; always empty off Windows.
QString readHklmString(const QString &subKey, const QString &valueName);

QString readEcuPathForLoadedDll();
QString readEcuPathFromEdiabasLibConfig(const QString &dllPath);
QString readEcuPathFromIni(const QString &dllPath);
bool writeEcuPathForLoadedDll(const QString &ecuPath, QString *error = nullptr);

bool isInsideXmlComment(const QString &text, qsizetype position);
// An attribute value as written by the EcuPath writer, its entities and character references decoded.
QString xmlAttributeUnescape(const QString &value);
bool writeEcuPathToEdiabasLibConfig(const QString &file, const QString &ecuPath, QString *error = nullptr);
bool writeEcuPathToIni(const QString &file, const QString &ecuPath, QString *error = nullptr);

} // namespace EdiabasApiDetect
