#pragma once

#include "foundation/ZPriorityCondition.h"
#include "foundation/ZPriorityMutex.h"
#include "foundation/ZSpinLock.h"
#include "platform/midiworld/MidiMessageLog.h"
#include "platform/midiworld/MidiWorldRegistry.h"
#include "platform/midiworld/OrderedObserver.h"
#include "platform/winbase/WinMMTypes.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Platform {

// The MIDI devices of this machine, simulated. One process-wide object that
// tests (and, without real hardware, the program) drive: devices are plugged
// and unplugged, input is fed, and what the program sent is read back. The
// multimedia MIDI calls of WinMM.h are the program's view of it.
//
// Rules the world keeps, as a real driver does:
// - Device indices are contiguous per direction and shift down on unplug.
// - Every open input handle delivers on a thread of its own, so two inputs
//   run their callbacks at the same time; one input's callbacks come one at a
//   time, in feed order. Output notifications come on the world's own thread.
//   No callback runs under the world's lock. The one exception: with
//   immediate output completion, MOM_DONE is called on the sending thread
//   before the send returns.
// - Input fed to a device that has no open handle is ignored at once.
// - A handle is never reused; once closed it is stale and every call with it
//   fails with MMSYSERR_INVALHANDLE. Closing returns only when no callback of
//   that handle is running on another thread; notifications still due for the
//   handle and then MIM_CLOSE / MOM_CLOSE are delivered on the closing thread.
// - Closing a handle that still has buffers queued fails with
//   MIDIERR_STILLPLAYING (reset it first), as does unpreparing a queued header.
// - Unplugging an open device returns its buffers and delivers the close
//   notification on the thread that delivers for the handle; the handle
//   stays valid (calls fail with MIDIERR_NODEVICE) until its owner closes it.
// - Every plug and unplug broadcasts the device-change message (0x219) to the
//   message windows, after the world's state has changed.
// - An input or output device is opened by one handle at a time
//   (MMSYSERR_ALLOCATED); the output mapper any number of times.
// - A device's open observer is told on the thread that opens or closes,
//   outside the world's lock: after an open that made a handle, before the
//   open returns (true), and after a close that succeeded, before the close
//   returns (false), also when the device was unplugged meanwhile. Failed
//   opens and refused closes are not told. Calls for one device never
//   overlap and come in the order of the opens and closes.
class MidiWorld {
public:
    using DeviceId = std::uint64_t;

    // The output mapper (device -1). Its messages are logged under this id.
    static constexpr DeviceId MapperId = 1;
    static constexpr const char* MapperName = "MIDI Mapper";
    static constexpr const char* UsbEnumRoot = "SYSTEM\\CurrentControlSet\\Enum\\USB\\";

    // A USB audio device as the registry shows it: the port's own key
    // UsbEnumRoot + hardwareId + "\" + instanceId (values "Service",
    // "FriendlyName", "LocationInformation") and the parent device's key
    // UsbEnumRoot + (hardwareId cut before its last '&') + "\" + deviceKey with
    // the value "ParentIdPrefix".
    struct UsbIdentity {
        std::string hardwareId;          // e.g. "VID_1F2E&PID_0007&MI_01"
        std::string instanceId;          // e.g. "6&2B7C11&0&0001"
        std::string service = "usbaudio";
        std::string friendlyName;        // empty: value not written
        std::string locationInformation; // empty: value not written
        std::string deviceKey;           // e.g. "QPRW123456"; empty: no parent key
        std::string parentIdPrefix;      // e.g. "6&2B7C11&0"
    };

    struct DeviceSpec {
        std::string capsName;
        // The device interface path; the input and output of one unit share it.
        // Empty with a USB identity: derived by usbInterfacePath.
        std::string interfacePath;
        std::optional<UsbIdentity> usb;
        // The longest long message an output takes (0: any length). A longer
        // one is refused with MMSYSERR_INVALPARAM, as a driver refuses what
        // its system cannot carry, and counted (refusedLongCount).
        std::size_t longestLongMessage = 0;
        // Called on the sender's thread, under the world's lock, after each
        // such refusal (for a system that tells its user): it must take no
        // lock of its own.
        std::function<void()> refusedLong;
    };

    using SentMessage = LoggedMidiMessage;

    // When a long output message is finished (MOM_DONE).
    enum class Completion { Immediate, Deferred, Held };

    // Calls whose result can be forced.
    enum class Op {
        InOpen, InGetDevCaps, InPrepare, InAddBuffer, InStart,
        OutOpen, OutGetDevCaps, OutPrepare, OutShortMsg, OutLongMsg
    };

    static MidiWorld& instance();

    static std::string usbInterfacePath(const UsbIdentity& usb);

    // Text of a result code, or nullptr for a code the world does not know.
    static const char* errorText(MMResult result);

    // ---- devices ---------------------------------------------------------
    // position: index to insert at; -1 or beyond the end appends.
    DeviceId plugInput(const DeviceSpec& spec, int position = -1);
    DeviceId plugOutput(const DeviceSpec& spec, int position = -1);
    bool unplug(DeviceId device);
    void unplugAll();
    int indexOf(DeviceId device) const; // -1 when not plugged
    std::size_t deviceCount(bool isInput) const;
    bool isOpen(DeviceId device) const;
    std::size_t openHandleCount() const;
    std::uint64_t deviceChangeCount() const;

    // ---- input (queued; delivered on the open handle's thread in feed order) --
    void feedShort(DeviceId device, std::uint8_t status, std::uint8_t data1 = 0, std::uint8_t data2 = 0);
    void feedSysEx(DeviceId device, const std::vector<std::uint8_t>& bytes);
    // System-exclusive bytes that found no buffer queued.
    std::uint64_t droppedSysExBytes(DeviceId device) const;
    // Messages fed while the device had no open, started handle.
    std::uint64_t ignoredMessages(DeviceId device) const;
    std::size_t queuedBufferCount(DeviceId device) const;
    std::uint32_t resetCount(DeviceId device) const;
    // Closes refused with MIDIERR_STILLPLAYING.
    std::uint32_t refusedCloseCount(DeviceId device) const;
    // Long messages refused for being longer than the device takes.
    std::uint32_t refusedLongCount(DeviceId device) const;

    // ---- output ----------------------------------------------------------
    // What was sent to an output, oldest first: the most recent messages, up
    // to the limit.
    std::vector<SentMessage> sentTo(DeviceId device) const;
    // Messages ever sent to an output, kept or not.
    std::uint64_t sentCount(DeviceId device) const;
    // Empties what sentTo shows; the count goes on.
    void clearSent(DeviceId device);
    // How many messages each output keeps (MidiMessageLog::kUnlimited, the
    // default, keeps all); the oldest go first. For every output, plugged
    // already or later.
    void setSentLimit(std::size_t messages);
    std::size_t getSentLimit() const;
    void setCompletion(Completion completion);
    // Sees every message sent to one output device, as it is logged: on the
    // sending thread, under the device's send lock, which a short message
    // takes without the world's lock. So it must be brief and must not call
    // back into the world (a simulated device queues its answer and feeds it
    // from a thread of its own). Once replaced or removed (an empty function),
    // an observer is no longer running.
    using SendObserver = std::function<void(const SentMessage&)>;
    void setSendObserver(DeviceId output, SendObserver observer);
    // Plugs an output whose sends the observer sees from the first: it is set
    // before the device is listed, so no send can come before it.
    DeviceId plugOutput(const DeviceSpec& spec, SendObserver observer, int position = -1);
    // Told whenever one of the program's handles opens an input or output
    // device (true) and when that handle is closed (false), so that a driver
    // of the world reaches the device it stands for only while it is open
    // (see the rules above for the thread and the order). An open that
    // hands out a handle with a forced result counts as an open. The
    // observer may call into the world; it must not wait for another
    // thread's open or close of its device, whose call waits for it. Once
    // replaced or removed (an empty function), the old observer is no longer
    // running on another thread; from inside the observer that returns at
    // once. Not for the mapper. Outlives an unplug; reset keeps it for a
    // device that is still open and drops it with a device it forgets.
    using OpenObserver = std::function<void(bool opened)>;
    void setOpenObserver(DeviceId device, OpenObserver observer);
    std::size_t heldCount() const;
    // Finishes every held long message (on the world's thread).
    void releaseHeld();

    // ---- error injection ---------------------------------------------------
    // The next `times` calls of `op` (on `device` only, when not 0) return
    // `result`. With handleAnyway an open returns the result together with a
    // usable handle.
    void injectError(Op op, MMResult result, int times = 1, bool handleAnyway = false, DeviceId device = 0);
    void clearInjectedErrors();

    // ---- the moment of a query ---------------------------------------------
    // Called on the querying thread, outside the world's lock, just before the
    // world answers a device count, a caps query or an interface-path query,
    // so a test can plug or unplug a device at exactly that moment (as happens
    // when a device arrives while a program reads the device list). Null
    // removes it; reset removes it too.
    enum class Query { DeviceCount, Caps, InterfacePath };
    using QueryHook = std::function<void(Query query, bool isInput, std::uint32_t index)>;
    void setQueryHook(QueryHook hook);

    // Callbacks that let an exception escape (the world catches it).
    std::uint64_t escapedCallbackExceptions() const;

    // Waits until every queued event is delivered. Not on a thread of the world.
    void waitIdle();

    // Unplugs everything, waits, and forgets logs, counters, injections, the
    // registry, the completion mode and the limit of the logs. Handles still open stay (dead) until
    // their owners close them.
    void reset();

    MidiWorldRegistry& registry() { return reg; }

    // ---- the driver side, used by WinMM.cpp --------------------------------
    std::uint32_t driverDeviceCount(bool isInput) const;
    MMResult driverCaps(bool isInput, std::uint32_t index, std::string& name);
    MMResult driverInterfacePath(bool isInput, std::uint32_t index, std::string& path) const;
    MMResult driverOpen(bool isInput, std::uint32_t index, MidiCallback callback, std::uintptr_t instance,
                        std::uint32_t flags, std::uintptr_t& handle);
    MMResult driverClose(bool isInput, std::uintptr_t handle);
    MMResult driverPrepare(bool isInput, std::uintptr_t handle, MidiHdr* header);
    MMResult driverUnprepare(bool isInput, std::uintptr_t handle, MidiHdr* header);
    MMResult driverAddBuffer(std::uintptr_t handle, MidiHdr* header);
    MMResult driverStart(std::uintptr_t handle);
    MMResult driverStop(std::uintptr_t handle);
    MMResult driverReset(bool isInput, std::uintptr_t handle);
    MMResult driverGetId(bool isInput, std::uintptr_t handle, std::uint32_t& id) const;
    MMResult driverShortMsg(std::uintptr_t handle, std::uint32_t packed);
    MMResult driverLongMsg(std::uintptr_t handle, MidiHdr* header);

private:
    MidiWorld();
    ~MidiWorld() = default; // never destroyed: ports may close during static destruction

    // A short message to an output is the hot path of the whole program, and
    // the world's lock costs it more than everything else it does. So what
    // such a send needs has a lock of its own: the device's log and observer
    // (its send side) and the state of the handle as a send finds it by its
    // number (its send view). A send takes the world's lock only when a result
    // is to be forced or the handle is not usable (for the exact error); the
    // world changes a send view's state holding both locks, the world's first.
    // Neither is ever freed while the world lives, so a send with a stale
    // handle still finds memory it may lock, and learns that the handle is
    // closed.
    struct SendSide {
        Tr::ZSpinLock lock;
        MidiMessageLog sent;   // guarded by lock
        SendObserver observer; // guarded by lock
    };
    enum class SendState : std::uint8_t { Usable, Dead, Closing };
    struct SendView {
        std::atomic<SendSide*> side{nullptr}; // set once, when an output opens
        SendState state = SendState::Usable;  // guarded by side->lock
    };
    static constexpr std::uintptr_t kFirstHandle = 0x10000;
    static constexpr std::size_t kSendViewsPerBlock = 1024;
    static constexpr std::size_t kSendViewBlocks = 1024;
    struct SendViewBlock {
        SendView views[kSendViewsPerBlock];
    };

    using OpenWatch = OrderedObserver<bool>;
    // A turn of a device's open observer, taken under the lock at an open or
    // close and told once the lock is released.
    struct OpenTurn {
        std::shared_ptr<OpenWatch> watch; // null: nothing to tell (the mapper)
        std::uint64_t turn = 0;
        bool opened = false;
    };

    struct Device {
        DeviceId id = 0;
        bool isInput = true;
        DeviceSpec spec;
        bool plugged = true;
        std::uintptr_t openHandle = 0;
        SendSide* send = nullptr; // outputs and the mapper
        std::shared_ptr<OpenWatch> openWatch; // inputs and outputs
        std::uint64_t dropped = 0;
        std::uint64_t ignored = 0;
        std::uint32_t resets = 0;
        std::uint32_t refusedCloses = 0;
        std::uint32_t refusedLongs = 0;
    };

    enum class EventKind { Callback, FeedShort, FeedSysEx, CompleteLong };

    struct Event {
        EventKind kind = EventKind::Callback;
        std::uintptr_t handle = 0;
        std::uint32_t message = 0;
        std::uintptr_t param1 = 0;
        std::uintptr_t param2 = 0;
        DeviceId device = 0;
        std::vector<std::uint8_t> bytes;
        std::uint64_t sequence = 0;
    };

    struct PendingLong {
        MidiHdr* header;
        std::uint64_t sequence;
    };

    // The delivery thread of one open input handle and what it still has to
    // deliver. Shared with the thread, which may outlive the handle when the
    // handle is closed from inside its own callback.
    struct Lane {
        std::deque<Event> queue;
        Tr::ZPriorityCondition wake;
        bool stop = false;
        bool busy = false;
        bool sleeping = false; // waits on `wake`: only then is a wake-up needed
        // Counts every start and stop of the handle, so the lane can tell,
        // without the lock, that a batch it took may no longer be delivered.
        std::atomic<std::uint64_t> startChanges{0};
        std::thread thread;
    };

    struct Handle {
        std::uintptr_t id = 0;
        bool isInput = true;
        DeviceId device = 0;
        SendSide* send = nullptr;     // the device's, for an output
        SendView* sendView = nullptr; // null for an input, or past the numbers a send can find
        bool dead = false;
        bool closing = false;
        bool closeNotified = false;
        MidiCallback callback = nullptr;
        std::uintptr_t instance = 0;
        bool started = false;
        std::chrono::steady_clock::time_point startTime;
        std::deque<MidiHdr*> inputQueue;
        std::deque<PendingLong> outputPending;
        std::vector<Event> afterClose;
        std::shared_ptr<Lane> lane; // input handles only
    };

    struct Injection {
        Op op;
        MMResult result;
        int times;
        bool handleAnyway;
        DeviceId device;
    };

    using Lock = std::unique_lock<Tr::ZPriorityMutex>;

    DeviceId plug(bool isInput, const DeviceSpec& spec, int position, SendObserver observer = {});
    void feed(Event event);
    void addUsbKeys(const UsbIdentity& usb);
    void run();
    void runLane(const std::shared_ptr<Lane>& lane);
    // Queues an event for the world's thread / for the handle's own thread
    // (its lane, when it has one). The lock is held.
    void post(Event event);
    void postTo(Handle& handle, Event event);
    // Queues an event on the handle's lane; the lane to wake once the lock is
    // released, or null when it is awake anyway.
    std::shared_ptr<Lane> queueOnLane(Handle& handle, Event event);
    // Short messages taken from the front of the lane in one go, delivered
    // with the lock released while the handle stays started.
    void deliverShortBatch(Lane& lane, std::vector<Event>& batch, Lock& lock);
    void setStarted(Handle& handle, bool started);
    void process(Event& event, Lock& lock);
    void processSysEx(Event& event, Lock& lock);
    // Calls the handle's callback with the lock released; the handle counts as
    // running on this thread meanwhile.
    void invoke(const Handle& handle, std::uint32_t message, std::uintptr_t param1, std::uintptr_t param2, Lock& lock);
    Handle* findHandle(std::uintptr_t handle, bool isInput);
    const Handle* findHandle(std::uintptr_t handle, bool isInput) const;
    Handle* deliveringHandle(Device& device);
    // The open handle a call may use: a stale or closing handle, an error forced
    // for `op`, or a device that has gone refuse the call.
    MMResult usableHandle(std::uintptr_t id, bool isInput, std::optional<Op> op, Handle*& handle);
    static Event callbackEvent(std::uintptr_t handle, std::uint32_t message, std::uintptr_t param1 = 0);
    // Marks the header done and makes the notification that returns it.
    static Event headerDone(std::uintptr_t handle, std::uint32_t message, MidiHdr* header);
    // A value kept per device, or the value's default for an unknown device.
    template <typename T>
    T deviceField(DeviceId id, T Device::*field) const
    {
        std::lock_guard<Tr::ZPriorityMutex> guard(mutex);
        auto it = devices.find(id);
        return it == devices.end() ? T() : it->second.*field;
    }
    std::vector<DeviceId>& list(bool isInput) { return isInput ? inputs : outputs; }
    const std::vector<DeviceId>& list(bool isInput) const { return isInput ? inputs : outputs; }
    bool takeInjection(Op op, DeviceId device, Injection& injection);
    void runQueryHook(Query query, bool isInput, std::uint32_t index) const;
    // The lock is held / is not held.
    OpenTurn takeOpenTurn(const Device& device, bool opened);
    void tellOpenObserver(const OpenTurn& turn);
    void returnInputBuffers(Handle& handle);
    void returnOutputHeaders(Handle& handle);
    bool runningElsewhere(std::uintptr_t handle) const;
    std::uint32_t millisSinceStart(const Handle& handle) const;
    // The send view of a handle number, without the world's lock; null for a
    // number no output can have.
    SendView* findSendView(std::uintptr_t handle) const;
    SendView* makeSendView(std::uintptr_t handle, SendSide& side);
    void setSendState(Handle& handle, SendState state);
    // Shows a message sent to the device to its observer and logs it; the
    // short one with the side's lock held, the long one takes it.
    static void recordShort(SendSide& side, std::uint32_t packed);
    static void recordLong(SendSide& side, SentMessage message);
    // After every change of the injections.
    void injectionsChanged() { injectionCount.store(injections.size(), std::memory_order_release); }

    // Lends priority: a real-time thread sends long messages under it, and
    // the world's own threads and the program's of normal priority hold it.
    mutable Tr::ZPriorityMutex mutex;
    Tr::ZPriorityCondition changed;
    std::map<DeviceId, Device> devices;
    std::vector<DeviceId> inputs;
    std::vector<DeviceId> outputs;
    std::map<std::uintptr_t, Handle> handles;
    std::deque<Event> queue;
    Tr::ZPriorityCondition work; // wakes the world's thread
    bool dispatching = false;
    std::size_t laneEvents = 0;   // queued on lanes, all together
    std::size_t lanesBusy = 0;
    std::vector<std::pair<std::uintptr_t, std::thread::id>> running;
    std::vector<std::pair<std::uintptr_t, std::uint64_t>> held;
    std::vector<Injection> injections;
    Completion completion = Completion::Deferred;
    DeviceId nextDevice = MapperId + 1;
    std::uintptr_t nextHandle = kFirstHandle;
    std::uint64_t nextSequence = 1;
    std::uint64_t deviceChanges = 0;
    std::uint64_t escapedExceptions = 0;
    std::shared_ptr<const QueryHook> queryHook;
    MidiWorldRegistry reg;
    std::size_t sentLimit = MidiMessageLog::kUnlimited;
    std::deque<SendSide> sendSides; // one per output ever plugged; only grows
    std::array<std::atomic<SendViewBlock*>, kSendViewBlocks> sendViews{};
    // How many injections there are; a send reads it without the world's lock.
    std::atomic<std::size_t> injectionCount{0};
    std::thread worker;
};

} // namespace Platform
