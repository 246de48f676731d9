// Handles: opening and closing, buffers prepared, queued and returned, start,
// stop and reset, and finding a handle by its number.

#include "platform/midiworld/MidiWorld.h"
#include "platform/midiworld/MidiWorldInternal.h"

#include <algorithm>
#include <memory>
#include <thread>

namespace Platform {

using MidiWorldInternal::checkQueueable;
using MidiWorldInternal::hasBuffer;
using MidiWorldInternal::markQueued;

// Both forms share the const lookup, so the kind check lives in one place. Casting const away is
// sound because this object was reached through a non-const pointer.
MidiWorld::Handle* MidiWorld::findHandle(std::uintptr_t handle, bool isInput)
{
    return const_cast<Handle*>(static_cast<const MidiWorld*>(this)->findHandle(handle, isInput));
}

// A number opened as an output is not found when asked for as an input, so a handle used with the
// wrong kind of call fails like an unknown one. The callers hold the mutex, and the pointer is
// good only until the handle is erased.
const MidiWorld::Handle* MidiWorld::findHandle(std::uintptr_t handle, bool isInput) const
{
    auto it = handles.find(handle);
    if (it == handles.end() || it->second.isInput != isInput)
        return nullptr;
    return &it->second;
}

// Under the lock it picks the device, lets an injected result cut in, refuses a second open and
// stores the handle. result is zeroed first, so a refused open leaves 0 there.
MMResult MidiWorld::driverOpen(bool isInput, std::uint32_t index, MidiCallback callback, std::uintptr_t instance,
                               std::uint32_t flags, std::uintptr_t& result)
{
    Lock lock(mutex);
    result = 0;
    DeviceId id = 0;
    if (!isInput && index == MIDI_MAPPER) {
        if (outputs.empty())
            return MIDIERR_NODEVICE;
        id = MapperId;
    } else {
        const std::vector<DeviceId>& ids = list(isInput);
        if (index >= ids.size())
            return MMSYSERR_BADDEVICEID;
        id = ids[index];
    }
    Injection injection;
    // An injected result normally ends the open with no handle made. With handleAnyway the open
    // runs in full and the injected result is returned at the end, so result can hold a live
    // handle beside an error code.
    const bool injected = takeInjection(isInput ? Op::InOpen : Op::OutOpen, id, injection);
    if (injected && !injection.handleAnyway)
        return injection.result;
    Device& device = devices.at(id);
    // A device has one open handle at a time. The mapper is exempt and its openHandle is not set
    // below, so it can be open several times at once.
    if (id != MapperId && device.openHandle != 0)
        return MMSYSERR_ALLOCATED;
    Handle handle;
    handle.id = nextHandle++;
    handle.isInput = isInput;
    handle.device = id;
    // The callback type is a field of several bits, so the whole pattern is compared; testing for
    // any common bit would also accept other callback types.
    if ((flags & CALLBACK_FUNCTION) == CALLBACK_FUNCTION)
        handle.callback = callback;
    handle.instance = instance;
    if (isInput) {
        // The thread's lambda holds its own reference to the lane, so the lane outlives the erased
        // handle until runLane returns. The detach in driverClose depends on this.
        auto lane = std::make_shared<Lane>();
        lane->thread = std::thread([this, lane] { runLane(lane); });
        handle.lane = lane;
    }
    if (!isInput) {
        // The view makes the send side reachable by handle number, which lets driverShortMsg do
        // without the world's lock. It is null when the number lies past the view table.
        handle.send = device.send;
        handle.sendView = makeSendView(handle.id, *device.send);
    }
    handles[handle.id] = handle;
    if (id != MapperId)
        device.openHandle = handle.id;
    result = handle.id;
    // The turn is taken under the lock, so turns follow the order of opens and closes. The
    // observer is told after unlocking, because tellOpenObserver may lock the mutex itself.
    const OpenTurn turn = takeOpenTurn(device, true);
    lock.unlock();
    tellOpenObserver(turn);
    return injected ? injection.result : MMSYSERR_NOERROR;
}

// Closes in stages: mark the handle, wait out callbacks on other threads, deliver what is due,
// then erase it and end its thread. The wait gives up the lock and invoke is handed it, so the
// handle is looked up afresh after each.
MMResult MidiWorld::driverClose(bool isInput, std::uintptr_t id)
{
    Lock lock(mutex);
    Handle* handle = findHandle(id, isInput);
    if (handle == nullptr || handle->closing)
        return MMSYSERR_INVALHANDLE;
    // A live handle must get its buffers back first, for example through driverReset; a dead one
    // may close with buffers still listed.
    if (!handle->dead && (!handle->inputQueue.empty() || !handle->outputPending.empty())) {
        ++devices.at(handle->device).refusedCloses;
        return MIDIERR_STILLPLAYING;
    }
    // From here usableHandle, driverReset and a second close treat the handle as invalid. The send
    // state must change too, because the fast path of driverShortMsg does not look at closing.
    handle->closing = true;
    setSendState(*handle, SendState::Closing);
    setStarted(*handle, false);
    changed.wait(lock, [&] { return !runningElsewhere(id); });
    handle = findHandle(id, isInput);
    // What is still due for the handle goes to its owner now, on this thread;
    // input that has not been delivered yet never will be.
    const std::shared_ptr<Lane> lane = handle->lane;
    if (lane) {
        // With 2 callbacks and 3 other events in the lane, 2 move to afterClose, ignored rises by
        // 3 and laneEvents falls by 5. The size must be subtracted before the queue is cleared.
        for (Event& event : lane->queue) {
            if (event.kind == EventKind::Callback)
                handle->afterClose.push_back(std::move(event));
            else
                ++devices.at(handle->device).ignored;
        }
        laneEvents -= lane->queue.size();
        lane->queue.clear();
        lane->stop = true;
        lane->wake.notify_one();
    }
    // Callbacks for this handle in the world's queue go behind those from the lane; all other
    // entries stay.
    for (auto it = queue.begin(); it != queue.end();) {
        if (it->kind == EventKind::Callback && it->handle == id) {
            handle->afterClose.push_back(*it);
            it = queue.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<Event> due = std::move(handle->afterClose);
    handle->afterClose.clear();
    // The close message comes last, after everything still due, and closeNotified keeps it from
    // being added twice.
    if (!handle->closeNotified) {
        handle->closeNotified = true;
        due.push_back(callbackEvent(id, isInput ? MIM_CLOSE : MOM_CLOSE));
    }
    for (const Event& event : due) {
        handle = findHandle(id, isInput);
        invoke(*handle, event.message, event.param1, event.param2, lock);
    }
    handle = findHandle(id, isInput);
    Device& device = devices.at(handle->device);
    if (device.openHandle == id)
        device.openHandle = 0;
    const OpenTurn turn = takeOpenTurn(device, false);
    handles.erase(id);
    // The lock is released before the join, which would hang if the lane's thread were waiting for
    // the mutex.
    lock.unlock();
    changed.notify_all();
    if (lane) {
        // Closed from inside its own callback: the thread ends by itself once
        // that callback returns.
        if (lane->thread.get_id() == std::this_thread::get_id())
            lane->thread.detach();
        else
            lane->thread.join();
    }
    tellOpenObserver(turn);
    return MMSYSERR_NOERROR;
}

// Only an unknown handle is refused, so a dead or closing one can still prepare. An injected
// result is returned before the header is looked at, and handleAnyway plays no part here.
MMResult MidiWorld::driverPrepare(bool isInput, std::uintptr_t id, MidiHdr* header)
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    Handle* handle = findHandle(id, isInput);
    if (handle == nullptr)
        return MMSYSERR_INVALHANDLE;
    Injection injection;
    if (takeInjection(isInput ? Op::InPrepare : Op::OutPrepare, handle->device, injection))
        return injection.result;
    if (!hasBuffer(header))
        return MMSYSERR_INVALPARAM;
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// A header still queued must come back first. One that was never prepared passes, as clearing the
// flag changes nothing.
MMResult MidiWorld::driverUnprepare(bool isInput, std::uintptr_t id, MidiHdr* header)
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    if (findHandle(id, isInput) == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (header == nullptr)
        return MMSYSERR_INVALPARAM;
    if (header->dwFlags & MHDR_INQUEUE)
        return MIDIERR_STILLPLAYING;
    header->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// The order decides the answer: an unknown or closing handle is refused before an injection is
// looked for, and an injected result wins over a dead device. Without an op no injection is tried.
// handle can be non-null even when the result is an error.
MMResult MidiWorld::usableHandle(std::uintptr_t id, bool isInput, std::optional<Op> op, Handle*& handle)
{
    handle = findHandle(id, isInput);
    if (handle == nullptr || handle->closing)
        return MMSYSERR_INVALHANDLE;
    Injection injection;
    if (op && takeInjection(*op, handle->device, injection))
        return injection.result;
    if (handle->dead)
        return MIDIERR_NODEVICE;
    return MMSYSERR_NOERROR;
}

MMResult MidiWorld::driverAddBuffer(std::uintptr_t id, MidiHdr* header)
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    Handle* handle = nullptr;
    MMResult result = usableHandle(id, true, Op::InAddBuffer, handle);
    if (result == MMSYSERR_NOERROR)
        result = checkQueueable(header);
    if (result != MMSYSERR_NOERROR)
        return result;
    // Nothing in the header changes until all checks have passed. The queue keeps the caller's
    // pointer, so the header must stay valid until it is returned.
    markQueued(header);
    header->dwBytesRecorded = 0;
    handle->inputQueue.push_back(header);
    return MMSYSERR_NOERROR;
}

MMResult MidiWorld::driverStart(std::uintptr_t id)
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    Handle* handle = nullptr;
    if (const MMResult result = usableHandle(id, true, Op::InStart, handle); result != MMSYSERR_NOERROR)
        return result;
    // Starting an input that already runs keeps its startTime, so the time base does not jump.
    if (!handle->started) {
        setStarted(*handle, true);
        handle->startTime = std::chrono::steady_clock::now();
    }
    return MMSYSERR_NOERROR;
}

MMResult MidiWorld::driverStop(std::uintptr_t id)
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    Handle* handle = nullptr;
    if (const MMResult result = usableHandle(id, true, std::nullopt, handle); result != MMSYSERR_NOERROR)
        return result;
    setStarted(*handle, false);
    return MMSYSERR_NOERROR;
}

// dead is not checked, so a dead handle can still get its buffers back.
MMResult MidiWorld::driverReset(bool isInput, std::uintptr_t id)
{
    {
        std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
        Handle* handle = findHandle(id, isInput);
        if (handle == nullptr || handle->closing)
            return MMSYSERR_INVALHANDLE;
        ++devices.at(handle->device).resets;
        if (isInput) {
            setStarted(*handle, false);
            returnInputBuffers(*handle);
        } else {
            returnOutputHeaders(*handle);
        }
    }
    changed.notify_all();
    return MMSYSERR_NOERROR;
}

MMResult MidiWorld::driverGetId(bool isInput, std::uintptr_t id, std::uint32_t& result) const
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    result = 0;
    const Handle* handle = findHandle(id, isInput);
    if (handle == nullptr || handle->closing)
        return MMSYSERR_INVALHANDLE;
    if (handle->dead)
        return MIDIERR_NODEVICE;
    if (handle->device == MapperId) {
        result = MIDI_MAPPER;
        return MMSYSERR_NOERROR;
    }
    const std::vector<DeviceId>& ids = list(isInput);
    // The number is the position in the current list, so a device in third place gives 2. It can
    // differ from the index used at open if the list has changed.
    result = static_cast<std::uint32_t>(std::find(ids.begin(), ids.end(), handle->device) - ids.begin());
    return MMSYSERR_NOERROR;
}

// Entries of the calling thread do not count; otherwise a close from inside the handle's own
// callback would wait for itself.
bool MidiWorld::runningElsewhere(std::uintptr_t handle) const
{
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& entry : running)
        if (entry.first == handle && entry.second != self)
            return true;
    return false;
}

// Buffers go back in the order they were added. Emptying the queue lets a later driverClose pass
// its check.
void MidiWorld::returnInputBuffers(Handle& handle)
{
    for (MidiHdr* header : handle.inputQueue)
        postTo(handle, headerDone(handle.id, MIM_LONGDATA, header));
    handle.inputQueue.clear();
}

void MidiWorld::returnOutputHeaders(Handle& handle)
{
    for (const PendingLong& pending : handle.outputPending)
        postTo(handle, headerDone(handle.id, MOM_DONE, pending.header));
    handle.outputPending.clear();
    // Held entries of this handle must go as well, or releaseHeld would post completions for
    // headers already returned here.
    held.erase(std::remove_if(held.begin(), held.end(), [&](const auto& entry) { return entry.first == handle.id; }),
               held.end());
}

} // namespace Platform
