/*
 * Resolves config file names against the folder of the settings file, and reads the text of an XML
 * child node by its position.
 */
#include "custom/configfiles.h"

#include "base/appsettings.h"

#include <QDir>
#include <QDomNode>
#include <QFileInfo>

QString ConfigFiles::path(const QString &relativeName)
{
    if (QDir::isAbsolutePath(relativeName))
        return relativeName;
    const QString folder = QFileInfo(AppSettings::instance().fileName()).absolutePath();
    return QDir(folder).filePath(relativeName);
}

QString ConfigFiles::childText(const QDomNode &parent, int position)
{
    // A position out of range gives a null node, which is neither an element nor text, so the
    // result is empty.
    const QDomNode node = parent.childNodes().item(position);
    if (node.isElement())
        return node.toElement().text();
    if (node.isText() || node.isCDATASection())
        return node.toCharacterData().data();
    return QString();
}
