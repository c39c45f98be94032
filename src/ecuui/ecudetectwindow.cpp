/*
 * Runs one ECU detection at a time on a new QThread and shows its progress lines as plain text and
 * the found ECU in a label. startDetection first retires any earlier thread and worker pair, then
 * moves a new worker onto a new thread whose started signal calls detect. The worker's signals
 * reach the window's slots across the thread boundary. The worker's finished signal re-enables the
 * button and retires the pair through cleanupDetectionThread, which resets both pointers together,
 * so a second call finds nothing to do.
 */
#include "ecuui/ecudetectwindow.h"
#include "ediabas/ediabasapi.h"
#include "ui_ecudetectwindow.h"

#include "base/klog.h"
#include "ecu/ecudetectworker.h"
#include "jobs/workerthread.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

namespace {
constexpr const char *Log = "ecudetectwindow";
// A finished detection's thread only has to leave its event loop.
constexpr int FinishedThreadWaitMs = 5000;

// A new line of plain text: EDIABAS texts are shown as they are, never read as markup or entities.
void appendPlain(QTextEdit *edit, const QString &line)
{
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    // A new block is started only after existing text, so the first line does not sit below an
    // empty paragraph.
    if (!edit->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    edit->ensureCursorVisible();
}
} // namespace

EcuDetectWindow::EcuDetectWindow(QWidget *parent, QRunnerThread *runner)
    : QWidget(parent), ui(std::make_unique<Ui::EcuDetectWindow>()), m_runner(runner)
{
    ui->setupUi(this);
}

EcuDetectWindow::~EcuDetectWindow()
{
    // Returns at once: a detection still polling breaks its job off and ends by itself.
    cleanupDetectionThread();
}

void EcuDetectWindow::on_detectButton_clicked()
{
    startDetection();
}

void EcuDetectWindow::startDetection()
{
    KLOG_DEBUG(Log, "startDetection");
    // The two pointers are overwritten below, so an earlier pair is handed to retireWorkerThread
    // first, waiting at most FinishedThreadWaitMs.
    cleanupDetectionThread(FinishedThreadWaitMs);
    ui->textEdit->clear();
    ui->lblECU->setText(QString());
    // The button stays disabled until onDetectThreadFinished, which keeps a second detection from
    // starting over a running one.
    ui->detectButton->setEnabled(false);

    detectionThread = new QThread;
    detectionWorker = new EcuDetectWorker(m_runner);
    detectionWorker->moveToThread(detectionThread);
    // All connections are made before start(), so detect and the first worker signals cannot fire
    // before anyone listens.
    connect(detectionThread, &QThread::started, detectionWorker, &EcuDetectWorker::detect);
    connect(detectionWorker, &EcuDetectWorker::started, this, &EcuDetectWindow::onDetectStarted);
    connect(detectionWorker, &EcuDetectWorker::progress, this, &EcuDetectWindow::onDetectProgress);
    connect(detectionWorker, &EcuDetectWorker::ecuDetected, this, &EcuDetectWindow::onDetectFinished);
    connect(detectionWorker, &EcuDetectWorker::detectionFailed, this, &EcuDetectWindow::onDetectFailed);
    connect(detectionWorker, &EcuDetectWorker::finished, this, &EcuDetectWindow::onDetectThreadFinished);
    detectionThread->start(QThread::InheritPriority);
}

void EcuDetectWindow::cleanupDetectionThread(int waitMs)
{
    KLOG_DEBUG(Log, "cleanupDetectionThread");
    // Nothing to retire, for example when the window closes before any detection ran.
    if (!detectionThread && !detectionWorker)
        return;
    retireWorkerThread(detectionThread, detectionWorker, waitMs, Log);
    // Both are forgotten after retiring, so a later call, including the one in the destructor,
    // returns at once.
    detectionThread = nullptr;
    detectionWorker = nullptr;
}

void EcuDetectWindow::onDetectStarted()
{
    KLOG_DEBUG(Log, "onDetectStarted");
    appendPlain(ui->textEdit, QStringLiteral("Detection started..."));
}

void EcuDetectWindow::onDetectProgress(QString message)
{
    KLOG_DEBUG(Log, "progress: %s", qUtf8Printable(message));
    appendPlain(ui->textEdit, message);
}

void EcuDetectWindow::onDetectFinished(QString ecu)
{
    KLOG_DEBUG(Log, "detected: %s", qUtf8Printable(ecu));
    ui->lblECU->setText(ecu);
    appendPlain(ui->textEdit, QStringLiteral("Detected: ") + ecu);
    // Passes the name on to listeners outside this window after the label and log show it.
    emit ecuDetected(ecu);
}

void EcuDetectWindow::onDetectFailed()
{
    KLOG_DEBUG(Log, "detection failed");
    appendPlain(ui->textEdit, QString::fromUtf8("Detection failed \u2014 no ECU found."));
    // Simulation mode: nothing could have answered.
    if (!EdiabasApi::isLoaded())
        appendPlain(ui->textEdit, QStringLiteral("Detecting an ECU needs an EDIABAS installation: no EDIABAS "
                                                 "API library is loaded (simulation mode). Choose one under "
                                                 "Tools, Settings..., EDIABAS."));
}

void EcuDetectWindow::onDetectThreadFinished()
{
    KLOG_DEBUG(Log, "thread finished");
    ui->detectButton->setEnabled(true);
    // Runs on the worker's own finished signal, so the thread is already on its way out and the
    // bounded wait is short.
    cleanupDetectionThread(FinishedThreadWaitMs);
}
