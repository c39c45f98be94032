/*
 * Builds PLX frames: 0x80, a five-byte record per sensor, then 0x40.
 */
#include "plxframewriter.h"

QByteArray PlxFrameWriter::record(int address, int instance, int raw)
{
    QByteArray r(5, '\0');
    // Each byte is masked to 0x3F, below both markers: address 130 gives 0x02, 0x02.
    r[0] = char((address >> 6) & 0x3F);
    r[1] = char(address & 0x3F);
    r[2] = char(instance & 0x3F);
    r[3] = char((raw >> 6) & 0x3F);
    r[4] = char(raw & 0x3F);
    return r;
}

QByteArray PlxFrameWriter::frame(const QList<Sensor> &sensors)
{
    QByteArray f(1, char(0x80));
    for (const Sensor &s : sensors)
        f += record(s.address, s.instance, s.raw);
    f += char(0x40);
    return f;
}
