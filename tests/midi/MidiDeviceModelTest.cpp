/*
 * Exercises the device layer below the manager: descriptors, a factory's device lists and the
 * ports it creates. Fake devices are plugged into a FakeMidiFactory, and a clock moved by hand
 * decides when the factory may list them again, so no test waits in real time. Descriptors taken
 * from the factory are turned into ports, and messages are then pushed straight into those ports.
 * Counters on the fakes and small local listeners show what got through. The clock has to be
 * advanced before the first listing.
 */
#include "FakeMidiFactory.h"

#include "foundation/ErrorMessageCallback.h"
#include "foundation/TStringList.h"
#include "midi/MidiDeviceDescriptor.h"
#include "midi/OpenDeviceNames.h"
#include "midi/TMidiDeviceDataListener.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Tr;
using namespace FakeMidi;

namespace {

// The helper takes path before key while the constructor takes key before path, so the two change
// places in the call. Without a factory argument the descriptor belongs to none, which leaves its
// factory pointer null.
std::unique_ptr<MidiDeviceDescriptor> descriptor(const char* name, const char* path, const char* key, int dup,
                                                 MidiDeviceFactory* factory = nullptr, bool isInput = true)
{
    auto d = std::make_unique<MidiDeviceDescriptor>(factory, isInput, 0, name, key, path, "");
    d->setDuplicateNumber(dup);
    return d;
}

} // namespace

TEST(MidiDeviceDescriptorTest, DisplayNameShowsTheNumberFromTheSecondDeviceOn)
{
    // Numbers 0 and 1 both give the bare name, so the first of several equal devices looks like a
    // single one. The suffix starts at 2.
    EXPECT_EQ(descriptor("Synth", "", "", 0)->getDisplayName(), "Synth");
    EXPECT_EQ(descriptor("Synth", "", "", 1)->getDisplayName(), "Synth");
    EXPECT_EQ(descriptor("Synth", "", "", 2)->getDisplayName(), "Synth (2)");
    EXPECT_EQ(descriptor("Synth", "", "", 3)->getDisplayName(), "Synth (3)");
}

TEST(MidiDeviceDescriptorTest, MatchesComparesIdentityOrTheNumberWhenThereIsNone)
{
    FakeMidiFactory a;
    FakeMidiFactory b;
    // The name and the direction must agree in any case. With a path or key present, that identity
    // decides and the number is ignored: path p with numbers 1 and 2 matches, while keys k and
    // other differ despite the same path. With neither, the number decides. Two different
    // factories rule a match out, but a null factory on one side does not.
    struct Case {
        std::unique_ptr<MidiDeviceDescriptor> left;
        std::unique_ptr<MidiDeviceDescriptor> right;
        bool matches;
    } cases[] = {
        {descriptor("X", "", "", 1), descriptor("X", "", "", 2), false},
        {descriptor("X", "", "", 2), descriptor("X", "", "", 2), true},
        {descriptor("X", "p", "", 1), descriptor("X", "p", "", 2), true},
        {descriptor("X", "p", "k", 1), descriptor("X", "p", "other", 1), false},
        {descriptor("X", "p", "", 0), descriptor("X", "q", "", 0), false},
        {descriptor("X", "p", "", 0), descriptor("Y", "p", "", 0), false},
        {descriptor("X", "p", "", 0, &a), descriptor("X", "p", "", 0, &b), false},
        {descriptor("X", "p", "", 0, &a), descriptor("X", "p", "", 0, nullptr), true},
        {descriptor("X", "p", "", 0, &a, true), descriptor("X", "p", "", 0, &a, false), false},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.left->matches(c.right.get()), c.matches)
            << c.left->getDisplayName() << " vs " << c.right->getDisplayName();
    EXPECT_FALSE(descriptor("X", "", "", 0)->matches(nullptr));
}

TEST(MidiDeviceDescriptorTest, EqualsNeedsEveryFieldAndCloneIsEqual)
{
    auto d = descriptor("X", "p", "k", 2);
    // clone() hands back a raw pointer that the caller must own, hence the unique_ptr here and the
    // reset() further down.
    std::unique_ptr<MidiDeviceDescriptor> copy(d->clone());
    EXPECT_TRUE(d->equals(copy.get()));
    // A raw port name takes no part in the cases for matches() above, but it is enough to break
    // equals().
    copy->setRawPortName("raw");
    EXPECT_FALSE(d->equals(copy.get()));
    EXPECT_FALSE(d->equals(nullptr));
    // A fresh clone is taken so that the raw name set above cannot be the reason for the next
    // inequality.
    copy.reset(d->clone());
    copy->clearIdentity();
    EXPECT_FALSE(d->equals(copy.get()));
    EXPECT_TRUE(copy->getInterfacePath().isEmpty());
    EXPECT_TRUE(copy->getUsbDeviceKey().isEmpty());
}

class MidiDeviceFactoryTest : public ::testing::Test {
protected:
    // The factory member is built before SetUp runs, so this moves the clock on while the factory
    // already exists and has listed nothing yet.
    void SetUp() override { advanceClock(5000); }

    // Copies the names into standard strings, so that a whole list can be compared, and printed on
    // failure, in one expectation.
    std::vector<std::string> displayNames(bool isInput)
    {
        TStringList names;
        factory.getDeviceNames(isInput, names);
        std::vector<std::string> out;
        for (int i = 0; i < names.count(); ++i)
            out.emplace_back(names.at(i).c_str());
        return out;
    }

    FakeMidiFactory factory;
};

TEST_F(MidiDeviceFactoryTest, DevicesOfOneNameAreNumberedAndBothDirectionsAgree)
{
    // Different paths mean separate devices, so the number goes in brackets. The second input and
    // the second output share path2 and both read "X (2)", which lets a user pair the two
    // directions by name.
    factory.plug(true, "X", "path1");
    factory.plug(true, "X", "path2");
    factory.plug(true, "X", "path3");
    factory.plug(false, "X", "path1");
    factory.plug(false, "X", "path2");
    EXPECT_EQ(displayNames(true), (std::vector<std::string>{"X", "X (2)", "X (3)"}));
    EXPECT_EQ(displayNames(false), (std::vector<std::string>{"X", "X (2)"}));
}

TEST_F(MidiDeviceFactoryTest, PortsOfOneDeviceSharingANameGetTheNumberInTheName)
{
    // Equal path and key mark two ports of one device. Their number becomes part of the name from
    // the first port on, giving "X 1" and "X 2" instead of "X" and "X (2)".
    factory.plug(true, "X", "path", "key");
    factory.plug(true, "X", "path", "key");
    factory.plug(true, "Solo", "");
    EXPECT_EQ(displayNames(true), (std::vector<std::string>{"X 1", "X 2", "Solo"}));
}

TEST_F(MidiDeviceFactoryTest, EachRefreshRequestRestartsTheQuietTime)
{
    factory.plug(true, "A");
    EXPECT_EQ(factory.getDeviceCount(true), 1);
    const int first = factory.enumerations();
    // B stays unseen at 1000 and again at 2000, because the request at 1000 started the wait anew.
    // A further 1600 without a request is long enough, and B appears. Counted from the first
    // listing, 2000 would already have been enough.
    factory.plug(true, "B");
    advanceClock(1000);
    EXPECT_EQ(factory.getDeviceCount(true), 1);
    advanceClock(1000);
    EXPECT_EQ(factory.getDeviceCount(true), 1);
    // The enumeration count proves that the old answer was given without asking the devices again.
    EXPECT_EQ(factory.enumerations(), first);
    advanceClock(1600);
    EXPECT_EQ(factory.getDeviceCount(true), 2);
    EXPECT_GT(factory.enumerations(), first);
}

TEST_F(MidiDeviceFactoryTest, CopyDescriptorsReplacesAndTrimsTheCallersList)
{
    factory.plug(false, "A");
    factory.plug(false, "B");
    MidiDescriptorList list;
    // Three placeholders against two devices: the first two must be replaced and the third
    // dropped.
    list.add(new MidiDeviceDescriptor());
    list.add(new MidiDeviceDescriptor());
    list.add(new MidiDeviceDescriptor());
    factory.copyDescriptors(false, list);
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.items[0]->getName(), "A");
    EXPECT_EQ(list.items[1]->getName(), "B");
    // The list receives copies; the factory's own descriptor is a different object.
    EXPECT_NE(list.items[0], factory.getDescriptor(0, false));
}

TEST_F(MidiDeviceFactoryTest, RawPortNamesListsOnlyPortsThatHaveOne)
{
    factory.plug(true, "A", "", "", "rawA");
    factory.plug(true, "B");
    TStringList names;
    factory.getRawPortNames(true, names);
    ASSERT_EQ(names.count(), 1);
    EXPECT_EQ(names.at(0), "rawA");
    EXPECT_EQ(names.valueAt(0), 0);
}

TEST(TMidiDeviceBaseTest, CloseOfAClosedPortCallsNoLayerCloseAndOpenRecordsTheName)
{
    FakeMidiFactory factory;
    advanceClock(5000);
    FakeDevicePtr device = factory.plug(false, "Recorded Out");
    std::unique_ptr<TMidiDeviceBase> port(factory.createDevice(factory.getDescriptor(0, false)));
    ASSERT_TRUE(port);
    // Closing before any open must not reach the fake device, and the second open below must not
    // reach it again either.
    port->close();
    EXPECT_EQ(device->closes, 0);
    port->open();
    port->open();
    EXPECT_EQ(device->opens, 1);
    TStringList names;
    copyOpenDeviceNames(false, names);
    EXPECT_EQ(names.indexOf("Recorded Out"), 0);
    port->close();
    EXPECT_EQ(device->closes, 1);
    EXPECT_FALSE(port->isOpen());
    // The same list is passed again with a name still in it, so a count of 0 also shows that the
    // call replaces old content.
    copyOpenDeviceNames(false, names);
    EXPECT_EQ(names.count(), 0);
}

TEST(TMidiInputBaseTest, PassFlagsDropClockAndActiveSensingAtThePort)
{
    struct Collector : TMidiDeviceDataListener {
        void onMidiData(TMidiDeviceBase*, uint32_t, uint32_t, const uint8_t* data, uint32_t length) override
        {
            got.emplace_back(data, data + length);
        }
        std::vector<std::vector<uint8_t>> got;
    } collector;
    FakeMidiFactory factory;
    advanceClock(5000);
    factory.plug(true, "In");
    std::unique_ptr<TMidiDeviceBase> base(factory.createDevice(factory.getDescriptor(0, true)));
    // The cast holds because the port was created from an input descriptor.
    auto* port = static_cast<TMidiInputBase*>(base.get());
    port->deliverShortMessage(0, 0xF8);  // no listener yet: nothing
    port->setDataListener(&collector);
    port->setPassClock(false);
    port->deliverShortMessage(0, 0xF8);
    port->deliverShortMessage(0, 0xFE);
    port->setPassClock(true);
    port->deliverShortMessage(0, 0xF8);
    port->deliverShortMessage(0, 0x45);  // a data byte: delivered with length 0
    // Of the five messages, the first found no listener and the second was a clock while clocks
    // were blocked. The other three remain, in order.
    const std::vector<std::vector<uint8_t>> expected = {{0xFE}, {0xF8}, {}};
    EXPECT_EQ(collector.got, expected);
}

TEST(TMidiInputBaseTest, WhatTheListenerThrowsIsReportedAndStaysOnTheDeliveryThread)
{
    struct Throwing : TMidiDeviceDataListener {
        void onMidiData(TMidiDeviceBase*, uint32_t, uint32_t, const uint8_t*, uint32_t) override
        {
            throw std::runtime_error("listener failed");
        }
    } throwing;
    struct Sink : ErrorMessageCallback {
        void reportError(int, int, const TString& message) override { reports.emplace_back(message.c_str()); }
        std::vector<std::string> reports;
    } sink;
    setGlobalErrorCallback(&sink);
    FakeMidiFactory factory;
    advanceClock(5000);
    factory.plug(true, "In");
    std::unique_ptr<TMidiDeviceBase> base(factory.createDevice(factory.getDescriptor(0, true)));
    auto* port = static_cast<TMidiInputBase*>(base.get());
    port->setDataListener(&throwing);
    const uint8_t sysex[] = {0xF0, 0x01, 0xF7};
    EXPECT_NO_THROW(port->deliverShortMessage(0, 0x90));
    // Short and long messages are both tried, and each must yield a report of its own.
    EXPECT_NO_THROW(port->deliverLongData(0, sysex, 3));
    // The global callback is cleared before the ASSERT, since a failing ASSERT returns at once and
    // would leave the pointer on a sink that no longer exists.
    setGlobalErrorCallback(nullptr);
    ASSERT_EQ(sink.reports.size(), 2u);
    EXPECT_NE(sink.reports[0].find("listener failed"), std::string::npos);
}
