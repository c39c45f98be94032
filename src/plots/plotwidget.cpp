#include "plots/plotwidget.h"
#include "base/klog.h"
#include "plots/curvetracker.h"
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"
#include "plots/customtimescaledraw.h"
#include "plots/plotcolors.h"
#include "plots/plotwidgetdata.h"

#include <QDateTime>
#include <QGlyphRun>
#include <QHash>
#include <QKeyEvent>
#include <QMutexLocker>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QRawFont>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>
#include <QWheelEvent>
#include <qwt_interval.h>
#include <qwt_legend.h>
#include <qwt_legend_label.h>
#include <qwt_painter.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_directpainter.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_layout.h>
#include <qwt_plot_magnifier.h>
#include <qwt_plot_panner.h>
#include <qwt_plot_textlabel.h>
#include <qwt_scale_engine.h>
#include <qwt_scale_map.h>
#include <qwt_scale_widget.h>
#include <qwt_symbol.h>
#include <qwt_text.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

// The plot's magnifier, with its rescale step reachable for the number keys.
class TimeMagnifier : public QwtPlotMagnifier
{
public:
    using QwtPlotMagnifier::QwtPlotMagnifier;
    void rescaleBy(double factor) { rescale(factor); }
};

namespace {

// The font the label's rich text draws its lines in ("small" Arial of the label's font), as the
// document resolves it for its text; found once per font.
QFont drawnLabelFont(const QFont &labelFont)
{
    static QHash<QString, QFont> known;
    const QString key = labelFont.key();
    if (const auto found = known.constFind(key); found != known.cend())
        return *found;
    QTextDocument doc;
    doc.setDefaultFont(labelFont);
    doc.setHtml(QStringLiteral("<div style=\"font-size: small; font-family: Arial\">0</div>"));
    const QTextBlock::iterator first = doc.begin().begin();
    const QFont font = first.atEnd() ? labelFont : first.fragment().charFormat().font();
    known.insert(key, font);
    return font;
}

// One line of the label: its colour, the name part ("name: ") and the value.
struct LabelLine
{
    QColor colour;
    QString name;
    QString value;
};

// The lines of the label's rich text: the colour and the plain text of each <font> element (the
// padding spaces left out, as the box draws them), split after the last ": ".
std::vector<LabelLine> labelLines(const QString &html)
{
    std::vector<LabelLine> lines;
    const QLatin1String open("<font color='");
    const QLatin1String close("</font>");
    const QLatin1String pad("&nbsp;");
    for (qsizetype at = html.indexOf(open); at >= 0; at = html.indexOf(open, at)) {
        const qsizetype colourStart = at + open.size();
        const qsizetype colourEnd = html.indexOf(QLatin1String("'>"), colourStart);
        if (colourEnd < 0)
            break;
        const qsizetype textStart = colourEnd + 2;
        const qsizetype textEnd = html.indexOf(close, textStart);
        if (textEnd < 0)
            break;
        QString plain = html.mid(textStart, textEnd - textStart);
        plain.remove(pad);
        if (plain.contains(QLatin1Char('&'))) {
            plain.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
                .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
                .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        }
        const qsizetype split = plain.lastIndexOf(QLatin1String(": "));
        LabelLine line{QColor(QStringView(html).mid(colourStart, colourEnd - colourStart)), plain, {}};
        if (split >= 0) {
            line.name = plain.left(split + 2);
            line.value = plain.mid(split + 2);
        }
        lines.push_back(std::move(line));
        at = textEnd + close.size();
    }
    return lines;
}

// A text laid out once in one line (shaped once for its width and its drawing).
std::unique_ptr<QTextLayout> layOutLine(const QString &text, const QFont &font, const QPaintDevice *device,
                                        Qt::LayoutDirection direction)
{
    auto layout = std::make_unique<QTextLayout>(text, font, const_cast<QPaintDevice *>(device));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(direction);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid())
        line.setLineWidth(std::numeric_limits<int>::max() / 256);
    layout->endLayout();
    return layout;
}

qreal advanceOf(const QTextLayout &layout)
{
    return layout.lineCount() > 0 ? layout.lineAt(0).horizontalAdvance() : 0.0;
}

// A value as drawn: a number from glyphs found once per character (no shaping for each new value),
// any other text laid out.
struct ValueText
{
    QGlyphRun glyphs;
    std::unique_ptr<QTextLayout> layout;
    qreal advance = 0;
};

// The glyph and advance of each character of a number ("-12.34") in one font on one device, each
// laid out alone; empty when a character does not come as one glyph of the font.
class NumberGlyphs
{
public:
    NumberGlyphs(const QFont &font, const QPaintDevice *device)
    {
        for (const QChar c : QStringLiteral("0123456789.-+")) {
            const std::unique_ptr<QTextLayout> layout = layOutLine(QString(c), font, device, Qt::LeftToRight);
            const QList<QGlyphRun> runs = layout->glyphRuns();
            if (runs.size() != 1 || runs.first().glyphIndexes().size() != 1 ||
                (!m_chars.isEmpty() && runs.first().rawFont() != m_font)) {
                m_chars.clear();
                return;
            }
            m_font = runs.first().rawFont();
            m_chars.insert(c, {runs.first().glyphIndexes().first(), advanceOf(*layout)});
        }
    }

    // False when the text holds another character (the caller lays it out).
    bool glyphsFor(const QString &text, ValueText *value) const
    {
        if (m_chars.isEmpty() || text.isEmpty())
            return false;
        QList<quint32> indexes;
        QList<QPointF> positions;
        indexes.reserve(text.size());
        positions.reserve(text.size());
        qreal x = 0;
        for (const QChar c : text) {
            const auto found = m_chars.constFind(c);
            if (found == m_chars.cend())
                return false;
            indexes.append(found->first);
            positions.append(QPointF(x, 0));
            x += found->second;
        }
        value->glyphs.setRawFont(m_font);
        value->glyphs.setGlyphIndexes(indexes);
        value->glyphs.setPositions(positions);
        value->advance = x;
        return true;
    }

private:
    QRawFont m_font;
    QHash<QChar, std::pair<quint32, qreal>> m_chars;
};

// The value label: a box with one line per curve, each right-aligned in its colour. The box and
// the names are drawn once per place into a pixmap that every drawing (a new value, segments
// under the box, tidying, replots) copies; only the values are drawn on it each time, a number
// from the glyphs of its characters. The size comes from the plot, which measured the rich text already. A
// new value costs little enough to follow every drawing of the curve.
class ValueLabelItem : public QwtPlotTextLabel
{
public:
    void setLabel(const QwtText &text, const QSizeF &size)
    {
        m_size = size;
        std::vector<LabelLine> lines = labelLines(text.text());
        bool sameNames = lines.size() == m_lines.size();
        for (size_t i = 0; sameNames && i < lines.size(); ++i)
            sameNames = lines[i].name == m_lines[i].name && lines[i].colour == m_lines[i].colour;
        if (!sameNames || text.font() != m_labelFont || text.borderPen() != this->text().borderPen() ||
            text.backgroundBrush() != this->text().backgroundBrush()) {
            m_bases.clear();
            m_nameLayouts.clear();
        }
        if (text.font() != m_labelFont) {
            m_labelFont = text.font();
            m_font = drawnLabelFont(m_labelFont);
            m_drawnFont = m_font;
        }
        m_lines = std::move(lines);
        m_values.clear();
        setText(text);
    }

    // The part of the canvas where drawing the label now changes what its last drawing put there:
    // the values that changed (from the left end of the old or new value to the box's right) while
    // the box and the names stay where they were, else the whole box.
    QRect changeFor(const QRectF &canvasRect, const QPaintDevice *device, Qt::LayoutDirection direction) const
    {
        const QRectF rect = labelRect(canvasRect);
        const QRect pixels = rect.toAlignedRect().adjusted(-1, -1, 1, 1);
        if (m_lines.empty() || rect != m_drawn.rect || m_lines.size() != m_drawn.values.size())
            return pixels;
        layOut(device, direction, rect);
        QRectF changed;
        const qreal lineHeight = rect.height() / qreal(m_lines.size());
        for (size_t i = 0; i < m_lines.size(); ++i) {
            if (nameAt(i, rect) != m_drawn.nameAt[i])
                return pixels;
            if (m_lines[i].value == m_drawn.values[i])
                continue;
            const qreal left = rect.left() + std::min(valueAt(i, rect), m_drawn.valueAt[i]);
            changed |= QRectF(left, rect.top() + qreal(i) * lineHeight, rect.right() - left, lineHeight);
        }
        // Room for the antialiased edges of the letters.
        return changed.isEmpty() ? QRect() : changed.toAlignedRect().adjusted(-2, -1, 1, 1) & pixels;
    }

protected:
    void draw(QPainter *painter, const QwtScaleMap &, const QwtScaleMap &,
              const QRectF &canvasRect) const override
    {
        const QRectF rect = labelRect(canvasRect);
        if (m_lines.empty()) {
            m_drawn = Drawn();
            text().draw(painter, rect);
            return;
        }
        const QTransform &t = painter->transform();
        const bool wholePixels = t.type() <= QTransform::TxTranslate && t.dx() == std::round(t.dx()) &&
                                 t.dy() == std::round(t.dy());
        layOut(painter->device(), painter->layoutDirection(), rect);
        m_drawn.rect = rect;
        m_drawn.nameAt.clear();
        m_drawn.valueAt.clear();
        m_drawn.values.clear();
        for (size_t i = 0; i < m_lines.size(); ++i) {
            m_drawn.nameAt.push_back(nameAt(i, rect));
            m_drawn.valueAt.push_back(valueAt(i, rect));
            m_drawn.values.push_back(m_lines[i].value);
        }
        if (!wholePixels || painter->paintEngine()->type() != QPaintEngine::Raster) {
            drawBox(painter, rect);
            drawLines(painter, rect, true);
            return;
        }
        // Whole pixels around the text, with room for the box's border.
        const QRect pixels = rect.toAlignedRect().adjusted(-1, -1, 1, 1);
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(pixels.topLeft(), baseFor(painter, rect, pixels, ratio));
        drawLines(painter, rect, false);
    }

private:
    struct Base
    {
        QRect pixels;
        QRectF rect;
        qreal ratio;
        QPainter::RenderHints hints;
        qreal pointSize;
        std::vector<qreal> nameAt;
        QPixmap pixmap;
    };

    // What the last drawing put where.
    struct Drawn
    {
        QRectF rect;
        std::vector<qreal> nameAt;
        std::vector<qreal> valueAt;
        std::vector<QString> values;
    };

    QRectF labelRect(const QRectF &canvasRect) const
    {
        const int m = margin();
        return textRect(canvasRect.adjusted(m, m, -m, -m), m_size);
    }

    // The font (narrowed when the lines would not fit the measured box, which does not happen
    // while the plain lines match the rich text), the layouts of the names and of the values.
    void layOut(const QPaintDevice *device, Qt::LayoutDirection direction, const QRectF &rect) const
    {
        const int dpi = device ? device->logicalDpiY() : 0;
        if (dpi != m_layoutDpi || direction != m_layoutDirection) {
            m_layoutDpi = dpi;
            m_layoutDirection = direction;
            m_nameLayouts.clear();
            m_values.clear();
            m_numbers.reset();
        }
        const size_t n = m_lines.size();
        if (m_nameLayouts.size() == n && m_values.size() == n && rect.width() == m_laidOutWidth)
            return;
        const auto layOutNames = [&] {
            m_nameLayouts.clear();
            for (const LabelLine &line : m_lines)
                m_nameLayouts.push_back(layOutLine(line.name, m_drawnFont, device, m_layoutDirection));
        };
        const auto layOutValues = [&] {
            if (!m_numbers || m_numbersFont != m_drawnFont) {
                m_numbers = std::make_unique<NumberGlyphs>(m_drawnFont, device);
                m_numbersFont = m_drawnFont;
            }
            m_values.clear();
            for (const LabelLine &line : m_lines) {
                ValueText value;
                // Numbers run left to right; a right-to-left label lays them out.
                if (m_layoutDirection == Qt::RightToLeft || !m_numbers->glyphsFor(line.value, &value)) {
                    value.layout = layOutLine(line.value, m_drawnFont, device, m_layoutDirection);
                    value.advance = advanceOf(*value.layout);
                }
                m_values.push_back(std::move(value));
            }
        };
        // The widest line with a space either side fits the box the rich text measured (in whole
        // pixels).
        const auto widest = [&] {
            qreal w = 0;
            for (size_t i = 0; i < n; ++i)
                w = std::max(w, advanceOf(*m_nameLayouts[i]) + m_values[i].advance);
            return w + 2 * QFontMetricsF(m_drawnFont, device).horizontalAdvance(QLatin1Char(' '));
        };
        if (m_nameLayouts.size() != n)
            layOutNames();
        if (m_values.size() != n)
            layOutValues();
        m_laidOutWidth = rect.width();
        if (widest() > rect.width() + 1 || m_drawnFont != m_font) {
            m_drawnFont = m_font;
            layOutNames();
            layOutValues();
            const qreal w = widest();
            if (w > rect.width() + 1 && w > 0) {
                m_drawnFont.setPointSizeF(m_drawnFont.pointSizeF() * rect.width() / w * 0.98);
                layOutNames();
                layOutValues();
            }
        }
        const QFontMetricsF metrics(m_drawnFont, device);
        m_space = metrics.horizontalAdvance(QLatin1Char(' '));
        m_ascent = metrics.ascent();
        m_height = metrics.height();
    }

    // Where line i's value begins (its name ends there), relative to the box.
    qreal valueAt(size_t i, const QRectF &rect) const { return rect.width() - m_space - m_values[i].advance; }

    qreal nameAt(size_t i, const QRectF &rect) const
    {
        return valueAt(i, rect) - advanceOf(*m_nameLayouts[i]);
    }

    qreal baselineOf(size_t i, const QRectF &rect) const
    {
        const qreal lineHeight = rect.height() / qreal(m_lines.size());
        return qreal(i) * lineHeight + (lineHeight - m_height) / 2 + m_ascent;
    }

    // The box with the names where the values of now put them, drawn once per place.
    const QPixmap &baseFor(QPainter *painter, const QRectF &rect, const QRect &pixels, qreal ratio) const
    {
        const std::vector<qreal> &names = m_drawn.nameAt;
        for (const Base &base : m_bases) {
            if (base.pixels.size() == pixels.size() && base.rect.size() == rect.size() &&
                base.rect.topLeft() - base.pixels.topLeft() == rect.topLeft() - pixels.topLeft() &&
                base.ratio == ratio && base.hints == painter->renderHints() &&
                base.pointSize == m_drawnFont.pointSizeF() && base.nameAt == names)
                return base.pixmap;
        }
        // A value changes its width now and then: a few places are kept.
        constexpr size_t KeptBases = 8;
        if (m_bases.size() >= KeptBases)
            m_bases.erase(m_bases.begin());
        Base base{pixels, rect, ratio, painter->renderHints(), m_drawnFont.pointSizeF(), names, QPixmap()};
        base.pixmap = QPixmap((QSizeF(pixels.size()) * ratio).toSize());
        base.pixmap.setDevicePixelRatio(ratio);
        base.pixmap.fill(Qt::transparent);
        {
            QPainter p(&base.pixmap);
            p.setRenderHints(painter->renderHints());
            const QRectF box(rect.topLeft() - pixels.topLeft(), rect.size());
            drawBox(&p, box);
            for (size_t i = 0; i < m_lines.size(); ++i) {
                const QTextLayout &layout = *m_nameLayouts[i];
                if (layout.lineCount() == 0)
                    continue;
                p.setPen(m_lines[i].colour);
                layout.draw(&p, box.topLeft() +
                                    QPointF(names[i], baselineOf(i, rect) - layout.lineAt(0).ascent()));
            }
        }
        m_bases.push_back(std::move(base));
        return m_bases.back().pixmap;
    }

    // The box as the rich text draws it.
    void drawBox(QPainter *painter, const QRectF &rect) const
    {
        painter->save();
        painter->setPen(text().borderPen());
        painter->setBrush(text().backgroundBrush());
        QwtPainter::drawRect(painter, rect);
        painter->restore();
    }

    // The values right-aligned in their colours, and with names the names before them.
    void drawLines(QPainter *painter, const QRectF &rect, bool names) const
    {
        painter->save();
        for (size_t i = 0; i < m_lines.size(); ++i) {
            painter->setPen(m_lines[i].colour);
            const qreal top = rect.top() + baselineOf(i, rect);
            const qreal value = rect.left() + valueAt(i, rect);
            const ValueText &valueText = m_values[i];
            if (valueText.layout && valueText.layout->lineCount() > 0)
                valueText.layout->draw(painter, QPointF(value, top - valueText.layout->lineAt(0).ascent()));
            else if (!valueText.layout)
                painter->drawGlyphRun(QPointF(value, top), valueText.glyphs);
            const QTextLayout &nameLayout = *m_nameLayouts[i];
            if (names && nameLayout.lineCount() > 0)
                nameLayout.draw(painter,
                                QPointF(value - advanceOf(nameLayout), top - nameLayout.lineAt(0).ascent()));
        }
        painter->restore();
    }

    QSizeF m_size;
    std::vector<LabelLine> m_lines;
    QFont m_labelFont;
    QFont m_font;
    mutable QFont m_drawnFont;
    mutable int m_layoutDpi = -1;
    mutable Qt::LayoutDirection m_layoutDirection = Qt::LayoutDirectionAuto;
    mutable qreal m_laidOutWidth = -1;
    mutable qreal m_space = 0;
    mutable qreal m_ascent = 0;
    mutable qreal m_height = 0;
    mutable std::vector<std::unique_ptr<QTextLayout>> m_nameLayouts;
    mutable std::vector<ValueText> m_values;
    mutable std::unique_ptr<NumberGlyphs> m_numbers;
    mutable QFont m_numbersFont;
    mutable std::vector<Base> m_bases;
    mutable Drawn m_drawn;
};

ValueLabelItem *labelItem(QwtPlotTextLabel *label)
{
    return static_cast<ValueLabelItem *>(label);
}

// Digits have one width in the label's fonts: texts that differ only in their digits share a size.
QString sizeKey(const QString &html)
{
    QString key = html;
    for (QChar &c : key) {
        if (c >= QLatin1Char('1') && c <= QLatin1Char('9'))
            c = QLatin1Char('0');
    }
    return key;
}

// The newest point drawn (a replot draws them all; segments up to the drawn count).
double lastDrawnY(const CustomQwtCurveData &data)
{
    const qsizetype drawn = std::min<qsizetype>(data.drawnCount(), qsizetype(data.size()));
    return drawn > 0 ? data.rawSample(drawn - 1).y() : data.lastY();
}

} // namespace

PlotWidget::PlotWidget(QWidget *parent, bool ownThread) : QwtPlot(parent)
{
    setContentsMargins(0, 0, 0, 0);
    m_data = new PlotWidgetData(this);
    if (ownThread) {
        m_workerThread = new QThread;
        connect(m_data, &QObject::destroyed, m_workerThread, &QThread::quit);
        m_workerThread->start(QThread::InheritPriority);
    }
    connect(m_data, &PlotWidgetData::curveAdded, this, &PlotWidget::curveAdded);
    connect(this, &PlotWidget::jobResultUpdated, m_data, &PlotWidgetData::onJobResultUpdated);

    m_directPainter = new QwtPlotDirectPainter(this);
    m_directPainter->setAttribute(QwtPlotDirectPainter::AtomicPainter, true);
    m_directPainter->setAttribute(QwtPlotDirectPainter::CopyBackingStore, true);
    plotLayout()->setAlignCanvasToScales(true);
    enableAxis(QwtPlot::yLeft, true);
    setAutoReplot(false);

    m_timeWindow = DefaultTimeWindow;
    m_pageEnd = DefaultTimeWindow;
    m_data->setNewestTime(0);
    m_data->setPeak(0.0);
    m_grid = new QwtPlotGrid;
    m_grid->enableX(true);
    m_grid->enableY(true);
    m_grid->attach(this);
    m_tracker = new CurveTracker(canvas());
    canvas()->installEventFilter(this);
    m_follow = true;
    m_paintTimer.setSingleShot(true);
    m_paintTimer.setInterval(SegmentPaintMs);
    connect(&m_paintTimer, &QTimer::timeout, this, &PlotWidget::flushPendingPaint);
    m_valueLabelTimer.setSingleShot(true);
    // Short enough that the overlay keeps up with the results table.
    m_valueLabelTimer.setInterval(ValueLabelDelayMs);
    connect(&m_valueLabelTimer, &QTimer::timeout, this, &PlotWidget::onValueLabelTimer);
    m_labelFrameTimer.setSingleShot(true);
    m_labelFrameTimer.setInterval(ValueLabelFrameMs);
    connect(&m_labelFrameTimer, &QTimer::timeout, this, &PlotWidget::onLabelFrame);
    m_paletteTimer.setSingleShot(true);
    m_paletteTimer.setInterval(0);
    connect(&m_paletteTimer, &QTimer::timeout, this, &PlotWidget::applyPalette);

    setAxisScaleDraw(QwtPlot::xBottom, new CustomTimeScaleDraw);
    m_data->setAcceptAll(false);

    setAxisScale(QwtPlot::xBottom, 0, DefaultTimeWindow);
    emit scaleChanged(QwtPlot::xBottom, 0, DefaultTimeWindow);
    setAxisScale(QwtPlot::yLeft, 0, 10);
    emit scaleChanged(QwtPlot::yLeft, 0, 10);
    emit scaleMaxChanged(QwtPlot::xBottom, DefaultTimeWindow);

    m_panner = new QwtPlotPanner(canvas());
    m_panner->setMouseButton(Qt::LeftButton, Qt::ControlModifier);
    m_magnifier = new TimeMagnifier(canvas());
    m_magnifier->setMouseButton(Qt::RightButton, Qt::ShiftModifier);
    m_magnifier->setWheelModifiers(Qt::ShiftModifier);
    connect(m_panner, &QwtPanner::panned, this, &PlotWidget::pan);

    resetPlot();
    m_resizeTimer.setSingleShot(true);
    connect(&m_resizeTimer, &QTimer::timeout, this, &PlotWidget::resizeDone);
    m_resizing = false;
    m_alwaysReplot = false;
    applyPalette();
}

PlotWidget::~PlotWidget()
{
    KLOG_DEBUG("plotwidget", "~PlotWidget");
    // The reset below changes the scales; its signals would reach receivers (the container) that
    // may be half destroyed already.
    blockSignals(true);
    resetPlot();
    m_tracker->removeLabel();
    delete m_data;
    m_data = nullptr;
    if (m_workerThread) {
        m_workerThread->quit();
        m_workerThread->wait();
        delete m_workerThread;
    }
}

qint64 PlotWidget::pageIndex(double t, int window)
{
    return window > 0 ? qint64(t / window) : 0;
}

int PlotWidget::zoomInStep(int window)
{
    if (window <= 100)
        return 0;
    if (window > 5000)
        return 5000;
    if (window > 1000)
        return 1000;
    return 100;
}

int PlotWidget::zoomOutStep(int window)
{
    if (window > 5000)
        return 5000;
    if (window >= 1000)
        return 1000;
    return 100;
}

void PlotWidget::repaintCanvas()
{
    canvas()->repaint();
}

bool PlotWidget::advancePage()
{
    const double newest = m_data->newestTime();
    const qint64 index = pageIndex(newest, m_timeWindow);
    if (std::max(newest, 1.0) <= double(m_pageEnd))
        return false;
    m_pageEnd = qint64(m_timeWindow) * (index + 1);
    if (m_follow) {
        const double lower = double(qint64(m_timeWindow) * index);
        setAxisScale(QwtPlot::xBottom, lower, double(m_pageEnd));
        emit scaleChanged(QwtPlot::xBottom, lower, double(m_pageEnd));
    } else {
        const QwtInterval shown = axisInterval(QwtPlot::xBottom);
        emit scaleChanged(QwtPlot::xBottom, shown.minValue(), shown.maxValue());
    }
    replot();
    m_savedScaleDiv = axisScaleDiv(QwtPlot::yLeft);
    return true;
}

// True when the newest time lies beyond the page end (advancePage would move the page).
bool PlotWidget::pageAdvanceDue() const
{
    return std::max(double(m_data->newestTime()), 1.0) > double(m_pageEnd);
}

void PlotWidget::drawNewPoints(CustomQwtCurve *curve)
{
    if (m_resizing || !curve)
        return;
    // Nothing arrived since the last drawing: nothing to paint, no label to change.
    if (curve->curveData()->drawnCount() >= int(curve->curveData()->size()) && !pageAdvanceDue())
        return;
    ++m_drawCount;
    if (advancePage()) {
        valueLabelDirty();
        return;
    }
    updateAxesIfBoundsChanged();
    if (axisScaleDiv(QwtPlot::yLeft) == m_savedScaleDiv) {
        CustomQwtCurveData *data = curve->curveData();
        const int count = int(data->size());
        if (m_alwaysReplot)
            replot();
        else
            paintNewPoints(curve, data->drawnCount() - 1, count);
        data->setDrawnCount(count);
    } else {
        replot();
    }
    m_savedScaleDiv = axisScaleDiv(QwtPlot::yLeft);
    valueLabelDirty();
}

// The axes follow the data bounds only: when no auto-scaled item's bounds moved since the last
// call, updating them would change nothing (and re-measures every tick label).
void PlotWidget::updateAxesIfBoundsChanged()
{
    QList<double> bounds;
    const QwtPlotItemList items = itemList();
    for (const QwtPlotItem *item : items) {
        if (!item->testItemAttribute(QwtPlotItem::AutoScale) || !item->isVisible())
            continue;
        const QRectF rect = item->boundingRect();
        if (axisAutoScale(item->xAxis()))
            bounds << rect.left() << rect.width();
        if (axisAutoScale(item->yAxis()))
            bounds << rect.top() << rect.height();
    }
    if (m_axesBoundsValid && bounds == m_axesBounds)
        return;
    if (m_axesBoundsValid && autoScalesUnchanged()) {
        m_axesBounds = bounds;
        return;
    }
    updateAxes();
    m_axesBounds = bounds;
    m_axesBoundsValid = true;
}

// True when every auto-scaled axis would get the scale it shows now: the same computation as
// QwtPlot::updateAxes, without its measuring of the tick labels.
bool PlotWidget::autoScalesUnchanged() const
{
    const QwtPlotItemList items = itemList();
    for (int axis = 0; axis < QwtPlot::axisCnt; ++axis) {
        if (!axisAutoScale(axis))
            continue;
        QwtInterval interval;
        for (const QwtPlotItem *item : items) {
            if (!item->testItemAttribute(QwtPlotItem::AutoScale) || !item->isVisible())
                continue;
            const QRectF rect = item->boundingRect();
            if (item->xAxis() == axis && rect.width() >= 0.0)
                interval |= QwtInterval(rect.left(), rect.right());
            if (item->yAxis() == axis && rect.height() >= 0.0)
                interval |= QwtInterval(rect.top(), rect.bottom());
        }
        // No item on this axis: updateAxes keeps its scale as it is.
        if (!interval.isValid())
            continue;
        const QwtScaleEngine *engine = axisScaleEngine(axis);
        double lower = interval.minValue();
        double upper = interval.maxValue();
        double step = axisStepSize(axis);
        engine->autoScale(axisMaxMajor(axis), lower, upper, step);
        if (engine->divideScale(lower, upper, axisMaxMajor(axis), axisMaxMinor(axis), step) !=
            axisScaleDiv(axis))
            return false;
    }
    return true;
}

void PlotWidget::replot()
{
    // A replot updates the axes itself, possibly after a scale was set by hand.
    m_axesBoundsValid = false;
    // It also draws every point: incremental drawing goes on from there (counted first, so a
    // point arriving meanwhile is at worst drawn twice, never skipped).
    if (m_data) {
        const QList<CustomQwtCurve *> curves = m_data->curves();
        for (CustomQwtCurve *curve : curves)
            curve->curveData()->setDrawnCount(int(curve->curveData()->size()));
    }
    m_untidy = QRegion();
    m_pendingSegments.clear();
    // The canvas draws it later, maybe with more points than counted here and once the layout
    // settled: the next tidying draws the whole store again.
    m_replotSinceTidy = true;
    QwtPlot::replot();
}

// What decides where items land on the canvas: its size and the maps of the four axes.
QList<double> PlotWidget::canvasGeometry() const
{
    QList<double> g{double(canvas()->width()), double(canvas()->height())};
    for (int axis = 0; axis < QwtPlot::axisCnt; ++axis) {
        const QwtScaleMap map = canvasMap(axis);
        g << map.p1() << map.p2() << map.s1() << map.s2();
    }
    return g;
}

// The new segment (from the last drawn point) goes into the canvas's backing store with the other
// segments of this frame, once a frame (SegmentPaintMs) or before the canvas paints, whichever
// comes first; the columns they cover are repainted then.
void PlotWidget::paintNewPoints(CustomQwtCurve *curve, int from, int to)
{
    from = std::max(from, 0);
    if (to - from < 1)
        return;
    auto *plotCanvas = qobject_cast<QwtPlotCanvas *>(canvas());
    if (!plotCanvas || !plotCanvas->backingStore()) {
        m_directPainter->drawSeries(curve, from, to - 1);
        return;
    }
    for (const PendingSegment &pending : std::as_const(m_pendingSegments)) {
        if (pending.curve == curve)
            return; // its frame starts at an earlier point
    }
    // Kept by time: paging out old points moves the indices.
    m_pendingSegments.append({curve, curve->curveData()->rawSample(from).x()});
    if (!m_paintTimer.isActive())
        m_paintTimer.start();
}

void PlotWidget::paintPendingSegments()
{
    if (m_pendingSegments.isEmpty())
        return;
    const QList<PendingSegment> pending = std::exchange(m_pendingSegments, {});
    auto *plotCanvas = qobject_cast<QwtPlotCanvas *>(canvas());
    QPixmap *store = plotCanvas ? const_cast<QPixmap *>(plotCanvas->backingStore()) : nullptr;
    if (!store || store->isNull() || store->deviceIndependentSize().toSize() != plotCanvas->size()) {
        // The store was dropped (a replot of a canvas out of sight): the next paint draws it all.
        canvas()->update();
        return;
    }
    const QRectF canvasRect = plotCanvas->contentsRect();
    QRegion painted;
    {
        QPainter painter(store);
        for (const PendingSegment &segment : pending) {
            CustomQwtCurve *curve = segment.curve;
            if (!curve)
                continue;
            const CustomQwtCurveData *data = curve->curveData();
            const int to = std::min(data->drawnCount(), int(data->size()));
            const int from = std::max(int(data->upperBound(segment.fromX)) - 1, 0);
            if (to - from < 1)
                continue;
            const QwtScaleMap xMap = canvasMap(curve->xAxis());
            const QwtScaleMap yMap = canvasMap(curve->yAxis());
            painter.setRenderHint(QPainter::Antialiasing,
                                  curve->testRenderHint(QwtPlotItem::RenderAntialiased));
            curve->drawSeries(&painter, xMap, yMap, canvasRect, from, to - 1);
            // From the point before the segment: the drawing that ended at its first point drew the
            // line into that point as a polyline's end, which differs from a line going on.
            const double x0 = xMap.transform(data->sample(size_t(std::max(from - 1, 0))).x());
            const double x1 = xMap.transform(data->sample(size_t(to - 1)).x());
            const int pad = int(std::ceil(std::max(curve->pen().widthF(), 1.0))) + 2 +
                            (curve->symbol() ? std::max(curve->symbol()->size().width(), 0) : 0);
            const int left = int(std::floor(std::min(x0, x1))) - pad;
            const int right = int(std::ceil(std::max(x0, x1))) + pad;
            painted += QRect(left, 0, right - left + 1, plotCanvas->height());
        }
    }
    m_pendingPaint += painted;
    // The label's opaque box goes over segments that ran under it.
    const QRegion underLabel = painted & valueLabelBox();
    if (!underLabel.isEmpty())
        paintValueLabelInStore(underLabel.boundingRect());
    // Segments drawn frame by frame differ from one polyline at their joins: the value label's next
    // tick draws these columns again as a whole.
    m_untidy += painted;
    if (!painted.isEmpty()) {
        m_valueLabelDirty = true;
        if (!m_valueLabelTimer.isActive())
            m_valueLabelTimer.start();
    }
}

bool PlotWidget::drawingPending() const
{
    return !m_pendingSegments.isEmpty() || m_paintTimer.isActive() || m_valueLabelDirty ||
           !m_untidy.isEmpty();
}

void PlotWidget::flushPendingPaint()
{
    paintPendingSegments();
    // The label shows the values of the points that reach the screen with it.
    if (m_labelStale && !m_resizing && !canvas()->visibleRegion().isEmpty()) {
        m_labelStale = false;
        updateValueLabelNow();
    }
    if (!m_pendingPaint.isEmpty())
        canvas()->update(m_pendingPaint);
    m_pendingPaint = QRegion();
}

void PlotWidget::redrawAllCurves()
{
    KLOG_TRACE("plotwidget", "redrawAllCurves,xval:%f,lastElapsed:%lld", m_data->newestTime(),
               m_data->newestElapsed());
    const QList<CustomQwtCurve *> curves = m_data->curves();
    const bool fresh = std::any_of(curves.cbegin(), curves.cend(), [](const CustomQwtCurve *curve) {
        return curve->isVisible() && curve->curveData()->drawnCount() < int(curve->curveData()->size());
    });
    if (!fresh && !pageAdvanceDue())
        return;
    ++m_drawCount;
    if (advancePage()) {
        // The replot drew every point.
        for (CustomQwtCurve *curve : curves)
            curve->curveData()->setDrawnCount(int(curve->curveData()->size()));
        valueLabelDirty();
        return;
    }
    // The value scale follows the data from the first page on (not only at a page advance).
    updateAxesIfBoundsChanged();
    if (axisScaleDiv(QwtPlot::yLeft) == m_savedScaleDiv) {
        if (m_alwaysReplot) {
            replot();
        } else {
            for (CustomQwtCurve *curve : curves) {
                if (curve->isVisible())
                    paintNewPoints(curve, curve->curveData()->drawnCount() - 1,
                                   int(curve->curveData()->size()));
            }
        }
    } else {
        replot();
    }
    for (CustomQwtCurve *curve : curves)
        curve->curveData()->setDrawnCount(int(curve->curveData()->size()));
    m_savedScaleDiv = axisScaleDiv(QwtPlot::yLeft);
    valueLabelDirty();
}

void PlotWidget::zoomIn()
{
    if (const int step = zoomInStep(m_timeWindow))
        shrinkTimeWindow(step);
}

void PlotWidget::zoomOut()
{
    growTimeWindow(zoomOutStep(m_timeWindow));
}

void PlotWidget::shrinkTimeWindow(int ms)
{
    setTimeWindow(m_timeWindow - ms);
}

void PlotWidget::growTimeWindow(int ms)
{
    setTimeWindow(m_timeWindow + ms);
}

// Every zoom shows the page that holds the newest point.
void PlotWidget::setTimeWindow(int window)
{
    {
        QMutexLocker lock(&m_zoomMutex);
        m_timeWindow = std::max(window, 1);
        showNewestPage();
    }
    replot();
    repaintCanvas();
}

void PlotWidget::showNewestPage()
{
    const qint64 index = pageIndex(m_data->newestTime(), m_timeWindow);
    m_pageEnd = qint64(m_timeWindow) * (index + 1);
    const double lower = double(qint64(m_timeWindow) * index);
    setAxisScale(QwtPlot::xBottom, lower, double(m_pageEnd));
    m_axesBoundsValid = false;
    emit scaleChanged(QwtPlot::xBottom, lower, double(m_pageEnd));
}

void PlotWidget::zoomInVertical()
{
    const int step = zoomInStep(m_verticalWindow);
    if (step == 0)
        return;
    {
        QMutexLocker lock(&m_zoomMutex);
        m_verticalWindow -= step;
        setAxisScale(QwtPlot::yRight, 0, m_verticalWindow);
        emit scaleChanged(QwtPlot::yRight, 0, m_verticalWindow);
    }
    replot();
    repaintCanvas();
}

void PlotWidget::zoomOutVertical()
{
    {
        QMutexLocker lock(&m_zoomMutex);
        m_verticalWindow += zoomOutStep(m_verticalWindow);
        setAxisScale(QwtPlot::yRight, 0, m_verticalWindow);
        emit scaleChanged(QwtPlot::yRight, 0, m_verticalWindow);
    }
    replot();
    repaintCanvas();
}

void PlotWidget::resetPlot()
{
    removeValueLabels();
    m_data->deleteCurves();
    m_timeWindow = DefaultTimeWindow;
    m_data->setStartTime(QDateTime::currentMSecsSinceEpoch());
    m_data->setNewestTime(0);
    m_pageEnd = qint64(m_timeWindow) * (pageIndex(0, m_timeWindow) + 1);
    setAxisScale(QwtPlot::xBottom, 0, m_timeWindow);
    emit scaleChanged(QwtPlot::xBottom, 0, m_timeWindow);
    setAxisAutoScale(QwtPlot::yLeft, true);
    replot();
}

void PlotWidget::setAcceptAllResults(bool accept)
{
    m_data->setAcceptAll(accept);
}

void PlotWidget::setMaxCurvePoints(int maxPoints)
{
    m_data->setMaxCurvePoints(maxPoints);
}

CustomQwtCurve *PlotWidget::curveAt(int index) const
{
    const QList<CustomQwtCurve *> curves = m_data->curves();
    if (index < 0 || index >= curves.size())
        return nullptr;
    return curves.at(index);
}

int PlotWidget::curveCount() const
{
    return m_data->curveCount();
}

QList<CJobResultPair> PlotWidget::selectedPairs() const
{
    return m_data->selectedPairs();
}

void PlotWidget::setTimeScale(int axis, double min, double max)
{
    setAxisScale(axis, min, max);
    m_axesBoundsValid = false;
    emit scaleChanged(axis, min, max);
}

void PlotWidget::setCurveVisible(QwtPlotItem *item, bool on)
{
    item->setVisible(on);
    if (auto *legendWidget = qobject_cast<QwtLegend *>(legend())) {
        const QList<QWidget *> widgets = legendWidget->legendWidgets(itemToInfo(item));
        if (widgets.size() == 1) {
            if (auto *label = qobject_cast<QwtLegendLabel *>(widgets.first()))
                label->setChecked(on);
        }
    }
    removeValueLabels();
    rebuildValueLabel();
    // A label under the mouse must not keep the value of a curve that went.
    m_tracker->curvesChanged();
    replot();
}

void PlotWidget::syncLegendMarks()
{
    auto *legendWidget = qobject_cast<QwtLegend *>(legend());
    if (!legendWidget)
        return;
    const QSignalBlocker block(legendWidget);
    for (QwtPlotItem *item : itemList()) {
        if (!item->testItemAttribute(QwtPlotItem::Legend))
            continue;
        for (QWidget *widget : legendWidget->legendWidgets(itemToInfo(item))) {
            if (auto *label = qobject_cast<QwtLegendLabel *>(widget))
                label->setChecked(item->isVisible());
        }
    }
}

// One line per visible curve with its newest value: in the canvas's text colour when the plot
// has one curve, else in the curve's colour (both readable on the canvas, which the label's box
// repeats under the text).
QString PlotWidget::buildValueLabelText() const
{
    // Names too long for the canvas are shortened in the middle until the box fits, so it is never
    // cut; the values stay whole. The length found is kept for these names and this width.
    const int available = canvas()->contentsRect().width() - 12;
    if (available <= 0)
        return buildValueLabelText(-1);
    const auto fits = [this, available](const QString &text) {
        return text.isEmpty() || measureValueLabel(text).width() <= available;
    };
    QStringList names{m_displayTitle};
    int longest = int(m_displayTitle.size());
    for (const CustomQwtCurve *curve : m_data->curves()) {
        names << curve->title().text();
        longest = std::max(longest, int(names.last().size()));
    }
    if (available == m_labelFitWidth && names == m_labelFitNames) {
        const QString html = buildValueLabelText(m_labelNameChars);
        // The shown text was measured when it was set.
        if ((m_valueLabel && html == m_valueLabelText) || fits(html))
            return html;
    }
    m_labelFitWidth = available;
    m_labelFitNames = names;
    m_labelNameChars = -1;
    QString html = buildValueLabelText(-1);
    // Down to a single character: the number stays whole and inside the canvas.
    for (int n = longest - 1; !fits(html) && n >= 1; --n) {
        m_labelNameChars = n;
        html = buildValueLabelText(n);
    }
    return html;
}

QString PlotWidget::buildValueLabelText(int maxNameChars) const
{
    const QList<CustomQwtCurve *> curves = m_data->curves();
    const QString single = curves.size() == 1 ? PlotColors::canvasText(palette()).name() : QString();
    QString html;
    html.reserve(128 * curves.size() + 64);
    bool first = true;
    for (const CustomQwtCurve *curve : curves) {
        // A curve without points has no value yet (not 0.00).
        if (!curve->isVisible() || curve->curveData()->size() == 0)
            continue;
        html.append(first ? QLatin1String("<div style=\"font-size: small; font-family: Arial\">")
                          : QLatin1String("<br>"));
        first = false;
        // The name the window's title and table show, where the owner gave one.
        QString name =
            curves.size() == 1 && !m_displayTitle.isEmpty() ? m_displayTitle : curve->title().text();
        if (maxNameChars >= 0 && name.size() > maxNameChars) {
            const int head = (maxNameChars - 1) / 2;
            name = name.left(head) + QChar(0x2026) + name.right(maxNameChars - 1 - head);
        }
        // A space either side keeps the text off the box's border.
        html.append(QLatin1String("<font color='"))
            .append(curves.size() == 1 ? single : curve->pen().color().name())
            .append(QLatin1String("'>&nbsp;"))
            .append(name.toHtmlEscaped())
            .append(QLatin1String(": "))
            .append(QString::number(lastDrawnY(*curve->curveData()), 'f', 2))
            .append(QLatin1String("&nbsp;</font>"));
    }
    if (first)
        return {}; // no box either
    return html.append(QLatin1String("</div>"));
}

// The label's text for html, measured; sizes are kept by the text's shape (values moving between
// signs and digit counts come back to a few), and the size travels with the text into the label
// (laying out rich text is the dearest part of a new value).
QSizeF PlotWidget::measureValueLabel(const QString &html) const
{
    constexpr qsizetype MaxKeptSizes = 64;
    if (canvas()->font() != m_measuredLabelFont) {
        m_measuredLabelSizes.clear();
        m_lastMeasuredText.clear();
        m_measuredLabelFont = canvas()->font();
    }
    // The text of now is measured several times over (to fit it, to set it, for its box).
    if (html == m_lastMeasuredText)
        return m_lastMeasuredSize;
    const QString key = sizeKey(html);
    if (const auto known = m_measuredLabelSizes.constFind(key); known != m_measuredLabelSizes.cend()) {
        m_lastMeasuredText = html;
        m_lastMeasuredSize = *known;
        return *known;
    }
    if (m_measuredLabelSizes.size() >= MaxKeptSizes)
        m_measuredLabelSizes.clear();
    const QSizeF size = valueLabelQwtText(html).textSize(m_measuredLabelFont);
    m_measuredLabelSizes.insert(key, size);
    m_lastMeasuredText = html;
    m_lastMeasuredSize = size;
    return size;
}

QwtText PlotWidget::valueLabelQwtText(const QString &html) const
{
    QwtText text(html, QwtText::RichText);
    text.setRenderFlags(Qt::AlignRight | Qt::AlignTop);
    QFont font = text.font();
    font.setBold(true);
    font.setPointSize(12);
    text.setFont(font);
    // The newest data lands under the label: a box of the canvas colour keeps it readable over
    // any curve.
    const QPalette pal = palette();
    text.setBackgroundBrush(QBrush(PlotColors::canvas(pal)));
    text.setBorderPen(QPen(QBrush(PlotColors::canvasText(pal)), 0));
    text.setBorderRadius(0);
    return text;
}

// Where the value label's box lies on the canvas, with a margin for its border; empty without
// a label.
QRect PlotWidget::valueLabelRect() const
{
    if (!m_valueLabel || m_valueLabelText.isEmpty())
        return {};
    const int m = m_valueLabel->margin();
    const QRectF canvasRect = QRectF(canvas()->contentsRect()).adjusted(m, m, -m, -m);
    return m_valueLabel->textRect(canvasRect, measureValueLabel(m_valueLabelText))
        .toAlignedRect()
        .adjusted(-2, -2, 2, 2);
}

// The box moves with the canvas (a resize, a wider value axis).
QRect PlotWidget::valueLabelBox() const
{
    if (m_valueLabel && canvas()->contentsRect() != m_labelBoxCanvas) {
        m_valueLabelBox = valueLabelRect();
        m_labelBoxCanvas = canvas()->contentsRect();
    }
    return m_valueLabelBox;
}

// The newest values: shown by the next label frame.
QString PlotWidget::valueLabelText() const
{
    return m_labelStale ? buildValueLabelText(m_labelNameChars) : m_valueLabelText;
}

// The first new values after a quiet frame are shown at once; while points keep coming, the
// newest of each frame at its end. Only a changed text is laid out and painted.
void PlotWidget::onLabelFrame()
{
    if (!m_labelStale || m_resizing)
        return;
    // A plot scrolled out of sight or in a minimised window: its canvas's next paint brings a frame.
    if (canvas()->visibleRegion().isEmpty())
        return;
    m_labelStale = false;
    updateValueLabelNow();
    m_labelFrameTimer.start();
}

void PlotWidget::updateValueLabelNow()
{
    if (m_resizing)
        return;
    const QString html = buildValueLabelText();
    m_labelTextCanvas = canvas()->contentsRect();
    if (m_valueLabel && html == m_valueLabelText)
        return;
    if (!m_valueLabel || m_alwaysReplot || html.isEmpty() != m_valueLabelText.isEmpty()) {
        rebuildValueLabel();
        return;
    }
    const QRect old = valueLabelBox();
    labelItem(m_valueLabel)->setLabel(valueLabelQwtText(html), measureValueLabel(html));
    m_valueLabelText = html;
    m_valueLabelBox = valueLabelRect();
    m_labelBoxCanvas = canvas()->contentsRect();
    // The opaque box covers the old one: painted over the store alone; else that area drawn again.
    const bool drawn = m_valueLabelBox.contains(old) ? paintValueLabelInStore(m_valueLabelBox, true)
                                                     : redrawInStore(old | m_valueLabelBox);
    if (!drawn) {
        m_replotSinceTidy = true;
        canvas()->update();
    }
}

// Paints the value label into the canvas's backing store within clip and repaints that part;
// false when there is no store to paint into.
bool PlotWidget::paintValueLabelInStore(const QRect &clip, bool changesOnly)
{
    auto *plotCanvas = qobject_cast<QwtPlotCanvas *>(canvas());
    QPixmap *store = plotCanvas ? const_cast<QPixmap *>(plotCanvas->backingStore()) : nullptr;
    if (!store || store->isNull() || store->deviceIndependentSize().toSize() != plotCanvas->size())
        return false;
    QRect area = clip & plotCanvas->rect();
    if (!m_valueLabel || area.isEmpty())
        return true;
    {
        QPainter painter(store);
        if (changesOnly) {
            area &= labelItem(m_valueLabel)
                        ->changeFor(plotCanvas->contentsRect(), store, painter.layoutDirection());
            if (area.isEmpty())
                return true;
        }
        painter.setClipRect(area);
        painter.setRenderHint(QPainter::Antialiasing,
                              m_valueLabel->testRenderHint(QwtPlotItem::RenderAntialiased));
        // Protected in the label, public in its base.
        static_cast<const QwtPlotItem *>(m_valueLabel)
            ->draw(&painter, canvasMap(m_valueLabel->xAxis()), canvasMap(m_valueLabel->yAxis()),
                   plotCanvas->contentsRect());
    }
    plotCanvas->update(area);
    return true;
}

// Draws the given area of the canvas's backing store again as a replot would (background, then
// every item in order) and repaints it; false when there is no store to draw into.
bool PlotWidget::redrawInStore(const QRegion &area)
{
    auto *plotCanvas = qobject_cast<QwtPlotCanvas *>(canvas());
    QPixmap *store = plotCanvas ? const_cast<QPixmap *>(plotCanvas->backingStore()) : nullptr;
    if (!store || store->isNull() || store->deviceIndependentSize().toSize() != plotCanvas->size())
        return false;
    const QRegion clipped = area & plotCanvas->rect();
    if (clipped.isEmpty())
        return true;
    {
        QPainter painter(store);
        painter.setClipRegion(clipped);
        painter.fillRect(clipped.boundingRect(), canvasBackground());
        drawCanvas(&painter);
    }
    plotCanvas->update(clipped);
    return true;
}

void PlotWidget::rebuildValueLabel()
{
    m_valueLabelText = buildValueLabelText();
    m_labelTextCanvas = canvas()->contentsRect();
    if (m_valueLabel) {
        m_valueLabel->detach();
        delete m_valueLabel;
    }
    m_valueLabel = new ValueLabelItem;
    labelItem(m_valueLabel)
        ->setLabel(valueLabelQwtText(m_valueLabelText), measureValueLabel(m_valueLabelText));
    // Above the curves: dense data must not hide the values.
    m_valueLabel->setZ(ValueLabelZ);
    m_valueLabel->attach(this);
    m_valueLabelBox = valueLabelRect();
    m_labelBoxCanvas = canvas()->contentsRect();
    m_labelStale = false;
    replot();
}

// Detaches and deletes every text label but the curve tracker's, which it keeps while the mouse
// is over the canvas.
void PlotWidget::removeValueLabels()
{
    const QwtPlotItemList labels = itemList(QwtPlotItem::Rtti_PlotTextLabel);
    for (QwtPlotItem *item : labels) {
        if (item == static_cast<QwtPlotItem *>(m_tracker->label()))
            continue;
        item->detach();
        delete item;
    }
    m_valueLabel = nullptr;
    m_valueLabelBox = QRect();
}

void PlotWidget::valueLabelDirty()
{
    // A canvas that changed size since the text was fitted gets a text fitted to it at once.
    // Segments still to paint take the new values to the screen with them (flushPendingPaint);
    // a label ahead of its curve, or behind it, would show a value the curve does not.
    if (m_resizing || !m_pendingSegments.isEmpty() || canvas()->visibleRegion().isEmpty()) {
        m_labelStale = true;
    } else {
        m_labelStale = false;
        updateValueLabelNow();
    }
    m_valueLabelDirty = true;
    if (!m_valueLabelTimer.isActive())
        m_valueLabelTimer.start();
}

// Columns drawn by segments since the last tick are drawn again as a whole (and all of the canvas
// after a replot or when the layout moved it); without new segments nothing is done.
void PlotWidget::onValueLabelTimer()
{
    if (!m_valueLabelDirty || m_resizing)
        return;
    paintPendingSegments();
    m_valueLabelDirty = false;
    QRegion area = m_untidy;
    const QList<double> geometry = canvasGeometry();
    if (geometry != m_tidyGeometry || m_replotSinceTidy) {
        area = canvas()->rect();
        m_tidyGeometry = geometry;
        m_replotSinceTidy = false;
    }
    if (area.isEmpty())
        return;
    if (redrawInStore(area)) {
        m_untidy = QRegion();
    } else {
        // No store to draw into: the canvas's next paint draws it whole.
        m_replotSinceTidy = true;
        canvas()->update();
    }
}

void PlotWidget::applyCurvePen(CustomQwtCurve *curve)
{
    QPen pen = curve->pen();
    pen.setColor(PlotColors::curve(palette(), curve->nominalColor()));
    pen.setWidthF(curve->nominalWidth());
    curve->setPen(pen);
}

void PlotWidget::applyPalette()
{
    if (m_applyingPalette)
        return;
    m_applyingPalette = true;
    const QPalette pal = palette();
    const QColor canvasColour = PlotColors::canvas(pal);
    setCanvasBackground(canvasColour);
    // A theme's style sheet would paint the canvas with its own idea of a background.
    const QString sheet =
        QStringLiteral("QwtPlotCanvas { background: %1; border: none; }").arg(canvasColour.name());
    if (canvas()->styleSheet() != sheet)
        canvas()->setStyleSheet(sheet);
    const QColor axisText = PlotColors::axisText(pal);
    for (int axis : {int(QwtPlot::yLeft), int(QwtPlot::yRight), int(QwtPlot::xBottom), int(QwtPlot::xTop)}) {
        if (QwtScaleWidget *scale = axisWidget(axis)) {
            QPalette p = scale->palette();
            p.setColor(QPalette::WindowText, axisText);
            p.setColor(QPalette::Text, axisText);
            scale->setPalette(p);
        }
    }
    m_grid->setMajorPen(QPen(PlotColors::grid(pal), 0, Qt::DotLine));
    m_tracker->setColors(PlotColors::canvasText(pal), PlotColors::canvas(pal));
    for (CustomQwtCurve *curve : m_data->curves())
        applyCurvePen(curve);
    m_measuredLabelSizes.clear(); // the label's box takes the new colours
    m_lastMeasuredText.clear();
    if (m_valueLabel)
        rebuildValueLabel();
    else
        replot();
    m_applyingPalette = false;
}

bool PlotWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == canvas() && event->type() == QEvent::Paint) {
        // What the canvas shows holds every point drawn so far.
        if (!m_pendingSegments.isEmpty())
            flushPendingPaint();
        // A canvas seen again shows the values that arrived while it was out of sight.
        if (m_labelStale && !m_resizing && !m_labelFrameTimer.isActive())
            m_labelFrameTimer.start();
        if (copyStoreByRects(static_cast<QPaintEvent *>(event)->region()))
            return true;
    }
    return QwtPlot::eventFilter(watched, event);
}

// A paint of several rectangles at once (new segments and a new value in the label): the canvas's
// backing store is copied to the screen one rectangle at a time, as the canvas would copy it through
// the whole region, pixel for pixel. A clip of one rectangle takes the raster engine's quick copy; a
// region of several makes it go over all that lies between them. False when the canvas paints
// itself (no store of its size to copy, or a focus frame to draw).
bool PlotWidget::copyStoreByRects(const QRegion &region)
{
    auto *plotCanvas = qobject_cast<QwtPlotCanvas *>(canvas());
    if (!plotCanvas || region.rectCount() < 2 || !plotCanvas->testPaintAttribute(QwtPlotCanvas::BackingStore))
        return false;
    const QPixmap *store = plotCanvas->backingStore();
    if (!store || store->isNull() || store->size() != plotCanvas->size() * store->devicePixelRatio())
        return false;
    if (plotCanvas->hasFocus() && plotCanvas->focusIndicator() == QwtPlotCanvas::CanvasFocusIndicator)
        return false;
    QPainter painter(plotCanvas);
    for (const QRect &rect : region) {
        painter.setClipRect(rect);
        painter.drawPixmap(0, 0, *store);
    }
    return true;
}

void PlotWidget::changeEvent(QEvent *event)
{
    QwtPlot::changeEvent(event);
    // After a theme change the style sheet polish sends several of these: apply once, after them.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        m_paletteTimer.start();
}

void PlotWidget::zoomed(const QRectF &rect)
{
    m_timeWindow = std::max(int(rect.width()), 1);
    m_pageEnd = qint64(m_timeWindow) * (pageIndex(m_data->newestTime(), m_timeWindow) + 1);
    setAxisScale(QwtPlot::xBottom, rect.left(), rect.right());
    m_axesBoundsValid = false;
    emit scaleChanged(QwtPlot::xBottom, rect.left(), rect.right());
}

void PlotWidget::onJobResultUpdated(const CJobResult &result, const CJob &job, int result_)
{
    m_data->onJobResultUpdated(result, job, result_);
}

void PlotWidget::onSliderValueChanged(int value)
{
    const double lower = double(qint64(value - 1) * m_timeWindow);
    const double upper = double(qint64(value) * m_timeWindow);
    setAxisScale(QwtPlot::xBottom, lower, upper);
    m_follow = qint64(value) * m_timeWindow >= m_pageEnd;
    replot();
    repaintCanvas();
}

void PlotWidget::onSettingsChanged(const QList<CJobResultPair> &jobs)
{
    m_data->setSelectedPairs(jobs);
    removeValueLabels();
    rebuildValueLabel();
}

void PlotWidget::setStartTime(const qint64 &startTime)
{
    KLOG_DEBUG("plotwidget", "setStartTime:%lld", startTime);
    m_data->setStartTime(startTime);
}

void PlotWidget::onMinYChanged(CJobResultPair pair, double value)
{
    KLOG_DEBUG("plotwidget", "min Y changed:%s,%s,%f,curves count:%d,curvePeak:%f",
               qUtf8Printable(pair.jobKey), pair.resultName.constData(), value, m_data->curveCount(),
               m_data->peak());
}

void PlotWidget::resizeDone()
{
    m_resizing = false;
    if (m_labelStale)
        m_labelFrameTimer.start();
    if (m_valueLabelDirty)
        m_valueLabelTimer.start();
    fitValueAxisTicks();
    updateLayout();
}

// A label needs about two text lines of height: small plots get fewer ticks instead of labels
// drawn over each other.
void PlotWidget::fitValueAxisTicks()
{
    const int line = std::max(1, axisWidget(QwtPlot::yLeft)->fontMetrics().height());
    const int ticks = std::clamp(canvas()->height() / (2 * line), 2, DefaultMaxMajorTicks);
    if (axisMaxMajor(QwtPlot::yLeft) != ticks) {
        setAxisMaxMajor(QwtPlot::yLeft, ticks);
        m_axesBoundsValid = false;
    }
}

void PlotWidget::setDisplayTitle(const QString &title)
{
    if (title == m_displayTitle)
        return;
    m_displayTitle = title;
    valueLabelDirty();
}

void PlotWidget::curveAdded(const CustomQwtCurve *curve)
{
    auto *added = const_cast<CustomQwtCurve *>(curve);
    applyCurvePen(added);
    added->attach(this);
    removeValueLabels();
    rebuildValueLabel();
}

void PlotWidget::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_1:
        m_magnifier->setAxisEnabled(QwtPlot::yLeft, false);
        m_magnifier->rescaleBy(1.1);
        break;
    case Qt::Key_2:
        m_magnifier->setAxisEnabled(QwtPlot::yLeft, false);
        m_magnifier->rescaleBy(0.9);
        break;
    case Qt::Key_3:
        m_magnifier->setAxisEnabled(QwtPlot::xBottom, false);
        m_magnifier->rescaleBy(0.9);
        break;
    case Qt::Key_4:
        m_magnifier->setAxisEnabled(QwtPlot::xBottom, false);
        m_magnifier->rescaleBy(1.1);
        break;
    default:
        break;
    }
    QwtPlot::keyPressEvent(event);
    m_magnifier->setAxisEnabled(QwtPlot::yLeft, true);
    m_magnifier->setAxisEnabled(QwtPlot::xBottom, true);
    const QwtScaleDiv &div = axisScaleDiv(QwtPlot::xBottom);
    const double lower = div.lowerBound();
    const double upper = div.upperBound();
    m_timeWindow = std::max(int(upper - lower), 1);
    setAxisScale(QwtPlot::xBottom, lower, upper);
    emit scaleChanged(QwtPlot::xBottom, lower, upper);
    replot();
    repaintCanvas();
}

void PlotWidget::wheelEvent(QWheelEvent *event)
{
    if (event->angleDelta().y() > 0)
        growTimeWindow(zoomOutStep(m_timeWindow));
    else if (m_timeWindow > 100)
        shrinkTimeWindow(zoomInStep(m_timeWindow));
    event->accept();
}

void PlotWidget::resizeEvent(QResizeEvent *event)
{
    m_resizeTimer.start(200);
    m_resizing = true;
    m_pendingSize = event->size();
    event->ignore();
}

void PlotWidget::mouseMoveEvent(QMouseEvent *event)
{
    QwtPlot::mouseMoveEvent(event);
}
