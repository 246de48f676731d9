#pragma once

#include "platform/midiworld/MidiMessageLog.h"
#include "platform/midiworld/OrderedObserver.h"
#include "platform/winbase/ZMidiLibTypes.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// The virtual MIDI bus, simulated. One process-wide object behind the ZMIDI_*
// calls of ZMidiLib.h; tests (standing for other programs on the machine)
// drive the far side of the ports through it.
//
// Rules the bus keeps:
// - Ports are numbered 0 .. count-1 in bus order; removing a port renumbers the
//   ports after it. A connection is made to a port id and stays with that port
//   whatever its number becomes.
// - What the owner sends on a port's From side is logged per port for other
//   programs to read (readFrom, readFromSince, waitFromCount), the most recent
//   messages up to a limit, and counted. What other programs write to a
//   port's To side (writeShort, writeLong) is queued per port and handed out by
//   ZMIDI_Receive on any connection of the port; a write while the port has no
//   connection is dropped, as a driver drops input nobody listens to.
// - Adding or removing a port (by the library call or by a test) is visible at
//   once and broadcasts the device-change message (0x219) to the message
//   windows, after the bus has changed and outside its lock. The port
//   observer hears of it first, on the thread that changed the bus, outside
//   its lock, one call at a time in the order of the changes.
// - The From observer sees every message the owner sends on a From side, on
//   the sending thread and under the bus's lock.
// - A port takes one connection per side it has (a reader of its To side, a
//   writer of its From side); a further one fails with
//   ZMIDI_ERR_ALREADY_CONNECTED until a connection is given up.
// - Handles are never reused. A port removed by the library call must have no
//   connection (ZMIDI_ERR_STILL_CONNECTED); a port removed by a test drops its
//   connections, whose handles then fail with ZMIDI_ERR_INVALID_HANDLE.
class VirtualMidiBus {
public:
    // The operations whose result can be forced.
    enum class Call { GetPortInfo, Connect, Disconnect, SendShort, SendLong, Receive, InstallBusDriver, AddPort, RemovePort };

    struct PortDescription {
        std::u16string id;
        std::uint32_t sides = ZMIDI_SIDE_BOTH;
        std::u16string fromName; // used when sides has the From side
        std::u16string toName;   // used when sides has the To side
    };

    struct PortView {
        std::u16string id;
        std::uint32_t sides = 0;
        std::u16string fromName;
        std::u16string toName;
        std::uint32_t key = 0;
        std::size_t connections = 0;
    };

    using Message = LoggedMidiMessage;

    // A stretch of a port's From side, read from a place a reader remembers.
    // Message numbers count every message the port's owner sent on it.
    struct FromStretch {
        std::uint32_t key = 0;     // the port's key: a port made anew has another one
        std::uint64_t first = 0;   // the number of messages[0]; above the asked one when older ones were dropped
        std::uint64_t sent = 0;    // messages ever sent on the port
        std::vector<Message> messages;
    };

    static VirtualMidiBus& instance();

    // ---- the library itself ------------------------------------------------
    void setLibraryPresent(bool present);
    bool isLibraryPresent() const;
    void setVersion(std::uint32_t version);
    std::uint32_t getVersion() const;
    void setBusInstalled(bool installed);
    bool isBusInstalled() const;
    // ZMIDI_* calls made while the library was absent (a program must not make any).
    std::uint64_t callsWhileAbsent() const;
    // How long ZMIDI_Receive waits for a message (a few milliseconds by default).
    void setReceiveWaitMillis(int milliseconds);
    // Setup-file paths that ZMIDI_InstallBusDriver was given, in call order.
    std::vector<std::u16string> installRequests() const;

    // ---- ports, as other programs see them ----------------------------------
    // Adds a port at the position (-1 or beyond the end: at the end); a result
    // code as ZMIDI_AddPort gives for an unusable description or a duplicate id.
    std::uint32_t addPort(const PortDescription& description, int position = -1);
    // Removes the port whatever its connections; false when no such port.
    bool removePort(const std::u16string& id);
    std::vector<PortView> ports() const;
    std::optional<PortView> findPort(const std::u16string& id) const;
    std::size_t portCount() const;

    // To side of a port: false when the port has no To side or no connection.
    bool writeShort(const std::u16string& id, std::uint32_t packed);
    bool writeLong(const std::u16string& id, const std::vector<std::uint8_t>& bytes);
    // From side of a port: what its owner sent, in order; the most recent
    // messages, up to the limit.
    std::vector<Message> readFrom(const std::u16string& id) const;
    // At most atMost messages of the From side from message number `since` on
    // (from the oldest kept when that one was dropped); nothing for an
    // unknown port.
    std::optional<FromStretch> readFromSince(const std::u16string& id, std::uint64_t since, std::size_t atMost) const;
    // Waits until at least count messages were ever sent on the port's From side.
    bool waitFromCount(const std::u16string& id, std::size_t count, int timeoutMillis) const;
    // Empties what readFrom shows; the count of messages sent goes on.
    void clearFrom(const std::u16string& id);
    // How many messages each port's From side keeps (MidiMessageLog::kUnlimited,
    // the default, keeps all); the oldest go first. For every port, made
    // already or later.
    void setFromLimit(std::size_t messages);
    std::size_t getFromLimit() const;

    std::size_t openHandleCount() const;
    // Port records handed out by ZMIDI_GetPortInfo and not yet destroyed.
    std::size_t liveInfoRecords() const;
    // Destroy calls with a record the bus did not hand out (or already destroyed).
    std::uint64_t strayDestroyCalls() const;
    std::uint64_t deviceChangeCount() const;
    std::uint64_t receiveCalls() const;

    // ---- error injection ----------------------------------------------------
    // The next `times` calls of `call` return `code` without doing anything
    // (times < 0: every call until cleared).
    void injectError(Call call, std::uint32_t code, int times = 1);
    // The next long message received is stored cut to the buffer, with a byte
    // count `extra` bytes above the buffer's capacity (a misbehaving library).
    void injectOversizeByteCount(std::uint32_t extra);
    void clearInjectedErrors();

    // ---- drivers of the bus (programs that mirror its ports elsewhere) ------
    // Told of every port added or removed, by the library call or by a test:
    // the port as it is now (added) or as it was just before it went
    // (removed, its connections still counted). Called after the bus changed,
    // on the thread that changed it, outside the bus's lock and before the
    // device-change message goes out; calls never overlap and come in the
    // order of the changes, so the observer may call into the bus. A port
    // added or removed from inside the observer is told at once, inside that
    // call. Once replaced or removed (an empty function), the old observer is
    // no longer running on another thread; from inside the observer that
    // returns at once.
    using PortObserver = std::function<void(const PortView& port, bool added)>;
    void setPortObserver(PortObserver observer);
    // Sees every message the owner sends on a port's From side, short and
    // long, as it is logged, with the port's id and key: on the sending
    // thread, under the bus's lock. So it must be brief and must not call back
    // into the bus (a driver queues the message and sends it on from a thread
    // of its own). Once replaced or removed (an empty function), an observer
    // is no longer running. Without one, a send costs nothing more.
    using FromObserver =
        std::function<void(const std::u16string& portId, std::uint32_t portKey, const Message& message)>;
    void setFromObserver(FromObserver observer);

    // Back to the start: library present, version 0x1001, bus installed, no
    // ports, no injections, no observers (the port observer is not told of
    // the ports this drops), counters zero, From sides unlimited. Handles
    // still open become invalid.
    void reset();

    // ---- what the ZMIDI_* calls run ------------------------------------------
    std::uint32_t libGetVersion();
    std::uint32_t libGetPortCount();
    std::uint32_t libGetPortInfo(std::uint32_t portNumber, PZMIDI_PORT_INFO* info);
    void libDestroyInfo(PZMIDI_PORT_INFO info);
    std::uint32_t libConnect(PZMIDI_PORT_INFO info, ZMidiHandle* handle);
    std::uint32_t libDisconnect(ZMidiHandle handle);
    std::uint32_t libSendShort(ZMidiHandle handle, std::uint32_t message);
    std::uint32_t libSendLong(ZMidiHandle handle, const std::uint8_t* data, std::uint32_t length);
    std::uint32_t libReceive(ZMidiHandle handle, ZMIDIReceiveRecord* record);
    std::uint32_t libIsBusInstalled();
    std::uint32_t libInstallBusDriver(const char16_t* setupFilePath, std::uint32_t* unused);
    std::uint32_t libAddPort(const ZMIDI_PORT_INFO* port);
    std::uint32_t libRemovePort(PZMIDI_PORT_INFO port);

private:
    VirtualMidiBus();

    struct Port {
        std::u16string id;
        std::uint32_t sides = 0;
        std::u16string fromName;
        std::u16string toName;
        std::uint32_t key = 0;
        std::deque<Message> toQueue;
        MidiMessageLog fromLog;
    };
    struct InfoBlock; // a record with the texts it points to
    // A port added or removed, to be told once the lock is released.
    struct PortChange {
        std::uint64_t turn = 0;
        PortView port;
        bool added = false;
    };

    // With the lock held.
    bool absentCall();
    bool takeInjected(Call call, std::uint32_t& code);
    // A call refused because the library is absent (code: absentCode) or by
    // an injected error (code: the injected one).
    bool refusedCall(Call call, std::uint32_t absentCode, std::uint32_t& code);
    int indexOfUnlocked(const std::u16string& id) const;
    Port* portById(const std::u16string& id) const;
    PortView viewOf(const Port& port) const;
    Port* portOfHandle(ZMidiHandle handle);
    // The port a handle may send on, or why it may not.
    std::uint32_t sendingPort(ZMidiHandle handle, Port*& port);
    std::size_t connectionsOf(const std::u16string& id) const;
    std::uint32_t checkDescription(const PortDescription& description) const;
    PortChange insertUnlocked(const PortDescription& description, int position);
    PortChange removeUnlocked(int index);
    // Without the lock: tells the port observer, then the message windows.
    void announce(const PortChange& change);
    bool writeUnlocked(const std::u16string& id, Message message);

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool libraryPresent = true;
    std::uint32_t version = 0x1001;
    bool busInstalled = true;
    int receiveWaitMillis = 5;
    std::size_t fromLimit = MidiMessageLog::kUnlimited;
    std::uint64_t absentCalls = 0;
    std::vector<std::u16string> installPaths;

    std::vector<std::unique_ptr<Port>> portList;
    std::map<ZMidiHandle, std::u16string> connections; // handle -> port id
    ZMidiHandle nextHandle = 0x5A00;
    std::uint32_t nextKey = 0x1A2B0001;
    std::map<const ZMIDI_PORT_INFO*, InfoBlock*> liveRecords;
    std::uint64_t strayDestroys = 0;
    std::uint64_t deviceChanges = 0;
    std::uint64_t receives = 0;

    std::map<Call, std::pair<std::uint32_t, int>> injected; // code, times left (< 0: always)
    std::uint32_t oversizeExtra = 0;

    OrderedObserver<const PortView&, bool> portWatch; // has a lock of its own
    FromObserver fromObserver;                          // guarded by mutex
};

} // namespace Platform
