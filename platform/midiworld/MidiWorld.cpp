#include "platform/midiworld/MidiWorld.h"

#include "platform/winbase/MessageWindow.h"

#include <algorithm>

namespace Platform {

namespace {

struct ErrorTextEntry {
    MMResult result;
    const char* text;
};

const ErrorTextEntry errorTexts[] = {
    {MMSYSERR_NOERROR, "The operation completed without error."},
    {MMSYSERR_ERROR, "An unspecified error occurred in the driver."},
    {MMSYSERR_BADDEVICEID, "The device number is out of range."},
    {MMSYSERR_NOTENABLED, "The driver could not be enabled."},
    {MMSYSERR_ALLOCATED, "The device is already in use by another program."},
    {MMSYSERR_INVALHANDLE, "The device handle is not valid."},
    {MMSYSERR_NODRIVER, "No driver is installed for the device."},
    {MMSYSERR_NOMEM, "There is not enough memory for the operation."},
    {MMSYSERR_NOTSUPPORTED, "The driver does not support this function."},
    {MMSYSERR_BADERRNUM, "The error number is not known."},
    {MMSYSERR_INVALFLAG, "A flag passed to the driver is not valid."},
    {MMSYSERR_INVALPARAM, "A parameter passed to the driver is not valid."},
    {MIDIERR_UNPREPARED, "The buffer header has not been prepared."},
    {MIDIERR_STILLPLAYING, "Buffers are still queued on the device."},
    {MIDIERR_NOMAP, "No MIDI map was found."},
    {MIDIERR_NOTREADY, "The MIDI device is busy."},
    {MIDIERR_NODEVICE, "The MIDI device is no longer present."},
    {MIDIERR_INVALIDSETUP, "The MIDI setup is not valid."},
    {MIDIERR_BADOPENMODE, "The open mode is not supported by the device."},
    {MIDIERR_DONT_CONTINUE, "The driver asked to stop the operation."},
};

bool hasBuffer(const MidiHdr* header)
{
    return header != nullptr && header->lpData != nullptr && header->dwBufferLength != 0;
}

// Whether a header may be handed to the driver for sending or filling.
MMResult checkQueueable(const MidiHdr* header)
{
    if (!hasBuffer(header))
        return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & MHDR_PREPARED))
        return MIDIERR_UNPREPARED;
    if (header->dwFlags & MHDR_INQUEUE)
        return MIDIERR_STILLPLAYING;
    return MMSYSERR_NOERROR;
}

void markQueued(MidiHdr* header)
{
    header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
}

void markDone(MidiHdr* header)
{
    header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
}

} // namespace

MidiWorld& MidiWorld::instance()
{
    // Never destroyed: ports of other singletons may be closed during static
    // destruction, and the world's thread must outlive them.
    static MidiWorld* world = new MidiWorld();
    return *world;
}

MidiWorld::MidiWorld()
{
    Device mapper;
    mapper.id = MapperId;
    mapper.isInput = false;
    mapper.spec.capsName = MapperName;
    mapper.send = &sendSides.emplace_back();
    devices[MapperId] = mapper;
    worker = std::thread([this] { run(); });
}

std::string MidiWorld::usbInterfacePath(const UsbIdentity& usb)
{
    return "\\\\?\\usb#" + usb.hardwareId + "#" + usb.instanceId + "#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global";
}

const char* MidiWorld::errorText(MMResult result)
{
    for (const ErrorTextEntry& entry : errorTexts)
        if (entry.result == result)
            return entry.text;
    return nullptr;
}

// ---- devices -------------------------------------------------------------

MidiWorld::DeviceId MidiWorld::plugInput(const DeviceSpec& spec, int position)
{
    return plug(true, spec, position);
}

MidiWorld::DeviceId MidiWorld::plugOutput(const DeviceSpec& spec, int position)
{
    return plug(false, spec, position);
}

MidiWorld::DeviceId MidiWorld::plug(bool isInput, const DeviceSpec& spec, int position)
{
    DeviceId id = 0;
    {
        std::lock_guard<std::mutex> guard(mutex);
        Device device;
        device.id = id = nextDevice++;
        device.isInput = isInput;
        device.spec = spec;
        if (spec.usb && spec.interfacePath.empty())
            device.spec.interfacePath = usbInterfacePath(*spec.usb);
        if (!isInput) {
            // Not seen by any send before the device is in the lists.
            device.send = &sendSides.emplace_back();
            device.send->sent.setLimit(sentLimit);
        }
        devices.emplace(id, std::move(device));
        std::vector<DeviceId>& ids = list(isInput);
        if (position < 0 || static_cast<std::size_t>(position) > ids.size())
            ids.push_back(id);
        else
            ids.insert(ids.begin() + position, id);
        if (spec.usb)
            addUsbKeys(*spec.usb);
        ++deviceChanges;
    }
    broadcastDeviceChange(true);
    return id;
}

void MidiWorld::addUsbKeys(const UsbIdentity& usb)
{
    const std::string portKey = std::string(UsbEnumRoot) + usb.hardwareId + "\\" + usb.instanceId;
    reg.setValue(portKey, "Service", usb.service);
    if (!usb.friendlyName.empty())
        reg.setValue(portKey, "FriendlyName", usb.friendlyName);
    if (!usb.locationInformation.empty())
        reg.setValue(portKey, "LocationInformation", usb.locationInformation);
    const std::size_t amp = usb.hardwareId.rfind('&');
    if (!usb.deviceKey.empty() && amp != std::string::npos) {
        const std::string parentKey = std::string(UsbEnumRoot) + usb.hardwareId.substr(0, amp) + "\\" + usb.deviceKey;
        reg.setValue(parentKey, "ParentIdPrefix", usb.parentIdPrefix);
    }
}

bool MidiWorld::unplug(DeviceId id)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = devices.find(id);
        if (it == devices.end() || id == MapperId || !it->second.plugged)
            return false;
        Device& device = it->second;
        device.plugged = false;
        std::vector<DeviceId>& ids = list(device.isInput);
        ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
        if (device.openHandle != 0) {
            Handle& handle = handles.at(device.openHandle);
            handle.dead = true;
            setSendState(handle, SendState::Dead);
            handle.started = false;
            if (!handle.closeNotified && !handle.closing) {
                handle.closeNotified = true;
                const Event close = callbackEvent(handle.id, handle.isInput ? MIM_CLOSE : MOM_CLOSE);
                if (handle.isInput) {
                    postTo(handle, close);
                    returnInputBuffers(handle);
                } else {
                    returnOutputHeaders(handle);
                    postTo(handle, close);
                }
            }
        }
        ++deviceChanges;
    }
    changed.notify_all();
    broadcastDeviceChange(false);
    return true;
}

void MidiWorld::unplugAll()
{
    std::vector<DeviceId> all;
    {
        std::lock_guard<std::mutex> guard(mutex);
        all = inputs;
        all.insert(all.end(), outputs.begin(), outputs.end());
    }
    for (DeviceId id : all)
        unplug(id);
}

int MidiWorld::indexOf(DeviceId id) const
{
    std::lock_guard<std::mutex> guard(mutex);
    for (bool isInput : {true, false}) {
        const std::vector<DeviceId>& ids = list(isInput);
        auto it = std::find(ids.begin(), ids.end(), id);
        if (it != ids.end())
            return static_cast<int>(it - ids.begin());
    }
    return -1;
}

std::size_t MidiWorld::deviceCount(bool isInput) const
{
    std::lock_guard<std::mutex> guard(mutex);
    return list(isInput).size();
}

bool MidiWorld::isOpen(DeviceId id) const
{
    std::lock_guard<std::mutex> guard(mutex);
    if (id == MapperId) {
        for (const auto& entry : handles)
            if (entry.second.device == MapperId)
                return true;
        return false;
    }
    auto it = devices.find(id);
    return it != devices.end() && it->second.openHandle != 0;
}

std::size_t MidiWorld::openHandleCount() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return handles.size();
}

std::uint64_t MidiWorld::deviceChangeCount() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return deviceChanges;
}

// ---- input ---------------------------------------------------------------

void MidiWorld::feedShort(DeviceId device, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    Event event;
    event.kind = EventKind::FeedShort;
    event.device = device;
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

void MidiWorld::feed(Event event)
{
    std::lock_guard<std::mutex> guard(mutex);
    auto it = devices.find(event.device);
    if (it == devices.end())
        return;
    Device& device = it->second;
    if (!device.plugged || device.openHandle == 0 || handles.at(device.openHandle).closing) {
        ++device.ignored;
        return;
    }
    postTo(handles.at(device.openHandle), std::move(event));
}

std::uint64_t MidiWorld::droppedSysExBytes(DeviceId id) const
{
    return deviceField(id, &Device::dropped);
}

std::uint64_t MidiWorld::ignoredMessages(DeviceId id) const
{
    return deviceField(id, &Device::ignored);
}

std::size_t MidiWorld::queuedBufferCount(DeviceId id) const
{
    std::lock_guard<std::mutex> guard(mutex);
    auto it = devices.find(id);
    if (it == devices.end() || it->second.openHandle == 0)
        return 0;
    return handles.at(it->second.openHandle).inputQueue.size();
}

std::uint32_t MidiWorld::resetCount(DeviceId id) const
{
    return deviceField(id, &Device::resets);
}

std::uint32_t MidiWorld::refusedCloseCount(DeviceId id) const
{
    return deviceField(id, &Device::refusedCloses);
}

// ---- output --------------------------------------------------------------

std::vector<MidiWorld::SentMessage> MidiWorld::sentTo(DeviceId id) const
{
    std::lock_guard<std::mutex> guard(mutex);
    auto it = devices.find(id);
    if (it == devices.end() || it->second.send == nullptr)
        return {};
    std::lock_guard<Tr::ZSpinLock> hold(it->second.send->lock);
    return it->second.send->sent.all();
}

std::uint64_t MidiWorld::sentCount(DeviceId id) const
{
    std::lock_guard<std::mutex> guard(mutex);
    auto it = devices.find(id);
    if (it == devices.end() || it->second.send == nullptr)
        return 0;
    std::lock_guard<Tr::ZSpinLock> hold(it->second.send->lock);
    return it->second.send->sent.total();
}

void MidiWorld::clearSent(DeviceId id)
{
    std::lock_guard<std::mutex> guard(mutex);
    auto it = devices.find(id);
    if (it == devices.end() || it->second.send == nullptr)
        return;
    std::lock_guard<Tr::ZSpinLock> hold(it->second.send->lock);
    it->second.send->sent.clear();
}

void MidiWorld::setSentLimit(std::size_t messages)
{
    std::lock_guard<std::mutex> guard(mutex);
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
    std::lock_guard<std::mutex> guard(mutex);
    return sentLimit;
}

void MidiWorld::setSendObserver(DeviceId output, SendObserver observer)
{
    std::lock_guard<std::mutex> guard(mutex);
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
    side.sent.addLong(std::move(message.bytes));
}

MidiWorld::SendView* MidiWorld::findSendView(std::uintptr_t handle) const
{
    if (handle < kFirstHandle)
        return nullptr;
    const std::uintptr_t index = handle - kFirstHandle;
    if (index / kSendViewsPerBlock >= kSendViewBlocks)
        return nullptr;
    SendViewBlock* block = sendViews[index / kSendViewsPerBlock].load(std::memory_order_acquire);
    return block == nullptr ? nullptr : &block->views[index % kSendViewsPerBlock];
}

MidiWorld::SendView* MidiWorld::makeSendView(std::uintptr_t handle, SendSide& side)
{
    const std::uintptr_t index = handle - kFirstHandle;
    if (index / kSendViewsPerBlock >= kSendViewBlocks)
        return nullptr; // sends with it take the world's lock
    std::atomic<SendViewBlock*>& block = sendViews[index / kSendViewsPerBlock];
    if (block.load(std::memory_order_relaxed) == nullptr)
        block.store(new SendViewBlock(), std::memory_order_release); // kept for the world's life
    SendView& view = block.load(std::memory_order_relaxed)->views[index % kSendViewsPerBlock];
    view.state = SendState::Usable;
    view.side.store(&side, std::memory_order_release);
    return &view;
}

void MidiWorld::setSendState(Handle& handle, SendState state)
{
    if (handle.sendView == nullptr)
        return;
    std::lock_guard<Tr::ZSpinLock> hold(handle.send->lock);
    handle.sendView->state = state;
}

void MidiWorld::setCompletion(Completion mode)
{
    std::lock_guard<std::mutex> guard(mutex);
    completion = mode;
}

std::size_t MidiWorld::heldCount() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return held.size();
}

void MidiWorld::releaseHeld()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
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

// ---- error injection -----------------------------------------------------

void MidiWorld::injectError(Op op, MMResult result, int times, bool handleAnyway, DeviceId device)
{
    std::lock_guard<std::mutex> guard(mutex);
    injections.push_back({op, result, times, handleAnyway, device});
    injectionsChanged();
}

void MidiWorld::clearInjectedErrors()
{
    std::lock_guard<std::mutex> guard(mutex);
    injections.clear();
    injectionsChanged();
}

bool MidiWorld::takeInjection(Op op, DeviceId device, Injection& injection)
{
    for (auto it = injections.begin(); it != injections.end(); ++it) {
        if (it->op != op || it->times <= 0 || (it->device != 0 && it->device != device))
            continue;
        injection = *it;
        if (--it->times <= 0) {
            injections.erase(it);
            injectionsChanged();
        }
        return true;
    }
    return false;
}

void MidiWorld::setQueryHook(QueryHook hook)
{
    std::lock_guard<std::mutex> guard(mutex);
    queryHook = hook ? std::make_shared<const QueryHook>(std::move(hook)) : nullptr;
}

void MidiWorld::runQueryHook(Query query, bool isInput, std::uint32_t index) const
{
    std::shared_ptr<const QueryHook> hook;
    {
        std::lock_guard<std::mutex> guard(mutex);
        hook = queryHook;
    }
    if (hook)
        (*hook)(query, isInput, index);
}

std::uint64_t MidiWorld::escapedCallbackExceptions() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return escapedExceptions;
}

// ---- the world's thread --------------------------------------------------

void MidiWorld::waitIdle()
{
    Lock lock(mutex);
    changed.wait(lock, [this] { return queue.empty() && !dispatching && laneEvents == 0 && lanesBusy == 0; });
}

void MidiWorld::reset()
{
    unplugAll();
    waitIdle();
    reg.clear();
    std::lock_guard<std::mutex> guard(mutex);
    injections.clear();
    injectionsChanged();
    queryHook.reset();
    completion = Completion::Deferred;
    sentLimit = MidiMessageLog::kUnlimited;
    for (auto it = devices.begin(); it != devices.end();) {
        SendSide* side = it->second.send;
        const bool forgotten = it->first != MapperId && !it->second.plugged && it->second.openHandle == 0;
        if (side != nullptr) {
            // A forgotten device's side stays (stale handles may look at it),
            // without what it held.
            std::lock_guard<Tr::ZSpinLock> hold(side->lock);
            if (forgotten) {
                side->sent = MidiMessageLog();
                side->observer = nullptr;
            }
            side->sent.setLimit(sentLimit);
        }
        it = forgotten ? devices.erase(it) : std::next(it);
    }
    {
        SendSide& mapperSide = *devices.at(MapperId).send;
        std::lock_guard<Tr::ZSpinLock> hold(mapperSide.lock);
        mapperSide.sent.clear();
    }
    escapedExceptions = 0;
    deviceChanges = 0;
}

void MidiWorld::run()
{
    Lock lock(mutex);
    for (;;) {
        work.wait(lock, [this] { return !queue.empty(); });
        Event event = std::move(queue.front());
        queue.pop_front();
        dispatching = true;
        process(event, lock);
        dispatching = false;
        changed.notify_all();
    }
}

void MidiWorld::runLane(const std::shared_ptr<Lane>& lane)
{
    Lock lock(mutex);
    for (;;) {
        lane->wake.wait(lock, [&] { return lane->stop || !lane->queue.empty(); });
        if (lane->queue.empty())
            return; // stopped, and nothing is left for it
        Event event = std::move(lane->queue.front());
        lane->queue.pop_front();
        --laneEvents;
        lane->busy = true;
        ++lanesBusy;
        process(event, lock);
        lane->busy = false;
        --lanesBusy;
        changed.notify_all();
    }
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
    if (handle.lane->stop)
        return; // the handle is closing: its thread takes nothing more
    handle.lane->queue.push_back(std::move(event));
    ++laneEvents;
    handle.lane->wake.notify_one();
}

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
    running.erase(std::find(running.begin(), running.end(), entry));
    if (escaped)
        ++escapedExceptions;
    changed.notify_all();
}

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
        auto it = std::find_if(handle->outputPending.begin(), handle->outputPending.end(),
                               [&](const PendingLong& p) { return p.sequence == event.sequence; });
        if (it == handle->outputPending.end())
            return;
        MidiHdr* header = it->header;
        handle->outputPending.erase(it);
        const Event done = headerDone(handle->id, MOM_DONE, header);
        if (handle->closing) {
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
            device.dropped += event.bytes.size() - position;
            return;
        }
        MidiHdr* header = handle->inputQueue.front();
        bool finished = false;
        while (position < event.bytes.size() && header->dwBytesRecorded < header->dwBufferLength) {
            const std::uint8_t byte = event.bytes[position++];
            header->lpData[header->dwBytesRecorded++] = byte;
            if (byte == 0xF7) {
                finished = true;
                break;
            }
        }
        if (header->dwBytesRecorded >= header->dwBufferLength)
            finished = true;
        if (!finished)
            return; // the rest of the message is still to come
        handle->inputQueue.pop_front();
        markDone(header);
        invoke(*handle, MIM_LONGDATA, reinterpret_cast<std::uintptr_t>(header), millisSinceStart(*handle), lock);
    }
}

bool MidiWorld::runningElsewhere(std::uintptr_t handle) const
{
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& entry : running)
        if (entry.first == handle && entry.second != self)
            return true;
    return false;
}

MidiWorld::Event MidiWorld::callbackEvent(std::uintptr_t handle, std::uint32_t message, std::uintptr_t param1)
{
    Event event;
    event.handle = handle;
    event.message = message;
    event.param1 = param1;
    return event;
}

MidiWorld::Event MidiWorld::headerDone(std::uintptr_t handle, std::uint32_t message, MidiHdr* header)
{
    markDone(header);
    return callbackEvent(handle, message, reinterpret_cast<std::uintptr_t>(header));
}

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
    held.erase(std::remove_if(held.begin(), held.end(), [&](const auto& entry) { return entry.first == handle.id; }),
               held.end());
}

// ---- the driver side -----------------------------------------------------

MidiWorld::Handle* MidiWorld::findHandle(std::uintptr_t handle, bool isInput)
{
    return const_cast<Handle*>(static_cast<const MidiWorld*>(this)->findHandle(handle, isInput));
}

const MidiWorld::Handle* MidiWorld::findHandle(std::uintptr_t handle, bool isInput) const
{
    auto it = handles.find(handle);
    if (it == handles.end() || it->second.isInput != isInput)
        return nullptr;
    return &it->second;
}

std::uint32_t MidiWorld::driverDeviceCount(bool isInput) const
{
    runQueryHook(Query::DeviceCount, isInput, 0);
    std::lock_guard<std::mutex> guard(mutex);
    return static_cast<std::uint32_t>(list(isInput).size());
}

MMResult MidiWorld::driverCaps(bool isInput, std::uint32_t index, std::string& name)
{
    runQueryHook(Query::Caps, isInput, index);
    std::lock_guard<std::mutex> guard(mutex);
    name.clear();
    const std::vector<DeviceId>& ids = list(isInput);
    DeviceId id = 0;
    if (!isInput && index == MIDI_MAPPER) {
        if (outputs.empty())
            return MMSYSERR_BADDEVICEID;
        id = MapperId;
    } else if (index < ids.size()) {
        id = ids[index];
    } else {
        return MMSYSERR_BADDEVICEID;
    }
    Injection injection;
    if (takeInjection(isInput ? Op::InGetDevCaps : Op::OutGetDevCaps, id, injection))
        return injection.result;
    name = devices.at(id).spec.capsName;
    return MMSYSERR_NOERROR;
}

MMResult MidiWorld::driverInterfacePath(bool isInput, std::uint32_t index, std::string& path) const
{
    runQueryHook(Query::InterfacePath, isInput, index);
    std::lock_guard<std::mutex> guard(mutex);
    path.clear();
    const std::vector<DeviceId>& ids = list(isInput);
    if (index >= ids.size())
        return MMSYSERR_BADDEVICEID;
    path = devices.at(ids[index]).spec.interfacePath;
    return path.empty() ? MMSYSERR_NOTSUPPORTED : MMSYSERR_NOERROR;
}

MMResult MidiWorld::driverOpen(bool isInput, std::uint32_t index, MidiCallback callback, std::uintptr_t instance,
                               std::uint32_t flags, std::uintptr_t& result)
{
    std::lock_guard<std::mutex> guard(mutex);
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
    const bool injected = takeInjection(isInput ? Op::InOpen : Op::OutOpen, id, injection);
    if (injected && !injection.handleAnyway)
        return injection.result;
    Device& device = devices.at(id);
    if (id != MapperId && device.openHandle != 0)
        return MMSYSERR_ALLOCATED;
    Handle handle;
    handle.id = nextHandle++;
    handle.isInput = isInput;
    handle.device = id;
    if ((flags & CALLBACK_FUNCTION) == CALLBACK_FUNCTION)
        handle.callback = callback;
    handle.instance = instance;
    if (isInput) {
        auto lane = std::make_shared<Lane>();
        lane->thread = std::thread([this, lane] { runLane(lane); });
        handle.lane = lane;
    }
    if (!isInput) {
        handle.send = device.send;
        handle.sendView = makeSendView(handle.id, *device.send);
    }
    handles[handle.id] = handle;
    if (id != MapperId)
        device.openHandle = handle.id;
    result = handle.id;
    return injected ? injection.result : MMSYSERR_NOERROR;
}

MMResult MidiWorld::driverClose(bool isInput, std::uintptr_t id)
{
    Lock lock(mutex);
    Handle* handle = findHandle(id, isInput);
    if (handle == nullptr || handle->closing)
        return MMSYSERR_INVALHANDLE;
    if (!handle->dead && (!handle->inputQueue.empty() || !handle->outputPending.empty())) {
        ++devices.at(handle->device).refusedCloses;
        return MIDIERR_STILLPLAYING;
    }
    handle->closing = true;
    setSendState(*handle, SendState::Closing);
    handle->started = false;
    changed.wait(lock, [&] { return !runningElsewhere(id); });
    handle = findHandle(id, isInput);
    // What is still due for the handle goes to its owner now, on this thread;
    // input that has not been delivered yet never will be.
    const std::shared_ptr<Lane> lane = handle->lane;
    if (lane) {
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
    handles.erase(id);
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
    return MMSYSERR_NOERROR;
}

MMResult MidiWorld::driverPrepare(bool isInput, std::uintptr_t id, MidiHdr* header)
{
    std::lock_guard<std::mutex> guard(mutex);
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

MMResult MidiWorld::driverUnprepare(bool isInput, std::uintptr_t id, MidiHdr* header)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (findHandle(id, isInput) == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (header == nullptr)
        return MMSYSERR_INVALPARAM;
    if (header->dwFlags & MHDR_INQUEUE)
        return MIDIERR_STILLPLAYING;
    header->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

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
    std::lock_guard<std::mutex> guard(mutex);
    Handle* handle = nullptr;
    MMResult result = usableHandle(id, true, Op::InAddBuffer, handle);
    if (result == MMSYSERR_NOERROR)
        result = checkQueueable(header);
    if (result != MMSYSERR_NOERROR)
        return result;
    markQueued(header);
    header->dwBytesRecorded = 0;
    handle->inputQueue.push_back(header);
    return MMSYSERR_NOERROR;
}

MMResult MidiWorld::driverStart(std::uintptr_t id)
{
    std::lock_guard<std::mutex> guard(mutex);
    Handle* handle = nullptr;
    if (const MMResult result = usableHandle(id, true, Op::InStart, handle); result != MMSYSERR_NOERROR)
        return result;
    if (!handle->started) {
        handle->started = true;
        handle->startTime = std::chrono::steady_clock::now();
    }
    return MMSYSERR_NOERROR;
}

MMResult MidiWorld::driverStop(std::uintptr_t id)
{
    std::lock_guard<std::mutex> guard(mutex);
    Handle* handle = nullptr;
    if (const MMResult result = usableHandle(id, true, std::nullopt, handle); result != MMSYSERR_NOERROR)
        return result;
    handle->started = false;
    return MMSYSERR_NOERROR;
}

MMResult MidiWorld::driverReset(bool isInput, std::uintptr_t id)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        Handle* handle = findHandle(id, isInput);
        if (handle == nullptr || handle->closing)
            return MMSYSERR_INVALHANDLE;
        ++devices.at(handle->device).resets;
        if (isInput) {
            handle->started = false;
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
    std::lock_guard<std::mutex> guard(mutex);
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
    result = static_cast<std::uint32_t>(std::find(ids.begin(), ids.end(), handle->device) - ids.begin());
    return MMSYSERR_NOERROR;
}

MMResult MidiWorld::driverShortMsg(std::uintptr_t id, std::uint32_t packed)
{
    if (injectionCount.load(std::memory_order_acquire) == 0) {
        const SendView* view = findSendView(id);
        SendSide* side = view == nullptr ? nullptr : view->side.load(std::memory_order_acquire);
        if (side != nullptr) {
            std::lock_guard<Tr::ZSpinLock> hold(side->lock);
            if (view->state == SendState::Usable) {
                recordShort(*side, packed);
                return MMSYSERR_NOERROR;
            }
        }
    }
    // A result to force, or a handle that is not usable: the world says which.
    std::lock_guard<std::mutex> guard(mutex);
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
    recordLong(*handle->send, SentMessage::longMessage(
                                  std::vector<std::uint8_t>(header->lpData, header->lpData + header->dwBufferLength)));
    const std::uint64_t sequence = nextSequence++;
    switch (completion) {
    case Completion::Immediate:
        markDone(header);
        invoke(*handle, MOM_DONE, reinterpret_cast<std::uintptr_t>(header), 0, lock);
        return MMSYSERR_NOERROR;
    case Completion::Deferred: {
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
        held.emplace_back(id, sequence);
        return MMSYSERR_NOERROR;
    }
    return MMSYSERR_ERROR;
}

} // namespace Platform
