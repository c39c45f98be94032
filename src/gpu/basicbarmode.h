#pragma once
#include "barvisualizationmode.h"

// The bar from the range minimum to the value, with range labels, value and unit.
class BasicBarMode : public BarVisualizationMode
{
public:
    void drawBar(VectorPainter *painter, const QString &name, const BarData &bar, const VectorFont &nameFont,
                 const VectorFont &smallFont, float y, float width, float height) const override;
    QString name() const override { return QStringLiteral("Basic"); }
    QString description() const override { return QStringLiteral("Standard bar visualization"); }

    // The parts both modes share.
    static void drawRow(VectorPainter *painter, const QString &name, const VectorFont &nameFont, float y,
                        float width, float height);
    static void drawFillAndLabels(VectorPainter *painter, const BarData &bar, const VectorFont &nameFont,
                                  const VectorFont &smallFont, float y, float width, float height);
    // Fraction of the track the value fills (0..1), or -1 when the range is a single number.
    static float fillFraction(const BarData &bar);
};
