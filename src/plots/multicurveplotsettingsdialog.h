#pragma once
#include "jobs/cjobresultpair.h"

#include <QDialog>
#include <QList>
#include <QModelIndex>
#include <memory>

class TranslationMgr;

namespace Ui {
class MultiCurvePlotSettingsDialog;
}

// Chooses the (job, result) pairs of the multi-curve plot: one row per offered pair, checked
// when it is plotted now. OK emits the checked pairs; Cancel emits nothing.
class MultiCurvePlotSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    // The queue key of a row's job, in its Job cell.
    static constexpr int JobKeyRole = Qt::UserRole + 1;

    explicit MultiCurvePlotSettingsDialog(QWidget *parent = nullptr);
    ~MultiCurvePlotSettingsDialog() override;

    void setSelectedPairs(const QList<CJobResultPair> &pairs) { m_selected = pairs; }
    void setResults(const QList<CJobResultPair> &pairs);
    // The pairs emitted by the last OK.
    QList<CJobResultPair> emittedPairs() const { return m_toEmit; }

    // The job key of a pair keyed by queue key ("key.ECU").
    static QString jobKeyOf(const CJobResultPair &pair);
    // The text of a pair's Job cell: the job key, and the ECU when there is one.
    static QString jobText(const CJobResultPair &pair);

signals:
    void settingsChanged(QList<CJobResultPair> jobs);

public slots:
    void on_buttonBox_accepted();
    void on_chkSelectAll_stateChanged(int state);
    void on_tableWidget_clicked(const QModelIndex &index);

private:
    std::unique_ptr<Ui::MultiCurvePlotSettingsDialog> ui;
    QList<CJobResultPair> m_selected;
    QList<CJobResultPair> m_toEmit;
    TranslationMgr *m_translator = nullptr;
};
