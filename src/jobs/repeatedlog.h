#pragma once
#include <QByteArray>
#include <QElapsedTimer>

// One error line per failure, not one per run: the first occurrence of a message is logged, its
// repeats are only counted and summarised ("... repeated N times") when the message changes,
// when the failure ends (flush) and at most once a minute while it goes on. Not thread-safe:
// one instance per thread that logs through it.
class RepeatedLog
{
public:
    explicit RepeatedLog(const char *category, qint64 summaryIntervalMs = 60000);
    ~RepeatedLog();
    RepeatedLog(const RepeatedLog &) = delete;
    RepeatedLog &operator=(const RepeatedLog &) = delete;

    // Logs the message at ERROR (WARN) unless it is the one logged last; its summary line takes
    // the same level.
    void error(const QByteArray &message);
    void warn(const QByteArray &message);
    // Summarises pending repeats and forgets the message: its next occurrence is logged again.
    void flush();

    // Repeats counted since the message was last written.
    qint64 pendingRepeats() const { return m_repeats; }

private:
    void log(int level, const QByteArray &message);
    void summarise();

    const char *m_category;
    const qint64 m_summaryIntervalMs;
    QByteArray m_message;
    int m_level = 0;
    qint64 m_repeats = 0;
    QElapsedTimer m_lastLine;
};
