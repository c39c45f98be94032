/*
 * Sets up a rectangle rubber-band zoomer with its tracker text switched off.
 */
#include "plots/zoomer.h"

Zoomer::Zoomer(int xAxis, int yAxis, QWidget *canvas) : QwtPlotZoomer(xAxis, yAxis, canvas, true)
{
    setTrackerMode(QwtPicker::AlwaysOff);
    setRubberBand(QwtPicker::RectRubberBand);
}
