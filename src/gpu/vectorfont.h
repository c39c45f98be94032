#pragma once
#include <QFont>
#include <QString>

// A font of the vector painter: a face (built in, or loaded from a TrueType file), a pixel size and
// a glow blur. Copyable value; the Qt font it stands for is resolved when the face is set.
class VectorFont
{
public:
    // Faces the painter always has. A face missing on the system falls back to the default sans
    // face, with one log line per face.
    enum class Face
    {
        DefaultRegular, // Roboto Regular
        DefaultBold,    // Roboto Bold
        RobotoRegular,
        RobotoBold,
        Monospace // ProggyClean when installed, else DejaVu Sans Mono
    };

    VectorFont();
    explicit VectorFont(Face face, float pointSize = 12.0f);
    // A TrueType file (for example one from exportSystemFont). A file that cannot be loaded gives the
    // default regular face; isFromFile() then answers false.
    explicit VectorFont(const QString &fileName, float pointSize = 12.0f);

    // The size is in pixels of the painter's logical coordinate system.
    void setPointSize(float size);
    float pointSize() const { return m_size; }
    void setPixelSize(float size) { setPointSize(size); }

    // Glow radius in pixels; 0 draws sharp text.
    void setBlur(float blur) { m_blur = blur < 0 ? 0 : blur; }
    float blur() const { return m_blur; }

    bool isFromFile() const { return m_fromFile; }
    QString family() const { return m_font.family(); }

    // The Qt font that draws and measures this font.
    const QFont &qfont() const { return m_font; }

    // Family registered for a font file, loaded once per path; empty when the file does not load.
    static QString familyOfFile(const QString &fileName);
    // Family and weight a built-in face resolves to on this system.
    static QFont faceFont(Face face);

private:
    static QFont fileFont(const QString &fileName);

    QFont m_font;
    float m_size = 12.0f;
    float m_blur = 0.0f;
    bool m_fromFile = false;
};
