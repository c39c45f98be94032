#pragma once
#include "sensors/comsettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class QSerialPort;

// What the serial sensor readers share once their port is open, and when it is not.
namespace SerialSource {

// Applies baud rate (both directions), data bits, parity, stop bits and flow control in that
// order, then flushes. A setting the device refuses (a pty takes none, some drivers no odd rates)
// is logged under the category and the port is used all the same.
void applyComSettings(QSerialPort &port, const ComSettings &settings, const char *category);

// Up to 64 bytes as hex for a log line, "..." when there were more.
QByteArray hexForLog(QByteArrayView bytes);

// Result code of a source whose port did not open.
constexpr int OpenFailedCode = 349;

// Publishes the one failure job of a source whose port did not open, so its plot window shows it.
void publishOpenFailure(const QByteArray &ecu, const QByteArray &jobName, const QByteArray &errorText);

} // namespace SerialSource
