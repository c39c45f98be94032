#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace log4cplus {
class Layout;
}

// Named log categories with their levels, and the default log output.
class RuntimeLogController : public QObject
{
    Q_OBJECT
public:
    enum Level
    {
        Debug = 10000,
        Info = 20000,
        Warn = 30000,
        Error = 40000,
        Off = 60000
    };

    static RuntimeLogController &instance();

    // Configures log4cplus once: from log4cplus.properties in the application directory
    // when it exists, otherwise console plus korvu.log beside the executable. Either way every
    // layout writes each message as one line (korvu::escapeLogMessage).
    void init();
    void applyLevels();
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    void setCategoryLevel(const QString &name, int level);
    int categoryLevel(const QString &name) const { return m_categoryLevels.value(name, Warn); }
    void configureDefaultAppenders();

    // Raises each name of a comma-separated list to DEBUG (the KORVU_DEV_LOGGING value).
    void raiseCategories(const QString &commaSeparated);

    // The path of the log file the default output writes, empty before configureDefaultAppenders.
    QString logFilePath() const { return m_logFilePath; }

    // The default log file in dir: korvu.log, else korvu-<pid>.log; empty when neither can be opened
    // for writing. note receives what went wrong, with the system's reason.
    static QString chooseLogFile(const QString &dir, QString *note);

    // The layout of the default output: the pattern, each message as one line
    // (korvu::escapeLogMessage), each line cut at MaxLineBytes.
    static std::unique_ptr<log4cplus::Layout> defaultLayout();
    // The given layout, writing each message as one line.
    static std::unique_ptr<log4cplus::Layout> escaping(std::unique_ptr<log4cplus::Layout> layout);

    static const QStringList &builtInCategories();
    static constexpr const char *pattern = "%D{%Y-%m-%d %H:%M:%S,%q} [%t] %-5p %c: %m%n";

    // korvu.log is cut at this size and kept as korvu.log.1 ... korvu.log.<backups>.
    static constexpr qint64 DefaultFileCapBytes = 10 * 1024 * 1024;
    static constexpr int DefaultFileBackups = 3;
    // A longer line of the default output is cut and ends in "...": no file passes its cap by more.
    static constexpr qsizetype MaxLineBytes = 8192;
    // Before init (tests); log4cplus raises caps below 200 KiB to that.
    void setFileCap(qint64 bytes, int backups)
    {
        m_fileCapBytes = bytes;
        m_fileBackups = backups;
    }

    // Overrides the folder of korvu.log and log4cplus.properties (tests).
    void setDirectory(const QString &dir) { m_directory = dir; }

private:
    RuntimeLogController();
    QString directory() const;

    QHash<QString, int> m_categoryLevels;
    bool m_enabled = true;
    QString m_directory;
    QString m_logFilePath;
    qint64 m_fileCapBytes = DefaultFileCapBytes;
    int m_fileBackups = DefaultFileBackups;
};
