/*
 * Checks which MIDI system a session picks, how it words that choice and what a running session
 * changes in the shared virtual MIDI objects. Two fake openers log each request in one file-wide
 * record, so a case can compare the result with the order of the attempts. The fixture clears that
 * record and the virtual bus flags before each test, because both outlive a single test. Tests
 * that loop over several values also refill the record at the start of each turn.
 */
#include "platform/host/HostMidiSession.h"
#include "platform/midiworld/MidiWorld.h"
#include "platform/midiworld/VirtualMidiBus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Platform;

// Stands for a MIDI system that opens or not, as a case says. Openers are
// plain functions, so what they do and what was asked of them is kept here.
struct Systems {
    bool alsaOpens = false;
    bool jackOpens = false;
    std::vector<std::string> asked;
};
// The openers are plain functions and can carry no state, so they share this one object. Entries
// pile up in asked until the object is assigned anew.
Systems systems;

class NamedBackend : public HostMidiBackend {
public:
    explicit NamedBackend(std::string name) : name(std::move(name)) {}
    std::string systemName() const override { return name; }

private:
    std::string name;
};

// Logs the request before looking at the switch, so a failed attempt counts as asked too. On
// failure it returns null and gives the reason in whyNot, which the cases expect to find again in
// the session's report.
std::unique_ptr<HostMidiBackend> openAlsa(std::string& whyNot)
{
    systems.asked.push_back("alsa");
    if (systems.alsaOpens)
        return std::make_unique<NamedBackend>("ALSA sequencer");
    whyNot = "no /dev/snd/seq";
    return nullptr;
}

std::unique_ptr<HostMidiBackend> openJack(std::string& whyNot)
{
    systems.asked.push_back("jack");
    if (systems.jackOpens)
        return std::make_unique<NamedBackend>("JACK");
    whyNot = "no server";
    return nullptr;
}

// ALSA comes first and JACK second. Both openers have the same signature, so the compiler would
// not notice a swap.
const HostMidiSession::Openers kOpeners{&openAlsa, &openJack};

class HostMidiSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        systems = Systems();
        // The bus is one shared object, so flags left on by an earlier test would make the later
        // checks pass or fail for the wrong reason.
        VirtualMidiBus::instance().setLibraryPresent(false);
        VirtualMidiBus::instance().setBusInstalled(false);
    }
};

TEST_F(HostMidiSessionTest, TheSystemIsChosenByTheVariableElseTheFirstThatOpens)
{
    struct Case {
        const char* requested;
        bool alsaOpens;
        bool jackOpens;
        const char* chosen; // "" for none
        // The exact requests in order: a missing, extra or swapped attempt fails the case.
        std::vector<std::string> asked;
        // Each part must occur somewhere in the report; their order is not checked.
        std::vector<std::string> reportHas;
    } cases[] = {
        {nullptr, true, true, "ALSA sequencer", {"alsa"}, {"the ALSA sequencer (the default)"}},
        {"", false, true, "JACK", {"alsa", "jack"}, {"JACK, since the ALSA sequencer cannot be opened (no /dev/snd/seq)"}},
        {nullptr, false, false, "", {"alsa", "jack"}, {"none", "no /dev/snd/seq", "no server"}},
        {"alsa", true, true, "ALSA sequencer", {"alsa"}, {"VNX7_MIDI_BACKEND=alsa"}},
        {"ALSA", false, true, "", {"alsa"}, {"none", "VNX7_MIDI_BACKEND=ALSA", "no /dev/snd/seq"}},
        {"jack", true, true, "JACK", {"jack"}, {"MIDI system: JACK (VNX7_MIDI_BACKEND=jack)"}},
        {"jack", true, false, "", {"jack"}, {"none", "JACK was asked for", "no server"}},
        {"none", true, true, "", {}, {"MIDI system: none (VNX7_MIDI_BACKEND=none)"}},
    };
    // With no request and neither system opening, ALSA and then JACK are asked, and the report
    // gives both reasons. A named system has no fallback: "ALSA" with only JACK able to open asks
    // ALSA alone and ends with none. That row also shows that letter case does not matter, while
    // the report repeats the value as it was written.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.requested == nullptr ? "(unset)" : c.requested) + (c.alsaOpens ? " alsa" : "") +
                     (c.jackOpens ? " jack" : ""));
        systems = Systems{c.alsaOpens, c.jackOpens, {}};
        std::unique_ptr<HostMidiSession> session = HostMidiSession::choose(c.requested, kOpeners);
        ASSERT_TRUE(session);
        // A session without a system has a null backend, which becomes an empty string here to
        // match the table.
        EXPECT_EQ(session->getBackend() ? session->getBackend()->systemName() : std::string(), c.chosen);
        const std::string chosen = c.chosen;
        EXPECT_EQ(session->getSystem(), chosen == "JACK" ? "jack" : chosen.empty() ? "none" : "alsa");
        EXPECT_EQ(systems.asked, c.asked) << "a system not needed is not even asked";
        for (const std::string& part : c.reportHas)
            EXPECT_NE(session->getReport().find(part), std::string::npos) << session->getReport();
        EXPECT_EQ(session->getReport().find('\n'), std::string::npos) << "one line";
        // Running without MIDI is a problem to tell, unless it was asked for.
        const bool askedForNone = c.requested != nullptr && std::string(c.requested) == "none";
        // The problem text is compared whole and embeds the report, so a change to the wording of
        // either must keep the two in step.
        if (*c.chosen == '\0' && !askedForNone)
            EXPECT_EQ(session->getProblem(),
                      "No MIDI devices: the program runs without a MIDI system. " + session->getReport() + ".");
        else
            EXPECT_EQ(session->getProblem(), "");
    }
}

TEST_F(HostMidiSessionTest, AValueThatNamesNoSystemIsRefusedWithTheChoices)
{
    // The value with a trailing blank shows that input is not trimmed before it is compared.
    for (const char* value : {"pipewire", "alsa ", "1"}) {
        SCOPED_TRACE(value);
        // Both systems could open here, so an attempt made before the value is refused would show
        // up in asked.
        systems = Systems{true, true, {}};
        try {
            HostMidiSession::choose(value, kOpeners);
            // Reached only when choose returns without throwing. It does not end the test, so the
            // check of asked below still runs.
            ADD_FAILURE() << "accepted";
        } catch (const HostMidiChoiceError& error) {
            EXPECT_NE(std::string(error.what()).find("alsa, jack or none"), std::string::npos) << error.what();
        }
        EXPECT_TRUE(systems.asked.empty()) << "nothing is opened for a wrong value";
    }
}

TEST_F(HostMidiSessionTest, WhileASystemRunsTheVirtualLibraryIsThereAndTheLogsAreBounded)
{
    MidiWorld& world = MidiWorld::instance();
    VirtualMidiBus& bus = VirtualMidiBus::instance();
    // The limit is read first and compared again at the end, because the session must put back
    // whatever was set before it, not some fixed default.
    const std::size_t sentBefore = world.getSentLimit();
    systems.alsaOpens = true;
    {
        // The session lives only inside this block; its destruction at the closing brace is what
        // must undo the changes checked here.
        std::unique_ptr<HostMidiSession> session = HostMidiSession::choose("alsa", kOpeners);
        EXPECT_TRUE(bus.isLibraryPresent());
        EXPECT_TRUE(bus.isBusInstalled());
        EXPECT_EQ(world.getSentLimit(), SessionMessageLimit::kMessagesKeptPerPort);
        EXPECT_EQ(bus.getFromLimit(), SessionMessageLimit::kMessagesKeptPerPort);
    }
    EXPECT_FALSE(bus.isLibraryPresent());
    EXPECT_FALSE(bus.isBusInstalled());
    EXPECT_EQ(world.getSentLimit(), sentBefore);

    // ALSA could still open at this point, so it is the choice of none that keeps the library
    // absent. The session is held in a variable because a discarded one would be gone before the
    // check.
    std::unique_ptr<HostMidiSession> none = HostMidiSession::choose("none", kOpeners);
    EXPECT_FALSE(bus.isLibraryPresent()) << "without a system no other program sees the virtual ports";
}

} // namespace
