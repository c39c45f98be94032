/*
 * Shows a grid of gauges, one per qualifying result of each job it receives, in a window container
 * that holds a QNanoMultiGaugeWindow. Job callbacks arrive from the receiver on a worker thread.
 * Each job is copied and handled on the widget's thread, where onNewJobMainThread adds gauges and
 * handleJobResultMainThread moves their ranges and values. m_gaugeIndex maps a gauge key to its
 * index, and m_sources keeps each gauge's job and ECU at that same index, so both depend on gauge
 * indices staying stable. When the GL window loses its objects, rebuildWindow puts a new one
 * holding the same gauges in its place.
 */
#include "qnanogaugegrid.h"
#include "base/resultcolors.h"
#include "gaugedef.h"
#include "jobs/datareceiver.h"
#include "ownthreadcall.h"
#include "qnanomultigaugewindow.h"

#include <QHash>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

QNanoGaugeGrid::QNanoGaugeGrid(QWidget *parent) : QWidget(parent)
{
    // Minimised or in the window list, the grid goes by this name.
    setWindowTitle(tr("Gauges"));
    setStyleSheet(QStringLiteral("background-color:black"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    // No margins or spacing, so the container fills the widget.
    layout->setContentsMargins(0, 0, 0, 0);
    makeWindow();
    layout->addWidget(m_container);
}

void QNanoGaugeGrid::makeWindow()
{
    m_window = new QNanoMultiGaugeWindow();
    m_container = QWidget::createWindowContainer(m_window, this);
    m_container->setStyleSheet(QStringLiteral("background-color:black"));
    // The connection is made only while fewer than MaxRebuilds rebuilds have happened, so at most
    // that many rebuilds occur. Because it is queued, the rebuild runs after the signal's emitter
    // has returned.
    if (m_rebuilds < VectorWindow::MaxRebuilds)
        connect(m_window, &VectorWindow::glLost, this, &QNanoGaugeGrid::rebuildWindow, Qt::QueuedConnection);
}

void QNanoGaugeGrid::rebuildWindow()
{
    ++m_rebuilds;
    QNanoMultiGaugeWindow *old = m_window;
    QWidget *oldContainer = m_container;
    makeWindow();
    // Gauge indices carry over unchanged, so m_gaugeIndex and m_sources stay valid for the new
    // window.
    m_window->copyGauges(*old);
    layout()->replaceWidget(oldContainer, m_container);
    // Focus is read before the old container is hidden, because hiding the focused container moves
    // focus away.
    const bool focused = oldContainer->hasFocus();
    // The container owns the lost window; it goes once the event that brought this has been handled.
    oldContainer->hide();
    oldContainer->deleteLater();
    m_container->show();
    if (focused)
        m_container->setFocus();
}

QNanoGaugeGrid::~QNanoGaugeGrid()
{
    // Detached here so that no further job callbacks reach this object.
    DataReceiver::detach(m_receiver);
    m_receiver = nullptr;
}

void QNanoGaugeGrid::startReceiver()
{
    if (m_receiver)
        return;
    m_receiver = DataReceiver::attach(*this, nullptr, 10);
}

bool QNanoGaugeGrid::qualifies(const CJobResult &result)
{
    if (result.format != FormatInteger && result.format != FormatLong && result.format != FormatReal)
        return false;
    return result.name.toUpper().endsWith("WERT");
}

QString QNanoGaugeGrid::gaugeKey(const CJob &job, const QByteArray &resultName)
{
    return job.queueKey() + QLatin1Char('.') + QString::fromUtf8(resultName);
}

int QNanoGaugeGrid::gaugeIndex(const CJob &job, const QByteArray &resultName) const
{
    return m_gaugeIndex.value(gaugeKey(job, resultName), -1);
}

void QNanoGaugeGrid::handleJobResult(JobPtr job)
{
    if (!job)
        return;
    // The job is passed on by value, so the worker's instance may change or go once this returns.
    callOnOwnThread(this, *job, [this](CJob copy) { handleJobResultMainThread(std::move(copy)); });
}

void QNanoGaugeGrid::onNewJob(const CJob *job)
{
    if (!job)
        return;
    callOnOwnThread(this, *job, [this](CJob copy) { onNewJobMainThread(std::move(copy)); });
}

void QNanoGaugeGrid::onNewJobMainThread(CJob job)
{
    const int before = m_window->gaugeCount();
    for (const CJobResult &r : job.results) {
        if (!qualifies(r))
            continue;
        const QString key = gaugeKey(job, r.name);
        // A result already shown, by this job or an earlier one with the same key, gets no second
        // gauge.
        if (m_gaugeIndex.contains(key))
            continue;
        GaugeDef def;
        def.jobName = job.jobNameText();
        def.resultName = QString::fromUtf8(r.name);
        def.label = GaugeDef::shortLabel(def.resultName);
        def.unit = QString::fromUtf8(r.unit);
        // The range starts at 0..0; handleJobResultMainThread widens it through
        // GaugeDef::growRange as values arrive.
        def.minimum = def.maximum = 0;
        def.decimals = 2;
        def.scale = 1.0;
        const int index = m_window->addGauge(def);
        m_gaugeIndex.insert(key, index);
        // Appended in step with addGauge, so m_sources.at(index) is this gauge's source.
        m_sources.append(Source{job.key(), job.ecuText()});
        m_window->setGaugeEcu(index, job.ecuText());
        m_window->setGaugeCaption(
            index, ResultColors::colorFor(m_colourSlots, def.resultName, job.queueKey()), QString());
        nameSources(def.label);
    }
    if (m_window->gaugeCount() != before)
        markDistinct();
}

void QNanoGaugeGrid::markDistinct()
{
    // Sorted, a caption shares the longest start with one of its neighbours.
    QStringList labels;
    // Example with SPAN, SPEED and TEMP: SPAN and SPEED share two letters, so each gets 3 (SPA,
    // SPE), while TEMP shares none with its neighbour SPEED and gets 1. A caption that is the
    // start of another is capped at its own length. Duplicates are removed first, so equal
    // captions do not mark each other.
    for (int i = 0; i < m_window->gaugeCount(); ++i)
        labels << m_window->gauge(i)->label;
    labels.sort();
    labels.removeDuplicates();
    const auto shared = [](const QString &a, const QString &b) {
        qsizetype n = 0;
        while (n < a.size() && n < b.size() && a.at(n) == b.at(n))
            ++n;
        return n;
    };
    QHash<QString, int> distinct;
    for (qsizetype k = 0; k < labels.size(); ++k) {
        qsizetype common = 0;
        if (k > 0)
            common = shared(labels.at(k), labels.at(k - 1));
        if (k + 1 < labels.size())
            common = std::max(common, shared(labels.at(k), labels.at(k + 1)));
        distinct.insert(labels.at(k), int(std::min(common + 1, labels.at(k).size())));
    }
    for (int i = 0; i < m_window->gaugeCount(); ++i)
        m_window->setGaugeDistinct(i, distinct.value(m_window->gauge(i)->label, -1));
}

void QNanoGaugeGrid::nameSources(const QString &label)
{
    QList<int> same;
    for (int i = 0; i < m_window->gaugeCount(); ++i) {
        if (m_window->gauge(i)->label == label)
            same.append(i);
    }
    if (same.size() < 2)
        return;
    // The job where the jobs differ, else the ECU, else both; without the start all of them share
    // up to an underscore (STATUS_SINUS and STATUS_MESSWERTE read SINUS and MESSWERTE), so it fits
    // beside the caption.
    QStringList sources;
    for (const int i : std::as_const(same)) {
        const Source &own = m_sources.at(i);
        bool jobShared = false;
        bool ecuShared = false;
        for (const int k : std::as_const(same)) {
            if (k == i)
                continue;
            jobShared |= m_sources.at(k).jobKey == own.jobKey;
            ecuShared |= m_sources.at(k).ecu == own.ecu;
        }
        // Each source is the job key if no other gauge of the caption has it, else the ECU if that
        // is unique, else both. Example: one job key on two ECUs gives each gauge its ECU.
        sources << (!jobShared ? own.jobKey : !ecuShared ? own.ecu : own.ecu + QLatin1Char(' ') + own.jobKey);
    }
    // common ends as the length of the start that every source shares with the first one.
    qsizetype common = sources.first().size();
    for (const QString &source : std::as_const(sources)) {
        qsizetype n = 0;
        while (n < std::min(common, source.size()) && source.at(n) == sources.first().at(n))
            ++n;
        common = n;
    }
    // Cut back to just after the last underscore within that shared start. Without an underscore,
    // lastIndexOf gives -1 and nothing is cut.
    common = sources.first().left(common).lastIndexOf(QLatin1Char('_')) + 1;
    for (QString &source : sources) {
        if (source.size() > common)
            source = source.mid(common);
    }
    for (qsizetype j = 0; j < same.size(); ++j) {
        const int i = same.at(j);
        const GaugeEntry *g = m_window->gauge(i);
        m_window->setGaugeCaption(i, g->colour, sources.at(j), sourceTag(sources, j));
    }
}

QString QNanoGaugeGrid::sourceTag(const QStringList &sources, qsizetype j)
{
    // The shortest start or end that no other source of the caption has: the texts stay apart, a
    // start ending in an ellipsis and an end beginning with one never being alike.
    const QString &own = sources.at(j);
    // Lengths run from 1 to one less than the source's length, and at each length the start is
    // tried before the end. Example: SINUS against SIGNAL: "S" starts both, but SIGNAL does not
    // end in "S", so SINUS gets an ellipsis followed by S. The whole source is returned when no
    // shorter part is unique.
    for (qsizetype k = 1; k < own.size(); ++k) {
        const QString start = own.left(k);
        const QString end = own.right(k);
        bool startApart = true;
        bool endApart = true;
        for (qsizetype other = 0; other < sources.size(); ++other) {
            if (other == j)
                continue;
            startApart &= !sources.at(other).startsWith(start);
            endApart &= !sources.at(other).endsWith(end);
        }
        if (startApart)
            return start + QChar(0x2026);
        if (endApart)
            return QChar(0x2026) + end;
    }
    return own;
}

void QNanoGaugeGrid::handleJobResultMainThread(CJob job)
{
    for (const CJobResult &r : job.results) {
        if (!qualifies(r))
            continue;
        const QString key = gaugeKey(job, r.name);
        auto it = m_gaugeIndex.constFind(key);
        if (it == m_gaugeIndex.constEnd()) {
            // An unseen key adds gauges for the whole job, then the lookup is retried. A result
            // that still has no gauge is skipped.
            onNewJobMainThread(job);
            it = m_gaugeIndex.constFind(key);
            if (it == m_gaugeIndex.constEnd())
                continue;
        }
        const int index = *it;
        GaugeEntry *g = m_window->gauge(index);
        if (!g)
            continue;
        const double v = r.toDouble();
        // These are copies, so the window's range changes only through setGaugeRange, which also
        // divides the scale again.
        double minimum = g->minimum;
        double maximum = g->maximum;
        if (GaugeDef::growRange(minimum, maximum, v))
            m_window->setGaugeRange(index, minimum, maximum);
        m_window->setGaugeValue(index, v);
    }
}
