#pragma once
#include <QString>

// Label maker of an axis.
class ScaleDraw
{
public:
    virtual ~ScaleDraw() = default;
    virtual QString label(double value) const = 0;
};
