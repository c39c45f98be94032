/*
 * Finds, reads and edits the EDIABAS ini files as lists of byte-view lines. Paths are looked up
 * anew on every call: ediabas.ini beside the loaded API library, else in the configured directory;
 * obd.ini beside that ediabas.ini first, then by the same two searches. Each read loads the file
 * through ConfigFileText, finds a key in its byte view and decodes the value. Each write checks
 * and encodes the value, replaces or inserts the key line (for a new obd.ini section also a header
 * and maybe a blank line) and saves the whole file. The static helpers do the searching and
 * inserting and keep the file's line end.
 */
#include "bmwediabasconfig.h"

#include "ediabas/configfiletext.h"
#include "ediabas/ediabasloader.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QRegularExpression &headerPattern()
{
    // Any line whose first non-blank character is "[" counts as a header, even without a closing
    // bracket, so it ends a section scan.
    static const QRegularExpression re(QStringLiteral(R"(^\s*\[)"));
    return re;
}

const QRegularExpression &sectionNamePattern()
{
    // Captures everything between the first "[" and the last "]". For "[ COM1 ]" the name keeps
    // its inner blanks, and a trailing CR is absorbed by \s*.
    static const QRegularExpression re(QStringLiteral(R"(^\s*\[(.+)\]\s*$)"));
    return re;
}

bool isHeader(const QString &line)
{
    return headerPattern().match(line).hasMatch();
}

// Key of a key line ("=" at index 1 or later), else a null text.
QString keyOf(const QString &line)
{
    // An "=" at index 0 gives no key, so "=x" is not a key line; "Port = COM1" gives "Port".
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 1)
        return QString();
    return line.left(eq).trimmed();
}

QString valueOf(const QString &line)
{
    // Called only on lines that keyMatches found, so the "=" exists. "Port = COM1\r" yields
    // "COM1", because trimmed drops the CR too.
    return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
}

bool keyMatches(const QString &line, const QString &key)
{
    const QString k = keyOf(line);
    // The null check keeps a line without a key from matching an empty key. Case is ignored, so
    // "interface" finds "Interface".
    return !k.isNull() && k.compare(key, Qt::CaseInsensitive) == 0;
}

bool crlf(const QString &lineEnd)
{
    return lineEnd == QLatin1String("\r\n");
}

// The line's text replaced, keeping the CR of its line end.
QString replacedLine(const QString &old, const QString &text)
{
    // For old "Port=COM1\r" and text "Port=COM3" the result is "Port=COM3\r", so a CR LF file
    // keeps its line ends.
    return old.endsWith(QLatin1Char('\r')) ? text + QLatin1Char('\r') : text;
}

// Number of lines before the end of the text: a text that ends with a line break has an empty
// element after it, which is not a line of its own.
int lineCount(const QStringList &lines)
{
    // {"a","b",""} (text ending in a line break) and {"a","b"} both count 2; an empty list gives
    // -1.
    return lines.isEmpty() || lines.last().isEmpty() ? int(lines.size()) - 1 : int(lines.size());
}

// Inserts a line before index; a line added at the end gets a line end too, and so does the old
// last line when it had none.
void insertLine(QStringList &lines, int index, const QString &text, const QString &lineEnd)
{
    // In a CR LF file the CR is carried inside the line itself, as the file's other lines carry
    // it.
    const QString line = crlf(lineEnd) ? text + QLatin1Char('\r') : text;
    // An empty list gets the empty tail element, so lineCount is 0 and the new line becomes the
    // only one, followed by a line break.
    if (lines.isEmpty())
        lines.append(QString());
    if (index < lineCount(lines)) {
        lines.insert(index, line);
        return;
    }
    // When appending after a last line that has no line break, that line first gets its CR (in a
    // CR LF file) and a new empty tail, so the two lines stay apart. Example: {"a"} plus "b" with
    // "\n" becomes {"a","b",""}.
    if (!lines.last().isEmpty()) {
        if (crlf(lineEnd) && !lines.last().endsWith(QLatin1Char('\r')))
            lines.last() += QLatin1Char('\r');
        lines.append(QString());
    }
    // Inserting before the empty tail keeps it last, so the text still ends with a line break.
    lines.insert(lines.size() - 1, line);
}

QString readIniValue(const QString &path,
                     const std::function<QString(const QStringList &, const ConfigFileText &)> &lookup)
{
    // An empty path or an unreadable file reads as an empty value, the same as a missing key.
    if (path.isEmpty())
        return {};
    ConfigFileText file;
    if (!ConfigFileText::load(path, file))
        return {};
    // lookup returns the value as byte-view text; it is decoded here, once, in the file's
    // encoding.
    return file.decodeValue(lookup(file.lines(), file));
}

} // namespace

QString BmwEdiabasConfig::fileBesideLoadedDll(const QString &fileName) const
{
    // Nothing is found while no API library is loaded, even when the file exists on disk.
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    if (!info.loaded)
        return {};
    const QString path = QFileInfo(info.path).absolutePath() + QLatin1Char('/') + fileName;
    return QFileInfo::exists(path) ? path : QString();
}

QString BmwEdiabasConfig::fileInConfigDir(const QString &fileName) const
{
    // The environment directory is tried first. A directory that is set but lacks the file still
    // falls through to the fixed Windows folder.
    const QString dir = qEnvironmentVariable("EDIABAS_CONFIG_DIR");
    if (!dir.isEmpty()) {
        const QString path = QDir(dir).absoluteFilePath(fileName);
        if (QFileInfo::exists(path))
            return path;
    }
#ifdef Q_OS_WIN
    const QString fixed = QStringLiteral("C:/EDIABAS/Bin/") + fileName;
    if (QFileInfo::exists(fixed))
        return fixed;
#endif
    return {};
}

QString BmwEdiabasConfig::iniPath() const
{
    const QString beside = fileBesideLoadedDll(QStringLiteral("ediabas.ini"));
    // The copy beside the loaded library wins over the configured directory.
    return beside.isEmpty() ? fileInConfigDir(QStringLiteral("ediabas.ini")) : beside;
}

QString BmwEdiabasConfig::obdIniPath() const
{
    const QString ini = iniPath();
    // obd.ini is first sought beside the ediabas.ini in use, so both files come from one folder
    // when possible.
    if (!ini.isEmpty()) {
        const QString path = QFileInfo(ini).absolutePath() + QStringLiteral("/obd.ini");
        if (QFileInfo::exists(path))
            return path;
    }
    const QString beside = fileBesideLoadedDll(QStringLiteral("obd.ini"));
    return beside.isEmpty() ? fileInConfigDir(QStringLiteral("obd.ini")) : beside;
}

bool BmwEdiabasConfig::isAvailable() const
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    // Short-circuit order means iniPath, which touches the disk, runs only for a loaded BMW
    // implementation.
    return info.loaded && info.implementation == EdiabasLoader::Bmw && !iniPath().isEmpty();
}

QString BmwEdiabasConfig::readInterface() const
{
    return readIniValue(iniPath(), [](const QStringList &lines, const ConfigFileText &) {
        const int i = findIniKey(lines, QStringLiteral("Interface"));
        return i < 0 ? QString() : valueOf(lines[i]);
    });
}

QString BmwEdiabasConfig::readEcuPath() const
{
    return readIniValue(iniPath(), [](const QStringList &lines, const ConfigFileText &) {
        const int i = findIniKey(lines, QStringLiteral("EcuPath"));
        return i < 0 ? QString() : valueOf(lines[i]);
    });
}

QString BmwEdiabasConfig::currentObdSection() const
{
    const QString value = readInterface();
    // "STD:OBD" yields "OBD". The prefix is matched without case, and any other interface, empty
    // included, gives no section.
    if (!value.startsWith(QLatin1String("STD:"), Qt::CaseInsensitive))
        return {};
    return value.mid(4);
}

QStringList BmwEdiabasConfig::listObdSections() const
{
    const QString path = obdIniPath();
    if (path.isEmpty())
        return {};
    ConfigFileText file;
    if (!ConfigFileText::load(path, file))
        return {};
    QStringList names;
    // Every header line counts, in file order. The names are decoded so they match the text
    // findSectionLine compares against.
    for (const QString &line : file.lines()) {
        const QRegularExpressionMatch m = sectionNamePattern().match(line);
        if (m.hasMatch())
            names.append(file.decodeValue(m.captured(1)));
    }
    return names;
}

QString BmwEdiabasConfig::readObdPort(const QString &section) const
{
    return readIniValue(obdIniPath(), [&section](const QStringList &lines, const ConfigFileText &file) {
        return valueInSection(lines, section, QStringLiteral("Port"), &file);
    });
}

QString BmwEdiabasConfig::readHardware(const QString &section) const
{
    return readIniValue(obdIniPath(), [&section](const QStringList &lines, const ConfigFileText &file) {
        return valueInSection(lines, section, QStringLiteral("Hardware"), &file);
    });
}

bool BmwEdiabasConfig::writeInterface(const QString &value, QString *error)
{
    const QString path = iniPath();
    // Fails before loading when no ediabas.ini is found; the error then names the file.
    if (path.isEmpty())
        return ConfigFileText::setError(error, QStringLiteral("ediabas.ini not found"));
    // The value is checked before the file is read, so a rejected value leaves the file untouched.
    if (!ConfigFileText::checkValue(value, QStringLiteral("interface"), error))
        return false;
    ConfigFileText file;
    if (!ConfigFileText::load(path, file, error))
        return false;
    QString encoded;
    // encodeValue fails when the file's 8-bit code page cannot hold the value; nothing is written
    // then.
    if (!file.encodeValue(value, encoded))
        return ConfigFileText::setError(
            error, QStringLiteral("\"%1\" cannot be written in the character set of %2").arg(value, path));
    QStringList lines = file.lines();
    // The line end comes from the file, so an inserted line matches its neighbours.
    setIniKey(lines, QStringLiteral("Interface"), encoded, file.lineEnd());
    file.setLines(lines);
    return file.save(path, error);
}

bool BmwEdiabasConfig::writeObdPort(const QString &section, const QString &port, QString *error)
{
    const QString path = obdIniPath();
    if (path.isEmpty())
        return ConfigFileText::setError(error, QStringLiteral("obd.ini not found"));
    // The section name is checked too, because setKeyInSection may write it into a new header.
    if (!ConfigFileText::checkValue(port, QStringLiteral("port"), error) ||
        !ConfigFileText::checkValue(section, QStringLiteral("section name"), error))
        return false;
    ConfigFileText file;
    if (!ConfigFileText::load(path, file, error))
        return false;
    QString encodedPort, encodedSection;
    if (!file.encodeValue(port, encodedPort) || !file.encodeValue(section, encodedSection))
        return ConfigFileText::setError(
            error, QStringLiteral("\"%1\" cannot be written in the character set of %2").arg(port, path));
    QStringList lines = file.lines();
    setKeyInSection(lines, section, QStringLiteral("Port"), encodedPort, file.lineEnd(), &file);
    file.setLines(lines);
    return file.save(path, error);
}

bool BmwEdiabasConfig::isCommentLine(const QString &line)
{
    const QString t = line.trimmed();
    // Blank lines count as comments, so the searches skip them. ";" and "#" start a comment only
    // as the first non-blank character.
    return t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'));
}

int BmwEdiabasConfig::findTopLevelKey(const QStringList &lines, const QString &key)
{
    for (int i = 0; i < lines.size(); ++i) {
        if (isCommentLine(lines[i]))
            continue;
        // Top-level keys are only those before the first header. The search stops there, so a
        // same-named key inside a section is not found.
        if (isHeader(lines[i]))
            return -1;
        if (keyMatches(lines[i], key))
            return i;
    }
    return -1;
}

QString BmwEdiabasConfig::topLevelValue(const QStringList &lines, const QString &key)
{
    const int i = findTopLevelKey(lines, key);
    return i < 0 ? QString() : valueOf(lines[i]);
}

void BmwEdiabasConfig::setTopLevelKey(QStringList &lines, const QString &key, const QString &value,
                                      const QString &lineEnd)
{
    const QString text = key + QLatin1Char('=') + value;
    const int i = findTopLevelKey(lines, key);
    if (i >= 0) {
        lines[i] = replacedLine(lines[i], text);
        return;
    }
    // A new top-level key goes right before the first header, so it stays outside every section.
    for (int h = 0; h < lines.size(); ++h)
        if (isHeader(lines[h])) {
            insertLine(lines, h, text, lineEnd);
            return;
        }
    insertLine(lines, lineCount(lines), text, lineEnd);
}

int BmwEdiabasConfig::findSectionLine(const QStringList &lines, const QString &section,
                                      const ConfigFileText *file)
{
    // The header is built from the untrimmed name and compared without case against each trimmed,
    // decoded line. "[com1]" matches section "COM1"; "[ COM1 ]" does not.
    const QString header = QLatin1Char('[') + section + QLatin1Char(']');
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = file ? file->decodeValue(lines[i]) : lines[i];
        if (line.trimmed().compare(header, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int BmwEdiabasConfig::findKeyInSection(const QStringList &lines, const QString &section, const QString &key,
                                       const ConfigFileText *file)
{
    const int header = findSectionLine(lines, section, file);
    if (header < 0)
        return -1;
    // The header test comes before the comment test and ends the scan, so only this section's keys
    // are found.
    for (int i = header + 1; i < lines.size(); ++i) {
        if (isHeader(lines[i]))
            return -1;
        if (isCommentLine(lines[i]))
            continue;
        if (keyMatches(lines[i], key))
            return i;
    }
    return -1;
}

QString BmwEdiabasConfig::valueInSection(const QStringList &lines, const QString &section, const QString &key,
                                         const ConfigFileText *file)
{
    const int i = findKeyInSection(lines, section, key, file);
    return i < 0 ? QString() : valueOf(lines[i]);
}

void BmwEdiabasConfig::setKeyInSection(QStringList &lines, const QString &section, const QString &key,
                                       const QString &value, const QString &lineEnd,
                                       const ConfigFileText *file)
{
    const QString text = key + QLatin1Char('=') + value;
    const int i = findKeyInSection(lines, section, key, file);
    if (i >= 0) {
        lines[i] = replacedLine(lines[i], text);
        return;
    }
    // When the section exists but lacks the key, the key becomes the section's first line, right
    // after its header.
    const int header = findSectionLine(lines, section, file);
    if (header >= 0) {
        insertLine(lines, header + 1, text, lineEnd);
        return;
    }
    const int count = lineCount(lines);
    // Before a new section at the end, a blank line is added unless the last line is already
    // blank.
    if (count > 0 && !lines[count - 1].trimmed().isEmpty())
        insertLine(lines, count, QString(), lineEnd);
    QString name = section;
    // The header is written in the file's encoding; without a file the name goes in as given.
    if (file)
        file->encodeValue(section, name);
    // Each insert goes at lineCount, which grows after every insert, so the blank line, header and
    // key come out in that order.
    insertLine(lines, lineCount(lines), QLatin1Char('[') + name + QLatin1Char(']'), lineEnd);
    insertLine(lines, lineCount(lines), text, lineEnd);
}

namespace {
// The [Configuration] header of ediabas.ini, also written with blanks inside the brackets.
int findConfigurationSection(const QStringList &lines)
{
    // Unlike findSectionLine, this allows blanks inside the brackets, and \s*$ also accepts a
    // trailing CR.
    static const QRegularExpression re(QStringLiteral(R"(^\s*\[\s*Configuration\s*\]\s*$)"),
                                       QRegularExpression::CaseInsensitiveOption);
    for (int i = 0; i < lines.size(); ++i)
        if (re.match(lines[i]).hasMatch())
            return i;
    return -1;
}
} // namespace

int BmwEdiabasConfig::findIniKey(const QStringList &lines, const QString &key)
{
    // A top-level key wins over one inside [Configuration].
    const int top = findTopLevelKey(lines, key);
    if (top >= 0)
        return top;
    const int header = findConfigurationSection(lines);
    if (header < 0)
        return -1;
    // Only the lines up to the next header belong to [Configuration].
    for (int i = header + 1; i < lines.size() && !isHeader(lines[i]); ++i)
        if (!isCommentLine(lines[i]) && keyMatches(lines[i], key))
            return i;
    return -1;
}

void BmwEdiabasConfig::setIniKey(QStringList &lines, const QString &key, const QString &value,
                                 const QString &lineEnd)
{
    const QString text = key + QLatin1Char('=') + value;
    const int i = findIniKey(lines, key);
    if (i >= 0) {
        lines[i] = replacedLine(lines[i], text);
        return;
    }
    const int config = findConfigurationSection(lines);
    if (config < 0) {
        // With no [Configuration] section, setTopLevelKey searches again, finds nothing and
        // inserts before the first header or at the end.
        setTopLevelKey(lines, key, value, lineEnd);
        return;
    }
    // Behind the section's last line that is not blank.
    int insertAt = config + 1;
    // Example: header at 3, keys at 4 and 5, a blank at 6, next header at 7. insertAt ends at 6,
    // so the key follows the last key and trailing blanks stay before the next section.
    for (int j = config + 1; j < lines.size() && !isHeader(lines[j]); ++j)
        if (!lines[j].trimmed().isEmpty())
            insertAt = j + 1;
    insertLine(lines, insertAt, text, lineEnd);
}

void BmwEdiabasConfig::setKeyAnywhere(QStringList &lines, const QString &key, const QString &value,
                                      const QString &lineEnd)
{
    // Unlike findIniKey, this matches the key inside any section, taking the first one in file
    // order.
    for (int i = 0; i < lines.size(); ++i)
        if (!isCommentLine(lines[i]) && !isHeader(lines[i]) && keyMatches(lines[i], key)) {
            lines[i] = replacedLine(lines[i], key + QLatin1Char('=') + value);
            return;
        }
    setIniKey(lines, key, value, lineEnd);
}
