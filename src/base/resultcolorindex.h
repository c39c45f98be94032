#pragma once
// The session's assignment of colour positions to result names (Qt Core only; the colours
// themselves are in resultcolors.h).
#include <QString>

namespace ResultColors {

// Position of the name's colour, given on first use (thread-safe). Names are compared without
// the STAT_, STATUS_ and _WERT decorations, so a result and its cleaned name share a colour.
int indexFor(const QString &name);
// The name as it is compared.
QString key(const QString &name);
// Forgets every assignment (tests).
void reset();

} // namespace ResultColors
