#pragma once
#include <QString>
#include <QWidget>

#include <memory>

class EcuDetectWorker;
class QRunnerThread;
class QThread;

namespace Ui {
class EcuDetectWindow;
}

// "Detect Ecu": runs a detection on a thread of its own and shows its steps and the found ECU.
class EcuDetectWindow : public QWidget
{
    Q_OBJECT
public:
    // runner: the job runner, paused while a detection holds the EDIABAS session; may be null.
    explicit EcuDetectWindow(QWidget *parent = nullptr, QRunnerThread *runner = nullptr);
    ~EcuDetectWindow() override;

    void startDetection();
    // Asks a running detection to stop and waits up to waitMs; one still running ends on its own.
    void cleanupDetectionThread(int waitMs = 200);

signals:
    void ecuDetected(QString ecu);

private slots:
    void on_detectButton_clicked();
    void onDetectStarted();
    void onDetectProgress(QString message);
    void onDetectFinished(QString ecu);
    void onDetectFailed();
    void onDetectThreadFinished();

private:
    std::unique_ptr<Ui::EcuDetectWindow> ui;
    QThread *detectionThread = nullptr;
    EcuDetectWorker *detectionWorker = nullptr;
    QRunnerThread *m_runner = nullptr;
};
