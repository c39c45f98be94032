#pragma once
// Drives a script by its menus, screens and function keys: a menu labels the keys and runs its
// block, a screen runs on a ScreenExecutor, a key runs its item's block. Lives on the engine's
// thread with the VM; the host reaches the slots from other threads through queued calls.
#include "inpaengine/screenexecutor.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace Inpa {

class VM;

class MainScheduler : public QObject
{
    Q_OBJECT

public:
    explicit MainScheduler(VM *vm, QObject *parent = nullptr);
    ~MainScheduler() override;

    // Emits scriptStarted, then runs the script's entry function to its end.
    void start();

    ScreenExecutor *currentExecutor() const { return m_executor; }
    int currentScreenId() const { return m_screenId; }
    int currentMenuHandle() const { return m_menuHandle; }

public slots:
    void switchToMenu(int handle);
    void switchToScreen(int id, bool cyclic);
    void handleFKey(int n);
    void stopScreen();
    void onScriptExit();
    void onVMError(const QString &message);

signals:
    void scriptStarted();
    void scriptExited();
    void screenChanged(int screenId);
    void menuChanged(int menuHandle);
    void error(const QString &message);

private:
    // Stops the current executor; it is deleted once control is back in the event loop, since
    // its pass may be the caller (exit inside a screen block).
    void releaseExecutor();

    VM *m_vm;
    QPointer<ScreenExecutor> m_executor;
    int m_screenId = -1;
    int m_menuHandle = -1;
};

} // namespace Inpa
