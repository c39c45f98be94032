/*
 * Shows a replay's progress in one bar that works in two modes: startBytes and setBytes count
 * kibibytes while a log is read, and startRows and addRows count rows. Each start shows the widget
 * and enables Cancel again. Clicking Cancel disables the button and emits cancelRequested, and
 * finish hides the widget.
 */
#include "replay/replayprogress.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>

namespace {
// The bar counts in KiB so that files above 2 GiB fit its int range.
int kib(qint64 bytes)
{
    // The value is clamped rather than wrapped, so a huge file fills the bar. For example, 3 GiB
    // gives 3145728.
    return int(std::min<qint64>(bytes / 1024, INT_MAX));
}
} // namespace

ReplayProgress::ReplayProgress(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(true);
    m_cancel = new QPushButton(tr("Cancel"), this);
    layout->addWidget(m_bar, 1);
    layout->addWidget(m_cancel);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_cancel->setEnabled(false);
        emit cancelRequested();
    });
    hide();
}

void ReplayProgress::startBytes(qint64 total)
{
    m_bar->setFormat(tr("Reading the log: %p%"));
    // The range is at least 1 because a 0..0 range makes a progress bar show a busy indicator
    // instead of a percentage.
    m_bar->setRange(0, std::max(1, kib(total)));
    m_bar->setValue(0);
    m_cancel->setEnabled(true);
    show();
}

void ReplayProgress::setBytes(qint64 done, qint64 total)
{
    // The bar restarts when it is hidden or the total has changed, so setBytes alone can drive it.
    // The check uses the same max(1, ...) as startBytes, so an unchanged total never restarts the
    // bar.
    if (isHidden() || m_bar->maximum() != std::max(1, kib(total)))
        startBytes(total);
    m_bar->setValue(kib(done));
}

void ReplayProgress::startRows(int total)
{
    m_rows = 0;
    m_bar->setFormat(tr("%v of %m rows"));
    m_bar->setRange(0, std::max(total, 1));
    m_bar->setValue(0);
    // The timer is invalidated so the first addRows after a start updates the bar at once.
    m_sinceBar.invalidate();
    m_cancel->setEnabled(true);
    show();
}

void ReplayProgress::addRows(int rows)
{
    m_rows += rows;
    // The bar repaints at once when its text changes: a few times a second is enough.
    const int value = std::min(m_rows, m_bar->maximum());
    if (value == m_bar->maximum() || !m_sinceBar.isValid() || m_sinceBar.elapsed() >= BarIntervalMs) {
        m_sinceBar.start();
        m_bar->setValue(value);
    }
}

void ReplayProgress::finish()
{
    hide();
}
