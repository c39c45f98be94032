/*
 * Collects convex polygons as triangle fans in one interleaved array of 14 floats per vertex and
 * draws them all with a single glDrawArrays. createGl builds the shader program, VAO and buffer
 * lazily with a current context. A failed build is remembered and not retried, and its log is kept
 * for prepare. draw saves the GL state it touches, uploads and draws the batch, clears it, then
 * restores that state.
 */
#include "convexbatch.h"
#include "base/klog.h"

#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>

namespace {

// Maps logical pixels to clip space with y flipped: for viewSize 800x600, the point (400, 150)
// goes to (0, 0.5).
const char *const kVertex = R"(
in vec2 position;
in vec4 startColor;
in vec4 endColor;
in vec4 gradient;
uniform vec2 viewSize;
out vec2 pixel;
out vec4 start;
out vec4 end;
out vec4 grad;
void main()
{
    pixel = position;
    start = startColor;
    end = endColor;
    grad = gradient;
    gl_Position = vec4(2.0 * position.x / viewSize.x - 1.0, 1.0 - 2.0 * position.y / viewSize.y, 0.0, 1.0);
}
)";

// t is 0 within radius grad.z of the centre, 1 from grad.w on, and linear between: inner 10, outer
// 30 and distance 20 give 0.5. Without a gradient (w not above z), the start colour is used alone.
const char *const kFragment = R"(
in vec2 pixel;
in vec4 start;
in vec4 end;
in vec4 grad;
out vec4 color;
void main()
{
    float t = 0.0;
    if (grad.w > grad.z)
        t = clamp((distance(pixel, grad.xy) - grad.z) / (grad.w - grad.z), 0.0, 1.0);
    color = mix(start, end, t);
}
)";

// Shaders use in/out, so they need GLSL 3.x. The ES variant also needs a default float precision.
QByteArray header()
{
    const QOpenGLContext *ctx = QOpenGLContext::currentContext();
    if (ctx && ctx->isOpenGLES())
        return QByteArrayLiteral("#version 300 es\nprecision highp float;\n");
    return QByteArrayLiteral("#version 330 core\n");
}

void premultiplied(const QColor &c, float *out)
{
    const float a = float(c.alphaF());
    out[0] = float(c.redF()) * a;
    out[1] = float(c.greenF()) * a;
    out[2] = float(c.blueF()) * a;
    out[3] = a;
}

} // namespace

ConvexBatch::ConvexBatch() = default;

ConvexBatch::~ConvexBatch() = default;

void ConvexBatch::add(const QPolygonF &polygon, const QColor &start, const QColor &end, const QPointF &centre,
                      float inner, float outer)
{
    // Fewer than three points make no triangle, so they are dropped.
    if (polygon.size() < 3)
        return;
    float vertex[kFloats];
    premultiplied(start, vertex + 2);
    // With no gradient the end colour repeats the start.
    premultiplied(outer > inner ? end : start, vertex + 6);
    vertex[10] = float(centre.x());
    vertex[11] = float(centre.y());
    vertex[12] = inner;
    vertex[13] = outer;
    const auto put = [&](const QPointF &p) {
        vertex[0] = float(p.x());
        vertex[1] = float(p.y());
        m_vertices.insert(m_vertices.end(), vertex, vertex + kFloats);
    };
    // A fan from the first corner, as the paint engine fills a convex polygon.
    for (qsizetype i = 1; i + 1 < polygon.size(); ++i) {
        // A polygon of n points gives n-2 triangles of three vertices each: a pentagon adds 9
        // vertices, 126 floats.
        put(polygon[0]);
        put(polygon[i]);
        put(polygon[i + 1]);
    }
}

bool ConvexBatch::createGl()
{
    // Once built, the objects are reused. After a failure, m_failed stops a recompile on every
    // frame.
    if (m_program)
        return true;
    if (m_failed)
        return false;
    auto program = std::make_unique<QOpenGLShaderProgram>();
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, header() + kVertex) ||
        !program->addShaderFromSourceCode(QOpenGLShader::Fragment, header() + kFragment) ||
        !program->link()) {
        m_log = program->log();
        KLOG_WARN("gpu", "Needle shader: %s", qPrintable(m_log));
        m_failed = true;
        return false;
    }
    m_program = std::move(program);
    m_vao = std::make_unique<QOpenGLVertexArrayObject>();
    m_vao->create();
    m_buffer = std::make_unique<QOpenGLBuffer>(QOpenGLBuffer::VertexBuffer);
    m_buffer->create();
    m_buffer->setUsagePattern(QOpenGLBuffer::StreamDraw);
    // The VAO is bound before the attributes are set so it records them. Offsets match the vertex
    // layout (position, start colour, end colour, gradient) with a 56-byte stride.
    m_vao->bind();
    m_buffer->bind();
    const int stride = kFloats * int(sizeof(float));
    const char *names[] = {"position", "startColor", "endColor", "gradient"};
    const int offsets[] = {0, 2, 6, 10};
    const int sizes[] = {2, 4, 4, 4};
    for (int i = 0; i < 4; ++i) {
        const int location = m_program->attributeLocation(names[i]);
        m_program->enableAttributeArray(location);
        m_program->setAttributeBuffer(location, GL_FLOAT, offsets[i] * int(sizeof(float)), sizes[i], stride);
    }
    m_vao->release();
    m_buffer->release();
    return true;
}

bool ConvexBatch::prepare(QString *log)
{
    // Without a current context nothing is built, and log then gets m_log, which is empty unless a
    // build failed.
    const bool built = QOpenGLContext::currentContext() && createGl();
    if (!built && log)
        *log = m_log;
    return built;
}

void ConvexBatch::draw(const QSizeF &size, qreal dpr)
{
    QOpenGLContext *ctx = QOpenGLContext::currentContext();
    // The batch is cleared on every early return too, so polygons never carry over into the next
    // frame.
    if (m_vertices.empty() || !ctx || !createGl()) {
        clear();
        return;
    }
    QOpenGLExtraFunctions *f = ctx->extraFunctions();
    GLint viewport[4];
    f->glGetIntegerv(GL_VIEWPORT, viewport);
    GLint program = 0, vao = 0, arrayBuffer = 0, srcRgb = 0, dstRgb = 0, srcAlpha = 0, dstAlpha = 0;
    f->glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    f->glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    f->glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    f->glGetIntegerv(GL_BLEND_SRC_RGB, &srcRgb);
    f->glGetIntegerv(GL_BLEND_DST_RGB, &dstRgb);
    f->glGetIntegerv(GL_BLEND_SRC_ALPHA, &srcAlpha);
    f->glGetIntegerv(GL_BLEND_DST_ALPHA, &dstAlpha);
    const bool blend = f->glIsEnabled(GL_BLEND), depth = f->glIsEnabled(GL_DEPTH_TEST),
               stencil = f->glIsEnabled(GL_STENCIL_TEST), scissor = f->glIsEnabled(GL_SCISSOR_TEST),
               cull = f->glIsEnabled(GL_CULL_FACE);

    // The viewport is in device pixels while viewSize stays logical: 800x600 at dpr 1.5 gives a
    // 1200x900 viewport.
    f->glViewport(0, 0, qRound(size.width() * dpr), qRound(size.height() * dpr));
    f->glEnable(GL_BLEND);
    f->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Depth, stencil, scissor and culling left on by another painter could drop triangles or clip
    // them, so they are switched off.
    f->glDisable(GL_DEPTH_TEST);
    f->glDisable(GL_STENCIL_TEST);
    f->glDisable(GL_SCISSOR_TEST);
    f->glDisable(GL_CULL_FACE);
    m_program->bind();
    m_program->setUniformValue("viewSize", QSizeF(size));
    m_vao->bind();
    m_buffer->bind();
    m_buffer->allocate(m_vertices.data(), int(m_vertices.size() * sizeof(float)));
    f->glDrawArrays(GL_TRIANGLES, 0, vertexCount());
    m_vao->release();
    clear();

    const auto setEnabled = [f](GLenum cap, bool on) { on ? f->glEnable(cap) : f->glDisable(cap); };
    // Puts back the program, bindings, blend factors, switches and viewport read before drawing.
    f->glUseProgram(GLuint(program));
    f->glBindVertexArray(GLuint(vao));
    f->glBindBuffer(GL_ARRAY_BUFFER, GLuint(arrayBuffer));
    f->glBlendFuncSeparate(GLenum(srcRgb), GLenum(dstRgb), GLenum(srcAlpha), GLenum(dstAlpha));
    setEnabled(GL_BLEND, blend);
    setEnabled(GL_DEPTH_TEST, depth);
    setEnabled(GL_STENCIL_TEST, stencil);
    setEnabled(GL_SCISSOR_TEST, scissor);
    setEnabled(GL_CULL_FACE, cull);
    f->glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

void ConvexBatch::releaseGl()
{
    // m_failed is left as it is, so a shader that failed is not rebuilt. After a successful
    // release, the next draw or prepare rebuilds the objects.
    m_vao.reset();
    m_buffer.reset();
    m_program.reset();
}
