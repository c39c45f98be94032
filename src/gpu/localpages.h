#pragma once
#include <QString>

// Local HTML pages under www/ beside the executable, opened in the system's browser.
namespace LocalPages {
// Absolute path of the first candidate file that exists, else empty. Only the application
// folder's www/ counts; a debug build also looks in development trees (never the working
// directory first).
QString find(const QString &fileInWww);
// Hands a local file to the default browser as a file URL: no command interpreter in between.
bool open(const QString &path);
// The folder taken as the application folder; empty restores the executable's folder.
void setAppDir(const QString &dir);
QString appDir();
} // namespace LocalPages
