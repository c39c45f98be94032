#pragma once
#include "ecu/modulescanner.h"

#include <QList>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

// "Module Scanner": scans every group file, lists the modules as they answer and exports the list.
class ModuleScanWindow : public QWidget
{
    Q_OBJECT
public:
    // mainWindow receives ecuDetected(QString) for "Open Job List"; runner is paused while a scan
    // holds the EDIABAS session. Both may be null.
    explicit ModuleScanWindow(QObject *mainWindow, QWidget *parent = nullptr,
                              QRunnerThread *runner = nullptr);
    ~ModuleScanWindow() override;

    // Writes the listed modules to path: JSON when it ends in ".json" (any case), else CSV.
    // False with error set when the file cannot be written.
    bool exportTo(const QString &path, QString *error = nullptr) const;
    QList<ModuleInfo> listedModules() const { return modules; }

    static QByteArray toJson(const QList<ModuleInfo> &modules);
    static QByteArray toCsv(const QList<ModuleInfo> &modules);

private slots:
    void onScanClicked();
    void onCancelClicked();
    void onScanStarted(int total);
    void onProgress(int current, int total, QString grp, QString status);
    void onModuleFound(ModuleInfo info);
    void onScanFinished(int found, int scanned, bool cancelled);
    void onScanRefused(QString reason);
    void onSaveFailed(QString reason);
    void onTableDoubleClicked(int row, int column);
    void onOpenInpaClicked();
    void onOpenJobListClicked();
    void onExportClicked();

private:
    void showContextMenu(const QPoint &pos);
    void setIdle();

    QObject *mainWindow = nullptr;
    ModuleScanner *scanner = nullptr;
    QPushButton *scanButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *exportButton = nullptr;
    QProgressBar *progressBar = nullptr;
    QLabel *statusLabel = nullptr;
    QTableWidget *moduleTable = nullptr;
    QList<ModuleInfo> modules;
    QString m_saveProblem;
};
