#pragma once
#include <QFont>
#include <QString>

// Path of a TrueType file of the font that the vector painter can load, empty on failure. On Linux
// it is the installed file fontconfig matches; nothing is written.
QString exportSystemFont(const QFont &font);
