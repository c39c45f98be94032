#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The three Innovate configuration files (device types, sensor functions, input configuration)
// written from short descriptions, in the layout the program reads by position.
namespace InnovateConfigWriter {

struct Sensor
{
    QString name;
    QString unit;
    QString num; // empty: no num attribute
    QString min;
    QString max;
};

struct Channel
{
    QString defaultFunc;
    QStringList functions;
};

struct Device
{
    QString type;
    QString description;
    QList<Channel> channels;
};

struct Input
{
    QString number;
    QString function;
    QString unitNum; // empty: no unitNum attribute
};

struct Block
{
    QString prefix;
    QString type;
    QList<Input> inputs;
};

QByteArray sensorDefs(const QList<Sensor> &sensors);
QByteArray deviceDefs(const QList<Device> &devices);
QByteArray inputConfigs(const QList<Block> &blocks);

// A small set: LAMBDA (AFR, no number), BOOST (bar, 2), TEMP (degC, 0), VOLT (V, 11).
QList<Sensor> standardSensors();
// MTXb: one LAMBDA channel; TRI3: LAMBDA, BOOST, TEMP by default, with a few choices each.
QList<Device> standardDevices();

// Writes the non-null contents into <folder>/config/ (a null array leaves that file alone).
bool write(const QString &folder, const QByteArray &devices, const QByteArray &sensors,
           const QByteArray &inputs);

} // namespace InnovateConfigWriter
