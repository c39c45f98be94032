#pragma once
#include "jobs/cjobresultpair.h"

#include <QMetaType>
#include <QWidget>

class PlotWidget;
class QLabel;
class QScrollBar;

// The frame around one plot in the plot window: a header with the result's title and the value
// under the mouse, the plot, and a scroll bar that pages the time axis.
class PlotWidgetContainer : public QWidget
{
    Q_OBJECT
public:
    explicit PlotWidgetContainer(QWidget *parent = nullptr, bool ownThread = false);

    PlotWidget *widget() const { return m_plot; }
    QScrollBar *scrollBar() const { return m_scrollBar; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *valueLabel() const { return m_valueLabel; }
    const CJobResultPair &pair() const { return m_pair; }
    void setJobInfo(const CJobResultPair &pair);

public slots:
    void onScaleChanged(int axis, double min, double max);
    void onMouseValueChanged(QString resultName, QString valueString, QString unit);

private:
    PlotWidget *m_plot = nullptr;
    QScrollBar *m_scrollBar = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_valueLabel = nullptr;
    CJobResultPair m_pair;
};

Q_DECLARE_METATYPE(PlotWidgetContainer *)
