#pragma once
#include <QColor>
#include <QPointF>
#include <QPolygonF>
#include <QSizeF>
#include <QString>
#include <memory>
#include <vector>

class QOpenGLShaderProgram;
class QOpenGLBuffer;
class QOpenGLVertexArrayObject;

// Convex polygons, each filled with a colour or a radial gradient, collected over a frame and drawn
// with one draw call in the order given, blended as the paint engine blends (premultiplied). The
// same picture as filling them one by one through QPainter on the GL paint device, without a call
// per polygon. GUI thread; the GL parts belong to the context current at draw().
class ConvexBatch
{
public:
    ConvexBatch();
    ~ConvexBatch();
    ConvexBatch(const ConvexBatch &) = delete;
    ConvexBatch &operator=(const ConvexBatch &) = delete;

    // Radial gradient around centre: start up to radius inner, end from radius outer on.
    void add(const QPolygonF &polygon, const QColor &start, const QColor &end = QColor(),
             const QPointF &centre = {}, float inner = 0, float outer = 0);
    int vertexCount() const { return int(m_vertices.size() / kFloats); }
    void clear() { m_vertices.clear(); }

    // Draws everything added into the bound framebuffer of a window of size logical pixels at the
    // device pixel ratio, then clears the batch. GL state it changes is put back.
    void draw(const QSizeF &size, qreal dpr);
    // Frees the GL objects (the context current).
    void releaseGl();
    // Compiles the shader and makes the GL objects now (the context current); false with the
    // compiler's log when the shader does not build.
    bool prepare(QString *log = nullptr);

private:
    static constexpr int kFloats = 14; // x y, start rgba, end rgba, centre x y, inner, outer
    bool createGl();

    std::vector<float> m_vertices;
    std::unique_ptr<QOpenGLShaderProgram> m_program;
    std::unique_ptr<QOpenGLBuffer> m_buffer;
    std::unique_ptr<QOpenGLVertexArrayObject> m_vao;
    bool m_failed = false;
    QString m_log; // of a shader that did not build
};
