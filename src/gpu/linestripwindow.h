#pragma once
#include "base/resultcolorindex.h"
#include "gllinewindow.h"
#include "qnanotextblock.h"
#include "qnanotooltip.h"
#include "strippaging.h"
#include "tickset.h"

#include <QHash>
#include <QList>
#include <QPoint>
#include <QRectF>
#include <cmath>
#include <memory>

class QOpenGLVertexArrayObject;
class QWidget;

// Every numeric result of one job as its own horizontal strip on a shared time axis: live from the
// finished-job ring, or replayed in batches by the history windows. Follows the current time, pages
// through many strips, zooms and pans by keys, wheel, mouse and scroll bar, and shows hover values.
class LineStripWindow : public GlLineWindow
{
    Q_OBJECT
public:
    QString viewName() const override { return tr("The line strip view"); }
    // The nice value ticks of a strip (nice, ticks of the scale lo..hi drawn over the axis
    // rectangle) whose labels, drawn at their ticks, fit between top and bottom without touching.
    static QList<double> fittedValueTicks(const QList<double> &nice, double lo, double hi, const QRectF &axis,
                                          double top, double bottom, double textHeight);
    // A strip's value scale: its nice ticks where two or more labels of them fit; else the line's
    // range, its minimum and maximum, each written at its end of the strip (at its tick where there
    // is room, else moved into the strip), in a smaller font (down to MinValueFontScale) where two
    // of full size do not fit; else no label at all, never a lone one that says nothing of the
    // range. A constant line is labelled with its value where that fits. The range's labels are at
    // most largestScale of the full size.
    struct RangeLabel
    {
        double value = 0;
        double top = 0; // top of the text; its height is the text height times fontScale
    };
    struct FittedScale
    {
        QList<double> ticks;
        float fontScale = 1.0f;
        QList<RangeLabel> rangeLabels; // in place of the ticks' own labels when not empty
    };
    static FittedScale fittedStripScale(const QList<double> &nice, double lo, double hi, double lineMin,
                                        double lineMax, const QRectF &axis, double top, double bottom,
                                        double textHeight, float largestScale = 1.0f);
    static constexpr int ValueBand = 70;
    static constexpr int RightMargin = 80;
    static constexpr int TimeAxisHeight = 30;
    static constexpr int ScrollBarHeight = 25;

    struct HoverEntry
    {
        float value = 0;
        QString name;
        QColor color;
    };

    explicit LineStripWindow(QWidget *parent = nullptr);
    ~LineStripWindow() override;

    QList<QPair<QString, QString>> csvColumns() const override;
    QStringList csvNames() const override;
    QList<QSharedPointer<Line>> plotLines() const override { return m_lines; }
    QString displayName(const CJobResult &result) const;
    // The session's colour of the result, unless another strip of the window has it already
    // (then the next colour no strip has).
    QColor lineColor(const CJobResult &result);
    // The value column: the font scale of its texts, and where each strip's value is written (its
    // baseline inside the strip, as cellRect lays the strips out); a strip without a place shows no
    // value, where its text would run into the one above.
    struct ValuePlace
    {
        int strip = 0; // visible strip of the page
        float baseline = 0;
    };
    struct ValueColumnLayout
    {
        float scale = 1.0f;
        QList<ValuePlace> places;
    };
    static constexpr float MinValueFontScale = 0.6f;
    // The font scale alone, for strips step pixels high and text textHeight high.
    static ValueColumnLayout valueColumnLayout(float step, float textHeight);
    // The page's value column for text textHeight high.
    ValueColumnLayout valueColumnPlaces(float textHeight) const;

    // A strip's name in a box at the strip's top right, its text 4 pixels in and 1 down. Names are
    // drawn smaller in low strips (down to MinValueFontScale); a strip too low for its box shows no
    // name.
    struct NameBox
    {
        int strip = 0; // visible strip of the page
        QRectF rect;
    };
    // The font scale of the page's names for text textHeight high.
    float nameScale(float textHeight) const;
    // The name boxes of the page: widths[i] is the width of strip i's name at that scale (0: none).
    QList<NameBox> nameBoxes(float textHeight, float scale, const QList<float> &widths) const;
    // Strips lower than this (a line of the names plus room for the curve) are too low to read.
    static constexpr int StripRoom = 10;
    static int minStripHeight(float textHeight) { return int(std::ceil(textHeight)) + StripRoom; }
    // Until the user pages by hand (F12, Up, Down) the window pages by itself where its strips would
    // be too low: as many strips a page as reach minStripHeight, all of them where they do.
    bool autoPaging() const { return m_autoPaging; }
    // The text height the strips are laid out for: the overlay font's, or a guess before it is
    // measured.
    float stripTextHeight() const;
    void setAutoPaging(bool on);

    const QList<QSharedPointer<Line>> &lines() const { return m_lines; }
    const QList<CJobResult> &lineResults() const { return m_lineResults; }
    // Point cap per line ("graph"/"lineStripMaxPoints").
    qint64 maxPointsPerLine() const { return m_maxPoints; }

    // View
    float timeWindow() const { return defaultViewWidth(); }
    float hoverZoom() const { return m_hoverZoom; }
    const StripPaging &paging() const { return m_paging; }
    bool tooltipShown() const { return m_showTooltip; }
    bool debugShown() const { return timingShown(); }
    QString statusText() const;
    const QList<HoverEntry> &hoverValues() const { return m_hover; }
    // The value column: the newest value of each visible strip, empty for a strip without points.
    QStringList valueColumnTexts() const;

    // One key press; every key is consumed.
    void keyPressed(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void renameLines();

    // Layout of a frame (logical pixels).
    QRect plotRect() const override;
    QRect cellRect(int row, int column, int rows, int columns) const;
    int bandWidth() const;
    // Where the tooltip of the given size goes for a cursor position.
    QPoint tooltipPosition(const QPoint &cursor, const QSize &size) const;

    static QString valueText(double value);

public slots:
    void onJobFinished(const CJob &argJob, int result)
    {
        Q_UNUSED(argJob)
        Q_UNUSED(result)
    }
    void onNewJobMainThread(const CJob &job) override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

    int lineIndexOf(const QByteArray &name) const override { return m_lineIndexByName.value(name, -1); }
    bool addLineFor(const QByteArray &name) override;
    bool linesPending() const override { return m_made.contains(false); }
    void relabel() override { renameLines(); }
    bool handleOwnKey(int key, Qt::KeyboardModifiers modifiers) override;
    double dragWidth() const override { return GlLineWindow::dragWidth() * m_hoverZoom; }
    float anchorAt(const QPointF &pos) const override;
    void layoutFrame() override;
    void drawLines() override;
    void drawOverlay() override;

private:
    QSharedPointer<Line> makeLine(const CJobResult &result);
    void indexLines();
    void updateHoverValues();
    void drawStripLabels();
    void drawTooltip();
    void computeScales();
    void drawGridGL();
    void drawAxes();
    void drawDebug();
    int columnsForLayout() const;
    QPoint cursorInWindow() const;
    void fitPaging();
    bool stripsTooLow() const;

    QList<QSharedPointer<Line>> m_lines;
    ResultColors::WindowSlots m_colourSlots;
    QList<CJobResult> m_lineResults;
    // The numeric results of the layout in order, and which of them have their line.
    QList<CJobResult> m_layoutResults;
    QList<bool> m_made;
    QHash<QByteArray, int> m_lineIndexByName;
    CJob m_layoutJob;
    bool m_hasLayoutJob = false;

    bool m_showTimeAxis = true;
    bool m_showGrid = true;
    bool m_showValueLabels = true;
    bool m_showTooltip = false;
    bool m_showCursorLine = true;
    bool m_showValueColumn = true;
    bool m_showStatus = true;
    StripPaging m_paging;
    bool m_autoPaging = true;
    // The name boxes of the last frame, and the names' widths they were made from.
    QList<NameBox> m_nameBoxes;
    QList<float> m_nameWidths;

    QNanoTooltip m_tooltip;
    QNanoTextBlock m_debugText;
    QList<HoverEntry> m_hover;
    float m_hoverPos = 0.0f;
    bool m_hoverValid = false;
    // The view and the newest point count when the hover list was computed: the time under the
    // cursor moves with the view, and new points may land there.
    float m_hoverViewStart = 0.0f;
    float m_hoverViewEnd = 0.0f;
    qint64 m_hoverPoints = -1;
    float m_hoverZoom = 1.0f;
    int m_cursorX = -1;

    // Value scale of a visible strip: ticks whose labels fit the cell, and the range drawn.
    struct StripScale
    {
        QRectF axisRect;
        QRectF gridRect;
        TickSet ticks;
        double lo = 0;
        double hi = 1;
        float fontScale = 1.0f;
        QList<RangeLabel> rangeLabels;
    };
    QList<StripScale> m_scales;
    std::unique_ptr<QOpenGLVertexArrayObject> m_gridVao;
    GLuint m_gridBuffer = 0;
    QList<LineVertex> m_gridVertices;
};
