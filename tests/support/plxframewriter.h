#pragma once
#include <QByteArray>
#include <QList>

// Bytes of PLX iMFD frames as a gauge chain sends them.
namespace PlxFrameWriter {

struct Sensor
{
    int address = 0;
    int instance = 0;
    int raw = 0;
};

// One 5-byte record: address, instance and raw value in 6-bit pieces.
QByteArray record(int address, int instance, int raw);
// 0x80, the records, 0x40.
QByteArray frame(const QList<Sensor> &sensors);

} // namespace PlxFrameWriter
