/*
 * Plays a scripted device on its own thread: run polls the pty every 20 ms and, for each byte
 * received, logs it and takes the next queued answer or the byte's default, then writes that
 * answer's parts. Scripts and the log are shared under the mutex; finish stops the loop through an
 * atomic flag.
 */
#include "ptyresponder.h"

void PtyResponder::script(char request, const Answer &answer)
{
    QMutexLocker lock(&m_mutex);
    m_queues[request].append(answer);
}

void PtyResponder::setDefault(char request, const Answer &answer)
{
    QMutexLocker lock(&m_mutex);
    m_defaults[request] = answer;
}

QByteArray PtyResponder::received() const
{
    QMutexLocker lock(&m_mutex);
    return m_received;
}

void PtyResponder::finish()
{
    m_stop = true;
    wait();
}

void PtyResponder::run()
{
    while (!m_stop) {
        const QByteArray got = m_pty.read(20);
        for (const char request : got) {
            Answer answer;
            {
                QMutexLocker lock(&m_mutex);
                m_received.append(request);
                QList<Answer> &queue = m_queues[request];
                if (!queue.isEmpty())
                    answer = queue.takeFirst();
                else
                    answer = m_defaults.value(request);
            }
            if (answer.delayMs > 0)
                QThread::msleep(ulong(answer.delayMs));
            for (int i = 0; i < answer.parts.size() && !m_stop; ++i) {
                if (i > 0 && answer.gapMs > 0)
                    QThread::msleep(ulong(answer.gapMs));
                m_pty.write(answer.parts[i]);
            }
        }
    }
}
