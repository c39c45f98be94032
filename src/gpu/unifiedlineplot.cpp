#include "unifiedlineplot.h"
#include "base/appsettings.h"
#include "base/klog.h"
#include "jobs/datareceiver.h"
#include "jobs/jobtranslation.h"
#include "linecsv.h"
#include "linestripwindow.h"
#include "nicescaleengine.h"
#include "ownthreadcall.h"
#include "vectorpainter.h"

#include <QCursor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLShaderProgram>
#include <QThread>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr const char *Cat = "unifiedplot";

// Lines made by every unified plot of the process; picks the next palette colour.
int lineCounter = 0;

struct Sample
{
    QString key;
    float t;
    float value;
};

// The line shader without its identifier comment.
QByteArray withoutComment(const char *source)
{
    QByteArray out;
    for (const QByteArray &line : QByteArray(source).split('\n')) {
        if (!line.trimmed().startsWith("//"))
            out += line + '\n';
    }
    return out;
}

} // namespace

UnifiedLinePlot::UnifiedLinePlot(QWidget *)
{
    KLOG_DEBUG(Cat, ">UnifiedLinePlot");
    m_startTime = QDateTime::currentMSecsSinceEpoch();
    m_translate = AppSettings::instance()
                      .value(QStringLiteral("plotwindow"), QStringLiteral("translate"), false)
                      .toBool();
    m_scrollBar.setOrientation(0);
    m_scrollBar.setVisible(true);
    m_scrollBar.setLabelFormatter(&UnifiedLinePlot::timeText);
    m_scrollBar.onRangeChanged = [this](const QNanoScrollBar::Range &range) {
        m_following = false;
        if (range.visibleMin < range.visibleMax) {
            m_viewStart = float(range.visibleMin);
            m_viewEnd = float(range.visibleMax);
        }
        update();
    };
    m_timeScaleDraw = std::make_unique<UnifiedTimeScaleDraw>();
    m_timeAxis.setScaleDraw(m_timeScaleDraw.get());
    m_timeAxis.setPosition(QNanoAxis::Bottom);
    m_timeAxis.setVisible(true);
    m_stats.lineHeight = 16;
    setActive(true);
    KLOG_DEBUG(Cat, "<UnifiedLinePlot constructor");
}

UnifiedLinePlot::~UnifiedLinePlot()
{
    KLOG_DEBUG(Cat, ">~UnifiedLinePlot");
    // Waits for a drain in progress: no handler call runs once it returns.
    m_receiver.stop();
    if (context()) {
        makeCurrent();
        for (const LineInfo &info : std::as_const(m_lines))
            m_retired.append(info.line);
        m_lines.clear();
        releaseRetired();
        m_program.reset();
        doneCurrent();
    }
    KLOG_DEBUG(Cat, "<~UnifiedLinePlot");
}

void UnifiedLinePlot::startReceiver()
{
    m_receiver.start(*this, m_job.key().isEmpty() ? nullptr : &m_job);
}

void UnifiedLinePlot::setJob(const CJob &job)
{
    m_job = job;
    m_receiver.setJob(*this, &m_job);
}

void UnifiedLinePlot::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    // A live plot follows the newest data; a history plot stays where the user puts it.
    m_following = active;
    updateFrameMode();
}

// Active plots draw when points arrive and when follow mode turns the page; the statistics (frame
// times) want every frame.
void UnifiedLinePlot::updateFrameMode()
{
    setContinuousUpdates(m_active && m_showStats);
    if (m_active)
        requestFrame();
}

QColor UnifiedLinePlot::paletteColor(int index)
{
    static const QColor palette[7] = {{230, 25, 75},  {60, 180, 75},  {255, 225, 25}, {67, 99, 216},
                                      {245, 130, 49}, {145, 30, 180}, {70, 240, 240}};
    return palette[((index % 7) + 7) % 7];
}

QString UnifiedLinePlot::cleanedName(const QByteArray &name)
{
    QString s = QString::fromUtf8(name);
    s.remove(QStringLiteral("STAT_"), Qt::CaseInsensitive);
    s.remove(QStringLiteral("STATUS_"), Qt::CaseInsensitive);
    s.remove(QStringLiteral("_WERT"), Qt::CaseInsensitive);
    return s;
}

bool UnifiedLinePlot::isNumeric(const CJobResult &r)
{
    return r.format == FormatInteger || r.format == FormatLong || r.format == FormatBinary ||
           r.format == FormatReal;
}

QString UnifiedLinePlot::displayName(const CJobResult &r, const QString &cleaned) const
{
    QString label = m_translate && !r.displayName.isEmpty() ? QString::fromUtf8(r.displayName) : cleaned;
    if (!r.unit.isEmpty())
        label += QStringLiteral(" [") + QString::fromUtf8(r.unit) + QLatin1Char(']');
    return label;
}

void UnifiedLinePlot::addLine(const QString &name, const QColor &color, const QString &axisName)
{
    if (m_lines.contains(name)) {
        KLOG_WARN(Cat, "Line %s already exists", qUtf8Printable(name));
        return;
    }
    LineInfo info;
    info.name = name;
    info.color = color;
    info.line = QSharedPointer<Line>::create();
    info.line->setName(name);
    info.line->setColor(color);
    info.line->setMaxPoints(m_maxPoints);
    m_lines.insert(name, info);
    KLOG_DEBUG(Cat, "Added line: %s to axis: %s", qUtf8Printable(name), qUtf8Printable(axisName));
}

void UnifiedLinePlot::onNewJob(const CJob *job)
{
    if (!job)
        return;
    callOnOwnThread(this, *job, [this](CJob copy) { onNewJobMainThread(copy); });
}

void UnifiedLinePlot::layoutLines(const CJob &job, bool create)
{
    CJob work = job;
    if (m_translate)
        translateJobResults(work);
    m_processor.processJob(work);
    for (const CJobResult &r : m_processor.entries()) {
        if (!isNumeric(r))
            continue;
        const QString key = cleanedName(r.name);
        if (!m_lines.contains(key)) {
            if (!create)
                continue;
            addLine(key, paletteColor(lineCounter), QStringLiteral("default"));
            ++lineCounter;
        }
        LineInfo &info = m_lines[key];
        info.displayName = displayName(r, key);
        info.unit = QString::fromUtf8(r.unit);
        info.line->setName(info.displayName);
    }
}

void UnifiedLinePlot::onNewJobMainThread(const CJob &job)
{
    KLOG_DEBUG(Cat, "onNewJob, results: %d", job.resultCount());
    m_job = job;
    m_hasJob = true;
    layoutLines(job, true);
}

void UnifiedLinePlot::retranslate()
{
    if (!m_hasJob)
        return;
    layoutLines(m_job, false);
    update();
}

void UnifiedLinePlot::widen(LineInfo &info, float v)
{
    info.minValue = std::min(info.minValue, v);
    info.maxValue = std::max(info.maxValue, v);
    if (m_mode == SHARED_SCALE && m_autoScale) {
        m_sharedMin = std::min(m_sharedMin, v);
        m_sharedMax = std::max(m_sharedMax, v);
    }
}

void UnifiedLinePlot::addPoint(const QString &key, float t, float v)
{
    auto it = m_lines.find(key);
    if (it == m_lines.end() || !std::isfinite(t) || !std::isfinite(v))
        return;
    widen(*it, v);
    const QColor &c = it->color;
    it->line->append(QVector2D(t, v), QVector3D(float(c.redF()), float(c.greenF()), float(c.blueF())));
}

// Worker thread: converts the values only; the GUI thread finds the lines after any layout posted
// before them.
void UnifiedLinePlot::handleJobResult(JobPtr job)
{
    PerfTimer::Scope scope(&m_handleTimer);
    if (!job)
        return;
    if (QThread::currentThread() == thread()) {
        handleJobResultMainThread(*job);
        return;
    }
    const float t = float(double(job->lastExecMs - m_startTime.load()) * 0.001);
    QList<Sample> samples;
    samples.reserve(job->resultCount());
    for (const CJobResult &r : std::as_const(job->results)) {
        if (isNumeric(r))
            samples.append({cleanedName(r.name), t, float(r.toDouble())});
    }
    job.reset();
    QMetaObject::invokeMethod(
        this,
        [this, samples = std::move(samples)] {
            PerfTimer::Scope main(&m_mainTimer);
            for (const Sample &s : samples)
                addPoint(s.key, s.t, s.value);
            if (m_active)
                requestFrame();
        },
        Qt::QueuedConnection);
}

void UnifiedLinePlot::handleJobResultMainThread(const CJob &job)
{
    PerfTimer::Scope scope(&m_mainTimer);
    if (m_lines.isEmpty())
        return;
    KLOG_DEBUG(Cat, "handleJobResult, results: %d", job.resultCount());
    const float t = float(double(job.lastExecMs - m_startTime.load()) / 1000.0);
    for (const CJobResult &r : job.results) {
        if (isNumeric(r))
            addPoint(cleanedName(r.name), t, float(r.toDouble()));
    }
    if (m_active)
        requestFrame();
}

// Stored executions: one block per line and chunk. The lines stay dirty; the next frame uploads
// them with the context current.
void UnifiedLinePlot::handleJobResultsBatch(const QList<CJob> &jobs)
{
    if (m_lines.isEmpty() || jobs.isEmpty())
        return;
    KLOG_DEBUG(Cat, "handleJobResultsBatch: processing %d jobs", int(jobs.size()));
    const QStringList names = m_lines.keys();
    const qsizetype n = names.size();
    QList<QList<LineVertex>> batches(n);
    QList<QVector3D> colours(n);
    for (qsizetype i = 0; i < n; ++i) {
        batches[i].reserve(jobs.size() / n + 16);
        const QColor &c = m_lines[names[i]].color;
        colours[i] = QVector3D(float(c.redF()), float(c.greenF()), float(c.blueF()));
    }
    const qint64 origin = m_startTime.load();
    for (const CJob &job : jobs) {
        const float t = float(double(job.lastExecMs - origin) * 0.001);
        for (const CJobResult &r : job.results) {
            if (!isNumeric(r) || r.name.endsWith("_EINH") || r.name.endsWith("_INFO"))
                continue;
            const auto it = std::lower_bound(names.cbegin(), names.cend(), cleanedName(r.name));
            if (it == names.cend() || *it != cleanedName(r.name))
                continue;
            const float v = float(r.toDouble());
            if (!std::isfinite(v) || !std::isfinite(t))
                continue;
            const qsizetype k = it - names.cbegin();
            batches[k].append({t, v, colours[k].x(), colours[k].y(), colours[k].z()});
            widen(m_lines[names[k]], v);
        }
    }
    for (qsizetype i = 0; i < n; ++i) {
        if (!batches[i].isEmpty())
            m_lines[names[i]].line->appendVertices(batches[i]);
    }
    if (m_active)
        requestFrame();
    KLOG_DEBUG(Cat, "handleJobResultsBatch: done processing %d jobs", int(jobs.size()));
}

// The same for compact executions: each recorded position is matched to its line once per chunk.
void UnifiedLinePlot::handleReplayChunk(const ReplayChunk &chunk)
{
    if (!chunk.isCompact()) {
        handleJobResultsBatch(chunk.jobs());
        return;
    }
    if (m_lines.isEmpty() || chunk.isEmpty())
        return;
    const QStringList names = m_lines.keys();
    const qsizetype n = names.size();
    std::vector<int> lineOf(size_t(chunk.width()), -1);
    for (int c = 0; c < chunk.width(); ++c) {
        const CJobResult &r = chunk.layout().results.at(c);
        if (!isNumeric(r) || r.name.endsWith("_EINH") || r.name.endsWith("_INFO"))
            continue;
        const QString key = cleanedName(r.name);
        const auto it = std::lower_bound(names.cbegin(), names.cend(), key);
        if (it != names.cend() && *it == key)
            lineOf[size_t(c)] = int(it - names.cbegin());
    }
    QList<QList<LineVertex>> batches(n);
    QList<QVector3D> colours(n);
    QList<LineInfo *> infos(n);
    for (qsizetype i = 0; i < n; ++i) {
        batches[i].reserve(chunk.size() / n + 16);
        infos[i] = &m_lines[names[i]];
        const QColor &c = infos[i]->color;
        colours[i] = QVector3D(float(c.redF()), float(c.greenF()), float(c.blueF()));
    }
    const qint64 origin = m_startTime.load();
    for (qsizetype row = 0; row < chunk.size(); ++row) {
        const float t = float(double(chunk.time(row) - origin) * 0.001);
        if (!std::isfinite(t))
            continue;
        const int count = chunk.count(row);
        for (int c = 0; c < count; ++c) {
            const int k = lineOf[size_t(c)];
            const float v = float(chunk.number(row, c)); // NaN for nulls and texts
            if (k < 0 || !std::isfinite(v))
                continue;
            batches[k].append({t, v, colours[k].x(), colours[k].y(), colours[k].z()});
            widen(*infos[k], v);
        }
    }
    for (qsizetype i = 0; i < n; ++i) {
        if (!batches[i].isEmpty())
            infos[i]->line->appendVertices(batches[i]);
    }
    if (m_active)
        requestFrame();
}

QList<QSharedPointer<Line>> UnifiedLinePlot::plotLines() const
{
    QList<QSharedPointer<Line>> out;
    for (const LineInfo &info : m_lines)
        out.append(info.line);
    return out;
}

bool UnifiedLinePlot::exportCsv(const QString &path) const
{
    return writeLinesCsv(path, csvNames(), plotLines());
}

QStringList UnifiedLinePlot::csvNames() const
{
    return m_lines.keys();
}

QList<QPair<QString, QString>> UnifiedLinePlot::csvColumns() const
{
    QList<QPair<QString, QString>> columns;
    for (const LineInfo &info : m_lines)
        columns.append({info.name, info.unit});
    return columns;
}

void UnifiedLinePlot::closeEvent(QCloseEvent *event)
{
    const QStringList keys = m_lines.keys();
    for (const QString &key : keys)
        removeLine(key);
    VectorWindow::closeEvent(event);
}

void UnifiedLinePlot::removeLine(const QString &key)
{
    const auto it = m_lines.find(key);
    if (it == m_lines.end())
        return;
    if (it->line && it->line->isInitialized()) {
        m_retired.append(it->line);
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!context())
                    return;
                makeCurrent();
                releaseRetired();
                doneCurrent();
            },
            Qt::QueuedConnection);
    }
    m_lines.erase(it);
}

void UnifiedLinePlot::releaseRetired()
{
    for (const auto &line : std::as_const(m_retired)) {
        if (line && line->isInitialized())
            line->releaseGL();
    }
    m_retired.clear();
}

// ---- view ----

QString UnifiedLinePlot::timeText(double seconds)
{
    return LineStripWindow::timeText(seconds);
}

void UnifiedLinePlot::setView(float start, float end)
{
    if (!(start < end))
        return;
    m_viewStart = start;
    m_viewEnd = end;
    update();
}

void UnifiedLinePlot::zoomTime(bool zoomIn, float a)
{
    const float w = m_viewEnd - m_viewStart;
    const float p = m_viewStart + w * a;
    const float w2 = zoomIn ? w / 1.1f : w * 1.1f;
    const float start = p - w2 * a;
    const float end = p + w2 * (1.0f - a);
    if (start < end) {
        m_viewStart = start;
        m_viewEnd = end;
    }
    update();
}

void UnifiedLinePlot::pan(float fraction)
{
    const float w = m_viewEnd - m_viewStart;
    if (!(w > 0))
        return;
    m_viewStart += w * fraction;
    m_viewEnd += w * fraction;
}

void UnifiedLinePlot::followStep(qint64 nowMs)
{
    const qint64 origin = m_startTime.load();
    if (!m_following || origin <= 0)
        return;
    const float now = float(double(nowMs - origin) / 1000.0);
    if (now >= m_viewEnd) {
        const float w = m_viewEnd - m_viewStart;
        m_viewStart = now;
        m_viewEnd = now + w;
    }
}

QPair<float, float> UnifiedLinePlot::valueRange(const LineInfo &info) const
{
    if (m_mode == SHARED_SCALE)
        return {m_sharedMin, m_sharedMax};
    float lo = info.minValue;
    float hi = info.maxValue;
    if (!std::isfinite(lo) || !std::isfinite(hi) || hi - lo < 1e-6f ||
        lo == std::numeric_limits<float>::max() || hi == std::numeric_limits<float>::lowest()) {
        // No point yet: the lowest float and the highest stand for "none".
        if (lo > hi) {
            lo = 0.0f;
            hi = 0.0f;
        }
        lo -= 1.0f;
        hi += 1.0f;
    }
    return {lo, hi};
}

QSize UnifiedLinePlot::viewSize() const
{
    return QSize(m_width > 0 ? m_width : width(), m_height > 0 ? m_height : height());
}

QRect UnifiedLinePlot::plotRect() const
{
    const QSize s = viewSize();
    const int h = s.height() - 65 + (m_showScrollBar ? 0 : 25);
    return QRect(50, 10, std::max(1, s.width() - 100), std::max(1, h));
}

QString UnifiedLinePlot::legendText(const LineInfo &info) const
{
    // The value under the pointer while it is over the plot, else the newest one.
    float y = 0.0f;
    if (info.line)
        y = m_pointerInPlot ? info.line->valueAt(m_pointerNdc).y : info.line->lastY();
    return QStringLiteral("%1: %2")
        .arg(info.displayName.isEmpty() ? info.name : info.displayName)
        .arg(double(y), 0, 'f', 2);
}

QStringList UnifiedLinePlot::statisticsLines() const
{
    qint64 vbo = 0;
    for (const LineInfo &info : m_lines)
        vbo += info.line->uploadedCount();
    const auto fps = [](double ms) { return ms > 0 ? 1000.0 / ms : 0.0; };
    return {QStringLiteral("Mode: %1, Lines: %2, Zoom: %3x%4, vbo: %5")
                .arg(m_mode == SHARED_SCALE ? QStringLiteral("SHARED") : QStringLiteral("NORM"))
                .arg(m_lines.size())
                .arg(double(m_zoomX), 0, 'f', 2)
                .arg(double(m_zoomY), 0, 'f', 2)
                .arg(vbo),
            QStringLiteral("cpu: %1 ms (%2 fps), gpu: %3 ms (%4 fps)")
                .arg(m_cpuMs, 7, 'f', 3)
                .arg(fps(m_cpuMs), 6, 'f', 1)
                .arg(m_gpuMs, 7, 'f', 3)
                .arg(fps(m_gpuMs), 6, 'f', 1)};
}

// ---- input ----

bool UnifiedLinePlot::event(QEvent *e)
{
    if (e->type() == QEvent::Leave)
        m_pointerInPlot = false;
    if (e->type() == QEvent::Enter || e->type() == QEvent::Leave)
        update(); // the pointer line and legend values
    if (e->type() != QEvent::KeyPress)
        return VectorWindow::event(e);
    const int key = static_cast<QKeyEvent *>(e)->key();
    switch (key) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomTime(true, 0.5f);
        break;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        zoomTime(false, 0.5f);
        break;
    case Qt::Key_D:
        m_showStats = !m_showStats;
        updateFrameMode();
        break;
    case Qt::Key_F:
        if (!m_active)
            return true;
        m_following = !m_following;
        if (m_following && m_startTime.load() > 0) {
            const float w = m_viewEnd - m_viewStart;
            m_viewStart = float(double(QDateTime::currentMSecsSinceEpoch() - m_startTime.load()) / 1000.0);
            m_viewEnd = m_viewStart + w;
        }
        break;
    case Qt::Key_M:
        m_mode = YAxisMode((int(m_mode) + 1) % 2);
        KLOG_INFO(Cat, "Y-axis mode changed to: %s", m_mode == SHARED_SCALE ? "SHARED_SCALE" : "NORMALIZED");
        break;
    case Qt::Key_R:
        m_viewStart = 0.0f;
        m_viewEnd = 30.0f;
        m_zoomX = m_zoomY = 1.0f;
        break;
    case Qt::Key_S:
        m_showScrollBar = !m_showScrollBar;
        break;
    case Qt::Key_T:
        m_translate = !m_translate;
        AppSettings::instance().setValue(QStringLiteral("plotwindow"), QStringLiteral("translate"),
                                         m_translate ? 1 : 0);
        retranslate();
        e->accept();
        return true;
    default:
        return VectorWindow::event(e);
    }
    e->accept();
    update();
    return true;
}

void UnifiedLinePlot::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Left && event->key() != Qt::Key_Right) {
        VectorWindow::keyPressEvent(event);
        return;
    }
    const float step = (event->modifiers() & Qt::ShiftModifier) ? 1.0f : 0.25f;
    pan(event->key() == Qt::Key_Left ? -step : step);
    syncScrollBar();
    update();
    event->accept();
}

void UnifiedLinePlot::mousePressEvent(QMouseEvent *event)
{
    // Embedded in a container the window takes the keys only once activated.
    requestActivate();
    if (m_showScrollBar && m_scrollBar.hitTest(event->position())) {
        m_scrollBar.press(event->position());
        update();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_panning = true;
        m_pressX = event->position().x();
        m_pressStart = m_viewStart;
        m_pressEnd = m_viewEnd;
    }
}

void UnifiedLinePlot::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    const QRect plot = plotRect();
    if (m_scrollBar.isDragging() && (event->buttons() & Qt::LeftButton)) {
        m_scrollBar.drag(pos);
    } else {
        if (m_panning && (event->buttons() & Qt::LeftButton)) {
            const float d = -float(pos.x() - m_pressX) * (m_pressEnd - m_pressStart) / float(plot.width());
            if (m_pressStart + d < m_pressEnd + d) {
                m_viewStart = m_pressStart + d;
                m_viewEnd = m_pressEnd + d;
            }
        }
        m_pointerNdc = float((pos.x() - plot.x()) * 2.0 / plot.width() - 1.0);
        m_pointerInPlot = plot.contains(pos.toPoint());
    }
    update();
}

void UnifiedLinePlot::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_scrollBar.isDragging()) {
        m_scrollBar.release();
        update();
    }
    if (event->button() == Qt::LeftButton)
        m_panning = false;
}

void UnifiedLinePlot::wheelEvent(QWheelEvent *event)
{
    const QRect plot = plotRect();
    const float a = std::clamp(float((event->position().x() - plot.x()) / plot.width()), 0.0f, 1.0f);
    zoomTime(event->angleDelta().y() > 0, a);
    event->accept();
}

void UnifiedLinePlot::syncScrollBar()
{
    const QSize size = viewSize();
    m_scrollBar.x = 5;
    m_scrollBar.y = size.height() - 25;
    m_scrollBar.width = size.width() - 10;
    m_scrollBar.height = 20;
    for (const LineInfo &info : std::as_const(m_lines)) {
        if (info.line->isInitialized())
            m_dataMax = std::max(m_dataMax, info.line->lastX());
    }
    QNanoScrollBar::Range range;
    range.min = m_dataMin;
    range.max = m_dataMax;
    range.visibleMin = m_viewStart;
    range.visibleMax = m_viewEnd;
    m_scrollBar.setRange(range);
}

// ---- GL ----

void UnifiedLinePlot::initializeGL()
{
    VectorWindow::initializeGL();
    initializeOpenGLFunctions();
    VectorPainter *p = painter();
    p->setAntialias(0);
    p->setPixelAlign(VectorPainter::PixelAlign::Half);
    p->setPixelAlignText(VectorPainter::PixelAlign::Half);
    if (!m_warmUp.isEnabled())
        buildLineProgram();
    m_appFontSize = std::max(1, QGuiApplication::font().pointSize());
    m_textHeight = loadOverlayFont(m_font, &m_fontSize);
    m_glReady = true;
    KLOG_DEBUG(Cat, "initializeGL complete");
}

// With the context current.
void UnifiedLinePlot::buildLineProgram()
{
    m_program = std::make_unique<QOpenGLShaderProgram>();
    m_program->addShaderFromSourceCode(QOpenGLShader::Vertex,
                                       withoutComment(LineStripWindow::vertexShaderSource()));
    m_program->addShaderFromSourceCode(QOpenGLShader::Fragment,
                                       withoutComment(LineStripWindow::fragmentShaderSource()));
    if (!m_program->link())
        qWarning("Shader linking failed: %s", qUtf8Printable(m_program->log()));
}

void UnifiedLinePlot::resizeGL(int w, int h)
{
    m_width = w;
    m_height = h;
    const qreal dpr = devicePixelRatio();
    glViewport(0, 0, int(w * dpr), int(h * dpr));
}

void UnifiedLinePlot::layoutTimeAxis(const QRect &plot)
{
    m_timeAxis.setRect(QRectF(plot.x(), plot.y() + plot.height(), plot.width(), 30));
    m_timeAxis.setPosition(QNanoAxis::Bottom);
}

void UnifiedLinePlot::paintGL()
{
    PerfTimer::Scope scope(&m_paintTimer);
    if (!painter() || !m_glReady) {
        followStep(QDateTime::currentMSecsSinceEpoch());
        return;
    }
    if (m_warmUp.holdsFrame()) {
        glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    paintFrame(FrameWarmUp::Lines | FrameWarmUp::Overlay);
}

void UnifiedLinePlot::paintFrame(int parts)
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
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    followStep(nowMs);
    if (m_active && m_following && m_startTime.load() > 0) // the next page
        requestFrame(int(
            std::clamp(double(m_viewEnd) * 1000.0 - double(nowMs - m_startTime.load()) + 1.0, 0.0, 3.6e6)));
    VectorPainter *p = painter();
    releaseRetired();
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    // Nothing here tests depth, and the painter clears the stencil where it uses it.
    glClear(GL_COLOR_BUFFER_BIT);
    const int W = width();
    const int H = height();
    const QRect plot = plotRect();
    m_stats.x = plot.x();
    m_stats.y = plot.y();
    m_stats.width = plot.width();
    m_stats.height = plot.height();
    m_followRect = QRect(plot.x() + plot.width() - 150, plot.y(), 150, 20);
    layoutTimeAxis(plot);
    glLineWidth(1.0f);
    if (parts & FrameWarmUp::Lines)
        drawLines();
    if (!(parts & FrameWarmUp::Overlay))
        return;
    const qreal dpr = devicePixelRatio();
    glViewport(0, 0, int(W * dpr), int(H * dpr));
    p->beginFrame(float(W), float(H), dpr);
    drawOverlay();
    p->endFrame();
    m_cpuMs = double(frame.nsecsElapsed()) / 1e6;
    if (m_showStats) {
        QElapsedTimer gpu;
        gpu.start();
        glFinish();
        m_gpuMs = double(gpu.nsecsElapsed()) / 1e6;
        m_gpuMetric.record(gpu.nsecsElapsed());
        m_fpsMetric.setValue(m_gpuMs > 0 ? 1000.0 / m_gpuMs : 0.0);
    } else {
        m_gpuMs = 0;
    }
}

void UnifiedLinePlot::drawLines()
{
    if (!m_program || !m_program->isLinked())
        return;
    const QRect plot = plotRect();
    const int H = viewSize().height();
    const qreal dpr = devicePixelRatio();
    const QRect vp(qRound(plot.x() * dpr), qRound((H - plot.y() - plot.height()) * dpr),
                   qRound(plot.width() * dpr), qRound(plot.height() * dpr));
    m_program->bind();
    for (const LineInfo &info : std::as_const(m_lines)) {
        if (!info.line)
            continue;
        Line &line = *info.line;
        if (!line.isInitialized())
            line.initializeGL(m_program.get());
        if (line.isDirty())
            line.uploadPending();
        line.setViewport(vp);
        if (m_viewStart < m_viewEnd) {
            line.xMin = m_viewStart;
            line.xMax = m_viewEnd;
        }
        const auto range = valueRange(info);
        line.yMin = range.first;
        line.yMax = range.second;
        line.updateTransform();
        line.draw();
    }
    m_program->release();
}

void UnifiedLinePlot::drawOverlay()
{
    VectorPainter *p = painter();
    const QRect plot = plotRect();
    const int H = height();
    NiceScaleEngine engine;
    engine.mediumTicks = 1;
    engine.minorTicks = 1;
    m_timeAxis.setTickSet(engine.divideScale(m_viewStart, m_viewEnd, plot.width(), 120));
    // Ticks and grid at their true places in the view.
    m_timeAxis.min = m_viewStart;
    m_timeAxis.max = m_viewEnd;
    m_timeAxis.drawGrid(p, QRectF(plot));
    p->setStrokeStyle(QColor(64, 64, 64, 128));
    p->setLineWidth(1.0f);
    for (int i = 0; i <= 5; ++i) {
        const float y = float(plot.y()) + float(i) * float(plot.height()) / 5.0f;
        p->beginPath();
        p->moveTo(float(plot.x()), y);
        p->lineTo(float(plot.x() + plot.width()), y);
        p->stroke();
    }
    m_font.setPointSize(float(m_fontSize));
    m_font.setBlur(0);
    p->setFont(m_font);
    m_timeAxis.draw(p);
    drawLegend();
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    m_pointerX = pointer.x();
    // Only across the curves: not through the time axis and the scroll bar below them.
    if (m_pointerX >= plot.left() && m_pointerX <= plot.right() && pointer.y() >= 0 && pointer.y() < H) {
        p->beginPath();
        p->rect(float(m_pointerX), float(plot.y()), 1.0f, float(plot.height()));
        p->setStrokeStyle(QColor(255, 0, 0, 255));
        p->setLineWidth(1.0f);
        p->stroke();
    }
    if (m_showScrollBar) {
        syncScrollBar();
        m_scrollBar.paint(p);
    }
    if (m_following) {
        p->setFont(m_font);
        p->setTextAlign(VectorPainter::Align::Right);
        p->setTextBaseline(VectorPainter::Baseline::Alphabetic);
        p->setFillStyle(QColor(0, 200, 0, 200));
        p->fillText(QStringLiteral("FOLLOW"), float(m_followRect.x() + m_followRect.width() - 10),
                    float(m_followRect.y() + 16));
    }
    if (m_showStats) {
        m_stats.lines = statisticsLines();
        m_stats.lineHeight = std::max(m_textHeight, 1);
        m_stats.draw(p, m_font);
    }
}

QList<QPointF> UnifiedLinePlot::legendLayout(int count, float rowHeight, float columnWidth,
                                             const QRectF &area)
{
    // Rows down the plot's height, further columns to the right when they do not fit.
    QList<QPointF> places;
    const int perColumn = std::max(1, int((area.height() - 10) / rowHeight));
    for (int k = 0; k < count; ++k)
        places.append(QPointF(area.x() + 5 + (k / perColumn) * columnWidth,
                              area.y() + 5 + rowHeight * (k % perColumn + 0.5)));
    return places;
}

void UnifiedLinePlot::drawLegend()
{
    if (m_lines.isEmpty())
        return;
    VectorPainter *p = painter();
    p->setFont(m_font);
    p->setTextAlign(VectorPainter::Align::Left);
    p->setTextBaseline(VectorPainter::Baseline::Middle);
    QStringList texts;
    float widest = 0;
    for (const LineInfo &info : std::as_const(m_lines)) {
        texts.append(legendText(info));
        widest = std::max(widest, float(p->textBoundingBox(texts.last(), 50, 20).width()));
    }
    const float row = std::max(20.0f, float(m_textHeight) + 6.0f);
    const float column = float(int(widest) + 55);
    const QRectF area(plotRect());
    const QList<QPointF> places = legendLayout(int(texts.size()), row, column, area);
    float right = 0;
    float bottom = 0;
    for (const QPointF &at : places) {
        right = std::max(right, float(at.x()) + column);
        bottom = std::max(bottom, float(at.y()) + row / 2);
    }
    p->beginPath();
    p->rect(float(area.x()), float(area.y()), right - float(area.x()), bottom + 5 - float(area.y()));
    p->setFillStyle(QColor(0, 0, 0, 140));
    p->fill();
    int k = 0;
    for (const LineInfo &info : std::as_const(m_lines)) {
        const QPointF at = places.at(k);
        p->beginPath();
        p->rect(float(at.x()) + 5, float(at.y()) - 2, 30, 4);
        p->setFillStyle(info.color);
        p->fill();
        p->setFillStyle(QColor(255, 255, 255, 255));
        p->fillText(texts[k], float(at.x()) + 45, float(at.y()));
        ++k;
    }
}
