#pragma once
#include "sensors/unitconverter.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

// One sensor function of SensorDefs.xml.
struct InnovateSensorDef
{
    QString name;
    QString unit;
    qint32 unitNum = UnitConverter::NoUnit;
    float min = 0.0f;
    float max = 0.0f;
};

// One device type of DeviceDefs.xml; channels are counted from 1.
struct InnovateDeviceDef
{
    QString type;
    QString description;
    QMap<int, QString> defaultFunctions;
    QMap<int, QStringList> functions;
};

// The user's configuration of one device of the chain. Each input holds a copy of its function's
// definition whose unit is the one the user chose.
struct InnovateDeviceInputs
{
    QString sensorPrefix;
    QString devType;
    QMap<int, InnovateSensorDef> inputs;
};

// One input's configuration as the form shows and changes it. For updateSensorConfig, unitNum
// NoUnit keeps the input's unit and InnovateMTSExtConfig::ClearUnit removes it.
struct InputConfigItem
{
    QString sensorPrefix;
    QString devType;
    qint32 inputNumber = 0;
    QString sensorFunction;
    qint32 unitNum = UnitConverter::NoUnit;
};
Q_DECLARE_METATYPE(InputConfigItem *)

// The Innovate device types, sensor functions and the user's input configuration, read from the
// config folder beside korvu.ini. The process-wide instance is used on the GUI thread only. The
// tables hold what the last load() read; the writers change only the file, so callers load() again.
class InnovateMTSExtConfig : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *DeviceDefsName = "config/DeviceDefs.xml";
    static constexpr const char *SensorDefsName = "config/SensorDefs.xml";
    static constexpr const char *InputConfigsName = "config/InputConfigs.xml";
    // updateSensorConfig: drop the input's unit (it is then shown in its definition's unit).
    static constexpr int ClearUnit = -1;

    explicit InnovateMTSExtConfig(QObject *parent = nullptr);
    ~InnovateMTSExtConfig() override;

    static InnovateMTSExtConfig *instance();

    // Drops every table and reads the three files (device and sensor definitions first).
    void load();
    void loadDeviceDefs();
    void loadSensorDefs();
    void loadInputConfigs();

    const InnovateSensorDef *sensorDef(const QString &name) const;
    const InnovateDeviceInputs *inputConfig(const QString &prefix) const;
    // Not const: the form fills in a missing function list in memory.
    InnovateDeviceDef *deviceDef(const QString &type);
    bool hasInputConfig(const QString &prefix) const;
    const QHash<QString, InnovateDeviceInputs> &inputConfigs() const { return m_inputConfigs; }
    const QHash<QString, InnovateDeviceDef> &deviceDefs() const { return m_deviceDefs; }
    const QHash<QString, InnovateSensorDef> &sensorDefs() const { return m_sensorDefs; }

    // Appends a block for a newly found device, every channel with its default function. A missing
    // file starts a new one; a file that cannot be read or parsed is left alone. False (and
    // lastError) when nothing was written.
    bool addNewConfig(const QString &name, const QString &type);
    // Sets the function and unit of the first input of the number in every block of the prefix.
    // False (and lastError) when nothing was written (also for a unit number that is not known).
    bool updateSensorConfig(const InputConfigItem &before, const InputConfigItem &after);
    // Removes every block of the prefix. False (and lastError) when nothing was written.
    bool deleteInputConfig(const QString &prefix);
    void notifyInputConfigChanged();

    QString deviceDefsPath() const;
    QString sensorDefsPath() const;
    QString inputConfigsPath() const;
    QString lastError() const { return m_lastError; }

    const UnitConverter &unitConverter() const { return m_converter; }

signals:
    void inputConfigChanged();

private:
    bool save(const QByteArray &xml);
    void fail(const QString &text);

    QHash<QString, InnovateSensorDef> m_sensorDefs;
    QHash<QString, InnovateDeviceInputs> m_inputConfigs;
    QHash<QString, InnovateDeviceDef> m_deviceDefs;
    UnitConverter m_converter;
    QString m_lastError;
};
