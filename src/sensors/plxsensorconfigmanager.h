#pragma once
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>

// One kind of PLX sensor: its name, its address on the chain and the units it can be shown in
// (unit name, unit number as decimal text), in file order.
struct PLXSensorDef
{
    QString name;
    qint32 address = 0;
    QList<QPair<QString, QString>> units;
};

// The unit the user chose for one sensor instance.
struct PLXSensorConf
{
    qint32 address = 0;
    qint32 instance = 0;
    qint32 unitNum = 0;
    QString unitName;
};
Q_DECLARE_METATYPE(PLXSensorConf *)

// Reads the PLX sensor definitions (shipped with the program) and the user's unit choices, and
// writes the latter. Both files live in the config folder beside korvu.ini. Not thread-safe: each
// decoder and each form holds its own manager.
class PLXSensorConfigManager : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *ConfigName = "config/PLXSensorsConfig.xml";
    static constexpr const char *DefsName = "config/PLXSensors.xml";

    explicit PLXSensorConfigManager(QObject *parent = nullptr);
    ~PLXSensorConfigManager() override;

    // Drops everything and reads the definitions, then the user configuration.
    void load();
    void readDefs();
    void readConfigs();

    // Writes the user configuration anew, every entry with unit number 0. False (and lastError)
    // when it could not be written; the old file is then kept.
    bool writeConfig(const QList<PLXSensorConf> &entries);
    // Sets the unit number of the first entry with the entry's address and instance in the file.
    // False (and lastError) when the file could not be read or written or has no such entry; the
    // file is then unchanged.
    bool updateSensorConf(const PLXSensorConf *entry, int unit);
    // Removes the user configuration. False (and lastError) when a file is there and stays.
    bool deleteConfigFile();

    QString configPath() const { return m_configPath; }
    QString defsPath() const { return m_defsPath; }
    QString lastError() const { return m_lastError; }
    // Why the last load refused the user configuration or the definitions (damaged, too large, too
    // deep); empty when they were read or are simply missing.
    QString configError() const { return m_configError; }
    QString defsError() const { return m_defsError; }

    const QList<PLXSensorConf *> &configuration() const { return m_configuration; }
    // The definition of an address, or null.
    const PLXSensorDef *definition(int address) const;
    // The first entry for this address and instance, or null.
    const PLXSensorConf *find(int address, int instance) const;
    // The definition's name, or "Sensor_<address>" when there is none or it is empty.
    QString sensorName(int address) const;
    // The list label of a sensor instance: its name, " #" and the instance.
    QString displayName(int address, int instance) const;

private:
    bool saveDocument(const QByteArray &xml);
    void fail(const QString &text);

    QHash<qint32, PLXSensorDef *> m_definitions;
    QList<PLXSensorConf *> m_configuration;
    QString m_configPath;
    QString m_defsPath;
    QString m_lastError;
    QString m_configError;
    QString m_defsError;
};
