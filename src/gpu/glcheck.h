#pragma once
#include <QString>

class QOpenGLContext;
class QScreen;
class QSurfaceFormat;

// Whether a window's GL context can draw what the window needs, and the words that tell the user why
// a view draws nothing when it cannot. Remote desktops, virtual machines and old or missing drivers
// give no OpenGL, or too old a one: such a view opens, says so, and the program goes on.
class GlCheck
{
public:
    enum class Problem
    {
        None,
        NoContext,   // none made, not valid, or not current
        OldVersion,  // older than the view needs
        ShaderFailed // a shader of the view did not compile or link
    };

    GlCheck() = default;
    // The context exists, is valid and current, and offers at least OpenGL major.minor; an OpenGL ES
    // context needs ES 3.0 where desktop OpenGL 3 is needed, else ES 2.0.
    static GlCheck of(const QOpenGLContext *context, int major, int minor);
    // The same check on a throwaway context of this format on the screen (the primary one when null),
    // for a view whose library makes its GL calls as it is built, before any check could run.
    static GlCheck probe(const QSurfaceFormat &format, int major, int minor, QScreen *screen = nullptr);
    static GlCheck noContext();
    static GlCheck shaderFailed();

    Problem problem() const { return m_problem; }
    bool ok() const { return m_problem == Problem::None; }
    // The versions of a failed check, as "OpenGL 1.1" and "OpenGL 3.3"; empty otherwise.
    QString offered() const { return m_offered; }
    QString needed() const { return m_needed; }
    // "<view> is not available: <reason>." for a view named as in "The 3D view"; empty when ok.
    QString text(const QString &view) const;

private:
    Problem m_problem = Problem::None;
    QString m_offered;
    QString m_needed;
};
