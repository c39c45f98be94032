#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Builds small Windows PE images with a version resource, byte by byte, for tests that identify DLLs.
namespace PeBuilder {

struct StringTable
{
    quint16 language = 0x0409;
    quint16 codePage = 0x04B0;
    QList<QPair<QString, QString>> strings; // name, value
};

struct Version
{
    bool fixedInfo = true;
    quint32 fileVersionMS = 0;
    quint32 fileVersionLS = 0;
    QList<StringTable> tables;
    // "\VarFileInfo\Translation" pairs (language, code page); none: no VarFileInfo block.
    QList<QPair<quint16, quint16>> translations;
};

// A VS_VERSION_INFO block.
QByteArray versionBlock(const Version &version);
// A PE image (PE32+ or PE32) whose resource section holds the block; an empty block gives an image
// without resources.
QByteArray image(const QByteArray &versionBlock, bool pe32Plus = true);
// One string table with the usual translation, for identification tests.
Version simpleVersion(quint32 ms, quint32 ls, const QString &company, const QString &description,
                      const QString &copyright, const QString &product);

} // namespace PeBuilder
