// MIDI input through the engine to keystrokes, mouse input and started files:
// every such action runs on the runtime dispatcher's thread, never on the
// input thread.

#include "EngineWorldSupport.h"
#include "KeyTestSupport.h"

namespace {

using EngineTesting::EngineWorldFixture;
using Platform::OutputCall;
using Platform::OutputCallKind;
using Strings = std::vector<std::string>;

// The shared event deadline as a plain int, the form in which the sink's waits take it.
constexpr int kPatienceMillis = static_cast<int>(TestDeadlines::kEventDeadline.count());

class DesktopEndToEnd : public EngineWorldFixture {
protected:
    // The log is emptied once the project is loaded, so that lines written while loading do not
    // count among those a test expects.
    void SetUp() override
    {
        EngineWorldFixture::SetUp();
        loadProject("desktop.zcxp");
        log.take();
    }

    // Waiting for idle covers the input side only: the tests still wait on the sink or the log for
    // what the dispatcher's thread does afterwards.
    void feed(uint8_t status, uint8_t data1, uint8_t data2)
    {
        world.feedShort(ctrlIn, status, data1, data2);
        world.waitIdle();
    }

    // The name shows that the right thread made the call; the comparison of ids shows that the
    // input thread did not.
    void expectOnDispatcher(const std::vector<OutputCall>& calls)
    {
        for (const OutputCall& c : calls) {
            EXPECT_EQ(c.threadName, "CX Runtime Disp") << c.toString();
            EXPECT_NE(c.thread, spy.getInputThread()) << c.toString();
        }
    }

    KeyTesting::ScopedRecordingSink sink;
};

TEST_F(DesktopEndToEnd, NoteTypesTheKeyOnTheDispatcherThread)
{
    feed(0x90, 0x3C, 0x7F);
    ASSERT_TRUE(sink.waitForCalls(OutputCallKind::KeybdEvent, 2, kPatienceMillis));
    EXPECT_EQ(sink.keys(), (Strings{"key 41 1E 0", "key 41 1E 2"}));
    expectOnDispatcher(sink.calls(OutputCallKind::KeybdEvent));
}

TEST_F(DesktopEndToEnd, KnobMovesThePointerByItsValueAndNoteClicks)
{
    feed(0xB0, 0x01, 0x21);
    feed(0x90, 0x3E, 0x7F);
    ASSERT_TRUE(sink.waitForCalls(OutputCallKind::MouseEvent, 3, kPatienceMillis));
    // The controller's value 0x21 is 33 and becomes the horizontal distance. The -5 belongs to the
    // project: value 2 in the last test gives it too.
    EXPECT_EQ(sink.mouse(), (Strings{"mouse 1 33 -5 0", "mouse 20 0 0 0", "mouse 40 0 0 0"}));
    expectOnDispatcher(sink.calls(OutputCallKind::MouseEvent));
}

TEST_F(DesktopEndToEnd, ControllerOpensThePageItNamesFromTheProjectFolder)
{
    feed(0xB0, 0x02, 0x05);
    ASSERT_TRUE(sink.waitForCalls(OutputCallKind::ShellExecute, 1, kPatienceMillis));
    const std::vector<OutputCall> calls = sink.calls(OutputCallKind::ShellExecute);
    ASSERT_EQ(calls.size(), 1u);
    // Value 5 goes into both the file name and the parameters.
    EXPECT_EQ(calls[0].file, std::string(VNX_TEST_DATA_DIR) + "/docs/page5.txt");
    EXPECT_EQ(calls[0].parameters, "--page 5");
    expectOnDispatcher(calls);
}

TEST_F(DesktopEndToEnd, OutgoingLinesDescribeWhatWasDone)
{
    feed(0x90, 0x3C, 0x7F);
    feed(0xB0, 0x01, 0x02);
    // The line follows the action's input, so wait for the line itself.
    Strings out;
    // The lines may arrive in separate polls, and each take() empties the log, so they are
    // gathered in a variable outside the lambda.
    ThreadTestSupport::eventually(
        [&] {
            for (const std::string& line : log.take()) {
                if (line.rfind("OUT", 0) == 0)
                    out.push_back(line);
            }
            return out.size() >= 2;
        },
        TestDeadlines::kEventDeadline, std::chrono::milliseconds(2));
    EXPECT_EQ(out, (Strings{"OUT  00.00: A ", "OUT  00.01: Mouse move 2 (right), -5 (up)"}));
}

} // namespace
