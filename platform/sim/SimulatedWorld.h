#pragma once

#include "platform/midiworld/MidiWorld.h"
#include "platform/midiworld/VirtualMidiBus.h"
#include "platform/sim/WorldFile.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Platform {

class SimulatedControllerUnit;
class WorldWatchHub;
struct WorldWatchQueue;

// One world file brought to life in the process-wide simulated MIDI world and
// virtual bus: its units and devices, plugged and unplugged by name, fed and
// watched from outside the program (the control server calls it from its
// connection threads; every operation is thread-safe).
//
// A device's name is its world-file name. Virtual bus ports, which the
// program and other programs make, are named by their port id or, for
// sending, by the name of their To side and, for watching, by the name of
// their From side.
//
// A refused operation changes nothing and says why; an empty text means done.
class SimulatedWorld {
public:
    explicit SimulatedWorld(WorldDescription description);
    // Unplugs everything it plugged.
    ~SimulatedWorld();

    SimulatedWorld(const SimulatedWorld&) = delete;
    SimulatedWorld& operator=(const SimulatedWorld&) = delete;

    // Sets the virtual bus up as described and plugs, in file order, what the
    // file has plugged at start. Once.
    void apply();

    const WorldDescription& description() const { return world; }

    std::string plug(const std::string& name);
    std::string unplug(const std::string& name);
    // Feeds whole messages into a unit's or device's input, or into a
    // virtual port's To side, in order.
    std::string send(const std::string& port, const std::vector<std::vector<std::uint8_t>>& messages);
    // One line for the virtual bus, then one for each unit and device in file
    // order, then one for each virtual port.
    std::vector<std::string> list() const;

    // What the program sends to some outputs, from the moment the watch is
    // made. Only messages sent to a device while it is plugged are seen.
    class Watch {
    public:
        struct Message {
            std::string port; // the name the port goes by in list
            std::vector<std::uint8_t> bytes;
        };
        ~Watch();
        // The next message, waiting for it up to `wait`; false when none came.
        bool next(Message& message, std::chrono::milliseconds wait);
        // Messages lost because they were not taken fast enough: more came
        // than the watch holds, or a virtual port's From side dropped them
        // before the watch read them.
        std::uint64_t lost() const;

    private:
        friend class SimulatedWorld;
        struct VirtualPort {
            std::u16string id;
            std::string name;
            std::uint32_t key = 0;  // of the port as last read; a port made anew is read from its start
            std::uint64_t seen = 0; // the number of the next message to read
            std::deque<VirtualMidiBus::Message> taken; // read, not yet handed out
        };
        Watch(std::shared_ptr<WorldWatchHub> hub, std::shared_ptr<WorldWatchQueue> queue,
              std::vector<VirtualPort> ports);
        bool takeVirtual(Message& message);
        void readVirtual(VirtualPort& port);

        std::shared_ptr<WorldWatchHub> hub;
        std::shared_ptr<WorldWatchQueue> queue;
        std::vector<VirtualPort> virtualPorts;
    };
    // Null, with the reason in error, when a port is unknown or has nothing
    // to watch.
    std::unique_ptr<Watch> watch(const std::vector<std::string>& ports, std::string& error);

private:
    struct Entry {
        std::string name;
        const WorldUnit* unit = nullptr;     // into world.units
        const WorldDevice* device = nullptr; // into world.devices
        std::unique_ptr<SimulatedControllerUnit> simulated; // a unit once plugged the first time
        MidiWorld::DeviceId input = 0;  // a device's, while plugged
        MidiWorld::DeviceId output = 0;
        bool plugged = false;
    };

    Entry* find(const std::string& name);
    const Entry* find(const std::string& name) const;
    std::string unknownPort(const std::string& name) const;
    MidiWorld::SendObserver observerFor(const std::string& port) const;
    void plugEntry(Entry& entry);
    void unplugEntry(Entry& entry);
    MidiWorld::DeviceId inputOf(const Entry& entry) const;
    MidiWorld::DeviceId outputOf(const Entry& entry) const;
    std::string describe(const Entry& entry) const;
    std::string sendToVirtual(const std::string& port, const std::vector<std::vector<std::uint8_t>>& messages);

    const WorldDescription world;
    MidiWorld& midi;
    const std::shared_ptr<WorldWatchHub> hub;
    mutable std::mutex mutex; // the entries; never held by a send observer
    std::vector<std::unique_ptr<Entry>> entries;
    bool applied = false;
};

} // namespace Platform
