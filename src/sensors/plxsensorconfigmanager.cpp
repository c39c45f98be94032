/*
 * Loads two XML files into memory: sensor definitions keyed by address, and the user's unit choice
 * for each sensor instance, whose unit name is looked up in those definitions. load clears both
 * lists and reads the definitions first, because readConfigs resolves each entry's unitName
 * through definition(). The manager owns every definition and entry through raw pointers and frees
 * them on load and on destruction. writeConfig and updateSensorConf change only the file, through
 * saveDocument, so new values appear in memory after the next load.
 */
#include "sensors/plxsensorconfigmanager.h"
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

#include <memory>

namespace {
constexpr const char *Cat = "plx";

// Only element children, in document order; text and comment nodes are skipped, so positions in
// readDefs count elements alone.
QList<QDomElement> childElements(const QDomElement &parent)
{
    QList<QDomElement> list;
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        list.append(e);
    return list;
}

using SensorConfigXml::ReadResult;

// Passes the common reader the message templates for a missing file and for one that does not
// parse.
ReadResult readDocument(const QString &path, QDomDocument &doc, QString *why)
{
    return SensorConfigXml::readDocument(path, doc, why, QStringLiteral("%1 not found"),
                                         QStringLiteral("%1: not valid XML: %2 at line %3, column %4"));
}
} // namespace

PLXSensorConfigManager::PLXSensorConfigManager(QObject *parent)
    : QObject(parent), m_configPath(ConfigFiles::path(QString::fromLatin1(ConfigName))),
      m_defsPath(ConfigFiles::path(QString::fromLatin1(DefsName)))
{
}

PLXSensorConfigManager::~PLXSensorConfigManager()
{
    // Both containers hold owning raw pointers, so each object is freed here.
    qDeleteAll(m_definitions);
    qDeleteAll(m_configuration);
}

void PLXSensorConfigManager::load()
{
    // Both error texts are reset, so a file that is missing after having been damaged reports no
    // error.
    qDeleteAll(m_definitions);
    m_definitions.clear();
    qDeleteAll(m_configuration);
    m_configuration.clear();
    m_defsError.clear();
    m_configError.clear();
    readDefs();
    readConfigs();
}

void PLXSensorConfigManager::readDefs()
{
    QDomDocument doc;
    QString why;
    // A missing definitions file is only logged and leaves m_defsError empty; only a file that
    // exists but fails to read sets it.
    switch (readDocument(m_defsPath, doc, &why)) {
    case ReadResult::Missing:
        KLOG_ERROR(Cat, "defs config:%s not found!", qUtf8Printable(m_defsPath));
        return;
    case ReadResult::Failed:
        m_defsError = why;
        KLOG_ERROR(Cat, "defs config: %s", qUtf8Printable(why));
        return;
    case ReadResult::Ok:
        break;
    }
    const QDomElement root = doc.documentElement();
    KLOG_DEBUG(Cat, "root: %s", qUtf8Printable(root.tagName()));
    // elementsByTagName searches the whole tree, so SensorDefinition elements nested at any depth
    // are taken.
    const QDomNodeList blocks = root.elementsByTagName(QStringLiteral("SensorDefinition"));
    KLOG_DEBUG(Cat, "Configuration blocks found: %d", int(blocks.size()));
    for (int i = 0; i < blocks.size(); ++i) {
        // Read by position: name, address, units.
        const QList<QDomElement> parts = childElements(blocks.at(i).toElement());
        auto def = std::make_unique<PLXSensorDef>();
        // Each field is optional: a block with fewer children keeps the defaults, an empty name
        // and address 0. An address that is not a number also becomes 0.
        if (parts.size() > 0)
            def->name = parts[0].text().trimmed();
        if (parts.size() > 1)
            def->address = parts[1].text().trimmed().toInt();
        if (parts.size() > 2) {
            // Each unit becomes a pair of its name and num attributes, both kept as text; a
            // missing attribute gives an empty string.
            for (const QDomElement &unit : childElements(parts[2]))
                def->units.append(
                    {unit.attribute(QStringLiteral("name")), unit.attribute(QStringLiteral("num"))});
        }
        KLOG_DEBUG(Cat, "sensor def name:%s address:%d units:%d", qUtf8Printable(def->name), def->address,
                   int(def->units.size()));
        // A later block with the same address replaces the earlier one, which is deleted here, so
        // there is one definition per address.
        PLXSensorDef *&slot = m_definitions[def->address];
        delete slot;
        slot = def.release();
    }
}

void PLXSensorConfigManager::readConfigs()
{
    QDomDocument doc;
    QString why;
    switch (readDocument(m_configPath, doc, &why)) {
    case ReadResult::Missing:
        // No file until a PLX source has seen its first frame: the normal first start.
        KLOG_INFO(Cat, "no sensor config yet: %s", qUtf8Printable(m_configPath));
        return;
    case ReadResult::Failed:
        m_configError = why;
        KLOG_ERROR(Cat, "sensor config: %s", qUtf8Printable(why));
        return;
    case ReadResult::Ok:
        break;
    }
    const QDomElement root = doc.documentElement();
    // Every child node of the root becomes one entry, whatever its tag; readDefs, by contrast,
    // filters by tag.
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement e = node.toElement(); // a non-element reads as all zero
        auto *conf = new PLXSensorConf;
        conf->address = e.attribute(QStringLiteral("address")).toInt();
        conf->instance = e.attribute(QStringLiteral("instance")).toInt();
        conf->unitNum = e.attribute(QStringLiteral("unitNum")).toInt();
        // The loop does not stop at a match, so when units share a number the last one's name
        // wins; with no match unitName stays empty. Example: units (bar, "0") and (psi, "1") with
        // unitNum 1 give "psi".
        if (const PLXSensorDef *def = definition(conf->address)) {
            for (const auto &unit : def->units) {
                if (unit.second.toInt() == conf->unitNum)
                    conf->unitName = unit.first;
            }
        } else {
            KLOG_WARN(Cat, "address %d not found", conf->address);
        }
        // Entries are appended, so calling readConfigs without load first adds a second copy of
        // each entry, and find returns the older copy.
        m_configuration.append(conf);
    }
}

const PLXSensorDef *PLXSensorConfigManager::definition(int address) const
{
    return m_definitions.value(address, nullptr);
}

const PLXSensorConf *PLXSensorConfigManager::find(int address, int instance) const
{
    // Linear scan in file order; the first entry matching both numbers wins.
    for (const PLXSensorConf *conf : m_configuration) {
        if (conf->address == address && conf->instance == instance)
            return conf;
    }
    return nullptr;
}

QString PLXSensorConfigManager::sensorName(int address) const
{
    const PLXSensorDef *def = definition(address);
    if (def && !def->name.isEmpty())
        return def->name;
    // Example: address 5 with no definition gives "Sensor_5", and displayName(5, 2) gives
    // "Sensor_5 #2".
    return QStringLiteral("Sensor_") + QString::number(address);
}

QString PLXSensorConfigManager::displayName(int address, int instance) const
{
    return sensorName(address) + QStringLiteral(" #") + QString::number(instance);
}

void PLXSensorConfigManager::fail(const QString &text)
{
    // Every failing write path ends here, so lastError keeps the latest failure text until a
    // successful write or delete clears it.
    m_lastError = text;
    KLOG_ERROR(Cat, "%s", qUtf8Printable(text));
}

bool PLXSensorConfigManager::saveDocument(const QByteArray &xml)
{
    // What the reader would refuse is never written: every sensor would be lost to it.
    const QString problem = XmlGuard::writeProblem(xml);
    if (!problem.isEmpty()) {
        fail(tr("%1 %2; nothing was changed").arg(m_configPath, problem));
        return false;
    }
    QDir().mkpath(QFileInfo(m_configPath).absolutePath());
    // Unbuffered, so a full disk shows in the write and never reaches commit().
    QSaveFile file(m_configPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        fail(tr("can't open file error: %1 (%2)").arg(m_configPath, file.errorString()));
        return false;
    }
    const qint64 written = FileWrite::writeAll(file, xml);
    // A short count means the data was only partly written; FileWrite::failure builds the reason
    // from the file and both counts.
    if (written != xml.size()) {
        fail(tr("Could not write %1: %2").arg(m_configPath, FileWrite::failure(file, written, xml.size())));
        return false;
    }
    if (!file.commit()) {
        fail(tr("Could not write %1: %2").arg(m_configPath, file.errorString()));
        return false;
    }
    m_lastError.clear();
    return true;
}

bool PLXSensorConfigManager::writeConfig(const QList<PLXSensorConf> &entries)
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("SensorConfigs"));
    doc.appendChild(root);
    for (const PLXSensorConf &entry : entries) {
        QDomElement e = doc.createElement(QStringLiteral("SensorConfig"));
        e.setAttribute(QStringLiteral("address"), entry.address);
        e.setAttribute(QStringLiteral("instance"), entry.instance);
        // Every entry is written with unit 0, whatever unitNum it holds; updateSensorConf sets a
        // unit for one entry.
        e.setAttribute(QStringLiteral("unitNum"), 0);
        root.appendChild(e);
    }
    return saveDocument(doc.toByteArray(1));
}

bool PLXSensorConfigManager::updateSensorConf(const PLXSensorConf *entry, int unit)
{
    if (!entry)
        return false;
    QDomDocument doc;
    QString why;
    // Reads the file on disk, not m_configuration. A missing file fails here too, so there is
    // nothing to update until writeConfig has run.
    if (readDocument(m_configPath, doc, &why) != ReadResult::Ok) {
        fail(tr("update sensor config: %1; nothing was changed").arg(why));
        return false;
    }
    const QDomElement root = doc.documentElement();
    // Only the first element matching both the address and the instance changes. The const entry
    // in m_configuration keeps its old unit until the next load.
    for (QDomElement e : childElements(root)) {
        if (e.attribute(QStringLiteral("address")).toInt() == entry->address &&
            e.attribute(QStringLiteral("instance")).toInt() == entry->instance) {
            e.setAttribute(QStringLiteral("unitNum"), unit);
            return saveDocument(doc.toByteArray(1));
        }
    }
    fail(tr("%1 has no entry for address %2, instance %3 any more")
             .arg(m_configPath)
             .arg(entry->address)
             .arg(entry->instance));
    return false;
}

bool PLXSensorConfigManager::deleteConfigFile()
{
    QFile file(m_configPath);
    // An absent file counts as deleted and clears lastError.
    if (!file.exists() || file.remove()) {
        m_lastError.clear();
        return true;
    }
    fail(tr("Could not delete %1: %2").arg(m_configPath, file.errorString()));
    return false;
}
