#include "ediabasapidetect.h"

#include "base/klog.h"
#include "ediabas/ediabasloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace EdiabasApiDetect {

namespace {

struct RegistryRow
{
    const char *details;
    const char *subKey;
    const char *valueName;
    const char *fallbackValueName;
};

const RegistryRow kRegistryRows[] = {
    {"BMWGroup ISPI ediabas Path", "SOFTWARE/WOW6432Node/BMWGroup/ISPI/ediabas", "Path", nullptr},
    {"Softing EDIABAS Installdir", "SOFTWARE/WOW6432Node/Softing/EDIABAS", "Installdir", nullptr},
    {"BMWGroup legacy ediabas", "SOFTWARE/BMWGroup/ediabas", "Path", "Installdir"},
};

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

const QRegularExpression &ecuPathElementPattern()
{
    static const QRegularExpression re(
        QStringLiteral(R"re(<add\s+key\s*=\s*"EcuPath"\s+value\s*=\s*"([^"]*)"\s*/?>)re"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

void addLibrariesIn(QList<Candidate> &list, QSet<QString> &seen, const QString &folder, const QString &source,
                    const QString &details)
{
    for (const QString &name : EdiabasLoader::libraryFileNames())
        addCandidate(list, seen, folder + QLatin1Char('/') + name, source, details);
}

bool setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Values that would break the line or section structure of a configuration file are refused.
bool checkValue(const QString &value, QString *error)
{
    for (const QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QLatin1Char('[') || c == QLatin1Char(']'))
            return setError(error,
                            QStringLiteral("Invalid ECU path: line breaks, control characters, \"[\" and "
                                           "\"]\" are not allowed"));
    return true;
}

bool isValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString discard = decoder.decode(bytes);
    Q_UNUSED(discard);
    return !decoder.hasError();
}

bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

// EDIABAS reads its ini files in the ANSI code page; elsewhere an 8-bit file is taken as Latin-1.
QString fromEightBit(const QByteArray &bytes)
{
#ifdef Q_OS_WIN
    return QString::fromLocal8Bit(bytes);
#else
    return QString::fromLatin1(bytes);
#endif
}

QByteArray toEightBit(const QString &text)
{
#ifdef Q_OS_WIN
    return text.toLocal8Bit();
#else
    return text.toLatin1();
#endif
}

// Text of a configuration file: UTF-8 when it is valid UTF-8, else 8-bit.
QString decodeConfigText(const QByteArray &bytes)
{
    return isValidUtf8(bytes) ? QString::fromUtf8(bytes) : fromEightBit(bytes);
}

// The value in the encoding the file already uses; false when it cannot be represented there.
bool encodeLikeFile(const QByteArray &fileBytes, bool bom, const QString &value, QByteArray &out)
{
    const QByteArray utf8 = value.toUtf8();
    if (isAscii(utf8)) {
        out = utf8;
        return true;
    }
    if (bom || (!isAscii(fileBytes) && isValidUtf8(fileBytes))) {
        out = utf8;
        return true;
    }
    out = toEightBit(value);
    return fromEightBit(out) == value;
}

// Lines with their own line ends ("\r\n", "\n" or none for the last one).
QList<QByteArray> splitLinesKeepingEnds(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', start);
        const qsizetype end = nl < 0 ? bytes.size() : nl + 1;
        lines.append(bytes.mid(start, end - start));
        start = end;
    }
    return lines;
}

QByteArray lineEnding(const QByteArray &line)
{
    if (line.endsWith("\r\n"))
        return QByteArrayLiteral("\r\n");
    if (line.endsWith('\n'))
        return QByteArrayLiteral("\n");
    return {};
}

QByteArray withoutEnding(const QByteArray &line)
{
    return line.left(line.size() - lineEnding(line).size());
}

// The file's own line end: that of its first line, CR LF when it has none (Windows files).
QByteArray fileLineEnding(const QByteArray &bytes)
{
    const qsizetype nl = bytes.indexOf('\n');
    if (nl < 0)
        return QByteArrayLiteral("\r\n");
    return nl > 0 && bytes[nl - 1] == '\r' ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

bool readWholeFile(const QString &file, QByteArray &bytes, QString *error)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return setError(error, QStringLiteral("Cannot read %1: %2").arg(file, f.errorString()));
    bytes = f.readAll();
    return true;
}

// Replaces the file through a temporary file, so a failed write leaves the old one intact.
bool saveWholeFile(const QString &file, const QByteArray &bytes, QString *error)
{
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        return setError(error, QStringLiteral("Cannot write %1: %2").arg(file, f.errorString()));
    return true;
}

// Escapes for a double-quoted XML attribute. Non-ASCII characters become character references, so the
// value reads back the same whatever encoding the file declares.
QString xmlAttributeEscape(const QString &value)
{
    QString out;
    for (const char32_t c : value.toUcs4()) {
        switch (c) {
        case U'&':
            out += QStringLiteral("&amp;");
            break;
        case U'<':
            out += QStringLiteral("&lt;");
            break;
        case U'>':
            out += QStringLiteral("&gt;");
            break;
        case U'"':
            out += QStringLiteral("&quot;");
            break;
        default:
            if (c >= 0x7F)
                out += QStringLiteral("&#x%1;").arg(QString::number(quint32(c), 16).toUpper());
            else
                out += QChar(char16_t(c));
        }
    }
    return out;
}

} // namespace

// Decodes the five predefined entities and character references; anything else stays as written.
QString xmlAttributeUnescape(const QString &value)
{
    static const QRegularExpression entity(
        QStringLiteral("&(#x[0-9A-Fa-f]{1,6}|#[0-9]{1,7}|lt|gt|amp|quot|apos);"));
    QString out;
    qsizetype last = 0;
    for (auto it = entity.globalMatch(value); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += value.mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        QString replacement;
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const uint code = name.startsWith(QLatin1String("#x")) ? name.mid(2).toUInt(&ok, 16)
                                                                   : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                const char32_t c = char32_t(code);
                replacement = QString::fromUcs4(&c, 1);
            } else {
                replacement = m.captured(0);
            }
        } else {
            static const QHash<QString, QString> named = {{QStringLiteral("lt"), QStringLiteral("<")},
                                                          {QStringLiteral("gt"), QStringLiteral(">")},
                                                          {QStringLiteral("amp"), QStringLiteral("&")},
                                                          {QStringLiteral("quot"), QStringLiteral("\"")},
                                                          {QStringLiteral("apos"), QStringLiteral("'")}};
            replacement = named.value(name);
        }
        out += replacement;
        last = m.capturedEnd();
    }
    out += value.mid(last);
    return out;
}

namespace {

// The first match of the pattern that does not stand inside an XML comment.
QRegularExpressionMatch firstMatchOutsideComments(const QRegularExpression &re, const QString &text)
{
    for (auto it = re.globalMatch(text); it.hasNext();) {
        QRegularExpressionMatch m = it.next();
        if (!isInsideXmlComment(text, m.capturedStart()))
            return m;
    }
    return {};
}

QString absoluteNative(const QString &base, const QString &value)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir(base).absoluteFilePath(value)));
}

} // namespace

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
    const QFileInfo fi(filePath);
    if (!fi.exists() || !fi.isFile())
        return;
    QString resolved = fi.canonicalFilePath();
    if (resolved.isEmpty())
        resolved = fi.absoluteFilePath();
    const QString native = QDir::toNativeSeparators(resolved);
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

QList<Candidate> detectApi64Candidates(const Places &places)
{
    KLOG_DEBUG("ediabas", "detectApi64Candidates: starting scan");
    QList<Candidate> list;
    QSet<QString> seen;

    if (places.readHklm) {
        for (const RegistryRow &row : kRegistryRows) {
            const QString subKey = QString::fromLatin1(row.subKey);
            QString folder = places.readHklm(subKey, QString::fromLatin1(row.valueName));
            if (folder.isEmpty() && row.fallbackValueName)
                folder = places.readHklm(subKey, QString::fromLatin1(row.fallbackValueName));
            if (folder.isEmpty())
                continue;
            const QString details = QString::fromLatin1(row.details);
            addLibrariesIn(list, seen, folder + QStringLiteral("/Bin"), QStringLiteral("registry"), details);
            addLibrariesIn(list, seen, folder, QStringLiteral("registry"), details);
        }
    }

    // ".." is resolved by name, as Windows does, so the variable's own folder need not exist.
    if (!places.configDir.isEmpty())
        addLibrariesIn(list, seen,
                       QDir::cleanPath(QDir(places.configDir).absoluteFilePath(QStringLiteral("../Bin"))),
                       QStringLiteral("environment"), QStringLiteral("EDIABAS_CONFIG_DIR"));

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
        return a.path < b.path;
    });

    KLOG_DEBUG("ediabas", "detectApi64Candidates: found %d candidate(s)", int(list.size()));
    for (const Candidate &c : list)
        KLOG_DEBUG("ediabas", "  candidate: %s [source=%s, details=%s, bmw=%s]", qUtf8Printable(c.path),
                   qUtf8Printable(c.source), qUtf8Printable(c.details), c.bmw ? "yes" : "no");
    return list;
}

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
    const QString text = QString::fromUtf8(f.readAll());
    const QRegularExpressionMatch m = firstMatchOutsideComments(ecuPathElementPattern(), text);
    if (!m.hasMatch()) {
        KLOG_DEBUG("ediabas", "readEcuPathFromEdiabasLibConfig: no EcuPath key found");
        return {};
    }
    const QString value = xmlAttributeUnescape(m.captured(1)).trimmed();
    if (value.isEmpty())
        return {};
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
    QByteArray bytes = f.readAll();
    if (bytes.startsWith(kUtf8Bom))
        bytes.remove(0, kUtf8Bom.size());
    const QString text = decodeConfigText(bytes);

    QString value;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char('[')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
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

bool writeEcuPathForLoadedDll(const QString &ecuPath, QString *error)
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    if (!info.loaded)
        return setError(error, QStringLiteral("No api64.dll currently loaded"));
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
    const qsizetype open = text.lastIndexOf(QLatin1String("<!--"), position);
    if (open < 0)
        return false;
    const qsizetype close = text.indexOf(QLatin1String("-->"), open + 4);
    return close > position;
}

bool writeEcuPathToEdiabasLibConfig(const QString &file, const QString &ecuPath, QString *error)
{
    if (!checkValue(ecuPath, error))
        return false;
    if (!QFileInfo(file).isFile())
        return setError(error, QStringLiteral("EdiabasLib.config not found: %1").arg(file));
    QByteArray bytes;
    if (!readWholeFile(file, bytes, error))
        return false;

    // Latin-1 maps every byte to one character, so match positions are byte offsets and every byte
    // outside the edit is written back untouched.
    const QString text = QString::fromLatin1(bytes);
    const QByteArray element =
        QStringLiteral("<add key=\"EcuPath\" value=\"%1\"/>").arg(xmlAttributeEscape(ecuPath)).toLatin1();

    const QRegularExpressionMatch existing = firstMatchOutsideComments(ecuPathElementPattern(), text);
    if (existing.hasMatch()) {
        bytes.replace(existing.capturedStart(), existing.capturedLength(), element);
    } else {
        static const QRegularExpression appSettings(QStringLiteral(R"(<appSettings\s*>)"),
                                                    QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch open = firstMatchOutsideComments(appSettings, text);
        if (!open.hasMatch())
            return setError(error, QStringLiteral("EdiabasLib.config has no <appSettings> element"));
        bytes.insert(open.capturedEnd(), fileLineEnding(bytes) + QByteArray(8, ' ') + element);
    }
    return saveWholeFile(file, bytes, error);
}

bool writeEcuPathToIni(const QString &file, const QString &ecuPath, QString *error)
{
    if (!checkValue(ecuPath, error))
        return false;
    if (!QFileInfo(file).isFile())
        return setError(error, QStringLiteral("ediabas.ini not found: %1").arg(file));
    QByteArray bytes;
    if (!readWholeFile(file, bytes, error))
        return false;
    const bool bom = bytes.startsWith(kUtf8Bom);
    if (bom)
        bytes.remove(0, kUtf8Bom.size());

    QByteArray value;
    if (!encodeLikeFile(bytes, bom, ecuPath, value))
        return setError(error,
                        QStringLiteral("The ECU path \"%1\" cannot be written in the character set of %2")
                            .arg(ecuPath, file));
    const QByteArray newLine = QByteArrayLiteral("EcuPath=") + value;
    const QByteArray eol = fileLineEnding(bytes);

    static const QRegularExpression keyLine(QStringLiteral(R"(^\s*EcuPath\s*=)"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression anyHeader(QStringLiteral(R"(^\s*\[)"));
    static const QRegularExpression configHeader(QStringLiteral(R"(^\s*\[\s*Configuration\s*\]\s*$)"),
                                                 QRegularExpression::CaseInsensitiveOption);

    QList<QByteArray> lines = splitLinesKeepingEnds(bytes);
    auto textOf = [&lines](qsizetype i) { return QString::fromLatin1(withoutEnding(lines[i])); };

    bool written = false;
    for (qsizetype i = 0; i < lines.size() && !written; ++i) {
        const QString text = textOf(i);
        const QString trimmed = text.trimmed();
        if (trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (keyLine.match(text).hasMatch()) {
            lines[i] = newLine + lineEnding(lines[i]);
            written = true;
        }
    }

    if (!written) {
        // A new key goes into [Configuration]; without that section it is a top-level key, before the
        // first section header (or at the end of a file without sections).
        qsizetype firstHeader = -1, config = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString text = textOf(i);
            if (!anyHeader.match(text).hasMatch())
                continue;
            if (firstHeader < 0)
                firstHeader = i;
            if (configHeader.match(text).hasMatch()) {
                config = i;
                break;
            }
        }
        qsizetype insertAt = lines.size();
        if (config >= 0) {
            insertAt = config + 1;
            for (qsizetype i = config + 1; i < lines.size() && !anyHeader.match(textOf(i)).hasMatch(); ++i)
                if (!textOf(i).trimmed().isEmpty())
                    insertAt = i + 1;
        } else if (firstHeader >= 0) {
            insertAt = firstHeader;
        }
        if (insertAt > 0 && lineEnding(lines[insertAt - 1]).isEmpty())
            lines[insertAt - 1] += eol;
        lines.insert(insertAt, newLine + eol);
    }

    QByteArray out = bom ? kUtf8Bom : QByteArray();
    for (const QByteArray &line : lines)
        out += line;
    return saveWholeFile(file, out, error);
}

} // namespace EdiabasApiDetect
