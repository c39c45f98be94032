#include "plots/replaydock.h"
#include "base/klog.h"

#include <QDockWidget>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QStyle>
#include <QToolButton>

namespace {

QDockWidget *createDock(QMainWindow *host, ReplayPlot *plot, const CJob &baseJob, const QString &titleBarText,
                        const QString &windowTitle, const QString &dialogTitle, const QString &fileName)
{
    auto *dock = new QDockWidget(windowTitle, host);
    dock->setObjectName(windowTitle);
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                      QDockWidget::DockWidgetFloatable);
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    dock->setTitleBarWidget(new DockTitleBar(dock, plot, baseJob, titleBarText, dialogTitle, fileName));
    dock->setWidget(plot->widget());
    return dock;
}

} // namespace

DockTitleBar::DockTitleBar(QDockWidget *dock, ReplayPlot *plot, const CJob &baseJob, const QString &title,
                           const QString &exportDialogTitle, const QString &exportFileName)
    : QWidget(dock), m_plot(plot), m_baseJob(baseJob), m_dialogTitle(exportDialogTitle),
      m_exportFileName(exportFileName)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 2, 2);
    layout->setSpacing(2);
    m_title = new QLabel(title, this);
    m_title->setProperty("heading", true);
    m_title->setTextInteractionFlags(Qt::NoTextInteraction);
    m_export = new QToolButton(this);
    m_export->setText(tr("Export CSV"));
    m_export->setToolTip(exportDialogTitle);
    m_export->setAutoRaise(true);
    m_follow = new QToolButton(this);
    m_follow->setText(tr("Follow"));
    m_follow->setToolTip(tr("Show the newest data"));
    m_follow->setCheckable(true);
    m_follow->setAutoRaise(true);
    auto *close = new QToolButton(this);
    close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setToolTip(tr("Close"));
    close->setAutoRaise(true);
    layout->addWidget(m_title, 1);
    layout->addWidget(m_export);
    layout->addWidget(m_follow);
    layout->addWidget(close);

    connect(m_export, &QToolButton::clicked, this, &DockTitleBar::exportData);
    connect(m_follow, &QToolButton::toggled, this, [this](bool on) {
        if (on != m_plot->isFollowing())
            m_plot->setFollowing(on);
    });
    connect(close, &QToolButton::clicked, dock, &QDockWidget::close);
    // The plot may leave follow mode by itself (end of a replay).
    m_followTimer.setInterval(250);
    connect(&m_followTimer, &QTimer::timeout, this, &DockTitleBar::syncFollow);
    m_followTimer.start();
    syncFollow();
}

void DockTitleBar::syncFollow()
{
    if (m_follow->isChecked() != m_plot->isFollowing()) {
        const QSignalBlocker block(m_follow);
        m_follow->setChecked(m_plot->isFollowing());
    }
}

void DockTitleBar::exportData()
{
    const QString path =
        QFileDialog::getSaveFileName(this, m_dialogTitle, m_exportFileName, tr("CSV Files (*.csv)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!m_plot->exportCsv(path, m_baseJob, &error)) {
        KLOG_ERROR("jobhistory", "export failed: %s", qUtf8Printable(error));
        QMessageBox::warning(this, m_dialogTitle, error);
    }
}

QDockWidget *createLineStripDock(QMainWindow *host, ReplayPlot *plot, const CJob &baseJob,
                                 const QString &titleBarText, const QString &windowTitle,
                                 const QString &exportBaseName)
{
    return createDock(host, plot, baseJob, titleBarText, windowTitle,
                      QStringLiteral("Export LineStrip data to CSV"),
                      exportBaseName + QStringLiteral("_linestrip.csv"));
}

QDockWidget *createUnifiedPlotDock(QMainWindow *host, ReplayPlot *plot, const CJob &baseJob,
                                   const QString &titleBarText, const QString &windowTitle,
                                   const QString &exportBaseName)
{
    return createDock(host, plot, baseJob, titleBarText, windowTitle,
                      QStringLiteral("Export Unified plot data to CSV"),
                      exportBaseName + QStringLiteral("_unified.csv"));
}
