/*
 * Runs a block-wise memory read. The start button turns the form into a plan of start address,
 * block size and job count, and makeJob builds each job from the argument fields, moving the
 * address on by one block each time. Jobs reach a CRunner on its own thread through the emitRunJob
 * signal, one at a time. onJobFinished logs the results, appends the chosen result's hex text to
 * the dump file and issues the next job. finishRun closes the file, releases the shared EDIABAS
 * session taken for non-simulated runs and enables the button again.
 */
#include "ecuui/jobtool.h"
#include "ui_jobtool.h"

#include "base/klog.h"
#include "jobs/crunner.h"
#include "jobs/ediabassessionclaim.h"
#include "jobs/workerthread.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>

namespace {
constexpr const char *Log = "jobtool";

// The address text: "0x" and at least width upper-case hex digits.
QString addressText(quint64 address, int width)
{
    // Pads with zeros to width and upper-cases only the digits; a longer number is never cut.
    // Example: address 0x1A with width 4 gives "0x001A".
    return QStringLiteral("0x%1").arg(
        QStringLiteral("%1").arg(address, width, 16, QLatin1Char('0')).toUpper());
}
} // namespace

JobTool::JobTool(QWidget *parent, ResultPostProcessor *expressions)
    : QWidget(parent), ui(std::make_unique<Ui::JobTool>())
{
    ui->setupUi(this);
    // Older lines are dropped once the view holds MaxLogLines blocks, so a long run cannot grow it
    // without limit.
    ui->textEdit->document()->setMaximumBlockCount(MaxLogLines);
    registerJobMetaTypes();

    // Created without a parent, as moveToThread below requires; the destructor hands it to
    // retireWorkerThread.
    runner = new CRunner;
    runner->setResultPostProcessor(expressions);
    runner->setPublishing(CRunner::Publishing::StartedEdiabasRuns);
    runnerThread = new QThread;
    // Each call runs on the runner's thread with its own copy of the job.
    connect(this, &JobTool::emitRunJob, runner, [r = runner](const CJob &job, bool waitBusy) {
        CJob copy(job);
        r->runJob(copy, waitBusy);
    });
    // The runner lives on another thread, so this connection is queued and onJobFinished runs on
    // the GUI thread.
    connect(runner, &CRunner::jobFinished, this, &JobTool::onJobFinished);
    // Moved before the thread starts, so the lambda above, whose context is the runner, executes
    // on runnerThread.
    runner->moveToThread(runnerThread);
    runnerThread->start(QThread::InheritPriority);
}

JobTool::~JobTool()
{
    // A job in progress is broken off; jobs not yet handed over are simply dropped.
    runner->requestStop();
    if (m_sharedRun) {
        // The session is shared until the runner's thread has really ended.
        connect(
            runnerThread, &QThread::finished, runnerThread,
            [] { EdiabasSessionClaim::endSharedRun(QStringLiteral("Job Tool")); }, Qt::DirectConnection);
        m_sharedRun = false;
    }
    retireWorkerThread(runnerThread, runner, CloseWaitMs, Log);
    runner = nullptr;
    runnerThread = nullptr;
}

void JobTool::setSimulation(bool simulate)
{
    ui->checkBox->setChecked(simulate);
}

void JobTool::appendLine(const QString &line)
{
    // Plain text: ECU texts are never taken as markup.
    QTextDocument *doc = ui->textEdit->document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    // A new block is started only after existing text, so the log never begins with an empty line.
    if (!doc->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    QScrollBar *bar = ui->textEdit->verticalScrollBar();
    // Keeps the newest line in view.
    bar->setValue(bar->maximum());
}

void JobTool::fail(const QString &message)
{
    KLOG_WARN(Log, "%s", qUtf8Printable(message));
    appendLine(message);
}

void JobTool::on_pushButton_clicked()
{
    // A click during a run is ignored; the button is also disabled while running.
    if (m_running)
        return;
    const QLineEdit *args[] = {ui->arg1LineEdit, ui->arg2LineEdit, ui->arg3LineEdit, ui->arg4LineEdit};
    // Counts filled fields, not their positions: makeJob sends arg1 up to argN for N filled
    // fields.
    m_fieldCount = 0;
    for (const QLineEdit *e : args)
        m_fieldCount += e->text().isEmpty() ? 0 : 1;

    m_amountName = ui->iterationAmountFieldComboBox->currentText();
    m_targetName = ui->iterationTargetCombo->currentText();
    m_resultName = ui->resultFieldLineEdit->text();
    blockCount = ui->iterationCountLineEdit->text().toInt();
    // The combo boxes name a field, e.g. "arg2" finds the line edit "arg2LineEdit"; a name without
    // such a widget gives null, handled below.
    const auto *amountField = findChild<QLineEdit *>(m_amountName + QStringLiteral("LineEdit"));
    const auto *targetField = findChild<QLineEdit *>(m_targetName + QStringLiteral("LineEdit"));
    blockSize = amountField ? amountField->text().toInt() : 0;
    const QString target = targetField ? targetField->text() : QString();
    const bool hexPrefix = target.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    // The hex digits typed set the address width, e.g. "0x00001000" gives 8, so every address
    // keeps its leading zeros.
    m_addressWidth = int(target.size()) - (hexPrefix ? 2 : 0);
    bool ok = false;
    m_startAddress = (hexPrefix ? target.mid(2) : target).toULongLong(&ok, 16);
    // An empty or unparsable target starts at address 0.
    if (!ok)
        m_startAddress = 0;

    // The mode is read from the checked radio button's object name.
    m_totalMode = ui->buttonGroup->checkedButton() &&
                  ui->buttonGroup->checkedButton()->objectName().startsWith(QLatin1String("radTotalLen"));
    m_remainder = 0;
    if (m_totalMode) {
        if (blockSize < 1) {
            fail(tr("Not started: the amount to increment (%1) must be at least 1.").arg(m_amountName));
            return;
        }
        const quint32 total = ui->totalDataLengthEdit->text().toUInt();
        // The block count, plus one for a tail, has to fit the qint32 counters.
        if (total / quint32(blockSize) >= quint32(INT_MAX)) {
            fail(tr("Not started: %1 blocks are too many.").arg(total / quint32(blockSize)));
            return;
        }
        // Example: total 100 with block size 32 gives 3 full blocks, a remainder of 4 and 4 jobs.
        blockCount = qint32(total / quint32(blockSize));
        m_remainder = total % quint32(blockSize);
        // Full blocks, then the tail directly after them when there is one.
        m_jobTotal = blockCount + (m_remainder > 0 ? 1 : 0);
    } else {
        // Counting mode reads blockCount + 1 blocks, indices 0 to blockCount, so 3 gives 4 jobs; a
        // negative count yields none, and INT_MAX yields none because the sum would overflow.
        m_jobTotal = blockCount < 0 || blockCount == INT_MAX ? 0 : blockCount + 1;
    }
    if (m_jobTotal == 0) {
        fail(tr("Not started: there is nothing to read."));
        return;
    }

    const bool simulate = ui->checkBox->isChecked();
    QString busy;
    // Simulated runs skip the session claim; a refused claim leaves its reason in busy.
    if (!simulate && !EdiabasSessionClaim::beginSharedRun(QStringLiteral("Job Tool"), &busy)) {
        fail(tr("Not started: %1.").arg(busy));
        return;
    }
    m_sharedRun = !simulate;

    // A dump of an earlier run started in the same second is never overwritten.
    const QDateTime now = QDateTime::currentDateTime();
    const QString base = ui->logFilePrefix->text() + now.toString(QStringLiteral("yyyy-MM-dd")) +
                         QLatin1Char('-') + now.toString(QStringLiteral("HHmmss"));
    logFileName = base + QStringLiteral(".txt");
    // Tries the suffixes -2, -3 and so on, up to -999, until a name is free.
    for (int n = 2; QFileInfo::exists(logFileName) && n < 1000; ++n)
        logFileName = base + QStringLiteral("-%1.txt").arg(n);
    // The QFile is reused across runs, so it is closed before it takes the new name.
    logFile.close();
    logFile.setFileName(logFileName);
    if (!logFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(tr("Not started: the dump file %1 cannot be written (%2).")
                 .arg(QFileInfo(logFileName).absoluteFilePath(), logFile.errorString()));
        // The session claimed above is released, as no run follows.
        if (m_sharedRun)
            EdiabasSessionClaim::endSharedRun(QStringLiteral("Job Tool"));
        m_sharedRun = false;
        return;
    }

    // Where the dump goes: the working folder, named in full.
    appendLine(tr("Writing the dump to %1")
                   .arg(QDir::toNativeSeparators(QFileInfo(logFileName).absoluteFilePath())));
    runner->setSimulation(simulate);
    // Counters and stop state are reset per run, since onJobFinished reads all of them.
    finishedCount = 0;
    issuedCount = 0;
    m_blocksWritten = 0;
    m_writing = true;
    m_stopReason.clear();
    m_running = true;
    ui->pushButton->setEnabled(false);
    KLOG_INFO(Log, "start: %d jobs into %s", m_jobTotal, qUtf8Printable(logFileName));
    // Only the first job is sent here; onJobFinished issues each following one.
    issueNext();
}

CJob JobTool::makeJob(int index, QString &addressArg, qint64 &askedDigits) const
{
    // Only total mode has a tail, at the index just past the full blocks.
    const bool tail = m_totalMode && index == blockCount;
    // Example: start 0x1000, block size 32 and index 2 give 0x1040, printed at the stored width.
    addressArg = addressText(m_startAddress + quint64(qint64(index) * blockSize), m_addressWidth);
    // Two hex digits per byte: the tail asks for the remainder, every other block for the full
    // block size.
    askedDigits = 2 * qint64(tail ? qint64(m_remainder) : qint64(blockSize));
    QStringList values;
    // The target field gets the block's address and, on the tail, the amount field gets the
    // remainder; other fields are sent as typed.
    for (int j = 1; j <= m_fieldCount; ++j) {
        const QString name = QStringLiteral("arg%1").arg(j);
        if (name == m_targetName)
            values << addressArg;
        else if (tail && name == m_amountName)
            values << QString::number(m_remainder);
        else
            values << findChild<QLineEdit *>(name + QStringLiteral("LineEdit"))->text();
    }
    CJob job;
    job.ecu = ui->eCULineEdit->text().toUtf8();
    job.jobName = ui->jobLineEdit->text().toUtf8();
    // Example: arg1 "0x1000" and arg2 "32" give the argument "0x1000;32".
    job.argument = values.join(QLatin1Char(';')).toUtf8();
    return job;
}

void JobTool::issueNext()
{
    // The address and digit count are kept in members for onJobFinished; with one job out at a
    // time they belong to the job that reports back.
    const CJob job = makeJob(issuedCount, m_currentAddress, m_currentAsked);
    ++issuedCount;
    emit emitRunJob(job, true);
}

void JobTool::onJobFinished(const CJob &job, int)
{
    // A report arriving outside a run changes nothing.
    if (!m_running)
        return;
    ++finishedCount;
    appendLine(QStringLiteral("-----------------------------"));
    appendLine(QStringLiteral("finished job with arg: ") + QString::fromUtf8(job.argument) +
               QStringLiteral(",err:") + QString::fromUtf8(job.errorText));
    const CJobResult *data = nullptr;
    for (const CJobResult &r : job.results) {
        const QString name = QString::fromUtf8(r.name);
        appendLine(QStringLiteral("result:") + name + QLatin1Char(':') + r.valueText);
        // The first result with the chosen name is taken as the block's data.
        if (!data && name == m_resultName)
            data = &r;
    }

    if (m_writing) {
        const QString block = tr("block %1 at %2").arg(finishedCount).arg(m_currentAddress);
        if (!data) {
            // Writing on would shift every later block to a wrong offset.
            m_writing = false;
            m_stopReason = tr("%1 has no result \"%2\"").arg(block, m_resultName);
            fail(tr("Dump stopped: %1; the file holds the %2 blocks before it.")
                     .arg(m_stopReason)
                     .arg(m_blocksWritten));
        } else {
            // At most two digits per byte of block size are written; any more are cut off.
            const QByteArray text = data->valueText.left(2 * qMax(0, blockSize)).toLatin1();
            // Flushing each block leaves every block written so far on disk if the run stops.
            if (logFile.write(text) != text.size() || !logFile.flush()) {
                m_writing = false;
                m_stopReason = tr("writing %1 failed (%2)").arg(block, logFile.errorString());
                fail(tr("Dump stopped: %1.").arg(m_stopReason));
            } else {
                ++m_blocksWritten;
                // A short or long block is still written and counted; the mismatch is only
                // reported.
                if (text.size() < m_currentAsked)
                    fail(tr("%1 is short: %2 of %3 hex digits.")
                             .arg(block)
                             .arg(text.size())
                             .arg(m_currentAsked));
                else if (text.size() > m_currentAsked)
                    fail(tr("%1 is longer than asked: %2 of %3 hex digits.")
                             .arg(block)
                             .arg(text.size())
                             .arg(m_currentAsked));
            }
        }
    }

    // After a gap the later blocks could not be placed: the run ends, and with it the hold on the
    // EDIABAS session.
    if (m_writing && issuedCount < m_jobTotal)
        issueNext();
    else
        finishRun();
}

void JobTool::finishRun()
{
    logFile.close();
    // A stop reason means the file ends before the planned number of blocks.
    if (!m_stopReason.isEmpty())
        appendLine(tr("The dump %1 is incomplete: %2 of %3 blocks.")
                       .arg(logFileName)
                       .arg(m_blocksWritten)
                       .arg(m_jobTotal));
    appendLine(QStringLiteral("file closed"));
    KLOG_INFO(Log, "run done: %d of %d blocks in %s", m_blocksWritten, m_jobTotal,
              qUtf8Printable(logFileName));
    m_running = false;
    // Released only when the start took the claim, that is on a non-simulated run.
    if (m_sharedRun)
        EdiabasSessionClaim::endSharedRun(QStringLiteral("Job Tool"));
    m_sharedRun = false;
    ui->pushButton->setEnabled(true);
}
