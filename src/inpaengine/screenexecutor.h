#pragma once
// Runs one screen of a script: its main block once, then passes of the per-cycle block and every
// LINE (four rows apart) with its sub-items; a cyclic screen repeats the pass 200 ms after the
// previous one ended. Engine thread only; its timers die with it.
#include <QObject>
#include <QString>

struct IpoScreen;

namespace Inpa {

class ExecutionContext;
class VM;
struct FunctionBlock;

class ScreenExecutor : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPeriodMs = 200;

    ScreenExecutor(const IpoScreen *screen, VM *vm, ExecutionContext *context, QObject *parent = nullptr);

    void start(bool cyclic);
    // A pass under way ends at its next check; no further pass starts.
    void stop() { m_running = false; }
    void runCycle();

    bool isRunning() const { return m_running; }
    bool isCyclic() const { return m_cyclic; }
    bool mainDone() const { return m_mainDone; }
    int periodMs = kPeriodMs;

signals:
    void cycleComplete();
    void error(const QString &message);

private:
    // Runs a block that has instructions; false when the executor was stopped meanwhile.
    bool run(const FunctionBlock &block);

    const IpoScreen *m_screen;
    VM *m_vm;
    ExecutionContext *m_context;
    bool m_running = false;
    bool m_cyclic = false;
    bool m_mainDone = false;
};

} // namespace Inpa
