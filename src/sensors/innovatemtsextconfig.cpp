/*
 * Loads three XML files (device definitions, sensor definitions and per-device input
 * configurations) into maps that InnovateDataHandler queries, and rewrites the input configuration
 * file on request. load() clears everything and reads the files in that order, because input
 * entries are resolved against the sensor definitions. Each writer reads the current file as a
 * DOM, edits it, saves it through save() with QSaveFile and then emits inputConfigChanged;
 * failures go through fail(), which keeps the last message. Pointers returned by the lookups point
 * into the maps and are invalidated by the next load().
 */
#include "sensors/innovatemtsextconfig.h"
#include "base/configfiles.h"
#include "base/filewrite.h"
#include "base/klog.h"
#include "base/xmlguard.h"
#include "sensors/sensorconfigxml.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
constexpr const char *Cat = "innovate";

using SensorConfigXml::ReadResult;

// Wraps the shared reader with this file's messages; their placeholders take the path, the parser
// message, the line and the column.
ReadResult readDocument(const QString &path, QDomDocument &doc, QString *why)
{
    return SensorConfigXml::readDocument(path, doc, why, QStringLiteral("%1 does not exist"),
                                         QStringLiteral("%1 is not valid XML (line %3, column %4: %2)"));
}

// The text of a node taken by position; a comment or a missing node reads as empty.
QString textOf(const QDomNode &node)
{
    return node.toElement().text().trimmed();
}

int unitNumOf(const QDomElement &element)
{
    bool ok = false;
    const int value = element.attribute(QStringLiteral("unitNum")).trimmed().toInt(&ok);
    // A missing or non-numeric unitNum attribute gives UnitConverter::NoUnit.
    return ok ? value : UnitConverter::NoUnit;
}

// A positive input number, or 0.
int inputNumberOf(const QDomNode &input)
{
    bool ok = false;
    // The number is the text of the input's first child; "0", "-2" or "x" all give 0, which
    // callers treat as having no valid number.
    const int number = textOf(input.firstChild()).toInt(&ok);
    return ok && number > 0 ? number : 0;
}
} // namespace

InnovateMTSExtConfig::InnovateMTSExtConfig(QObject *parent) : QObject(parent), m_converter(this) {}

InnovateMTSExtConfig::~InnovateMTSExtConfig() = default;

InnovateMTSExtConfig *InnovateMTSExtConfig::instance()
{
    // Created on first call; every later call returns the same object.
    static auto *config = new InnovateMTSExtConfig;
    return config;
}

QString InnovateMTSExtConfig::deviceDefsPath() const
{
    return ConfigFiles::path(QString::fromLatin1(DeviceDefsName));
}

QString InnovateMTSExtConfig::sensorDefsPath() const
{
    return ConfigFiles::path(QString::fromLatin1(SensorDefsName));
}

QString InnovateMTSExtConfig::inputConfigsPath() const
{
    return ConfigFiles::path(QString::fromLatin1(InputConfigsName));
}

void InnovateMTSExtConfig::load()
{
    KLOG_DEBUG(Cat, ">ExtConfig::load()");
    // The maps are cleared here and again in each loader, so a file that fails to read leaves its
    // map empty rather than stale.
    m_deviceDefs.clear();
    m_sensorDefs.clear();
    m_inputConfigs.clear();
    // Order matters: loadInputConfigs looks functions up in the sensor definitions, so those must
    // already be loaded.
    loadDeviceDefs();
    loadSensorDefs();
    loadInputConfigs();
    KLOG_DEBUG(Cat, "<ExtConfig::load()");
}

void InnovateMTSExtConfig::loadDeviceDefs()
{
    KLOG_DEBUG(Cat, ">loadDeviceDefs");
    m_deviceDefs.clear();
    const QString path = deviceDefsPath();
    QDomDocument doc;
    QString why;
    if (readDocument(path, doc, &why) != ReadResult::Ok) {
        KLOG_ERROR(Cat, "device defs config:%s not found! (%s)", qUtf8Printable(path), qUtf8Printable(why));
        return;
    }
    KLOG_DEBUG(Cat, "root: %s", qUtf8Printable(doc.documentElement().tagName()));
    const QDomNodeList devs = doc.elementsByTagName(QStringLiteral("dev"));
    KLOG_DEBUG(Cat, "devs found: %d", int(devs.size()));
    for (int i = 0; i < devs.size(); ++i) {
        const QDomElement dev = devs.at(i).toElement();
        InnovateDeviceDef def;
        def.type = dev.attribute(QStringLiteral("type"));
        def.description = dev.attribute(QStringLiteral("description"));
        KLOG_DEBUG(Cat, "dev descr: %s", qUtf8Printable(def.description));
        // Channels by position: every child node counts, whatever its name.
        const QDomNodeList chans = dev.childNodes();
        KLOG_DEBUG(Cat, "chans found: %d", int(chans.size()));
        for (int c = 0; c < chans.size(); ++c) {
            // A non-element child, such as a comment, converts to a null element: it still takes a
            // channel number, with an empty default function and no functions.
            const QDomElement chan = chans.at(c).toElement();
            const int number = c + 1;
            // Channels are numbered from 1 in document order.
            def.defaultFunctions.insert(number, chan.attribute(QStringLiteral("defaultFunc")));
            KLOG_DEBUG(Cat, "chan: %s", qUtf8Printable(def.defaultFunctions.value(number)));
            QStringList names;
            if (!chan.isNull()) {
                const QDomNodeList funcs = chan.elementsByTagName(QStringLiteral("function"));
                KLOG_DEBUG(Cat, "  funcs found: %d", int(funcs.size()));
                for (int f = 0; f < funcs.size(); ++f) {
                    names.append(funcs.at(f).toElement().attribute(QStringLiteral("name")));
                    KLOG_DEBUG(Cat, "func: %s", qUtf8Printable(names.last()));
                }
            }
            def.functions.insert(number, names);
        }
        // Definitions are keyed by the dev element's type attribute, which deviceDef() matches
        // against the type strings the chain reports.
        m_deviceDefs.insert(def.type, def);
    }
    KLOG_DEBUG(Cat, "deviceDefs count: %d", int(m_deviceDefs.size()));
    KLOG_DEBUG(Cat, "<loadDeviceDefs");
}

void InnovateMTSExtConfig::loadSensorDefs()
{
    m_sensorDefs.clear();
    const QString path = sensorDefsPath();
    QDomDocument doc;
    QString why;
    if (readDocument(path, doc, &why) != ReadResult::Ok) {
        KLOG_ERROR(Cat, "defs config:%s not found! (%s)", qUtf8Printable(path), qUtf8Printable(why));
        return;
    }
    KLOG_DEBUG(Cat, "root: %s", qUtf8Printable(doc.documentElement().tagName()));
    const QDomNodeList blocks = doc.elementsByTagName(QStringLiteral("Configuration"));
    KLOG_DEBUG(Cat, "Configuration blocks found: %d", int(blocks.size()));
    for (int i = 0; i < blocks.size(); ++i) {
        // By position: name, unit (with its number), min, max.
        const QDomNodeList parts = blocks.at(i).childNodes();
        InnovateSensorDef def;
        // textOf on a missing position gives empty text, so a short block yields an empty name or
        // limits of 0.
        def.name = textOf(parts.at(0));
        const QDomElement unit = parts.at(1).toElement();
        def.unit = unit.text().trimmed();
        bool ok = false;
        const int num = unit.attribute(QStringLiteral("num")).trimmed().toInt(&ok);
        // A missing or non-numeric num attribute gives NoUnit.
        def.unitNum = ok ? num : UnitConverter::NoUnit;
        def.min = textOf(parts.at(2)).toFloat();
        def.max = textOf(parts.at(3)).toFloat();
        KLOG_DEBUG(Cat, "add sensor def:%s,%s,min:%f,max:%f", qUtf8Printable(def.name),
                   qUtf8Printable(def.unit), double(def.min), double(def.max));
        // Keyed by name, which is what input configs give as their function and what sensorDef()
        // looks up.
        m_sensorDefs.insert(def.name, def);
    }
}

void InnovateMTSExtConfig::loadInputConfigs()
{
    m_inputConfigs.clear();
    const QString path = inputConfigsPath();
    QDomDocument doc;
    QString why;
    const ReadResult read = readDocument(path, doc, &why);
    if (read != ReadResult::Ok) {
        // No file yet is normal: the data handler writes it when it meets the first device.
        if (read == ReadResult::Missing)
            KLOG_WARN(Cat, "input config: %s", qUtf8Printable(why));
        else
            KLOG_ERROR(Cat, "input config: %s", qUtf8Printable(why));
        return;
    }
    const QDomElement root = doc.documentElement();
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement block = node.toElement(); // a comment reads as a block without inputs
        InnovateDeviceInputs device;
        device.sensorPrefix = block.attribute(QStringLiteral("SensorPrefix"));
        device.devType = block.attribute(QStringLiteral("devType"));
        KLOG_DEBUG(Cat, "SensorPrefix:%s,devType:'%s'", qUtf8Printable(device.sensorPrefix),
                   qUtf8Printable(device.devType));
        KLOG_DEBUG(Cat, "ChildNodes:%d", int(node.childNodes().size()));
        // Each child of a block is one input: its first child carries the number, its second the
        // function name and the unitNum attribute.
        for (QDomNode input = node.firstChild(); !input.isNull(); input = input.nextSibling()) {
            const int number = inputNumberOf(input);
            // The lookup is positional, so the config must be the input's second child node.
            const QDomElement config = input.childNodes().at(1).toElement();
            const QString function = config.text().trimmed();
            if (number == 0) {
                KLOG_ERROR(Cat, "input without a valid number skipped (device:%s)",
                           qUtf8Printable(device.sensorPrefix));
                continue;
            }
            if (device.inputs.contains(number)) {
                // updateSensorConfig changes the first input of a number, so that one counts.
                KLOG_WARN(Cat, "input #%d of %s repeated; the first one is used", number,
                          qUtf8Printable(device.sensorPrefix));
                continue;
            }
            // An input whose function has no sensor definition is skipped and gives no result.
            const auto def = m_sensorDefs.constFind(function);
            if (def == m_sensorDefs.cend()) {
                KLOG_ERROR(Cat, "SensorConfig:%s not found!!(device:%s,type:'%s')", qUtf8Printable(function),
                           qUtf8Printable(device.sensorPrefix), qUtf8Printable(device.devType));
                continue;
            }
            // The input takes a copy of the sensor definition (name and limits), with the unit
            // replaced by the one chosen in the config.
            InnovateSensorDef chosen = def.value();
            chosen.unitNum = unitNumOf(config);
            chosen.unit = m_converter.unitName(chosen.unitNum);
            device.inputs.insert(number, chosen);
            KLOG_DEBUG(Cat, "Added device:%s, input#%d,SensorFunc:%s", qUtf8Printable(device.sensorPrefix),
                       number, qUtf8Printable(function));
        }
        // A block with no usable input is not stored, so hasInputConfig reports false for its
        // prefix.
        if (!device.inputs.isEmpty())
            m_inputConfigs.insert(device.sensorPrefix, device);
    }
}

const InnovateSensorDef *InnovateMTSExtConfig::sensorDef(const QString &name) const
{
    const auto it = m_sensorDefs.constFind(name);
    // The pointer stays valid only until the next load() clears the map.
    return it == m_sensorDefs.cend() ? nullptr : &it.value();
}

const InnovateDeviceInputs *InnovateMTSExtConfig::inputConfig(const QString &prefix) const
{
    const auto it = m_inputConfigs.constFind(prefix);
    return it == m_inputConfigs.cend() ? nullptr : &it.value();
}

InnovateDeviceDef *InnovateMTSExtConfig::deviceDef(const QString &type)
{
    const auto it = m_deviceDefs.find(type);
    // A non-const pointer into the map, under the same limit: the next load() invalidates it.
    return it == m_deviceDefs.end() ? nullptr : &it.value();
}

bool InnovateMTSExtConfig::hasInputConfig(const QString &prefix) const
{
    return m_inputConfigs.contains(prefix);
}

void InnovateMTSExtConfig::fail(const QString &text)
{
    // The message stays in m_lastError until the next successful save.
    m_lastError = text;
    KLOG_ERROR(Cat, "%s", qUtf8Printable(text));
}

bool InnovateMTSExtConfig::save(const QByteArray &xml)
{
    const QString path = inputConfigsPath();
    // What the reader would refuse is never written: every configuration would be lost to it.
    const QString problem = XmlGuard::writeProblem(xml, true);
    if (!problem.isEmpty()) {
        fail(tr("%1 %2; nothing was changed").arg(path, problem));
        return false;
    }
    // Creates the configuration directory when it does not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Unbuffered, so a full disk shows in the write and never reaches commit().
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered)) {
        fail(tr("can't open file error: %1 (%2)").arg(path, file.errorString()));
        return false;
    }
    // On a short write the QSaveFile is never committed, so the previous file stays as it was.
    const qint64 written = FileWrite::writeAll(file, xml);
    if (written != xml.size()) {
        fail(tr("Could not write %1: %2").arg(path, FileWrite::failure(file, written, xml.size())));
        return false;
    }
    // commit() is what replaces the target file; before it the old file is untouched.
    if (!file.commit()) {
        fail(tr("Could not write %1: %2").arg(path, file.errorString()));
        return false;
    }
    // A successful save clears the error left by an earlier failure.
    m_lastError.clear();
    return true;
}

bool InnovateMTSExtConfig::addNewConfig(const QString &name, const QString &type)
{
    KLOG_DEBUG(Cat, ">addNewConfig, name:%s", qUtf8Printable(name));
    // The name becomes an XML attribute value, so text that XmlGuard rejects is refused before
    // anything is read.
    if (const QString problem = XmlGuard::textProblem(name, tr("The sensor name")); !problem.isEmpty()) {
        fail(tr("%1; no configuration added").arg(problem));
        return false;
    }
    const InnovateDeviceDef *def = deviceDef(type);
    if (!def) {
        fail(tr("No device definition for type '%1' in %2").arg(type, deviceDefsPath()));
        return false;
    }
    QDomDocument doc;
    QString why;
    const ReadResult read = readDocument(inputConfigsPath(), doc, &why);
    if (read == ReadResult::Failed) {
        // Never replace a configuration we cannot read: the user's choices would be lost.
        fail(tr("%1 left unchanged; no configuration added for %2").arg(why, name));
        return false;
    }
    // No file yet: a new document is started with the XML declaration and an InputConfigs root.
    if (read == ReadResult::Missing) {
        KLOG_DEBUG(Cat, "can't open file error: %s", qUtf8Printable(why));
        doc = QDomDocument();
        doc.appendChild(doc.createProcessingInstruction(
            QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
        doc.appendChild(doc.createElement(QStringLiteral("InputConfigs")));
    }
    // With an existing file, the new block is appended after the blocks already there.
    QDomElement root = doc.documentElement();
    QDomElement block = doc.createElement(QStringLiteral("InputConfig"));
    block.setAttribute(QStringLiteral("SensorPrefix"), name);
    block.setAttribute(QStringLiteral("devType"), type);
    // Inputs are numbered from 1 in the order in which the definition's default functions are
    // iterated.
    int k = 1;
    for (const QString &function : def->defaultFunctions) {
        QDomElement input = doc.createElement(QStringLiteral("input"));
        QDomElement number = doc.createElement(QStringLiteral("number"));
        number.appendChild(doc.createTextNode(QString::number(k++)));
        QDomElement config = doc.createElement(QStringLiteral("config"));
        config.appendChild(doc.createTextNode(function));
        // unitNum is written only when the function has a sensor definition whose unit the
        // converter knows; otherwise the input has no unitNum and reads back as NoUnit.
        if (const InnovateSensorDef *sensor = sensorDef(function)) {
            const int id = m_converter.unitId(sensor->unit);
            if (id != -1)
                config.setAttribute(QStringLiteral("unitNum"), id);
        }
        input.appendChild(number);
        input.appendChild(config);
        block.appendChild(input);
    }
    root.appendChild(block);
    // Serialised with an indent of one space per level.
    const QByteArray xml = doc.toByteArray(1);
    // After a failed save nothing is emitted, and fail() has recorded the reason.
    if (!save(xml))
        return false;
    KLOG_DEBUG(Cat, "xml:%s", xml.constData());
    // InnovateDataHandler receives this directly and sets its dirty flag; when it called
    // addNewConfig itself, it reloads at once.
    emit inputConfigChanged();
    KLOG_DEBUG(Cat, "<addNewConfig");
    return true;
}

bool InnovateMTSExtConfig::updateSensorConfig(const InputConfigItem &before, const InputConfigItem &after)
{
    // Only after is used: the input is found by its prefix and number. NoUnit leaves the unitNum
    // attribute as it is, ClearUnit removes it, and any other number must name a known unit.
    Q_UNUSED(before)
    if (after.unitNum != UnitConverter::NoUnit && after.unitNum != ClearUnit &&
        m_converter.unitName(after.unitNum).isEmpty()) {
        fail(tr("Unit number %1 is not a known unit; %2 input %3 left unchanged")
                 .arg(after.unitNum)
                 .arg(after.sensorPrefix)
                 .arg(after.inputNumber));
        return false;
    }
    QDomDocument doc;
    QString why;
    // Unlike addNewConfig, a missing file is an error here, since there is no input to change.
    if (readDocument(inputConfigsPath(), doc, &why) != ReadResult::Ok) {
        fail(tr("input config: %1").arg(why));
        return false;
    }
    int changed = 0;
    const QDomElement root = doc.documentElement();
    // Every block with the matching prefix is visited, so several blocks of one prefix are all
    // changed; within each block only the first input with that number is edited.
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement block = node.toElement();
        if (block.isNull() || block.attribute(QStringLiteral("SensorPrefix")) != after.sensorPrefix)
            continue;
        KLOG_DEBUG(Cat, "SensorPrefix:%s", qUtf8Printable(after.sensorPrefix));
        for (QDomNode input = node.firstChild(); !input.isNull(); input = input.nextSibling()) {
            if (inputNumberOf(input) != after.inputNumber)
                continue;
            QDomElement config = input.childNodes().at(1).toElement();
            // An input without a second child element is left alone and not counted.
            if (config.isNull())
                break;
            const QDomNode first = config.firstChild();
            // The function name replaces the config's first text node, or is inserted before its
            // first child when the config starts with something else.
            if (first.isText())
                first.toText().setData(after.sensorFunction);
            else
                config.insertBefore(doc.createTextNode(after.sensorFunction), first);
            if (after.unitNum == ClearUnit)
                config.removeAttribute(QStringLiteral("unitNum"));
            else if (after.unitNum != UnitConverter::NoUnit)
                config.setAttribute(QStringLiteral("unitNum"), after.unitNum);
            ++changed;
            break;
        }
    }
    // Nothing matched, so the file is not rewritten.
    if (changed == 0) {
        fail(tr("%1 has no input %2 of %3")
                 .arg(inputConfigsPath())
                 .arg(after.inputNumber)
                 .arg(after.sensorPrefix));
        return false;
    }
    if (!save(doc.toByteArray(1)))
        return false;
    emit inputConfigChanged();
    return true;
}

bool InnovateMTSExtConfig::deleteInputConfig(const QString &prefix)
{
    QDomDocument doc;
    QString why;
    if (readDocument(inputConfigsPath(), doc, &why) != ReadResult::Ok) {
        fail(tr("input config: %1").arg(why));
        return false;
    }
    QDomElement root = doc.documentElement();
    // Matching nodes are collected first, because removing a node during the walk would break the
    // nextSibling chain the loop follows.
    QList<QDomNode> doomed;
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        // Every element block with this prefix is removed, not only the first.
        if (node.toElement().attribute(QStringLiteral("SensorPrefix")) == prefix && node.isElement())
            doomed.append(node);
    }
    if (doomed.isEmpty()) {
        fail(tr("%1 has no configuration for %2").arg(inputConfigsPath(), prefix));
        return false;
    }
    for (QDomNode &node : doomed)
        root.removeChild(node);
    if (!save(doc.toByteArray(1)))
        return false;
    KLOG_INFO(Cat, "configuration of %s deleted", qUtf8Printable(prefix));
    emit inputConfigChanged();
    return true;
}

// Emits the change signal without writing anything; InnovateDataHandler then reloads at its next
// packet.
void InnovateMTSExtConfig::notifyInputConfigChanged()
{
    emit inputConfigChanged();
}
