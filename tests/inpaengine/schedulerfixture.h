/*
 * Writes a script through IpoFixtureWriter and a shared constant pool, parses it in load, then
 * builds a UI, VM and MainScheduler, either directly or on a worker thread reached through an
 * anchor object. onEngine runs a callable on the engine's thread and waits for it; post queues one
 * to the scheduler without waiting. Everything the engine notes goes into an EventLog behind a
 * mutex, so the test thread can read it at any time. Functions and globalTypes must be set before
 * load. shutdown destroys the scheduler, VM and UI on the engine's thread, then stops the worker.
 */
#pragma once
// A script for scheduler tests: written with the fixture writer, run by a VM and a MainScheduler
// either on the test's thread or on a worker thread with its own event loop (as the host runs
// them). The host's overrides of setmenu and setscreen post queued switches to the scheduler;
// settitle is a probe that notes its text with the screen's row offset.
#include "inpaengine/iporeader.h"
#include "inpaengine/mainscheduler.h"
#include "inpaengine/screenexecutor.h"
#include "inpaengine/uiprovider.h"
#include "inpaengine/vm.h"
#include "ipoassembler.h"
#include "ipofixturewriter.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>

#include <memory>

// Events noted on the engine's thread, read on the test's.
class EventLog
{
public:
    // The time is appended under the same lock as the text, so m_events and m_times stay
    // index-aligned. Before start() every event gets time 0.
    void add(const QString &event)
    {
        QMutexLocker lock(&m_mutex);
        m_events.append(event);
        m_times.append(m_clock.isValid() ? m_clock.elapsed() : 0);
    }
    QStringList events() const
    {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }
    // Milliseconds since start() of every event with this text.
    QList<qint64> times(const QString &event) const
    {
        QMutexLocker lock(&m_mutex);
        QList<qint64> out;
        for (qsizetype i = 0; i < m_events.size(); ++i) {
            if (m_events.at(i) == event)
                out.append(m_times.at(i));
        }
        return out;
    }
    // events() copies the list under the lock; the counting then runs on the copy without holding
    // it.
    int count(const QString &event) const { return int(events().count(event)); }
    void start() { m_clock.start(); }

private:
    // Mutable so the const readers can lock it too.
    mutable QMutex m_mutex;
    QStringList m_events;
    QList<qint64> m_times;
    QElapsedTimer m_clock;
};

class RecordingUi : public Inpa::UIProvider
{
public:
    explicit RecordingUi(EventLog *log) : m_log(log) {}
    void clearScreen() override
    {
        // The base clear runs first, then exactly one blank event is noted per clear.
        Inpa::UIProvider::clearScreen();
        m_log->add(QStringLiteral("blank"));
    }

private:
    EventLog *m_log;
};

struct SchedulerFixture
{
    IpoFixture::ConstantPool pool;
    IpoFixture::IpoFixtureWriter writer;
    // Eight Int globals unless a test replaces this list before load.
    QList<quint8> globalTypes = QList<quint8>(8, IpoFixture::Type::Int);
    IpoProgram program;
    EventLog log;
    std::unique_ptr<QThread> thread; // none: the engine runs on the test's thread
    QObject *anchor = nullptr;       // lives on the engine's thread
    std::unique_ptr<RecordingUi> ui;
    std::unique_ptr<Inpa::VM> vm;
    std::unique_ptr<Inpa::MainScheduler> scheduler;

    // Running shutdown here also stops the worker thread when a test returns early on a failed
    // check.
    ~SchedulerFixture() { shutdown(); }

    // Every assembler shares this pool, so constants from all blocks end up in the single
    // constants section that load writes.
    IpoFixture::IpoAssembler code() { return IpoFixture::IpoAssembler(&pool); }
    // settitle (text): the probe.
    IpoFixture::IpoAssembler probe(const QByteArray &text)
    {
        IpoFixture::IpoAssembler a = code();
        // The text is pushed just before the call, as the one string the settitle handler pops.
        a.marker().pushText(text).callSystem("settitle");
        return a;
    }
    static IpoFixture::Block block(qint16 id, const QByteArray &name, const QList<IpoFixture::Instr> &code,
                                   qint16 aux = 0, const QByteArray &label = {})
    {
        // The label is stored in text1 and aux defaults to 0.
        IpoFixture::Header h;
        h.name = name;
        h.id = id;
        h.aux = aux;
        h.text1 = label;
        return IpoFixture::Block{h, code};
    }

    SchedulerFixture &function(qint16 id, const QByteArray &name, const QList<IpoFixture::Instr> &code)
    {
        writer.function(id, name, code);
        return *this;
    }

    // Loads the program and makes the engine, on a worker thread when asked.
    void load(bool onThread)
    {
        // Globals and constants are written only here, after all code has been added, so the pool
        // already holds every constant the blocks use.
        writer.globals(globalTypes);
        writer.constants(pool.constants());
        program = Inpa::parseIpo(writer.bytes());
        if (onThread) {
            thread = std::make_unique<QThread>();
            // The anchor is a plain QObject moved to the worker, so invokeMethod on it runs
            // callables in that thread. Connecting finished to deleteLater frees it once the
            // thread's loop has stopped.
            anchor = new QObject;
            anchor->moveToThread(thread.get());
            QObject::connect(thread.get(), &QThread::finished, anchor, &QObject::deleteLater);
            thread->start();
        }
        // Creating the engine objects inside the engine's thread gives the QObjects among them
        // that thread's affinity.
        onEngine([this] { make(); });
        // The clock starts only after the engine exists, so event times count from a ready engine.
        log.start();
    }

    template <typename F> void onEngine(F f)
    {
        // BlockingQueuedConnection returns only after the callable has finished on the worker.
        // Called from the worker itself, it would deadlock.
        if (thread)
            QMetaObject::invokeMethod(anchor, f, Qt::BlockingQueuedConnection);
        else
            f();
    }
    template <typename F> void post(F f)
    {
        // A queued call never waits, even on the same thread. It runs only once the scheduler's
        // thread returns to its event loop.
        QMetaObject::invokeMethod(scheduler.get(), f, Qt::QueuedConnection);
    }

    const Inpa::Value global(int i)
    {
        Inpa::Value v;
        // The copy is taken on the engine's thread, so it does not race a running script.
        onEngine([&] { v = vm->context.globals[size_t(i)]; });
        return v;
    }

    void shutdown()
    {
        // A null VM means load never ran or shutdown already did, so the destructor's second call
        // does nothing.
        if (!vm)
            return;
        onEngine([this] {
            // The scheduler goes first because it was built on the VM, and the VM was built on the
            // UI, so each is destroyed before what it points to.
            scheduler.reset();
            vm.reset();
            ui.reset();
        });
        if (thread) {
            // quit then wait lets the finished signal delete the anchor before the QThread object
            // is destroyed.
            thread->quit();
            thread->wait();
            thread.reset();
        }
    }

private:
    void make()
    {
        ui = std::make_unique<RecordingUi>(&log);
        vm = std::make_unique<Inpa::VM>(&program, ui.get());
        vm->setStepBudget(0);
        scheduler = std::make_unique<Inpa::MainScheduler>(vm.get());
        Inpa::MainScheduler *s = scheduler.get();
        EventLog *l = &log;
        // System function 1 takes a menu handle and queues the switch. The switch then runs from
        // the event loop after the current VM call returns, not inside it.
        vm->registerSystemFunction(1, [s](Inpa::ExecutionContext &ctx, Inpa::VM &) {
            const int handle = ctx.popInt();
            QMetaObject::invokeMethod(
                s, [s, handle] { s->switchToMenu(handle); }, Qt::QueuedConnection);
        });
        vm->registerSystemFunction(4, [s](Inpa::ExecutionContext &ctx, Inpa::VM &) {
            // Arguments pop in reverse push order, so the cyclic flag comes off first. A handle
            // that is not a reference is dropped without any switch.
            const bool cyclic = ctx.popBool();
            const Inpa::Value handle = ctx.pop();
            if (handle.isReference()) {
                const int id = handle.index();
                QMetaObject::invokeMethod(
                    s, [s, id, cyclic] { s->switchToScreen(id, cyclic); }, Qt::QueuedConnection);
            }
        });
        Inpa::UIProvider *u = ui.get();
        // Notes "text@rowOffset items=N", e.g. "T@2 items=3" for text T at row offset 2 with three
        // UI items.
        vm->registerSystemFunction(3, [l, u](Inpa::ExecutionContext &ctx, Inpa::VM &) {
            l->add(QStringLiteral("%1@%2 items=%3")
                       .arg(QString::fromUtf8(ctx.popString()))
                       .arg(u->rowOffset)
                       .arg(u->items.size()));
        });
        QObject::connect(ui.get(), &Inpa::UIProvider::menuChanged,
                         [l] { l->add(QStringLiteral("ui-menu")); });
        QObject::connect(s, &Inpa::MainScheduler::menuChanged,
                         [l](int h) { l->add(QStringLiteral("menuChanged %1").arg(h)); });
        QObject::connect(s, &Inpa::MainScheduler::screenChanged,
                         [l](int id) { l->add(QStringLiteral("screenChanged %1").arg(id)); });
        QObject::connect(s, &Inpa::MainScheduler::scriptExited,
                         [l] { l->add(QStringLiteral("scriptExited")); });
        QObject::connect(s, &Inpa::MainScheduler::error, [l](const QString &m) { l->add(m); });
        // Each screenChanged attaches cycleComplete of the executor that is current at that
        // moment. Because this connection was made after the one that logs screenChanged, the
        // screenChanged event is noted first.
        QObject::connect(s, &Inpa::MainScheduler::screenChanged, [this, l] {
            QObject::connect(scheduler->currentExecutor(), &Inpa::ScreenExecutor::cycleComplete,
                             [l] { l->add(QStringLiteral("cycleComplete")); });
        });
    }
};
