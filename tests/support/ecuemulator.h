#pragma once
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <thread>

class PtyPair;

// Plays an ECU behind the diagnostic cable on the emulator end of a pty pair, on a thread of its
// own: it records every request, echoes it as the cable does and answers from a script.
class EcuEmulator
{
public:
    struct Answer
    {
        enum Kind
        {
            Reply,  // echo, then the reply after delayMs
            Silent, // echo only: the ECU does not answer
            Stream, // echo, then a stream of bytes far beyond any reply's length
            HangUp, // echo, then the line goes away
        };
        Kind kind = Reply;
        QByteArray reply;
        int delayMs = 0;
        // What the cable sends back instead of the request (null: the request itself).
        QByteArray echo;
    };

    explicit EcuEmulator(PtyPair &pair);
    ~EcuEmulator();
    EcuEmulator(const EcuEmulator &) = delete;
    EcuEmulator &operator=(const EcuEmulator &) = delete;

    // Answers for the next requests in order; the last one repeats.
    void setAnswers(const QList<Answer> &answers);
    static Answer reply(const QByteArray &bytes, int delayMs = 0);
    static Answer of(Answer::Kind kind);

    QList<QByteArray> requests() const;
    // True once no answer is being sent (a stream has run out), within timeoutMs.
    bool waitIdle(int timeoutMs) const;
    void clearRequests();

private:
    void run();
    Answer nextAnswer();

    PtyPair &m_pair;
    mutable QMutex m_mutex;
    QList<Answer> m_answers;
    QList<QByteArray> m_requests;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_busy{false};
    std::thread m_thread;
};
