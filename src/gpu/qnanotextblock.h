#pragma once
#include <QStringList>

class VectorFont;
class VectorPainter;

// Lines of text drawn right-aligned at the bottom right of a rectangle, each with a soft glow.
class QNanoTextBlock
{
public:
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool visible = true;
    QStringList lines;
    int lineHeight = 16;

    // Baseline y of each line as draw() places them.
    QList<int> lineBaselines() const;
    void draw(VectorPainter *painter, const VectorFont &font) const;
};
