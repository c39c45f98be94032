/*
 * Encodes the text with qrcodegen at error correction High and paints its dark modules as black
 * squares on a white image with QPainter. A std::exception thrown by the encoder is caught, and
 * makeQrErrorImage then builds a red message image of the full targetPx instead.
 */
#include "streaming/qrimage.h"

#include <QFont>
#include <QPainter>
#include <exception>
#include <qrcodegen.hpp>

QImage makeQrImage(const QString &text, int targetPx, int border)
{
    try {
        const qrcodegen::QrCode code =
            qrcodegen::QrCode::encodeText(text.toUtf8().constData(), qrcodegen::QrCode::Ecc::HIGH);
        const int size = code.getSize();
        // The scale is whole-number division, so the image can come out smaller than targetPx. For
        // example, a 25-module code with border 4 at targetPx 160 gives 160 / 33 = 4 and a side of
        // 132. qMax keeps the scale at 1 when the code with its quiet zone is wider than targetPx,
        // and the image is then larger than targetPx.
        const int scale = qMax(1, targetPx / (size + 2 * border));
        const int side = (size + 2 * border) * scale;
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        // Each module is offset by border, so the quiet zone keeps the white left by fill.
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (code.getModule(x, y))
                    painter.fillRect(scale * (border + x), scale * (border + y), scale, scale, Qt::black);
        return image;
    } catch (const std::exception &e) {
        return makeQrErrorImage(targetPx, QStringLiteral("QR Error: %1").arg(QString::fromUtf8(e.what())));
    }
}

QImage makeQrErrorImage(int targetPx, const QString &message)
{
    QImage image(targetPx, targetPx, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::red);
    painter.setFont(QFont(QStringLiteral("Arial"), 10));
    painter.drawText(image.rect(), Qt::AlignCenter | Qt::TextWordWrap, message);
    return image;
}
