/*
 * Runs the emulated ECU on a std::thread started in the constructor. run() reads requests from the
 * pty pair, records them, echoes them and answers with whatever nextAnswer() picks, while the test
 * thread sets answers and reads requests under m_mutex. m_stop and m_busy are atomics read without
 * the lock, and the destructor sets m_stop and joins.
 */
#include "ecuemulator.h"

#include "ptypair.h"

#include <QElapsedTimer>
#include <QThread>

EcuEmulator::EcuEmulator(PtyPair &pair) : m_pair(pair)
{
    m_thread = std::thread([this] { run(); });
}

EcuEmulator::~EcuEmulator()
{
    m_stop = true;
    m_thread.join();
}

EcuEmulator::Answer EcuEmulator::reply(const QByteArray &bytes, int delayMs)
{
    Answer a;
    a.reply = bytes;
    a.delayMs = delayMs;
    return a;
}

EcuEmulator::Answer EcuEmulator::of(Answer::Kind kind)
{
    Answer a;
    a.kind = kind;
    return a;
}

void EcuEmulator::setAnswers(const QList<Answer> &answers)
{
    QMutexLocker lock(&m_mutex);
    m_answers = answers;
}

QList<QByteArray> EcuEmulator::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

bool EcuEmulator::waitIdle(int timeoutMs) const
{
    QElapsedTimer waited;
    waited.start();
    // Polls every 5 ms and returns true at once when no request is being handled, including before
    // any request has arrived.
    while (m_busy && waited.elapsed() < timeoutMs)
        QThread::msleep(5);
    return !m_busy;
}

void EcuEmulator::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

EcuEmulator::Answer EcuEmulator::nextAnswer()
{
    QMutexLocker lock(&m_mutex);
    if (m_answers.isEmpty())
        return of(Answer::Silent);
    // Takes answers off the front only while more than one remain: the script [A, B] answers A, B,
    // B, B and so on, and an empty script means Silent.
    return m_answers.size() > 1 ? m_answers.takeFirst() : m_answers.first();
}

void EcuEmulator::run()
{
    // An empty read goes round the loop again, so m_stop is checked between reads and the
    // destructor's join can finish.
    while (!m_stop) {
        QByteArray request = m_pair.read(20);
        if (request.isEmpty())
            continue;
        // A request comes in one write; take what follows within a few milliseconds too.
        for (QByteArray more = m_pair.read(5); !more.isEmpty(); more = m_pair.read(5))
            request += more;
        m_busy = true;
        {
            QMutexLocker lock(&m_mutex);
            m_requests.append(request);
        }
        const Answer answer = nextAnswer();
        m_pair.write(answer.echo.isNull() ? request : answer.echo);
        switch (answer.kind) {
        case Answer::Reply:
            if (answer.delayMs > 0)
                QThread::msleep(answer.delayMs);
            m_pair.write(answer.reply);
            break;
        case Answer::Silent:
            break;
        case Answer::Stream:
            // Far more than the longest reply, then quiet: the test goes on with the next request.
            for (int i = 0; i < 64 && !m_stop; ++i) {
                m_pair.write(QByteArray(32, '\x55'));
                QThread::msleep(1);
            }
            break;
        // Leaves run() for good, so no later request is read or answered and the destructor's join
        // returns at once.
        case Answer::HangUp:
            m_pair.hangUp();
            m_busy = false;
            return;
        }
        m_busy = false;
    }
}
