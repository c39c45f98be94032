/*
 * Reads and edits the <add key=... value=...> entries of the EdiabasLib.config file that sits
 * beside the mapped api64.dll. Every read and write first asks the loader which library is mapped
 * and derives the file path from it, then loads the file through ConfigFileText; nothing is kept
 * between calls. Lookups go through locate, which walks the text with QXmlStreamReader and turns
 * the reader's offsets into character positions. writeValue uses those positions to change only
 * the affected characters. writeKey runs load, writeValue, setByteView and save in that order.
 */
#include "ediabaslibconfig.h"

#include "ediabas/configfiletext.h"
#include "ediabas/ediabasloader.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

struct Attribute
{
    QString name;
    // Index of the first character inside the quotes; valueEnd is one past the last, so an empty
    // value has valueStart equal to valueEnd.
    qsizetype valueStart = -1;
    qsizetype valueEnd = -1;
    // The quote character around the value, read from the text just before valueStart; writeValue
    // uses it to decide whether apostrophes must be escaped.
    QChar quote;
};

// The attributes of a well-formed start tag, with the positions of their raw values.
QList<Attribute> attributesOf(const QString &text, qsizetype tagStart, qsizetype tagEnd)
{
    static const QRegularExpression attribute(
        QStringLiteral(R"re(\s+([^\s=/>]+)\s*=\s*(?:"([^"]*)"|'([^']*)'))re"));
    QList<Attribute> found;
    // Skips the element name, from just after "<" up to the first space, "/" or ">".
    qsizetype pos = tagStart + 1;
    while (pos < tagEnd && !text.at(pos).isSpace() && text.at(pos) != QLatin1Char('/') &&
           text.at(pos) != QLatin1Char('>'))
        ++pos;
    while (pos < tagEnd) {
        // The match is anchored at pos, so the loop stops at the first thing that is not a
        // name="value" pair, such as the closing "/>" or ">"; a match that reaches beyond tagEnd
        // is rejected as well.
        const QRegularExpressionMatch m = attribute.match(text, pos, QRegularExpression::NormalMatch,
                                                          QRegularExpression::AnchorAtOffsetMatchOption);
        if (!m.hasMatch() || m.capturedEnd() > tagEnd)
            break;
        // Group 2 holds a double-quoted value and group 3 a single-quoted one; only one of them
        // takes part in a match, and the other reports start -1.
        const int group = m.capturedStart(2) >= 0 ? 2 : 3;
        found.append({m.captured(1), m.capturedStart(group), m.capturedEnd(group),
                      text.at(m.capturedStart(group) - 1)});
        pos = m.capturedEnd();
    }
    return found;
}

// Where the element of a key stands in the text, found by an XML reader: the attributes may come
// in any order and with either quote, and commented-out elements are not seen.
struct Located
{
    qsizetype start = -1; // the element, from its "<" to the end of its end tag
    qsizetype end = -1;
    qsizetype tagEnd = -1;         // end of its start tag
    Attribute value;               // valueStart -1 when the element has no value attribute
    qsizetype appSettingsEnd = -1; // behind the first <appSettings> start tag that has content
    QString xmlError;              // the text is not well-formed from this point on
};

// Stops at the first element whose key matches, so later elements with the same key are never
// seen. openAdd is 1 while the reader is inside the matched element, and the EndElement that
// brings it back to 0 marks the element's end.
Located locate(const QString &text, const QString &key)
{
    Located found;
    QXmlStreamReader xml(text);
    int openAdd = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // After a StartElement this offset lies just behind the tag's ">", so it serves as tagEnd.
        // After an EndElement it lies behind the end tag; for <add .../> that is the same place as
        // the end of the start tag.
        const qsizetype offset = xml.characterOffset();
        if (token == QXmlStreamReader::EndElement && openAdd > 0 && --openAdd == 0) {
            found.end = offset;
            return found;
        }
        if (token != QXmlStreamReader::StartElement || openAdd > 0)
            continue;
        const QString name = xml.name().toString();
        // Searching back from the tag's last character finds the tag's own "<", because a
        // well-formed attribute value cannot hold a raw "<".
        const qsizetype tagStart = text.lastIndexOf(QLatin1Char('<'), offset - 1);
        // A self-closing <appSettings/> is passed over, because a new element cannot be inserted
        // inside it.
        if (found.appSettingsEnd < 0 &&
            name.compare(QLatin1String("appSettings"), Qt::CaseInsensitive) == 0 &&
            !text.mid(tagStart, offset - tagStart).endsWith(QLatin1String("/>")))
            found.appSettingsEnd = offset;
        if (name.compare(QLatin1String("add"), Qt::CaseInsensitive) != 0)
            continue;
        const QList<Attribute> attributes = attributesOf(text, tagStart, offset);
        bool isKey = false;
        for (const Attribute &a : attributes) {
            if (a.name.compare(QLatin1String("key"), Qt::CaseInsensitive) == 0) {
                // Only the first key attribute counts. Its value is compared after decoding, so
                // entities written in the file still match the plain key name.
                isKey =
                    ConfigFileText::xmlAttributeUnescape(text.mid(a.valueStart, a.valueEnd - a.valueStart))
                        .compare(key, Qt::CaseInsensitive) == 0;
                break;
            }
        }
        if (!isKey)
            continue;
        found.start = tagStart;
        found.tagEnd = offset;
        for (const Attribute &a : attributes) {
            if (a.name.compare(QLatin1String("value"), Qt::CaseInsensitive) == 0) {
                found.value = a;
                break;
            }
        }
        openAdd = 1; // the element ends with its end tag (at once for <add .../>)
    }
    // The reader ends with an error only when the text stops being well-formed; found.start may
    // already be set if the matching element came before that point.
    if (xml.hasError()) {
        found.xmlError = QStringLiteral("%1 at line %2, column %3")
                             .arg(xml.errorString())
                             .arg(xml.lineNumber())
                             .arg(xml.columnNumber());
        if (openAdd > 0) // cut inside the element: keep its start tag only
            found.end = found.tagEnd;
    }
    return found;
}

} // namespace

QString EdiabasLibConfig::configPath() const
{
    // Checks only that some library is mapped, not its implementation or whether the file exists;
    // callers learn about a missing file when loading it fails.
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    if (!info.loaded)
        return {};
    return QFileInfo(info.path).absolutePath() + QStringLiteral("/EdiabasLib.config");
}

bool EdiabasLibConfig::isAvailable() const
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    return info.loaded && info.implementation == EdiabasLoader::EdiabasLib &&
           QFileInfo::exists(QFileInfo(info.path).absolutePath() + QStringLiteral("/EdiabasLib.config"));
}

QString EdiabasLibConfig::readValue(const QString &key) const
{
    // Returns empty when no library is mapped, the file cannot be loaded, no element has the key,
    // or the element has no value attribute. The element is searched in the decoded text, and the
    // raw value is unescaped afterwards.
    const QString path = configPath();
    if (path.isEmpty())
        return {};
    ConfigFileText file;
    if (!ConfigFileText::load(path, file))
        return {};
    return ConfigFileText::xmlAttributeUnescape(findAddElement(file.decoded(), key));
}

EdiabasLibConfig::InterfaceType EdiabasLibConfig::typeOf(const QString &value)
{
    // Compared without regard to case, so "enet" counts as Enet. Surrounding spaces are not
    // trimmed, so " ENET" is Unknown.
    if (value.compare(QLatin1String("STD:OBD"), Qt::CaseInsensitive) == 0)
        return StdObd;
    if (value.compare(QLatin1String("ENET"), Qt::CaseInsensitive) == 0)
        return Enet;
    return Unknown;
}

EdiabasLibConfig::InterfaceType EdiabasLibConfig::interfaceType() const
{
    return typeOf(readValue(QStringLiteral("Interface")));
}

QString EdiabasLibConfig::interfaceName() const
{
    const QString value = readValue(QStringLiteral("Interface"));
    const QString name = interfaceTypeName(typeOf(value));
    // interfaceTypeName gives a null text for Unknown, so an unknown stored value is shown as
    // written. A stored "enet" is shown as "ENET", while "BLUETOOTH" is shown unchanged.
    return name.isNull() ? value : name;
}

QString EdiabasLibConfig::obdComPort() const
{
    return readValue(QStringLiteral("ObdComPort"));
}

QString EdiabasLibConfig::enetRemoteHost() const
{
    return readValue(QStringLiteral("EnetRemoteHost"));
}

QString EdiabasLibConfig::interfaceTypeName(int type)
{
    switch (type) {
    case StdObd:
        return QStringLiteral("STD:OBD");
    case Enet:
        return QStringLiteral("ENET");
    default:
        return QString();
    }
}

bool EdiabasLibConfig::setInterface(int type, QString *error)
{
    const QString name = interfaceTypeName(type);
    // A null name marks an unknown type. It must be caught here, because writeKey treats a null
    // value as a request to remove the key.
    if (name.isNull())
        return ConfigFileText::setError(error, QStringLiteral("Unknown interface type"));
    return writeKey(QStringLiteral("Interface"), name, error);
}

bool EdiabasLibConfig::setObdComPort(const QString &port, QString *error)
{
    // Checked here so that the error message names the port rather than a generic value.
    if (!ConfigFileText::checkValue(port, QStringLiteral("port"), error))
        return false;
    return writeKey(QStringLiteral("ObdComPort"), port, error);
}

bool EdiabasLibConfig::setEnetRemoteHost(const QString &host, QString *error)
{
    if (!ConfigFileText::checkValue(host, QStringLiteral("host"), error))
        return false;
    return writeKey(QStringLiteral("EnetRemoteHost"), host, error);
}

bool EdiabasLibConfig::writeKey(const QString &key, const QString &value, QString *error)
{
    const QString path = configPath();
    if (path.isEmpty())
        return ConfigFileText::setError(
            error,
            QStringLiteral(
                "EdiabasLib is not the currently-loaded implementation, or its config file is missing"));
    // Values go into one line of the file: nothing may open a new line or element.
    if (!value.isNull() && !ConfigFileText::checkValue(value, QStringLiteral("value"), error))
        return false;
    // A null value skips the check above and reaches writeValue as a removal.
    ConfigFileText file;
    if (!ConfigFileText::load(path, file, error))
        return false;
    // locate also runs on this byte view, so the positions it yields index the same text that is
    // set back before save.
    QString text = file.byteView();
    if (!writeValue(text, key, value, error))
        return false;
    file.setByteView(text);
    return file.save(path, error);
}

QString EdiabasLibConfig::findAddElement(const QString &text, const QString &key, qsizetype *start,
                                         qsizetype *end)
{
    // start and end are written whenever an element is found, even when it has no value attribute
    // and the result is empty. Only through them can a caller tell a missing element from a
    // missing value.
    const Located found = locate(text, key);
    if (found.start < 0)
        return {};
    if (start)
        *start = found.start;
    if (end)
        *end = found.end;
    if (found.value.valueStart < 0)
        return {};
    return text.mid(found.value.valueStart, found.value.valueEnd - found.value.valueStart);
}

bool EdiabasLibConfig::writeValue(QString &text, const QString &key, const QString &value, QString *error)
{
    // A non-null value has three outcomes: the existing value is replaced, a value attribute is
    // added to an element that has none, or a new element is inserted. A null value removes the
    // element.
    const Located found = locate(text, key);
    // An element of the key may stand after the point the file stops being XML: adding one could
    // give the file two.
    if (found.start < 0 && !found.xmlError.isEmpty())
        return ConfigFileText::setError(
            error, QStringLiteral("EdiabasLib.config is not valid XML (%1); nothing was changed")
                       .arg(found.xmlError));

    if (value.isNull()) {
        // Removing a key that is not present succeeds and changes nothing.
        if (found.start < 0)
            return true;
        const qsizetype start = found.start;
        const qsizetype end = found.end;
        // When the element has its line to itself, with only blanks before and after it, the whole
        // line is removed together with its newline; otherwise only the element's characters are
        // cut. In "  <add key="A" value="1"/>\r\n" the "\r" counts as blank, so the line and its
        // "\r\n" both go. lastIndexOf returns -1 when there is no earlier newline, which makes
        // lineStart 0.
        const qsizetype lineStart = start > 0 ? text.lastIndexOf(QLatin1Char('\n'), start - 1) + 1 : 0;
        qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), end);
        const bool hasNewLine = lineEnd >= 0;
        if (!hasNewLine)
            lineEnd = text.size();
        if (isBlank(text.mid(lineStart, start - lineStart)) && isBlank(text.mid(end, lineEnd - end)))
            text.remove(lineStart, lineEnd - lineStart + (hasNewLine ? 1 : 0));
        else
            text.remove(start, end - start);
        return true;
    }

    QString escaped = ConfigFileText::xmlAttributeEscape(value);
    if (found.start >= 0 && found.value.valueStart >= 0) {
        // Only the value's own characters change; spacing, quotes and attribute order stay.
        if (found.value.quote == QLatin1Char('\''))
            escaped.replace(QLatin1Char('\''), QLatin1String("&apos;"));
        // Apostrophes were escaped above only in single-quoted values, where a raw one would end
        // the value early.
        text.replace(found.value.valueStart, found.value.valueEnd - found.value.valueStart, escaped);
        return true;
    }
    if (found.start >= 0) {
        // An element without a value attribute gets one at the end of its start tag.
        const qsizetype at =
            text.at(found.tagEnd - 2) == QLatin1Char('/') ? found.tagEnd - 2 : found.tagEnd - 1;
        // tagEnd lies just behind ">", so for a self-closing tag tagEnd-2 is the "/". In <add
        // key="X"/> the text goes in before "/>", giving <add key="X" value="v"/>; in any other
        // tag it goes in before ">".
        text.insert(at, QStringLiteral(" value=\"%1\"").arg(escaped));
        return true;
    }
    // The key is escaped as well, since it is written into an attribute.
    const QString element = QStringLiteral("<add key=\"%1\" value=\"%2\"/>")
                                .arg(ConfigFileText::xmlAttributeEscape(key), escaped);
    if (found.appSettingsEnd >= 0) {
        // The element goes right behind the <appSettings> start tag, so it becomes the first
        // entry. It is placed on a new line that uses the file's own line ending and is indented
        // by eight spaces.
        text.insert(found.appSettingsEnd,
                    ConfigFileText::lineEndOf(text) + QString(8, QLatin1Char(' ')) + element);
        return true;
    }
    // Reached when no <appSettings> start tag with content exists; a self-closing one does not
    // count.
    return ConfigFileText::setError(error, QStringLiteral("EdiabasLib.config has no <appSettings> element"));
}
