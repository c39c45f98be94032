/*
 * Builds the frame of one plot: a header row with a stretching title label and a right-aligned
 * value label, the PlotWidget under it, and a horizontal scroll bar at the bottom. The scroll bar
 * moves the plot's slider. Each scale change of the plot sets the bar's range in whole time
 * windows. The tracker's mouse value fills the value label. setJobInfo keeps the pair and gives
 * the header and the plot the same title.
 */
#include "plots/plotwidgetcontainer.h"
#include "plots/curvetracker.h"
#include "plots/plotwidget.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

// ownThread is handed to the PlotWidget as it is; the container only uses it there.
PlotWidgetContainer::PlotWidgetContainer(QWidget *parent, bool ownThread) : QWidget(parent)
{
    m_plot = new PlotWidget(this, ownThread);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // No colours of its own: the header takes the theme's, the title its heading colour.
    auto *header = new QFrame(this);
    header->setFrameShape(QFrame::NoFrame);
    m_titleLabel = new QLabel(header);
    // A style sheet can select the title by this dynamic property, which is how it gets the
    // heading colour.
    m_titleLabel->setProperty("heading", true);
    m_titleLabel->setContentsMargins(6, 2, 6, 2);
    m_valueLabel = new QLabel(header);
    m_valueLabel->setContentsMargins(6, 2, 6, 2);
    m_valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(0);
    // Stretch 1 for the title and 0 for the value: the title takes all spare width and the value
    // keeps its own width at the right edge.
    headerLayout->addWidget(m_titleLabel, 1);
    headerLayout->addWidget(m_valueLabel, 0);

    m_scrollBar = new QScrollBar(Qt::Horizontal, this);
    outer->addWidget(header, 0);
    // Only the plot stretches; the header and the scroll bar keep their preferred heights.
    outer->addWidget(m_plot, 1);
    outer->addWidget(m_scrollBar, 0);
    // Minimum and maximum are both 1 until the first scale change, so the bar has a single page
    // and no travel.
    m_scrollBar->setMinimum(1);
    m_scrollBar->setMaximum(1);

    connect(m_scrollBar, &QScrollBar::valueChanged, m_plot, &PlotWidget::onSliderValueChanged);
    connect(m_plot, &PlotWidget::scaleChanged, this, &PlotWidgetContainer::onScaleChanged);
    connect(m_plot->tracker(), &CurveTracker::mouseValueChanged, this,
            &PlotWidgetContainer::onMouseValueChanged);
}

void PlotWidgetContainer::setJobInfo(const CJobResultPair &pair)
{
    m_pair = pair;
    const QString title =
        QString::fromUtf8(pair.resultDisplayName.isEmpty() ? pair.resultName : pair.resultDisplayName);
    m_titleLabel->setText(title);
    m_plot->setDisplayTitle(title);
}

void PlotWidgetContainer::onScaleChanged(int, double, double max)
{
    const int window = m_plot->timeWindow();
    // The maximum is the number of whole windows in the scale, truncated: for example, scaleMax
    // 25000 with a window of 10000 gives 2.
    m_scrollBar->setMaximum(int(m_plot->scaleMax() / window));
    // Only a following plot moves the bar to the page of the new maximum; otherwise the user's
    // position is kept.
    if (m_plot->isFollowing())
        m_scrollBar->setValue(int(max / window));
}

void PlotWidgetContainer::onMouseValueChanged(QString, QString valueString, QString unit)
{
    // The value and the unit are separated by two spaces; with no unit only the value is shown.
    m_valueLabel->setText(unit.isEmpty() ? valueString : valueString + QStringLiteral("  ") + unit);
}
