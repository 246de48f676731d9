/*
 * Feeds mouse action texts through TTransMouseAction and checks the stages in turn: reading,
 * writing back, describing, and the events sent. A run goes from text to action to lines recorded
 * by the sink, such as "mouse 1 100 -10 0", where the event flags are in hex and x, y and data
 * follow in decimal. The screen size is shared between actions and read when one is constructed
 * while it is unknown, so a test has to set it before making an action.
 */
#include "KeyTestSupport.h"

#include "engine/ActionTypeRegistry.h"
#include "engine/TDefaultLogListener.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TTransContext.h"
#include "engine/TTransMouseAction.h"
#include "foundation/ErrorMessageCallback.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Tr;
using KeyTesting::ScopedRecordingSink;
using Strings = std::vector<std::string>;

// Returns the outcome as text, so that input read without an exception shows up as "no failure" in
// the comparison.
std::string failureOf(const char* text)
{
    TTransMouseAction action(kActionOutgoing);
    try {
        action.fromText(text);
    } catch (const Exception& e) {
        return e.getMessage().c_str();
    }
    return "no failure";
}

class Lines : public TDefaultLogListener {
public:
    void log(const TString& text) override { lines.emplace_back(text.c_str()); }
    Strings lines;
};

class MouseActionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sink.setScreenSize(1000, 500);
        context.params = &params;
        // Values a test stores in the array later are seen by the run: oo reads locals[0] and pp
        // reads locals[1].
        context.locals = locals;
        context.presetIndex = 2;
        context.translatorIndex = 3;
        params.logListener.store(&log);
    }

    std::unique_ptr<TTransMouseAction> actionFrom(const char* text)
    {
        auto action = std::make_unique<TTransMouseAction>(kActionOutgoing);
        action->fromText(text);
        return action;
    }

    Strings run(const char* text)
    {
        sink.clear();
        EXPECT_TRUE(actionFrom(text)->executeOutgoing(context)) << text;
        return sink.mouse();
    }

    ScopedRecordingSink sink;
    TGlobalTranslateParams params;
    TTransContext context;
    int32_t locals[10] = {};
    Lines log;
};

TEST_F(MouseActionTest, TextsReadAndWriteBack)
{
    // The digit after Mse selects the form: for moves, 1 has fixed-width hex fields and 2 has
    // decimal numbers or variable names. Mse1000064FFF6 is kind 00 with x 0x0064 = 100 and y
    // 0xFFF6 = -10; it uses 14 characters, so a trailing xyz is left over.
    struct Case {
        const char* text;
        int used;
        const char* written;
        const char* description;
    };
    // The form written can differ from the one read: Mse2000:7 becomes form 1, while 100000 is too
    // wide for four hex digits and stays in form 2. Right is button 2 in form 1 but 1 in form 2,
    // hence Mse20401 becomes Mse10402. Form 1 wheel data is 12 times the amount shown: 0x0078 =
    // 120 reads as 10, and FFF6 = -10 shrinks to zero.
    const Case cases[] = {
        {"Mse1000064FFF6", 14, "Mse1000064FFF6", "Mouse move 100 (right), -10 (up)"},
        {"Mse1000064FFF6xyz", 14, "Mse1000064FFF6", "Mouse move 100 (right), -10 (up)"},
        {"Mse20100:0", 10, "Mse10100000000", "Mouse move to X=0 Y=0"},
        {"Mse200oo:pp", 11, "Mse200oo:pp", "Mouse move oo horizontal, pp vertical"},
        {"Mse200OO:-5", 11, "Mse200oo:-5", "Mouse move oo horizontal, -5 (up)"},
        {"Mse2000:7", 9, "Mse10000000007", "Mouse move  7 (down)"},
        {"Mse200100000:ga", 15, "Mse200100000:ga", "Mouse move 100000 (right), ga vertical"},
        {"Mse201-3:40000", 14, "Mse201-3:40000", "Mouse move to X=-3 Y=40000"},
        {"Mse10201", 8, "Mse10201", "Middle mouse button click"},
        {"Mse10302", 8, "Mse10302", "Right mouse button down"},
        {"Mse20401", 8, "Mse10402", "Right mouse button up"},
        {"Mse20303", 8, "Mse20303", "4. mouse button down"},
        {"Mse2020F", 8, "Mse2020F", "16. mouse button click"},
        {"Mse1050078", 10, "Mse1050078", "mouse wheel 10 (forward)"},
        {"Mse105FF88", 10, "Mse105FF88", "mouse wheel -10 (backward)"},
        {"Mse105FFF6", 10, "Mse2050", "mouse wheel: no movement"},
        {"Mse20525", 8, "Mse20525", "mouse wheel 25 (forward)"},
        {"Mse205zz", 8, "Mse205zz", "mouse wheel: zz"},
        {"Mse206-10", 9, "Mse206-10", "mouse wheel 2: -10 (left)"},
        {"Mse20610", 8, "Mse20610", "mouse wheel 2: 10 (right)"},
        {"Mse2060", 7, "Mse2060", "mouse wheel 2: no movement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TTransMouseAction action(kActionOutgoing);
        EXPECT_EQ(action.fromText(c.text), c.used);
        EXPECT_STREQ(action.toText().c_str(), c.written);
        EXPECT_STREQ(action.describe().c_str(), c.description);
        // What was written reads back to the same action.
        TTransMouseAction again(kActionOutgoing);
        again.fromText(action.toText());
        EXPECT_STREQ(again.toText().c_str(), c.written);
    }
}

TEST_F(MouseActionTest, BrokenTextsAreCorrupt)
{
    // Button 03 is refused in form 1 although form 2 has it, and form 2 refuses 10, one past 0F.
    // Kind 06 is read in form 2 but not in form 1, a variable needs both letters, and the prefix
    // is case sensitive.
    for (const char* text : {"Mse1", "Mse100", "Mse1000064FF", "Mse1000064FFFG", "Mse106000000", "Mse10303",
                             "Mse1xx0000", "Mse3000000000", "Mse207oo", "Mse200oo", "Mse200oo:", "Mse200oo;pp",
                             "Mse200:1", "Mse205", "Mse205x", "Mse20310", "Mse203", "Mse105FF", "mse1000000000000"})
        EXPECT_EQ(failureOf(text), "corrupt mouse event") << text;
}

TEST_F(MouseActionTest, ReadingStartsFromAnEmptyAction)
{
    TTransMouseAction action(kActionOutgoing);
    action.fromText("Mse200oo:pp");
    // The kind is stored before the button is found invalid, so 3 remains, but x and y of the
    // first text must be gone even though this read fails.
    EXPECT_THROW(action.fromText("Mse10303"), Exception);
    EXPECT_EQ(action.kind, 3);
    EXPECT_EQ(action.x, ValueOrVariable());
    EXPECT_EQ(action.y, ValueOrVariable());
}

TEST_F(MouseActionTest, WhatEachKindSends)
{
    locals[0] = 7;   // oo
    locals[1] = -20; // pp
    struct Case {
        const char* text;
        Strings sent;
    };
    // Positions scale to 0..65535 over the screen: 500 * 65535 / 1000 gives 32767, oo = 7 gives
    // 458, and values off the screen stop at the ends. Buttons from 3 on send the bit 1 << (button
    // - 3), so 0F sends 1 << 12 = 4096. A wheel amount is multiplied by 12, so 25 sends 300.
    const Case cases[] = {
        {"Mse1000064FFF6", {"mouse 1 100 -10 0"}},
        {"Mse200oo:pp", {"mouse 1 7 -20 0"}},
        {"Mse20100:0", {"mouse 8001 0 0 0"}},
        {"Mse201500:250", {"mouse 8001 32767 32767 0"}},
        {"Mse2011000:500", {"mouse 8001 65535 65535 0"}},
        {"Mse201-5:99999", {"mouse 8001 0 65535 0"}},
        {"Mse201oo:pp", {"mouse 8001 458 0 0"}},
        {"Mse10200", {"mouse 2 0 0 0", "mouse 4 0 0 0"}},
        {"Mse10302", {"mouse 8 0 0 0"}},
        {"Mse10401", {"mouse 40 0 0 0"}},
        {"Mse20204", {"mouse 80 0 0 2", "mouse 100 0 0 2"}},
        {"Mse20303", {"mouse 80 0 0 1"}},
        {"Mse2040F", {"mouse 100 0 0 4096"}},
        {"Mse1050078", {"mouse 800 0 0 120"}},
        {"Mse205-10", {"mouse 800 0 0 -120"}},
        {"Mse20525", {"mouse 800 0 0 300"}},
        {"Mse205pp", {"mouse 800 0 0 -240"}},
        {"Mse20610", {"mouse 1000 0 0 120"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.text), c.sent) << c.text;
}

TEST_F(MouseActionTest, HugeWheelAmountsAreCappedInsteadOfOverflowing)
{
    // Times 12 this leaves the 32-bit range, so the result has to stop at the largest value.
    locals[0] = 0x7FFFFFFF;
    EXPECT_EQ(run("Mse205oo"), (Strings{"mouse 800 0 0 2147483647"}));
    locals[0] = -0x7FFFFFFF - 1;
    EXPECT_EQ(run("Mse206oo"), (Strings{"mouse 1000 0 0 -2147483648"}));
}

TEST_F(MouseActionTest, DescriptionWithAContextShowsVariableValues)
{
    // A zero part of a relative move is left out, which leaves the trailing blank; a position
    // keeps Y=0, since zero is a real coordinate there.
    locals[0] = 12;
    locals[1] = 0;
    EXPECT_STREQ(actionFrom("Mse200oo:pp")->describeWith(&context).c_str(), "Mouse move 12 (right) ");
    EXPECT_STREQ(actionFrom("Mse201oo:pp")->describeWith(&context).c_str(), "Mouse move to X=12 Y=0");
    EXPECT_STREQ(actionFrom("Mse205pp")->describeWith(&context).c_str(), "mouse wheel: no movement");
    EXPECT_STREQ(actionFrom("Mse200-10:0")->describeWith(&context).c_str(), "Mouse move -10 (left) ");
}

TEST_F(MouseActionTest, OutgoingLogShowsTheValuesUsed)
{
    params.logOutgoingEnabled.store(1);
    locals[0] = 3;
    actionFrom("Mse200oo:0")->executeOutgoing(context);
    // The 02.03 comes from the preset and translator indexes set in SetUp.
    EXPECT_EQ(log.lines, (Strings{"OUT  02.03: Mouse move 3 (right) "}));
}

TEST_F(MouseActionTest, TypeLevelUsageAndTags)
{
    registerBuiltInActionTypes();
    for (const char* text : {"Mse1000064FFF6", "Mse200oo:pp"}) {
        std::unique_ptr<TTransAction> action(createActionFromText(text, kActionOutgoing));
        ASSERT_NE(dynamic_cast<TTransMouseAction*>(action.get()), nullptr) << text;
        EXPECT_EQ(action->getType(), kEventMouse);
        EXPECT_EQ(action->getRequiredLevel(), 1);
        EXPECT_EQ(action->getUsage(), 2);
    }
    auto source = actionFrom("Mse200oo:pp");
    // The delay does not show in toText, so the copy is checked for it separately.
    source->setDelay(kDelaySeconds, ValueOrVariable::variable(0));
    std::unique_ptr<TTransAction> copy(source->clone());
    EXPECT_STREQ(copy->toText().c_str(), "Mse200oo:pp");
    EXPECT_EQ(copy->getDelayUnit(), kDelaySeconds);
    EXPECT_TRUE(copy->getDelay().isVariable());
}

TEST_F(MouseActionTest, ScreenSizeIsReadOnceWhileKnown)
{
    TTransMouseAction first(kActionOutgoing);
    const size_t reads = sink.calls(Platform::OutputCallKind::GetSystemMetrics).size();
    // One read each for width and height; the second action must add none.
    EXPECT_EQ(reads, 2u);
    TTransMouseAction second(kActionOutgoing);
    EXPECT_EQ(sink.calls(Platform::OutputCallKind::GetSystemMetrics).size(), reads);
    EXPECT_EQ(mouseScreenWidth(), 1000);
    EXPECT_EQ(mouseScreenHeight(), 500);
}

struct CountingErrors : ErrorMessageCallback {
    void reportError(int, int, const TString& message) override
    {
        ++count;
        last = message.c_str();
    }
    int count = 0;
    std::string last;
};

// Works without the fixture, which would give the screen a size; zero by zero stands for an
// unknown one.
TEST(MouseActionNoScreenTest, MovesToAPositionAreSkippedAndReportedOnce)
{
    ScopedRecordingSink sink;
    sink.setScreenSize(0, 0);
    CountingErrors errors;
    setGlobalErrorCallback(&errors);
    TTransContext context;
    TTransMouseAction action(kActionOutgoing);
    action.fromText("Mse201100:100");
    EXPECT_FALSE(action.executeOutgoing(context));
    EXPECT_FALSE(action.executeOutgoing(context));
    EXPECT_TRUE(sink.mouse().empty());
    EXPECT_EQ(errors.count, 1);
    // Relative moves need no screen size.
    action.fromText("Mse200100:100");
    EXPECT_TRUE(action.executeOutgoing(context));
    EXPECT_EQ(sink.mouse(), (Strings{"mouse 1 100 100 0"}));
    // The size is read again by the next action made while it is unknown.
    sink.setScreenSize(800, 600);
    TTransMouseAction later(kActionOutgoing);
    EXPECT_EQ(mouseScreenWidth(), 800);
    // errors is a local, so the global pointer must be cleared before it goes out of scope.
    setGlobalErrorCallback(nullptr);
}

} // namespace
