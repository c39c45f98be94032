#include "map3dwindow.h"
#include "base/appsettings.h"
#include "base/colorcontrast.h"
#include "base/klog.h"
#include "jobs/datareceiver.h"
#include "jobs/jobtranslation.h"
#include "ownthreadcall.h"
#include "windowcoverage.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QOpenGLContext>
#include <QSpinBox>
#include <QSurfaceFormat>
#include <QVBoxLayout>
#include <QtDataVisualization/Q3DCamera>
#include <QtDataVisualization/Q3DScene>
#include <QtDataVisualization/Q3DSurface>
#include <QtDataVisualization/Q3DTheme>
#include <QtDataVisualization/QSurface3DSeries>
#include <QtDataVisualization/QSurfaceDataProxy>
#include <QtDataVisualization/QValue3DAxis>
#include <QtDataVisualization/QValue3DAxisFormatter>
#include <algorithm>
#include <cmath>

namespace {
// About one frame: samples arriving faster than this share one surface rebuild.
constexpr int kRefreshIntervalMs = 30;
// A slow renderer (software GL, busy machine) gets fewer rebuilds: the pause after a frame is
// twice its measured cost, so drawing takes at most about a third of the GUI thread.
constexpr int kMaxRefreshIntervalMs = 500;
// Qt Data Visualization's desktop renderer calls OpenGL 2.1 functions and compiles GLSL 1.20 shaders.
constexpr int kGraphGlMajor = 2;
constexpr int kGraphGlMinor = 1;

QString resolutionSuffix(int resolution)
{
    return QStringLiteral(" × %1").arg(resolution);
}

// Tick labels with the decimals their step needs; other values (item labels) as the axis format says.
// Negative values carry the minus sign (U+2212): the chart's label textures lose the thin stroke
// of a hyphen-minus, so -1.1 read as 1.1.
class TickFormatter : public QValue3DAxisFormatter
{
protected:
    QValue3DAxisFormatter *createNewInstance() const override { return new TickFormatter; }
    QString stringForValue(qreal value, const QString &format) const override
    {
        if (const QValue3DAxis *a = axis()) {
            const QString tick = Map3DWindow::axisTickText(value, a->min(), a->max(), a->segmentCount());
            if (!tick.isNull())
                return tick;
        }
        return Map3DWindow::withMinusSign(QValue3DAxisFormatter::stringForValue(value, format));
    }
};
} // namespace

QString Map3DWindow::axisTickText(double value, double min, double max, int segments)
{
    if (segments < 1 || !(max > min) || !std::isfinite(value))
        return {};
    const double step = (max - min) / segments;
    int tick = -1;
    for (int k = 0; k <= segments; ++k) {
        if (std::abs(value - (min + step * k)) <= step * 1e-3)
            tick = k;
    }
    if (tick < 0)
        return {};
    // The fewest decimals that put every tick within a hundredth of a step of its label.
    int decimals = 0;
    for (; decimals < 6; ++decimals) {
        const double scale = std::pow(10.0, decimals);
        bool close = true;
        for (int k = 0; k <= segments && close; ++k) {
            const double t = min + step * k;
            close = std::abs(std::round(t * scale) / scale - t) <= step * 0.01;
        }
        if (close)
            break;
    }
    const double scale = std::pow(10.0, decimals);
    double shown = std::round((min + step * tick) * scale) / scale;
    if (shown == 0.0)
        shown = 0.0; // no "-0"
    return withMinusSign(QString::number(shown, 'f', decimals));
}

QString Map3DWindow::withMinusSign(QString text)
{
    return text.replace(QLatin1Char('-'), QChar(0x2212));
}

Map3DWindow::Map3DWindow(QWidget *parent)
    : QWidget(parent),
      m_grid(Map3DGrid::clampResolution(
          AppSettings::instance().value("3dsurface", "gridResolution", Map3DGrid::DefaultResolution).toInt()))
{
    m_translate = AppSettings::instance().value("plotwindow", "translate", false).toBool();
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(kRefreshIntervalMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &Map3DWindow::refreshSurface);
    buildUi();
    setupGraph();
    setWindowTitle(tr("3D Surface"));
}

Map3DWindow::~Map3DWindow()
{
    m_refreshTimer.stop();
    if (m_graph)
        m_graph->removeEventFilter(this);
    DataReceiver::detach(m_receiver);
    m_receiver = nullptr;
    releaseGraph();
}

// The graph frees its GL objects in its destructor after making its context current on its own
// window. The window container destroys that window before it deletes the graph, so the graph's
// context cannot be made current then, and the frees go by name to whichever context is current:
// another GL window's, which loses its textures and buffers and draws only what it keeps elsewhere.
// The graph is deleted here, while its window exists, and with no other context current in case the
// window is gone already (the frees then reach no context; the graph's own goes with its objects).
void Map3DWindow::releaseGraph()
{
    if (!m_graph)
        return;
    if (QOpenGLContext *current = QOpenGLContext::currentContext())
        current->doneCurrent();
    m_coverage = nullptr;
    delete m_graph;
    m_graph = nullptr;
}

void Map3DWindow::startReceiver()
{
    if (m_receiver)
        return;
    m_receiver = DataReceiver::attach(*this, m_job.key().isEmpty() ? nullptr : &m_job, 2);
}

void Map3DWindow::setJob(const CJob &job)
{
    m_job = job;
    // The receiver's filter is set before it runs: a keyed job gets a fresh receiver.
    if (m_receiver && !m_job.key().isEmpty()) {
        DataReceiver::detach(m_receiver);
        m_receiver = DataReceiver::attach(*this, &m_job, 2);
    }
}

void Map3DWindow::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    auto *controls = new QHBoxLayout();
    const auto addCombo = [&](const QString &label, const char *name) {
        controls->addWidget(new QLabel(label, this));
        auto *combo = new QComboBox(this);
        combo->setObjectName(QLatin1String(name));
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        combo->setMinimumWidth(140);
        controls->addWidget(combo);
        controls->addSpacing(12);
        connect(combo, &QComboBox::currentIndexChanged, this, &Map3DWindow::onAxisComboChanged);
        return combo;
    };
    m_comboX = addCombo(tr("X (speed):"), "comboX");
    m_comboY = addCombo(tr("Y (load):"), "comboY");
    m_comboZ = addCombo(tr("Z (value):"), "comboZ");
    controls->addSpacing(20);
    controls->addWidget(new QLabel(tr("Grid:"), this));
    m_resolution = new QSpinBox(this);
    m_resolution->setObjectName(QStringLiteral("spinResolution"));
    m_resolution->setRange(Map3DGrid::MinResolution, Map3DGrid::MaxResolution);
    m_resolution->setSingleStep(8);
    m_resolution->setValue(m_grid.resolution());
    m_resolution->setSuffix(resolutionSuffix(m_grid.resolution()));
    m_resolution->setToolTip(tr("Grid resolution (lower = faster on weak GPUs)"));
    controls->addWidget(m_resolution);
    controls->addStretch();
    layout->addLayout(controls);
    connect(m_resolution, &QSpinBox::valueChanged, this, &Map3DWindow::onResolutionChanged);

    // Without the default 8x multisampling, which on software GL costs most of each frame.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    format.setSamples(0);
    // The graph compiles its shaders as it is built and draws on its first exposure, with nothing to
    // catch a driver too old for it (2.0 ends the program in its renderer): the version is checked
    // first, on a context like the one the graph makes for itself.
    QSurfaceFormat probed = format;
    probed.setRenderableType(QSurfaceFormat::DefaultRenderableType);
    m_glCheck = GlCheck::probe(probed, kGraphGlMajor, kGraphGlMinor);
    if (m_glCheck.ok()) {
        m_graph = new Q3DSurface(&format);
        if (!m_graph->hasContext()) {
            delete m_graph;
            m_graph = nullptr;
            m_glCheck = GlCheck::noContext();
        }
    }
    if (const GlCheck &check = m_glCheck; !check.ok()) {
        // The window still opens and says why nothing is drawn.
        if (check.problem() == GlCheck::Problem::OldVersion)
            KLOG_WARN("map3d", "3D surface: %s, needs %s", qUtf8Printable(check.offered()),
                      qUtf8Printable(check.needed()));
        else
            KLOG_WARN("map3d", "3D surface: no OpenGL context");
        auto *error = new QLabel(check.text(tr("The 3D view")), this);
        error->setObjectName(QStringLiteral("surfaceError"));
        error->setAlignment(Qt::AlignCenter);
        error->setWordWrap(true);
        error->setMinimumSize(400, 300);
        layout->addWidget(error, 1);
        return;
    }
    m_graph->installEventFilter(this);
    m_coverage = new WindowCoverage(m_graph);
    connect(m_coverage, &WindowCoverage::shown, m_graph, &QWindow::requestUpdate);
    m_container = QWidget::createWindowContainer(m_graph, this);
    m_container->setObjectName(QStringLiteral("surfaceContainer"));
    m_container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_container->setMinimumSize(400, 300);
    layout->addWidget(m_container, 1);
}

void Map3DWindow::setupGraph()
{
    m_proxy = new QSurfaceDataProxy();
    m_series = new QSurface3DSeries(m_proxy);
    m_series->setDrawMode(QSurface3DSeries::DrawSurfaceAndWireframe);
    m_series->setFlatShadingEnabled(false);
    const QPalette palette = QApplication::palette();
    QLinearGradient gradient;
    gradient.setColorAt(0.0, palette.color(QPalette::Highlight));
    gradient.setColorAt(0.5, palette.color(QPalette::Link));
    gradient.setColorAt(1.0, palette.color(QPalette::BrightText));
    m_series->setBaseGradient(gradient);
    m_series->setColorStyle(Q3DTheme::ColorStyleRangeGradient);
    m_series->setItemLabelFormat(QStringLiteral("@xLabel, @zLabel\n@yLabel"));

    // Without a graph the data objects belong to the window.
    QObject *owner = m_graph ? nullptr : this;
    if (!m_graph)
        m_series->setParent(this); // the series owns its proxy
    m_axisX = new QValue3DAxis(owner);
    m_axisY = new QValue3DAxis(owner);
    m_axisZ = new QValue3DAxis(owner);
    for (QValue3DAxis *axis : {m_axisX, m_axisY, m_axisZ}) {
        axis->setRange(0, 1);
        // Few labels, turned with the view: rpm and load maps have long numbers.
        axis->setSegmentCount(4);
        axis->setLabelAutoRotation(30);
        axis->setFormatter(new TickFormatter);
    }
    if (m_graph) {
        // Each horizontal axis spans the same length whatever its range: an rpm/load map of
        // 0..7000 by 0..100 is a square, not a wall along one edge.
        m_graph->setHorizontalAspectRatio(1.0);
        m_graph->setAxisX(m_axisX);
        m_graph->setAxisY(m_axisY);
        m_graph->setAxisZ(m_axisZ);
        m_graph->addSeries(m_series);
        m_graph->scene()->activeCamera()->setCameraPreset(Q3DCamera::CameraPresetIsometricRightHigh);
        // Farther out and looking a little below the centre, so the near corner's labels stay clear
        // of the window's bottom edge.
        m_graph->scene()->activeCamera()->setZoomLevel(66);
        m_graph->scene()->activeCamera()->setTarget(QVector3D(0.0f, -0.25f, 0.0f));
        m_graph->setSelectionMode(QAbstract3DGraph::SelectionItem);
        // Shadows cost more than the surface itself on software GL and say nothing about the data.
        m_graph->setShadowQuality(QAbstract3DGraph::ShadowQualityNone);
        // The chart takes the application's colours instead of its own light theme.
        Q3DTheme *theme = m_graph->activeTheme();
        theme->setBackgroundColor(palette.color(QPalette::Window));
        theme->setWindowColor(palette.color(QPalette::Window));
        // Labels on the chart's own background: a style sheet can leave Base and WindowText apart.
        const QColor labelBackground = palette.color(QPalette::Window);
        theme->setLabelBackgroundColor(labelBackground);
        theme->setLabelTextColor(
            ColorContrast::readableOn(palette.color(QPalette::WindowText), labelBackground));
        theme->setGridLineColor(palette.color(QPalette::Mid));
        // Axis labels readable at the window's default size.
        QFont labels = theme->font();
        labels.setPointSizeF(std::max<qreal>(labels.pointSizeF(), 36));
        theme->setFont(labels);
    }

    showPlaceholder();
}

// Placeholder until three results span a surface.
void Map3DWindow::showPlaceholder()
{
    auto *array = new QSurfaceDataArray();
    for (float z : {0.0f, 1.0f}) {
        auto *row = new QSurfaceDataRow();
        row->append(QSurfaceDataItem(QVector3D(0.0f, 0.5f, z)));
        row->append(QSurfaceDataItem(QVector3D(1.0f, 0.5f, z)));
        array->append(row);
    }
    m_proxy->resetArray(array);
}

// A software renderer spends about a fifth of a second on the first frame of a surface this size
// (its buffers and bins grow once). That frame is drawn here into an image nobody sees, before the
// window's first frame, so the first samples do not stall the GUI thread.
void Map3DWindow::warmUpRenderer()
{
    m_warmedUp = true;
    if (m_surfaceShown || m_graph->size().isEmpty())
        return;
    const int size = m_grid.resolution();
    auto *array = new QSurfaceDataArray();
    array->reserve(size);
    for (int row = 0; row < size; ++row) {
        auto *items = new QSurfaceDataRow(size);
        for (int column = 0; column < size; ++column) {
            const float x = float(column) / float(size - 1), z = float(row) / float(size - 1);
            (*items)[column].setPosition(QVector3D(x, 0.25f + 0.5f * x * z, z));
        }
        array->append(items);
    }
    m_proxy->resetArray(array);
    (void)m_graph->renderToImage(0, m_graph->size());
    showPlaceholder();
}

QString Map3DWindow::fieldLabel(const CJobResult &result, bool translate)
{
    QString text;
    if (translate && !result.displayName.isEmpty()) {
        text = QString::fromUtf8(result.displayName);
    } else {
        text = QString::fromUtf8(result.name);
        if (!translate) {
            text.remove(QStringLiteral("STAT_"), Qt::CaseInsensitive);
            text.remove(QStringLiteral("STATUS_"), Qt::CaseInsensitive);
            text.remove(QStringLiteral("_WERT"), Qt::CaseInsensitive);
        }
    }
    if (!result.unit.isEmpty())
        text += QStringLiteral(" [") + QString::fromUtf8(result.unit) + QLatin1Char(']');
    return text;
}

void Map3DWindow::onNewJob(const CJob *job)
{
    if (!job)
        return;
    callOnOwnThread(this, *job, [this](CJob copy) {
        fillFieldCombos(copy);
        QMutexLocker lock(&m_selectionMutex);
        m_selection.source = copy.queueKey();
        m_selection.ready = true;
    });
}

void Map3DWindow::fillFieldCombos(const CJob &source)
{
    const QVariant keepX = m_comboX->currentData(), keepY = m_comboY->currentData(),
                   keepZ = m_comboZ->currentData();
    QComboBox *combos[] = {m_comboX, m_comboY, m_comboZ};
    for (QComboBox *combo : combos) {
        combo->blockSignals(true);
        combo->clear();
    }
    CJob job = source;
    if (m_translate)
        translateJobResults(job);
    for (const CJobResult &result : job.results) {
        switch (result.format) {
        case FormatInteger:
        case FormatLong:
        case FormatBinary:
        case FormatReal:
            for (QComboBox *combo : combos)
                combo->addItem(fieldLabel(result, m_translate), result.name);
            break;
        default:
            break;
        }
    }
    const int count = m_comboX->count();
    const QVariant kept[] = {keepX, keepY, keepZ};
    const int fallback[] = {0, count >= 2 ? 1 : 0, count >= 3 ? 2 : 0};
    for (int i = 0; i < 3; ++i) {
        const int found =
            kept[i].isValid() ? combos[i]->findData(kept[i], Qt::UserRole, Qt::MatchExactly) : -1;
        combos[i]->setCurrentIndex(found >= 0 ? found : (count > 0 ? fallback[i] : -1));
        combos[i]->blockSignals(false);
    }
    onAxisComboChanged();
}

void Map3DWindow::onAxisComboChanged()
{
    {
        QMutexLocker lock(&m_selectionMutex);
        m_selection.x = m_comboX->currentData().toByteArray();
        m_selection.y = m_comboY->currentData().toByteArray();
        m_selection.z = m_comboZ->currentData().toByteArray();
    }
    m_axisX->setTitle(m_comboX->currentText());
    m_axisY->setTitle(m_comboZ->currentText());
    m_axisZ->setTitle(m_comboY->currentText());
    for (QValue3DAxis *axis : {m_axisX, m_axisY, m_axisZ})
        axis->setTitleVisible(true);
    resetGrid();
    refreshSurface();
}

void Map3DWindow::resetGrid()
{
    m_grid.reset();
}

Map3DWindow::Selection Map3DWindow::selection() const
{
    QMutexLocker lock(&m_selectionMutex);
    return m_selection;
}

void Map3DWindow::handleJobResult(JobPtr job)
{
    const Selection s = selection();
    if (!job || !s.ready || s.x.isEmpty() || s.y.isEmpty() || s.z.isEmpty() || job->queueKey() != s.source)
        return;
    double values[3] = {0, 0, 0};
    bool found[3] = {false, false, false};
    const QByteArray *names[3] = {&s.x, &s.y, &s.z};
    for (const CJobResult &result : job->results) {
        for (int i = 0; i < 3; ++i) {
            if (!found[i] && result.name == *names[i]) {
                values[i] = result.toDouble();
                found[i] = true;
            }
        }
        if (found[0] && found[1] && found[2])
            break;
    }
    if (!(found[0] && found[1] && found[2]))
        return;
    QMetaObject::invokeMethod(
        this, [this, x = values[0], y = values[1], z = values[2]] { handleSampleMainThread(x, y, z); },
        Qt::QueuedConnection);
}

void Map3DWindow::handleSampleMainThread(double x, double y, double z)
{
    if (!m_grid.addSample(x, y, z))
        return;
    ++m_samples;
    scheduleRefresh();
}

void Map3DWindow::scheduleRefresh()
{
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

// Times each frame of the graph: it renders on this thread when its window gets an update request.
// While nothing of it shows, the frame waits until some of it does.
bool Map3DWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_graph || event->type() != QEvent::UpdateRequest || m_timingFrame)
        return QWidget::eventFilter(watched, event);
    if (!m_coverage->isShown()) {
        m_coverage->holdFrame();
        return true;
    }
    if (!m_warmedUp)
        warmUpRenderer();
    m_timingFrame = true;
    QElapsedTimer clock;
    clock.start();
    QCoreApplication::sendEvent(m_graph, event);
    m_timingFrame = false;
    noteFrameCost(int(clock.elapsed()));
    return true;
}

void Map3DWindow::noteFrameCost(int ms)
{
    m_refreshTimer.setInterval(std::clamp(2 * ms, kRefreshIntervalMs, kMaxRefreshIntervalMs));
}

void Map3DWindow::onResolutionChanged(int value)
{
    const int size = Map3DGrid::clampResolution(value);
    if (size == m_grid.resolution())
        return;
    AppSettings::instance().setValue("3dsurface", "gridResolution", size);
    m_grid.setResolution(size);
    m_resolution->setSuffix(resolutionSuffix(size));
    refreshSurface();
}

void Map3DWindow::refreshSurface()
{
    m_refreshTimer.stop();
    if (!m_grid.drawable())
        return;
    const int size = m_grid.resolution();
    const bool all = m_grid.takeChanges(&m_changedCells);
    const QSurfaceDataArray *shown = m_proxy->array();
    const bool sameShape = m_surfaceShown && shown && shown->size() == size && m_proxy->columnCount() == size;
    // Changed cells only while the shown surface has this shape and no point moved but theirs; a
    // new array for everything else (and when most cells changed at once).
    if (all || !sameShape || m_changedCells.size() > size_t(size) * size_t(size) / 4) {
        const std::vector<QVector3D> points = m_grid.surfacePoints();
        auto *array = new QSurfaceDataArray();
        array->reserve(size);
        for (int row = 0; row < size; ++row) {
            auto *items = new QSurfaceDataRow(size);
            for (int column = 0; column < size; ++column)
                (*items)[column].setPosition(points[size_t(row * size + column)]);
            array->append(items);
        }
        m_proxy->resetArray(array);
        m_surfaceShown = true;
    } else {
        for (const int cell : m_changedCells) {
            const int row = cell / size, column = cell % size;
            m_proxy->setItem(row, column, QSurfaceDataItem(m_grid.pointAt(row, column)));
        }
    }
    m_changedCells.clear();
    m_axisX->setRange(float(m_grid.xMin()), float(m_grid.xMax()));
    m_axisZ->setRange(float(m_grid.yMin()), float(m_grid.yMax()));
    m_axisY->setRange(float(m_grid.heightAxisMin()), float(m_grid.heightAxisMax()));
}
