#pragma once
#include <QObject>
#include <QProcess>
#include <QStringList>

class QTimer;

// Converts the translation tables: .txt -> .po (our own converter), .po -> .qm (Qt's lconvert).
class TranslationManagerService : public QObject
{
    Q_OBJECT
public:
    explicit TranslationManagerService(QObject *parent = nullptr);
    ~TranslationManagerService() override;

    bool convertTxtToPo();
    QString iniFilePath() const;
    QString translationsDir() const;
    QString currentLocale() const;
    void setLocale(const QString &locale);
    QString qtBinDir() const;
    void setQtBinDir(const QString &dir);
    QString lconvertPath() const;
    bool lconvertExists() const;
    QStringList poFiles() const;
    QStringList qmFiles() const;
    QStringList availableLocales() const;
    bool isBusy() const { return m_busy; }

    static QString toolFileName();
    static QString defaultQtBinDir();
    // The bin folder of the Qt installation the program runs on.
    static QString qtInstallBinDir();

    // How long one lconvert run may take for a catalogue of this size before it is stopped and
    // the file reported as failed (lconvert can loop for ever on a damaged catalogue).
    int lconvertTimeLimitMs(qint64 catalogueBytes) const;
    void setMinimumTimeLimitMs(int ms) { m_minimumTimeLimitMs = ms; }

signals:
    void logLine(const QString &line);
    void started();
    void finished(bool ok);
    void progressChanged(int current, int total);

public slots:
    void runTxtToPo();
    void runPoToQm();
    void regenerateAll();
    void cancel();

private slots:
    void onProcStdout();
    void onProcStderr();
    void onProcFinished(int exitCode, QProcess::ExitStatus status);

private:
    void startQueue();
    void convertNext();
    void forwardOutput(QProcess::ProcessChannel channel);
    void onTimeLimit();

    QProcess *m_process = nullptr;
    QTimer *m_timeLimit = nullptr;
    QString m_currentFile;
    int m_minimumTimeLimitMs = 10000;
    bool m_timedOut = false;
    QStringList m_queue;
    bool m_busy = false;
    bool m_failed = false;
};
