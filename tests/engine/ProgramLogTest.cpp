// The engine's log lines on their way into the program log.

#include "tests/foundation/LogTestSupport.h"

#include "engine/TDefaultLogListener.h"
#include "foundation/TLogger.h"

#include <gtest/gtest.h>

namespace {

using LogTestSupport::RecordingReceiver;
using Tr::TString;

TEST(ProgramLogTest, EngineLinesReachTheProgramLogFormatted)
{
    // Declared before the logger, so it outlives it.
    RecordingReceiver receiver;
    Tr::TLogger logger;
    logger.setTarget(&receiver);
    logger.start();
    Tr::TForwardingLogListener lines(logger);
    Tr::TDefaultLogListener& engineSide = lines;

    engineSide.logIncomingLine("MIDI B0 07 01", Tr::kEventMidi, nullptr, 0, 3);
    engineSide.logOutgoingLine("MIDI B1 07 01", Tr::kEventMidi, nullptr, 12, 4);
    // Preset and translator are written with two digits, and the rule number counts from 1: the
    // final 0 here comes out as ":1" after "01.02".
    engineSide.logRuleLine("x=1", nullptr, 1, 2, 0);
    engineSide.log("plain");

    // Lines are delivered in the background, so the test waits; the logger's own start line is the
    // first of the five.
    ASSERT_TRUE(receiver.waitForLines(5));
    EXPECT_EQ(receiver.received(), (std::vector<std::string>{"Logger started.", "IN   00.03: MIDI B0 07 01",
                                                             "OUT  12.04: MIDI B1 07 01", "RULE 01.02:1: x=1",
                                                             "plain"}));
}

} // namespace
