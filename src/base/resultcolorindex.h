#pragma once
// The session's assignment of colour positions to result names (Qt Core only; the colours
// themselves are in resultcolors.h).
#include <QHash>
#include <QString>

namespace ResultColors {

// The number of colours; the colour of a position is that of the position modulo this.
inline constexpr int PaletteSize = 20;

// Position of the name's colour, given on first use (thread-safe). Names are compared without
// the STAT_, STATUS_ and _WERT decorations, so a result and its cleaned name share a colour.
int indexFor(const QString &name);
// The name as it is compared.
QString key(const QString &name);
// Forgets every assignment (tests).
void reset();

// The palette positions of the results one window shows together. A result takes its name's
// session position unless another result of the window has that colour already; then it takes
// the next colour the window does not show yet (while one is left).
class WindowSlots
{
public:
    // The position (0 to PaletteSize - 1) of the name, the same for the window's lifetime.
    int slotFor(const QString &name);
    // The same for a result of one source (a job, a job on an ECU): the first result of a compared
    // name goes by the name, a later one of another source (or spelling) by the source and the
    // name, so two results of one name shown together get two colours.
    int slotFor(const QString &name, const QString &source);
    void clear()
    {
        m_slots.clear();
        m_firstSource.clear();
    }

private:
    QHash<QString, int> m_slots;           // compared name -> position
    QHash<QString, QString> m_firstSource; // compared name -> source and name of its first result
};

} // namespace ResultColors
