/*
 * Builds the three XML configuration documents as byte arrays from the header's short descriptions
 * and saves them under a folder's config directory. Each builder writes a fixed declaration and
 * root element, then one element per entry in list order, with every value escaped. write saves
 * only the documents it is given as non-null arrays.
 */
#include "innovateconfigwriter.h"
#include "testutil.h"

#include <QDir>

namespace InnovateConfigWriter {

namespace {
QByteArray escaped(const QString &text)
{
    // toHtmlEscaped turns markup characters such as <, & and quotes into entities, so any value
    // keeps the XML well formed. The result is UTF-8, as the declaration states.
    return text.toHtmlEscaped().toUtf8();
}
} // namespace

QByteArray sensorDefs(const QList<Sensor> &sensors)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SensorDefs>\n";
    for (const Sensor &s : sensors) {
        xml += " <Configuration>\n  <Name>" + escaped(s.name) + "</Name>\n  <Unit";
        // An empty num leaves the attribute out instead of writing it empty.
        if (!s.num.isEmpty())
            xml += " num=\"" + escaped(s.num) + "\"";
        xml += ">" + escaped(s.unit) + "</Unit>\n  <Min>" + escaped(s.min) + "</Min>\n  <Max>" +
               escaped(s.max) + "</Max>\n </Configuration>\n";
    }
    return xml + "</SensorDefs>\n";
}

QByteArray deviceDefs(const QList<Device> &devices)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DeviceDefs>\n";
    for (const Device &d : devices) {
        xml += " <dev type=\"" + escaped(d.type) + "\" description=\"" + escaped(d.description) + "\">\n";
        for (const Channel &c : d.channels) {
            xml += "  <channel defaultFunc=\"" + escaped(c.defaultFunc) + "\">\n";
            for (const QString &f : c.functions)
                xml += "   <function name=\"" + escaped(f) + "\"/>\n";
            xml += "  </channel>\n";
        }
        xml += " </dev>\n";
    }
    return xml + "</DeviceDefs>\n";
}

QByteArray inputConfigs(const QList<Block> &blocks)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InputConfigs>\n";
    for (const Block &b : blocks) {
        xml +=
            " <InputConfig SensorPrefix=\"" + escaped(b.prefix) + "\" devType=\"" + escaped(b.type) + "\">\n";
        for (const Input &i : b.inputs) {
            xml += "  <input>\n   <number>" + escaped(i.number) + "</number>\n   <config";
            // As with num, an empty unitNum omits the attribute.
            if (!i.unitNum.isEmpty())
                xml += " unitNum=\"" + escaped(i.unitNum) + "\"";
            xml += ">" + escaped(i.function) + "</config>\n  </input>\n";
        }
        xml += " </InputConfig>\n";
    }
    return xml + "</InputConfigs>\n";
}

QList<Sensor> standardSensors()
{
    // Fields follow Sensor's order: name, unit, num, min, max. LAMBDA's empty num gives a Unit
    // element without a num attribute.
    return {
        {"LAMBDA", "AFR", "", "7.35", "22.05"},
        {"BOOST", "bar", "2", "0", "5"},
        {"TEMP", "degC", "0", "-40", "150"},
        {"VOLT", "V", "11", "0", "5"},
    };
}

QList<Device> standardDevices()
{
    // TRI3's BOOST channel offers NOSUCH, a function that standardSensors() does not define.
    return {
        {"MTXb", "one lambda input", {{"LAMBDA", {"LAMBDA"}}}},
        {"TRI3",
         "three inputs",
         {{"LAMBDA", {"LAMBDA", "VOLT"}},
          {"BOOST", {"BOOST", "VOLT", "TEMP", "NOSUCH"}},
          {"TEMP", {"TEMP", "VOLT"}}}},
    };
}

bool write(const QString &folder, const QByteArray &devices, const QByteArray &sensors,
           const QByteArray &inputs)
{
    const QDir dir(folder);
    bool ok = true;
    // isNull decides, not isEmpty: QByteArray() skips the file, while an empty non-null array
    // writes an empty one.
    if (!devices.isNull())
        ok = TestUtil::writeFile(dir.filePath(QStringLiteral("config/DeviceDefs.xml")), devices) && ok;
    if (!sensors.isNull())
        ok = TestUtil::writeFile(dir.filePath(QStringLiteral("config/SensorDefs.xml")), sensors) && ok;
    if (!inputs.isNull())
        ok = TestUtil::writeFile(dir.filePath(QStringLiteral("config/InputConfigs.xml")), inputs) && ok;
    return ok;
}

} // namespace InnovateConfigWriter
