#pragma once
#include "base/colorcontrast.h"

#include <QColor>
#include <QLabel>
#include <QPalette>

// The tone of a status label's colour ("green", "orange", "gray"), when it reads on the dialog's
// background; "unreadable" otherwise.
inline QString statusTone(const QLabel *label)
{
    const QColor c(label->styleSheet().section(QLatin1Char(':'), 1).remove(QLatin1Char(';')).trimmed());
    if (!c.isValid())
        return QStringLiteral("none");
    if (ColorContrast::ratio(c, label->window()->palette().color(QPalette::Window)) < ColorContrast::kText)
        return QStringLiteral("unreadable");
    if (c.hsvSaturationF() < 0.15)
        return QStringLiteral("gray");
    const int hue = c.hsvHue();
    if (hue >= 90 && hue <= 150)
        return QStringLiteral("green");
    if (hue >= 20 && hue <= 50)
        return QStringLiteral("orange");
    return c.name();
}
