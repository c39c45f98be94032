#pragma once
#include "custom/prgtablecache.h"
#include "jobs/cjob.h"

#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class CustomJobFormHost;
class PlotWindowFactory;
class PRGTable;
class QKeyEvent;
class QStandardItemModel;
class TranslationMgr;

namespace Ui {
class ManageCustomJobForm;
}

// The Custom jobs window: pick an ECU and one of its custom jobs, see the job's argument item by
// item beside what the ECU table says of it, add items from the table browser, remove them with
// Delete, create, delete and start custom jobs. Every change is saved at once and the window
// shows the file as it is afterwards.
class ManageCustomJobForm : public QWidget
{
    Q_OBJECT
public:
    ManageCustomJobForm(PlotWindowFactory &plots, CustomJobFormHost &host, QWidget *parent = nullptr);
    ~ManageCustomJobForm() override;

    // The problem shown in the window (a failed save, a refused name); empty when none.
    QString problemText() const;

public slots:
    void on_cmbEcu_activated(int index);
    void on_cmbJobs_activated(int index);
    void on_btnNewJob_clicked();
    void on_btnDelJob_clicked();
    void on_pushButton_2_clicked();
    void on_pushButton_clicked();
    void onTableKeyPressed(QKeyEvent *e, QModelIndex index);
    void onTableDoubleClicked(QString ecu, QString argTable, QStringList rowData);

private:
    void loadJobs();
    void fillJobs(const QString &ecu);
    void reloadAndReselect(const QString &ecu, const QByteArray &virtualName);
    CJob getJobFromCombo(bool &ok, int index);
    void setJobToCombo(CJob &job, int index, bool &ok);
    const PRGTable *getTableFromCache(const QString &ecu, const QString &table);
    QString nextVirtualName() const;
    static int nameColumnIndex(bool longName, const QString &table, const QStringList &headers);
    // Saves through the file editor; a failure is shown in the window.
    enum class Change
    {
        Add,
        Update,
        Delete
    };
    bool save(Change change, const CJob &job);
    void showProblem(const QString &text);
    void clearProblem();

    PlotWindowFactory &m_plots;
    CustomJobFormHost &m_host;
    std::unique_ptr<Ui::ManageCustomJobForm> ui;
    QStandardItemModel *m_model;
    PrgTableCache m_tables;
    TranslationMgr *m_translator;
};
