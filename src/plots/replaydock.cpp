/*
 * Builds the dock widgets that hold replay plots, their shared title bar, and the helpers their
 * CSV export uses. makeFollowingPlotDock wraps content in a dock headed by a DockTitleBar, whose
 * save and follow buttons call into a PlotDockActions bundle. replayDock fills that bundle for a
 * ReplayPlot: export asks for a path, starts the plot's CSV export, and reports progress and
 * failure in the status line and a warning box. The other helpers derive export file names and
 * default paths in the log folder and write the info sidecar. They also route the save dialog
 * through a hook that tests can replace.
 */
#include "plots/replaydock.h"
#include "base/klog.h"
#include "formats/csvlogformat.h"
#include "plots/plotwindow.h"

#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QStatusBar>
#include <QStyle>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>

namespace {

// FollowStyle differs from ButtonStyle only in its checked states, which mark follow mode as on
// with a green background.
const char *const ButtonStyle = "QToolButton {  background: transparent; border: none; padding: 2px;}"
                                "QToolButton:hover {  background: rgba(255,255,255,40); border-radius: 3px;}"
                                "QToolButton:pressed {  background: rgba(255,255,255,70);}";
const char *const FollowStyle = "QToolButton {  background: transparent; border: none; padding: 2px;}"
                                "QToolButton:hover {  background: rgba(255,255,255,40); border-radius: 3px;}"
                                "QToolButton:checked {  background: rgba(64,200,90,180); border-radius: 3px;}"
                                "QToolButton:checked:hover {  background: rgba(80,220,110,200);}";
const char *const DockStyle = "QDockWidget { border: 1px solid #444444; border-radius: 2px; }"
                              "QMainWindow::separator { background: #333333; width: 3px; height: 3px; }"
                              "QMainWindow::separator:hover { background: #4a4a4a; }";

// Renders the SVG resource into a 16x16 pixmap to match the buttons' icon size. A missing or
// invalid resource falls back to the style's standard icon instead of leaving the button without
// an icon.
QIcon svgIcon(const QString &resource, QStyle::StandardPixmap fallback, QStyle *style)
{
    if (!QFile::exists(resource))
        return style->standardIcon(fallback);
    QSvgRenderer svg(resource);
    if (!svg.isValid())
        return style->standardIcon(fallback);
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    svg.render(&painter);
    return QIcon(pixmap);
}

// Fixed 22x22 buttons with 16x16 icons keep the title bar's height the same whatever the icon.
QToolButton *toolButton(QWidget *parent, const QString &tip, const QIcon &icon, const char *style)
{
    auto *b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setFixedSize(22, 22);
    b->setIconSize(QSize(16, 16));
    b->setIcon(icon);
    b->setToolTip(tip);
    b->setStyleSheet(QString::fromLatin1(style));
    return b;
}

// Connects a ReplayPlot to a following dock. The export action copies baseJob and the texts when
// the dock is made. The progress and result callbacks hold parent through a QPointer, so messages
// arriving after the dock is gone see a null widget rather than a dangling one.
QDockWidget *replayDock(QMainWindow *host, ReplayPlot *plot, const CJob &baseJob, const QString &titleBarText,
                        const QString &windowTitle, const QString &dialogTitle, const QString &baseName,
                        const QString &suffix)
{
    PlotDockActions actions;
    actions.exportData = [plot, baseJob, dialogTitle, baseName, suffix](QWidget *parent) {
        const QString path = askExportPath(parent, dialogTitle, defaultExportPath(baseName, suffix));
        // An empty path means the dialog was cancelled, so nothing is exported.
        if (path.isEmpty())
            return;
        QPointer<QWidget> context(parent);
        showExportStatus(parent, QObject::tr("Writing CSV: %1").arg(QDir::toNativeSeparators(path)));
        plot->startCsvExport(
            path, baseJob,
            [context, path](int percent) {
                showExportStatus(
                    context,
                    QObject::tr("Writing CSV %1 %: %2").arg(percent).arg(QDir::toNativeSeparators(path)));
            },
            [context, path](const QString &error) {
                // An empty error string marks success. Otherwise the failure is logged, shown in
                // the status line and shown in a warning box.
                if (error.isEmpty()) {
                    showExportStatus(context,
                                     QObject::tr("CSV written: %1").arg(QDir::toNativeSeparators(path)));
                    return;
                }
                KLOG_ERROR("jobhistory", "export failed: %s", qUtf8Printable(error));
                showExportStatus(context, QObject::tr("Export failed: %1").arg(error));
                showExportFailed(context, path, error);
            });
    };
    actions.following = [plot] { return plot->isFollowing(); };
    // setFollowing always redraws, so it is only called when the state actually changes.
    actions.toggleFollow = [plot](bool on) {
        if (on != plot->isFollowing())
            plot->setFollowing(on);
    };
    // Tying the follow connections to the plot widget ends them when it is destroyed.
    actions.followContext = plot->widget();
    QDockWidget *dock = makeFollowingPlotDock(host, plot->widget(), titleBarText, windowTitle,
                                              exportFileName(baseName, suffix), actions);
    // The window title doubles as the object name, which QMainWindow needs to save and restore
    // dock state.
    dock->setObjectName(windowTitle);
    return dock;
}

} // namespace

DockTitleBar::DockTitleBar(const QString &title, QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    // WA_StyledBackground lets the gradient stylesheet paint this plain QWidget subclass.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("DockTitleBar {  background: qlineargradient(x1:0, y1:0, x2:0, y2:1,    "
                                 "stop:0 #3a3a3a, stop:1 #2a2a2a);}"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 2, 2);
    layout->setSpacing(4);
    m_title = new QLabel(title, this);
    m_title->setStyleSheet(QStringLiteral("color: #eeeeee; font-weight: bold; background: transparent;"));
    QStyle *s = style();
    m_save =
        toolButton(this, tr("Export data to CSV"),
                   svgIcon(QStringLiteral(":/icons/save.svg"), QStyle::SP_DialogSaveButton, s), ButtonStyle);
    m_close = toolButton(this, tr("Close"),
                         svgIcon(QStringLiteral(":/icons/close.svg"), QStyle::SP_DialogCloseButton, s),
                         ButtonStyle);
    m_follow =
        toolButton(this, tr("Follow live data (F)"),
                   svgIcon(QStringLiteral(":/icons/follow.svg"), QStyle::SP_MediaPlay, s), FollowStyle);
    m_follow->setCheckable(true);
    // Hidden until makeFollowingPlotDock shows it, so a bar without follow actions shows no follow
    // button.
    m_follow->hide();
    layout->addWidget(m_title);
    layout->addStretch();
    layout->addWidget(m_follow);
    layout->addWidget(m_save);
    layout->addWidget(m_close);
    // followToggled reports user clicks; setFollowChecked blocks it for updates made from code.
    connect(m_follow, &QToolButton::toggled, this, &DockTitleBar::followToggled);
    connect(m_save, &QToolButton::clicked, this, &DockTitleBar::saveRequested);
    connect(m_close, &QToolButton::clicked, this, &DockTitleBar::onCloseClicked);
}

void DockTitleBar::setFollowVisible(bool visible)
{
    m_follow->setVisible(visible);
}

// The signal blocker stops a polled update from looking like a user toggle and calling back into
// the plot.
void DockTitleBar::setFollowChecked(bool checked)
{
    if (m_follow->isChecked() == checked)
        return;
    const QSignalBlocker block(m_follow);
    m_follow->setChecked(checked);
}

// As a dock's title bar widget, its parent is the QDockWidget, which is closed. A bar placed
// anywhere else leaves closing to whoever handles closeRequested.
void DockTitleBar::onCloseClicked()
{
    if (parentWidget() && parentWidget()->inherits("QDockWidget"))
        parentWidget()->close();
    else
        emit closeRequested();
}

QDockWidget *makePlotDock(QMainWindow *parent, QWidget *content, const QString &, const QString &windowTitle)
{
    auto *dock = new QDockWidget(parent);
    dock->setWidget(content);
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                      QDockWidget::DockWidgetFloatable);
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    dock->setWindowTitle(windowTitle);
    return dock;
}

void applyDockStyle(QDockWidget *dock)
{
    // Built once and shared by every dock.
    static const QString style = QString::fromLatin1(DockStyle);
    dock->setStyleSheet(style);
}

// Export runs with the dock as dialog parent. The follow button starts at the plot's state, and a
// 250 ms timer re-reads it so changes made elsewhere show on the button, such as finish ending
// follow mode. The toggle and timer connections use followContext, or the bar when none is given,
// so they end with it.
QDockWidget *makeFollowingPlotDock(QMainWindow *parent, QWidget *content, const QString &title,
                                   const QString &windowTitle, const QString &fileName,
                                   const PlotDockActions &actions)
{
    QDockWidget *dock = makePlotDock(parent, content, title, windowTitle);
    auto *bar = new DockTitleBar(title, dock);
    bar->setExportFileName(fileName);
    dock->setTitleBarWidget(bar);
    // Copied so the lambda keeps no reference into actions, which the caller may build as a
    // temporary.
    const auto exportData = actions.exportData;
    QObject::connect(bar, &DockTitleBar::saveRequested, dock, [exportData, dock] { exportData(dock); });
    bar->setFollowVisible(true);
    bar->setFollowChecked(actions.following());
    QObject *context = actions.followContext ? actions.followContext : bar;
    QObject::connect(bar, &DockTitleBar::followToggled, context, actions.toggleFollow);
    auto *timer = new QTimer(bar);
    timer->setInterval(250);
    const auto following = actions.following;
    QObject::connect(timer, &QTimer::timeout, context,
                     [bar, following] { bar->setFollowChecked(following()); });
    timer->start();
    applyDockStyle(dock);
    return dock;
}

QString plotLogFolder()
{
    return QDir::toNativeSeparators(PlotWindow::exportFolder());
}

// For example, base "Job: A/B" with suffix "_unified.csv" gives "Job-_A_B_unified.csv".
QString exportFileName(const QString &baseName, const QString &suffix)
{
    QString name = baseName + suffix;
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    // A job key holding a path separator must not move the file to another folder.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return name;
}

QString defaultExportPath(const QString &baseName, const QString &suffix)
{
    // The native-separator folder is converted back to '/' form before joining, so QDir::filePath
    // works with one separator style.
    return QDir(QDir::fromNativeSeparators(plotLogFolder())).filePath(exportFileName(baseName, suffix));
}

// Each pair becomes one info column of name and unit, in order. Time is declared as elapsed
// seconds with a comma separator, and every column as a plotted line.
QByteArray infoSidecarDocument(qint64 startMs, const QList<QPair<QString, QString>> &columns)
{
    QList<CsvLogFormat::InfoColumn> lines;
    lines.reserve(columns.size());
    for (const auto &column : columns) {
        CsvLogFormat::InfoColumn line;
        line.resultName = column.first;
        line.unit = column.second;
        lines.append(line);
    }
    return CsvLogFormat::infoDocument(startMs, CsvLogFormat::ElapsedSeconds, QLatin1Char(','), lines,
                                      CsvLogFormat::ColumnForm::PlottedLine);
}

bool writeInfoSidecar(const QString &csvPath, qint64 startMs, const QList<QPair<QString, QString>> &columns,
                      QString *error)
{
    return CsvLogFormat::writeInfo(csvPath, infoSidecarDocument(startMs, columns), error);
}

namespace {
// Function-local static, built on first use; an empty function means no hook is set.
ExportPathHook &exportPathHook()
{
    static ExportPathHook hook;
    return hook;
}
} // namespace

// Passing an empty function brings back the real dialog.
void setExportPathHook(const ExportPathHook &hook)
{
    exportPathHook() = hook;
}

QString askExportPath(QWidget *parent, const QString &caption, const QString &proposed)
{
    if (exportPathHook())
        return exportPathHook()(parent, caption, proposed);
    return QFileDialog::getSaveFileName(parent, caption, proposed,
                                        QObject::tr("CSV files (*.csv);;All files (*.*)"));
}

void showExportFailed(QWidget *parent, const QString &path, const QString &reason)
{
    QString text = QObject::tr("Could not write file:\n%1").arg(QDir::toNativeSeparators(path));
    if (!reason.isEmpty())
        text += QLatin1Char('\n') + reason;
    QMessageBox::warning(parent, QObject::tr("Export failed"), text, QMessageBox::Ok);
}

// Walks from from's window up through each parent's window until it finds a QMainWindow with a
// status bar as direct child, which shows the text for 10 seconds. Without one the text is
// dropped. Searching only direct children skips status bars inside nested widgets.
void showExportStatus(QWidget *from, const QString &text)
{
    for (QWidget *w = from ? from->window() : nullptr; w;
         w = w->parentWidget() ? w->parentWidget()->window() : nullptr) {
        if (auto *main = qobject_cast<QMainWindow *>(w)) {
            if (auto *bar = main->findChild<QStatusBar *>(QString(), Qt::FindDirectChildrenOnly)) {
                bar->showMessage(text, 10000);
                return;
            }
        }
    }
}

QDockWidget *createLineStripDock(QMainWindow *host, ReplayPlot *plot, const CJob &baseJob,
                                 const QString &titleBarText, const QString &windowTitle,
                                 const QString &exportBaseName)
{
    // Both dock kinds share replayDock and differ only in the dialog caption and file suffix.
    return replayDock(host, plot, baseJob, titleBarText, windowTitle,
                      QObject::tr("Export LineStrip data to CSV"), exportBaseName,
                      QStringLiteral("_linestrip.csv"));
}

QDockWidget *createUnifiedPlotDock(QMainWindow *host, ReplayPlot *plot, const CJob &baseJob,
                                   const QString &titleBarText, const QString &windowTitle,
                                   const QString &exportBaseName)
{
    return replayDock(host, plot, baseJob, titleBarText, windowTitle,
                      QObject::tr("Export Unified plot data to CSV"), exportBaseName,
                      QStringLiteral("_unified.csv"));
}
