/*
 * Worker-thread callbacks hand each job over as a copy through callOnOwnThread, so all bar data is
 * read and written on the window's own thread. There, processJob updates or creates one bar per
 * numeric result, and onNewJobMainThread drops a job's bars when that job gets a new layout.
 * m_bars holds each bar's data by key, and m_order gives the top-to-bottom drawing order. paintGL
 * draws the bars in that order with the current mode, then the mode banner. Results are ignored
 * until initializeGL has marked the window initialised.
 */
#include "nanobargraphwindow.h"
#include "base/klog.h"
#include "basicbarmode.h"
#include "gaugerenderer.h"
#include "jobs/datareceiver.h"
#include "ownthreadcall.h"
#include "variancebarmode.h"
#include "vectorpainter.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QThread>
#include <cmath>

namespace {
// Time in ms that the banner shows after a mode switch; both bannerText and drawBanner use this
// same limit.
constexpr qint64 kBannerMs = 2000;
}

NanoBarGraphWindow::NanoBarGraphWindow(QWidget *)
{
    KLOG_DEBUG("nanobargraph", ">NanoBarGraphWindow");
    m_modes.push_back(std::make_unique<BasicBarMode>());
    m_modes.push_back(std::make_unique<VarianceBarMode>());
    m_receiver = DataReceiver::attach(*this, nullptr, 10);
    // Frames are drawn when bars change, not continuously; only the mode banner's fade runs on.
    resize(1000, 700);
}

NanoBarGraphWindow::~NanoBarGraphWindow()
{
    DataReceiver::detach(m_receiver);
    m_receiver = nullptr;
}

// Known units get fixed ranges. Any other unit is ranged from its first value as min(v,0) to
// max(1.2v,100), so v=250 gives 0..300 and v=-20 gives -20..100. Any unit containing "°C" matches
// the temperature case.
void NanoBarGraphWindow::defaultRange(const QString &unit, float v, float &minimum, float &maximum)
{
    const auto set = [&](float lo, float hi) {
        minimum = lo;
        maximum = hi;
    };
    if (unit == QLatin1String("%"))
        set(0, 100);
    else if (unit == QLatin1String("mg/stk"))
        set(-700, 700);
    else if (unit == QLatin1String("-"))
        set(0, 5);
    else if (unit == QLatin1String("rpm") || unit == QLatin1String("RPM") || unit == QLatin1String("U/min"))
        set(0, 8000);
    else if (unit.contains(QStringLiteral("°C")) || unit == QLatin1String("C"))
        set(0, 120);
    else if (unit == QLatin1String("mbar"))
        set(-1000, 3000);
    else if (unit == QLatin1String("bar"))
        set(0, 3);
    else if (unit == QLatin1String("V"))
        set(0, 16);
    else
        set(std::min(v, 0.0f), std::max(1.2f * v, 100.0f));
}

QString NanoBarGraphWindow::barKey(const CJob &job, const QByteArray &resultName)
{
    // The queue key in front keeps the same result name from two jobs in separate bars.
    return job.queueKey() + QLatin1Char('.') + QString::fromUtf8(resultName);
}

QString NanoBarGraphWindow::displayName(const BarData &bar)
{
    return bar.sharedName ? QStringLiteral("%1 (%2)").arg(bar.name, bar.jobKey) : bar.name;
}

void NanoBarGraphWindow::copyBars(const NanoBarGraphWindow &other)
{
    // Order and mode are copied along with the values; fonts and the receiver stay this window's
    // own.
    m_bars = other.m_bars;
    m_order = other.m_order;
    m_mode = other.m_mode;
    requestFrame();
}

void NanoBarGraphWindow::remakeOnGlLoss(QMdiSubWindow *sub, NanoBarGraphWindow *bars, int rebuilds)
{
    // Past MaxRebuilds no new hook is connected, so a window that keeps losing GL is not replaced
    // again.
    if (rebuilds >= MaxRebuilds)
        return;
    // The queued connection runs the swap after glLost has returned; with sub as context, the
    // connection ends when sub is destroyed.
    connect(
        bars, &VectorWindow::glLost, sub,
        [sub, bars, rebuilds] {
            auto *fresh = new NanoBarGraphWindow();
            fresh->copyBars(*bars);
            const QString title = sub->windowTitle();
            QWidget *old = sub->widget();
            sub->setWidget(QWidget::createWindowContainer(fresh));
            sub->setWindowTitle(title);
            // The container owns the lost window.
            if (old) {
                old->hide();
                old->deleteLater();
            }
            // The replacement gets its own hook with the count raised by one, so each rebuild
            // counts toward the cap.
            remakeOnGlLoss(sub, fresh, rebuilds + 1);
        },
        Qt::QueuedConnection);
}

QString NanoBarGraphWindow::modeName() const
{
    return m_modes[size_t(m_mode)]->name();
}

QString NanoBarGraphWindow::bannerText() const
{
    // Zero means the mode has never been switched.
    if (m_lastModeSwitchMs == 0)
        return {};
    const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - m_lastModeSwitchMs;
    // A negative elapsed time (the clock moved back) hides the banner rather than showing it.
    if (elapsed < 0 || elapsed > kBannerMs)
        return {};
    return QStringLiteral("Mode: ") + modeName();
}

void NanoBarGraphWindow::handleJobResult(JobPtr job)
{
    // The acquire load pairs with the release store in initializeGL, so results are taken only
    // once the fonts exist.
    if (!job || !isInitialised())
        return;
    callOnOwnThread(this, *job, [this](CJob copy) { processJob(std::move(copy)); });
}

void NanoBarGraphWindow::onNewJob(const CJob *job)
{
    if (!job)
        return;
    callOnOwnThread(this, *job, [this](CJob copy) { onNewJobMainThread(std::move(copy)); });
}

void NanoBarGraphWindow::onNewJobMainThread(CJob job)
{
    // A new layout of one job replaces that job's bars only; other jobs keep theirs.
    const QString jobKey = job.queueKey();
    // erase returns the next position, and both the map entry and the order entry are removed.
    for (auto it = m_order.begin(); it != m_order.end();) {
        const auto bar = m_bars.constFind(*it);
        if (bar != m_bars.constEnd() && bar->jobKey == jobKey) {
            m_bars.remove(*it);
            it = m_order.erase(it);
        } else {
            ++it;
        }
    }
    // Names that no other job shares any more lose their job label.
    for (BarData &bar : m_bars) {
        bar.sharedName = false;
        for (const BarData &other : std::as_const(m_bars))
            if (other.name == bar.name && other.jobKey != bar.jobKey)
                bar.sharedName = true;
    }
    update();
}

void NanoBarGraphWindow::processJob(CJob job)
{
    bool any = false;
    const QString jobKey = job.queueKey();
    for (const CJobResult &r : job.results) {
        // Only real and integer results become bars, and only these set any.
        if (r.format != FormatReal && r.format != FormatInteger)
            continue;
        any = true;
        const float v = float(r.format == FormatReal ? r.realValue : double(r.intValue));
        const QString key = barKey(job, r.name);
        auto it = m_bars.find(key);
        if (it != m_bars.end()) {
            BarData &bar = *it;
            bar.value = v;
            bar.minSeen = std::min(bar.minSeen, v);
            bar.maxSeen = std::max(bar.maxSeen, v);
            // Bars with %, mg/stk or "-" keep their default range. Other bars refit to what has
            // been seen plus 10% of the span. With minSeen 800 and maxSeen 3000, the span is 2200,
            // giving floor(580)=580 to ceil(3220)=3220.
            if (bar.unit != QLatin1String("%") && bar.unit != QLatin1String("mg/stk") &&
                bar.unit != QLatin1String("-")) {
                const float span = bar.maxSeen - bar.minSeen;
                const float lo = std::floor(bar.minSeen - 0.1f * span);
                const float hi = std::ceil(bar.maxSeen + 0.1f * span);
                if (lo != bar.rangeMin || hi != bar.rangeMax) {
                    bar.rangeMin = lo;
                    bar.rangeMax = hi;
                }
            }
            continue;
        }
        BarData bar;
        bar.name = QString::fromUtf8(r.name);
        bar.unit = QString::fromUtf8(r.unit);
        bar.value = bar.minSeen = bar.maxSeen = v;
        bar.jobKey = jobKey;
        defaultRange(bar.unit, v, bar.rangeMin, bar.rangeMax);
        // A new bar whose name another job already uses marks both bars as shared.
        for (BarData &other : m_bars) {
            if (other.name == bar.name && other.jobKey != jobKey) {
                other.sharedName = true;
                bar.sharedName = true;
            }
        }
        m_bars.insert(key, bar);
        // Appending keeps bars in the order their results first appeared.
        m_order.append(key);
    }
    if (any)
        update();
}

void NanoBarGraphWindow::closeEvent(QCloseEvent *event)
{
    if (m_receiver)
        m_receiver->setStopped(true);
    VectorWindow::closeEvent(event);
}

void NanoBarGraphWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space) {
        // The index wraps over the modes (two here): 0, 1, 0.
        m_mode = (m_mode + 1) % int(m_modes.size());
        m_lastModeSwitchMs = QDateTime::currentMSecsSinceEpoch();
        // Continuous updates keep frames coming while the banner fades; drawBanner turns them off
        // once it has faded.
        setContinuousUpdates(true);
        update();
        event->accept();
        return;
    }
    VectorWindow::keyPressEvent(event);
}

void NanoBarGraphWindow::initializeGL()
{
    VectorWindow::initializeGL();
    // Without usable GL, m_initialised stays false and handleJobResult drops every result.
    if (!glUsable())
        return;
    initializeOpenGLFunctions();
    m_nameFont = VectorFont(VectorFont::Face::RobotoRegular, GaugeRenderer::pointsToPixels(12));
    m_smallFont = VectorFont(VectorFont::Face::RobotoRegular, GaugeRenderer::pointsToPixels(9));
    m_initialised.store(true, std::memory_order_release);
}

void NanoBarGraphWindow::resizeGL(int w, int h)
{
    if (!glUsable())
        return;
    const qreal dpr = devicePixelRatio();
    // The viewport is in device pixels, while beginFrame takes logical size and ratio.
    glViewport(0, 0, int(w * dpr), int(h * dpr));
}

void NanoBarGraphWindow::paintGL()
{
    VectorPainter *p = painter();
    if (!p)
        return;
    glClearColor(30 / 255.0f, 30 / 255.0f, 30 / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p->beginFrame(width(), height(), devicePixelRatio());
    const BarVisualizationMode &mode = *m_modes[size_t(m_mode)];
    // Rows are 60 px high with 4 px gaps, starting at 10, so the third bar's row starts at y=138.
    float y = 10;
    for (const QString &key : std::as_const(m_order)) {
        const auto it = m_bars.constFind(key);
        // An order key without a bar is skipped rather than drawn.
        if (it == m_bars.constEnd())
            continue;
        mode.drawBar(p, displayName(*it), *it, m_nameFont, m_smallFont, y, float(width() - 20), 60);
        y += 64;
    }
    drawBanner();
    p->endFrame();
}

void NanoBarGraphWindow::drawBanner()
{
    if (m_lastModeSwitchMs == 0)
        return;
    const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - m_lastModeSwitchMs;
    if (elapsed < 0 || elapsed > kBannerMs) {
        setContinuousUpdates(false); // faded out
        return;
    }
    // Opacity falls linearly over kBannerMs: at 500 ms, c=0.75 and the fill alpha is 150.
    const float c = std::clamp(1.0f - float(elapsed) / kBannerMs, 0.0f, 1.0f);
    // The 300-pixel-wide banner is centred horizontally.
    const float x = (width() - 300) / 2.0f;
    VectorPainter *p = painter();
    p->beginPath();
    p->roundedRect(x, 20, 300, 60, 8);
    p->setFillStyle(QColor(50, 50, 50, int(c * 200)));
    p->fill();
    p->setStrokeStyle(QColor(100, 100, 100, int(c * 255)));
    p->setLineWidth(2);
    p->stroke();
    p->setFont(m_nameFont);
    p->setTextAlign(VectorPainter::Align::Center);
    p->setTextBaseline(VectorPainter::Baseline::Middle);
    p->setFillStyle(QColor(255, 255, 255, int(c * 255)));
    p->fillText(QStringLiteral("Mode: ") + modeName(), x + 150, 40);
    p->setFont(m_smallFont);
    p->setFillStyle(QColor(200, 200, 200, int(c * 200)));
    p->fillText(m_modes[size_t(m_mode)]->description(), x + 150, 60);
}
