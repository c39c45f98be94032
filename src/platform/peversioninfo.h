#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The version resource (VS_VERSION_INFO) of a Windows PE file, read from the file's own bytes,
// so a DLL can be identified on any system. On Windows the block comes from GetFileVersionInfoW.
class PeVersionInfo
{
public:
    struct Translation
    {
        quint16 language = 0;
        quint16 codePage = 0;
    };
    // One entry found by query(): its value bytes and whether the entry holds text (UTF-16).
    struct Value
    {
        QByteArray bytes;
        bool text = false;
        // The text up to its first NUL; empty for binary values.
        QString toText() const;
    };

    PeVersionInfo() = default;

    // Reads the version resource of the file; an invalid object when the file has none or is no PE image.
    static PeVersionInfo fromFile(const QString &path);
    // Parses a raw VS_VERSION_INFO block.
    static PeVersionInfo fromBlock(const QByteArray &block);
    // The raw VS_VERSION_INFO resource of a PE image, or empty when it has none. Never reads out of bounds.
    static QByteArray extractResource(const QByteArray &image);

    bool isValid() const { return m_valid; }

    // The entry at a sub-block path in the manner of VerQueryValueW: "\" is the fixed file information,
    // "\VarFileInfo\Translation" the language/code-page pairs, "\StringFileInfo\040904b0\CompanyName" a
    // string. Keys compare without regard to case. Nothing when the entry is missing or empty.
    std::optional<Value> query(const QString &subBlock) const;

    // The fixed file version as two 32-bit words; nothing without valid fixed file information.
    std::optional<std::pair<quint32, quint32>> fileVersion() const;
    // The language/code-page pairs of "\VarFileInfo\Translation", in file order.
    QList<Translation> translations() const;

private:
    struct Node
    {
        QString key;
        bool text = false;
        QByteArray value;
        QList<Node> children;
    };
    static qsizetype parseNode(const QByteArray &data, qsizetype offset, qsizetype limit, Node &node,
                               int depth);

    Node m_root;
    bool m_valid = false;
};
