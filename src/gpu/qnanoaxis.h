#pragma once
#include "tickset.h"

#include <QColor>
#include <QRectF>
#include <QString>
#include <functional>

class ScaleDraw;
class VectorPainter;

// One axis along an edge of a rectangle: line, uniform or given ticks, labels and grid lines.
class QNanoAxis
{
public:
    enum Position
    {
        Bottom = 0,
        Top = 1,
        Left = 2,
        Right = 3
    };

    double min = 0.0;
    double max = 100.0;
    Position position = Bottom;
    QRectF rect{0, 0, 200, 30};
    QColor lineColor{255, 255, 255, 255};
    QColor tickColor{255, 255, 255, 255};
    QColor labelColor{255, 255, 255, 255};
    QColor gridColor{64, 64, 64, 128};
    float lineWidth = 1.0f;
    float majorTickLength = 10.0f;
    float minorTickLength = 5.0f;
    int majorTickCount = 5;
    int minorTicksPerMajor = 4;
    bool gridVisible = true;
    bool labelsVisible = true;
    bool lineVisible = true;
    bool visible = true;

    void setRect(const QRectF &r) { rect = r; }
    void setPosition(Position p) { position = p; }
    void setVisible(bool v) { visible = v; }
    void setScaleDraw(const ScaleDraw *draw) { m_scaleDraw = draw; }
    const ScaleDraw *scaleDraw() const { return m_scaleDraw; }
    void setLabelFormatter(std::function<QString(double)> formatter);
    void setTickSet(const TickSet &set);
    bool hasTickSet() const { return m_hasTickSet; }

    QList<double> ticks(int type) const { return m_tickSet.ticksOf(type); }
    double valueToPixel(double value) const;
    bool isHorizontal() const { return position == Bottom || position == Top; }

    // Text of the label at a value: the scale draw's, else the formatter's.
    QString labelText(double value) const;
    // Where draw() places the label of a major tick at pixel p (anchor point and alignment as the
    // painter gets them).
    QPointF labelAnchor(double pixel) const;

    void draw(VectorPainter *painter) const;
    void drawGrid(VectorPainter *painter, const QRectF &plotRect) const;

private:
    // Uniform tick values (with their major flag), horizontal from min, vertical from max.
    template <typename F> void forEachUniformTick(F &&f) const;
    void drawTick(VectorPainter *painter, double pixel, float length) const;
    bool insideAlongAxis(double pixel, const QRectF &r) const;

    const ScaleDraw *m_scaleDraw = nullptr;
    std::function<QString(double)> m_labelFormatter;
    TickSet m_tickSet;
    bool m_hasTickSet = false;
};
