#pragma once
// Windows INI files as GetPrivateProfileString reads them: section and key ignore letter case,
// the value is the text after the first "=" with blanks trimmed (commas, semicolons and
// backslashes are plain characters). A write changes one line and keeps every other byte.
#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace Inpa::IniFile {

// Larger files are not INI files: reads answer the default, and no write makes a file larger.
constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

// The value of the first fitting key of the first fitting section, or none.
std::optional<QByteArray> value(QByteArrayView content, QByteArrayView section, QByteArrayView key);

// The content with the key set: its line rewritten in place, or a new line at the end of the
// section, or a new section at the end of the file. None when a name or the value could not be
// written as one line (line breaks, "=" in the key, "]" in the section, empty names).
std::optional<QByteArray> withValue(const QByteArray &content, QByteArrayView section, QByteArrayView key,
                                    QByteArrayView value);

} // namespace Inpa::IniFile
