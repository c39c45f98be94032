/*
 * Resolves the painter's fonts to Qt fonts. Built-in faces pick an installed family with
 * fallbacks, and font files are registered with Qt's font database. Both results are cached per
 * face or per path behind a mutex, so each resolution and its warning happen once per process. A
 * VectorFont copies the cached QFont and then sets a pixel size clamped to 1..1000.
 */
#include "vectorfont.h"
#include "base/klog.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QHash>
#include <QMutex>
#include <QRawFont>
#include <cmath>

namespace {

QFont makeFace(const QString &family, QFont::Weight weight, QFont::StyleHint hint)
{
    QFont font(family);
    font.setWeight(weight);
    font.setStyleHint(hint);
    font.setKerning(true);
    // With hinting off, glyph outlines are not snapped to the pixel grid.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

bool familyInstalled(const QString &family)
{
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

QFont resolveFace(VectorFont::Face face)
{
    switch (face) {
    case VectorFont::Face::Monospace:
        if (familyInstalled(QStringLiteral("ProggyClean")))
            return makeFace(QStringLiteral("ProggyClean"), QFont::Normal, QFont::Monospace);
        // "DejaVu Sans Mono" is requested even when it is missing; the monospace style hint then
        // lets Qt substitute a monospace font, as the warning says.
        if (!familyInstalled(QStringLiteral("DejaVu Sans Mono")))
            KLOG_WARN("gpu",
                      "Neither ProggyClean nor DejaVu Sans Mono is installed; the scroll bar labels use "
                      "the system monospace font");
        return makeFace(QStringLiteral("DejaVu Sans Mono"), QFont::Normal, QFont::Monospace);
    case VectorFont::Face::DefaultBold:
    case VectorFont::Face::RobotoBold:
    case VectorFont::Face::DefaultRegular:
    case VectorFont::Face::RobotoRegular:
        break;
    }
    const bool bold = face == VectorFont::Face::DefaultBold || face == VectorFont::Face::RobotoBold;
    if (!familyInstalled(QStringLiteral("Roboto"))) {
        KLOG_WARN("gpu",
                  "Font Roboto %s is not installed (package fonts-roboto-unhinted); using the system "
                  "sans-serif font",
                  bold ? "Bold" : "Regular");
        // The fallback names no primary family and lists DejaVu Sans, then Arial, with the
        // sans-serif hint as the last resort.
        QFont fallback = makeFace(QString(), bold ? QFont::Bold : QFont::Normal, QFont::SansSerif);
        fallback.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Arial")});
        return fallback;
    }
    return makeFace(QStringLiteral("Roboto"), bold ? QFont::Bold : QFont::Normal, QFont::SansSerif);
}

} // namespace

QFont VectorFont::faceFont(Face face)
{
    static QMutex mutex;
    // Keyed by the enum's integer value; the mutex guards this shared cache when faces are
    // resolved from more than one thread.
    static QHash<int, QFont> cache;
    QMutexLocker lock(&mutex);
    const auto it = cache.constFind(int(face));
    if (it != cache.constEnd())
        return *it;
    const QFont font = resolveFace(face);
    cache.insert(int(face), font);
    return font;
}

// A font file registered with Qt's font database once per path; an empty font when it does not load.
QFont VectorFont::fileFont(const QString &fileName)
{
    static QMutex mutex;
    static QHash<QString, QFont> cache;
    QMutexLocker lock(&mutex);
    const auto it = cache.constFind(fileName);
    if (it != cache.constEnd())
        return *it;
    QFont font;
    // The family is cleared so a failed load can be recognised: the file constructor and
    // familyOfFile both test for an empty family.
    font.setFamily(QString());
    // An empty name skips registration. A failed path is cached too, so its warning is logged only
    // once per path.
    const int id = fileName.isEmpty() ? -1 : QFontDatabase::addApplicationFont(fileName);
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (!families.isEmpty()) {
        // The file's own weight and slant pick that style of the family.
        const QRawFont raw(fileName, 12);
        font = makeFace(families.first(), raw.isValid() ? QFont::Weight(raw.weight()) : QFont::Normal,
                        QFont::SansSerif);
        if (raw.isValid())
            font.setStyle(raw.style());
    } else {
        KLOG_WARN("gpu", "Font file '%s' could not be loaded; using the default face",
                  qUtf8Printable(fileName));
    }
    cache.insert(fileName, font);
    return font;
}

QString VectorFont::familyOfFile(const QString &fileName)
{
    return fileFont(fileName).family();
}

VectorFont::VectorFont() : VectorFont(Face::DefaultRegular) {}

VectorFont::VectorFont(Face face, float pointSize) : m_font(faceFont(face))
{
    setPointSize(pointSize);
}

VectorFont::VectorFont(const QString &fileName, float pointSize)
{
    const QFont font = fileFont(fileName);
    if (font.family().isEmpty()) {
        m_font = faceFont(Face::DefaultRegular);
    } else {
        m_font = font;
        m_fromFile = true;
    }
    setPointSize(pointSize);
}

void VectorFont::setPointSize(float size)
{
    if (!std::isfinite(size) || size < 1.0f)
        size = 1.0f;
    if (size > 1000.0f)
        size = 1000.0f;
    m_size = size;
    // Non-finite sizes and sizes below 1 become 1, and sizes above 1000 become 1000. For example,
    // 12.6 is kept as m_size, but the Qt font gets pixel size 13.
    m_font.setPixelSize(qMax(1, int(std::lround(size))));
}
