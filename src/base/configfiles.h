#pragma once
#include <QString>

// The files under config/ live beside korvu.ini (the application folder in normal use), not in
// whatever folder the process was started from.
namespace ConfigFiles {

// Absolute path of a name relative to the folder of korvu.ini; an absolute name is kept.
QString path(const QString &relativeName);

} // namespace ConfigFiles
