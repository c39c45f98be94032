/*
 * Drives the ECU Jobs window. At construction the ECU catalogue is read on a pool thread, and
 * onEcuListLoaded then fills the ECU combo box, restores the last ECU and loads its jobs.
 * loadEcuJobs rebuilds currentPrg and the job list together; custom jobs go to the front of both,
 * so list row i always describes prg job i, and applyJobFilters, showJobDetails and the
 * double-click handler index currentPrg by row. Job descriptions and argument names come from the
 * ECU's .prg, and a double-click queues the job, opens or raises its plot window and schedules it.
 */
#include "ecujoblistwindow.h"
#include "ui_ecujoblistwindow.h"

#include "base/appsettings.h"
#include "base/colorcontrast.h"
#include "base/klog.h"
#include "base/translationmgr.h"
#include "ecu/cprgfile.h"
#include "ecu/customjobsource.h"
#include "ecu/joblistfilereader.h"
#include "ecu/prgutils.h"
#include "ecuui/ecujoblistdelegate.h"
#include "ecuui/plotwindowfactory.h"
#include "jobs/cjob.h"
#include "jobs/jobqueue.h"
#include "jobs/jobscheduler.h"

#include <QCloseEvent>
#include <QCompleter>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent>

#define ECUJOBLIST_LOG "ecujoblist"

namespace {

// Escapes a text for the detail view, cutting it to limit characters first so that no
// entity is split.
QString escapedCut(const QString &text, int limit)
{
    // A limit of zero or less means no cut; with limit 120 a 130-character comment becomes its
    // first 120 characters, escaped, plus "...". Cutting before escaping keeps entities such as
    // "&amp;" whole.
    if (limit > 0 && text.size() > limit)
        return text.left(limit).toHtmlEscaped() + QStringLiteral("...");
    return text.toHtmlEscaped();
}

// A palette role as a text colour on the detail view's page: the role's own colour where it reads,
// else the nearest shade of it that reaches 4.5:1 (Highlight is a fill colour, BrightText is white
// in light palettes).
QString textColour(const QPalette &palette, QPalette::ColorRole role)
{
    return ColorContrast::readableOn(palette.color(role), palette.color(QPalette::Base)).name();
}

// One table row per field: the escaped name, the type in parentheses in typeColour, and the
// comment cut to commentLimit characters.
QString fieldTable(const QList<PrgJobField> &fields, const QString &typeColour, int commentLimit)
{
    QString html = QStringLiteral("<table cellpadding=\"2\">");
    for (const PrgJobField &field : fields) {
        html += QStringLiteral("<tr><td>%1</td><td style=\"color:%2;\">(%3)</td><td>%4</td></tr>")
                    .arg(field.name.toHtmlEscaped(), typeColour, field.type.toHtmlEscaped(),
                         escapedCut(field.comment, commentLimit));
    }
    return html + QStringLiteral("</table>");
}

} // namespace

EcuJobListWindow::EcuJobListWindow(PlotWindowFactory &mainWindow, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::EcuJobListWindow>()), m_mainWindow(mainWindow)
{
    ui->setupUi(this);
    ui->listJobs->setItemDelegate(new EcuJobListDelegate(this));
    // Palette and style changes on the detail view are caught in eventFilter so the HTML can be
    // redrawn in the new colours.
    ui->detailView->installEventFilter(this);

    registerJobMetaTypes();
    // Registering QList<CJob> lets it travel in QVariant and queued signal connections.
    qRegisterMetaType<QList<CJob>>();
    // Process-wide; not parented to this window so its end cannot take the translator along.
    TranslationMgr::getInstance();

    // The reader is owned by the window while the pool task below uses its raw pointer; the
    // destructor waits for that task, so the pointer stays valid for as long as the task runs.
    fileReader = std::make_unique<JobListFileReader>();
    ecuListWatcher = new QFutureWatcher<void>(this);
    connect(ecuListWatcher, &QFutureWatcherBase::finished, this, &EcuJobListWindow::onEcuListLoaded);

    showEcuPath();

    // The catalogue is read off the GUI thread; the reader's map is only read once it is done.
    JobListFileReader *reader = fileReader.get();
    // m_prgFiles is written by the pool task and read by showCatalogueNote only after the future
    // has finished.
    int *prgFiles = &m_prgFiles;
    ecuListWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [reader, prgFiles] {
        // Serial job files are read first, then the ECU list, then the .prg files in the ECU
        // folder are counted for the catalogue note.
        reader->readBIVsFromdir(QString::fromLatin1(JobListFileReader::kSerialJobsFolder), true);
        reader->readFromPrg(QString::fromLatin1(JobListFileReader::kEcuListFile));
        *prgFiles = int(QDir(PRGUtils::ecuPath()).entryList({QStringLiteral("*.prg")}, QDir::Files).size());
    }));

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &EcuJobListWindow::listEcuContextMenu);
}

EcuJobListWindow::~EcuJobListWindow()
{
    KLOG_DEBUG(ECUJOBLIST_LOG, "~EcuJobListWindow()");
    // Disconnecting first keeps onEcuListLoaded from running during destruction; the wait then
    // keeps fileReader and m_prgFiles alive until the task is done.
    ecuListWatcher->disconnect(this);
    ecuListWatcher->waitForFinished();
}

void EcuJobListWindow::setCustomJobSource(std::shared_ptr<CustomJobSource> source)
{
    m_customJobs = std::move(source);
}

void EcuJobListWindow::showEcuPath()
{
    QString folder = PRGUtils::refreshEcuPath();
    // A drive path ("C:/...") stays as it is on systems that do not know drives.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[/\\\\]"));
    // A relative folder such as "ecu" becomes absolute against the working directory, for example
    // /opt/app/ecu; a drive path is left alone because on other systems it would count as
    // relative.
    if (!drive.match(folder).hasMatch())
        folder = QDir::current().absoluteFilePath(folder);
    // cleanPath drops "." and ".." parts, then separators are shown the platform's way.
    folder = QDir::toNativeSeparators(QDir::cleanPath(folder));

    ui->lblEcuPath->setText(tr("ECU files: %1").arg(folder));
#ifdef Q_OS_WIN
    const QString bmwLine = tr("  • BMW EDIABAS → EcuPath from ediabas.ini next to api64.dll");
    const QString fallback =
        tr("If neither configures it, Korvu falls back to ./Ecu next to korvu.exe, then to "
           "C:\\EDIABAS\\Ecu.");
#else
    const QString bmwLine = tr("  • BMW EDIABAS → EcuPath from ediabas.ini next to the EDIABAS library");
    const QString fallback = tr("If neither configures it, Korvu reads the folder \"ecu\" in its working "
                                "directory.");
#endif
    const QStringList tip = {
        tr("Korvu is reading ECU files (.prg/.grp) from:"),
        folder,
        QString(),
        tr("This folder is decided by your EDIABAS implementation choice (Settings → EDIABAS):"),
        tr("  • EdiabasLib → EcuPath from EdiabasLib.config"),
        bmwLine,
        QString(),
        fallback,
    };
    // Plain text: a folder name must not be read as markup.
    ui->lblEcuPath->setToolTip(
        QStringLiteral("<p style='white-space:pre'>%1</p>").arg(tip.join(QLatin1Char('\n')).toHtmlEscaped()));
}

void EcuJobListWindow::onEcuListLoaded()
{
    KLOG_DEBUG(ECUJOBLIST_LOG, "onEcuListLoaded");
    {
        // Blocking signals keeps every addItem and setCurrentIndex from calling loadEcuJobs; the
        // one load for the chosen ECU is made explicitly below.
        const QSignalBlocker blocker(ui->comboEcu);
        const QStringList names = fileReader->ecuNames();
        for (const QString &name : names) {
            const QString description = fileReader->ecuDescription(name);
            // The label is "NAME — description" unless the description is empty or repeats the
            // name; the item data keeps the bare name, which findData, selectEcu and the index
            // handler all match on.
            const QString label = (description.isEmpty() || description == name)
                                      ? name
                                      : QStringLiteral("%1 — %2").arg(name, description);
            ui->comboEcu->addItem(QIcon(), label, name);
        }

        // Case-insensitive substring matching, so typing part of a description or name finds the
        // entry.
        auto *completer = new QCompleter(ui->comboEcu->model(), ui->comboEcu);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setFilterMode(Qt::MatchContains);
        ui->comboEcu->setCompleter(completer);

        const QString last = AppSettings::instance()
                                 .value(QStringLiteral("windows"), QStringLiteral("lastPlotEcu"), QString())
                                 .toString();
        // The remembered ECU wins, otherwise the first entry is chosen; an empty combo gets index
        // -1 and no jobs are loaded.
        const int remembered = last.isEmpty() ? -1 : ui->comboEcu->findData(last);
        if (remembered >= 0)
            ui->comboEcu->setCurrentIndex(remembered);
        else if (ui->comboEcu->count() > 0)
            ui->comboEcu->setCurrentIndex(0);
        else
            ui->comboEcu->setCurrentIndex(-1);
    }
    KLOG_INFO(ECUJOBLIST_LOG, "ECU list loaded: %d ECUs", int(ui->comboEcu->count()));
    // The note counts combo entries, so it is built only after the combo is filled.
    showCatalogueNote();
    fitWidthToEcuNames();
    const int index = ui->comboEcu->currentIndex();
    const QString ecu = index >= 0 ? ui->comboEcu->itemData(index).toString() : QString();
    if (!ecu.isEmpty())
        loadEcuJobs(ecu);
    showComboStart();
    // Set after the first ECU's jobs are in place and before ecuListLoaded is emitted.
    m_listLoaded = true;
    emit ecuListLoaded();
}

QString EcuJobListWindow::catalogueNote(const CatalogueState &state)
{
    QStringList lines;
    // The empty-catalogue messages appear only when the combo holds no ECU. For example, no list
    // file and 3 .prg files gives "3 ECU files" and an example name; no list and no files, or a
    // list that names nothing, each get their own message.
    if (state.ecuCount == 0) {
        if (!state.listFound && state.prgFiles > 0) {
            const QString files =
                state.prgFiles == 1 ? tr("1 ECU file") : tr("%1 ECU files").arg(state.prgFiles);
            lines << tr("No ECU list: the ECU folder holds %1, but %2 does not exist. Write the names of the "
                        "ECUs to offer into it, one a line (for example %3).")
                         .arg(files, state.listPath, state.firstPrg);
        } else if (!state.listFound) {
            lines << tr("No ECUs: the ECU folder below holds no ECU files (.prg), and there is no ECU list "
                        "%1 and no serial job file.")
                         .arg(state.listPath);
        } else if (state.listedNames == 0) {
            lines << tr("The ECU list %1 names no ECU. Write the names of the ECUs to offer into it, one a "
                        "line.")
                         .arg(state.listPath);
        }
    }
    // Read problems are reported whatever the ECU count; with nothing to report the result is
    // empty and the label is hidden.
    if (state.problems == 1)
        lines << tr("1 ECU file could not be read; see korvu.log");
    else if (state.problems > 1)
        lines << tr("%1 ECU files could not be read; see korvu.log").arg(state.problems);
    return lines.join(QLatin1Char('\n'));
}

QString EcuJobListWindow::noteText() const
{
    // isVisibleTo(this) treats a hidden note as no note, even while the window itself is not
    // shown.
    return ui->lblEcuNote->isVisibleTo(this) ? ui->lblEcuNote->text() : QString();
}

void EcuJobListWindow::showCatalogueNote()
{
    CatalogueState state;
    state.ecuCount = ui->comboEcu->count();
    state.prgFiles = m_prgFiles;
    state.listFound = fileReader->ecuListFound();
    state.listedNames = fileReader->ecuListNames();
    state.listPath = QDir::toNativeSeparators(
        QDir::current().absoluteFilePath(QString::fromLatin1(JobListFileReader::kEcuListFile)));
    const QStringList prgs =
        QDir(PRGUtils::ecuPath()).entryList({QStringLiteral("*.prg")}, QDir::Files, QDir::Name);
    state.firstPrg = prgs.isEmpty() ? QString() : QFileInfo(prgs.first()).completeBaseName();
    state.problems = int(fileReader->problems().size());

    const QString note = catalogueNote(state);
    QStringList details;
    for (const JobListFileReader::FileProblem &problem : fileReader->problems())
        details << QStringLiteral("%1: %2").arg(problem.path, problem.reason);
    ui->lblEcuNote->setText(note);
    // The tooltip lists each failed file as "path: reason", one a line.
    ui->lblEcuNote->setToolTip(details.join(QLatin1Char('\n')));
    ui->lblEcuNote->setVisible(!note.isEmpty());
}

void EcuJobListWindow::showComboStart()
{
    // Moves the edit's cursor to the start so the beginning of a long "name — description" label
    // is what shows.
    if (QLineEdit *edit = ui->comboEcu->lineEdit())
        edit->setCursorPosition(0);
}

void EcuJobListWindow::fitWidthToEcuNames()
{
    QWidget *frame = parentWidget();
    // Only an MDI subwindow placed in an area is widened; elsewhere the size is left to the
    // layout.
    if (!frame || !frame->inherits("QMdiSubWindow") || !frame->parentWidget())
        return;
    int widest = 0;
    const QFontMetrics metrics(ui->comboEcu->font());
    for (int i = 0; i < ui->comboEcu->count(); ++i)
        widest = qMax(widest, metrics.horizontalAdvance(ui->comboEcu->itemText(i)));
    // Room for the frame, the padding and the arrow; very long descriptions are not worth a huge window.
    const int wanted = qMin(widest + 48, 720);
    const int missing = wanted - ui->comboEcu->width();
    if (missing <= 0)
        return;
    const QWidget *area = frame->parentWidget();
    const int room = area->width() - frame->x();
    const int width = qMin(frame->width() + missing, room);
    if (width > frame->width())
        frame->resize(width, frame->height());
}

void EcuJobListWindow::selectEcu(QString _ecu)
{
    for (int i = 0; i < ui->comboEcu->count(); ++i) {
        // Matched on the bare ECU name; an unknown name leaves the selection as it is. A change of
        // index reaches loadEcuJobs through on_comboEcu_currentIndexChanged.
        if (ui->comboEcu->itemData(i).toString() == _ecu) {
            // Selecting the current entry again changes nothing.
            ui->comboEcu->setCurrentIndex(i);
            return;
        }
    }
}

void EcuJobListWindow::listEcuContextMenu(QPoint pos)
{
    QMenu menu(this);
    if (!menu.isEmpty())
        menu.exec(mapToGlobal(pos));
}

void EcuJobListWindow::on_comboEcu_currentIndexChanged(int index)
{
    // Index -1 arrives when the combo is emptied; there is no ECU to load then.
    if (index < 0)
        return;
    const QString ecu = ui->comboEcu->itemData(index).toString();
    if (!ecu.isEmpty())
        loadEcuJobs(ecu);
    showComboStart();
}

void EcuJobListWindow::loadEcuJobs(const QString &ecu)
{
    // Emitted before loading, so listeners hear of the ECU even when no file can be read for it.
    emit ecuSelected(ecu);
    if (currentPrg)
        KLOG_DEBUG(ECUJOBLIST_LOG, "deleting current selected prg");
    else
        KLOG_DEBUG(ECUJOBLIST_LOG, "current selected prg=0");
    // The previous ECU's jobs are dropped before the new ones are created; if creation fails,
    // currentPrg stays null and the list stays empty.
    currentPrg.reset();

    // Names ending in _SERIAL are read from a .biv file in the serial jobs folder, all others from
    // the ECU's .prg.
    const bool serial = ecu.endsWith(QLatin1String("_SERIAL"));
    if (serial) {
        currentPrg = fileReader->createPrgFromCustomJobBIV(
            ecu + QStringLiteral(".biv"), true, QString::fromLatin1(JobListFileReader::kSerialJobsFolder));
    } else {
        currentPrg = fileReader->createPrgFromPrg(ecu, true);
    }

    {
        // The list and filter are refilled below; no detail or filter pass on the way.
        const QSignalBlocker listBlocker(ui->listJobs);
        const QSignalBlocker filterBlocker(ui->txtJobsFilter);
        ui->listJobs->clear();
        ui->txtJobsFilter->clear();
    }
    jobDescriptions.clear();
    argumentNames.clear();

    if (currentPrg) {
        TranslationMgr *translator = TranslationMgr::getInstance();
        for (int i = 0; i < currentPrg->jobCount(); ++i) {
            // The upper-case name is the key for translation, the job descriptions and
            // JobNameRole.
            const QString name = QString::fromUtf8(currentPrg->getJob(i)->jobName).toUpper();
            const QString translated = translator->lookup("JOB_S", name);
            KLOG_DEBUG(ECUJOBLIST_LOG, "translated job:%s --> %s", currentPrg->getJob(i)->jobName.constData(),
                       qUtf8Printable(translated));
            // The translated title is shown where one exists, else the upper-case name.
            auto *item = new QListWidgetItem(translated.isEmpty() ? name : translated);
            item->setData(JobNameRole, name);
            ui->listJobs->addItem(item);
        }

        if (m_customJobs) {
            const QList<CJob> custom = m_customJobs->getCustomJobs(ecu);
            for (const CJob &job : custom) {
                // Each custom job goes to index 0 in both currentPrg and the list, keeping rows
                // aligned; of two custom jobs the later one ends up on top.
                currentPrg->insertJob(0, new CJob(job));
                auto *item = new QListWidgetItem(QString::fromUtf8(job.title));
                item->setData(CustomJobRole, true);
                item->setData(JobNameRole, QString::fromUtf8(job.jobName).toUpper());
                ui->listJobs->insertItem(0, item);
            }
        }

        // Serial ECUs get no .prg descriptions, so jobDescriptions stays empty and every job is
        // shown in the custom-job form.
        if (!serial) {
            QString file = ecu;
            // "D_MOTOR" becomes "D_MOTOR.prg"; a name already ending in ".PRG" in any case is
            // kept.
            if (!file.endsWith(QLatin1String(".prg"), Qt::CaseInsensitive))
                file += QStringLiteral(".prg");
            jobDescriptions = PRGUtils::readJobDescriptions(PRGUtils::ecuPath(), file);
            loadArgumentNames(ecu, file);
        }
    }

    // Filters are reapplied to the new rows, and m_detailRow -1 keeps eventFilter from redrawing a
    // job that is no longer shown.
    applyJobFilters();
    ui->detailView->clear();
    m_detailRow = -1;
}

void EcuJobListWindow::loadArgumentNames(const QString &ecu, const QString &file)
{
    if (!m_customJobs)
        return;
    // The table named by the ECU's block read job maps argument keys to readable names; without
    // such a table nothing is loaded.
    const QString tableName = m_customJobs->findBlockReadJob(ecu).second;
    if (tableName.isEmpty())
        return;
    const std::unique_ptr<PRGTable> table = PRGUtils::readTable(PRGUtils::ecuPath(), file, tableName);
    if (!table)
        return;
    // Tab-separated lines with the header first; a table without data rows adds nothing.
    const QStringList lines = table->content().split(QLatin1Char('\n'));
    if (lines.size() <= 1)
        return;
    const QStringList header = lines.first().split(QLatin1Char('\t'));
    int keyColumn = -1;
    // The first of these headers present is the key column, in this order of preference.
    for (const char *name : {"ID", "ARG", "ADR_ALT", "ADR", "LABEL"}) {
        keyColumn = int(header.indexOf(QLatin1String(name)));
        if (keyColumn >= 0)
            break;
    }
    // RESULTNAME is preferred, NAME taken only when it is absent; both columns must exist.
    int valueColumn = int(header.indexOf(QLatin1String("RESULTNAME")));
    if (valueColumn < 0)
        valueColumn = int(header.indexOf(QLatin1String("NAME")));
    if (keyColumn < 0 || valueColumn < 0)
        return;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList cells = lines.at(i).split(QLatin1Char('\t'));
        // Rows too short to reach both columns are skipped.
        if (cells.size() <= keyColumn || cells.size() <= valueColumn)
            continue;
        const QString key = cells.at(keyColumn).toLower();
        const QString value = cells.at(valueColumn);
        // Keys are stored lower-cased with and without the "0x" prefix, so "0x1A" is found as
        // "0x1a" and "1a"; a key that appears again in a later row overwrites the earlier value.
        argumentNames.insert(key, value);
        if (key.startsWith(QLatin1String("0x")))
            argumentNames.insert(key.mid(2), value);
        else
            argumentNames.insert(QStringLiteral("0x") + key, value);
    }
}

void EcuJobListWindow::applyJobFilters()
{
    const QString filter = ui->txtJobsFilter->text().trimmed();
    const bool hideArgs = ui->chkHideArgs->isChecked();
    // Only a warning; rows beyond the prg's job count skip the argument check below.
    if (currentPrg && ui->listJobs->count() != currentPrg->jobCount()) {
        KLOG_WARN(ECUJOBLIST_LOG, "applyJobFilters: count mismatch list=%d prg=%d", ui->listJobs->count(),
                  currentPrg->jobCount());
    }
    for (int i = 0; i < ui->listJobs->count(); ++i) {
        QListWidgetItem *item = ui->listJobs->item(i);
        bool visible = true;
        if (!filter.isEmpty()) {
            // A row stays visible when the filter occurs in either its job name or its shown
            // title, ignoring case.
            visible = item->data(JobNameRole).toString().contains(filter, Qt::CaseInsensitive) ||
                      item->text().contains(filter, Qt::CaseInsensitive);
        }
        // With the box checked, a job is hidden when its .prg description lists arguments; this
        // relies on row i being prg job i.
        if (visible && hideArgs && currentPrg && i < currentPrg->jobCount()) {
            const QString name = QString::fromUtf8(currentPrg->getJob(i)->jobName).toUpper();
            const auto it = jobDescriptions.constFind(name);
            if (it != jobDescriptions.constEnd() && !it->args.isEmpty())
                visible = false;
        }
        item->setHidden(!visible);
    }
}

void EcuJobListWindow::on_listJobs_currentRowChanged(int currentRow)
{
    KLOG_DEBUG(ECUJOBLIST_LOG, "lstJobs: row=%d", currentRow);
    showJobDetails(currentRow);
}

void EcuJobListWindow::on_txtJobsFilter_textChanged(QString)
{
    applyJobFilters();
}

void EcuJobListWindow::on_chkHideArgs_toggled(bool)
{
    applyJobFilters();
}

QString EcuJobListWindow::argumentValueTable(const CJob &job) const
{
    // Without a custom job source, or when splitting fails, the raw argument is shown escaped.
    const QString argument = QString::fromUtf8(job.argument);
    int error = 0;
    const QStringList parts =
        m_customJobs ? m_customJobs->splitBlockArguments(QString::fromUtf8(job.jobName), argument, error)
                     : QStringList();
    if (parts.isEmpty() || error != 0)
        return QStringLiteral("<br>%1").arg(argument.toHtmlEscaped());

    const QString number = textColour(ui->detailView->palette(), QPalette::PlaceholderText);
    QString html = QStringLiteral("<table cellpadding=\"2\">");
    for (int i = 0; i < parts.size(); ++i) {
        // Parts are numbered from 1; a third column with the readable name is added only when
        // argumentNames knows the part, for example "0x1A" found under "0x1a".
        const QString name = argumentNames.value(parts.at(i).toLower());
        if (name.isEmpty()) {
            html += QStringLiteral("<tr><td style=\"color:%1;\">%2.</td><td>%3</td></tr>")
                        .arg(number, QString::number(i + 1), parts.at(i).toHtmlEscaped());
        } else {
            html +=
                QStringLiteral("<tr><td style=\"color:%1;\">%2.</td><td>%3</td><td>%4</td></tr>")
                    .arg(number, QString::number(i + 1), parts.at(i).toHtmlEscaped(), name.toHtmlEscaped());
        }
    }
    return html + QStringLiteral("</table>");
}

void EcuJobListWindow::showJobDetails(int row)
{
    // The row is remembered even when it is out of range, so eventFilter redraws exactly what was
    // last asked for.
    m_detailRow = row;
    if (row < 0 || !currentPrg || row >= currentPrg->jobCount()) {
        ui->detailView->clear();
        return;
    }
    const CJob &job = *currentPrg->getJob(row);
    // Colours are taken from the current palette on every render, which is why a palette change
    // needs a redraw.
    const QPalette palette = ui->detailView->palette();
    const QString mid = textColour(palette, QPalette::Mid);
    const QString placeholder = textColour(palette, QPalette::PlaceholderText);
    const QString link = textColour(palette, QPalette::Link);
    const QString bright = textColour(palette, QPalette::BrightText);
    const QString highlight = textColour(palette, QPalette::Highlight);

    const QString jobName = QString::fromUtf8(job.jobName);
    const QString upperName = jobName.toUpper();
    const QString virtualName = QString::fromUtf8(job.virtualName);
    const QString comment = QString::fromUtf8(job.comment);

    QString html = upperName.toHtmlEscaped();
    if (!virtualName.isEmpty())
        html += QStringLiteral(" <span style=\"color:%1;\">&larr; %2</span>")
                    .arg(mid, virtualName.toHtmlEscaped());
    html += QStringLiteral("<br>");

    // A job with a .prg description gets its comments, arguments and results; any other is shown
    // as a custom job with its own comment and argument.
    const auto described = jobDescriptions.constFind(upperName);
    if (described != jobDescriptions.constEnd()) {
        for (const QString &line : described->comments)
            html += QStringLiteral("<span style=\"color:%1;\">%2</span><br>")
                        .arg(placeholder, line.toHtmlEscaped());
        html += QStringLiteral("<br><span style=\"color:%1;\">Arguments:</span> ").arg(bright);
        if (described->args.isEmpty()) {
            html += QStringLiteral("<span style=\"color:%1;\">None required</span><br>").arg(link);
        } else {
            html += QStringLiteral("<span style=\"color:%1;\">%2 required</span>")
                        .arg(bright, QString::number(described->args.size()));
            // Argument comments are cut at 120 characters, result comments at 100.
            html += fieldTable(described->args, mid, 120);
        }
        html += QStringLiteral("<br><span style=\"color:%1;\">Results:</span> %2 fields")
                    .arg(highlight, QString::number(described->results.size()));
        if (!described->results.isEmpty())
            html += fieldTable(described->results, mid, 100);
        if (!job.argument.isEmpty()) {
            html +=
                QStringLiteral("<br><span style=\"color:%1;\">Custom argument values:</span>").arg(bright);
            html += argumentValueTable(job);
        }
    } else {
        html += QStringLiteral("<span style=\"color:%1;\">[custom job]</span><br>").arg(link);
        if (!comment.isEmpty())
            html += QStringLiteral("<span style=\"color:%1;\">%2</span><br>")
                        .arg(placeholder, comment.toHtmlEscaped());
        // The virtual name line is added only when it differs from the job name.
        if (!virtualName.isEmpty() && virtualName != jobName)
            html += QStringLiteral("Virtual name: %1<br>").arg(virtualName.toHtmlEscaped());
        if (job.argument.isEmpty()) {
            html += QStringLiteral("<span style=\"color:%1;\">No argument required</span><br>").arg(link);
        } else {
            html += QStringLiteral("<br><span style=\"color:%1;\">Job argument:</span>").arg(bright);
            html += argumentValueTable(job);
        }
    }
    ui->detailView->setHtml(html);
}

void EcuJobListWindow::on_listJobs_doubleClicked(QModelIndex index)
{
    if (!index.isValid() || !currentPrg || index.row() >= currentPrg->jobCount())
        return;
    // The job is copied into the callback, so it does not depend on currentPrg, which loadEcuJobs
    // replaces.
    CJob job = *currentPrg->getJob(index.row());
    KLOG_DEBUG(ECUJOBLIST_LOG, "selected job:'%s'", job.jobName.constData());

    ensureSerialPortForJob(
        job, this,
        [this, job](bool ready) {
            // No COM port was chosen, so the job is not started.
            if (!ready) {
                KLOG_INFO(ECUJOBLIST_LOG, "serial job aborted: no COM port selected");
                return;
            }
            startJob(job);
        },
        m_portHooks);
}

void EcuJobListWindow::startJob(CJob job)
{
    // A newly queued job gets a new plot window created with kPlotWindowFlags.
    if (JobQueue::instance()->addJob(job)) {
        if (QWidget *plot = m_mainWindow.createPlotWindow(job, Qt::WindowFlags(kPlotWindowFlags))) {
            plot->show();
            KLOG_TRACE(ECUJOBLIST_LOG, "plotWindow show()");
        }
    } else if (m_mainWindow.showPlotWindow(job)) {
        // Already polled in a window of its own: that window is what the user asked for.
        KLOG_DEBUG(ECUJOBLIST_LOG, "job '%s' is already polled; its plot window is brought to the front",
                   qUtf8Printable(job.queueKey()));
    } else {
        LOG4CPLUS_FATAL_FMT(KLOG_LOGGER(ECUJOBLIST_LOG), "can't add job");
    }

    // Scheduled at a 2000 ms interval into a ring buffer on socket 0; this runs after each of the
    // three branches above.
    ScheduleOptions options;
    options.mode = ScheduledJob::Interval;
    options.intervalMs = 2000;
    options.sink = ScheduledJob::RingBuffer;
    options.socketId = 0;
    JobScheduler::instance()->add(job, options, QDateTime::currentMSecsSinceEpoch());
}

void EcuJobListWindow::closeEvent(QCloseEvent *event)
{
    // The catalogue stays open as long as the program runs.
    event->ignore();
}

bool EcuJobListWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The detail text carries the colours of the palette it was made with.
    if (watched == ui->detailView &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && m_detailRow >= 0)
        QMetaObject::invokeMethod(
            this, [this] { showJobDetails(m_detailRow); }, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}
