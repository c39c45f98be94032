/*
 * An element gives its full text and a text or CDATA node gives its data. Comments, other node
 * types and positions past the end give an empty string.
 */
#include "custom/domtext.h"

#include <QDomNode>

QString DomText::childText(const QDomNode &parent, int position)
{
    const QDomNode node = parent.childNodes().item(position);
    if (node.isElement())
        return node.toElement().text();
    if (node.isText() || node.isCDATASection())
        return node.toCharacterData().data();
    return QString();
}
