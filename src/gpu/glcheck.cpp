/*
 * Checks whether a GL context can run a view and builds the user message when it cannot. `of` only
 * inspects a context that is already current, comparing its format's version with the one needed.
 * `probe` creates its own offscreen surface and context, makes them current, runs `of`, then
 * releases the context. A failed check keeps the offered and needed version names so that `text`
 * can put them into a translated message.
 */
#include "glcheck.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>

namespace {

// Builds a version name; for example es false, 3, 3 gives "OpenGL 3.3".
QString versionName(bool es, int major, int minor)
{
    return QStringLiteral("%1 %2.%3")
        .arg(es ? QStringLiteral("OpenGL ES") : QStringLiteral("OpenGL"))
        .arg(major)
        .arg(minor);
}

} // namespace

GlCheck GlCheck::of(const QOpenGLContext *context, int major, int minor)
{
    // A context that exists and is valid but is not current on this thread also counts as no
    // context.
    if (!context || !context->isValid() || QOpenGLContext::currentContext() != context)
        return noContext();
    const bool es = context->isOpenGLES();
    // ES has its own numbering: any desktop need of 3.x or more becomes ES 3.0, and anything lower
    // becomes ES 2.0.
    if (es) {
        major = major >= 3 ? 3 : 2;
        minor = 0;
    }
    const QSurfaceFormat format = context->format();
    const std::pair<int, int> offered = format.version();
    GlCheck check;
    // std::pair compares the major numbers first, then the minor ones: an offered 3.2 fails
    // against a needed 3.3, while an offered 4.0 passes.
    if (offered < std::pair<int, int>(major, minor)) {
        check.m_problem = Problem::OldVersion;
        check.m_offered = versionName(es, offered.first, offered.second);
        check.m_needed = versionName(es, major, minor);
    }
    return check;
}

GlCheck GlCheck::probe(const QSurfaceFormat &format, int major, int minor, QScreen *screen)
{
    // The context is only tried when the surface is valid. A failure to create the context or to
    // make it current also reports NoContext.
    QOffscreenSurface surface(screen);
    surface.setFormat(format);
    surface.create();
    QOpenGLContext context;
    context.setFormat(format);
    if (screen)
        context.setScreen(screen);
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
        return noContext();
    const GlCheck check = of(&context, major, minor);
    // The context made no objects; nothing is left current for whoever comes next.
    context.doneCurrent();
    return check;
}

GlCheck GlCheck::noContext()
{
    GlCheck check;
    check.m_problem = Problem::NoContext;
    return check;
}

GlCheck GlCheck::shaderFailed()
{
    GlCheck check;
    check.m_problem = Problem::ShaderFailed;
    return check;
}

QString GlCheck::text(const QString &view) const
{
    switch (m_problem) {
    case Problem::None:
        break;
    case Problem::NoContext:
        return QCoreApplication::translate("GlCheck",
                                           "%1 is not available: OpenGL could not be started on this "
                                           "display.")
            .arg(view);
    case Problem::OldVersion:
        return QCoreApplication::translate(
                   "GlCheck", "%1 is not available: this display offers %2, and it needs %3 or later.")
            .arg(view, m_offered, m_needed);
    case Problem::ShaderFailed:
        return QCoreApplication::translate("GlCheck", "%1 is not available: the graphics driver could not "
                                                      "compile its OpenGL shaders.")
            .arg(view);
    }
    // Problem::None falls through the switch to here and gives an empty string.
    return {};
}
