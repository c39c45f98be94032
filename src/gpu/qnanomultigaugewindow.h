#pragma once
#include "convexbatch.h"
#include "gaugeentry.h"
#include "gaugerenderer.h"
#include "qnanoscrollbar.h"
#include "vectorwindow.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QOpenGLFunctions>
#include <QThreadPool>
#include <QTimer>
#include <functional>

// All gauges of the gauge grid in one GL window, laid out in a near-square grid that scrolls where
// the window cannot hold every gauge legibly (wheel, Page Up/Down, Home/End, arrows and a scroll bar
// at the right); a tool tip over a gauge names its result, job, ECU, value and unit. A frame is drawn
// when a gauge changes, at most one per refresh period: a change within a period of the last
// frame's start waits for the period's end, a later one is drawn at once.
class QNanoMultiGaugeWindow : public VectorWindow, protected QOpenGLFunctions
{
    Q_OBJECT
public:
    QNanoMultiGaugeWindow();
    ~QNanoMultiGaugeWindow() override;

    int addGauge(const GaugeDef &def);
    // The gauges of another window as they stand (ranges, values, captions), in place of these.
    void copyGauges(const QNanoMultiGaugeWindow &other);
    GaugeEntry *gauge(int index);
    int gaugeCount() const { return int(m_gauges.size()); }
    void setGaugeValue(int index, double v);
    // The range of a gauge changed: its tick division and static picture are renewed (the picture
    // off the GUI thread; the needle keeps to the old dial until it is there).
    void setGaugeRange(int index, double minimum, double maximum);
    // The caption's colour and the source written after it (GaugeEntry::colour, ::source,
    // ::sourceTag).
    void setGaugeCaption(int index, const QColor &colour, const QString &source,
                         const QString &sourceTag = {});
    // The ECU of a gauge's result (GaugeEntry::ecu).
    void setGaugeEcu(int index, const QString &ecu);
    // How much of the caption's start a shortened caption keeps (GaugeEntry::distinct).
    void setGaugeDistinct(int index, int letters);

    // How n gauges lie in a W x H window: columns = max(1, integer part of the square root of n)
    // and as many rows as they need, sharing the window, where such cells are no smaller than the
    // smallest legible cell; else as many columns of that width as fit, rows at least that high,
    // and the grid scrolls where they are higher than the window (a scroll bar at the right).
    struct Grid
    {
        int columns = 1;
        int rows = 0;
        QSizeF cell;
        double contentHeight = 0; // of all rows
        bool scrolls = false;
    };
    static Grid gridFor(int count, double width, double height);
    // Cell of gauge i of n in a W x H window (in the grid's coordinates: scrolled by scrollOffset on
    // screen), where the gauge and its caption go in it, and the square the dial is drawn in.
    static QRectF cellRect(int index, int count, double width, double height);
    static GaugeRenderer::Placement gaugePlacement(int index, int count, double width, double height);
    static QRectF gaugeSquare(int index, int count, double width, double height);

    // Static pictures rendered so far (each range or size change renders one).
    int staticRenders() const { return m_staticRenders; }

    // How far the grid is scrolled down (logical pixels, whole device pixels), and how far it can be.
    double scrollOffset() const { return m_scroll; }
    double maximumScroll() const;
    void setScrollOffset(double offset);
    // Scrolls as little as brings the gauge's cell wholly into view.
    void ensureVisible(int index);
    // The gauge under a point of the window, -1: none.
    int gaugeAt(const QPointF &point) const;
    // What the tool tip over a gauge says: result, job, ECU, value and unit.
    QString gaugeToolTip(int index) const;
    static constexpr int ScrollBarWidth = 10;
    // The scroll bar's colours on the black window.
    static QNanoScrollBar::Style scrollBarStyle();

    QString viewName() const override { return tr("The gauge view"); }

protected:
    void initializeGL() override;
    const char *logCategory() const override { return "gauges"; }
    // The needles' shader is GLSL 3.30 (or ES 3.00) with a vertex array.
    std::pair<int, int> requiredGlVersion() const override { return {3, 3}; }
    void paintGL() override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Cache
    {
        QImage image;        // the dial
        QRectF target;       // where the image goes: whole device pixels, so it is copied 1:1
        QImage captionImage; // the caption beside or above it, null when there is none
        QRectF captionTarget;
        GaugeRenderer::Placement placement;
        QRectF square;
        qreal dpr = 0;
        double minimum = 0; // the range the image shows
        double maximum = 0;
        int generation = 0; // renders in place (resizes)
        bool single = false;
        bool opaque = false;
        bool valid = false;
        bool rendering = false;          // a new range's picture is rendered on the pool
        bool text = false;               // no dial fits: the reading is written as text
        QList<GaugeRenderer::Shape> hub; // the hub over the needle, the same at every value
        GaugeRenderer::ValuePlace value; // the range's place of the value
        double valueMinimum = 0;         // the range value was placed for
        double valueMaximum = 0;
        bool valueValid = false;
    };

    // A picture of the area of whole device pixels around area, and where it goes.
    static QRectF pictureTarget(const QRectF &area, qreal dpr);
    static QImage paintPicture(const QRectF &target, qreal dpr, bool opaque,
                               const std::function<void(VectorPainter *)> &draw);
    // Renders the static picture now: the gauge is new, or its place or size changed.
    void renderStatic(int index, const GaugeRenderer::Placement &placement, bool single);
    // The range changed: renders the picture in place on the pool, the old one shown meanwhile.
    void renderStaticLater(int index);
    void staticRendered(int index, int generation, const QImage &image, bool fits, double minimum,
                        double maximum);
    void scheduleFrame();
    void drawScheduledFrame();

    // The scroll bar's place and handle for the window as it is.
    void updateScrollBar();
    // Scroll by a number of rows of cells.
    void scrollRows(double rows);

    QList<GaugeEntry> m_gauges;
    double m_scroll = 0;
    QNanoScrollBar m_scrollBar;
    int m_toolTipGauge = -1;
    QList<Cache> m_cache;
    GaugeRenderer::Fonts m_fonts;
    ConvexBatch m_needles; // the needles and hubs of a frame, drawn at once
    int m_staticRenders = 0;

    QTimer m_frameTimer;
    QElapsedTimer m_clock;
    qint64 m_frameStart = -1; // when the last scheduled frame was due (ns on m_clock), -1: none yet
    qint64 m_nextStart = 0;
    bool m_frameWanted = false; // a change not drawn yet
    QThreadPool m_renderPool;
};
