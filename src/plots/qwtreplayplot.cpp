/*
 * Draws replayed job results as time curves on Qwt plots. In one kind they form a scrolling column
 * with one strip per result; in the other they share one unified plot. onNewJob collects the
 * plotted result names in order. handleJobResultsBatch and handleReplayChunk then turn each
 * execution's numeric results into points at millisecond offsets from the start time. Through
 * lineFor, each curve is made when its result's first finite number arrives. scheduleRedraw and a
 * single-shot timer limit how often the plots repaint, while finish and setFollowing redraw at
 * once. exportCsv merges every curve's points by time into a CSV data log with an info sidecar.
 */
#include "plots/qwtreplayplot.h"
#include "base/appsettings.h"
#include "base/filewrite.h"
#include "formats/csvlogformat.h"
#include "plots/customqwtcurve.h"
#include "plots/customqwtcurvedata.h"
#include "plots/plotexport.h"
#include "plots/plotwidget.h"
#include "plots/plotwidgetcontainer.h"
#include "plots/plotwidgetdata.h"

#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <qwt_legend.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Strips never shrink below this height; once the column no longer fits, the scroll area scrolls
// instead.
constexpr int stripMinimumHeight = 120;

// Reads the per-curve point cap from the "graph" settings group and falls back to the curve data's
// default when it is unset.
int maxCurvePoints()
{
    return AppSettings::instance()
        .value(QStringLiteral("graph"), QStringLiteral("maxCurvePoints"),
               int(CustomQwtCurveData::DefaultMaxPoints))
        .toInt();
}

} // namespace

// Only numeric formats from FormatChar to FormatReal are plotted, with text and binary left out,
// and names ending in _EINH or _INFO are skipped too. Every path that makes a line or adds points
// checks this, so a result rejected here never gets a curve.
bool isReplayedResult(const CJobResult &result)
{
    if (result.format == FormatText || result.format == FormatBinary || result.format < FormatChar ||
        result.format > FormatReal)
        return false;
    return !result.name.endsWith("_EINH") && !result.name.endsWith("_INFO");
}

// Removes every STATUS_, STAT_ and _WERT piece for display, so STAT_SPEED_WERT becomes SPEED. A
// name made only of such pieces would end up empty, so the full name is kept in that case.
QByteArray replayResultTitle(const QByteArray &name)
{
    QByteArray title = name;
    title.replace("STATUS_", "");
    title.replace("STAT_", "");
    title.replace("_WERT", "");
    return title.isEmpty() ? name : title;
}

// One factory is shared by the whole process and built on first use.
ReplayPlotFactory *ReplayPlotFactory::standard()
{
    static QwtReplayPlotFactory factory;
    return &factory;
}

ReplayPlot *QwtReplayPlotFactory::create(ReplayPlot::Kind kind, QWidget *parent)
{
    return new QwtReplayPlot(kind, parent);
}

// m_maxPoints is read once here, so a later change of the setting only reaches plots made
// afterwards. LineStrip builds an empty scrollable column for addStrip to fill; the other kind
// builds the single unified plot with a bottom legend. Exactly one of m_column and m_unified ends
// up set, and plots() and lineFor depend on that.
QwtReplayPlot::QwtReplayPlot(Kind kind, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_maxPoints(maxCurvePoints())
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (kind == Kind::LineStrip) {
        m_scrollArea = new QScrollArea(this);
        m_scrollArea->setWidgetResizable(true);
        m_scrollArea->setFrameShape(QFrame::NoFrame);
        auto *inner = new QWidget(m_scrollArea);
        m_column = new QVBoxLayout(inner);
        m_column->setContentsMargins(0, 0, 0, 0);
        m_column->setSpacing(0);
        m_scrollArea->setWidget(inner);
        layout->addWidget(m_scrollArea);
    } else {
        m_unified = new PlotWidget(this);
        m_unified->setAcceptAllResults(true);
        m_unified->setMaxCurvePoints(m_maxPoints);
        m_unified->insertLegend(new QwtLegend, QwtPlot::BottomLegend);
        layout->addWidget(m_unified);
    }
    // Single shot: scheduleRedraw arms it for one pending redraw at a time, and redraw never
    // rearms it.
    m_redrawTimer.setSingleShot(true);
    connect(&m_redrawTimer, &QTimer::timeout, this, &QwtReplayPlot::redraw);
}

// Returns the unified plot when there is one; otherwise the strips' plots in column order, which
// is empty before the first strip exists.
QList<PlotWidget *> QwtReplayPlot::plots() const
{
    if (m_unified)
        return {m_unified};
    QList<PlotWidget *> list;
    for (PlotWidgetContainer *strip : m_strips)
        list.append(strip->widget());
    return list;
}

// Becoming active redraws at once, so points added while inactive show up; becoming inactive only
// changes how scheduleRedraw throttles.
void QwtReplayPlot::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (active)
        redraw();
}

// Existing plots take the new start, and addStrip passes m_startMs to later strips. Points already
// added keep their offsets from the old start.
void QwtReplayPlot::setStartTime(qint64 startMs)
{
    m_startMs = startMs;
    for (PlotWidget *plot : plots())
        plot->setStartTime(startMs);
}

PlotWidget *QwtReplayPlot::addStrip(const QByteArray &title, int index)
{
    // Parented to the column's inner widget so the strip scrolls with the column.
    auto *strip = new PlotWidgetContainer(m_column->parentWidget());
    strip->setMinimumHeight(stripMinimumHeight);
    strip->scrollBar()->hide(); // the strip shows the whole replay, not pages
    PlotWidget *plot = strip->widget();
    plot->setAcceptAllResults(true);
    plot->setMaxCurvePoints(m_maxPoints);
    // One shared colour slot set means each result gets its own colour across the column, rather
    // than every strip starting at the same colour.
    plot->feeder()->setColourSlots(m_colourSlots);
    plot->setStartTime(m_startMs);
    CJobResultPair pair;
    pair.resultName = title;
    strip->setJobInfo(pair);
    // Stretch 1 shares spare height evenly between strips. Inserting at the same index keeps
    // m_column, m_strips and m_curveOrder in one order.
    m_column->insertWidget(index, strip, 1);
    m_strips.insert(index, strip);
    return plot;
}

// Returns the existing line for the result name; with create, makes one. In LineStrip mode a
// result missing from m_layout gets no line. In unified mode such a result is placed after the
// layout results, in the order it arrived. The pointer points into m_lines, so the next insert
// into the hash can move what it points to.
QwtReplayPlot::Line *QwtReplayPlot::lineFor(const CJob &job, const CJobResult &result, bool create)
{
    const auto it = m_lines.find(result.name);
    if (it != m_lines.end())
        return &*it;
    if (!create || !isReplayedResult(result))
        return nullptr;
    Line line;
    line.position = int(m_layout.indexOf(result.name));
    if (line.position < 0) {
        if (m_kind == Kind::LineStrip)
            return nullptr;
        // With 5 layout results, the first later result gets position 5 and the next one 6.
        line.position = int(m_layout.size()) + m_later++;
    }
    // Lines stay in the order of the results, whichever number came first.
    int index = 0;
    // index counts the existing lines with a smaller position. For example, lines at positions 0
    // and 3 plus a new line at 2 give index 1.
    for (const Line &other : std::as_const(m_lines))
        index += other.position < line.position;
    line.plot = m_unified ? m_unified : addStrip(replayResultTitle(result.name), index);
    CJobResultPair pair = line.plot->feeder()->pairFor(job, result.name);
    // The feeder's pair gets the trimmed title as its display name before the curve is made from
    // it.
    pair.resultDisplayName = replayResultTitle(result.name);
    line.curve = line.plot->feeder()->curveFor(pair);
    // One axis means the recorded values: no scaling of the curves to the highest one.
    QObject::disconnect(line.curve, &CustomQwtCurve::maxYChanged, line.plot->feeder(), nullptr);
    // m_curveOrder uses the same index as the strips, and exportCsv walks it to order its columns.
    m_curveOrder.insert(index, line.curve);
    return &*m_lines.insert(result.name, line);
}

// Appends each plotted result name not seen before, in order of first appearance. m_layout
// positions decide the strip order and which results get strips at all.
void QwtReplayPlot::onNewJob(const CJob &job)
{
    for (const CJobResult &result : job.results) {
        if (isReplayedResult(result) && !m_layout.contains(result.name))
            m_layout.append(result.name);
    }
}

void QwtReplayPlot::handleJobResultsBatch(const QList<CJob> &jobs)
{
    // The unified plot takes results it has not seen yet; the strips keep the results of the first job.
    for (const CJob &job : jobs) {
        // x is milliseconds since the start time; executions from before the start are dropped.
        const double x = double(job.lastExecMs - m_startMs);
        if (x < 0)
            continue;
        for (const CJobResult &result : job.results) {
            if (!isReplayedResult(result))
                continue;
            const double y = result.format == FormatReal ? result.realValue : result.toDouble();
            if (!std::isfinite(y))
                continue;
            // Null when no line exists and none may be made, such as a LineStrip result outside
            // m_layout.
            Line *line = lineFor(job, result, true);
            if (!line)
                continue;
            line->curve->appendPoint(x, y);
            // m_newest only grows, so the newest time given to the feeders never moves back.
            if (x > m_newest)
                m_newest = x;
        }
    }
    for (PlotWidget *plot : plots())
        plot->feeder()->setNewestTime(qint64(m_newest));
    scheduleRedraw();
}

// Column by column: the line of a result is found once per chunk, and made at the result's first
// number in the order the executions and their results came.
void QwtReplayPlot::handleReplayChunk(const ReplayChunk &chunk)
{
    // Chunks not in compact form carry whole jobs and take the batch path.
    if (!chunk.isCompact()) {
        handleJobResultsBatch(chunk.jobs());
        return;
    }
    const ReplayLayout &layout = chunk.layout();
    const int width = chunk.width();
    const qsizetype rows = chunk.size();
    // First pass: looks up existing lines per column without making any, and collects the columns
    // still lacking one.
    std::vector<Line *> lines(size_t(width), nullptr);
    std::vector<int> unresolved;
    for (int c = 0; c < width; ++c) {
        const CJobResult &result = layout.results.at(c);
        if (!isReplayedResult(result))
            continue;
        lines[size_t(c)] = lineFor(layout.job, result, false);
        if (!lines[size_t(c)])
            unresolved.push_back(c);
    }
    // Second pass, run only while some column is unresolved, scanning rows in order. A column gets
    // its line at its first finite number at or after the start, made with that row's job. The
    // scan stops once every column is resolved. In LineStrip mode lineFor may still return null,
    // and the column is dropped from the list anyway.
    for (qsizetype row = 0; row < rows && !unresolved.empty(); ++row) {
        if (chunk.time(row) - m_startMs < 0)
            continue;
        for (auto it = unresolved.begin(); it != unresolved.end();) {
            const int c = *it;
            // The check c >= count(row) covers rows that have fewer cells than the layout.
            if (c >= chunk.count(row) || !std::isfinite(chunk.number(row, c))) {
                ++it;
                continue;
            }
            lineFor(chunk.job(row), layout.results.at(c), true);
            it = unresolved.erase(it);
        }
    }
    // Found again: a new line may move the others in the hash.
    for (int c = 0; c < width; ++c) {
        if (isReplayedResult(layout.results.at(c)))
            lines[size_t(c)] = lineFor(layout.job, layout.results.at(c), false);
    }
    // Each curve takes its points of the chunk in one append.
    m_xs.resize(size_t(rows));
    m_ys.resize(size_t(rows));
    for (int c = 0; c < width; ++c) {
        Line *line = lines[size_t(c)];
        if (!line)
            continue;
        // n counts the rows taken. For example, 4 rows with one before the start and one NaN
        // append 2 points.
        qsizetype n = 0;
        for (qsizetype row = 0; row < rows; ++row) {
            const double x = double(chunk.time(row) - m_startMs);
            if (x < 0 || c >= chunk.count(row))
                continue;
            const double y = chunk.number(row, c);
            if (!std::isfinite(y))
                continue; // null and text values, which are NaN
            m_xs[size_t(n)] = x;
            m_ys[size_t(n)] = y;
            ++n;
            if (x > m_newest)
                m_newest = x;
        }
        if (n > 0)
            line->curve->appendPoints(m_xs.data(), m_ys.data(), n);
    }
    for (PlotWidget *plot : plots())
        plot->feeder()->setNewestTime(qint64(m_newest));
    scheduleRedraw();
}

// Leaves follow mode, cancels any timed redraw and draws once, so the final state shows whatever
// throttling held back.
void QwtReplayPlot::finish()
{
    m_finished = true;
    m_following = false;
    m_redrawTimer.stop();
    redraw();
}

// Redraws at once so the time scale switches between the window and the whole range.
void QwtReplayPlot::setFollowing(bool on)
{
    m_following = on;
    redraw();
}

void QwtReplayPlot::scheduleRedraw()
{
    // Long curves take long to paint: the pause between redraws grows with it, so that painting
    // takes at most a fifth of the GUI thread while a replay streams in.
    const qint64 interval = std::max<qint64>(RedrawIntervalMs, 4 * m_redrawCostMs);
    // An active plot, or the first call, redraws at once. Otherwise the plot redraws when the
    // interval has passed, or arms the timer once for the time that remains. For example, a 100 ms
    // paint gives a 400 ms interval; 150 ms after the last redraw the timer is set to 250 ms.
    // Calls made while the timer is pending change nothing.
    if (m_active || !m_sinceRedraw.isValid() || m_sinceRedraw.elapsed() >= interval) {
        m_redrawTimer.stop();
        redraw();
    } else if (!m_redrawTimer.isActive()) {
        m_redrawTimer.start(int(interval - m_sinceRedraw.elapsed()));
    }
}

// Following: the newest time window; else the whole recorded range.
void QwtReplayPlot::redraw()
{
    QElapsedTimer cost;
    cost.start();
    ++m_redraws;
    for (PlotWidget *plot : plots()) {
        // When following, a newest time of 90000 with a 60000 ms window shows 30000..90000, and a
        // newest time of 20000 shows 0..60000. Otherwise the range is 0 to newest, at least 0..1,
        // so the scale is never empty.
        const double window = plot->timeWindow();
        if (m_following)
            plot->setTimeScale(QwtPlot::xBottom, std::max(0.0, m_newest - window),
                               std::max(m_newest, window));
        else
            plot->setTimeScale(QwtPlot::xBottom, 0, std::max(m_newest, 1.0));
        // A hidden plot (an analysis still being built) only keeps its scales; it paints when shown.
        if (isVisible())
            plot->replot();
        else
            plot->updateAxes();
        for (CustomQwtCurve *curve : plot->feeder()->curves())
            curve->curveData()->setDrawnCount(int(curve->curveData()->size()));
    }
    // This pass's cost sets the next interval in scheduleRedraw, and m_sinceRedraw counts from the
    // end of the pass.
    m_redrawCostMs = cost.elapsed();
    m_sinceRedraw.restart();
}

void QwtReplayPlot::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Deferred to the event loop, so the plots paint after showing has finished and catch up on
    // points that came while hidden.
    QTimer::singleShot(0, this, &QwtReplayPlot::redraw);
}

// The points of every curve merged by time into the rows of a CSV data log.
bool QwtReplayPlot::exportCsv(const QString &path, const CJob &baseJob, QString *error) const
{
    CsvLogOptions options;
    QList<CJobResultPair> columns;
    QList<PlotExport::CurveSnapshot> shots;
    // Columns follow m_curveOrder. Each pair takes the base job's ECU and title, which the header
    // and info document use.
    for (CustomQwtCurve *curve : m_curveOrder) {
        CJobResultPair pair = curve->pair();
        pair.ecu = baseJob.ecu;
        pair.jobTitle = baseJob.title;
        columns.append(pair);
        shots.append(PlotExport::snapshot(*curve, QString::fromUtf8(pair.resultName)));
    }
    // QSaveFile writes to a temporary file and replaces path only on commit, so an aborted export
    // leaves an earlier file at path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray out = CsvLogFormat::encodeLine(CsvLogFormat::headerLine(columns, options)) + "\r\n";
    // A failed block ends the export: never write a block again after part of it went in.
    const auto writeOut = [&] {
        const qint64 written = FileWrite::writeAll(file, out);
        if (written == out.size())
            return true;
        *error =
            QStringLiteral("Cannot write %1: %2").arg(path, FileWrite::failure(file, written, out.size()));
        file.cancelWriting();
        return false;
    };
    // next holds one read position per curve. Each pass takes the smallest unread x, writes one
    // row and advances every curve whose next point has exactly that x; the other cells stay
    // empty. For example, curves at x {0,100} and {100} give rows "0,a," and "100,b,c", with
    // commas standing for the separator. The loop ends when all curves are read.
    QList<qsizetype> next(shots.size(), 0);
    const QString separator(options.separator);
    while (true) {
        double x = std::numeric_limits<double>::infinity();
        for (qsizetype c = 0; c < shots.size(); ++c) {
            if (next[c] < shots[c].size())
                x = std::min(x, shots[c].points.x(next[c]));
        }
        if (!std::isfinite(x))
            break;
        // Time is written as whole milliseconds; any fraction is cut off.
        QString line = QString::number(qint64(x));
        for (qsizetype c = 0; c < shots.size(); ++c) {
            line += separator;
            if (next[c] < shots[c].size() && shots[c].points.x(next[c]) == x) {
                // 17 significant digits keep each double at its full precision.
                line += CsvLogFormat::valueCell(QString::number(shots[c].points.y(next[c]), 'g', 17), false,
                                                options.decimalChar);
                ++next[c];
            }
        }
        out += CsvLogFormat::encodeLine(line) + "\r\n";
        // Output is written in blocks of just over 1 MiB, which limits how much is held in memory.
        if (out.size() > (1 << 20)) {
            if (!writeOut())
                return false;
            out.clear();
        }
    }
    if (!writeOut())
        return false;
    // The info sidecar is written only after the CSV is committed, so a failed sidecar leaves the
    // CSV in place.
    if (!file.commit()) {
        *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return PlotExport::writeFile(CsvLogFormat::infoPath(path),
                                 CsvLogFormat::infoDocument(m_startMs, options, columns), error);
}
