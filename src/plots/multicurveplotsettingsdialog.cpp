/*
 * Fills a checkable table with the offered (job, result) pairs, checks those already selected and
 * widens the columns and the dialog for long names. On OK it emits the checked rows, each rebuilt
 * from the key stored in its Job cell and the text of its Name cell. setSelectedPairs must come
 * before setResults, which reads the selection while building the rows.
 */
#include "plots/multicurveplotsettingsdialog.h"
#include "base/translationmgr.h"
#include "jobs/jobtranslation.h"
#include "ui_multicurveplotsettingsdialog.h"

#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidgetItem>

#include <algorithm>

MultiCurvePlotSettingsDialog::MultiCurvePlotSettingsDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::MultiCurvePlotSettingsDialog)
{
    ui->setupUi(this);
    m_translator = TranslationMgr::getInstance();
}

MultiCurvePlotSettingsDialog::~MultiCurvePlotSettingsDialog() = default;

QString MultiCurvePlotSettingsDialog::jobKeyOf(const CJobResultPair &pair)
{
    // A key "status.ECU1" with ecu "ECU1" gives "status"; a key without that suffix is returned
    // unchanged.
    const QString suffix = QLatin1Char('.') + QString::fromUtf8(pair.ecu);
    return pair.jobKey.endsWith(suffix) ? pair.jobKey.chopped(suffix.size()) : pair.jobKey;
}

QString MultiCurvePlotSettingsDialog::jobText(const CJobResultPair &pair)
{
    const QString ecu = QString::fromUtf8(pair.ecu);
    const QString key = jobKeyOf(pair);
    return ecu.isEmpty() ? key : QStringLiteral("%1 (%2)").arg(key, ecu);
}

void MultiCurvePlotSettingsDialog::setResults(const QList<CJobResultPair> &pairs)
{
    QTableWidget *table = ui->tableWidget;
    // Setting zero rows first drops the items of an earlier call.
    table->setRowCount(0);
    table->setRowCount(int(pairs.size()));
    for (int row = 0; row < pairs.size(); ++row) {
        CJobResultPair pair = pairs.at(row);
        auto *job = new QTableWidgetItem(jobText(pair));
        job->setData(JobKeyRole, pair.jobKey);
        job->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        bool selected = false;
        // A row is checked when a selected pair has the same job key and the same result name.
        for (const CJobResultPair &s : std::as_const(m_selected)) {
            if (s.jobKey == pair.jobKey && s.resultName == pair.resultName) {
                selected = true;
                break;
            }
        }
        job->setCheckState(selected ? Qt::Checked : Qt::Unchecked);
        // Called before the Display cell is built, which reads resultDisplayName.
        translateResult(pair);
        auto *display = new QTableWidgetItem(QString::fromUtf8(pair.resultDisplayName));
        display->setFlags(Qt::ItemIsEnabled);
        auto *name = new QTableWidgetItem(QString::fromUtf8(pair.resultName));
        name->setFlags(Qt::ItemIsEnabled);
        table->setItem(row, 0, job);
        table->setItem(row, 1, display);
        table->setItem(row, 2, name);
    }
    table->setColumnWidth(0, 120);
    table->setColumnWidth(1, 160);
    table->setColumnWidth(2, 60);
    // Long job and result names: the columns grow to show them whole, and the dialog with them
    // (as far as the screen allows).
    const int least[] = {120, 160, 60};
    int needed = 0;
    for (int column = 0; column < 3; ++column) {
        const int header = table->horizontalHeader()->sectionSizeHint(column);
        const int width =
            std::max({least[column], static_cast<const QAbstractItemView *>(table)->sizeHintForColumn(column),
                      header});
        // The last column keeps the width set above, but its wider need still counts toward the
        // width the dialog needs.
        if (column < 2)
            table->setColumnWidth(column, width);
        needed += width;
    }
    needed += 2 * table->frameWidth() + table->verticalScrollBar()->sizeHint().width();
    // Dialog width 500, grow 200 and 600 available give min(700, max(500, 560)) = 560: growth
    // stops 40 short of the screen's width and never shrinks the dialog.
    const int grow = needed - table->width();
    if (grow > 0) {
        const QScreen *screen = this->screen();
        const int available = screen ? screen->availableGeometry().width() : width() + grow;
        resize(std::min(width() + grow, std::max(width(), available - 40)), height());
    }
}

void MultiCurvePlotSettingsDialog::on_chkSelectAll_stateChanged(int state)
{
    // A partly checked box unchecks every row.
    for (int row = 0; row < ui->tableWidget->rowCount(); ++row) {
        if (QTableWidgetItem *item = ui->tableWidget->item(row, 0))
            item->setCheckState(state == Qt::Checked ? Qt::Checked : Qt::Unchecked);
    }
}

void MultiCurvePlotSettingsDialog::on_tableWidget_clicked(const QModelIndex &index)
{
    const QTableWidgetItem *job = ui->tableWidget->item(index.row(), 0);
    const QTableWidgetItem *display = ui->tableWidget->item(index.row(), 1);
    if (job && display)
        ui->lblJobResult->setText(job->text() + QLatin1Char(':') + display->text());
}

void MultiCurvePlotSettingsDialog::on_buttonBox_accepted()
{
    // Rebuilt on each OK, so emittedPairs holds only the last acceptance; an empty selection is
    // emitted too.
    m_toEmit.clear();
    for (int row = 0; row < ui->tableWidget->rowCount(); ++row) {
        const QTableWidgetItem *job = ui->tableWidget->item(row, 0);
        const QTableWidgetItem *name = ui->tableWidget->item(row, 2);
        if (!job || !name || job->checkState() != Qt::Checked)
            continue;
        CJobResultPair pair;
        // The pair carries only the full key from JobKeyRole and the result name; its other fields
        // keep their defaults.
        pair.jobKey = job->data(JobKeyRole).toString();
        pair.resultName = name->text().toUtf8();
        m_toEmit << pair;
    }
    emit settingsChanged(m_toEmit);
}
