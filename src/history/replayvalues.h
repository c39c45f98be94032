#pragma once
#include <QString>

// A value as it replays: "1.500000E+00" for 1.5 (six digits after the point, upper case).
QString exponentText(double value);
