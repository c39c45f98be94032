#pragma once
#include "ecu/prgrecords.h"
#include "ecuui/serialportguard.h"

#include <QFutureWatcher>
#include <QHash>
#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <memory>

class CJob;
class CPRGFile;
class CustomJobSource;
class JobListFileReader;
class PlotWindowFactory;

namespace Ui {
class EcuJobListWindow;
}

// The ECU catalogue: pick an ECU, filter and read its jobs, double-click one to poll it
// cyclically in a plot window of its own. The ECU list is read once in the background.
// Row i of the job list is always job i of the current ECU file.
class EcuJobListWindow : public QWidget
{
    Q_OBJECT
public:
    // Roles of the job list items.
    static constexpr int JobNameRole = Qt::UserRole;       // job name in upper case
    static constexpr int CustomJobRole = Qt::UserRole + 1; // true on custom jobs
    // Window flags of the plot windows it opens (close, title, system menu, minimise, maximise).
    static constexpr int kPlotWindowFlags = 0x37;

    EcuJobListWindow(PlotWindowFactory &mainWindow, QWidget *parent = nullptr);
    ~EcuJobListWindow() override;

    // Custom jobs and block-read helpers; without a source ECUs have no custom jobs.
    void setCustomJobSource(std::shared_ptr<CustomJobSource> source);
    // How a raw serial job gets its port asked for (the default opens the picker).
    void setSerialPortGuardHooks(const SerialPortGuardHooks &hooks) { m_portHooks = hooks; }

    bool isEcuListLoaded() const { return m_listLoaded; }
    // What the catalogue load found besides the ECUs, for the note above the job list.
    struct CatalogueState
    {
        int ecuCount = 0; // ECUs in the combo box
        int prgFiles = 0; // .prg files in the ECU folder
        bool listFound = false;
        int listedNames = 0;
        QString listPath; // the ECU list, absolute, native separators
        QString firstPrg; // base name of one ECU file, as an example
        int problems = 0; // listed ECUs whose file could not be used
    };
    // Why the combo box is empty, and how many listed ECU files could not be read; empty when all is well.
    static QString catalogueNote(const CatalogueState &state);
    // The note shown above the job list; empty when it is hidden.
    QString noteText() const;
    // The ECU file whose jobs are listed; null before the first load.
    const CPRGFile *currentFile() const { return currentPrg.get(); }

signals:
    void ecuSelected(QString ecu);
    // The ECU list has been read and the combo box filled.
    void ecuListLoaded();

public slots:
    void selectEcu(QString _ecu);
    void listEcuContextMenu(QPoint pos);

private slots:
    void on_listJobs_doubleClicked(QModelIndex index);
    void onEcuListLoaded();
    void on_listJobs_currentRowChanged(int currentRow);
    void on_txtJobsFilter_textChanged(QString arg1);
    void on_comboEcu_currentIndexChanged(int index);
    void on_chkHideArgs_toggled(bool checked);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Queues the job and opens its plot window.
    void startJob(CJob job);
    void showEcuPath();
    void showCatalogueNote();
    // The combo box's text from its start: a long label would otherwise show only its end.
    void showComboStart();
    // Widens the sub-window the window sits in so the longest ECU label fits, within the MDI area.
    void fitWidthToEcuNames();
    void loadEcuJobs(const QString &ecu);
    void loadArgumentNames(const QString &ecu, const QString &file);
    void applyJobFilters();
    void showJobDetails(int row);
    QString argumentValueTable(const CJob &job) const;

    std::unique_ptr<Ui::EcuJobListWindow> ui;
    std::unique_ptr<CPRGFile> currentPrg;
    PlotWindowFactory &m_mainWindow;
    std::unique_ptr<JobListFileReader> fileReader;
    QFutureWatcher<void> *ecuListWatcher = nullptr;
    QHash<QString, PrgJobDescription> jobDescriptions;
    QHash<QString, QString> argumentNames;
    std::shared_ptr<CustomJobSource> m_customJobs;
    SerialPortGuardHooks m_portHooks;
    bool m_listLoaded = false;
    int m_prgFiles = 0;
    int m_detailRow = -1;
};
