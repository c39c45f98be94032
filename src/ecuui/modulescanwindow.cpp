/*
 * Shows a module scan: the window builds its buttons, progress bar, status line and a five-column
 * table, then drives a ModuleScanner it owns. The scanner's signals report the start, progress,
 * each module found, a refusal, save failures and the end. Every found module is appended both to
 * the modules list and as a table row, so row i always shows modules[i]. The row actions and the
 * context menu look modules up by the table's current row, and the export writes the same list as
 * JSON or CSV. A new accepted scan clears the list, the table and any recorded save problem.
 */
#include "ecuui/modulescanwindow.h"

#include "base/colorcontrast.h"
#include "base/filewrite.h"
#include "base/klog.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

constexpr const char *Log = "modulescanner";

// A field as RFC 4180 wants it: quoted when it holds a comma, a quote or a line break.
QString csvField(const QString &text)
{
    // A field without a comma, quote or line break passes unchanged.
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Inner quotes are doubled, e.g. a,"b" becomes "a,""b""".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The status colour, made readable on both row colours of the table.
QColor readableStatusColour(const QColor &wanted, const QPalette &palette)
{
    // The colour is adjusted against the base row colour first, then that result against the
    // alternate row colour, since the table alternates rows.
    const QColor onBase = ColorContrast::readableOn(wanted, palette.color(QPalette::Base));
    return ColorContrast::readableOn(onBase, palette.color(QPalette::AlternateBase));
}

} // namespace

ModuleScanWindow::ModuleScanWindow(QObject *mainWindow, QWidget *parent, QRunnerThread *runner)
    : QWidget(parent), mainWindow(mainWindow)
{
    setWindowTitle(tr("Module Scanner"));
    setMinimumSize(700, 450);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(12, 12, 12, 12);

    auto *buttons = new QHBoxLayout;
    scanButton = new QPushButton(tr("Scan All Modules"), this);
    cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setEnabled(false);
    exportButton = new QPushButton(tr("Export..."), this);
    exportButton->setEnabled(false);
    buttons->addWidget(scanButton);
    buttons->addWidget(cancelButton);
    buttons->addStretch();
    buttons->addWidget(exportButton);
    layout->addLayout(buttons);

    progressBar = new QProgressBar(this);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setTextVisible(true);
    layout->addWidget(progressBar);

    statusLabel = new QLabel(tr("Click 'Scan All Modules' to discover vehicle modules."), this);
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setWordWrap(true);
    layout->addWidget(statusLabel);

    // Five columns, filled by onModuleFound in the same order as these headers.
    moduleTable = new QTableWidget(0, 5, this);
    moduleTable->setHorizontalHeaderLabels(
        {tr("Category"), tr("GRP"), tr("Variant"), tr("Status"), tr("Description")});
    moduleTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    moduleTable->horizontalHeader()->setStretchLastSection(true);
    moduleTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    moduleTable->setSelectionMode(QAbstractItemView::SingleSelection);
    moduleTable->setAlternatingRowColors(true);
    moduleTable->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(moduleTable, 1);
    scanButton->setObjectName(QStringLiteral("scanButton"));
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    exportButton->setObjectName(QStringLiteral("exportButton"));
    progressBar->setObjectName(QStringLiteral("progressBar"));
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    moduleTable->setObjectName(QStringLiteral("moduleTable"));

    // Created without a parent, so the destructor deletes it itself.
    scanner = new ModuleScanner(nullptr, runner);
    connect(scanner, &ModuleScanner::scanStarted, this, &ModuleScanWindow::onScanStarted);
    connect(scanner, &ModuleScanner::progress, this, &ModuleScanWindow::onProgress);
    connect(scanner, &ModuleScanner::moduleFound, this, &ModuleScanWindow::onModuleFound);
    connect(scanner, &ModuleScanner::scanFinished, this, &ModuleScanWindow::onScanFinished);
    connect(scanner, &ModuleScanner::scanRefused, this, &ModuleScanWindow::onScanRefused);
    connect(scanner, &ModuleScanner::saveFailed, this, &ModuleScanWindow::onSaveFailed);

    connect(scanButton, &QPushButton::clicked, this, &ModuleScanWindow::onScanClicked);
    connect(cancelButton, &QPushButton::clicked, this, &ModuleScanWindow::onCancelClicked);
    connect(exportButton, &QPushButton::clicked, this, &ModuleScanWindow::onExportClicked);
    connect(moduleTable, &QTableWidget::cellDoubleClicked, this, &ModuleScanWindow::onTableDoubleClicked);
    connect(moduleTable, &QWidget::customContextMenuRequested, this, &ModuleScanWindow::showContextMenu);
}

ModuleScanWindow::~ModuleScanWindow()
{
    // The scan is cancelled before the scanner is deleted.
    scanner->cancel();
    delete scanner;
}

void ModuleScanWindow::onScanClicked()
{
    // A refused start leaves the earlier results, the table and the buttons as they were.
    if (!scanner->startScan())
        return;
    // List and table are emptied together so row indexes keep matching the list.
    modules.clear();
    moduleTable->setRowCount(0);
    m_saveProblem.clear();
    scanButton->setEnabled(false);
    exportButton->setEnabled(false);
    cancelButton->setEnabled(true);
}

void ModuleScanWindow::onCancelClicked()
{
    scanner->cancel();
    cancelButton->setEnabled(false);
    statusLabel->setText(tr("Cancelling..."));
}

void ModuleScanWindow::onScanStarted(int total)
{
    // The range becomes the module count, so progress values are module numbers.
    progressBar->setRange(0, total);
    progressBar->setValue(0);
    statusLabel->setText(tr("Scanning %1 modules...").arg(total));
}

void ModuleScanWindow::onProgress(int current, int total, QString grp, QString status)
{
    progressBar->setValue(current);
    // The two-argument arg fills grp and status in one pass, so a '%' sequence inside them is not
    // replaced again.
    statusLabel->setText(tr("[%1/%2] %3 \u2014 %4").arg(current).arg(total).arg(grp, status));
}

void ModuleScanWindow::onModuleFound(ModuleInfo info)
{
    // Appended before the row is inserted, keeping each table row index equal to its list index.
    modules.append(info);
    const int row = moduleTable->rowCount();
    moduleTable->insertRow(row);
    const auto cell = [this, row](int column, const QString &text) {
        auto *item = new QTableWidgetItem(text);
        moduleTable->setItem(row, column, item);
        return item;
    };
    cell(0, info.category);
    cell(1, info.grp);
    cell(2, info.variant);
    QTableWidgetItem *status = cell(3, info.present ? tr("Present") : tr("Not present"));
    // The tooltip carries the module's error text.
    status->setToolTip(info.error);
    // Green when present, grey otherwise, each adjusted for both row colours.
    status->setForeground(readableStatusColour(info.present ? QColor(39, 191, 115) : QColor(156, 156, 156),
                                               moduleTable->palette()));
    // The line feed that ends a description's first info line stays in the exports only.
    cell(4, info.description.trimmed());
    // Keeps the newest module in view during the scan.
    moduleTable->scrollToItem(moduleTable->item(row, 0));
}

void ModuleScanWindow::setIdle()
{
    scanButton->setEnabled(true);
    cancelButton->setEnabled(false);
}

void ModuleScanWindow::onScanFinished(int found, int scanned, bool cancelled)
{
    setIdle();
    // Export is offered only when at least one module was found.
    exportButton->setEnabled(found > 0);
    // The bar is filled to the end even when the scan was cancelled.
    progressBar->setValue(progressBar->maximum());
    QString text = cancelled ? tr("Scan cancelled. %1 of %2 modules found.").arg(found).arg(scanned)
                             : tr("Scan complete. %1 of %2 modules found.").arg(found).arg(scanned);
    // A save problem reported during the scan is added to the final status.
    if (!m_saveProblem.isEmpty())
        text += QLatin1Char(' ') + m_saveProblem;
    statusLabel->setText(text);
}

void ModuleScanWindow::onScanRefused(QString reason)
{
    setIdle();
    statusLabel->setText(tr("Scan not started: %1").arg(reason));
}

void ModuleScanWindow::onSaveFailed(QString reason)
{
    // Only kept here: it is shown when the scan finishes, and the next accepted scan clears it.
    m_saveProblem = reason;
}

void ModuleScanWindow::onTableDoubleClicked(int row, int)
{
    // After checking that the clicked row is a listed module, acts on the current row through
    // onOpenJobListClicked.
    if (row >= 0 && row < modules.size())
        onOpenJobListClicked();
}

void ModuleScanWindow::onOpenInpaClicked()
{
    const int row = moduleTable->currentRow();
    // An empty selection and rows of absent modules are ignored.
    if (row < 0 || row >= modules.size() || !modules.at(row).present)
        return;
    // Only a message box is shown.
    QMessageBox::information(this, tr("INPA Engine"),
                             tr("Opening INPA for %1 (%2)").arg(modules.at(row).grp, modules.at(row).variant),
                             QMessageBox::Ok);
}

void ModuleScanWindow::onOpenJobListClicked()
{
    const int row = moduleTable->currentRow();
    if (row < 0 || row >= modules.size() || !modules.at(row).present || !mainWindow)
        return;
    // Calls the main window's ecuDetected by name, synchronously on this thread, with the module's
    // variant; if no such invokable member exists the call fails and its result is ignored.
    QMetaObject::invokeMethod(mainWindow, "ecuDetected", Qt::DirectConnection,
                              Q_ARG(QString, modules.at(row).variant));
}

void ModuleScanWindow::showContextMenu(const QPoint &pos)
{
    QMenu menu(this);
    menu.addAction(tr("Open in INPA Engine"), this, &ModuleScanWindow::onOpenInpaClicked);
    menu.addAction(tr("Open Job List"), this, &ModuleScanWindow::onOpenJobListClicked);
    // The position arrives in viewport coordinates, so it is mapped from the viewport; exec blocks
    // until the menu closes.
    menu.exec(moduleTable->viewport()->mapToGlobal(pos));
}

void ModuleScanWindow::onExportClicked()
{
    if (modules.isEmpty())
        return;
    const QString path = QFileDialog::getSaveFileName(this, tr("Export Module List"), QString(),
                                                      tr("JSON (*.json);;CSV (*.csv)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!exportTo(path, &error))
        QMessageBox::warning(this, tr("Export Module List"), error);
}

bool ModuleScanWindow::exportTo(const QString &path, QString *error) const
{
    // Any name not ending in .json, in any letter case, is written as CSV.
    const bool json = path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
    const QByteArray bytes = json ? toJson(modules) : toCsv(modules);
    QString reason;
    // On failure the reason is logged, and reported through error only when the caller passed one.
    if (!FileWrite::saveWhole(path, bytes, &reason)) {
        KLOG_WARN(Log, "export to %s failed: %s", qUtf8Printable(path), qUtf8Printable(reason));
        if (error)
            *error = tr("The module list could not be written to %1:\n%2")
                         .arg(QDir::toNativeSeparators(path), reason);
        return false;
    }
    return true;
}

QByteArray ModuleScanWindow::toJson(const QList<ModuleInfo> &modules)
{
    QJsonArray array;
    // One object per module, including prgFile, which the table does not show, and the untrimmed
    // description.
    for (const ModuleInfo &m : modules)
        array.append(QJsonObject{{QStringLiteral("category"), m.category},
                                 {QStringLiteral("description"), m.description},
                                 {QStringLiteral("grp"), m.grp},
                                 {QStringLiteral("present"), m.present},
                                 {QStringLiteral("prgFile"), m.prgFile},
                                 {QStringLiteral("variant"), m.variant}});
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

QByteArray ModuleScanWindow::toCsv(const QList<ModuleInfo> &modules)
{
    // Columns follow the table, with Present as Yes or No, plus the PRG file; descriptions are
    // written untrimmed, and csvField quotes any that hold a line break.
    QString out = QStringLiteral("Category,GRP,Variant,Present,Description,PRG\n");
    for (const ModuleInfo &m : modules) {
        const QStringList fields{m.category,    m.grp,
                                 m.variant,     m.present ? QStringLiteral("Yes") : QStringLiteral("No"),
                                 m.description, m.prgFile};
        QStringList quoted;
        for (const QString &f : fields)
            quoted.append(csvField(f));
        out += quoted.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    // The CSV text is encoded as UTF-8.
    return out.toUtf8();
}
