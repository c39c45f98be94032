/*
 * Writes bytes to files so that a short write is caught and explained. writeAll repeats writes
 * until every byte is in or one writes nothing. failure gives the system's reason or a byte count.
 * saveWhole joins them over a QSaveFile that is either cancelled or committed.
 */
#include "base/filewrite.h"

#include <QSaveFile>

namespace FileWrite {

qint64 writeAll(QIODevice &device, const char *data, qint64 size)
{
    qint64 done = 0;
    // A short write sets no error; the next attempt fails with the system's reason.
    while (done < size) {
        const qint64 n = device.write(data + done, size - done);
        // A return of zero or less ends the loop, so a device that takes no more bytes cannot hold
        // it; the caller compares the count with size.
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

QString failure(const QFileDevice &file, qint64 written, qint64 size)
{
    if (file.error() != QFileDevice::NoError)
        return file.errorString();
    return QStringLiteral("only %1 of %2 bytes were written").arg(written).arg(size);
}

bool saveWhole(const QString &path, const QByteArray &bytes, QString *error, QIODevice::OpenMode extraMode)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered | extraMode)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const qint64 written = writeAll(file, bytes);
    if (written != bytes.size()) {
        if (error)
            *error = failure(file, written, bytes.size());
        // Cancelled so the cut temporary file never replaces the old one.
        file.cancelWriting();
        return false;
    }
    // The replacement happens here and can still fail.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace FileWrite
