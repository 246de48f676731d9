#include "engine/MsgCaptureManager.h"

namespace Tr {

namespace {

template <typename Listener>
void addTo(ZLock& lock, ZList<Listener*>& list, Listener* listener)
{
    ZLockGuard guard(lock);
    if (listener != nullptr)
        list.addIfAbsent(listener);
}

template <typename Listener>
void removeFrom(ZLock& lock, ZList<Listener*>& list, Listener* listener)
{
    ZLockGuard guard(lock);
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
    addTo(listenerLock, shellListeners, listener);
}

void MsgCaptureManager::removeShellListener(MsgCapture_ShellListener* listener)
{
    removeFrom(listenerLock, shellListeners, listener);
}

void MsgCaptureManager::addKeyListener(MsgCapture_KeyListener* listener)
{
    addTo(listenerLock, keyListeners, listener);
}

void MsgCaptureManager::removeKeyListener(MsgCapture_KeyListener* listener)
{
    removeFrom(listenerLock, keyListeners, listener);
}

void MsgCaptureManager::addMouseListener(MsgCapture_MouseListener* listener)
{
    addTo(listenerLock, mouseListeners, listener);
}

void MsgCaptureManager::removeMouseListener(MsgCapture_MouseListener* listener)
{
    removeFrom(listenerLock, mouseListeners, listener);
}

} // namespace Tr
