/*
 * Runs the Custom jobs window: the ECU combo lists each ECU named by a stored custom job, the job
 * combo holds the chosen ECU's jobs with the whole CJob as item data, and the grid shows the
 * selected job's argument split into items matched against the ECU's argument table. Edits come
 * from a row double-clicked in the table browser this window opens (appended to the argument) and
 * from Delete or Backspace in the grid (removed from it). Both paths write the job back into its
 * combo item, save it through CustomJobsEditor and reload the job combo from the file. Creating or
 * deleting a job rebuilds both combos from the file and reselects the ECU. Tables are read through
 * one cache keyed by '<ecu>.prg' and table name.
 */
#include "customui/managecustomjobform.h"
#include "base/fontfollowingcolumns.h"
#include "ui_managecustomjobform.h"

#include "base/appsettings.h"
#include "base/colorcontrast.h"
#include "base/klog.h"
#include "base/translationmgr.h"
#include "custom/blockreadjobs.h"
#include "custom/customjobseditor.h"
#include "customui/createjobdialog.h"
#include "customui/customjobformhost.h"
#include "customui/prgtabletest.h"
#include "ecu/prgtable.h"
#include "ecuui/plotwindowfactory.h"
#include "jobs/jobqueue.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStandardItemModel>

#include <algorithm>

#define FORM_LOG "customjobform"

namespace {

// Column titles of the argument grid, in the order on_cmbJobs_activated fills them: the argument
// item, the matching line's first cell, the translated short name and the info text.
const QStringList &argumentHeaders()
{
    static const QStringList headers = {QStringLiteral("ID"), QStringLiteral("RESULT"),
                                        QStringLiteral("Global translation"),
                                        QStringLiteral("Info from table")};
    return headers;
}

// Modal warning titled with the window's translated name; it blocks until the user closes it.
void showMessage(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("ManageCustomJobForm", "Custom jobs"),
                    text, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace

// The ECU to preselect is the one chosen in the ECU Jobs window, else the last ECU a plot was
// opened for. An ECU with no custom jobs is still added to the combo, so a job can be created for
// it. The closing call fills the job combo and grid for the current ECU, or clears the job combo
// when the ECU combo stays empty (index -1).
ManageCustomJobForm::ManageCustomJobForm(PlotWindowFactory &plots, CustomJobFormHost &host, QWidget *parent)
    : QWidget(parent), m_plots(plots), m_host(host), ui(std::make_unique<Ui::ManageCustomJobForm>()),
      m_model(new QStandardItemModel(this)), m_tables(FORM_LOG), m_translator(TranslationMgr::getInstance())
{
    KLOG_ENTER(FORM_LOG);
    ui->setupUi(this);
    ui->tableView->setModel(m_model);
    FontFollowingColumns::attach(ui->tableView);
    ui->lblStatus->hide();
    connect(ui->tableView, &CustomJobTableVIew::onKeyPressed, this, &ManageCustomJobForm::onTableKeyPressed);

    // Fills the ECU combo first, because the preselection below searches it.
    loadJobs();
    QString ecu = m_host.selectedEcu();
    if (ecu.isEmpty())
        ecu = AppSettings::instance()
                  .value(QStringLiteral("windows"), QStringLiteral("lastPlotEcu"), QString())
                  .toString();
    if (!ecu.isEmpty()) {
        int index = ui->cmbEcu->findText(ecu, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0) {
            ui->cmbEcu->addItem(ecu, ecu);
            index = ui->cmbEcu->count() - 1;
        }
        ui->cmbEcu->setCurrentIndex(index);
    }
    on_cmbEcu_activated(ui->cmbEcu->currentIndex());
    KLOG_LEAVE(FORM_LOG);
}

ManageCustomJobForm::~ManageCustomJobForm() = default;

// Reads the label instead of keeping a separate string, so the text is empty exactly while the
// label is hidden.
QString ManageCustomJobForm::problemText() const
{
    return ui->lblStatus->isHidden() ? QString() : ui->lblStatus->text();
}

void ManageCustomJobForm::showProblem(const QString &text)
{
    // Red is adjusted against the window's background colour so the message stays readable on it.
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText,
                     ColorContrast::readableOn(QColor(Qt::red), palette.color(QPalette::Window)));
    ui->lblStatus->setPalette(palette);
    ui->lblStatus->setText(text);
    ui->lblStatus->show();
}

void ManageCustomJobForm::clearProblem()
{
    ui->lblStatus->clear();
    ui->lblStatus->hide();
}

// Each call builds a fresh editor. On success an earlier problem message is removed. Callers go on
// to reload from the file whether or not the save worked, so the window then shows what the file
// holds.
bool ManageCustomJobForm::save(Change change, const CJob &job)
{
    CustomJobsEditor editor;
    bool saved = false;
    switch (change) {
    case Change::Add:
        saved = editor.addJobAndSave(job);
        break;
    case Change::Update:
        saved = editor.updateJobAndSave(job);
        break;
    case Change::Delete:
        saved = editor.delJobAndSave(job);
        break;
    }
    if (saved)
        clearProblem();
    else
        showProblem(tr("Not saved: %1").arg(editor.lastError()));
    return saved;
}

// Appends each distinct ECU named by a stored job, sorted with QString's case-sensitive ordering
// and with the name also as item data. It does not clear the combo, so callers that rebuild it
// clear it first. A job with an empty ECU contributes an empty entry.
void ManageCustomJobForm::loadJobs()
{
    const QList<CJob> jobs = CustomJobsEditor().getCustomJobs();
    QStringList ecus;
    for (const CJob &job : jobs) {
        const QString ecu = QString::fromUtf8(job.ecu);
        if (!ecus.contains(ecu))
            ecus.append(ecu);
    }
    std::sort(ecus.begin(), ecus.end());
    for (const QString &ecu : std::as_const(ecus)) {
        KLOG_TRACE(FORM_LOG, "adding item:%s", qUtf8Printable(ecu));
        ui->cmbEcu->addItem(ecu, ecu);
    }
}

// Replaces the job combo with the ECU's jobs, shown by comment and carrying the whole CJob as item
// data; getJobFromCombo, nextVirtualName and reloadAndReselect all read that data back.
void ManageCustomJobForm::fillJobs(const QString &ecu)
{
    const QList<CJob> jobs = CustomJobsEditor().getCustomJobs(ecu);
    ui->cmbJobs->clear();
    for (const CJob &job : jobs)
        ui->cmbJobs->addItem(QString::fromUtf8(job.comment), QVariant::fromValue(job));
}

void ManageCustomJobForm::on_cmbEcu_activated(int index)
{
    if (index < 0)
        ui->cmbJobs->clear(); // no ECU at all: not the entries without one
    else
        fillJobs(ui->cmbEcu->itemText(index));
    // After fillJobs the first job is the combo's current item, so activating index 0 shows the
    // grid for what the combo displays.
    if (ui->cmbJobs->count() > 0) {
        on_cmbJobs_activated(0);
    } else {
        // Nothing of the previous ECU stays on screen.
        m_model->clear();
    }
}

// Builds one grid row per item of the job's argument. For each item, the table lines that contain
// it as a substring are candidates. The first candidate whose argument-column cell equals the item
// supplies RESULT from its first cell, the translated short name and the info text. Example:
// argument items A1 and B2, with B2 absent from every line, give row 0 filled from A1's line and
// row 1 reading ARG 'B2' NOT FOUND IN TABLE.
void ManageCustomJobForm::on_cmbJobs_activated(int index)
{
    const QVariant data = ui->cmbJobs->itemData(index);
    // An index with no CJob behind it, such as one past the end, changes nothing, not even the
    // grid.
    if (data.metaType() != QMetaType::fromType<CJob>())
        return;
    const CJob job = data.value<CJob>();
    const QString jobName = QString::fromUtf8(job.jobName);
    const QString argument = QString::fromUtf8(job.argument);
    ui->txtJobName->setText(jobName);
    const QString ecu = ui->cmbEcu->currentText();

    BlockReadJobs blockRead;
    const PRGTable *table = getTableFromCache(ecu, blockRead.argumentTableName(jobName));
    // Cleared before the table check so a missing table leaves an empty grid instead of the
    // previous job's rows.
    m_model->clear();
    if (!table) {
        KLOG_DEBUG(FORM_LOG, "table not found");
        return;
    }
    // The first line is the header; split always yields at least one element, so first() exists
    // even for empty content.
    const QStringList lines = table->content().split(QLatin1Char('\n'));
    const QStringList header = lines.first().split(QLatin1Char('\t'));
    const QString column = blockRead.argumentColumnName(ecu, jobName, argument);
    if (column.isEmpty()) {
        KLOG_ERROR(FORM_LOG, "tableArg NULL!");
        return;
    }
    // -1 when the header lacks the column; then no candidate can match, and found items keep blank
    // rows.
    const int argumentColumn = int(header.indexOf(column));
    int error = 0;
    // The items' order fixes the grid's row order, which onTableKeyPressed relies on when it maps
    // a row back to an item.
    const QStringList items = blockRead.splitBlockArguments(jobName, argument, error);
    m_model->setColumnCount(int(argumentHeaders().size()));
    m_model->setRowCount(int(items.size()));
    m_model->setHorizontalHeaderLabels(argumentHeaders());

    // Looked up in the full header, since these lines keep all their cells, unlike the browser's
    // rows.
    const int shortColumn = nameColumnIndex(false, table->name(), header);
    // Info prefers INFO, then RESULTNAME, and falls back to the line's last cell when neither
    // exists or the line is too short for it.
    int infoColumn = int(header.indexOf(QStringLiteral("INFO")));
    if (infoColumn < 0)
        infoColumn = int(header.indexOf(QStringLiteral("RESULTNAME")));
    for (int row = 0; row < items.size(); ++row) {
        const QString &item = items.at(row);
        // A substring filter: item 12 also picks lines holding 120 or 312, and the exact cell
        // comparison below discards those.
        const QStringList candidates = lines.filter(item, Qt::CaseSensitive);
        if (candidates.isEmpty()) {
            m_model->setItem(
                row, 0,
                new QStandardItem(QStringLiteral("ARG '") + item + QStringLiteral("' NOT FOUND IN TABLE")));
            continue;
        }
        for (const QString &line : candidates) {
            const QStringList cells = line.split(QLatin1Char('\t'));
            if (argumentColumn < 0 || argumentColumn >= cells.size())
                continue;
            QString cell = cells.at(argumentColumn);
            // Hex-address cells are compared without their first two characters, the same way
            // onTableDoubleClicked strips them before appending.
            if (blockRead.isHexAddressArgument(jobName, cell))
                cell = cell.mid(2);
            if (cell != item)
                continue;
            // Without a short-name column the translation stays empty.
            const QString translation = shortColumn >= 0 && shortColumn < cells.size()
                                            ? PRGTableTest::translateResultName(cells.at(shortColumn))
                                            : QString();
            const QString info =
                infoColumn >= 0 && infoColumn < cells.size() ? cells.at(infoColumn) : cells.last();
            m_model->setItem(row, 0, new QStandardItem(item));
            m_model->setItem(row, 1, new QStandardItem(cells.first()));
            m_model->setItem(row, 2, new QStandardItem(translation));
            m_model->setItem(row, 3, new QStandardItem(info));
            // Only the first exact match fills the row; later matching lines are ignored.
            break;
        }
    }
    ui->tableView->resizeColumnsToContents();
    ui->tableView->resizeRowsToContents();
}

// Rereads the ECU's jobs from the file and selects the one with the given virtual name, or the
// first job when no entry carries it. The grid then reflects what was actually stored.
void ManageCustomJobForm::reloadAndReselect(const QString &ecu, const QByteArray &virtualName)
{
    fillJobs(ecu);
    int index = 0;
    for (int i = 0; i < ui->cmbJobs->count(); ++i) {
        if (ui->cmbJobs->itemData(i).value<CJob>().virtualName == virtualName) {
            index = i;
            break;
        }
    }
    // An ECU left without jobs also clears the grid, since there is nothing to activate.
    if (ui->cmbJobs->count() == 0) {
        m_model->clear();
        return;
    }
    ui->cmbJobs->setCurrentIndex(index);
    on_cmbJobs_activated(index);
}

// Appends the argument-column value of a row double-clicked in the browser to the current job. The
// row only counts when the browser was opened for the ECU selected now. Positions in rowData
// follow the browser's model: the table header minus hidden columns, then the extra
// long-description column last. Removing the hidden names here therefore lines the positions up.
void ManageCustomJobForm::onTableDoubleClicked(QString ecu, QString argTable, QStringList rowData)
{
    if (ecu != ui->cmbEcu->currentText())
        return;
    QStringList headers;
    // Without the table the header list stays empty, the position lookup below fails and nothing
    // is added.
    if (const PRGTable *table = getTableFromCache(ecu, argTable)) {
        headers = table->content().section(QLatin1Char('\n'), 0, 0).split(QLatin1Char('\t'));
        // The browser does not show these, so the row's cells lack them too.
        for (const QString &hidden : PRGTableTest::hiddenColumnNames())
            headers.removeAll(hidden);
    }
    bool ok = false;
    const int index = ui->cmbJobs->currentIndex();
    CJob job = getJobFromCombo(ok, index);
    if (!ok)
        return;
    BlockReadJobs blockRead;
    const QString column =
        blockRead.argumentColumnName(ecu, ui->txtJobName->text(), QString::fromUtf8(job.argument));
    // Example: reduced headers ID, ADR, INFO, with ADR as the argument column, give position 1, so
    // rowData[1] is appended.
    const int position = column.isEmpty() ? -1 : int(headers.indexOf(column));
    if (position < 0 || position >= rowData.size()) {
        KLOG_ERROR(FORM_LOG, "Could not resolve argument column '%s' in table headers (index=%d). Skipping.",
                   qUtf8Printable(column), position);
        return;
    }
    QString value = rowData.at(position);
    if (blockRead.isHexAddressArgument(QString::fromUtf8(job.jobName), value))
        value = value.mid(2);
    // The job is changed in a copy, written back into its combo item, then saved. The reload
    // afterwards rereads the file, so after a failed save the grid returns to the stored argument.
    blockRead.appendBlockArgument(job, value);
    setJobToCombo(job, index, ok);
    save(Change::Update, job);
    reloadAndReselect(ecu, job.virtualName);
}

// Delete or Backspace removes the current row's item from the job's argument. Grid rows follow the
// order of splitBlockArguments, so the row number selects the item. The argument is split again
// from the job data instead of being read from the grid cells.
void ManageCustomJobForm::onTableKeyPressed(QKeyEvent *e, QModelIndex index)
{
    if (e->key() != Qt::Key_Delete && e->key() != Qt::Key_Backspace)
        return;
    // Guards on the reported index; the row actually used is read again from the view and checked
    // against the item count.
    if (index.row() >= m_model->rowCount())
        return;
    bool ok = false;
    const int jobIndex = ui->cmbJobs->currentIndex();
    CJob job = getJobFromCombo(ok, jobIndex);
    if (!ok)
        return;
    BlockReadJobs blockRead;
    int error = 0;
    const QStringList items =
        blockRead.splitBlockArguments(QString::fromUtf8(job.jobName), QString::fromUtf8(job.argument), error);
    const int row = ui->tableView->currentIndex().row();
    if (row < 0 || row >= items.size())
        return;
    blockRead.removeBlockArgument(job, items.at(row));
    setJobToCombo(job, jobIndex, ok);
    save(Change::Update, job);
    reloadAndReselect(ui->cmbEcu->currentText(), job.virtualName);
}

// Creates a job through CreateJobDialog, prefilled with the current job's ECU and comment and a
// proposed SET_n name. The job gets the ECU's block-read job name and an initial argument. It is
// refused when the ECU already has a job with the same job name and virtual name; otherwise it is
// added to the file. Both combos are then rebuilt, so a new ECU appears, and its job list is
// shown.
void ManageCustomJobForm::on_btnNewJob_clicked()
{
    KLOG_ENTER(FORM_LOG);
    const QString virtualName = nextVirtualName();
    CJob job;
    // With jobs present, the current one serves as a template; its name, comment, job name and
    // argument are replaced below.
    if (ui->cmbJobs->count() > 0) {
        bool ok = false;
        job = getJobFromCombo(ok, ui->cmbJobs->currentIndex());
    } else {
        job.ecu = ui->cmbEcu->currentText().toUtf8();
    }

    CreateJobDialog dialog;
    dialog.setEcu(QString::fromUtf8(job.ecu));
    dialog.setVirtualName(virtualName);
    dialog.setComment(QString::fromUtf8(job.comment));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString ecu = dialog.ecu();
    // Checked before the texts become UTF-8: that would turn a lone surrogate into "?".
    if (const QString problem =
            CustomJobsEditor::jobTextProblem(ecu, {}, dialog.virtualName(), dialog.comment(), {});
        !problem.isEmpty()) {
        showProblem(tr("Not saved: %1").arg(problem));
        return;
    }
    job.ecu = ecu.toUtf8();
    job.virtualName = dialog.virtualName().toUtf8();
    job.comment = dialog.comment().toUtf8();

    BlockReadJobs blockRead;
    const StringPair pair = blockRead.findBlockReadJob(ecu);
    // Both halves are required, but only the first, the job name, is stored in the job.
    if (pair.first.isEmpty() || pair.second.isEmpty()) {
        showMessage(this, QStringLiteral("Can't find table/jobinfo for ecu:") + ecu);
        return;
    }
    job.jobName = pair.first.toUtf8();
    KLOG_DEBUG(FORM_LOG, "Pair %s,%s for: %s", qUtf8Printable(pair.first), qUtf8Printable(pair.second),
               qUtf8Printable(ecu));
    // Computed after jobName is set, from the job as filled so far.
    job.argument = blockRead.initialArgument(pair.first, job).toUtf8();

    // A twin entry would be changed and deleted together with the first one.
    const QList<CJob> existing = CustomJobsEditor().getCustomJobs(ecu);
    for (const CJob &other : existing) {
        if (other.jobName == job.jobName && other.virtualName == job.virtualName) {
            showMessage(this, tr("%1 already has a custom job %2 on %3. Choose another virtual name.")
                                  .arg(ecu, QString::fromUtf8(job.virtualName), pair.first));
            return;
        }
    }

    save(Change::Add, job);
    // Cleared before reloading because loadJobs only appends.
    ui->cmbEcu->clear();
    ui->cmbJobs->clear();
    loadJobs();
    // The dialog's ECU may differ from the one selected. If the save failed and that ECU has no
    // other job, it is missing from the rebuilt combo and the grid is cleared.
    const int index = ui->cmbEcu->findText(ecu, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        ui->cmbEcu->setCurrentIndex(index);
        on_cmbEcu_activated(index);
    } else {
        m_model->clear();
    }
    KLOG_LEAVE(FORM_LOG);
}

// Proposes SET_<highest+1> over the current ECU's jobs whose virtual names end in SET_ and digits.
// The number is everything after the first underscore, so SET_4 yields 4, while MY_SET_3 yields
// SET_3, which does not parse and counts as 0. Example: SET_2, SET_7 and FOO give SET_8; no
// matching name gives SET_1.
QString ManageCustomJobForm::nextVirtualName() const
{
    static const QRegularExpression setName(QStringLiteral("SET_\\d+$"));
    QList<int> numbers;
    for (int i = 0; i < ui->cmbJobs->count(); ++i) {
        const QString name = QString::fromUtf8(ui->cmbJobs->itemData(i).value<CJob>().virtualName);
        if (!setName.match(name).hasMatch())
            continue;
        bool ok = false;
        const int number = name.section(QLatin1Char('_'), 1).toInt(&ok, 10);
        numbers.append(ok ? number : 0);
    }
    if (numbers.isEmpty())
        return QStringLiteral("SET_1");
    return QStringLiteral("SET_") + QString::number(*std::max_element(numbers.begin(), numbers.end()) + 1);
}

// Deletes the current job from the file, rebuilds both combos and reselects the deleted job's ECU.
// When that ECU has no jobs left it is gone from the combo, so the grid is cleared and the combo's
// current entry is activated instead. That entry is the first ECU after the rebuild, or -1 when
// none remain.
void ManageCustomJobForm::on_btnDelJob_clicked()
{
    KLOG_ENTER(FORM_LOG);
    bool ok = false;
    const CJob job = getJobFromCombo(ok, ui->cmbJobs->currentIndex());
    // Without a current job there is nothing to delete (an empty job could match a blank entry).
    if (ok)
        save(Change::Delete, job);
    ui->cmbEcu->clear();
    ui->cmbJobs->clear();
    loadJobs();
    int index = ui->cmbEcu->findText(QString::fromUtf8(job.ecu), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        ui->cmbEcu->setCurrentIndex(index);
    } else {
        m_model->clear();
        index = ui->cmbEcu->currentIndex();
    }
    on_cmbEcu_activated(index);
    KLOG_LEAVE(FORM_LOG);
}

// Adds the current job to the job queue; a plot window is created only when the queue accepts it,
// and shown when the factory returns one.
void ManageCustomJobForm::on_pushButton_2_clicked()
{
    KLOG_DEBUG(FORM_LOG, "Run job: ecu:%s,job:%s", qUtf8Printable(ui->cmbEcu->currentText()),
               qUtf8Printable(ui->cmbJobs->currentText()));
    bool ok = false;
    CJob job = getJobFromCombo(ok, ui->cmbJobs->currentIndex());
    if (!ok)
        return;
    if (!JobQueue::instance()->addJob(job)) {
        LOG4CPLUS_FATAL_FMT(KLOG_LOGGER(FORM_LOG), "can't add job");
        // Already polled: bring its plot window forward instead of opening another.
        m_plots.showPlotWindow(job);
        return;
    }
    if (QWidget *plot = m_plots.createPlotWindow(job, {}))
        plot->show();
}

// Opens the table browser for the current ECU and the argument table of the job name shown, as an
// MDI sub-window that deletes itself when closed. Its double-click signal feeds
// onTableDoubleClicked, which ignores rows once another ECU is selected here.
void ManageCustomJobForm::on_pushButton_clicked()
{
    const QString table = BlockReadJobs().argumentTableName(ui->txtJobName->text());
    auto *browser = new PRGTableTest;
    browser->setAttribute(Qt::WA_DeleteOnClose);
    browser->setEcuFileName(ui->cmbEcu->currentText());
    browser->setTableName(table);
    // The form's own size as far as the visible area allows, kept inside it.
    const QSize wanted = browser->size();
    if (QMdiSubWindow *sub = m_host.addSubWindow(browser); sub && sub->mdiArea()) {
        const QRect view = sub->mdiArea()->viewport()->rect();
        // Example: viewport 800x600 and browser 900x400 placed at 300,100. The size becomes
        // 800x400, its right edge at 1099 is moved back to 799, and the window spans x 0 to 799.
        QRect spot(sub->pos(), wanted.boundedTo(view.size()));
        spot.moveRight(std::min(spot.right(), view.right()));
        spot.moveBottom(std::min(spot.bottom(), view.bottom()));
        sub->setGeometry(spot);
    }
    browser->show();
    connect(browser, &PRGTableTest::dblClicked, this, &ManageCustomJobForm::onTableDoubleClicked);
}

// ok is false, and an empty CJob is returned, for an index outside the combo or an item without a
// CJob; callers check ok before using the job.
CJob ManageCustomJobForm::getJobFromCombo(bool &ok, int index)
{
    KLOG_DEBUG(FORM_LOG, ">getJobToCombo");
    if (index < 0 || index >= ui->cmbJobs->count()) {
        ok = false;
        KLOG_DEBUG(FORM_LOG, "<getJobToCombo, invalid index:%d", index);
        return CJob();
    }
    const QVariant data = ui->cmbJobs->itemData(index);
    if (data.metaType() != QMetaType::fromType<CJob>()) {
        ok = false;
        KLOG_DEBUG(FORM_LOG, "<getJobToCombo,ok=%d", 0);
        return CJob();
    }
    ok = true;
    return data.value<CJob>();
}

// Stores the changed job as the item's data, so reads of the combo see it before the file is
// reloaded.
void ManageCustomJobForm::setJobToCombo(CJob &job, int index, bool &ok)
{
    KLOG_DEBUG(FORM_LOG, ">setJobToCombo");
    ui->cmbJobs->setItemData(index, QVariant::fromValue(job));
    ok = true;
    KLOG_DEBUG(FORM_LOG, "<setJobToCombo");
}

// Tables are looked up by file name '<ecu>.prg' and table name; callers treat null as table not
// available.
const PRGTable *ManageCustomJobForm::getTableFromCache(const QString &ecu, const QString &table)
{
    return m_tables.get(ecu + QStringLiteral(".prg"), table);
}

// Uses the same name-column rule as the browser, so translations here agree with the ones the
// browser shows.
int ManageCustomJobForm::nameColumnIndex(bool longName, const QString &table, const QStringList &headers)
{
    return PRGTableTest::nameColumnIndex(longName, table, headers);
}
