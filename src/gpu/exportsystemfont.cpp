/*
 * Looks up the font file matching the font's family, weight and slant; an unset point size becomes
 * 12.
 */
#include "exportsystemfont.h"
#include "platform/fontfile.h"

QString exportSystemFont(const QFont &font)
{
    FontFile::Request request;
    request.family = font.family();
    request.weight = font.weight();
    request.italic = font.style() != QFont::StyleNormal;
    request.pointSize = font.pointSize() > 0 ? font.pointSize() : 12;
    return FontFile::locate(request);
}
