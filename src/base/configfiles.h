#pragma once
#include <QString>

// The files under config/ live beside korvu.ini (the application folder in normal use), not in
// whatever folder the process was started from.
namespace ConfigFiles {

// Absolute path of a name relative to the folder of korvu.ini; an absolute name is kept.
QString path(const QString &relativeName);

// Removes the temporary files ("<name>.XXXXXX", six mixed-case letters) that QSaveFile writes of
// path killed before their rename left behind, when they are at least that old.
void removeStaleSaveTemporaries(const QString &path, int minimumAgeSeconds = 60);

} // namespace ConfigFiles
