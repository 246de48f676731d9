#include "platform/host/HostPortNames.h"
#include "platform/host/JackPortIdentity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Platform;

// A port's full name, the device name it gives and the owner its path is made of.
struct Case {
    std::string port;
    std::string name;
    std::string owner;
};

void expectIdentities(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const JackPortIdentity identity = JackPortIdentity::of(c.port);
        EXPECT_EQ(identity.deviceName, c.name);
        EXPECT_EQ(identity.interfacePath, hostInterfacePath("jack", c.owner));
    }
}

TEST(JackPortIdentityTest, AProgramsPortIsNamedAsJackShowsItAndOwnedByItsClient)
{
    expectIdentities({
        {"VNX.7d:midi_out", "VNX.7d:midi_out", "VNX.7d"},
        {"Synth:midi_in", "Synth:midi_in", "Synth"},
        // the first colon ends the client's name
        {"Qsynth:in:left", "Qsynth:in:left", "Qsynth"},
        // cut to what the port layer shows
        {"A rather long client name:and a long port", "A rather long client name:and a", "A rather long client name"},
        // a bridge's client whose port is not named as the bridge names them
        {"a2j:control", "a2j:control", "a2j"},
        {"Midi-Bridge:monitor", "Midi-Bridge:monitor", "Midi-Bridge"},
        // a program named like a bridge's port is no bridge
        {"Synth:Keys [20] (capture): Keys MIDI 1", "Synth:Keys [20] (capture): Keys", "Synth"},
    });
}

TEST(JackPortIdentityTest, BridgedHardwareIsNamedByItsOwnPortAndOwnedByTheBridgedDevice)
{
    expectIdentities({
        {"a2j:Keystation [24] (capture): Keystation MIDI 1", "Keystation MIDI 1", "a2j/Keystation [24]"},
        {"a2j:Keystation [24] (playback): Keystation MIDI 1", "Keystation MIDI 1", "a2j/Keystation [24]"},
        // a2jmidid -u leaves the client number out
        {"a2j:Keystation (capture): Keystation MIDI 1", "Keystation MIDI 1", "a2j/Keystation"},
        // a2jmidid puts a blank for a dot
        {"a2j:VNX 7d [28] (capture): VNX 7d MIDI 1", "VNX 7d MIDI 1", "a2j/VNX 7d [28]"},
        {"Midi-Bridge:Keystation 24:(capture_0) Keystation MIDI 1", "Keystation MIDI 1", "Midi-Bridge/Keystation 24"},
        {"Midi-Bridge:Keystation 24:(playback_0) Keystation MIDI 1", "Keystation MIDI 1",
         "Midi-Bridge/Keystation 24"},
        // without long names PipeWire leaves the client number out
        {"Midi-Bridge:Midi Through:(capture_0) Midi Through Port-0", "Midi Through Port-0",
         "Midi-Bridge/Midi Through"},
        // PipeWire puts a dash for a dot
        {"Midi-Bridge:VNX-7m 32:(capture_1) VNX-7m MIDI 2", "VNX-7m MIDI 2", "Midi-Bridge/VNX-7m 32"},
        // a bridged name longer than the port layer shows
        {"a2j:Pad [30] (capture): A pad controller with a long port name", "A pad controller with a long po",
         "a2j/Pad [30]"},
    });
}

TEST(JackPortIdentityTest, TwoBridgedDevicesAndTheBridgesOwnPortsNeverShareAPath)
{
    const std::string paths[] = {
        JackPortIdentity::of("a2j:Keys [24] (capture): Keys MIDI 1").interfacePath,
        JackPortIdentity::of("a2j:Keys [25] (capture): Keys MIDI 1").interfacePath,
        JackPortIdentity::of("a2j:control").interfacePath,
        JackPortIdentity::of("Midi-Bridge:Keys 24:(capture_0) Keys MIDI 1").interfacePath,
        JackPortIdentity::of("Keys:out").interfacePath,
    };
    for (std::size_t i = 0; i < std::size(paths); ++i)
        for (std::size_t j = i + 1; j < std::size(paths); ++j) {
            SCOPED_TRACE(paths[i] + " / " + paths[j]);
            EXPECT_NE(paths[i], paths[j]);
        }
}

} // namespace
