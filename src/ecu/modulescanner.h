#pragma once
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

class QRunnerThread;
class QThread;

// One scanned module (group file) and what answered on it.
struct ModuleInfo
{
    QString grp;         // group file name, upper case, without ".grp"
    QString variant;     // VARIANTE, trimmed; empty when none was read
    QString prgFile;     // variant in lower case + ".prg" when that file is in the ECU folder
    QString description; // first info line of that file (with its line feed)
    QString category;
    bool present = false;
    QString error; // why an absent module is absent
};
Q_DECLARE_METATYPE(ModuleInfo)

class ModuleScanWorker;

// Asks every group file of the ECU folder for its VARIANTE on a thread of its own, holding the
// EDIABAS session claim (runner paused and released) for the whole scan. Lives on the GUI thread;
// its destructor never blocks long: a scan still polling breaks off and ends by itself.
class ModuleScanner : public QObject
{
    Q_OBJECT
public:
    // runner may be null (tests, shut-down): then nothing is paused.
    explicit ModuleScanner(QObject *parent = nullptr, QRunnerThread *runner = nullptr);
    ~ModuleScanner() override;

    // Queues a scan; false while one runs.
    bool startScan();
    void cancel();
    bool isRunning() const;

    // Group names of the ECU folder ("*.grp" in any case), upper case, sorted.
    static QStringList discoverGrpFiles();
    static QString categoryForGroup(const QString &group);
    // The present modules as the compact JSON array of [modulescan] discovered; false when the
    // settings file could not be written.
    static bool saveDiscoveredModules(const QList<ModuleInfo> &modules);

signals:
    void scanStarted(int totalModules);
    void progress(int current, int total, QString grpName, QString status);
    void moduleFound(ModuleInfo info);
    void scanFinished(int modulesFound, int totalScanned, bool cancelled);
    // The scan could not start (EDIABAS busy or not to be opened); no scanFinished follows.
    void scanRefused(QString reason);
    // The found modules could not be stored in the settings file.
    void saveFailed(QString reason);

private:
    QThread *scanThread = nullptr;
    ModuleScanWorker *m_worker = nullptr;
};

// The scan itself, on the scanner's thread.
class ModuleScanWorker : public QObject
{
    Q_OBJECT
public:
    explicit ModuleScanWorker(QRunnerThread *runner) : m_runner(runner) {}

    // One job; true when a non-empty VARIANTE was read, else error says why.
    bool execApiJob(const QString &grp, const QString &job, const QString &params, QString &variant,
                    QString &error);

    std::atomic<bool> running{false};
    std::atomic<bool> cancelRequested{false};

signals:
    void scanStarted(int totalModules);
    void progress(int current, int total, QString grpName, QString status);
    void moduleFound(ModuleInfo info);
    void scanFinished(int modulesFound, int totalScanned, bool cancelled);
    void scanRefused(QString reason);
    void saveFailed(QString reason);

public slots:
    void doScan();

private:
    bool stopRequested() const;
    // Keeps each group once, with its latest result.
    void remember(const ModuleInfo &info);

    QRunnerThread *m_runner = nullptr;
    // Every group scanned by this scanner, latest result each, in first-seen order.
    QList<ModuleInfo> modules;
};
