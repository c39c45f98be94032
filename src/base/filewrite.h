#pragma once
#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Writes that either put all their bytes into a file or say why not. A buffered QFileDevice that
// runs out of space reports "Unknown error" after a short write, and QSaveFile::commit() then even
// renames a cut file into place: write unbuffered, check every byte, and take the system's reason.
namespace FileWrite {

// Writes all bytes, to a file best opened with QIODevice::Unbuffered. Returns the bytes written;
// when that is short of size, errorString() names the cause (for example "No space left on
// device").
qint64 writeAll(QIODevice &device, const char *data, qint64 size);
inline qint64 writeAll(QIODevice &device, const QByteArray &bytes)
{
    return writeAll(device, bytes.constData(), bytes.size());
}

// The cause of the last failed writeAll: errorString(), or a byte count when the system gave none.
QString failure(const QFileDevice &file, qint64 written, qint64 size);

// Replaces path with bytes through a QSaveFile: either the whole new file is in place or the old
// one is untouched. extraMode may add QIODevice::Text. On failure *error gets the system's reason.
bool saveWhole(const QString &path, const QByteArray &bytes, QString *error,
               QIODevice::OpenMode extraMode = {});

} // namespace FileWrite
