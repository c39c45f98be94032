#pragma once
#include <QString>
#include <QStringList>

class ConfigFileText;

// The connection keys of BMW EDIABAS: "Interface" and "EcuPath" of ediabas.ini, and each section's
// "Port" and "Hardware" of obd.ini. Holds no state: every call finds and reads its file anew. Reads
// answer empty texts when anything is missing; writes answer true or false with the failure in the
// optional error text and change only the line they set.
//
// The line operations work on a file's byte-view lines (ConfigFileText::lines): a line may still end
// with the CR of a CR LF line end, which trimming ignores and replacements keep.
class BmwEdiabasConfig
{
public:
    // The file beside the loaded api64.dll, when one is loaded and the file exists there.
    QString fileBesideLoadedDll(const QString &fileName) const;
    // The file in EDIABAS_CONFIG_DIR, else (on Windows) in C:/EDIABAS/Bin, when it exists there.
    QString fileInConfigDir(const QString &fileName) const;
    QString iniPath() const;
    QString findIniFile() const { return iniPath(); }
    QString obdIniPath() const;
    // BMW EDIABAS is the loaded implementation and its ediabas.ini was found.
    bool isAvailable() const;

    // ediabas.ini keys: the top-level line, else the one in [Configuration], where installed files keep them.
    QString readInterface() const;
    QString readEcuPath() const;
    // The obd.ini section named by an "STD:<section>" interface; empty otherwise.
    QString currentObdSection() const;
    QStringList listObdSections() const;
    QString readObdPort(const QString &section) const;
    QString readHardware(const QString &section) const;

    bool writeInterface(const QString &value, QString *error = nullptr);
    bool writeObdPort(const QString &section, const QString &port, QString *error = nullptr);

    static bool isCommentLine(const QString &line);
    static int findTopLevelKey(const QStringList &lines, const QString &key);
    static QString topLevelValue(const QStringList &lines, const QString &key);
    // Replaces the key's top-level line or inserts "key=value" before the first section header
    // (appended when there is none). lineEnd is the file's own line end.
    static void setTopLevelKey(QStringList &lines, const QString &key, const QString &value,
                               const QString &lineEnd = QStringLiteral("\n"));
    // With a file, the lines are that file's byte view and the section name is text as the user
    // sees it: headers are decoded in the file's encoding before they are compared.
    static int findSectionLine(const QStringList &lines, const QString &section,
                               const ConfigFileText *file = nullptr);
    static int findKeyInSection(const QStringList &lines, const QString &section, const QString &key,
                                const ConfigFileText *file = nullptr);
    static QString valueInSection(const QStringList &lines, const QString &section, const QString &key,
                                  const ConfigFileText *file = nullptr);
    static void setKeyInSection(QStringList &lines, const QString &section, const QString &key,
                                const QString &value, const QString &lineEnd = QStringLiteral("\n"),
                                const ConfigFileText *file = nullptr);
    // ediabas.ini: a top-level key, else one in [Configuration]; -1 when neither exists.
    static int findIniKey(const QStringList &lines, const QString &key);
    // ediabas.ini: replaces the key's line, else adds it to [Configuration] when the file has that
    // section, else as a top-level key.
    // Replaces the first key line outside comments in any section, else as setIniKey.
    static void setKeyAnywhere(QStringList &lines, const QString &key, const QString &value,
                               const QString &lineEnd = QStringLiteral("\n"));
    static void setIniKey(QStringList &lines, const QString &key, const QString &value,
                          const QString &lineEnd = QStringLiteral("\n"));
};
