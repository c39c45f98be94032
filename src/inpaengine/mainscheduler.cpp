/*
 * Turns script requests into screen and menu state: switchToMenu labels the function keys from a
 * menu's items and runs the menu block, switchToScreen replaces the running ScreenExecutor, and
 * handleFKey runs the block of the item bound to a key. The only executor lives in m_executor, and
 * each path that replaces or ends it goes through releaseExecutor, so at most one screen runs at a
 * time. Script exit and VM errors arrive as VM signals and are passed on as this object's own
 * signals.
 */
#include "inpaengine/mainscheduler.h"

#include "base/klog.h"
#include "inpaengine/ipoprogram.h"
#include "inpaengine/screenexecutor.h"
#include "inpaengine/systemfunctions.h"
#include "inpaengine/uiprovider.h"
#include "inpaengine/vm.h"

#define INPA_LOG "inpaengine"

namespace Inpa {

MainScheduler::MainScheduler(VM *vm, QObject *parent) : QObject(parent), m_vm(vm)
{
    connect(vm, &VM::scriptExit, this, &MainScheduler::onScriptExit);
    connect(vm, &VM::error, this, &MainScheduler::onVMError);
}

MainScheduler::~MainScheduler()
{
    // The executor is deleted at once here rather than later, since the scheduler that parents it
    // is going away; deleting a null QPointer does nothing.
    if (m_executor)
        m_executor->stop();
    delete m_executor.data();
}

void MainScheduler::start()
{
    emit scriptStarted();
    m_vm->start();
}

void MainScheduler::releaseExecutor()
{
    if (!m_executor)
        return;
    m_executor->stop();
    m_executor->deleteLater();
    m_executor = nullptr;
}

void MainScheduler::switchToMenu(int handle)
{
    KLOG_DEBUG(INPA_LOG, "[Scheduler] switchToMenu handle=%d", handle);
    // The handle is recorded even when no menu has it, so later function keys look it up again,
    // find nothing and return.
    m_menuHandle = handle;
    const auto menu = m_vm->program->menus.constFind(quint16(handle));
    if (menu == m_vm->program->menus.cend()) {
        KLOG_DEBUG(INPA_LOG, "[Scheduler] Menu not found: %d", handle);
        return;
    }
    if (UIProvider *ui = m_vm->uiProvider) {
        ui->setMenu(handle);
        for (const IpoItem &item : menu->items) {
            // Only items with a nonzero key number and a label are shown, e.g. an item with aux 3
            // and text "Info" becomes the label of key 3.
            if (item.header.aux != 0 && !item.header.text1.isEmpty())
                ui->setItem(item.header.aux, QString::fromUtf8(item.header.text1), true);
        }
    }
    // The menu block runs after the key labels are in place.
    if (!menu->block.instructions.isEmpty())
        m_vm->execute(&menu->block, m_vm->context);
    emit menuChanged(handle);
}

void MainScheduler::switchToScreen(int id, bool cyclic)
{
    KLOG_DEBUG(INPA_LOG, "[Scheduler] switchToScreen id=%d cyclic=%d", id, cyclic ? 1 : 0);
    // The old screen stops even when the new id is not found, which leaves no screen running.
    releaseExecutor();
    m_screenId = id;
    const auto screen = m_vm->program->screens.constFind(quint16(id));
    if (screen == m_vm->program->screens.cend()) {
        KLOG_DEBUG(INPA_LOG, "[Scheduler] Screen not found: %d", id);
        return;
    }
    // The executor keeps a pointer into the program's screen map and is parented to the scheduler.
    m_executor = new ScreenExecutor(&screen.value(), m_vm, &m_vm->context, this);
    m_executor->start(cyclic);
    emit screenChanged(id);
}

void MainScheduler::handleFKey(int n)
{
    KLOG_DEBUG(INPA_LOG, "[Scheduler] handleFKey:%d menuHandle=%d", n, m_menuHandle);
    if (m_menuHandle < 0)
        return;
    const auto menu = m_vm->program->menus.constFind(quint16(m_menuHandle));
    if (menu == m_vm->program->menus.cend())
        return;
    const IpoItem *found = nullptr;
    for (const IpoItem &item : menu->items) {
        // The first item with this key number and a non-empty block wins; items that carry only a
        // label are skipped.
        if (item.header.aux == n && !item.block.instructions.isEmpty()) {
            found = &item;
            break;
        }
    }
    if (!found) {
        KLOG_DEBUG(INPA_LOG, "  No item for F%d", n);
        return;
    }
    KLOG_DEBUG(INPA_LOG, "  Executing F%d -> %s", n,
               toLogText(QString::fromUtf8(found->header.text1)).toLatin1().constData());
    releaseExecutor(); // a key ends the running screen; the block chooses what follows
    ExecutionContext &ctx = m_vm->context;
    // Values a key block leaves on the shared stack are dropped so repeated presses do not grow
    // it, e.g. depth 2 before and 5 after resizes back to 2; a stack that shrank is left as it is.
    const size_t depth = ctx.stack.size();
    m_vm->execute(&found->block, ctx);
    if (ctx.stack.size() > depth)
        ctx.stack.resize(depth);
}

void MainScheduler::stopScreen()
{
    releaseExecutor();
}

void MainScheduler::onScriptExit()
{
    releaseExecutor();
    emit scriptExited();
}

void MainScheduler::onVMError(const QString &message)
{
    emit error(message);
}

} // namespace Inpa
