#pragma once
#include "ptypair.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QThread>
#include <atomic>

// A device on the emulator end of a pty pair that answers request bytes from a script, on a
// thread of its own, and records every byte it received.
class PtyResponder : public QThread
{
public:
    struct Answer
    {
        // Written one after the other, gapMs apart; none is silence.
        QList<QByteArray> parts;
        int delayMs = 0;
        int gapMs = 0;
    };

    explicit PtyResponder(PtyPair &pty) : m_pty(pty) {}
    ~PtyResponder() override { finish(); }

    // The next request of this byte gets this answer (answers queue up per byte).
    void script(char request, const Answer &answer);
    // Requests of this byte whose queue is empty get this answer.
    void setDefault(char request, const Answer &answer);
    QByteArray received() const;
    // Ends the thread (and waits for it).
    void finish();

protected:
    void run() override;

private:
    PtyPair &m_pty;
    mutable QMutex m_mutex;
    QHash<char, QList<Answer>> m_queues;
    QHash<char, Answer> m_defaults;
    QByteArray m_received;
    std::atomic<bool> m_stop{false};
};
