/*
 * Checks how action types are registered under a four-character tag, looked up and turned into
 * objects, and what the action base class and the unknown action do by themselves. The registry
 * tests put a small local action class or the built-in types into the registry; some then create
 * an object from a text that begins with the tag and let it read the whole text in a second step.
 * Registration goes through free functions and no test undoes it, so each lookup test first
 * registers the tags it expects to find.
 */
#include "engine/ActionTypeRegistry.h"
#include "engine/TTransAction.h"
#include "engine/TTransContext.h"
#include "engine/TTransEvent.h"
#include "engine/TTransUnknownAction.h"
#include "engine/LengthPrefixedField.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Tr;

namespace {

// A small action type: tag "Tst1", one text field, an integer.
class TestAction : public TTransAction {
public:
    explicit TestAction(int32_t owner) : TTransAction(owner) {}

    static TTransAction* create(int32_t owner) { return new TestAction(owner); }

    // This class does not override assign, so name and number have to arrive through the base
    // class version. The round trip test compares the texts of original and copy to check that.
    TTransAction* clone() const override
    {
        auto* copy = new TestAction(getOwner());
        copy->assign(*this);
        return copy;
    }
    // A name of "ping" and a number of 42 give "Tst10004ping2A": tag, four length digits, the
    // name, then two hex digits. fromText must read the same layout.
    TString toText() const override
    {
        TString text("Tst1");
        writeLengthPrefixedField(text, name);
        return text + TString::fromHex(number, 2, 2);
    }
    // Positions count from 1, so the name field starts at 5, right after the tag. For
    // "Tst10004ping2A" the field takes 8 characters, used becomes 12, the hex digits are read at
    // 13 and the result is 14, the number of characters consumed.
    int fromText(const TString& text) override
    {
        if (!text.startsWith("Tst1"))
            throw Exception("not a test action");
        int used = 4 + readLengthPrefixedField(text, 5, name);
        if (!text.parseHexAt(used + 1, 2, number))
            throw Exception("Wrong string format");
        return used + 2;
    }
    TString describe() const override { return "Test " + name; }
    void onCreated() override { ++created; }
    // The local variable is written before the comparison, so the event carries the number even
    // when the result is false.
    bool matchIncoming(TTransEvent& event) override
    {
        event.locals[0] = number;
        return event.arg1 == number;
    }
    TTransEventType getType() const override { return kEventTimer; }
    int32_t getRequiredLevel() const override { return kLevelPosted; }
    int32_t getUsage() const override { return kUsageIncoming | kUsageOutgoing; }

    TString name;
    int number = 0;
    int created = 0;
};

// The record is filled in completely whatever the size. Only the size field tells the registry how
// much of it counts, which is what the record size test relies on.
void registerTestAction(const char* tag, int32_t size = kActionTypeInfoFullSize)
{
    TActionTypeInfo info{size, tag, &TestAction::create, kEventTimer, kUsageIncoming | kUsageOutgoing};
    registerActionType(info);
}

} // namespace

TEST(ActionTypeRegistry, roundTripThroughTheRegistry)
{
    registerTestAction("Tst1");
    const TString text("Tst10004ping2A");
    std::unique_ptr<TTransAction> action(createActionFromText(text, kActionIncoming));
    ASSERT_NE(action, nullptr);
    // The count is already 1 before the test calls fromText, so onCreated belongs to creating the
    // action, not to reading its text.
    EXPECT_EQ(static_cast<TestAction*>(action.get())->created, 1);
    EXPECT_EQ(action->fromText(text), text.length());
    EXPECT_EQ(action->toText(), text);
    EXPECT_TRUE(action->isIncoming());
    EXPECT_EQ(action->getTranslator(), nullptr);
    EXPECT_EQ(action->getDelayUnit(), kDelayNone);

    TTransEvent event;
    event.arg1 = 0x2A;
    EXPECT_TRUE(action->matchIncoming(event));
    EXPECT_EQ(event.locals[0], 0x2A);

    std::unique_ptr<TTransAction> copy(action->clone());
    EXPECT_EQ(copy->toText(), text);

    TActionTypeInfo info{};
    // Characters after the tag do not disturb the lookup, so a whole action text can be passed in.
    ASSERT_TRUE(findActionType("Tst1 and more", info));
    EXPECT_EQ(info.type, kEventTimer);
    EXPECT_EQ(info.usage, kUsageIncoming | kUsageOutgoing);
}

TEST(ActionTypeRegistry, lookupUsesExactlyTheFirstFourCharacters)
{
    registerTestAction("Tst1");
    // The tag alone is enough to create the action, although fromText would go on to look for a
    // name and a number.
    std::unique_ptr<TTransAction> ok(createActionFromText("Tst1", kActionOutgoing));
    EXPECT_NE(ok, nullptr);
    EXPECT_EQ(createActionFromText("Tst", kActionOutgoing), nullptr);
    // Tags are case-sensitive, and a text shorter than four characters finds nothing.
    EXPECT_EQ(createActionFromText("TST1", kActionOutgoing), nullptr);
    EXPECT_EQ(createActionFromText("", kActionOutgoing), nullptr);
    EXPECT_EQ(createActionFromText("XYZ1whatever", kActionOutgoing), nullptr);
}

TEST(ActionTypeRegistry, recordSizeDecidesWhatIsRegistered)
{
    // Each size gets a tag of its own, so a lookup cannot succeed because of an earlier case. Size
    // 11 is one too small and leaves nothing registered.
    registerTestAction("Sz11", 11);
    TActionTypeInfo info{};
    EXPECT_FALSE(findActionType("Sz11", info));

    registerTestAction("Sz12", 12);
    ASSERT_TRUE(findActionType("Sz12", info));
    // The caller did set a type and a usage, but they lie beyond the 12 bytes declared and come
    // back as 0. With 16 bytes the type counts too, and the usage is still 0.
    EXPECT_EQ(info.type, 0);
    EXPECT_EQ(info.usage, 0);
    std::unique_ptr<TTransAction> made(createActionFromText("Sz12", kActionIncoming));
    EXPECT_NE(made, nullptr);

    registerTestAction("Sz16", 16);
    ASSERT_TRUE(findActionType("Sz16", info));
    EXPECT_EQ(info.type, kEventTimer);
    EXPECT_EQ(info.usage, 0);

    registerTestAction("Sz99", 99);
    ASSERT_TRUE(findActionType("Sz99", info));
    // A size larger than the known record is accepted and cut down to the full size.
    EXPECT_EQ(info.size, kActionTypeInfoFullSize);
    EXPECT_EQ(info.usage, kUsageIncoming | kUsageOutgoing);
}

TEST(ActionTypeRegistry, laterRegistrationReplacesEarlier)
{
    registerTestAction("Rep1");
    // Type and usage both differ from the first record, so the lookup shows which of the two was
    // kept.
    TActionTypeInfo second{kActionTypeInfoFullSize, "Rep1", &TestAction::create, kEventMidi, kUsageOutgoing};
    registerActionType(second);
    TActionTypeInfo info{};
    ASSERT_TRUE(findActionType("Rep1", info));
    EXPECT_EQ(info.type, kEventMidi);
    EXPECT_EQ(info.usage, kUsageOutgoing);
}

TEST(ActionTypeRegistry, builtInRegistrationMayBeCalledTwice)
{
    // There is no value to compare: the test passes if neither call throws.
    registerBuiltInActionTypes();
    registerBuiltInActionTypes();
    SUCCEED();
}

TEST(TransAction, assignCopiesTextAndDelay)
{
    TestAction a(kActionOutgoing);
    a.name = "abc";
    a.number = 5;
    a.setDelay(kDelayMillis, ValueOrVariable::constant(250));
    TestAction b(kActionOutgoing);
    b.assign(a);
    EXPECT_EQ(b.toText(), a.toText());
    EXPECT_EQ(b.getDelayUnit(), kDelayMillis);
    EXPECT_EQ(b.getDelay(), ValueOrVariable::constant(250));
}

TEST(TransAction, describeWithDelayForOutgoingActionsOnly)
{
    TestAction out(kActionOutgoing);
    out.name = "x";
    EXPECT_EQ(out.describeWithDelay(), "Test x");
    out.setDelay(kDelayMillis, ValueOrVariable::constant(250));
    EXPECT_EQ(out.describeWithDelay(), "Test x, delay:250 millisec");
    out.setDelay(kDelaySeconds, ValueOrVariable::variable(10));
    // A delay held in a variable is described by the variable's name, here ga for index 10, and
    // not by its current value.
    EXPECT_EQ(out.describeWithDelay(), "Test x, delay:ga seconds");

    TestAction in(kActionIncoming);
    in.name = "x";
    // The delay is set on purpose, to show that an incoming action leaves it out of its
    // description.
    in.setDelay(kDelaySeconds, ValueOrVariable::constant(3));
    EXPECT_EQ(in.describeWithDelay(), "Test x");
}

TEST(TransAction, baseNeverMatchesOrRuns)
{
    // matchIncoming and executeOutgoing are left out here, so the calls below reach the base class
    // versions, which both answer false.
    class Minimal : public TTransAction {
    public:
        Minimal() : TTransAction(kActionOutgoing) {}
        TTransAction* clone() const override { return new Minimal(); }
        TString toText() const override { return "Mini"; }
        int fromText(const TString&) override { return 4; }
        TString describe() const override { return "mini"; }
        void onCreated() override {}
        TTransEventType getType() const override { return kEventNone; }
        int32_t getRequiredLevel() const override { return 0; }
        int32_t getUsage() const override { return kUsageOutgoing; }
    } minimal;
    TTransEvent event;
    TTransContext context;
    EXPECT_FALSE(minimal.matchIncoming(event));
    EXPECT_FALSE(minimal.executeOutgoing(context));
}

TEST(TransUnknownAction, keepsItsTextThroughCloneAndText)
{
    const TString text("XYZ1 some future fields 0004abcd");
    TTransUnknownAction unknown(kActionIncoming, text);
    EXPECT_EQ(unknown.toText(), text);
    EXPECT_EQ(unknown.getType(), kEventUnknown);
    EXPECT_EQ(unknown.getRequiredLevel(), kLevelUnknown);
    EXPECT_EQ(unknown.getUsage(), 3);
    EXPECT_EQ(unknown.describe(), "Unknown Action: " + text);

    std::unique_ptr<TTransAction> copy(unknown.clone());
    EXPECT_EQ(copy->toText(), text);
    EXPECT_EQ(copy->getOwner(), kActionIncoming);

    TTransEvent event;
    TTransContext context;
    EXPECT_FALSE(copy->matchIncoming(event));
    EXPECT_FALSE(copy->executeOutgoing(context));

    TTransUnknownAction empty(kActionOutgoing, TString());
    EXPECT_EQ(empty.describe(), "unknown empty action");
    // The unknown action takes any text whole, without checking a tag, and reports its full
    // length, here 7, as consumed.
    EXPECT_EQ(empty.fromText("Abcd123"), 7);
    EXPECT_EQ(empty.toText(), "Abcd123");

    // Only another unknown action's text is taken over.
    TTransUnknownAction target(kActionOutgoing, "Old1");
    target.assign(unknown);
    EXPECT_EQ(target.toText(), text);
    TestAction other(kActionOutgoing);
    target.assign(other);
    EXPECT_EQ(target.toText(), text);
}
