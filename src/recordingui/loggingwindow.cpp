/*
 * The Data Logger window: a table of every known job result whose checked rows become the logged
 * columns, presets of checked rows kept in a presets file, a list of jobs excluded from their own
 * lines, a rule page and start and stop of a DataLogger. Job results come in on the worker thread
 * through a DataReceiver into feed, which keeps the latest run per job under a mutex for the
 * table's timed refresh and hands the job to the logger. On the GUI thread, registry changes
 * restart a single-shot timer that rebuilds the table, reapplies the current preset and recomputes
 * the column list the logger receives. m_logging is atomic because both threads read it; the
 * settings record comes from a separate LoggingSettingsWidget and is written back on close and on
 * destruction.
 */
#include "recordingui/loggingwindow.h"
#include "ui_loggingwindow.h"

#include "base/colorcontrast.h"
#include "base/fontfollowingrows.h"
#include "base/klog.h"
#include "base/translationmgr.h"
#include "ecu/customjobsource.h"
#include "ecuui/plotwindowfactory.h"
#include "jobs/datareceiver.h"
#include "jobs/globaljobreceiver.h"
#include "jobs/jobtext.h"
#include "recording/datalogger.h"
#include "recording/dataloggerset.h"
#include "recording/dataloggerutils.h"
#include "recording/dataloggingrule.h"
#include "recording/loggingservice.h"
#include "recordingui/loggingresulttableview.h"
#include "recordingui/loggingsettingswidget.h"

#include <QCloseEvent>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <optional>

// The preset list's first entry; it is no stored preset, and choosing it checks the rows of every
// known job.
const QString LoggingWindow::activeJobsPresetName = QStringLiteral("[Active jobs]");

namespace {

const char *const LOG = "logging";

// The pill's tint over the window colour, and a text colour that stays readable on it.
QString pillStyle(const QColor &tint, double alpha, double borderAlpha, const QColor &window)
{
    // The stylesheet background is translucent, so its look over the window is blended per
    // channel: with alpha 0.15 over a white window, the green channel 160/255 gives 1.0 × 0.85 +
    // 0.627 × 0.15 ≈ 0.944.
    const QColor shown = QColor::fromRgbF(window.redF() * (1 - alpha) + tint.redF() * alpha,
                                          window.greenF() * (1 - alpha) + tint.greenF() * alpha,
                                          window.blueF() * (1 - alpha) + tint.blueF() * alpha);
    // The text colour is chosen against that blend, not against the bare tint.
    const QColor text = ColorContrast::readableOn(tint, shown);
    return QStringLiteral("background: rgba(%1,%2,%3,%4); color: %5; font-size: 10px; font-weight: 600;"
                          "padding: 3px 12px; border-radius: 10px; border: 1px solid rgba(%1,%2,%3,%6);")
        .arg(tint.red())
        .arg(tint.green())
        .arg(tint.blue())
        .arg(alpha)
        .arg(text.name())
        .arg(borderAlpha);
}

// A number as typed, with a full stop or the user's decimal character; nullopt for anything else.
std::optional<double> parseNumber(const QString &text)
{
    const QString t = text.trimmed();
    bool ok = false;
    // The C locale goes first so "1.5" is read in every locale; the user's locale then takes forms
    // such as "1,5" where the comma is the decimal character; infinities and NaN are refused.
    double v = QLocale::c().toDouble(t, &ok);
    if (!ok)
        v = QLocale().toDouble(t, &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

} // namespace

LoggingWindow::LoggingWindow(PlotWindowFactory *mainWnd, QWidget *parent)
    : QWidget(parent), ui(new Ui::LoggingWindow), m_mainWnd(mainWnd), m_jobQueue(JobQueue::instance()),
      m_translator(TranslationMgr::getInstance())
{
    ui->setupUi(this);
    for (QWidget *page : {ui->tabJobData, ui->tabSync, ui->tabRules})
        page->setAutoFillBackground(true);
    // A button without an action is not offered.
    ui->pushButton->hide();
    const QString syncTip =
        tr("Values for these jobs will not be written in their own line in the .csv file");
    ui->listSelectedSyncJobs->setToolTip(syncTip);
    ui->label_4->setToolTip(syncTip);
    // A resize of the label changes the width it can wrap to, so eventFilter refits the message
    // then.
    ui->labelMessage->installEventFilter(this);
    // Run once with no message so the label already has its fixed two-line height.
    fitMessage();
    // The window must be able to take keyboard focus for Enter and Return to set markers.
    setFocusPolicy(Qt::StrongFocus);

    m_logger = LoggingService::instance()->createLogger(this);

    LoggingResultTableView *table = ui->tableView;
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    FontFollowingRows::attach(table, 24);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setCascadingSectionResizes(true);
    table->horizontalHeader()->setStretchLastSection(true);

    // Queued, so jobsChanged runs later from this window's event loop instead of inside the
    // registry's emit.
    connect(GlobalJobReceiver::instance(), &GlobalJobReceiver::jobsChanged, this, &LoggingWindow::jobsChanged,
            Qt::QueuedConnection);
    // The lines count is polled every 100 ms while logging; the jobs timer is single-shot, so each
    // jobsChanged restarts it and a burst of changes gives one rebuild 100 ms after the last.
    m_linesTimer.setInterval(100);
    m_jobsTimer.setInterval(100);
    m_jobsTimer.setSingleShot(true);
    connect(&m_linesTimer, &QTimer::timeout, this, &LoggingWindow::updateLinesCount);
    connect(&m_jobsTimer, &QTimer::timeout, this, &LoggingWindow::doJobsChangedUpdate);
    // Runs for the window's whole life; each tick drains what feed collected.
    m_valuesTimer.setInterval(ValuesRefreshMs);
    connect(&m_valuesTimer, &QTimer::timeout, this, &LoggingWindow::showLatestValues);
    m_valuesTimer.start();
    KLOG_DEBUG(LOG, "filelogger thread id: %p", static_cast<void *>(QThread::currentThread()));

    connect(m_jobQueue, &JobQueue::statusChanged, this, &LoggingWindow::onQueueStatusChanged,
            Qt::QueuedConnection);
    connect(m_logger, &DataLogger::logFileStarted, this, &LoggingWindow::logFileStarted);
    connect(m_logger, &DataLogger::logFileStopped, this, &LoggingWindow::logFileStopped);
    connect(m_logger, &DataLogger::errorOccurred, this, &LoggingWindow::onLoggerError);
    // currentChanged carries the index, but the slot reads it from the tab widget itself.
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, [this] { on_tabWidget_selected(); });

    ensureDataReceiver();

    // Closing deletes the window, so the destructor follows closeEvent.
    setAttribute(Qt::WA_DeleteOnClose);
    m_logger->setLayout(1);
    connect(this, &LoggingWindow::markerEvent, m_logger, &DataLogger::onMarkerEvent);

    // Parentless so it shows as its own dialog; the destructor deletes it.
    m_settingsWidget = new LoggingSettingsWidget(nullptr);
    m_settingsWidget->setWindowTitle(tr("Logging Settings"));
    m_settingsWidget->setWindowFlags(Qt::Dialog);
    // Every edit in the settings dialog is copied into m_settings at once.
    connect(m_settingsWidget, &LoggingSettingsWidget::settingsChanged, this, [this] { takeSettings(); });

    // The preset list is filled and all active jobs checked before the stored record is read;
    // selecting the stored preset then changes the combo's index, and currentIndexChanged applies
    // that preset to the table.
    fillPresetList();
    m_settingsWidget->loadSettings();
    m_settings = m_settingsWidget->settings();
    if (!m_settings.preset.isEmpty())
        selectPresetItem(m_settings.preset);

    // The column list is built from the checks just made, one table rebuild is scheduled, and the
    // pill, button and labels start in their stopped state.
    createSaveFilter();
    m_jobsTimer.start();
    handleUILogStop();
}

LoggingWindow::~LoggingWindow()
{
    // Removed first so the label no longer reaches eventFilter while the window is taken apart.
    ui->labelMessage->removeEventFilter(this);
    // Also here, for a window destroyed without a close event.
    storeSettings();
    // After these disconnects no signal of the logger or of this window reaches this window's
    // slots.
    if (m_logger)
        disconnect(m_logger, nullptr, this, nullptr);
    disconnect(this, nullptr, this, nullptr);
    // No feed call runs or starts once detach returns.
    DataReceiver::detach(m_receiver);
    m_receiver = nullptr;
    // The logger goes with its owner (this window), on its own thread.
    delete m_settingsWidget;
}

void LoggingWindow::ensureDataReceiver()
{
    // Attached only once, however often this is called.
    if (!m_receiver)
        m_receiver = DataReceiver::attach(*this, nullptr, 100);
}

// ---- the feed (worker thread) ----

void LoggingWindow::handleJobResult(JobPtr job)
{
    feed(job);
}

void LoggingWindow::onJobFinished(JobPtr job)
{
    feed(job);
}

void LoggingWindow::feed(const JobPtr &job)
{
    if (job) {
        // One entry per job: the table shows the latest run, the rest is replaced unseen.
        QMutexLocker lock(&m_latestMutex);
        // Keyed by queueKey, so a later run of the same job replaces the earlier one before the
        // table sees it.
        m_latest.insert(job->queueKey(), job);
    }
    // The pointer is read once so the check and the calls below use the same value.
    DataLogger *logger = m_logger.data();
    if (!job || !logger)
        return;
    if (logger->isRuleEnabled()) {
        // The rule opens and closes files itself; posts to its thread are bounded and counted.
        logger->postJob(*job);
        return;
    }
    // Without a rule, jobs reach the logger only while logging; m_logging is written on the GUI
    // thread and read here.
    if (m_logging.load())
        logger->queueJob(*job);
}

void LoggingWindow::showLatestValues()
{
    QList<CJob> jobs;
    {
        // The jobs are copied and the map emptied under the lock, so the table update runs without
        // it and each run is shown at most once.
        QMutexLocker lock(&m_latestMutex);
        jobs.reserve(m_latest.size());
        for (const JobPtr &job : std::as_const(m_latest))
            jobs.append(*job);
        m_latest.clear();
    }
    // A tick with no new results leaves the table untouched.
    if (!jobs.isEmpty())
        ui->tableView->updateValues(jobs);
}

// ---- job and queue changes ----

void LoggingWindow::jobsChanged()
{
    // Restarting postpones the rebuild until changes stop for one interval.
    m_jobsTimer.start();
}

QList<CJob> LoggingWindow::knownJobs() const
{
    // A stable order: the registry's own order changes as it grows, and with it the columns.
    QList<CJob> jobs = GlobalJobReceiver::instance()->getAllJobs();
    // Sorted by queueKey so rows, and with them the logged columns, keep their order as jobs are
    // added.
    std::sort(jobs.begin(), jobs.end(),
              [](const CJob &a, const CJob &b) { return a.queueKey() < b.queueKey(); });
    return jobs;
}

void LoggingWindow::doJobsChangedUpdate()
{
    // The rebuilt table is unchecked, so the current preset name is applied again to restore the
    // checks, and the column list follows the new checks.
    ui->tableView->setJobs(knownJobs());
    on_cmbPreset_activated(ui->cmbPreset->currentText());
    createSaveFilter();
}

void LoggingWindow::plotWidgetStatusChanged(int, CJob, QString)
{
    // Any change of a plot window recomputes the logged columns.
    createSaveFilter();
}

void LoggingWindow::onQueueStatusChanged(JobQueue::Event event, const CJob &job)
{
    KLOG_DEBUG(LOG, "onQueueStatusChanged: event=%d, job=%s", int(event), qUtf8Printable(job.key()));
}

// ---- the column filter ----

void LoggingWindow::createSaveFilter()
{
    createSaveFilterFromJSON();
    KLOG_DEBUG(LOG, "<- createSaveFilter()");
}

void LoggingWindow::createSaveFilterFromJSON()
{
    KLOG_DEBUG(LOG, "-> createSaveFilterFromJSON(),paramind:%d", m_settings.resultFormat);
    LoggingResultTableView *table = ui->tableView;
    QStandardItemModel *model = table->model();
    const bool translate = ui->chkTranslate->isChecked();
    QList<CJobResultPair> columns;
    // Rows as shown: the current sort, without the rows the text filter hides.
    for (int row : table->visibleSourceRows()) {
        if (!table->isChecked(row))
            continue;
        // The Job and Result columns carry the whole CJob and CJobResult under Qt::UserRole.
        const CJob job =
            model->item(row, LoggingResultTableView::JobColumn)->data(Qt::UserRole).value<CJob>();
        const CJobResult result =
            model->item(row, LoggingResultTableView::ResultColumn)->data(Qt::UserRole).value<CJobResult>();
        CJobResultPair pair(job, result.name);
        // With Translate checked the column name is the translated result name, otherwise the raw
        // name.
        pair.resultDisplayName =
            translate ? m_translator->translateName(QString::fromUtf8(result.name)).toUtf8() : result.name;
        pair.result = result;
        columns.append(pair);
    }
    m_columns = columns;
    // One step: an unchanged set never starts a new file.
    if (m_logger)
        m_logger->setFilters(columns);
    KLOG_DEBUG(LOG, "<- createSaveFilterJSON()");
}

// ---- tabs ----

void LoggingWindow::on_tabWidget_selected()
{
    // Page 1 is the sync page, page 2 the rules page; other pages need no refill.
    const int page = ui->tabWidget->currentIndex();
    if (page == 1) {
        ui->listSyncJobs->clear();
        QList<QString> keys;
        QHash<QString, QByteArray> titles;
        // Each job key of the logged columns appears once, with the first title met for it.
        for (const CJobResultPair &pair : std::as_const(m_columns)) {
            if (!titles.contains(pair.jobKey)) {
                keys.append(pair.jobKey);
                titles.insert(pair.jobKey, pair.jobTitle);
            }
        }
        for (const QString &key : std::as_const(keys)) {
            // The key names the job; a title (the simulator calls every job it does not know
            // "Unknown") only adds to it.
            const QString title = QString::fromUtf8(titles.value(key));
            auto *item = new QListWidgetItem(key);
            item->setData(Qt::UserRole, key);
            item->setToolTip(title.isEmpty() ? key : title);
            // Inserting at row 0 puts the last key at the top.
            ui->listSyncJobs->insertItem(0, item);
        }
    } else if (page == 2) {
        // The chosen text is remembered and chosen again after the refill if it still exists.
        const QString current = ui->cmbJobs->currentText();
        ui->cmbJobs->clear();
        // Results of one job on two ECUs are told apart by the ECU.
        QHash<QString, int> perJob;
        for (const CJobResultPair &pair : std::as_const(m_columns))
            ++perJob[pair.jobKey + QChar(0) + QString::fromUtf8(pair.resultName)];
        for (const CJobResultPair &pair : std::as_const(m_columns)) {
            // The job tells apart results of the same name.
            const QString name = QString::fromUtf8(pair.resultDisplayName);
            // For job "J" with result "rpm" on two ECUs the count is 2, so the text adds the ECU:
            // "rpm (J, ecu)"; a single one reads "rpm (J)".
            const QString text =
                perJob.value(pair.jobKey + QChar(0) + QString::fromUtf8(pair.resultName)) > 1
                    ? QStringLiteral("%1 (%2, %3)").arg(name, pair.jobKey, JobText::toText(pair.ecu))
                    : QStringLiteral("%1 (%2)").arg(name, pair.jobKey);
            // The whole pair travels as item data and is read back when logging starts with a
            // rule.
            ui->cmbJobs->insertItem(0, text, QVariant::fromValue(pair));
        }
        const int keep = ui->cmbJobs->findText(current);
        if (keep >= 0)
            ui->cmbJobs->setCurrentIndex(keep);
    }
}

void LoggingWindow::on_listSyncJobs_itemClicked(QListWidgetItem *)
{
    const int row = ui->listSyncJobs->currentRow();
    if (row < 0)
        return;
    // The item moves between the lists, taken out of one and put at the top of the other, so a
    // click toggles a job in or out of the excluded set.
    ui->listSelectedSyncJobs->insertItem(0, ui->listSyncJobs->takeItem(row));
}

void LoggingWindow::on_listSelectedSyncJobs_itemClicked(QListWidgetItem *)
{
    const int row = ui->listSelectedSyncJobs->currentRow();
    if (row < 0)
        return;
    ui->listSyncJobs->insertItem(0, ui->listSelectedSyncJobs->takeItem(row));
}

// ---- presets ----

bool LoggingWindow::loadPresetSet(DataLoggerSet *set)
{
    QString error;
    const QString path = ui->tableView->presetFile();
    // Only a Corrupt result is refused; any other result counts as a usable set.
    if (DataLoggerUtils::loadPresets(set, path, &error) == DataLoggerUtils::Corrupt) {
        showMessage(tr("The presets file %1 cannot be read (%2); it is left as it is.")
                        .arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    return true;
}

void LoggingWindow::fillPresetList()
{
    DataLoggerSet set;
    loadPresetSet(&set);
    {
        // Filled quietly; the first item is then shown once.
        const QSignalBlocker quiet(ui->cmbPreset);
        // With signals blocked, clearing, filling and selecting run no preset slot; the
        // active-jobs selection is then done once below.
        ui->cmbPreset->clear();
        ui->cmbPreset->addItem(activeJobsPresetName);
        for (auto it = set.loggingSets().cbegin(); it != set.loggingSets().cend(); ++it)
            ui->cmbPreset->addItem(it.key());
        ui->cmbPreset->setCurrentIndex(0);
    }
    selectAllActiveJobs();
}

void LoggingWindow::selectPresetItem(const QString &name)
{
    // MatchFixedString compares without case; an unknown name leaves the selection as it is.
    const int index = ui->cmbPreset->findText(name, Qt::MatchFixedString);
    if (index >= 0)
        ui->cmbPreset->setCurrentIndex(index);
}

void LoggingWindow::selectActiveJobsPreset()
{
    const int index = ui->cmbPreset->findText(activeJobsPresetName, Qt::MatchFixedString);
    if (index >= 0) {
        // Blocked, so the selection below runs once and not again through the index change.
        const QSignalBlocker quiet(ui->cmbPreset);
        ui->cmbPreset->setCurrentIndex(index);
    }
    selectAllActiveJobs();
}

void LoggingWindow::selectAllActiveJobs()
{
    LoggingResultTableView *table = ui->tableView;
    table->clear();
    table->setJobs(knownJobs());
    // Every row, placeholder or not, is checked before the column list is rebuilt.
    table->setAllChecked(true);
    createSaveFilter();
}

void LoggingWindow::refillUnchecked(bool onlyWhenJobsKnown)
{
    const QList<CJob> jobs = knownJobs();
    // With an empty registry and the flag set, the table is left as it is instead of emptied.
    if (onlyWhenJobsKnown && jobs.isEmpty())
        return;
    ui->tableView->clear();
    ui->tableView->setJobs(jobs);
}

void LoggingWindow::on_cmbPreset_activated(const QString &name)
{
    if (name == activeJobsPresetName) {
        selectAllActiveJobs();
        return;
    }
    DataLoggerSet set;
    loadPresetSet(&set);
    // A stored preset rebuilds the table and checks its rows; any other name gives an unchecked
    // table.
    if (set.hasPreset(name)) {
        ui->tableView->clear();
        ui->tableView->setJobs(knownJobs());
        ui->tableView->applyPreset(name);
        return;
    }
    refillUnchecked(true);
}

void LoggingWindow::on_cmbPreset_currentIndexChanged(int index)
{
    // Index -1 comes from an emptied combo and applies nothing.
    if (index < 0)
        return;
    on_cmbPreset_activated(ui->cmbPreset->itemText(index));
}

void LoggingWindow::on_cmbPreset_editTextChanged(const QString &text)
{
    // A name typed in: its selection, or an unchecked table to start a new preset from.
    if (text == activeJobsPresetName) {
        selectAllActiveJobs();
        return;
    }
    DataLoggerSet set;
    loadPresetSet(&set);
    // An empty text is never looked up and gives an unchecked table.
    if (!text.isEmpty() && set.hasPreset(text)) {
        on_cmbPreset_activated(text);
        return;
    }
    refillUnchecked(true);
}

bool LoggingWindow::writePresets(const std::function<void(DataLoggerSet &)> &change, const QString &what)
{
    const QString path = ui->tableView->presetFile();
    DataLoggerSet set;
    QString error;
    // A presets file that cannot be read is not overwritten, so the entries in it are not lost.
    if (DataLoggerUtils::loadPresets(&set, path, &error) == DataLoggerUtils::Corrupt) {
        showMessage(tr("%1 refused: the presets file %2 cannot be read (%3); it is left as it is.")
                        .arg(what, QDir::toNativeSeparators(path), error));
        return false;
    }
    // The change is made on the set just read from the file, so presets written meanwhile are
    // kept.
    change(set);
    if (!DataLoggerUtils::savePresets(set, path, &error)) {
        KLOG_ERROR(LOG, "can't open file error: %s", qUtf8Printable(path));
        showMessage(tr("%1 failed: %2").arg(what, error));
        return false;
    }
    // A successful write clears an earlier message.
    showMessage(QString());
    return true;
}

bool LoggingWindow::handleLoggerSetSaveAction()
{
    const QString name = ui->cmbPreset->currentText();
    // The active-jobs entry and blank names are never saved as presets.
    if (name == activeJobsPresetName || name.trimmed().isEmpty())
        return false;
    LoggingResultTableView *table = ui->tableView;
    QStandardItemModel *model = table->model();
    QVariantList entries;
    for (int row : table->visibleSourceRows()) {
        if (!table->isChecked(row))
            continue;
        // An entry is the texts of the Source, Job and Result columns of a checked, visible row.
        entries.append(DataLoggerSet::entry(model->item(row, LoggingResultTableView::SourceColumn)->text(),
                                            model->item(row, LoggingResultTableView::JobColumn)->text(),
                                            model->item(row, LoggingResultTableView::ResultColumn)->text()));
    }
    if (!writePresets([&](DataLoggerSet &set) { set.setPreset(name, entries); }, tr("Saving the preset")))
        return false;
    // Refilling the list adds a new name; choosing it again applies the saved preset to the table.
    fillPresetList();
    selectPresetItem(name);
    return true;
}

void LoggingWindow::on_pushButton_3_clicked()
{
    // Taken before saving, because refilling the list moves the selection to its first entry.
    const QString name = ui->cmbPreset->currentText();
    if (!handleLoggerSetSaveAction())
        return;
    fillPresetList();
    selectPresetItem(name);
}

void LoggingWindow::on_btnPresetDel_clicked()
{
    const QString name = ui->cmbPreset->currentText();
    if (!writePresets([&](DataLoggerSet &set) { set.removePreset(name); }, tr("Deleting the preset")))
        return;
    fillPresetList();
    // After refilling, the current entry is the first one, the active-jobs entry.
    on_cmbPreset_activated(ui->cmbPreset->currentText());
}

// ---- settings ----

void LoggingWindow::takeSettings()
{
    m_settings = m_settingsWidget->settings();
    // The preset name goes into the record with the settings.
    m_settings.preset = ui->cmbPreset->currentText();
}

void LoggingWindow::storeSettings()
{
    if (!m_settingsWidget)
        return;
    const QString name = ui->cmbPreset->currentText();
    // The active-jobs entry is not stored as the preset name.
    if (name != activeJobsPresetName)
        m_settings.preset = name;
    // setSettings shows the record without emitting, and saveSettings reads it back from the
    // controls before writing.
    m_settingsWidget->setSettings(m_settings);
    if (!m_settingsWidget->saveSettings())
        KLOG_ERROR(LOG, "logging settings could not be saved");
}

void LoggingWindow::on_btnSettings_clicked()
{
    m_settings.preset = ui->cmbPreset->currentText();
    m_settingsWidget->setSettings(m_settings);
    m_settingsWidget->show();
    m_settingsWidget->raise();
    m_settingsWidget->activateWindow();
}

void LoggingWindow::on_chkTranslate_clicked()
{
    ui->tableView->setTranslate(ui->chkTranslate->isChecked());
    // The full rebuild recomputes the column names with the new translate choice.
    doJobsChangedUpdate();
}

void LoggingWindow::on_txtFilter_textChanged(const QString &text)
{
    const bool valid = ui->tableView->setFilterText(text);
    // An invalid expression shows every row and marks the field.
    QPalette pal = ui->txtFilter->palette();
    // An invalid expression turns the field's text red, adjusted to stay readable on the field's
    // base colour.
    pal.setColor(QPalette::Text,
                 valid ? palette().color(QPalette::Text)
                       : ColorContrast::readableOn(QColor(0xe0, 0x55, 0x55), pal.color(QPalette::Base)));
    ui->txtFilter->setPalette(pal);
    ui->txtFilter->setToolTip(valid ? QString() : tr("Not a valid regular expression: every row is shown"));
}

// ---- start, stop, status ----

void LoggingWindow::on_btnExec_clicked()
{
    if (m_logging.load()) {
        // The UI is switched to stopped at once rather than waiting for logFileStopped.
        m_logger->stopLogging();
        handleUILogStop();
        return;
    }

    // The rule is checked first: a start with a rule that cannot work is refused.
    DataLoggingRule rule;
    // With rules off, a default rule is handed to the logger.
    if (ui->chkRuleEnable->isChecked()) {
        const QVariant data = ui->cmbJobs->currentData();
        // An empty combo has no current item and no pair to read.
        if (!data.canConvert<CJobResultPair>() || ui->cmbJobs->currentIndex() < 0) {
            showMessage(
                tr("Rules are enabled, but no result is chosen: open the Rules page and choose one."));
            return;
        }
        const std::optional<double> min = parseNumber(ui->txtMin->text());
        const std::optional<double> max = parseNumber(ui->txtMax->text());
        if (!min || !max) {
            showMessage(
                tr("The %1 value of the rule is not a number.").arg(!min ? tr("minimum") : tr("maximum")));
            return;
        }
        const CJobResultPair pair = data.value<CJobResultPair>();
        rule.min = *min;
        rule.minMode = 1;
        rule.max = *max;
        rule.maxMode = 0;
        rule.enabled = true;
        rule.resultName = QString::fromUtf8(pair.resultName);
        rule.jobName = pair.jobKey;
        rule.ecu = JobText::toText(pair.ecu);
    }
    // A start that passes the checks clears an earlier message.
    showMessage(QString());

    // The latest settings record and preset name are taken before the logger is configured.
    takeSettings();
    KLOG_DEBUG(LOG, "resultFormat: %d", m_settings.resultFormat);
    m_logger->setDecimalChar(m_settings.decimalChar());
    m_logger->setMarkersEnabled(m_settings.enableMarkers);
    m_logger->setSeparator(m_settings.separatorChar());
    m_logger->setFillAllColumns(m_settings.fillAllColumns);
    m_logger->setTimeMode(m_settings.timeformat);
    m_logger->setLogFolder(m_settings.logfilepath);
    m_logger->setFilePrefix(m_settings.logfileprefix);
    m_logger->setUnitsInHeading(m_settings.colUnits);
    // The column list is recomputed so the logged columns match the checks at the moment of
    // starting.
    createSaveFilter();

    QStringList excluded;
    for (int i = 0; i < ui->listSelectedSyncJobs->count(); ++i)
        excluded.append(ui->listSelectedSyncJobs->item(i)->data(Qt::UserRole).toString());
    m_logger->setExcludedJobs(excluded);
    m_logger->setLoggingRule(rule);

    m_logger->startLogging();
    // With startImmediately set, the start time is marked right after starting.
    if (m_settings.startImmediately)
        m_logger->markStartTime();
    // Set here, before logFileStarted, so feed starts queueing jobs at once.
    m_logging.store(true);
    m_everStarted = true;
}

void LoggingWindow::onLoggerError(const QString &message)
{
    showMessage(message);
    // The UI is reset only when the logger reports it stopped while the window still counts as
    // logging; an error during a running log only shows the message.
    if (m_logger && m_logger->status() == DataLogger::STOPPED && m_logging.load())
        handleUILogStop();
}

void LoggingWindow::logFileStarted(const QString &fileName)
{
    KLOG_DEBUG(LOG, "log started:%s", qUtf8Printable(fileName));
    handleUILogStart();
}

void LoggingWindow::logFileStopped(const QString &fileName)
{
    KLOG_DEBUG(LOG, "log stopped:%s", qUtf8Printable(fileName));
    handleUILogStop();
}

void LoggingWindow::handleUILogStart()
{
    m_linesTimer.start();
    m_logging.store(true);
    ui->btnExec->setText(tr("Stop"));
    ui->labelFileName->setText(QDir::toNativeSeparators(m_logger ? m_logger->fileName() : QString()));
    setPill(true);
    updateLinesCount();
}

void LoggingWindow::handleUILogStop()
{
    setPill(false);
    ui->btnExec->setText(m_everStarted ? tr("Start Datalog") : tr("Start datalog"));
    m_linesTimer.stop();
    m_logging.store(false);
    ui->labelFileName->setText(QDir::toNativeSeparators(m_logger ? m_logger->fileName() : QString()));
    updateLinesCount();
}

void LoggingWindow::updateLinesCount()
{
    if (!m_logger)
        return;
    // After a stop the logger's count is that of the file just closed.
    const int lines = m_logging.load() ? m_logger->lineCount() : m_logger->lastFileLineCount();
    QString text = tr("Lines saved: %1").arg(lines);
    // The dropped count is shown only when above zero, e.g. "Lines saved: 120 (3 jobs dropped)".
    const qint64 dropped = m_logger->droppedJobCount();
    if (dropped > 0)
        text += tr(" (%1 jobs dropped)").arg(dropped);
    ui->labelLinesCount->setText(text);
    KLOG_TRACE(LOG, "linesCount: %d", lines);
}

void LoggingWindow::setPill(bool logging)
{
    const QColor window = palette().color(QPalette::Window);
    ui->lblStatusPill->setText(logging ? tr("Logging") : tr("Stopped"));
    // Green at alpha 0.15 with a 0.3 border while logging, red at 0.12 with 0.25 when stopped.
    ui->lblStatusPill->setStyleSheet(logging ? pillStyle(QColor(34, 160, 88), 0.15, 0.3, window)
                                             : pillStyle(QColor(224, 85, 85), 0.12, 0.25, window));
}

void LoggingWindow::showMessage(const QString &text)
{
    m_message = text;
    ui->labelMessage->setToolTip(text);
    fitMessage();
    // An empty message keeps the last colour; with no text there is nothing to colour.
    if (!text.isEmpty()) {
        QPalette pal = ui->labelMessage->palette();
        pal.setColor(QPalette::WindowText,
                     ColorContrast::readableOn(QColor(0xe0, 0x55, 0x55), palette().color(QPalette::Window)));
        ui->labelMessage->setPalette(pal);
    }
}

// Two lines stay kept for a message whether one is shown or not, so the buttons above do not move
// when one comes or goes; a longer one is shortened, whole in its tool tip.
void LoggingWindow::fitMessage()
{
    QLabel *label = ui->labelMessage;
    const QFontMetrics metrics = label->fontMetrics();
    const QMargins margins = label->contentsMargins();
    const int lines = 2 * metrics.lineSpacing();
    // The fixed height is two line spacings plus the contents margins and the label's margin on
    // both sides.
    label->setFixedHeight(lines + margins.top() + margins.bottom() + 2 * label->margin());
    // At least 1 so the measurement has a positive width before the label is laid out.
    const int width = std::max(1, label->contentsRect().width() - 2 * label->margin());
    const auto fits = [&](const QString &text) {
        // The tall rectangle lets the text wrap without a height limit; it fits when the wrapped
        // height is at most two lines.
        return metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text).height() <= lines;
    };
    QString shown = m_message;
    if (!fits(shown)) {
        const QChar ellipsis(0x2026);
        // Binary search for the longest prefix that fits with an ellipsis; mid rounds up so low =
        // mid always moves. If 7 characters fit and 8 do not, with 10 in all: mid 5 fits, mid 8
        // fails so high is 7, mid 6 fits, mid 7 fits, and the search ends at 7.
        qsizetype low = 0;
        qsizetype high = m_message.size();
        while (low < high) {
            const qsizetype mid = (low + high + 1) / 2;
            if (fits(m_message.left(mid) + ellipsis))
                low = mid;
            else
                high = mid - 1;
        }
        shown = m_message.left(low) + ellipsis;
    }
    // Only a different text is set.
    if (label->text() != shown)
        label->setText(shown);
}

QString LoggingWindow::message() const
{
    return m_message;
}

bool LoggingWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The ui check keeps this from reading the label before ui is set.
    if (ui && watched == ui->labelMessage && event->type() == QEvent::Resize)
        fitMessage();
    return QWidget::eventFilter(watched, event);
}

void LoggingWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The pill's colours are blended from the window colour, so a new palette rebuilds them; the
    // logging state is read back from the pill's text.
    if (event->type() == QEvent::PaletteChange && ui)
        setPill(ui->lblStatusPill->text() == tr("Logging"));
    // A new font or style changes the line spacing, and with it the label's height and the
    // shortening.
    if ((event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) && ui)
        fitMessage();
}

// ---- jobs, markers, closing ----

void LoggingWindow::on_btnStartJobs_clicked()
{
    // The jobs named by the last applied preset.
    const QList<CJob> jobs = ui->tableView->jobs();
    if (!jobs.isEmpty()) {
        KLOG_DEBUG(LOG, ">autostart");
        // A copy, because a custom job whose virtualName equals the job's key replaces it before
        // queueing.
        for (CJob job : jobs) {
            if (m_customJobs) {
                for (const CJob &custom : m_customJobs->getCustomJobs(job.ecuText())) {
                    if (QString::fromUtf8(custom.virtualName) == job.key()) {
                        KLOG_DEBUG(LOG, "virtualname found:%s", qUtf8Printable(job.key()));
                        job = custom;
                        break;
                    }
                }
            }
            // A plot window is opened only for a job the queue accepted.
            if (m_jobQueue->addJob(job)) {
                KLOG_DEBUG(LOG, "start plotwnd:%s", qUtf8Printable(job.key()));
                if (m_mainWnd) {
                    if (QWidget *plot = m_mainWnd->createPlotWindow(job, {}))
                        plot->show();
                }
            }
        }
        KLOG_DEBUG(LOG, "<autostart");
    }
    // Enter and Return reach the window for markers.
    activateWindow();
    setFocus();
}

void LoggingWindow::keyPressEvent(QKeyEvent *event)
{
    // The marker signal goes to the logger's onMarkerEvent; every key is accepted so none passes
    // on to the parent.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        emit markerEvent();
    event->accept();
}

void LoggingWindow::closeEvent(QCloseEvent *event)
{
    storeSettings();
    // Cleared before stopping, so feed stops queueing jobs for this log.
    m_logging.store(false);
    if (m_logger)
        m_logger->stopLogging();
    event->accept();
}
