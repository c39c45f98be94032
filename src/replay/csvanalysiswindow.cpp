/*
 * Loads a CSV file of job executions in the background and plots it. loadCsv clears earlier
 * reports and hands the path to the loader. queryStarted builds a fresh ReplayAnalysis and puts
 * its frame in place of the status label. Each chunkReady passes rows to the plots. queryFinished,
 * problem and error put status text back above the plots. The loader is resumed after queryStarted
 * and after every chunk. m_cancelled is set by the progress bar's cancel, read by the chunk and
 * finish handlers, and reset by loadCsv and onQueryFinished.
 */
#include "replay/csvanalysiswindow.h"
#include "base/klog.h"
#include "history/csvjobexecutionsloader.h"
#include "replay/replayanalysis.h"
#include "replay/replayprogress.h"

#include <QDebug>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int splitterDelayMs = 100;
} // namespace

CsvAnalysisWindow::CsvAnalysisWindow(ReplayWindowHost *, QWidget *parent, ReplayPlotFactory *plotFactory)
    : QWidget(parent), m_plotFactory(plotFactory)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CsvAnalysisWindow"));
    resize(800, 600);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setWindowTitle(tr("CSV Analysis"));
    KLOG_DEBUG("csvanalysis", "CsvAnalysisWindow::CsvAnalysisWindow - START");
    // The window paints its own background: where the plots or the hidden bar leave room, nothing
    // stale may show through.
    setAutoFillBackground(true);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_status = new QLabel(this);
    m_status->setAutoFillBackground(true);
    m_status->setAttribute(Qt::WA_OpaquePaintEvent);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    m_progress = new ReplayProgress(this);
    // Stretch 1 lets the status label fill the window until plots replace it; the progress bar
    // below keeps its own height.
    m_layout->addWidget(m_status, 1);
    m_layout->addWidget(m_progress);
    showStatus(tr("Loading CSV..."), StatusTone::Normal);
    setMinimumSize(600, 400);

    // Created without a parent, so the window owns it and deletes it in the destructor.
    m_loader = new CsvJobExecutionsLoader(nullptr);
    connect(m_loader, &CsvJobExecutionsLoader::queryStarted, this, &CsvAnalysisWindow::onQueryStarted);
    connect(m_loader, &CsvJobExecutionsLoader::chunkReady, this, &CsvAnalysisWindow::onChunkReady);
    connect(m_loader, &CsvJobExecutionsLoader::queryFinished, this, &CsvAnalysisWindow::onQueryFinished);
    connect(m_loader, &CsvJobExecutionsLoader::error, this, &CsvAnalysisWindow::onError);
    connect(m_loader, &CsvJobExecutionsLoader::problem, this, &CsvAnalysisWindow::onProblem);
    connect(m_loader, &CsvJobExecutionsLoader::loadProgress, m_progress, &ReplayProgress::setBytes);
    connect(m_progress, &ReplayProgress::cancelRequested, this, [this] {
        // The flag is set before abort, so chunks already queued are dropped in onChunkReady and
        // onQueryFinished reports a cancellation.
        m_cancelled = true;
        m_loader->abort();
    });
    KLOG_DEBUG("csvanalysis", "CsvAnalysisWindow::CsvAnalysisWindow - END");
}

CsvAnalysisWindow::~CsvAnalysisWindow()
{
    KLOG_DEBUG("csvanalysis", "CsvAnalysisWindow::~CsvAnalysisWindow - START");
    if (m_loader) {
        m_loader->abort();
        delete m_loader; // joins its thread; a chunk not taken is freed with it
        m_loader = nullptr;
    }
    KLOG_DEBUG("csvanalysis", "CsvAnalysisWindow::~CsvAnalysisWindow - END");
}

QMainWindow *CsvAnalysisWindow::dockWindow() const
{
    return m_analysis ? m_analysis->frame() : nullptr;
}

void CsvAnalysisWindow::showStatus(const QString &text, StatusTone tone)
{
    m_status->setText(text);
    m_status->setStyleSheet(statusStyleSheet(tone));
    // Above the plots once they replaced it.
    if (m_layout->indexOf(m_status) != 0) {
        m_layout->removeWidget(m_status);
        m_layout->insertWidget(0, m_status);
    }
    m_status->show();
}

void CsvAnalysisWindow::loadCsv(const QString &path)
{
    KLOG_INFO("csvanalysis", "Loading CSV: %s", qUtf8Printable(path));
    // Reports, tooltip and cancel flag from an earlier load are cleared so this file's status
    // reflects only its own problems.
    m_reports.clear();
    m_reportDetails.clear();
    m_status->setToolTip(QString());
    m_cancelled = false;
    showStatus(tr("Loading %1...").arg(QFileInfo(path).fileName()), StatusTone::Normal);
    // Progress first counts bytes against the file size; onQueryStarted switches it to rows.
    m_progress->startBytes(QFileInfo(path).size());
    m_loader->requestQuery(path);
}

void CsvAnalysisWindow::onQueryStarted(int totalRows, const CJob &baseJob)
{
    KLOG_DEBUG("csvanalysis", "CsvAnalysisWindow::onQueryStarted - START");
    m_baseJob = baseJob;
    if (m_analysis) {
        // The earlier plots are taken out of the layout before they are released.
        m_layout->removeWidget(m_analysis->frame());
        m_analysis.reset();
    }
    m_analysis =
        std::make_unique<ReplayAnalysis>(m_plotFactory, this, QStringLiteral("CsvAnalysisDockWindow"),
                                         QStringLiteral("CSV Analysis"), baseJob);
    // For a key "X" the docks are titled "X [Line Strip]" and "X [Unified]" and named "X_ls" and
    // "X_ulp"; an empty key uses "CSV Data".
    QString name = baseJob.key();
    if (name.isEmpty())
        name = QStringLiteral("CSV Data");
    m_analysis->addDocks(QStringLiteral("%1 [Line Strip]").arg(name),
                         QStringLiteral("%1 [Unified]").arg(name), name + QStringLiteral("_ls"),
                         name + QStringLiteral("_ulp"));
    // The plots take index 0 with stretch 1; showStatus later re-inserts the label at index 0,
    // above them.
    m_layout->removeWidget(m_status);
    m_status->hide();
    m_layout->insertWidget(0, m_analysis->frame(), 1);
    m_analysis->frame()->show();
    m_progress->startRows(totalRows);
    KLOG_DEBUG("csvanalysis", "CsvAnalysisWindow::onQueryStarted - END");
    // Resumed only once the plots exist, so the first chunk meets a ready analysis.
    m_loader->resume();
}

void CsvAnalysisWindow::onChunkReady(ReplayChunk *chunk, int chunkIndex, int)
{
    // The loader reads the next chunk while the plots take this one; it is queued behind it.
    m_loader->resume();
    if (m_cancelled) { // read before the cancel: not shown
        delete chunk;
        return;
    }
    consumeChunk(m_analysis.get(), chunk, chunkIndex, m_progress);
}

void CsvAnalysisWindow::onQueryFinished(int totalRowsLoaded)
{
    KLOG_DEBUG("csvanalysis", "CsvAnalysisWindow::onQueryFinished - START");
    m_progress->finish();
    if (m_analysis)
        m_analysis->finish();
    const QString reports = m_reports.join(QStringLiteral("; "));
    // Copied, then reset, so the next load starts uncancelled while this call still knows about
    // the cancel.
    const bool cancelled = m_cancelled;
    m_cancelled = false;
    if (cancelled)
        showStatus(tr("Loading cancelled after %1 rows.").arg(totalRowsLoaded > 0 ? m_progress->rows() : 0),
                   StatusTone::Warning);
    // With rows loaded, the loader's reports lead in warning tone with any unplotted columns
    // appended. Unplotted columns alone show in normal tone. After a cancel, the cancel message
    // stands.
    if (totalRowsLoaded > 0) {
        // Columns that the plots leave out are said above them, a warning only beside the loader's.
        const QString notPlotted =
            m_analysis ? m_analysis->notPlottedText(QStringLiteral("column")) : QString();
        if (!cancelled && !reports.isEmpty())
            showStatus(notPlotted.isEmpty() ? reports : reports + QStringLiteral("; ") + notPlotted,
                       StatusTone::Warning);
        else if (!cancelled && !notPlotted.isEmpty())
            showStatus(notPlotted, StatusTone::Normal);
        if (QMainWindow *frame = dockWindow())
            QTimer::singleShot(splitterDelayMs, frame, [frame] { ReplayAnalysis::adjustSplitters(frame); });
        KLOG_DEBUG("csvanalysis", "CsvAnalysisWindow::onQueryFinished - END");
        return;
    }
    // A cancel with no rows keeps the cancellation message shown above.
    if (!cancelled) {
        if (reports.isEmpty())
            showStatus(tr("No data loaded."), StatusTone::Normal);
        else
            showStatus(tr("No data loaded.") + QLatin1Char(' ') + reports, StatusTone::Warning);
    }
    KLOG_DEBUG("csvanalysis", "CsvAnalysisWindow::onQueryFinished - END (no data)");
}

void CsvAnalysisWindow::onProblem(const QString &message, const QString &details)
{
    m_reports.append(message);
    // Only the text before the first colon is kept as a heading: message "Bad row: 12" with
    // details "x" becomes "Bad row:\nx".
    m_reportDetails.append(details.isEmpty()
                               ? message
                               : message.section(QLatin1Char(':'), 0, 0) + QStringLiteral(":\n") + details);
    showStatus(m_reports.join(QStringLiteral("; ")), StatusTone::Warning);
    // What the line lists in part, whole.
    m_status->setToolTip(m_reportDetails.join(QStringLiteral("\n\n")));
}

void CsvAnalysisWindow::onError(const QString &message)
{
    qWarning() << "CsvAnalysisWindow error:" << message;
    KLOG_ERROR("csvanalysis", "CsvAnalysisWindow error: %s", qUtf8Printable(message));
    m_progress->finish();
    showStatus(tr("Error: %1").arg(message), StatusTone::Error);
    // Not modal: the rest of the program stays usable while the message is up.
    delete m_errorBox;
    m_errorBox = new QMessageBox(QMessageBox::Warning, tr("CSV Load Error"), message, QMessageBox::Ok, this);
    // The box frees itself when closed; a newer error replaces any box still open.
    m_errorBox->setAttribute(Qt::WA_DeleteOnClose);
    m_errorBox->setWindowModality(Qt::NonModal);
    m_errorBox->show();
}
