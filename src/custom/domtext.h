#pragma once
#include <QString>

class QDomNode;

namespace DomText {

// Text of the child node at a position, as the run-time readers take children: by position,
// whatever their names; a comment takes a place and reads as empty.
QString childText(const QDomNode &parent, int position);

} // namespace DomText
