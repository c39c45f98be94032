#pragma once
#include "base/resultcolorindex.h"
#include "gllinewindow.h"
#include "qnanotextblock.h"
#include "unifiedtimescaledraw.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointF>
#include <QRectF>
#include <QSharedPointer>
#include <limits>
#include <memory>

class QWidget;

// Every numeric result of one job as a coloured line on one shared time axis, normalised per line
// or on one shared scale, with a legend of the values under the pointer, a scroll bar, follow mode
// and a statistics text. Fed live from the finished-job ring or replayed in batches.
class UnifiedLinePlot : public GlLineWindow
{
    Q_OBJECT
public:
    enum YAxisMode
    {
        NORMALIZED = 0,
        SHARED_SCALE = 1,
    };

    struct LineInfo
    {
        QString name; // the key
        QString displayName;
        QColor color;
        QSharedPointer<Line> line;
        float minValue = std::numeric_limits<float>::max();
        float maxValue = std::numeric_limits<float>::lowest();
        QString unit;
    };

    explicit UnifiedLinePlot(QWidget *parent = nullptr);
    ~UnifiedLinePlot() override;

    QString viewName() const override { return tr("The unified plot view"); }

    void addLine(const QString &name, const QColor &color, const QString &axisName);
    const QMap<QString, LineInfo> &lines() const { return m_lines; }
    // Where each legend entry starts (the left end of its colour mark, at the row's middle) in the
    // legend's band: row by row across its width, every entry inside it.
    static QList<QPointF> legendLayout(int count, float rowHeight, float columnWidth, const QRectF &area);
    // The legend's band above the plot area: rows of entries of equal width, at most a third of
    // the height (entries that do not fit are counted in a last "+n more" entry).
    struct LegendBand
    {
        int perRow = 1;
        int rows = 0;
        int shown = 0; // entries shown by name; the rest are counted
        float height = 0;
    };
    static LegendBand legendBand(int count, float rowHeight, float columnWidth, float width, float maxHeight);
    // The band's rectangle, shape and entry width in the last frame (empty without lines).
    QRectF legendRect() const { return m_legendRect; }
    LegendBand currentLegend() const { return m_legend; }
    float legendColumn() const { return m_legendColumn; }
    // The entry's text with its name shortened in the middle to fit width (after the first frame).
    QString fittedLegendText(const LineInfo &info, float width) const;
    // A text's width in the overlay font (after the first frame).
    float overlayTextWidth(const QString &text) const;
    static QColor paletteColor(int index);
    // The result's name without "STAT_", "STATUS_" and "_WERT" (any letter case).
    static QString cleanedName(const QByteArray &name);
    static bool isNumeric(const CJobResult &result);
    QString displayName(const CJobResult &result, const QString &cleaned) const;

    void onNewJobMainThread(const CJob &job) override;
    void retranslate();

    QStringList csvNames() const override;
    QList<QPair<QString, QString>> csvColumns() const override;
    QList<QSharedPointer<Line>> plotLines() const override;

    // View
    YAxisMode mode() const { return m_mode; }
    float sharedMin() const { return m_sharedMin; }
    float sharedMax() const { return m_sharedMax; }
    bool statisticsShown() const { return timingShown(); }
    float zoomX() const { return 1.0f; }
    float zoomY() const { return 1.0f; }
    float pointerNdc() const { return m_pointerNdc; }
    bool pointerInPlot() const { return m_pointerInPlot; }
    QStringList statisticsLines() const;

    // The value range a line is drawn over in the current mode.
    QPair<float, float> valueRange(const LineInfo &info) const;
    // Legend text of a line at the pointer.
    QString legendText(const LineInfo &info) const;

    QRect plotRect() const override;

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

    int lineIndexOf(const QByteArray &name) const override;
    bool addLineFor(const QByteArray &name) override;
    bool linesPending() const override;
    void noteValues(int index, const LinePoint *values, qsizetype count) override;
    void relabel() override { retranslate(); }
    bool handleOwnKey(int key, Qt::KeyboardModifiers modifiers) override;
    void layoutFrame() override;
    void drawLines() override;
    void drawOverlay() override;

private:
    void layoutLines(const CJob &job, bool create);
    void removeLine(const QString &key);
    void linesChanged();
    void drawLegend();
    void layoutLegend();

    QMap<QString, LineInfo> m_lines;
    ResultColors::WindowSlots m_colourSlots;
    // Label and unit of every numeric result of the layout, by key (also those without a line).
    QHash<QString, QPair<QString, QString>> m_labels;
    QStringList m_keys;                           // the line keys in order: a line's index
    mutable QHash<QByteArray, int> m_indexOfName; // result name -> index, -1 without a line
    float m_sharedMin = 0.0f;
    float m_sharedMax = 1.0f;
    bool m_autoScale = true;
    std::unique_ptr<UnifiedTimeScaleDraw> m_timeScaleDraw;
    YAxisMode m_mode = NORMALIZED;

    float m_pointerNdc = 0.0f;
    // The pointer is over the plot area: the legend shows the values under it, else the newest.
    bool m_pointerInPlot = false;
    int m_pointerX = -1;
    QNanoTextBlock m_stats;
    QRect m_followRect;
    LegendBand m_legend;
    float m_legendRow = 20;
    float m_legendColumn = 0;
    QRectF m_legendRect;
};
