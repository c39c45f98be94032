#pragma once
// The process's INPA EDIABAS session in Real mode. An INPA window's runner thread takes the
// EDIABAS session claim (holder "INPA Engine") at its first Real-mode start, before the script
// runs, keeps it across scripts, stops and mode switches, and gives it back after
// closeRealSessionIfOpen when the thread ends. The session itself opens at the script's first
// init request and stays open until then; INPAapiEnd/INP1apiEnd never end it.
//
// The two flags (session open, re-initialisation needed) are process-wide atomics.
#include <QString>

#include <memory>

class EdiabasSessionClaim;
class QRunnerThread;

class InpaRealSession
{
public:
    static const QString HolderName; // "INPA Engine"

    // runner: the job runner to pause while the claim is held (none in tests).
    explicit InpaRealSession(QRunnerThread *runner = nullptr);
    // Gives everything back (release()); on the thread that acquired.
    ~InpaRealSession();
    InpaRealSession(const InpaRealSession &) = delete;
    InpaRealSession &operator=(const InpaRealSession &) = delete;

    // INPA runner thread, never the GUI thread: takes the claim unless already held. On refusal
    // false with status "INPA EDIABAS busy: <holder>": no script may start then.
    bool acquire(QString *status = nullptr);
    bool isHeld() const;
    // INPA runner thread, when it ends: closes the session if open, then gives the claim back
    // (the runner resumes if it was polling).
    void release();

    // INPA runner thread: opens the session, reuses it, or recycles it after breakEdiabas.
    // True when a session is open afterwards.
    static bool ensureRealSession();
    // INPA runner thread at its end: ends the session if open.
    static void closeRealSessionIfOpen();
    // Any thread (the GUI's stop watchdog): aborts the EDIABAS call in progress without waiting
    // for it and marks the session for re-initialisation.
    static void breakEdiabas();

    static bool isOpen();
    static bool reinitPending();

private:
    QRunnerThread *m_runner = nullptr;
    std::unique_ptr<EdiabasSessionClaim> m_claim;
};
