#pragma once
#include <QObject>
#include <QProcess>
#include <QStringList>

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

    QProcess *m_process = nullptr;
    QStringList m_queue;
    bool m_busy = false;
    bool m_failed = false;
};
