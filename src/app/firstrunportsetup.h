#pragma once
#include <QObject>
#include <QString>

#include <functional>

class QWidget;

// The diagnostic cable's port on the first run (and at each start while EdiabasLib has no
// ObdComPort): searched on the pool, stored in group "serial", and written into the EDIABAS files
// only after the user's Yes; a No is kept.
class FirstRunPortSetup : public QObject
{
    Q_OBJECT
public:
    // window: parent of the question; may be null.
    explicit FirstRunPortSetup(QWidget *window, QObject *parent = nullptr);

    // Answers the question about writing a detected port into the EDIABAS files instead of asking the
    // user (tests); gets the question text, returns Yes (true) or No. Empty: ask.
    using ConfigWriteAnswer = std::function<bool(const QString &question)>;
    static void setConfigWriteAnswerHook(const ConfigWriteAnswer &hook);

    // Starts the search when it is due; the answer arrives later on this thread.
    void maybeAutoDetectPortOnFirstRun();

signals:
    // The search has ended; port is empty when none was clear.
    void detectionFinished(const QString &port);
    // The question about writing the detected port into the EDIABAS files was answered (or skipped).
    void configPortWriteSettled(bool written);
    // A message for the status line (timeout in ms).
    void statusMessage(const QString &text, int timeoutMs);

private:
    void applyDetectedPort(const QString &port);
    void offerConfigPortWrites(const QString &port);

    QWidget *m_window = nullptr;
};
