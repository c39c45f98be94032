/*
 * Plots numeric job results as time-stamped points on GPU lines, and draws them with a small
 * shader under a vector-painted overlay. Results come from a worker thread, the GUI thread or
 * replay chunks. Each value is matched to its Line by result name, and its time is taken as
 * seconds since m_startTime. The visible window [m_viewStart, m_viewEnd] changes through zoom,
 * pan, dragging, keys, the scroll bar and follow mode, which turns a page once now passes the
 * view's end. Batches are staged per line in m_staged and appended in one run. Removed lines wait
 * in m_retired until a frame or shutDown frees their GL with the context current.
 */
#include "gllinewindow.h"
#include "base/appsettings.h"
#include "base/klog.h"
#include "jobs/datareceiver.h"
#include "linecsv.h"
#include "nicescaleengine.h"
#include "ownthreadcall.h"
#include "plots/notplotted.h"
#include "vectorpainter.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLShaderProgram>
#include <QThread>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Positions arrive in data units and go through the per-line transform uniform; each vertex
// carries its own colour.
const char *const VertexSource = "#version 330 core\n"
                                 "layout(location = 0) in vec2 aPos;\n"
                                 "layout(location = 1) in vec3 aColor;\n"
                                 "uniform mat4 transform;\n"
                                 "out vec3 vertexColor;\n"
                                 "void main()\n"
                                 "{\n"
                                 "    gl_Position = transform * vec4(aPos, 0.0, 1.0);\n"
                                 "    vertexColor = aColor;\n"
                                 "}\n";

const char *const FragmentSource = "#version 330 core\n"
                                   "in vec3 vertexColor;\n"
                                   "out vec4 FragColor;\n"
                                   "void main()\n"
                                   "{\n"
                                   "    FragColor = vec4(vertexColor, 1.0);\n"
                                   "}\n";

// Alpha is dropped: the fragment shader always writes an opaque colour.
QVector3D rgbOf(const QColor &c)
{
    return QVector3D(float(c.redF()), float(c.greenF()), float(c.blueF()));
}

// The subtraction is done in qint64 and the division in double before narrowing, so the time is
// exact until the float step; for example origin 1000 and ms 3500 gives 2.5.
float secondsSince(qint64 origin, qint64 ms)
{
    return float(double(ms - origin) / 1000.0);
}

} // namespace

const char *GlLineWindow::vertexShaderSource()
{
    return VertexSource;
}

const char *GlLineWindow::fragmentShaderSource()
{
    return FragmentSource;
}

GlLineWindow::GlLineWindow(const char *name, const char *logCategory, float zoomStep)
    : m_name(QString::fromLatin1(name)), m_logCategory(logCategory), m_zoomStep(zoomStep),
      m_handleTimer(m_name + QStringLiteral("::handleJobResult"), 2000),
      m_mainTimer(m_name + QStringLiteral("::handleJobResultMainThread"), 2000),
      m_newJobTimer(m_name + QStringLiteral("::onNewJobMainThread"), 2000),
      m_paintTimer(m_name + QStringLiteral("::paintGL"), 2000),
      m_gpuMetric(m_name + QStringLiteral("::gpuDraw")),
      m_fpsMetric(m_name + QStringLiteral("::gpuFps"), QStringLiteral("fps"))
{
    qRegisterMetaType<LineSample>();
    // Every point's time is counted in seconds from this moment.
    m_startTime = QDateTime::currentMSecsSinceEpoch();
    m_translate = AppSettings::instance()
                      .value(QStringLiteral("plotwindow"), QStringLiteral("translate"), false)
                      .toBool();
    m_maxPoints = Line::configuredMaxPoints();
    m_scrollBar.setOrientation(0);
    m_scrollBar.setVisible(true);
    m_scrollBar.setStyle(QNanoScrollBar::Style());
    m_scrollBar.setLabelFormatter(&GlLineWindow::timeText);
    // m_scrollGuard is set while syncScrollBar pushes its own range, so that echo does not end
    // follow mode. A user move always stops following. An empty or inverted range keeps the old
    // view, but the window still repaints.
    m_scrollBar.onRangeChanged = [this](const QNanoScrollBar::Range &range) {
        if (m_scrollGuard)
            return;
        m_following = false;
        if (range.visibleMin < range.visibleMax) {
            m_viewStart = float(range.visibleMin);
            m_viewEnd = float(range.visibleMax);
        }
        update();
    };
    m_timeAxis.setPosition(QNanoAxis::Bottom);
    m_timeAxis.setVisible(true);
}

GlLineWindow::~GlLineWindow() = default;

// The receiver is stopped first so that no handler can add a line while GL is being freed. Every
// current line is then retired, the caller's releaseGl runs, and the retired lines and the program
// are freed, all with the context current. Without a context there is no GL to free.
void GlLineWindow::shutDown(const std::function<void()> &releaseGl)
{
    // Waits for a drain in progress: no handler call runs once it returns.
    m_receiver.stop();
    if (!context())
        return;
    makeCurrent();
    for (const auto &line : plotLines())
        m_retired.append(line);
    releaseGl();
    releaseRetired();
    if (m_program && m_program->isLinked())
        m_program->removeAllShaders();
    m_program.reset();
    doneCurrent();
}

void GlLineWindow::startReceiver()
{
    // The job is passed only once setJob has stored one; before that the receiver starts without a
    // job.
    m_receiver.start(*this, m_hasJob ? &m_job : nullptr);
}

void GlLineWindow::setJob(const CJob &job)
{
    m_job = job;
    m_hasJob = true;
    m_receiver.setJob(*this, &m_job);
}

void GlLineWindow::setActive(bool active)
{
    // A repeated call returns here, so it does not reset the follow state.
    if (active == m_active)
        return;
    m_active = active;
    // A live window follows the newest data; a history window stays where the user puts it.
    m_following = active;
    updateFrameMode();
}

// Active windows draw when points arrive and when follow mode turns the page; the timing text
// wants every frame.
void GlLineWindow::updateFrameMode()
{
    // Continuous frames run only while the window is active and the timing text is shown;
    // otherwise frames are requested when data arrives.
    setContinuousUpdates(m_active && m_showTiming);
    if (m_active)
        requestFrame();
}

void GlLineWindow::setFollowing(bool on)
{
    m_following = on;
    update();
}

void GlLineWindow::setView(float start, float end)
{
    // The negated test also rejects NaN bounds.
    if (!(start < end))
        return;
    m_viewStart = start;
    m_viewEnd = end;
    update();
}

void GlLineWindow::followStep(qint64 nowMs)
{
    const qint64 origin = m_startTime.load();
    // An origin of zero or less means there is no start time to follow from.
    if (!m_following || origin <= 0)
        return;
    const float now = secondsSince(origin, nowMs);
    // Turns a whole page and keeps the span. For example, a view of 10..40 at now = 41 becomes
    // 41..71.
    if (now >= m_viewEnd) {
        const float span = m_viewEnd - m_viewStart;
        m_viewStart = now;
        m_viewEnd = now + span;
    }
}

// a is the anchor's fraction of the view, and the time under it stays put. For example, with view
// 0..100, a = 0.25 and zoom step 2, zooming in gives p = 25 and w2 = 50, so the new view is
// 12.5..62.5.
void GlLineWindow::zoom(bool zoomIn, float a)
{
    const float w = m_viewEnd - m_viewStart;
    const float p = m_viewStart + w * a;
    const float w2 = zoomIn ? w / m_zoomStep : w * m_zoomStep;
    const float start = p - w2 * a;
    const float end = p + w2 * (1.0f - a);
    // If the float result collapses or turns NaN, the view is left unchanged but still repainted.
    if (start < end) {
        m_viewStart = start;
        m_viewEnd = end;
    }
    update();
}

// fraction is a share of the current span: -0.25 moves the view a quarter span earlier.
// m_panEndsFollow decides whether a pan stops follow mode.
void GlLineWindow::pan(float fraction)
{
    const float span = m_viewEnd - m_viewStart;
    if (!(span > 0))
        return;
    if (m_panEndsFollow)
        m_following = false;
    m_viewStart += span * fraction;
    m_viewEnd += span * fraction;
    // Keeps the scroll bar's thumb on the new view.
    syncScrollBar();
    update();
}

// Milliseconds are shown only below an hour. For example, 3725.5 s gives h 1, m 62, sec 5, shown
// as "1:02:05", and 65.25 s gives " 1:05.250". Negative or NaN input gives "--:--", and more than
// 360000 s (100 h) gives ">99h".
QString GlLineWindow::timeText(double s)
{
    if (!(s >= 0))
        return QStringLiteral("--:--");
    if (s > 360000)
        return QStringLiteral(">99h");
    const qint64 ms = qint64(s * 1000);
    const qint64 h = ms / 3600000;
    const qint64 m = ms / 60000;
    const qint64 sec = ms / 1000 - 60 * m;
    if (h > 0)
        return QString::asprintf("%d:%02d:%02d", int(h), int(m - 60 * h), int(sec));
    if (ms % 1000 != 0)
        return QString::asprintf("%2d:%02d.%03d", int(m), int(sec), int(ms % 1000));
    return QString::asprintf("%2d:%02d", int(m), int(sec));
}

// ---- intake ----

bool GlLineWindow::isPlotted(const CJobResult &r)
{
    // Only integer, long and real results are plotted, and never names ending in _EINH or _INFO.
    if (r.format != FormatInteger && r.format != FormatLong && r.format != FormatReal)
        return false;
    return !r.name.endsWith("_EINH") && !r.name.endsWith("_INFO");
}

void GlLineWindow::noteNotPlotted(const QList<CJobResult> &entries)
{
    // Only binary results, with the same suffix exclusions, are named in the note. The signal
    // fires only when the note's text changes.
    QStringList names;
    for (const CJobResult &r : entries) {
        if (r.format == FormatBinary && !r.name.endsWith("_EINH") && !r.name.endsWith("_INFO"))
            names.append(QString::fromUtf8(r.name));
    }
    const QString note = notPlottedText(QStringLiteral("result"), names, {});
    if (note == m_notPlottedNote)
        return;
    m_notPlottedNote = note;
    emit notPlottedChanged(note);
}

// Worker thread: the values travel with their result names; the GUI thread finds the lines after
// any layout posted before them, so no value lands on a line of another layout.
void GlLineWindow::handleJobResult(JobPtr job)
{
    PerfTimer::Scope scope(&m_handleTimer);
    if (!job)
        return;
    // On the GUI thread the job is handled at once. On a worker thread only the names and values
    // are kept, and lines are looked up later on the GUI thread.
    if (QThread::currentThread() == thread()) {
        handleJobResultMainThread(*job);
        return;
    }
    // All results of one execution share the time of its lastExecMs.
    const float t = secondsSince(m_startTime.load(), job->lastExecMs);
    QList<LineSample> samples;
    samples.reserve(job->resultCount());
    for (const CJobResult &r : std::as_const(job->results)) {
        if (isPlotted(r))
            samples.append({r.name, t, float(r.toDouble())});
    }
    // The job is released on the worker thread before the samples are posted.
    job.reset();
    if (samples.isEmpty())
        return;
    QMetaObject::invokeMethod(
        this, [this, samples = std::move(samples)] { appendSamples(samples); }, Qt::QueuedConnection);
}

void GlLineWindow::onNewJob(const CJob *job)
{
    if (!job)
        return;
    // The job is copied so that the GUI-thread call does not depend on the caller's pointer.
    callOnOwnThread(this, *job, [this](CJob copy) { onNewJobMainThread(copy); });
}

void GlLineWindow::appendValue(const QList<QSharedPointer<Line>> &lines, int index, float t, float value)
{
    // An index below zero covers names without a line. Non-finite values or times are dropped, not
    // plotted.
    if (index < 0 || index >= lines.size() || !std::isfinite(value) || !std::isfinite(t))
        return;
    Line &line = *lines[index];
    const QVector3D rgb = rgbOf(line.color());
    const LinePoint p{t, value};
    noteValues(index, &p, 1);
    line.append(QVector2D(t, value), rgb);
}

void GlLineWindow::appendSamples(const QList<LineSample> &samples)
{
    PerfTimer::Scope scope(&m_mainTimer);
    // Lines are snapshotted once for the whole batch, and each sample is resolved by name against
    // that snapshot.
    const QList<QSharedPointer<Line>> lines = plotLines();
    for (const LineSample &s : samples)
        appendValue(lines, lineIndexOf(s.name), s.t, s.value);
    if (m_active)
        requestFrame();
}

void GlLineWindow::handleJobResultMainThread(const CJob &job)
{
    PerfTimer::Scope scope(&m_mainTimer);
    // In this mode a result may get its line here, so that its first number already lands on it
    // below.
    if (m_linesAtFirstNumber)
        addLinesWithNumbers(QList<CJob>{job});
    const QList<QSharedPointer<Line>> lines = plotLines();
    if (lines.isEmpty())
        return;
    const float t = secondsSince(m_startTime.load(), job.lastExecMs);
    for (const CJobResult &r : job.results) {
        if (isPlotted(r))
            appendValue(lines, lineIndexOf(r.name), t, float(r.toDouble()));
    }
    if (m_active)
        requestFrame();
}

// The staged points of each line go to it as one run; the staging keeps its memory for the next.
void GlLineWindow::appendStaged(const QList<QSharedPointer<Line>> &lines)
{
    // The loop is bounded by both the staging and the line snapshot, since the staging may be
    // larger than the current line count.
    for (qsizetype i = 0; i < qsizetype(m_staged.size()) && i < lines.size(); ++i) {
        std::vector<LinePoint> &points = m_staged[size_t(i)];
        if (points.empty())
            continue;
        noteValues(int(i), points.data(), qsizetype(points.size()));
        lines[i]->appendPoints(points.data(), qsizetype(points.size()), rgbOf(lines[i]->color()));
        // clear keeps the vector's capacity for the next batch.
        points.clear();
    }
    // The lines stay dirty: the next frame uploads them with the context current.
    if (m_active)
        requestFrame();
}

// The staging grows to the line count and never shrinks; each vector is emptied but keeps its
// memory.
std::vector<std::vector<LinePoint>> &GlLineWindow::staging(qsizetype lines)
{
    if (qsizetype(m_staged.size()) < lines)
        m_staged.resize(size_t(lines));
    for (auto &points : m_staged)
        points.clear();
    return m_staged;
}

void GlLineWindow::addLinesWithNumbers(const QList<CJob> &jobs)
{
    // When no lines are pending, none are added.
    if (!linesPending())
        return;
    for (const CJob &job : jobs) {
        for (const CJobResult &r : job.results) {
            // The lineIndexOf check keeps a result that already has a line from getting a second
            // one.
            if (isPlotted(r) && std::isfinite(float(r.toDouble())) && lineIndexOf(r.name) < 0)
                addLineFor(r.name);
        }
    }
}

// A column without a line is looked at in every chunk until its first number.
void GlLineWindow::addLinesWithNumbers(const ReplayChunk &chunk)
{
    if (!linesPending())
        return;
    for (int c = 0; c < chunk.width(); ++c) {
        const CJobResult &r = chunk.layout().results.at(c);
        if (!isPlotted(r) || lineIndexOf(r.name) >= 0)
            continue;
        for (qsizetype row = 0; row < chunk.size(); ++row) {
            // A row may hold fewer values than the layout has columns, so c must be below that
            // row's count.
            if (c < chunk.count(row) && std::isfinite(float(chunk.number(row, c)))) {
                addLineFor(r.name);
                break;
            }
        }
    }
}

// Stored executions, matched to the lines by result name: an execution that lacks a result leaves
// that line without a point instead of shifting later values onto other lines.
void GlLineWindow::handleJobResultsBatch(const QList<CJob> &jobs)
{
    if (m_linesAtFirstNumber)
        addLinesWithNumbers(jobs);
    const QList<QSharedPointer<Line>> lines = plotLines();
    const qsizetype n = lines.size();
    if (n == 0 || jobs.isEmpty())
        return;
    std::vector<std::vector<LinePoint>> &batches = staging(n);
    // The executions of a chunk mostly share their results' names (one layout): the line of each
    // position is looked up once and taken again while the name (the same bytes, all alive
    // during the call) and the format stay.
    struct Slot
    {
        const char *name = nullptr;
        qsizetype size = -1;
        int format = -1;
        int line = -1;
    };
    std::vector<Slot> places;
    const qint64 origin = m_startTime.load();
    for (const CJob &job : jobs) {
        const float t = secondsSince(origin, job.lastExecMs);
        if (places.size() < size_t(job.results.size()))
            places.resize(size_t(job.results.size()));
        for (qsizetype p = 0; p < job.results.size(); ++p) {
            const CJobResult &r = job.results.at(p);
            Slot &slot = places[size_t(p)];
            // A pointer, size and format match means the slot still describes the same result, so
            // the stored line is reused. Any difference redoes the lookup.
            if (slot.name != r.name.constData() || slot.size != r.name.size() || slot.format != r.format) {
                slot = {r.name.constData(), r.name.size(), r.format, isPlotted(r) ? lineIndexOf(r.name) : -1};
                // An index outside the snapshot is treated as having no line.
                if (slot.line >= n)
                    slot.line = -1;
            }
            const int k = slot.line;
            if (k < 0)
                continue;
            const float v = float(r.toDouble());
            if (!std::isfinite(v))
                continue;
            batches[size_t(k)].push_back({t, v});
        }
    }
    appendStaged(lines);
    LOG4CPLUS_DEBUG_FMT(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT(m_logCategory)),
                        "handleJobResultsBatch: processed %d jobs", int(jobs.size()));
}

// The same for compact executions: each recorded position is matched to its line once per chunk.
void GlLineWindow::handleReplayChunk(const ReplayChunk &chunk)
{
    // A chunk that is not compact goes through the per-job path.
    if (!chunk.isCompact()) {
        handleJobResultsBatch(chunk.jobs());
        return;
    }
    if (m_linesAtFirstNumber)
        addLinesWithNumbers(chunk);
    const QList<QSharedPointer<Line>> lines = plotLines();
    const qsizetype n = lines.size();
    if (n == 0 || chunk.isEmpty())
        return;
    // lineOf maps a column to its line, and columnOf maps a line to its column. If two columns map
    // to one line, filling by column would mix their times out of order, so the row-by-row path is
    // taken.
    std::vector<int> lineOf(size_t(chunk.width()), -1);
    std::vector<int> columnOf(size_t(n), -1);
    bool oneColumnEach = true; // else a line's points interleave from several columns: row by row
    for (int c = 0; c < chunk.width(); ++c) {
        const CJobResult &r = chunk.layout().results.at(c);
        const int k = isPlotted(r) ? lineIndexOf(r.name) : -1;
        if (k < 0 || k >= n)
            continue;
        lineOf[size_t(c)] = k;
        if (columnOf[size_t(k)] >= 0)
            oneColumnEach = false;
        columnOf[size_t(k)] = c;
    }
    std::vector<std::vector<LinePoint>> &batches = staging(n);
    const qint64 origin = m_startTime.load();
    const qsizetype rows = chunk.size();
    // m_times is a member buffer reused across chunks, and each row's time is converted once.
    m_times.resize(size_t(rows));
    for (qsizetype row = 0; row < rows; ++row)
        m_times[size_t(row)] = secondsSince(origin, chunk.time(row));
    // Column by column: each line is filled from its single column over all rows, with room for
    // every row reserved.
    if (oneColumnEach) {
        for (qsizetype k = 0; k < n; ++k) {
            const int c = columnOf[size_t(k)];
            if (c < 0)
                continue;
            std::vector<LinePoint> &points = batches[size_t(k)];
            points.reserve(size_t(rows));
            for (qsizetype row = 0; row < rows; ++row) {
                const float v = float(chunk.number(row, c)); // NaN for nulls, texts and missing values
                if (c < chunk.count(row) && std::isfinite(v))
                    points.push_back({m_times[size_t(row)], v});
            }
        }
    } else {
        // Row by row: the points of a line fed by several columns keep the rows' time order.
        for (qsizetype row = 0; row < rows; ++row) {
            const int count = chunk.count(row);
            for (int c = 0; c < count; ++c) {
                const int k = lineOf[size_t(c)];
                const float v = float(chunk.number(row, c));
                if (k < 0 || !std::isfinite(v))
                    continue;
                batches[size_t(k)].push_back({m_times[size_t(row)], v});
            }
        }
    }
    appendStaged(lines);
}

bool GlLineWindow::exportCsv(const QString &path) const
{
    return writeLinesCsv(path, csvNames(), plotLines());
}

// m_retired is only touched on the window's own thread; calls from other threads post the append
// there.
void GlLineWindow::retireLine(const QSharedPointer<Line> &line)
{
    if (!line)
        return;
    if (QThread::currentThread() == thread()) {
        m_retired.append(line);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, line] { m_retired.append(line); }, Qt::QueuedConnection);
}

// With the context current.
void GlLineWindow::releaseRetired()
{
    // Only initialized lines hold GL objects to release. squeeze also gives back the list's
    // memory.
    for (const auto &line : std::as_const(m_retired)) {
        if (line->isInitialized())
            line->releaseGL();
    }
    m_retired.clear();
    m_retired.squeeze();
}

// ---- input ----

bool GlLineWindow::handleKey(int key, Qt::KeyboardModifiers modifiers)
{
    switch (key) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoom(true, 0.5f);
        return true;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        zoom(false, 0.5f);
        return true;
    case Qt::Key_F:
        // In an inactive window F still counts as handled, but it changes nothing.
        if (!m_active)
            return true;
        m_following = !m_following;
        // Switching follow on jumps the view to start at now and keeps its width.
        if (m_following && m_startTime.load() > 0) {
            const float span = m_viewEnd - m_viewStart;
            m_viewStart = secondsSince(m_startTime.load(), QDateTime::currentMSecsSinceEpoch());
            m_viewEnd = m_viewStart + span;
        }
        break;
    case Qt::Key_D:
        m_showTiming = !m_showTiming;
        updateFrameMode();
        break;
    case Qt::Key_S:
        m_showScrollBar = !m_showScrollBar;
        break;
    case Qt::Key_R:
        // Resets to a view of width defaultViewWidth starting at time 0.
        m_viewStart = 0.0f;
        m_viewEnd = defaultViewWidth();
        break;
    case Qt::Key_T:
        m_translate = !m_translate;
        // The setting is stored as 1 or 0 and read back as a bool in the constructor.
        AppSettings::instance().setValue(QStringLiteral("plotwindow"), QStringLiteral("translate"),
                                         m_translate ? 1 : 0);
        relabel();
        break;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        // With Shift a pan moves a whole span, otherwise a quarter.
        const float step = (modifiers & Qt::ShiftModifier) ? 1.0f : 0.25f;
        pan(key == Qt::Key_Left ? -step : step);
        return true;
    }
    default:
        // Keys this method does not know go to handleOwnKey. The keys it handles either return
        // early or break to the update below.
        return handleOwnKey(key, modifiers);
    }
    update();
    return true;
}

bool GlLineWindow::event(QEvent *e)
{
    if (e->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(e);
        // Close keys are not handled here and go on to VectorWindow::event.
        if (!isCloseKey(*key) && handleKey(key->key(), key->modifiers())) {
            e->accept();
            return true;
        }
    }
    if (e->type() == QEvent::Enter || e->type() == QEvent::Leave)
        update(); // the pointer line and the values under the pointer
    return VectorWindow::event(e);
}

float GlLineWindow::anchorAt(const QPointF &pos) const
{
    const QRect plot = plotRect();
    if (plot.width() <= 0)
        return 0.0f;
    // Gives the pointer's fraction across the plot; for example, plot x 50 and width 200 with the
    // pointer at 150 gives 0.5.
    return std::clamp(float((pos.x() - plot.x()) / plot.width()), 0.0f, 1.0f);
}

void GlLineWindow::wheelEvent(QWheelEvent *event)
{
    zoom(event->angleDelta().y() > 0, anchorAt(event->position()));
    event->accept();
}

void GlLineWindow::mousePressEvent(QMouseEvent *event)
{
    // Embedded in a container the window takes the keys only once activated.
    requestActivate();
    // The scroll bar takes the press first, so a press on it starts no pan.
    if (m_showScrollBar && m_scrollBar.hitTest(event->position())) {
        m_scrollBar.press(event->position());
        update();
        return;
    }
    m_pointer = event->position();
    if (event->button() == Qt::LeftButton) {
        m_panning = true;
        m_press = event->position();
        m_pressStart = m_viewStart;
        m_pressEnd = m_viewEnd;
    }
}

void GlLineWindow::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if ((event->buttons() & Qt::LeftButton) && m_scrollBar.isDragging()) {
        m_scrollBar.drag(pos);
        update();
        return;
    }
    if (m_panning && (event->buttons() & Qt::LeftButton)) {
        // Dragging to the right shows earlier times.
        const float d = -float((pos.x() - m_press.x()) / dragWidth()) * (m_pressEnd - m_pressStart);
        // Skips a shift that would collapse the view through float rounding.
        if (m_pressStart + d < m_pressEnd + d) {
            if (m_panEndsFollow)
                m_following = false;
            m_viewStart = m_pressStart + d;
            m_viewEnd = m_pressEnd + d;
        }
    }
    m_pointer = pos;
    update();
}

void GlLineWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_scrollBar.isDragging()) {
        m_scrollBar.release();
        update();
    }
    if (event->button() == Qt::LeftButton)
        m_panning = false;
}

void GlLineWindow::syncScrollBar()
{
    // Until resizeGL has stored a size, the window's own size is used.
    const int W = m_width > 0 ? m_width : width();
    const int H = m_height > 0 ? m_height : height();
    m_scrollBar.x = 5;
    m_scrollBar.y = H - 25;
    m_scrollBar.width = W - 10;
    m_scrollBar.height = 20;
    for (const auto &line : plotLines()) {
        // m_dataMax only grows, up to the newest x of each initialized line.
        if (line->isInitialized())
            m_dataMax = std::max(m_dataMax, line->lastX());
    }
    m_scrollGuard = true;
    QNanoScrollBar::Range range;
    range.min = m_dataMin;
    range.max = m_dataMax;
    range.visibleMin = m_viewStart;
    range.visibleMax = m_viewEnd;
    m_scrollBar.setRange(range);
    m_scrollGuard = false;
}

// ---- GL ----

void GlLineWindow::initializeGL()
{
    VectorWindow::initializeGL();
    // When GL is not usable, m_glReady stays false and paintGL draws nothing.
    if (!glUsable())
        return;
    initializeOpenGLFunctions();
    if (m_multisampleLines)
        glEnable(GL_MULTISAMPLE);
    VectorPainter *p = painter();
    p->setAntialias(0);
    p->setPixelAlign(VectorPainter::PixelAlign::Half);
    p->setPixelAlignText(VectorPainter::PixelAlign::Half);
    // With warm-up on, the program is built later by paintFrame.
    if (!m_warmUp.isEnabled() && !buildProgram())
        return;
    m_textHeight = loadOverlayFont(m_font, &m_fontSize);
    m_glReady = true;
}

// The line shader, with the context current. One that does not build leaves the window saying so
// in place of a picture without lines.
bool GlLineWindow::buildProgram()
{
    m_program = std::make_unique<QOpenGLShaderProgram>();
    if (m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, VertexSource) &&
        m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, FragmentSource) && m_program->link())
        return true;
    LOG4CPLUS_WARN_FMT(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT(m_logCategory)),
                       "%s shader linking failed: %s", qUtf8Printable(m_name),
                       qUtf8Printable(m_program->log()));
    // Reports the failure so the window shows a message instead of the lines.
    shaderFailed(m_program->log());
    return false;
}

void GlLineWindow::resizeGL(int w, int h)
{
    if (!glUsable())
        return;
    m_width = w;
    m_height = h;
    const qreal dpr = devicePixelRatio();
    // The viewport is in device pixels, so the size is scaled by the pixel ratio.
    glViewport(0, 0, int(w * dpr), int(h * dpr));
}

void GlLineWindow::paintGL()
{
    PerfTimer::Scope scope(&m_paintTimer);
    if (!painter() || !m_glReady)
        return;
    // While warm-up holds the frame, only the background is shown.
    if (m_warmUp.holdsFrame()) {
        glClearColor(m_background.redF(), m_background.greenF(), m_background.blueF(), 1);
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    paintFrame(FrameWarmUp::Lines | FrameWarmUp::Overlay);
}

void GlLineWindow::paintFrame(int parts)
{
    // A program that is missing here, for example under warm-up, is built now.
    if (!glUsable() || (!m_program && !buildProgram()))
        return;
    // A Setup pass only builds the program, and a Text pass only draws sample text.
    if (parts == FrameWarmUp::Setup)
        return;
    if (parts == FrameWarmUp::Text) {
        FrameWarmUp::drawSampleText(painter(), m_font, float(m_fontSize), float(width()), float(height()),
                                    devicePixelRatio());
        return;
    }
    QElapsedTimer frame;
    frame.start();
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    followStep(nowMs);
    // The next frame is asked for just after the view's end, clamped to 0..3.6e6 ms (one hour).
    // For example, a view ending at 40 s with 38.5 s elapsed gives 1501 ms.
    if (followsLive()) // the next page
        requestFrame(int(
            std::clamp(double(m_viewEnd) * 1000.0 - double(nowMs - m_startTime.load()) + 1.0, 0.0, 3.6e6)));
    // Retired lines are freed here because the context is current.
    releaseRetired();
    glClearColor(m_background.redF(), m_background.greenF(), m_background.blueF(), 1);
    // Nothing here tests depth, and the painter clears the stencil where it uses it.
    glClear(GL_COLOR_BUFFER_BIT);
    glLineWidth(1.0f);
    layoutFrame();
    if ((parts & FrameWarmUp::Lines) && m_program->isLinked()) {
        m_program->bind();
        drawLines();
        m_program->release();
    }
    const bool timing = m_showTiming || m_gpuTiming;
    // glFinish waits for the GPU so that m_linesMs includes the drawing of the lines.
    if (timing) { // the lines alone, for the timing figures
        glFinish();
        m_linesMs = double(frame.nsecsElapsed()) / 1e6;
    }
    if (!(parts & FrameWarmUp::Overlay))
        return;
    const int W = width();
    const int H = height();
    const qreal dpr = devicePixelRatio();
    glViewport(0, 0, int(W * dpr), int(H * dpr));
    // Multisampling is off while the overlay is painted and is turned back on afterwards.
    if (m_multisampleLines)
        glDisable(GL_MULTISAMPLE);
    VectorPainter *p = painter();
    p->beginFrame(float(W), float(H), dpr);
    m_font.setPointSize(float(m_fontSize));
    m_font.setBlur(0);
    p->setFont(m_font);
    drawOverlay();
    p->endFrame();
    if (m_multisampleLines)
        glEnable(GL_MULTISAMPLE);
    // m_cpuMs covers the whole frame up to here, including any waits above.
    m_cpuMs = double(frame.nsecsElapsed()) / 1e6;
    if (timing) {
        QElapsedTimer gpu;
        gpu.start();
        // The GPU time is the wait after the overlay is submitted, and the fps metric is derived
        // from it.
        glFinish();
        m_gpuMs = double(gpu.nsecsElapsed()) / 1e6;
        m_gpuMetric.record(gpu.nsecsElapsed());
        m_fpsMetric.setValue(m_gpuMs > 0 ? 1000.0 / m_gpuMs : 0.0);
    } else {
        m_gpuMs = 0;
    }
}

void GlLineWindow::drawLine(Line &line, const QRect &viewport)
{
    // Lines are set up lazily with the window's program, and pending points are uploaded with the
    // context current.
    if (!line.isInitialized())
        line.initializeGL(m_program.get());
    if (line.isDirty())
        line.uploadPending();
    line.setViewport(viewport);
    // An invalid view leaves the line's own x range in place.
    if (m_viewStart < m_viewEnd) {
        line.xMin = m_viewStart;
        line.xMax = m_viewEnd;
    }
    line.updateTransform();
    line.draw();
}

// ---- overlay pieces ----

void GlLineWindow::setTimeTicks(int pixels)
{
    NiceScaleEngine engine;
    engine.mediumTicks = 1;
    engine.minorTicks = 1;
    m_timeAxis.setTickSet(engine.divideScale(m_viewStart, m_viewEnd, pixels, 120));
    // Ticks and grid at their true places in the view.
    m_timeAxis.min = m_viewStart;
    m_timeAxis.max = m_viewEnd;
}

void GlLineWindow::drawPointerLine(float x, float top, float height)
{
    VectorPainter *p = painter();
    p->beginPath();
    // A rectangle 1 px wide is stroked to draw the pointer's line.
    p->rect(x, top, 1.0f, height);
    p->setStrokeStyle(QColor(255, 0, 0, 255));
    p->setLineWidth(1.0f);
    p->stroke();
}

void GlLineWindow::drawStatusText(const QString &text, const QColor &colour, float right, float baseline)
{
    VectorPainter *p = painter();
    p->setFont(m_font);
    // The text's right end is at right, and it sits on the alphabetic baseline.
    p->setTextAlign(VectorPainter::Align::Right);
    p->setTextBaseline(VectorPainter::Baseline::Alphabetic);
    p->setFillStyle(colour);
    p->fillText(text, right, baseline);
}

qint64 GlLineWindow::uploadedPoints() const
{
    // Adds up the uploaded point counts of all lines.
    qint64 vbo = 0;
    for (const auto &line : plotLines())
        vbo += line->uploadedCount();
    return vbo;
}

// The frame times in a pattern of four places: CPU milliseconds and the frame rate they would
// allow, then the same for the GPU.
QString GlLineWindow::frameTimesText(const QString &pattern) const
{
    // A time of 0 ms gives 0 fps instead of dividing by zero.
    const auto fps = [](double ms) { return ms > 0 ? 1000.0 / ms : 0.0; };
    return pattern.arg(m_cpuMs, 7, 'f', 3)
        .arg(fps(m_cpuMs), 6, 'f', 1)
        .arg(m_gpuMs, 7, 'f', 3)
        .arg(fps(m_gpuMs), 6, 'f', 1);
}
