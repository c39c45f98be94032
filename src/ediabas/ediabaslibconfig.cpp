#include "ediabaslibconfig.h"

#include "ediabas/configfiletext.h"
#include "ediabas/ediabasloader.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QRegularExpression &addElementPattern()
{
    static const QRegularExpression re(
        QStringLiteral(R"re(<add\s+key\s*=\s*"([^"]+)"\s+value\s*=\s*"([^"]*)"\s*/?>)re"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

} // namespace

QString EdiabasLibConfig::configPath() const
{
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
    if (name.isNull())
        return ConfigFileText::setError(error, QStringLiteral("Unknown interface type"));
    return writeKey(QStringLiteral("Interface"), name, error);
}

bool EdiabasLibConfig::setObdComPort(const QString &port, QString *error)
{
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
    ConfigFileText file;
    if (!ConfigFileText::load(path, file, error))
        return false;
    QString text = file.byteView();
    if (!writeValue(text, key, value, error))
        return false;
    file.setByteView(text);
    return file.save(path, error);
}

QString EdiabasLibConfig::findAddElement(const QString &text, const QString &key, qsizetype *start,
                                         qsizetype *end)
{
    for (auto it = addElementPattern().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (ConfigFileText::isInsideXmlComment(text, m.capturedStart()))
            continue;
        if (m.captured(1).compare(key, Qt::CaseInsensitive) != 0)
            continue;
        if (start)
            *start = m.capturedStart();
        if (end)
            *end = m.capturedEnd();
        return m.captured(2);
    }
    return {};
}

bool EdiabasLibConfig::writeValue(QString &text, const QString &key, const QString &value, QString *error)
{
    qsizetype start = -1, end = -1;
    findAddElement(text, key, &start, &end);

    if (value.isNull()) {
        if (start < 0)
            return true;
        const qsizetype lineStart = text.lastIndexOf(QLatin1Char('\n'), start - 1) + 1;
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

    const QString element =
        QStringLiteral("<add key=\"%1\" value=\"%2\"/>")
            .arg(ConfigFileText::xmlAttributeEscape(key), ConfigFileText::xmlAttributeEscape(value));
    if (start >= 0) {
        text.replace(start, end - start, element);
        return true;
    }

    // A new element goes behind the first <appSettings> that is not commented out: one inside a
    // comment would take the element with it and EdiabasLib would never see it.
    static const QRegularExpression appSettings(QStringLiteral(R"(<appSettings\s*>)"),
                                                QRegularExpression::CaseInsensitiveOption);
    for (auto it = appSettings.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (ConfigFileText::isInsideXmlComment(text, m.capturedStart()))
            continue;
        text.insert(m.capturedEnd(),
                    ConfigFileText::lineEndOf(text) + QString(8, QLatin1Char(' ')) + element);
        return true;
    }
    return ConfigFileText::setError(error, QStringLiteral("EdiabasLib.config has no <appSettings> element"));
}
