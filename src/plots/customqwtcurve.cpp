#include "plots/customqwtcurve.h"
#include "base/klog.h"
#include "plots/customqwtcurvedata.h"

#include <QRegularExpression>

CustomQwtCurve::CustomQwtCurve() : QObject(nullptr), QwtPlotCurve(QString())
{
    init(false);
}

CustomQwtCurve::CustomQwtCurve(const CJobResultPair &pair)
    : QObject(nullptr), QwtPlotCurve(QString()), m_pair(pair)
{
    init(true);
}

void CustomQwtCurve::init(bool withStartPoint)
{
    const QString title = titleFor(m_pair);
    KLOG_DEBUG("customcurve", "customcrv: title %s", qUtf8Printable(title));
    setRenderHint(QwtPlotItem::RenderAntialiased, m_antialiased);
    setTitle(title);
    setCurveAttribute(QwtPlotCurve::Fitted, false);
    setPaintAttribute(QwtPlotCurve::FilterPoints, false);
    setPaintAttribute(QwtPlotCurve::ClipPolygons, true);
    setPaintAttribute(QwtPlotCurve::MinimizeMemory, false);
    m_data = new CustomQwtCurveData;
    setData(m_data);
    if (withStartPoint)
        appendPoint(0, 0);
    m_data->setFactorY(1.0);
}

QString CustomQwtCurve::titleFor(const CJobResultPair &pair)
{
    if (!pair.resultDisplayName.isEmpty())
        return QString::fromUtf8(pair.resultDisplayName);
    static const QRegularExpression pattern(QStringLiteral("STAT_(.*)_WERT"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString name = QString::fromUtf8(pair.resultName);
    const QRegularExpressionMatch match = pattern.match(name);
    return match.hasMatch() ? match.captured(1) : name;
}

QPointF CustomQwtCurve::sampleAt(int index) const
{
    return m_data->rawSample(index);
}

void CustomQwtCurve::appendPoint(qreal x, qreal y)
{
    KLOG_TRACE("customcurve", "customcrv: appendPoint x:%f,y:%f", x, y);
    const bool newMax = y > m_data->maxY();
    const bool newMin = y < m_data->minY();
    m_data->append(x, y);
    if (newMax)
        emit maxYChanged(m_pair, y);
    if (newMin)
        emit minYChanged(m_pair, y);
}
