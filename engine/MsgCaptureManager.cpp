#include "engine/MsgCaptureManager.h"

namespace Tr {

namespace {

template <typename Listener>
void removeFrom(ZList<Listener*>& list, Listener* listener)
{
    const int index = list.indexOf(listener);
    if (index >= 0)
        list.removeAt(index);
}

} // namespace

MsgCaptureManager::~MsgCaptureManager() = default;

void MsgCaptureManager::removeAllListeners()
{
    ZLockGuard guard(listenerLock);
    shellListeners.removeAll();
    keyListeners.removeAll();
    mouseListeners.removeAll();
}

void MsgCaptureManager::addShellListener(MsgCapture_ShellListener* listener)
{
    ZLockGuard guard(listenerLock);
    if (listener != nullptr)
        shellListeners.addIfAbsent(listener);
}

void MsgCaptureManager::removeShellListener(MsgCapture_ShellListener* listener)
{
    ZLockGuard guard(listenerLock);
    removeFrom(shellListeners, listener);
}

void MsgCaptureManager::addKeyListener(MsgCapture_KeyListener* listener)
{
    ZLockGuard guard(listenerLock);
    if (listener != nullptr)
        keyListeners.addIfAbsent(listener);
}

void MsgCaptureManager::removeKeyListener(MsgCapture_KeyListener* listener)
{
    ZLockGuard guard(listenerLock);
    removeFrom(keyListeners, listener);
}

void MsgCaptureManager::addMouseListener(MsgCapture_MouseListener* listener)
{
    ZLockGuard guard(listenerLock);
    if (listener != nullptr)
        mouseListeners.addIfAbsent(listener);
}

void MsgCaptureManager::removeMouseListener(MsgCapture_MouseListener* listener)
{
    ZLockGuard guard(listenerLock);
    removeFrom(mouseListeners, listener);
}

} // namespace Tr
