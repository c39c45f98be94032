#pragma once
#include <QByteArrayView>
#include <QtGlobal>

#include <array>

// One standard CAN frame as the USBtin adapter reports it: "t", three hex digits identifier, the
// length digit, two hex digits per data byte and four hex digits of adapter milliseconds.
struct CANFrame
{
    static constexpr int MaxDataBytes = 8;

    quint16 identifier = 0;
    // Adapter milliseconds, as sent (before unwrapping).
    quint64 timeStamp = 0;
    int length = 0;
    std::array<quint8, MaxDataBytes> data{};

    // Fills the frame from one line (without its CR). Only a "t" line of hex digits whose length
    // fits its length digit (0-8) with a time stamp is a frame; anything else gives false and
    // leaves the frame unspecified.
    static bool parse(QByteArrayView line, CANFrame &frame);
};
