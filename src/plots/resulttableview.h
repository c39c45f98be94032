#pragma once
#include "jobs/cjob.h"

#include <QTableView>

class JobResultListProcessor;
class ResultTableModel;

// The table of a job's results in the plot window: check box and name, unit, current value.
class ResultTableView : public QTableView
{
    Q_OBJECT
public:
    explicit ResultTableView(QWidget *parent = nullptr);
    ~ResultTableView() override;

    // Rebuilds the (empty) rows for the job's results worth showing; sets the table's own model
    // on the view again.
    void resetModel(CJob &job);
    void setCurrentJob(const CJob &job);
    void updateJobResults(CJob &job, bool onlyvalues);
    void updateResultsTable(CJobResult *result, int row, bool onlyvalues);
    void refresh(bool valuesOnly);
    int rowCount() const;
    void clear();
    ResultTableModel *resultModel() const { return m_model; }

    // The value column's text of a result; rawSerial selects the display format of the ECU table.
    static QString valueText(const CJobResult &result, bool rawSerial);

signals:
    // The columns were fitted to a new font or style.
    void columnsFollowedFont();

protected:
    bool viewportEvent(QEvent *event) override;

private:
    // The whole text of a cell its column cuts (elided), in lines a tool tip can show; empty when
    // the cell shows it whole.
    QString cutText(const QModelIndex &index) const;

    ResultTableModel *m_model;
    CJob m_currentJob;
    JobResultListProcessor *m_processor;
};
