#pragma once
// The call log: which outside functions a script calls (with the distinct texts of their
// arguments) and which paths it touches. Keeps counts only, with fixed limits, and rewrites one
// text file with a full snapshot at most once per period and on flush. Safe from any thread.
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QString>

class InpaCallRecorder
{
public:
    static constexpr int kMaxArgumentTexts = 256; // per call name
    static constexpr int kMaxPathLines = 4000;
    static constexpr int kMaxCallNames = 4000;
    static constexpr int kMaxTextBytes = 512; // longer texts are cut
    static const QString kOverflow;           // "(...more...)"

    InpaCallRecorder(const QString &logPath, qint32 flushSeconds);

    void recordCall(const QString &name, const QString &arguments, bool handled);
    void recordPath(const QString &requested, const QString &resolved, const QString &outcome);
    void flush();

    qint64 flushPeriodMs() const { return m_flushPeriodMs; }
    // The text a snapshot would hold now.
    QString snapshotText() const;

private:
    struct CallStats
    {
        qint64 total = 0;
        bool handled = false;
        QHash<QString, qint64> arguments;
    };

    void writeSnapshot();
    void maybeSnapshot();
    QString snapshotTextLocked() const;

    const QString m_logPath;
    const qint64 m_flushPeriodMs;
    QElapsedTimer m_sinceSnapshot;
    mutable QMutex m_mutex;
    QHash<QString, CallStats> m_calls;
    QHash<QString, qint64> m_paths;
};
