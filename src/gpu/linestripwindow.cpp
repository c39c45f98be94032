#include "linestripwindow.h"
#include "base/appsettings.h"
#include "base/klog.h"
#include "jobs/datareceiver.h"
#include "jobs/jobtranslation.h"
#include "linecsv.h"
#include "nicescaleengine.h"
#include "ownthreadcall.h"
#include "vectorpainter.h"

#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLVertexArrayObject>
#include <QSaveFile>
#include <QTextStream>
#include <QThread>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr const char *Cat = "linestrip";

const char *const VertexSource = "#version 330 core\n"
                                 "// LineStripWindow shader - identifier\n"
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
                                   "// LineStripWindow shader - identifier\n"
                                   "in vec3 vertexColor;\n"
                                   "out vec4 FragColor;\n"
                                   "void main()\n"
                                   "{\n"
                                   "    FragColor = vec4(vertexColor, 1.0);\n"
                                   "}\n";

QVector3D rgbOf(const QColor &c)
{
    return QVector3D(float(c.redF()), float(c.greenF()), float(c.blueF()));
}

// One batch per strip with room for its share of points; each strip's colour, also set on its line.
QList<QVector3D> startBatches(const QList<QSharedPointer<Line>> &lines, QList<QList<LineVertex>> &batches,
                              qsizetype points)
{
    const qsizetype n = lines.size();
    batches = QList<QList<LineVertex>>(n);
    QList<QVector3D> colours(n);
    for (qsizetype i = 0; i < n; ++i) {
        batches[i].reserve(points / n + 16);
        const QColor c = LineStripWindow::lineColor(int(i));
        colours[i] = rgbOf(c);
        lines[i]->setColor(c);
    }
    return colours;
}

} // namespace

const char *LineStripWindow::vertexShaderSource()
{
    return VertexSource;
}

const char *LineStripWindow::fragmentShaderSource()
{
    return FragmentSource;
}

LineStripWindow::LineStripWindow(QWidget *)
{
    KLOG_DEBUG(Cat, "> LineStripWindow");
    qRegisterMetaType<LineSample>();
    m_startTime = QDateTime::currentMSecsSinceEpoch();
    m_translate = AppSettings::instance()
                      .value(QStringLiteral("plotwindow"), QStringLiteral("translate"), false)
                      .toBool();
    m_maxPoints = Line::configuredMaxPoints();
    m_viewStart = 0.0f;
    m_viewEnd = m_timeWindow;
    m_scrollBar.setOrientation(0);
    m_scrollBar.setVisible(true);
    m_scrollBar.setStyle(QNanoScrollBar::Style());
    m_scrollBar.setLabelFormatter(&LineStripWindow::timeText);
    m_scrollBar.onRangeChanged = [this](const QNanoScrollBar::Range &range) {
        if (m_scrollGuard)
            return;
        m_following = false;
        m_viewStart = float(range.visibleMin);
        m_viewEnd = float(range.visibleMax);
        update();
    };
    m_timeAxis.setPosition(QNanoAxis::Bottom);
    m_timeAxis.setLabelFormatter(&LineStripWindow::timeText);
    m_debugText.lineHeight = 16;
}

LineStripWindow::~LineStripWindow()
{
    m_receiver.stop();
    if (context()) {
        makeCurrent();
        for (const auto &line : std::as_const(m_lines))
            m_retiredLines.append(line);
        m_lines.clear();
        releaseRetiredLines();
        if (m_gridBuffer)
            glDeleteBuffers(1, &m_gridBuffer);
        m_gridVao.reset();
        if (m_program && m_program->isLinked())
            m_program->removeAllShaders();
        m_program.reset();
        doneCurrent();
    }
}

void LineStripWindow::startReceiver()
{
    m_receiver.start(*this, m_hasJob ? &m_job : nullptr);
}

void LineStripWindow::setJob(const CJob &job)
{
    m_job = job;
    m_hasJob = true;
    m_receiver.setJob(*this, &m_job);
}

void LineStripWindow::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    m_following = active;
    updateFrameMode();
}

// Active windows draw when points arrive and when follow mode turns the page; the debug text (frame
// times) wants every frame.
void LineStripWindow::updateFrameMode()
{
    setContinuousUpdates(m_active && m_showDebug);
    if (m_active)
        requestFrame();
}

void LineStripWindow::setFollowing(bool on)
{
    m_following = on;
    update();
}

void LineStripWindow::setView(float start, float end)
{
    if (!(start < end))
        return;
    m_viewStart = start;
    m_viewEnd = end;
    update();
}

bool LineStripWindow::isPlotted(const CJobResult &r)
{
    if (r.format != FormatInteger && r.format != FormatLong && r.format != FormatBinary &&
        r.format != FormatReal)
        return false;
    return !r.name.endsWith("_EINH") && !r.name.endsWith("_INFO");
}

QColor LineStripWindow::lineColor(int index)
{
    double hue = std::fmod(double(index) * 0.618033988749895, 1.0);
    if (hue < 0)
        hue += 1.0;
    return QColor::fromHsvF(float(hue), 0.65f, 0.85f, 1.0f);
}

QString LineStripWindow::displayName(const CJobResult &r) const
{
    QString title = m_translate && !r.displayName.isEmpty() ? QString::fromUtf8(r.displayName)
                                                            : QString::fromUtf8(r.name);
    if (!m_translate) {
        title.remove(QStringLiteral("STAT_"), Qt::CaseInsensitive);
        title.remove(QStringLiteral("STATUS_"), Qt::CaseInsensitive);
        title.remove(QStringLiteral("_WERT"), Qt::CaseInsensitive);
    }
    if (!r.unit.isEmpty())
        title += QStringLiteral(" [") + QString::fromUtf8(r.unit) + QLatin1Char(']');
    return title;
}

// Worker thread: the values travel with their result names; the GUI thread finds the lines after
// any layout posted before them, so no value lands in a strip of another layout.
void LineStripWindow::handleJobResult(JobPtr job)
{
    PerfTimer::Scope scope(&m_handleTimer);
    if (!job)
        return;
    if (QThread::currentThread() == thread()) {
        handleJobResultMainThread(*job);
        return;
    }
    const qint64 origin = m_startTime;
    const float t = float(double(job->lastExecMs - origin) / 1000.0);
    QList<LineSample> samples;
    samples.reserve(job->resultCount());
    for (const CJobResult &r : std::as_const(job->results)) {
        if (isPlotted(r))
            samples.append({r.name, t, float(r.toDouble())});
    }
    job.reset();
    if (samples.isEmpty())
        return;
    QMetaObject::invokeMethod(
        this, [this, samples = std::move(samples)] { appendSamples(samples); }, Qt::QueuedConnection);
}

void LineStripWindow::onNewJob(const CJob *job)
{
    if (!job)
        return;
    callOnOwnThread(this, *job, [this](CJob copy) { onNewJobMainThread(copy); });
}

void LineStripWindow::retireLine(const QSharedPointer<Line> &line)
{
    if (!line)
        return;
    if (QThread::currentThread() == thread()) {
        m_retiredLines.append(line);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, line] { m_retiredLines.append(line); }, Qt::QueuedConnection);
}

void LineStripWindow::releaseRetiredLines()
{
    for (const auto &line : std::as_const(m_retiredLines)) {
        if (line->isInitialized())
            line->releaseGL();
    }
    m_retiredLines.clear();
    m_retiredLines.squeeze();
}

void LineStripWindow::onNewJobMainThread(const CJob &job)
{
    PerfTimer::Scope scope(&m_newJobTimer);
    // The old lines' GL objects belong to the context: they go at the end of the next frame.
    for (const auto &line : std::as_const(m_lines))
        retireLine(line);
    m_lines.clear();
    m_lineResults.clear();
    m_lineIndexByName.clear();
    KLOG_DEBUG(Cat, "onNewJob, arg resultcount:%d", job.resultCount());
    m_layoutJob = job;
    m_hasLayoutJob = true;
    CJob work = job;
    if (m_translate)
        translateJobResults(work);
    m_processor.processJob(work);
    const QMap<int, CJobResult> entries = m_processor.entries();
    for (const CJobResult &r : entries) {
        if (!isPlotted(r))
            continue;
        const QString title = displayName(r);
        KLOG_DEBUG(Cat, "append result, name:%s,type:%d", qUtf8Printable(title), r.format);
        auto line = QSharedPointer<Line>::create();
        line->setName(title);
        line->setMaxPoints(m_maxPoints);
        line->setColor(lineColor(int(m_lines.size())));
        if (!m_lineIndexByName.contains(r.name))
            m_lineIndexByName.insert(r.name, int(m_lines.size()));
        m_lineResults.append(r);
        m_lines.append(line);
    }
    m_linesReady = true;
    m_paging.setTotal(int(m_lines.size()));
    m_hoverValid = false;
    KLOG_DEBUG(Cat, "lines:%d, results:%d", int(m_lines.size()), int(m_lineResults.size()));
    update();
}

void LineStripWindow::appendValue(int index, float t, float value)
{
    if (index < 0 || index >= m_lines.size() || !std::isfinite(value) || !std::isfinite(t))
        return;
    const QColor c = lineColor(index);
    Line &line = *m_lines[index];
    line.setColor(c);
    line.append(QVector2D(t, value), rgbOf(c));
}

void LineStripWindow::appendSamples(const QList<LineSample> &samples)
{
    PerfTimer::Scope scope(&m_mainTimer);
    for (const LineSample &s : samples)
        appendValue(m_lineIndexByName.value(s.name, -1), s.t, s.value);
    if (m_active)
        requestFrame();
}

void LineStripWindow::handleJobResultMainThread(const CJob &job)
{
    PerfTimer::Scope scope(&m_mainTimer);
    if (m_lines.isEmpty())
        return;
    const float t = float(double(job.lastExecMs - m_startTime.load()) / 1000.0);
    for (const CJobResult &r : job.results) {
        if (isPlotted(r))
            appendValue(m_lineIndexByName.value(r.name, -1), t, float(r.toDouble()));
    }
    if (m_active)
        requestFrame();
}

// Stored executions, matched to the lines by result name: an execution that lacks a result leaves
// that strip without a point instead of shifting later values into other strips.
void LineStripWindow::handleJobResultsBatch(const QList<CJob> &jobs)
{
    if (!m_linesReady || m_lines.isEmpty() || jobs.isEmpty())
        return;
    const int n = int(m_lines.size());
    QList<QList<LineVertex>> batches;
    const QList<QVector3D> colours = startBatches(m_lines, batches, jobs.size());
    const qint64 origin = m_startTime.load();
    for (const CJob &job : jobs) {
        const float t = float(double(job.lastExecMs - origin) / 1000.0);
        for (const CJobResult &r : job.results) {
            if (!isPlotted(r))
                continue;
            const int k = m_lineIndexByName.value(r.name, -1);
            const float v = float(r.toDouble());
            if (k < 0 || k >= n || !std::isfinite(v))
                continue;
            batches[k].append({t, v, colours[k].x(), colours[k].y(), colours[k].z()});
        }
    }
    for (int i = 0; i < n; ++i)
        m_lines[i]->appendVertices(batches[i]);
    if (m_active)
        requestFrame();
    KLOG_DEBUG(Cat, "handleJobResultsBatch: processed %d jobs", int(jobs.size()));
}

// The same for compact executions: each recorded position is matched to its strip once per chunk.
void LineStripWindow::handleReplayChunk(const ReplayChunk &chunk)
{
    if (!chunk.isCompact()) {
        handleJobResultsBatch(chunk.jobs());
        return;
    }
    if (!m_linesReady || m_lines.isEmpty() || chunk.isEmpty())
        return;
    const int n = int(m_lines.size());
    std::vector<int> lineOf(size_t(chunk.width()), -1);
    for (int c = 0; c < chunk.width(); ++c) {
        const CJobResult &r = chunk.layout().results.at(c);
        const int k = isPlotted(r) ? m_lineIndexByName.value(r.name, -1) : -1;
        lineOf[size_t(c)] = k < n ? k : -1;
    }
    QList<QList<LineVertex>> batches;
    const QList<QVector3D> colours = startBatches(m_lines, batches, chunk.size());
    const qint64 origin = m_startTime.load();
    for (qsizetype row = 0; row < chunk.size(); ++row) {
        const float t = float(double(chunk.time(row) - origin) / 1000.0);
        const int count = chunk.count(row);
        for (int c = 0; c < count; ++c) {
            const int k = lineOf[size_t(c)];
            const float v = float(chunk.number(row, c)); // NaN for nulls and texts
            if (k < 0 || !std::isfinite(v))
                continue;
            batches[k].append({t, v, colours[k].x(), colours[k].y(), colours[k].z()});
        }
    }
    for (int i = 0; i < n; ++i)
        m_lines[i]->appendVertices(batches[i]);
    if (m_active)
        requestFrame();
}

bool LineStripWindow::exportCsv(const QString &path) const
{
    return writeLinesCsv(path, csvNames(), m_lines);
}

QStringList LineStripWindow::csvNames() const
{
    QStringList names;
    for (const CJobResult &r : m_lineResults)
        names.append(QString::fromUtf8(r.name));
    return names;
}

QList<QPair<QString, QString>> LineStripWindow::csvColumns() const
{
    QList<QPair<QString, QString>> columns;
    for (const CJobResult &r : m_lineResults)
        columns.append({QString::fromUtf8(r.name), QString::fromUtf8(r.unit)});
    return columns;
}

QString LineStripWindow::timeText(double s)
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

QString LineStripWindow::valueText(double v)
{
    const double a = std::abs(v);
    if (v != 0 && a < 0.001)
        return QString::number(v, 'e', 1);
    return QString::number(v, 'f', a >= 1000 ? 0 : 2);
}

QString LineStripWindow::statusText() const
{
    if (m_paging.mode == 1 || m_paging.mode == 2)
        return m_paging.statusText();
    return m_following ? QStringLiteral("FOLLOW") : QString();
}

void LineStripWindow::zoom(bool zoomIn, float a)
{
    const float w = m_viewEnd - m_viewStart;
    const float w2 = zoomIn ? w / 1.5f : w * 1.5f;
    const float start = m_viewStart + w * a - w2 * a;
    const float end = (1.0f - a) * w2 + m_viewStart + w * a;
    if (start < end) {
        m_viewStart = start;
        m_viewEnd = end;
    }
    update();
}

void LineStripWindow::followStep(qint64 nowMs)
{
    if (!m_following || m_startTime <= 0)
        return;
    const float now = float(double(nowMs - m_startTime.load()) / 1000.0);
    if (now >= m_viewEnd) {
        const float span = m_viewEnd - m_viewStart;
        m_viewStart = now;
        m_viewEnd = now + span;
    }
}

void LineStripWindow::keyPressed(int key, Qt::KeyboardModifiers modifiers)
{
    switch (key) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoom(true, 0.5f);
        return;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        zoom(false, 0.5f);
        return;
    case Qt::Key_F:
        if (m_active) {
            m_following = !m_following;
            if (m_following && m_startTime > 0) {
                const float span = m_viewEnd - m_viewStart;
                m_viewStart =
                    float(double(QDateTime::currentMSecsSinceEpoch() - m_startTime.load()) / 1000.0);
                m_viewEnd = m_viewStart + span;
            }
        }
        break;
    case Qt::Key_I:
        m_showTooltip = !m_showTooltip;
        break;
    case Qt::Key_D:
        m_showDebug = !m_showDebug;
        updateFrameMode();
        break;
    case Qt::Key_S:
        m_showScrollBar = !m_showScrollBar;
        break;
    case Qt::Key_R:
        m_viewStart = 0.0f;
        m_viewEnd = m_timeWindow;
        m_panX = m_panY = 0.0f;
        return;
    case Qt::Key_T:
        m_translate = !m_translate;
        AppSettings::instance().setValue(QStringLiteral("plotwindow"), QStringLiteral("translate"),
                                         m_translate ? 1 : 0);
        renameLines();
        break;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const float span = m_viewEnd - m_viewStart;
        if (!(span > 0))
            break;
        m_following = false;
        float shift = (modifiers & Qt::ShiftModifier) ? span : span / 4.0f;
        if (key == Qt::Key_Left)
            shift = -shift;
        m_viewStart += shift;
        m_viewEnd += shift;
        if (m_showScrollBar)
            updateScrollBar();
        break;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const int step = key == Qt::Key_Up ? 1 : -1;
        if (m_paging.mode == 1)
            m_paging.setLinesPerPage(m_paging.linesPerPage + step);
        else if (m_paging.mode == 2)
            m_paging.setGridLinesPerPage(m_paging.gridLinesPerPage + step);
        else
            return;
        m_hoverValid = false;
        break;
    }
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        if (m_paging.mode == 0)
            return;
        m_paging.stepPage(key == Qt::Key_PageUp ? -1 : 1);
        m_hoverValid = false;
        break;
    case Qt::Key_F12:
        m_paging.cycleMode();
        m_hoverValid = false;
        break;
    default:
        break;
    }
    update();
}

void LineStripWindow::renameLines()
{
    if (!m_hasLayoutJob)
        return;
    CJob copy = m_layoutJob;
    if (m_translate)
        translateJobResults(copy);
    m_processor.processJob(copy);
    int i = 0;
    for (const CJobResult &r : m_processor.entries()) {
        if (i >= m_lines.size())
            break;
        if (isPlotted(r))
            m_lines[i++]->setName(displayName(r));
    }
    m_hoverValid = false;
    update();
}

QRect LineStripWindow::plotRect() const
{
    const int h = height() - (m_showTimeAxis ? TimeAxisHeight : 0) - (m_showScrollBar ? ScrollBarHeight : 0);
    return QRect(0, 0, std::max(0, width() - RightMargin), std::max(0, h));
}

QRect LineStripWindow::cellRect(int row, int column, int rows, int columns) const
{
    const QRect plot = plotRect();
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
    const int w = plot.width() / columns;
    const int h = plot.height() / rows;
    const int x = plot.x() + column * w;
    const int y = plot.y() + row * h;
    const int cw = column == columns - 1 ? plot.width() - column * w : w;
    const int ch = row == rows - 1 ? plot.height() - row * h : h;
    return QRect(x, y, cw, ch);
}

int LineStripWindow::bandWidth() const
{
    return m_showValueLabels && (m_paging.mode == 0 || m_paging.mode == 1) ? ValueBand : 0;
}

int LineStripWindow::columnsForLayout() const
{
    return m_paging.mode == 2 ? std::max(m_paging.columns, 1) : 1;
}

QPoint LineStripWindow::tooltipPosition(const QPoint &cursor, const QSize &size) const
{
    int x = cursor.x() + 20;
    int y = cursor.y() + 20;
    if (cursor.x() + size.width() + 20 > width())
        x = cursor.x() - size.width() - 20;
    if (cursor.y() + size.height() + 20 > height())
        y = cursor.y() - size.height() - 20;
    return QPoint(x, y);
}

QPoint LineStripWindow::cursorInWindow() const
{
    return mapFromGlobal(QCursor::pos());
}

float LineStripWindow::anchorAt(const QPointF &pos) const
{
    QRect area = plotRect();
    const int columns = columnsForLayout();
    if (m_paging.mode == 2 && columns > 1) {
        const int rows = m_paging.rowCount();
        for (int i = 0; i < rows * columns; ++i) {
            const QRect cell = cellRect(i / columns, i % columns, rows, columns);
            if (cell.contains(pos.toPoint())) {
                area = cell;
                break;
            }
        }
    }
    if (area.width() <= 0)
        return 0.0f;
    return std::clamp(float((pos.x() - area.x()) / area.width()), 0.0f, 1.0f);
}

bool LineStripWindow::event(QEvent *e)
{
    if (e->type() == QEvent::KeyPress && isCloseKey(*static_cast<QKeyEvent *>(e)))
        return VectorWindow::event(e); // closes the sub-window
    if (e->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(e);
        keyPressed(key->key(), key->modifiers());
        e->accept();
        return true;
    }
    if (e->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent *>(e));
        return true;
    }
    if (e->type() == QEvent::Enter || e->type() == QEvent::Leave)
        update(); // the pointer line and hover values
    return VectorWindow::event(e);
}

void LineStripWindow::closeEvent(QCloseEvent *event)
{
    for (const auto &line : std::as_const(m_lines))
        retireLine(line);
    update();
    VectorWindow::closeEvent(event);
}

void LineStripWindow::wheelEvent(QWheelEvent *event)
{
    zoom(event->angleDelta().y() > 0, anchorAt(event->position()));
    event->accept();
}

void LineStripWindow::mousePressEvent(QMouseEvent *event)
{
    // Embedded in a container the window takes the keys only once activated.
    requestActivate();
    if (m_showScrollBar && m_scrollBar.hitTest(event->position())) {
        m_scrollBar.press(event->position());
        update();
        return;
    }
    m_lastMouse = event->position();
}

void LineStripWindow::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if ((event->buttons() & Qt::LeftButton) && m_scrollBar.isDragging()) {
        m_scrollBar.drag(pos);
        update();
        return;
    }
    if (event->buttons() & Qt::LeftButton) {
        m_following = false;
        const float plotWidth = float(std::max(plotRect().width(), 1));
        const float shift =
            (m_viewEnd - m_viewStart) * float(pos.x() - m_lastMouse.x()) / plotWidth / m_hoverZoom;
        m_viewStart -= shift;
        m_viewEnd -= shift;
    } else if (event->buttons() & Qt::RightButton) {
        const float step = m_hoverZoom > 1.0f ? 0.05f : (m_hoverZoom < 0.5f ? 0.005f : 0.01f);
        m_hoverZoom += pos.x() > m_lastMouse.x() ? step : -step;
        m_hoverZoom = std::clamp(m_hoverZoom, 0.001f, 1000.0f);
    }
    m_lastMouse = pos;
    update();
}

void LineStripWindow::mouseReleaseEvent(QMouseEvent *)
{
    if (m_scrollBar.isDragging()) {
        m_scrollBar.release();
        update();
    }
}

void LineStripWindow::initializeGL()
{
    VectorWindow::initializeGL();
    initializeOpenGLFunctions();
    glEnable(GL_MULTISAMPLE);
    VectorPainter *p = painter();
    p->setAntialias(0);
    p->setPixelAlign(VectorPainter::PixelAlign::Half);
    p->setPixelAlignText(VectorPainter::PixelAlign::Half);
    if (!m_warmUp.isEnabled())
        buildLineProgram();
    m_textHeight = loadOverlayFont(m_font, &m_fontSize);
    m_glReady = true;
}

// The line shader and the grid's vertex array, with the context current.
void LineStripWindow::buildLineProgram()
{
    m_program = std::make_unique<QOpenGLShaderProgram>();
    m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, VertexSource);
    m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, FragmentSource);
    if (!m_program->link())
        KLOG_WARN(Cat, "LineStripWindow shader linking failed: %s", qUtf8Printable(m_program->log()));
    m_program->bind();
    m_program->release();
    // The grid is drawn with the line shader too, before the lines, so it never covers them.
    m_gridVao = std::make_unique<QOpenGLVertexArrayObject>();
    m_gridVao->create();
    m_gridVao->bind();
    glGenBuffers(1, &m_gridBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, m_gridBuffer);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(LineVertex), nullptr);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(LineVertex), reinterpret_cast<const void *>(8));
    m_gridVao->release();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void LineStripWindow::resizeGL(int w, int h)
{
    const qreal dpr = devicePixelRatio();
    glViewport(0, 0, int(w * dpr), int(h * dpr));
}

void LineStripWindow::paintGL()
{
    PerfTimer::Scope scope(&m_paintTimer);
    if (!painter() || !m_glReady)
        return;
    if (m_warmUp.holdsFrame()) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    paintFrame(FrameWarmUp::Lines | FrameWarmUp::Overlay);
}

void LineStripWindow::paintFrame(int parts)
{
    if (!m_program)
        buildLineProgram();
    if (parts == FrameWarmUp::Setup)
        return;
    if (parts == FrameWarmUp::Text) {
        FrameWarmUp::drawSampleText(painter(), m_font, float(m_fontSize), float(width()), float(height()),
                                    devicePixelRatio());
        return;
    }
    QElapsedTimer frame;
    frame.start();
    VectorPainter *p = painter();
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    followStep(nowMs);
    if (m_active && m_following && m_startTime > 0) // the next page
        requestFrame(int(
            std::clamp(double(m_viewEnd) * 1000.0 - double(nowMs - m_startTime.load()) + 1.0, 0.0, 3.6e6)));
    const int W = width();
    const int H = height();
    const qreal dpr = devicePixelRatio();
    const QRect plot = plotRect();
    const int band = bandWidth();
    if (m_showTimeAxis) {
        m_timeAxis.setRect(
            QRectF(plot.x() + band, plot.y() + plot.height(), plot.width() - band, TimeAxisHeight));
        m_timeAxis.setPosition(QNanoAxis::Bottom);
    }
    glClearColor(0, 0, 0, 1);
    // Nothing here tests depth, and the painter clears the stencil where it uses it.
    glClear(GL_COLOR_BUFFER_BIT);
    glLineWidth(1.0f);
    computeScales();
    if (parts & FrameWarmUp::Lines)
        gpuDraw();
    const bool timing = m_showDebug || m_gpuTiming;
    if (timing) { // the lines alone, for the timing figures
        glFinish();
        m_linesMs = double(frame.nsecsElapsed()) / 1e6;
    }

    if (!(parts & FrameWarmUp::Overlay))
        return;
    glViewport(0, 0, int(W * dpr), int(H * dpr));
    glDisable(GL_MULTISAMPLE);
    p->beginFrame(float(W), float(H), dpr);
    m_font.setPointSize(float(m_fontSize));
    m_font.setBlur(0);
    p->setFont(m_font);
    if (m_showScrollBar) {
        m_scrollBar.x = 5;
        m_scrollBar.y = H - ScrollBarHeight;
        m_scrollBar.width = W - 10;
        m_scrollBar.height = 20;
        updateScrollBar();
        m_scrollBar.paint(p);
    }
    if (!m_lines.isEmpty()) {
        if (m_paging.mode == 0 || m_paging.mode == 1)
            drawAxes();
        updateHoverValues();
        drawStripLabels();
        drawTooltip();
        const QPoint cursor = cursorInWindow();
        const QRect hoverRect(0, 0, W, H);
        m_cursorX = hoverRect.contains(cursor) ? cursor.x() : -1;
        if (m_cursorX >= 0 && m_showCursorLine) {
            p->beginPath();
            p->rect(float(m_cursorX), float(hoverRect.top()), 1.0f, float(hoverRect.height()));
            p->setStrokeStyle(QColor(255, 0, 0, 255));
            p->setLineWidth(1.0f);
            p->stroke();
        }
        const QString status = statusText();
        if (!status.isEmpty() && m_showStatus) {
            const QRect statusRect(plot.x() + plot.width() - 150, plot.y(), 150, 20);
            p->setFont(m_font);
            p->setTextAlign(VectorPainter::Align::Right);
            p->setTextBaseline(VectorPainter::Baseline::Alphabetic);
            p->setFillStyle(m_paging.mode == 0 ? QColor(0, 200, 0, 200) : QColor(200, 200, 0, 200));
            // Left of the first strip's name box, which shares the corner.
            float right = float(statusRect.right() + 1 - 10);
            if (!m_hover.isEmpty()) {
                const QRect cell = cellRect(0, 0, m_paging.rowCount(), columnsForLayout());
                right = std::min(right,
                                 float(cell.x() + cell.width()) - 6 - p->textWidth(m_hover[0].name) - 8 - 8);
            }
            p->fillText(status, right, float(statusRect.top() + 16));
        }
        if ((m_paging.mode == 0 || m_paging.mode == 1) && m_showTimeAxis)
            m_timeAxis.draw(p);
    }
    if (m_showDebug)
        drawDebug();
    p->endFrame();
    glEnable(GL_MULTISAMPLE);
    m_cpuMs = double(frame.nsecsElapsed()) / 1e6;
    if (timing) {
        QElapsedTimer gpu;
        gpu.start();
        glFinish();
        m_gpuMs = double(gpu.nsecsElapsed()) / 1e6;
        m_gpuMetric.record(qint64(m_gpuMs * 1e6));
        m_fpsMetric.setValue(m_gpuMs > 0 ? 1000.0 / m_gpuMs : 0.0);
    } else {
        m_gpuMs = 0;
    }
    releaseRetiredLines();
}

void LineStripWindow::gpuDraw()
{
    m_program->bind();
    drawGridGL();
    const int n = int(m_lines.size());
    const int H = height();
    const qreal dpr = devicePixelRatio();
    if (n > 0 && n == m_lineResults.size() && H > 0) {
        const int first = m_paging.firstLine();
        const int visible = m_paging.visibleCount();
        const int rows = m_paging.rowCount();
        const int columns = columnsForLayout();
        const int band = bandWidth();
        for (int i = 0; i < visible; ++i) {
            const int index = first + i;
            if (index < 0 || index >= n)
                continue;
            Line &line = *m_lines[index];
            if (!line.isInitialized())
                line.initializeGL(m_program.get());
            const QRect cell = cellRect(i / columns, i % columns, rows, columns);
            // Viewports in device pixels, origin bottom left.
            const int x = cell.x() + band;
            const int y = H - cell.y() - cell.height() + 2;
            const int w = cell.width() - band;
            const int h = cell.height() - 4;
            if (w <= 0 || h <= 0)
                continue;
            const QRect vp(qRound(x * dpr), qRound(y * dpr), qRound(w * dpr), qRound(h * dpr));
            if (line.isDirty())
                line.uploadPending();
            line.setViewport(vp);
            if (m_viewStart < m_viewEnd) {
                line.xMin = m_viewStart;
                line.xMax = m_viewEnd;
            }
            line.setOffset(QVector3D(m_panX, m_panY, 0));
            line.updateTransform();
            line.draw();
        }
    }
    m_program->release();
}

// Tick sets of the frame (modes 0 and 1): the time axis, and per strip the value ticks whose labels
// fit inside the strip without touching each other.
void LineStripWindow::computeScales()
{
    m_scales.clear();
    if (m_lines.isEmpty() || (m_paging.mode != 0 && m_paging.mode != 1))
        return;
    const QRect plot = plotRect();
    const int band = bandWidth();
    NiceScaleEngine timeEngine;
    timeEngine.mediumTicks = 1;
    timeEngine.minorTicks = 1;
    m_timeAxis.setTickSet(timeEngine.divideScale(m_viewStart, m_viewEnd, plot.width(), 120));
    m_timeAxis.min = m_viewStart;
    m_timeAxis.max = m_viewEnd;
    const int visible = m_paging.visibleCount();
    const int rows = m_paging.rowCount();
    NiceScaleEngine valueEngine;
    valueEngine.mediumTicks = 0;
    valueEngine.minorTicks = 0;
    const double textHeight = std::max(m_textHeight, 10);
    for (int i = 0; i < visible; ++i) {
        const int index = m_paging.firstLine() + i;
        if (index >= m_lines.size())
            break;
        const Line &line = *m_lines[index];
        const QRect cell = cellRect(i, 0, rows, 1);
        StripScale scale;
        // The value range as the line draws it: 5 % margin above and below.
        float h = line.yMax - line.yMin;
        if (h < 1e-6f)
            h = 1.0f;
        const double mid = (double(line.yMax) + double(line.yMin)) / 2;
        scale.lo = mid - 0.55 * h;
        scale.hi = mid + 0.55 * h;
        scale.axisRect = QRectF(cell.x(), cell.y() + 2, band, cell.height() - 4);
        scale.gridRect = QRectF(cell.x() + band, cell.y() + 2, cell.width() - band, cell.height() - 4);
        scale.ticks = valueEngine.divideScale(scale.lo, scale.hi, cell.height(), 40);
        scale.ticks.ticks[TickSet::Major] =
            fittedValueTicks(scale.ticks.ticks[TickSet::Major], scale.lo, scale.hi, line.yMin, line.yMax,
                             scale.axisRect, cell.top(), cell.bottom() + 1, textHeight);
        m_scales.append(scale);
    }
}

QList<double> LineStripWindow::fittedValueTicks(const QList<double> &nice, double lo, double hi,
                                                double lineMin, double lineMax, const QRectF &axis,
                                                double top, double bottom, double textHeight)
{
    const auto pixelOf = [&](double v) { return axis.bottom() - (v - lo) / (hi - lo) * axis.height(); };
    const auto valueAt = [&](double p) { return lo + (axis.bottom() - p) / axis.height() * (hi - lo); };
    // The label's baseline lies 4 pixels below the tick: these are the tick pixels whose labels fit.
    const double firstFit = top - 4 + 0.8 * textHeight;
    const double lastFit = bottom - 4 - 0.2 * textHeight;
    const auto fits = [&](double p) { return p >= firstFit && p <= lastFit; };
    QList<double> kept;
    double lastPixel = -1e9;
    for (const double v : nice) {
        const double p = pixelOf(v);
        if (!fits(p) || std::abs(p - lastPixel) < textHeight)
            continue;
        kept.append(v);
        lastPixel = p;
    }
    if (kept.size() >= 2)
        return kept;
    // Too few nice values fit (a short strip): label the line's maximum and minimum, or the values
    // nearest to them whose labels still fit, and whatever nice value stays clear of both.
    const double high = fits(pixelOf(lineMax)) ? lineMax : valueAt(firstFit);
    const double low = fits(pixelOf(lineMin)) ? lineMin : valueAt(lastFit);
    if (pixelOf(low) - pixelOf(high) < textHeight)
        return kept;
    QList<double> extremes{high};
    for (const double v : std::as_const(kept)) {
        if (pixelOf(v) - pixelOf(high) >= textHeight && pixelOf(low) - pixelOf(v) >= textHeight)
            extremes.append(v);
    }
    extremes.append(low);
    std::sort(extremes.begin(), extremes.end());
    return extremes;
}

void LineStripWindow::drawGridGL()
{
    if (!m_showGrid || m_scales.isEmpty())
        return;
    const int W = width();
    const int H = height();
    if (W <= 0 || H <= 0)
        return;
    const QRect plot = plotRect();
    const int band = bandWidth();
    m_gridVertices.clear();
    const float c = 40.0f / 255.0f;
    const auto add = [&](double x0, double y0, double x1, double y1) {
        const auto nx = [W](double x) { return float((x + 0.5) / W * 2.0 - 1.0); };
        const auto ny = [H](double y) { return float(1.0 - (y + 0.5) / H * 2.0); };
        m_gridVertices.append({nx(x0), ny(y0), c, c, c});
        m_gridVertices.append({nx(x1), ny(y1), c, c, c});
    };
    const QRectF timeRect(plot.x() + band, plot.y(), plot.width() - band, plot.height());
    for (const double t : m_timeAxis.ticks(TickSet::Major)) {
        const double x = std::floor(m_timeAxis.valueToPixel(t));
        if (x >= timeRect.left() && x <= timeRect.right())
            add(x, timeRect.top(), x, timeRect.bottom());
    }
    for (const StripScale &scale : std::as_const(m_scales)) {
        for (const double v : scale.ticks.ticks[TickSet::Major]) {
            const double y = std::floor(scale.axisRect.bottom() -
                                        (v - scale.lo) / (scale.hi - scale.lo) * scale.axisRect.height());
            add(scale.gridRect.left(), y, scale.gridRect.right(), y);
        }
    }
    if (m_gridVertices.isEmpty())
        return;
    const qreal dpr = devicePixelRatio();
    glViewport(0, 0, int(W * dpr), int(H * dpr));
    m_program->setUniformValue("transform", QMatrix4x4());
    m_gridVao->bind();
    glBindBuffer(GL_ARRAY_BUFFER, m_gridBuffer);
    glBufferData(GL_ARRAY_BUFFER, m_gridVertices.size() * qsizetype(sizeof(LineVertex)),
                 m_gridVertices.constData(), GL_STREAM_DRAW);
    glDrawArrays(GL_LINES, 0, GLsizei(m_gridVertices.size()));
    m_gridVao->release();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The value scales in the left bands (the ticks of computeScales).
void LineStripWindow::drawAxes()
{
    if (!m_showValueLabels || bandWidth() <= 0)
        return;
    VectorPainter *p = painter();
    for (const StripScale &scale : std::as_const(m_scales)) {
        QNanoAxis axis;
        axis.setPosition(QNanoAxis::Left);
        axis.setRect(scale.axisRect);
        axis.setTickSet(scale.ticks);
        axis.min = scale.lo;
        axis.max = scale.hi;
        axis.setLabelFormatter(&LineStripWindow::valueText);
        axis.draw(p);
    }
}

void LineStripWindow::updateHoverValues()
{
    const int visible = m_paging.visibleCount();
    if (visible <= 0) {
        m_hover.clear();
        m_hoverValid = false;
        return;
    }
    const QPoint cursor = cursorInWindow();
    const int rows = m_paging.rowCount();
    const int columns = columnsForLayout();
    const int band = bandWidth();
    QList<float> nx(visible);
    for (int i = 0; i < visible; ++i) {
        const QRect cell = cellRect(i / columns, i % columns, rows, columns);
        const float w = float(cell.width() - band);
        const float f = w < 1.0f ? 0.0f : float(cursor.x() - (cell.x() + band)) / w;
        nx[i] = (2.0f * f - 1.0f) / m_hoverZoom;
    }
    const bool moved =
        std::abs(nx[0] - m_hoverPos) * 100000.0f > std::min(std::abs(nx[0]), std::abs(m_hoverPos));
    qint64 points = 0;
    for (int i = 0; i < visible && m_paging.firstLine() + i < m_lines.size(); ++i)
        points += m_lines[m_paging.firstLine() + i]->pointCount();
    const bool viewMoved = m_viewStart != m_hoverViewStart || m_viewEnd != m_hoverViewEnd;
    if (m_hoverValid && !moved && !viewMoved && points == m_hoverPoints && m_hover.size() == visible)
        return;
    m_hoverPos = nx[0];
    m_hoverViewStart = m_viewStart;
    m_hoverViewEnd = m_viewEnd;
    m_hoverPoints = points;
    m_hover.resize(visible);
    for (int i = 0; i < visible; ++i) {
        const int index = m_paging.firstLine() + i;
        if (index >= m_lines.size()) {
            m_hover[i] = HoverEntry();
            continue;
        }
        Line &line = *m_lines[index];
        m_hover[i] = {line.valueAt(nx[i]).y, line.name(), line.color()};
    }
    m_hoverValid = true;
}

void LineStripWindow::drawStripLabels()
{
    VectorPainter *p = painter();
    VectorFont font = m_font;
    font.setBlur(0);
    font.setPointSize(float(m_fontSize));
    p->setFont(font);
    const int rows = m_paging.rowCount();
    const int columns = columnsForLayout();
    for (int i = 0; i < m_hover.size(); ++i) {
        const QRect cell = cellRect(i / columns, i % columns, rows, columns);
        const QString &name = m_hover[i].name;
        const float w = p->textWidth(name);
        const float bx = float(cell.x() + cell.width()) - 6 - w - 8;
        p->beginPath();
        p->rect(bx, float(cell.y() + 2), w + 8, float(m_textHeight + 2));
        p->setFillStyle(QColor(0, 0, 0, 180));
        p->fill();
        p->setFillStyle(QColor(255, 255, 255));
        p->setTextAlign(VectorPainter::Align::Left);
        p->setTextBaseline(VectorPainter::Baseline::Top);
        p->fillText(name, std::round(bx + 4), float(cell.y() + 3));
    }
    if (!m_showValueColumn || m_hover.isEmpty())
        return;
    const QStringList values = valueColumnTexts();
    if (values.isEmpty())
        return;
    const QRect plot = plotRect();
    const QRect column(plot.x() + plot.width(), 0, RightMargin, plot.height());
    p->setFillStyle(QColor(Qt::yellow));
    p->setTextAlign(VectorPainter::Align::Right);
    p->setTextBaseline(VectorPainter::Baseline::Alphabetic);
    const float step = float(column.height()) / float(values.size());
    // Many strips: a smaller font, and at the smallest every n-th value, never one over another.
    const ValueColumnLayout layout = valueColumnLayout(step, float(m_textHeight));
    VectorFont valueFont = m_font;
    valueFont.setPointSize(m_font.pointSize() * layout.scale);
    p->setFont(valueFont);
    for (int i = 0; i < values.size(); i += layout.every)
        p->fillText(values[i], float(column.x() + column.width() - 2),
                    float(column.y()) + float(m_textHeight) * layout.scale + i * step);
}

QStringList LineStripWindow::valueColumnTexts() const
{
    QStringList values;
    const int visible = m_paging.visibleCount();
    for (int i = 0; i < visible; ++i) {
        const int index = m_paging.firstLine() + i;
        const Line *line = index < m_lines.size() ? m_lines[index].get() : nullptr;
        values.append(line && line->pointCount() > 0 ? QString::number(double(line->lastY()), 'f', 2)
                                                     : QString());
    }
    return values;
}

LineStripWindow::ValueColumnLayout LineStripWindow::valueColumnLayout(float step, float textHeight)
{
    ValueColumnLayout layout;
    const float needed = textHeight + 2;
    if (step <= 0 || textHeight <= 0 || step >= needed)
        return layout;
    layout.scale = std::max(MinValueFontScale, step / needed);
    layout.every = std::max(1, int(std::ceil(needed * layout.scale / step)));
    return layout;
}

void LineStripWindow::drawTooltip()
{
    if (!m_showTooltip || m_hover.isEmpty())
        return;
    const QPoint cursor = cursorInWindow();
    QList<QNanoTooltip::Entry> rows;
    for (const HoverEntry &h : std::as_const(m_hover)) {
        if (h.name.isEmpty())
            continue;
        QNanoTooltip::Entry e;
        e.name = h.name;
        e.color = h.color;
        e.value = h.value;
        e.highlighted = true;
        rows.append(e);
    }
    if (rows.isEmpty())
        return;
    VectorPainter *p = painter();
    m_tooltip.setFont(m_font);
    m_tooltip.setFontSize(12);
    m_tooltip.setAlpha(200);
    m_tooltip.setTime(double(m_viewEnd - m_viewStart) * m_hoverPos * 0.5 +
                      double(m_viewEnd + m_viewStart) * 0.5);
    m_tooltip.setEntries(rows);
    const QSize size = m_tooltip.sizeHint(p);
    const QPoint pos = tooltipPosition(cursor, size);
    m_tooltip.setPosition(pos.x(), pos.y());
    m_tooltip.paint(p);
}

void LineStripWindow::updateScrollBar()
{
    for (const auto &line : std::as_const(m_lines)) {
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

void LineStripWindow::drawDebug()
{
    VectorPainter *p = painter();
    const QRect plot = plotRect();
    const float nxRaw = float(2.0 * m_lastMouse.x() / std::max(1, width() - RightMargin) - 1.0);
    const float nyRaw = float(1.0 - 2.0 * m_lastMouse.y() / std::max(1, height()));
    const float nX = nxRaw / m_hoverZoom - m_panX;
    const float nY = nyRaw / m_hoverZoom - m_panY;
    qint64 vbo = 0;
    for (const auto &line : std::as_const(m_lines))
        vbo += line->uploadedCount();
    const auto fps = [](double ms) { return ms > 0 ? 1000.0 / ms : 0.0; };
    m_debugText.x = plot.x();
    m_debugText.y = plot.y();
    m_debugText.width = plot.width();
    m_debugText.height = plot.height();
    m_debugText.lineHeight = std::max(m_textHeight, 1);
    m_debugText.lines = {
        QStringLiteral("nX: %1, nY: %2, scale(%3,%4), zoomX: %5, zoomY: %6")
            .arg(nX, 6, 'g')
            .arg(nY, 6, 'g')
            .arg(m_viewStart, 0, 'g')
            .arg(m_viewEnd, 0, 'g')
            .arg(m_hoverZoom, 6, 'g')
            .arg(m_hoverZoom, 6, 'g'),
        QStringLiteral("pan_nX: %1, pan_nY: %2, points:%3, vbo:%4").arg(m_panX).arg(m_panY).arg(0).arg(vbo),
        QStringLiteral("cpu:%1 ms (%2 fps), gpu:%3 ms (%4 fps)")
            .arg(m_cpuMs, 7, 'f', 3)
            .arg(fps(m_cpuMs), 6, 'f', 1)
            .arg(m_gpuMs, 7, 'f', 3)
            .arg(fps(m_gpuMs), 6, 'f', 1),
    };
    VectorFont font = m_font;
    font.setPointSize(float(m_fontSize + 2));
    m_debugText.draw(p, font);
}
