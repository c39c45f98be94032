#pragma once
#include <QImage>
#include <QString>

// The QR code of text (error correction High): black modules on white, a quiet zone of `border`
// modules, scaled by a whole number to fit targetPx. A text the encoder cannot take gives the
// red "QR Error: ..." picture instead.
QImage makeQrImage(const QString &text, int targetPx, int border);
// A white square of targetPx with message in red, centred and wrapped.
QImage makeQrErrorImage(int targetPx, const QString &message);
