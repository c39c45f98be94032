#pragma once
#include <QMetaType>
#include <QtGlobal>

#include <array>

// One data word of an MTS packet.
struct InnovateMTSChannel
{
    // Function codes besides the lambda codes 0 to 7.
    static constexpr quint8 AuxFunction = 9;
    static constexpr quint8 UnusedFunction = 10;

    quint8 lm1Block = 0;
    // 0..7: lambda (the header's function bits), 9: aux word, 10: not filled by this packet.
    quint8 function = UnusedFunction;
    // The word's 13 data bits.
    quint16 value = 0;
    // AFR multiplier of this word's own lambda header; -1 for an aux word.
    qint16 afrMultiplier = -1;
};

// One parsed MTS packet: a data packet (replyCode 0) or a reply to a query byte.
struct InnovateMTSPacket
{
    static constexpr int MaxChannels = 64;
    static constexpr int MaxReplyBytes = 256;

    qint64 previousPacketTime = 0;
    qint64 msSincePrevious = 0;
    // Multiplier of the packet's first lambda word; -1 when there is none.
    qint16 afrMultiplier = -1;
    float lm1ScaledValue = -1.0f;
    qint32 channelCount = 0;
    std::array<InnovateMTSChannel, MaxChannels> channels{};
    // Bytes of the last reply that follow its code word; replyData is only meaningful with a
    // non-zero replyCode.
    quint16 replyLength = 0;
    quint8 replyCode = 0;
    std::array<quint8, MaxReplyBytes> replyData{};
};
Q_DECLARE_METATYPE(InnovateMTSPacket)
