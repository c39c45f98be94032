#pragma once
#include <QString>

// The TrueType file of an installed font, for painters that load fonts from files.
namespace FontFile {

struct Request
{
    QString family;
    int weight = 400; // CSS-like weight, 100..900
    bool italic = false;
    int pointSize = 12;
};

// Linux: the file fontconfig matches for the request (what `fc-match -f '%{file}'` prints), never a
// copy. Windows: the font data read through GDI, written to a per-user temporary file whose name is
// built from letters and digits of the family only. Empty on failure.
QString locate(const Request &request);

// The file name part used for a family on Windows: letters, digits, '-' and '_' kept, anything
// else (separators, dots, spaces) turned into '_', cut to 64 characters.
QString sanitizedFamily(const QString &family);

} // namespace FontFile
