#pragma once
#include "barvisualizationmode.h"

// The basic bar over a band from the smallest to the largest value seen, with the spread as "±d".
class VarianceBarMode : public BarVisualizationMode
{
public:
    void drawBar(VectorPainter *painter, const QString &name, const BarData &bar, const VectorFont &nameFont,
                 const VectorFont &smallFont, float y, float width, float height) const override;
    QString name() const override { return QStringLiteral("Variance"); }
    QString description() const override { return QStringLiteral("Shows variance/health indicators"); }
};
