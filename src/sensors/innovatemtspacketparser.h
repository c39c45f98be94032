#pragma once
#include "sensors/innovatemtspacket.h"

// Byte-by-byte reader of the Innovate MTS stream: MTS data and reply packets and bare LM-1
// packets. feedByte says when a packet is complete; packet() then holds its payload (the two
// times are the caller's). Malformed bytes abort the packet and the parser hunts for the next
// header. A packet that would not fit (more than 64 channels or 256 reply bytes) or that runs past
// its announced length is aborted too.
class InnovateMTSPacketParser
{
public:
    // Packets ending in a lambda word are reported from this count on (the first is swallowed).
    static constexpr quint8 LambdaEndSkipLimit = 2;

    bool feedByte(quint8 b);

    const InnovateMTSPacket &packet() const { return m_packet; }
    int state() const { return m_state; }
    // Packets aborted since construction.
    quint64 abortCount() const { return m_aborts; }

private:
    void reset();
    bool idle(quint8 b);
    // Ends the packet being read; a byte that is itself an MTS header is read again as one.
    bool abort(quint8 b);
    bool endDataPacket();

    InnovateMTSPacket m_packet;
    int m_state = 0;
    quint16 m_bytesLeft = 0;
    quint8 m_savedByte = 0;
    quint16 m_lastTwoBytes = 0;
    bool m_isLm1Packet = false;
    quint8 m_lm1WordsLeft = 0;
    quint8 m_lm1SkipCount = 0;
    quint8 m_lambdaEndSkipCount = 0;
    quint64 m_aborts = 0;
};
