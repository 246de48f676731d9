// Delivery: input fed to a device, the world's thread and the delivery lane of
// each open input handle, and the callbacks they invoke outside the lock.

#include "platform/midiworld/MidiWorld.h"
#include "platform/midiworld/MidiWorldInternal.h"

#include <algorithm>
#include <chrono>

namespace Platform {

using MidiWorldInternal::markDone;

// Nothing is delivered here: the message is packed into one event and queued by feed, so the
// caller never runs the program's callback.
void MidiWorld::feedShort(DeviceId device, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    Event event;
    event.kind = EventKind::FeedShort;
    event.device = device;
    // Status goes in the lowest byte: 0x90, 0x3C, 0x64 becomes 0x643C90, the form in which
    // MIM_DATA later hands it to the callback.
    event.param1 = static_cast<std::uintptr_t>(status) | (static_cast<std::uintptr_t>(data1) << 8) |
                   (static_cast<std::uintptr_t>(data2) << 16);
    feed(std::move(event));
}

void MidiWorld::feedSysEx(DeviceId device, const std::vector<std::uint8_t>& bytes)
{
    Event event;
    event.kind = EventKind::FeedSysEx;
    event.device = device;
    event.bytes = bytes;
    feed(std::move(event));
}

// Whether the handle is started is not asked here but at delivery, so a message queued before a
// stop may still end up counted as ignored.
void MidiWorld::feed(Event event)
{
    std::shared_ptr<Lane> sleeper;
    {
        std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
        auto it = devices.find(event.device);
        if (it == devices.end())
            return;
        Device& device = it->second;
        // The test for a zero handle must come before handles.at, which throws for a number not in
        // the map.
        if (!device.plugged || device.openHandle == 0 || handles.at(device.openHandle).closing) {
            ++device.ignored;
            return;
        }
        Handle& handle = handles.at(device.openHandle);
        if (!handle.lane) {
            post(std::move(event));
            return;
        }
        sleeper = queueOnLane(handle, std::move(event));
    }
    // Woken with the lock released: woken under it, the lane would at once
    // block on the lock this thread still holds, a second trip through the
    // kernel for every message.
    if (sleeper)
        sleeper->wake.notify_one();
}

void MidiWorld::waitIdle()
{
    Lock lock(mutex);
    // An event already taken off its queue is in neither queue nor laneEvents; dispatching and
    // lanesBusy stand for it while its callback runs with the lock released. On a thread of the
    // world this would wait for itself.
    changed.wait(lock, [this] { return queue.empty() && !dispatching && laneEvents == 0 && lanesBusy == 0; });
}

void MidiWorld::run()
{
    Lock lock(mutex);
    for (;;) {
        work.wait(lock, [this] { return !queue.empty(); });
        Event event = std::move(queue.front());
        queue.pop_front();
        // Set under the same hold of the lock that popped the event, so waitIdle never finds the
        // queue empty with the event unaccounted for.
        dispatching = true;
        process(event, lock);
        dispatching = false;
        changed.notify_all();
    }
}

void MidiWorld::runLane(const std::shared_ptr<Lane>& lane)
{
    std::vector<Event> batch;
    Lock lock(mutex);
    for (;;) {
        // The queue is looked at again after each wake-up, so a spurious one does no harm. A stop
        // does not discard events: the lane leaves only when its queue is empty too.
        while (!lane->stop && lane->queue.empty()) {
            lane->sleeping = true;
            lane->wake.wait(lock);
            lane->sleeping = false;
        }
        if (lane->queue.empty())
            return; // stopped, and nothing is left for it
        lane->busy = true;
        ++lanesBusy;
        if (lane->queue.front().kind == EventKind::FeedShort) {
            // The short messages waiting in a row go in one go: the lock is
            // released once for them all, not once per message. A cap keeps
            // what the batch holds on to small after a long backlog.
            constexpr std::size_t kMostInABatch = 256;
            const DeviceId device = lane->queue.front().device;
            // With 600 short messages waiting, the batches are 256, 256 and 88. A system-exclusive
            // event in between ends a batch, which keeps the feed order.
            while (!lane->queue.empty() && batch.size() < kMostInABatch &&
                   lane->queue.front().kind == EventKind::FeedShort && lane->queue.front().device == device) {
                batch.push_back(std::move(lane->queue.front()));
                lane->queue.pop_front();
                --laneEvents;
            }
            deliverShortBatch(*lane, batch, lock);
            batch.clear();
        } else {
            Event event = std::move(lane->queue.front());
            lane->queue.pop_front();
            --laneEvents;
            process(event, lock);
        }
        lane->busy = false;
        --lanesBusy;
        changed.notify_all();
    }
}

void MidiWorld::deliverShortBatch(Lane& lane, std::vector<Event>& batch, Lock& lock)
{
    auto it = devices.find(batch.front().device);
    Handle* handle = it == devices.end() ? nullptr : deliveringHandle(it->second);
    // Without a handle to deliver to, process counts each message as ignored; with a null
    // callback, invoke drops it.
    if (handle == nullptr || handle->callback == nullptr) {
        for (Event& event : batch)
            process(event, lock);
        return;
    }
    // Copied while the lock is held: once it is released, the handle may be changed or erased by
    // another thread.
    const MidiCallback callback = handle->callback;
    const std::uintptr_t id = handle->id;
    const std::uintptr_t instance = handle->instance;
    const auto startTime = handle->startTime;
    const std::uint64_t startChanges = lane.startChanges.load(std::memory_order_relaxed);
    const auto entry = std::make_pair(id, std::this_thread::get_id());
    // Marks the callback as running on this thread for the whole batch, not per message.
    running.push_back(entry);
    lock.unlock();
    std::size_t delivered = 0;
    std::uint64_t escaped = 0;
    // A stop, reset, close or unplug stops the handle under the lock before it
    // returns or waits for this thread: checked before every message, it lets
    // at most the message already in its callback through, as one taken at a
    // time under the lock would.
    while (delivered < batch.size() && lane.startChanges.load(std::memory_order_acquire) == startChanges) {
        const auto elapsed = std::chrono::steady_clock::now() - startTime;
        // The time is that of delivery, not of feeding, in milliseconds since the handle's start;
        // cut to 32 bits, it wraps after about 49.7 days.
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        try {
            callback(id, MIM_DATA, instance, batch[delivered].param1, static_cast<std::uint32_t>(millis));
        } catch (...) {
            ++escaped;
        }
        ++delivered;
    }
    lock.lock();
    running.erase(std::find(running.begin(), running.end(), entry));
    escapedExceptions += escaped;
    // The rest, once the handle has been stopped or started again, goes one
    // by one as the handle now allows.
    for (std::size_t i = delivered; i < batch.size(); ++i)
        process(batch[i], lock);
}

void MidiWorld::post(Event event)
{
    queue.push_back(std::move(event));
    work.notify_one();
}

void MidiWorld::postTo(Handle& handle, Event event)
{
    if (!handle.lane) {
        post(std::move(event));
        return;
    }
    // The caller holds the lock, so unlike in feed the lane is woken under it.
    if (const std::shared_ptr<Lane> sleeper = queueOnLane(handle, std::move(event)))
        sleeper->wake.notify_one();
}

std::shared_ptr<MidiWorld::Lane> MidiWorld::queueOnLane(Handle& handle, Event event)
{
    Lane& lane = *handle.lane;
    // The event is dropped without being counted in laneEvents. The caller cannot tell this null
    // from that of a lane already awake.
    if (lane.stop)
        return nullptr; // the handle is closing: its thread takes nothing more
    lane.queue.push_back(std::move(event));
    ++laneEvents;
    if (!lane.sleeping)
        return nullptr;
    // One wake-up is enough until the lane has looked at its queue again.
    lane.sleeping = false;
    // Shared ownership keeps the lane alive until the caller has woken it, even if the handle goes
    // once the lock is released.
    return handle.lane;
}

void MidiWorld::setStarted(Handle& handle, bool started)
{
    // Starting a started handle must not move the count, or a batch under way would be cut short
    // for nothing.
    if (handle.started == started)
        return;
    handle.started = started;
    if (handle.lane)
        handle.lane->startChanges.fetch_add(1, std::memory_order_release);
}

// The handle may be gone when this returns, since the lock was released meanwhile: callers must
// not touch it afterwards without finding it again.
void MidiWorld::invoke(const Handle& handle, std::uint32_t message, std::uintptr_t param1, std::uintptr_t param2,
                       Lock& lock)
{
    if (handle.callback == nullptr)
        return;
    const MidiCallback callback = handle.callback;
    const std::uintptr_t id = handle.id;
    const std::uintptr_t instance = handle.instance;
    const auto entry = std::make_pair(id, std::this_thread::get_id());
    running.push_back(entry);
    lock.unlock();
    bool escaped = false;
    try {
        callback(id, message, instance, param1, param2);
    } catch (...) {
        escaped = true;
    }
    lock.lock();
    // A callback that causes another on the same thread leaves two equal entries; it does not
    // matter which of them is erased.
    running.erase(std::find(running.begin(), running.end(), entry));
    if (escaped)
        ++escapedExceptions;
    changed.notify_all();
}

// The pointer holds only as long as the lock is kept. Null means that input for the device cannot
// be delivered now.
MidiWorld::Handle* MidiWorld::deliveringHandle(Device& device)
{
    if (!device.plugged || device.openHandle == 0)
        return nullptr;
    Handle& handle = handles.at(device.openHandle);
    if (handle.dead || handle.closing || !handle.started)
        return nullptr;
    return &handle;
}

std::uint32_t MidiWorld::millisSinceStart(const Handle& handle) const
{
    const auto elapsed = std::chrono::steady_clock::now() - handle.startTime;
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void MidiWorld::process(Event& event, Lock& lock)
{
    switch (event.kind) {
    case EventKind::FeedShort: {
        auto it = devices.find(event.device);
        if (it == devices.end())
            return;
        Handle* handle = deliveringHandle(it->second);
        if (handle == nullptr) {
            ++it->second.ignored;
            return;
        }
        invoke(*handle, MIM_DATA, event.param1, millisSinceStart(*handle), lock);
        return;
    }
    case EventKind::FeedSysEx:
        processSysEx(event, lock);
        return;
    case EventKind::CompleteLong: {
        Handle* handle = findHandle(event.handle, false);
        if (handle == nullptr)
            return;
        // Matched by sequence, so a completion whose header has already been taken off the pending
        // list finds nothing and does nothing.
        auto it = std::find_if(handle->outputPending.begin(), handle->outputPending.end(),
                               [&](const PendingLong& p) { return p.sequence == event.sequence; });
        if (it == handle->outputPending.end())
            return;
        MidiHdr* header = it->header;
        // Taken off the list and marked done before the callback runs, so the callback finds the
        // header no longer pending.
        handle->outputPending.erase(it);
        const Event done = headerDone(handle->id, MOM_DONE, header);
        if (handle->closing) {
            // A closing handle's notifications are set aside instead of being called from this
            // thread.
            handle->afterClose.push_back(done);
            return;
        }
        invoke(*handle, done.message, done.param1, 0, lock);
        return;
    }
    case EventKind::Callback: {
        auto it = handles.find(event.handle);
        if (it == handles.end())
            return;
        // Only closing is tested, not dead, so notifications still reach the callback of a handle
        // whose device was unplugged.
        if (it->second.closing) {
            it->second.afterClose.push_back(event);
            return;
        }
        invoke(it->second, event.message, event.param1, event.param2, lock);
        return;
    }
    }
}

void MidiWorld::processSysEx(Event& event, Lock& lock)
{
    std::size_t position = 0;
    while (position < event.bytes.size()) {
        // Device and handle are looked up again for every buffer, because invoke released the lock
        // and the callback may have closed, reset or unplugged them.
        auto it = devices.find(event.device);
        if (it == devices.end())
            return;
        Device& device = it->second;
        Handle* handle = deliveringHandle(device);
        if (handle == nullptr) {
            ++device.ignored;
            return;
        }
        if (handle->inputQueue.empty()) {
            // With 10 bytes and a single 4-byte buffer, 4 are delivered and 6 counted as dropped,
            // unless the callback queued another buffer.
            device.dropped += event.bytes.size() - position;
            return;
        }
        MidiHdr* header = handle->inputQueue.front();
        bool finished = false;
        // Filling goes on from dwBytesRecorded, so a message fed in several pieces gathers in one
        // buffer.
        while (position < event.bytes.size() && header->dwBytesRecorded < header->dwBufferLength) {
            const std::uint8_t byte = event.bytes[position++];
            header->lpData[header->dwBytesRecorded++] = byte;
            // 0xF7 ends a system-exclusive message and returns the buffer even when it is not
            // full; bytes after it go into the next one.
            if (byte == 0xF7) {
                finished = true;
                break;
            }
        }
        // A buffer of length zero also counts as full and goes back empty, so the loop cannot
        // stall on it.
        if (header->dwBytesRecorded >= header->dwBufferLength)
            finished = true;
        if (!finished)
            return; // the rest of the message is still to come
        // Removed before the callback, which may then queue the same header again.
        handle->inputQueue.pop_front();
        markDone(header);
        invoke(*handle, MIM_LONGDATA, reinterpret_cast<std::uintptr_t>(header), millisSinceStart(*handle), lock);
    }
}

MidiWorld::Event MidiWorld::callbackEvent(std::uintptr_t handle, std::uint32_t message, std::uintptr_t param1)
{
    // The kind stays at its default, Callback, and param2 at 0.
    Event event;
    event.handle = handle;
    event.message = message;
    event.param1 = param1;
    return event;
}

MidiWorld::Event MidiWorld::headerDone(std::uintptr_t handle, std::uint32_t message, MidiHdr* header)
{
    // Marked before the event exists, so the program can see the header as done before its
    // notification arrives.
    markDone(header);
    return callbackEvent(handle, message, reinterpret_cast<std::uintptr_t>(header));
}

} // namespace Platform
