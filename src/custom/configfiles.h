#pragma once
#include <QString>

class QDomNode;

// The files under config/ live beside korvu.ini (the application folder in normal use), not in
// whatever folder the process was started from.
namespace ConfigFiles {

// Absolute path of a name relative to the folder of korvu.ini; an absolute name is kept.
QString path(const QString &relativeName);

// Text of the child node at a position, as the run-time readers take children: by position,
// whatever their names; a comment takes a place and reads as empty.
QString childText(const QDomNode &parent, int position);

} // namespace ConfigFiles
