// The send side: what each output logs and shows its observer, the send views
// a short message finds without the world's lock, the completion of long
// messages, and the two send calls.

#include "platform/midiworld/MidiWorld.h"
#include "platform/midiworld/MidiWorldInternal.h"

#include <utility>

namespace Platform {

using MidiWorldInternal::checkQueueable;
using MidiWorldInternal::markDone;
using MidiWorldInternal::markQueued;

// The mutex keeps the device in place, and the send lock keeps out short messages, which can be
// logged without the mutex. Where both are needed they are taken in this order; reversing it could
// deadlock.
std::vector<MidiWorld::SentMessage> MidiWorld::sentTo(DeviceId id) const
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    auto it = devices.find(id);
    if (it == devices.end() || it->second.send == nullptr)
        return {};
    std::lock_guard<Tr::ZSpinLock> hold(it->second.send->lock);
    return it->second.send->sent.all();
}

std::uint64_t MidiWorld::sentCount(DeviceId id) const
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    auto it = devices.find(id);
    if (it == devices.end() || it->second.send == nullptr)
        return 0;
    std::lock_guard<Tr::ZSpinLock> hold(it->second.send->lock);
    return it->second.send->sent.total();
}

void MidiWorld::clearSent(DeviceId id)
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    auto it = devices.find(id);
    if (it == devices.end() || it->second.send == nullptr)
        return;
    std::lock_guard<Tr::ZSpinLock> hold(it->second.send->lock);
    it->second.send->sent.clear();
}

void MidiWorld::setSentLimit(std::size_t messages)
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    sentLimit = messages;
    for (auto& entry : devices) {
        if (entry.second.send == nullptr)
            continue;
        std::lock_guard<Tr::ZSpinLock> hold(entry.second.send->lock);
        entry.second.send->sent.setLimit(messages);
    }
}

std::size_t MidiWorld::getSentLimit() const
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    return sentLimit;
}

void MidiWorld::setSendObserver(DeviceId output, SendObserver observer)
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    auto it = devices.find(output);
    if (it == devices.end() || it->second.send == nullptr)
        return;
    {
        // Waits for a running observer: the lock is held while it runs.
        std::lock_guard<Tr::ZSpinLock> hold(it->second.send->lock);
        std::swap(it->second.send->observer, observer);
    }
    // The one replaced goes here, outside the send lock.
}

// The caller must already hold side.lock, whereas recordLong takes it itself. The observer runs
// under that lock and sees the message before it is logged.
void MidiWorld::recordShort(SendSide& side, std::uint32_t packed)
{
    if (side.observer)
        side.observer(SentMessage::shortMessage(packed));
    side.sent.addShort(packed);
}

void MidiWorld::recordLong(SendSide& side, SentMessage message)
{
    std::lock_guard<Tr::ZSpinLock> hold(side.lock);
    if (side.observer)
        side.observer(message);
    // The bytes are moved out here, so this must come after the observer has seen the message.
    side.sent.addLong(std::move(message.bytes));
}

// Takes no lock and relies on blocks staying in place once stored. The distance from kFirstHandle
// gives block and slot: if a block held 256 views, index 600 would be slot 88 of block 2. Smaller
// numbers are refused first, as the unsigned subtraction would wrap.
MidiWorld::SendView* MidiWorld::findSendView(std::uintptr_t handle) const
{
    if (handle < kFirstHandle)
        return nullptr;
    const std::uintptr_t index = handle - kFirstHandle;
    if (index / kSendViewsPerBlock >= kSendViewBlocks)
        return nullptr;
    // The acquire pairs with the release store in makeSendView, so a block seen here is fully
    // built.
    SendViewBlock* block = sendViews[index / kSendViewsPerBlock].load(std::memory_order_acquire);
    return block == nullptr ? nullptr : &block->views[index % kSendViewsPerBlock];
}

// Called with the world's mutex held, so only one thread adds blocks and relaxed loads are enough
// here.
MidiWorld::SendView* MidiWorld::makeSendView(std::uintptr_t handle, SendSide& side)
{
    const std::uintptr_t index = handle - kFirstHandle;
    if (index / kSendViewsPerBlock >= kSendViewBlocks)
        return nullptr; // sends with it take the world's lock
    std::atomic<SendViewBlock*>& block = sendViews[index / kSendViewsPerBlock];
    if (block.load(std::memory_order_relaxed) == nullptr)
        block.store(new SendViewBlock(), std::memory_order_release); // kept for the world's life
    SendView& view = block.load(std::memory_order_relaxed)->views[index % kSendViewsPerBlock];
    // The state must be set before the side is published: a sender that sees the side then also
    // sees this state.
    view.state = SendState::Usable;
    view.side.store(&side, std::memory_order_release);
    return &view;
}

// Because the state changes under the send lock, no short message is halfway through the fast path
// once this returns, and later ones see the new state. A handle without a view has no fast path to
// shut.
void MidiWorld::setSendState(Handle& handle, SendState state)
{
    if (handle.sendView == nullptr)
        return;
    std::lock_guard<Tr::ZSpinLock> hold(handle.send->lock);
    handle.sendView->state = state;
}

void MidiWorld::setCompletion(Completion mode)
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    completion = mode;
}

std::size_t MidiWorld::heldCount() const
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    return held.size();
}

// Completes nothing itself: each held message becomes the same event a deferred one gets, naming
// its entry in outputPending by handle and sequence number.
void MidiWorld::releaseHeld()
{
    {
        std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
        for (const auto& entry : held) {
            Event event;
            event.kind = EventKind::CompleteLong;
            event.handle = entry.first;
            event.sequence = entry.second;
            post(event);
        }
        held.clear();
    }
}

// With no injections set and a usable view, only the output's own lock is taken. Everything else
// goes through usableHandle under the world's lock, which picks the error or lets the message
// through, as for a handle whose number has no view.
MMResult MidiWorld::driverShortMsg(std::uintptr_t id, std::uint32_t packed)
{
    if (injectionCount.load(std::memory_order_acquire) == 0) {
        const SendView* view = findSendView(id);
        SendSide* side = view == nullptr ? nullptr : view->side.load(std::memory_order_acquire);
        if (side != nullptr) {
            std::lock_guard<Tr::ZSpinLock> hold(side->lock);
            // Checked only after the send lock is taken, so a close cannot change the state
            // between the check and the logging.
            if (view->state == SendState::Usable) {
                recordShort(*side, packed);
                return MMSYSERR_NOERROR;
            }
        }
    }
    // A result to force, or a handle that is not usable: the world says which.
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    Handle* handle = nullptr;
    if (const MMResult result = usableHandle(id, false, Op::OutShortMsg, handle); result != MMSYSERR_NOERROR)
        return result;
    std::lock_guard<Tr::ZSpinLock> hold(handle->send->lock);
    recordShort(*handle->send, packed);
    return MMSYSERR_NOERROR;
}

MMResult MidiWorld::driverLongMsg(std::uintptr_t id, MidiHdr* header)
{
    Lock lock(mutex);
    Handle* handle = nullptr;
    MMResult result = usableHandle(id, false, Op::OutLongMsg, handle);
    if (result == MMSYSERR_NOERROR)
        result = checkQueueable(header);
    if (result != MMSYSERR_NOERROR)
        return result;
    Device& device = devices.at(handle->device);
    // A limit of 0 means no limit. With a limit of 256, a buffer of 256 bytes passes and one of
    // 257 is counted as refused and not logged. refusedLong runs with the world's lock held.
    if (device.spec.longestLongMessage != 0 && header->dwBufferLength > device.spec.longestLongMessage) {
        ++device.refusedLongs;
        if (device.spec.refusedLong)
            device.spec.refusedLong();
        return MMSYSERR_INVALPARAM;
    }
    // Logs a copy of the full dwBufferLength bytes before any completion, so the caller may reuse
    // its buffer as soon as the header is done.
    recordLong(*handle->send, SentMessage::longMessage(
                                  std::vector<std::uint8_t>(header->lpData, header->lpData + header->dwBufferLength)));
    const std::uint64_t sequence = nextSequence++;
    switch (completion) {
    case Completion::Immediate:
        // The done flag must be set before the callback, which may reuse the header at once. The
        // header never enters outputPending, so it does not hold up a close.
        markDone(header);
        invoke(*handle, MOM_DONE, reinterpret_cast<std::uintptr_t>(header), 0, lock);
        return MMSYSERR_NOERROR;
    case Completion::Deferred: {
        // The header counts as queued until the event is handled, so meanwhile it cannot be sent
        // again or unprepared, and a live handle refuses to close.
        markQueued(header);
        handle->outputPending.push_back({header, sequence});
        Event event;
        event.kind = EventKind::CompleteLong;
        event.handle = id;
        event.sequence = sequence;
        post(event);
        return MMSYSERR_NOERROR;
    }
    case Completion::Held:
        markQueued(header);
        handle->outputPending.push_back({header, sequence});
        // No event is posted, so the message stays pending until releaseHeld posts one or a reset
        // returns the header.
        held.emplace_back(id, sequence);
        return MMSYSERR_NOERROR;
    }
    return MMSYSERR_ERROR;
}

} // namespace Platform
