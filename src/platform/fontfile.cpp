/*
 * Finds the file of an installed font for a family, weight and slant. On Windows, GDI realises the
 * font, and its whole data is copied into a per-user temporary file named from sanitizedFamily,
 * the slant and the weight. With fontconfig, the best match is asked for and its own path is
 * returned. Builds with neither return nothing, and each branch returns an empty string on
 * failure.
 */
#include "fontfile.h"

#ifdef Q_OS_WIN
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>
#include <windows.h>
#elif defined(KORVU_HAVE_FONTCONFIG)
#include <fontconfig/fontconfig.h>
#endif

namespace FontFile {

// Only ASCII letters, digits, '-' and '_' pass. For example, "My Font/2" becomes "My_Font_2".
// Every character maps to exactly one, so only an empty family gives "font".
QString sanitizedFamily(const QString &family)
{
    QString out;
    out.reserve(family.size());
    for (const QChar c : family) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'-' || c == u'_';
        out += plain ? c : QChar(u'_');
    }
    if (out.isEmpty())
        out = QStringLiteral("font");
    return out.left(64);
}

#ifdef Q_OS_WIN

QString locate(const Request &request)
{
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return {};
    LOGFONTW lf = {};
    // A negative height asks GDI for a character height of that many units rather than a cell
    // height.
    lf.lfHeight = -request.pointSize;
    lf.lfWeight = request.weight;
    lf.lfItalic = request.italic ? TRUE : FALSE;
    lf.lfCharSet = DEFAULT_CHARSET;
    // lfFaceName holds 32 wide characters including the terminator, hence 31; _TRUNCATE cuts
    // instead of failing.
    const std::wstring face = request.family.left(31).toStdWString();
    wcsncpy_s(lf.lfFaceName, face.c_str(), _TRUNCATE);
    HFONT font = CreateFontIndirectW(&lf);
    if (!font) {
        DeleteDC(dc);
        return {};
    }
    HGDIOBJ old = SelectObject(dc, font);
    QByteArray data;
    // A null buffer of size 0 asks only for the size, and table 0 means the whole font file.
    const DWORD size = GetFontData(dc, 0, 0, nullptr, 0);
    // GDI_ERROR, empty data and fonts of 64 MiB or more are refused. A second read returning
    // another length empties the data, so a partial font is never written.
    if (size != GDI_ERROR && size > 0 && size < 64u * 1024u * 1024u) {
        data.resize(int(size));
        if (GetFontData(dc, 0, 0, data.data(), size) != size)
            data.clear();
    }
    // The previous object goes back into the DC before the font is deleted, since a font still
    // selected should not be deleted.
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    if (data.isEmpty())
        return {};

    // A folder of this user's own (the temporary location is per user on Windows) and a name made
    // of plain characters, so the family cannot steer the path.
    const QString dir =
        QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/korvu");
    if (!QDir().mkpath(dir))
        return {};
    // For example, family "My Font", weight 700, italic gives
    // .../korvu/korvu_nano_My_Font_i_700.ttf; the same request always maps to the same file, which
    // each call rewrites.
    const QString path = dir + QStringLiteral("/korvu_nano_") + sanitizedFamily(request.family) +
                         (request.italic ? QStringLiteral("_i") : QString()) + QStringLiteral("_") +
                         QString::number(request.weight) + QStringLiteral(".ttf");
    // Unbuffered: a short write shows here, before commit() could rename a cut file into place.
    QSaveFile file(path);
    // On any failure QSaveFile discards its temporary file, and a file already at path is left as
    // it was.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(data) != data.size() ||
        !file.commit())
        return {};
    return path;
}

#elif defined(KORVU_HAVE_FONTCONFIG)

QString locate(const Request &request)
{
    if (request.family.isEmpty())
        return {};
    // The process's current configuration, as fc-match uses; loaded once by FcInit.
    if (!FcInit())
        return {};
    // A null config makes each Fc call use the current default configuration.
    FcConfig *config = nullptr;
    QString result;
    FcPattern *pattern = FcPatternCreate();
    const QByteArray family = request.family.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.constData()));
    // The weight is clamped to 1..1000 and converted from the OpenType scale to fontconfig's own,
    // so 400 becomes FC_WEIGHT_REGULAR.
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(qBound(1, request.weight, 1000)));
    FcPatternAddInteger(pattern, FC_SLANT, request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Config substitution, then default substitution, fill in unset properties; both must run
    // before FcFontMatch, in this order.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult res = FcResultNoMatch;
    if (FcPattern *match = FcFontMatch(config, pattern, &res)) {
        FcChar8 *file = nullptr;
        // The file string belongs to match, so it is copied into a QString before match is
        // destroyed.
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
            result = QString::fromUtf8(reinterpret_cast<const char *>(file));
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return result;
}

#else

// Without a backend, no file is ever found.
QString locate(const Request &)
{
    return {};
}

#endif

} // namespace FontFile
