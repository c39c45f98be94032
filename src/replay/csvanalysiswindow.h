/*
 * Declares a widget that loads a CSV data log in the background and replays it into a
 * ReplayAnalysis. loadCsv starts the load. The public slots then take its stages in order: the
 * start with a row count and base job, each chunk, and then the finish or an error. The analysis
 * being built is owned through a unique_ptr and is exposed by analysis() while it exists.
 */
#pragma once
#include "history/replaychunk.h"
#include "jobs/cjob.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>

class CsvJobExecutionsLoader;
class QLabel;
class QMainWindow;

class QVBoxLayout;
class ReplayAnalysis;
enum class StatusTone;
class ReplayPlotFactory;
class ReplayProgress;
class ReplayWindowHost;

// Replays a CSV data log into a line-strip and a unified plot, loading it in the background.
class CsvAnalysisWindow : public QWidget
{
    Q_OBJECT
public:
    // Without a factory the Qwt plots are used.
    CsvAnalysisWindow(ReplayWindowHost *mainWindow, QWidget *parent = nullptr,
                      ReplayPlotFactory *plotFactory = nullptr);
    ~CsvAnalysisWindow() override;

    void loadCsv(const QString &path);

    QLabel *statusLabel() const { return m_status; }
    ReplayProgress *progress() const { return m_progress; }
    QMainWindow *dockWindow() const;
    ReplayAnalysis *analysis() const { return m_analysis.get(); }
    // The open "CSV Load Error" box, if any.
    QMessageBox *errorBox() const { return m_errorBox; }

public slots:
    void onQueryStarted(int totalRows, const CJob &baseJob);
    void onChunkReady(ReplayChunk *chunk, int chunkIndex, int totalChunks);
    void onQueryFinished(int totalRowsLoaded);
    void onError(const QString &message);

private:
    void onProblem(const QString &message, const QString &details);
    void showStatus(const QString &text, StatusTone tone);

    ReplayPlotFactory *m_plotFactory;
    CsvJobExecutionsLoader *m_loader = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QLabel *m_status = nullptr;
    ReplayProgress *m_progress = nullptr;
    std::unique_ptr<ReplayAnalysis> m_analysis;
    CJob m_baseJob;
    QStringList m_reports;
    QStringList m_reportDetails;
    // A QPointer, so it reads null once the box has been deleted instead of pointing at freed
    // memory.
    QPointer<QMessageBox> m_errorBox;
    bool m_cancelled = false;
};
