// The device table: the one world, plugging and unplugging, indices, the
// device list as the driver reads it (counts, caps, interface paths),
// per-device counters, error injection, the query hook and reset.

#include "platform/midiworld/MidiWorld.h"

#include "platform/winbase/MessageWindow.h"

#include <algorithm>

namespace Platform {

namespace {

// Keeps device records apart from the order a driver sees: devices maps ids to records that
// outlive unplugging, while the input and output lists hold just the plugged ids, and a driver's
// index is a position in one of them. Plugging and unplugging edit both under the mutex, count the
// change and broadcast it once the mutex is free. Driver queries run the query hook first, also
// without the mutex, and then look the index up. What was sent to a device sits in a send side
// with a spin lock of its own, taken after the mutex in reset.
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
    // The mapper has a record but stands in neither list, so it is not counted and has no ordinary
    // index.
    Device mapper;
    mapper.id = MapperId;
    mapper.isInput = false;
    mapper.spec.capsName = MapperName;
    // The record keeps a plain pointer into sendSides, so the elements there must not move when
    // more are added.
    mapper.send = &sendSides.emplace_back();
    devices[MapperId] = mapper;
    // Started last, so that the new thread finds the mapper's record in place.
    worker = std::thread([this] { run(); });
}

// Gives nullptr for a result that has no entry, so the caller must test before using it as text.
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

MidiWorld::DeviceId MidiWorld::plugOutput(const DeviceSpec& spec, SendObserver observer, int position)
{
    return plug(false, spec, position, std::move(observer));
}

MidiWorld::DeviceId MidiWorld::plug(bool isInput, const DeviceSpec& spec, int position, SendObserver observer)
{
    DeviceId id = 0;
    {
        std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
        Device device;
        device.id = id = nextDevice++;
        device.isInput = isInput;
        device.spec = spec;
        device.openWatch = std::make_shared<OpenWatch>();
        if (spec.usb && spec.interfacePath.empty())
            device.spec.interfacePath = usbInterfacePath(*spec.usb);
        if (!isInput) {
            // Not seen by any send before the device is in the lists.
            device.send = &sendSides.emplace_back();
            device.send->sent.setLimit(sentLimit);
            device.send->observer = std::move(observer);
        }
        devices.emplace(id, std::move(device));
        std::vector<DeviceId>& ids = list(isInput);
        // With three devices listed, position 1 puts the new one at index 1 and moves the old 1
        // and 2 to 2 and 3. Position 3 still inserts, at the end; -1 or 4 appends.
        if (position < 0 || static_cast<std::size_t>(position) > ids.size())
            ids.push_back(id);
        else
            ids.insert(ids.begin() + position, id);
        if (spec.usb)
            addUsbKeys(*spec.usb);
        ++deviceChanges;
    }
    // Sent after the mutex is let go, so code that reacts to it can query the world and finds the
    // device listed.
    broadcastDeviceChange(true);
    return id;
}

// An unknown id, the mapper or a device already unplugged gives false, with nothing counted or
// broadcast. The record itself stays, so its counters and its open handle can still be looked up
// until reset forgets it.
bool MidiWorld::unplug(DeviceId id)
{
    {
        std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
        auto it = devices.find(id);
        if (it == devices.end() || id == MapperId || !it->second.plugged)
            return false;
        Device& device = it->second;
        device.plugged = false;
        std::vector<DeviceId>& ids = list(device.isInput);
        // Later devices move down: with ids 5, 6 and 7 listed, taking out 6 moves 7 from index 2
        // to index 1.
        ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
        if (device.openHandle != 0) {
            Handle& handle = handles.at(device.openHandle);
            handle.dead = true;
            setSendState(handle, SendState::Dead);
            setStarted(handle, false);
            // A handle gets one close event at most: none if it was told before or is being closed
            // already.
            if (!handle.closeNotified && !handle.closing) {
                handle.closeNotified = true;
                const Event close = callbackEvent(handle.id, handle.isInput ? MIM_CLOSE : MOM_CLOSE);
                // The order depends on the direction: an input is sent its close event before its
                // buffers are returned, an output gets its headers back first and the close event
                // last.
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

// Copies the ids first, because unplug takes the mutex itself and edits the very lists that would
// be walked. An id that another thread unplugs in between just makes unplug return false.
void MidiWorld::unplugAll()
{
    std::vector<DeviceId> all;
    {
        std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
        all = inputs;
        all.insert(all.end(), outputs.begin(), outputs.end());
    }
    for (DeviceId id : all)
        unplug(id);
}

// The index counts within the device's own direction, so an input and an output may both have
// index 0. The mapper and unplugged devices give -1.
int MidiWorld::indexOf(DeviceId id) const
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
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
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    return list(isInput).size();
}

bool MidiWorld::isOpen(DeviceId id) const
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    // The mapper is open while any handle names it; other devices go by openHandle, which unplug
    // leaves set, so a device can be unplugged and open at once.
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
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    return handles.size();
}

std::uint64_t MidiWorld::deviceChangeCount() const
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    return deviceChanges;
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
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    auto it = devices.find(id);
    if (it == devices.end() || it->second.openHandle == 0)
        return 0;
    // A nonzero openHandle must be a key of handles, or at throws; unplug relies on the same rule.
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

std::uint32_t MidiWorld::refusedLongCount(DeviceId id) const
{
    return deviceField(id, &Device::refusedLongs);
}

// ---- error injection -----------------------------------------------------

void MidiWorld::injectError(Op op, MMResult result, int times, bool handleAnyway, DeviceId device)
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    injections.push_back({op, result, times, handleAnyway, device});
    injectionsChanged();
}

void MidiWorld::clearInjectedErrors()
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    injections.clear();
    injectionsChanged();
}

// The caller holds the mutex. The oldest entry that fits wins, and an entry with device 0 fits
// every device. With times 2, the first call leaves 1 and the second brings it to 0 and removes
// the entry. The copy handed out is made before the count goes down.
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
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    // Held by shared pointer so that a hook replaced while it runs stays alive until that call
    // ends. An empty function is stored as null, which runQueryHook skips.
    queryHook = hook ? std::make_shared<const QueryHook>(std::move(hook)) : nullptr;
}

void MidiWorld::runQueryHook(Query query, bool isInput, std::uint32_t index) const
{
    std::shared_ptr<const QueryHook> hook;
    {
        std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
        hook = queryHook;
    }
    // Called without the mutex, so a hook may plug or unplug devices itself, and the query that
    // follows sees the new list.
    if (hook)
        (*hook)(query, isInput, index);
}

std::uint64_t MidiWorld::escapedCallbackExceptions() const
{
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    return escapedExceptions;
}

// ---- reset ---------------------------------------------------------------

void MidiWorld::reset()
{
    // Unplugging can post close events, so the wait comes after it. Both come before the mutex is
    // taken, since unplugAll takes it itself.
    unplugAll();
    waitIdle();
    reg.clear();
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    injections.clear();
    injectionsChanged();
    queryHook.reset();
    completion = Completion::Deferred;
    sentLimit = MidiMessageLog::kUnlimited;
    for (auto it = devices.begin(); it != devices.end();) {
        SendSide* side = it->second.send;
        // A device whose handle is still open keeps its record, so that lookups through the handle
        // go on working.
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
        // The mapper is never forgotten, so its log is emptied here. Its total goes on counting,
        // so a reader that remembers its place is not thrown back.
        mapperSide.sent.clear();
    }
    escapedExceptions = 0;
    // Set to zero at the end, because the unplugging above was counted too.
    deviceChanges = 0;
}

// ---- the device list as the driver reads it ------------------------------

std::uint32_t MidiWorld::driverDeviceCount(bool isInput) const
{
    runQueryHook(Query::DeviceCount, isInput, 0);
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    return static_cast<std::uint32_t>(list(isInput).size());
}

// The name is emptied first, so no failure leaves an old one behind. An injected error is taken
// only once the index has proved good, so a bad index does not use one up.
MMResult MidiWorld::driverCaps(bool isInput, std::uint32_t index, std::string& name)
{
    runQueryHook(Query::Caps, isInput, index);
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    name.clear();
    const std::vector<DeviceId>& ids = list(isInput);
    DeviceId id = 0;
    // The mapper answers for outputs only, and only while a real output is plugged.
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

// The mapper gets no special case here, unlike in driverCaps. An empty path counts as not
// supported; plug fills in a path for a USB device that came without one.
MMResult MidiWorld::driverInterfacePath(bool isInput, std::uint32_t index, std::string& path) const
{
    runQueryHook(Query::InterfacePath, isInput, index);
    std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
    path.clear();
    const std::vector<DeviceId>& ids = list(isInput);
    if (index >= ids.size())
        return MMSYSERR_BADDEVICEID;
    path = devices.at(ids[index]).spec.interfacePath;
    return path.empty() ? MMSYSERR_NOTSUPPORTED : MMSYSERR_NOERROR;
}

} // namespace Platform
