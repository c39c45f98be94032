#pragma once
#include <qwt_plot_zoomer.h>

// A rubber-band zoomer on one pair of plot axes, without a tracker text.
class Zoomer : public QwtPlotZoomer
{
    Q_OBJECT
public:
    Zoomer(int xAxis, int yAxis, QWidget *canvas);
};
