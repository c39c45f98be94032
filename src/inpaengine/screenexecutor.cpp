/*
 * Drives one screen's blocks through the VM from the event loop: start prepares the display and
 * schedules runCycle, which runs the main block once, then the cycle block and each line with its
 * sub-items, and schedules itself again when cyclic. After each block m_running is checked, so a
 * stop issued from inside a block ends the pass at once.
 */
#include "inpaengine/screenexecutor.h"

#include "inpaengine/ipoprogram.h"
#include "inpaengine/uiprovider.h"
#include "inpaengine/vm.h"

#include <QTimer>

namespace Inpa {

ScreenExecutor::ScreenExecutor(const IpoScreen *screen, VM *vm, ExecutionContext *context, QObject *parent)
    : QObject(parent), m_screen(screen), m_vm(vm), m_context(context)
{
}

void ScreenExecutor::start(bool cyclic)
{
    m_running = true;
    m_cyclic = cyclic;
    m_mainDone = false;
    if (UIProvider *ui = m_vm->uiProvider) {
        ui->setScreen(int(quint16(m_screen->header.id)), cyclic);
        ui->setLineCount(int(m_screen->lines.size()));
        ui->blankScreen();
    }
    // A zero-delay timer makes start return before any block runs; the first pass runs from the
    // event loop.
    QTimer::singleShot(0, this, &ScreenExecutor::runCycle);
}

bool ScreenExecutor::run(const FunctionBlock &block)
{
    if (!block.instructions.isEmpty())
        m_vm->execute(&block, *m_context);
    return m_running;
}

void ScreenExecutor::runCycle()
{
    if (!m_running)
        return;
    UIProvider *ui = m_vm->uiProvider;
    if (!m_mainDone) {
        if (ui) {
            ui->blankScreen();
            ui->setRowOffset(0);
        }
        const bool on = run(m_screen->mainBlock);
        m_mainDone = true;
        if (!on)
            return;
    }
    if (ui)
        ui->setRowOffset(0);
    if (m_screen->cycleBlock && !run(*m_screen->cycleBlock))
        return;
    for (qsizetype i = 0; i < m_screen->lines.size(); ++i) {
        const IpoLine &line = m_screen->lines.at(i);
        if (ui)
            ui->setRowOffset(int(4 * i + 4));
        if (!run(line.block))
            return;
        for (const IpoItem &item : line.subItems) {
            if (!run(item.block))
                return;
        }
    }
    emit cycleComplete();
    if (m_cyclic && m_running) {
        // The next pass is timed from the end of this one, so a slow pass stretches the period;
        // the lambda checks again because a stop may come in between.
        QTimer::singleShot(periodMs, this, [this] {
            if (m_running)
                runCycle();
        });
    }
}

} // namespace Inpa
