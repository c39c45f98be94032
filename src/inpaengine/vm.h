#pragma once
// The stack machine that runs a loaded INPA script: loads and stores by scope, references,
// operators, jumps on the condition flag, user calls with frames, system functions (host
// overrides first) and simulated library calls. Lives on the engine's thread; only
// cancelRequested is written from another thread.
//
// A hostile program ends with a VM error instead of exhausting the machine: the value stack,
// the call markers, the call depth, nested runs and operator texts are capped, and an optional
// step budget bounds a run. After a failure or a cancel the run's frames, markers and stack go
// back to where they were when the run began. The bytes a run holds (stack, globals, texts,
// lists, buffers) are counted against one limit per VM: beyond it the run ends with
// "Memory limit exceeded".
#include "inpaengine/calle.h"
#include "inpaengine/executioncontext.h"
#include "inpaengine/ipoprogram.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <QTextStream>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class InpaCallRecorder;
class QThread;

namespace Inpa {

class INpaHostImports;
class InternalCall;
class InputBoxes;
class JobResultCollector;
class ScriptTimers;
class UIProvider;
class VM;

struct CallFrame
{
    const FunctionBlock *block = nullptr; // the caller's
    quint64 returnPosition = 0;
    size_t markerDepth = 0; // markers when the callee began, its own call marker included
};

// The one text file a script has open.
struct ScriptFile
{
    std::unique_ptr<QFile> file;
    std::unique_ptr<QTextStream> stream; // destroyed before the file
    QString mode;
};

using SystemFunctionOverride = std::function<void(ExecutionContext &, VM &)>;

class VM : public QObject
{
    Q_OBJECT

public:
    static constexpr size_t kMaxStackValues = 1000000; // values, and call markers
    static constexpr size_t kMaxCallDepth = 10000;
    static constexpr int kMaxNestedRuns = 64;
    static constexpr qsizetype kMaxTextBytes = 1024 * 1024; // operator results
    // Structure buffers and string lists of one VM: beyond these the run ends with a VM error.
    static constexpr qint64 kMaxBufferBytes = 16 * 1024 * 1024; // all buffers together
    static constexpr size_t kMaxBuffers = 65536;
    static constexpr qsizetype kMaxListEntries = 65536; // of one list
    static constexpr size_t kMaxStringLists = 4096;
    static constexpr qint64 kMaxStringListBytes = 64 * 1024 * 1024; // all lists, entries included
    static constexpr int kViewLines = 27;
    static constexpr qint64 kDefaultMemoryLimit = 256 * 1024 * 1024;

    // program and ui stay the caller's and must outlive the VM.
    VM(const IpoProgram *program, UIProvider *ui, QObject *parent = nullptr);
    ~VM() override;

    void start();
    void execute(const FunctionBlock *block, ExecutionContext &context);
    void registerSystemFunction(quint8 id, SystemFunctionOverride handler);
    void setScreen(int handle, bool cyclic);
    void setMenu(int handle);

    // 0: no budget. Counted over a run and the runs nested in it.
    void setStepBudget(quint64 steps) { m_stepBudget = steps; }
    // Bytes a run may hold (at least 1 MiB); checked whenever the texts made since the last count
    // reach a sixteenth of it, so a run holds at most the limit plus that much before it ends.
    void setMemoryLimit(qint64 bytes);
    qint64 memoryLimit() const { return m_memoryLimit; }
    qint64 memoryCheckInterval() const { return m_memoryInterval; }
    // The bytes the VM holds now: values, distinct texts, markers, frames, lists and buffers.
    qint64 heldBytes() const;
    // The largest count taken during runs (the checks' own figure).
    qint64 peakHeldBytes() const { return m_peakHeld; }

    // Called on the engine's thread about every slice of a long run (to publish the screen and
    // see a stop request); it must not run script blocks: execute() refuses while it runs.
    void setSliceHook(std::function<void()> hook, qint64 sliceMs = 20);
    // DEBUG is on for "inpaengine" in the current run (read once when the outermost run began).
    bool traceEnabled() const { return m_trace; }

    void executeInstruction(const Instruction &instruction, ExecutionContext &context);
    void opOperator(quint8 code, ExecutionContext &context);
    void opCall(quint8 subCode, quint16 operand, ExecutionContext &context);
    void opCallE(quint16 operand, ExecutionContext &context);
    void doReturn(ExecutionContext &context);
    void opLogTable(quint16 operand, ExecutionContext &context);
    void callSystemFunction(quint8 id, ExecutionContext &context);
    void handleInternalFunction(quint8 id, ExecutionContext &context);

    qint32 createBuffer(qint32 size);
    quint8 bufferByte(qint32 handle, qint32 position) const;
    quint16 bufferWord(qint32 handle, qint32 position) const;
    quint32 bufferDword(qint32 handle, qint32 position) const;
    QByteArray bufferText(qint32 handle, qint32 position, qint32 maxLength) const;
    void setBufferByte(qint32 handle, qint32 position, qint32 value);
    void setBufferWord(qint32 handle, qint32 position, qint32 value);
    void setBufferDword(qint32 handle, qint32 position, qint32 value);
    void setBufferText(qint32 handle, qint32 position, const QByteArray &text);

    const IpoProgram *program;
    UIProvider *uiProvider;
    quint64 programCounter = 0;
    const FunctionBlock *currentBlock = nullptr;
    qint32 conditionFlag = 0;
    bool running = false;
    ExecutionContext context;
    std::vector<CallFrame> callFrames;
    std::map<quint8, SystemFunctionOverride> overrides;
    JobResultCollector *jobCollector = nullptr;
    std::atomic<bool> cancelRequested{false};
    INpaHostImports *hostImports = nullptr; // the VM's own until the host sets its own
    CalleRegistry calleRegistry;
    InpaCallRecorder *callRecorder = nullptr;
    std::unique_ptr<ScriptFile> scriptFile;
    QString baseDirectory;
    std::map<qint32, QByteArray> buffers;
    qint32 nextBufferHandle = 1;
    qint64 bufferBytes = 0;                          // of all buffers, each counted with its overhead
    std::map<qint32, QList<QByteArray>> stringLists; // UTF-8 entries
    qint32 nextStringListHandle = 1;
    qint64 stringListBytes = 0; // of all lists, each entry counted with its overhead
    qint32 inputState = 2;
    qint32 structureMode = 0;
    InputBoxes *inputBoxes = nullptr; // none: every box counts as cancelled
    ScriptTimers *timers;             // the process-wide table unless the host gives the VM its own
    std::function<QDateTime()> clock; // local date and time for the script; empty: the system clock

signals:
    void scriptExit();
    void error(const QString &message);

private:
    struct RunBase
    {
        size_t frames = 0;
        size_t markers = 0;
        size_t stack = 0;
        quint64 frameOffset = 0;
    };

    void runLoop(ExecutionContext &ctx);
    void unwind(const RunBase &base, ExecutionContext &ctx);
    void onSlice();
    void checkMemory(ExecutionContext &ctx);
    qint64 fixedBytes(const ExecutionContext &ctx) const;
    qint64 countTexts(const ExecutionContext &ctx) const;
    void releaseGlobalTexts(ExecutionContext &ctx);
    void pushChecked(ExecutionContext &ctx, Value &&value);
    // Fails with "Call without marker" when the running function has no marker of its own left;
    // returns the marker depth the call ends at.
    size_t checkCallMarker(const ExecutionContext &ctx) const;
    void dropCallMarker(ExecutionContext &ctx, size_t depth);
    bool callUserInterface(quint8 id, ExecutionContext &ctx);
    void viewOpen(InternalCall &call);
    QString resolveViewFile(const QString &name) const;
    QString argumentText(const ExecutionContext &ctx) const;

    std::unique_ptr<INpaHostImports> m_ownHostImports;
    RunBase m_run;           // of the innermost run
    int m_runDepth = 0;      // nested execute() calls
    bool m_trace = false;    // DEBUG on for "inpaengine", read once per outermost run
    bool m_describe = false; // argument texts wanted (trace or call log)
    bool m_inSliceHook = false;
    QThread *m_thread = nullptr;
    quint64 m_stepBudget = 0;
    quint64 m_steps = 0;
    std::function<void()> m_sliceHook;
    qint64 m_sliceMs = 20;
    quint32 m_sliceCountdown = 0;
    QElapsedTimer m_sliceClock;
    qint64 m_memoryLimit = kDefaultMemoryLimit;
    qint64 m_memoryInterval = kDefaultMemoryLimit / 16;
    quint64 m_textMark = 0;     // t_textBytesMade at the last count
    qint64 m_otherMark = 0;     // list and buffer bytes at the last count
    qint64 m_lastTextsHeld = 0; // texts at the last count
    qint64 m_peakHeld = 0;
};

} // namespace Inpa
