/*
 * Checks the rules a translator runs before its outgoing action: reading them from stored text,
 * describing them, logging them and running them on variables. Tables of short rules go through
 * parse() into a rule set, and evaluate() then works on an event with local variables and a shared
 * set of globals. Its result is true when the outgoing action must not run. A failed parse must
 * leave the rule set empty, and a run must always end, whatever the jumps do. The last tests
 * stress this with threads, large sets and scrambled text.
 */
#include "engine/LengthPrefixedField.h"
#include "engine/TDefaultLogListener.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TTransEvent.h"
#include "engine/TTransStepMath.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace Tr;

namespace {

// The stored "StMa" option for a list of stored rules.
TString option(const std::vector<std::string>& rules, const char* source = "")
{
    TString text("StMa");
    // The source text comes first with its length in front, then the rule count, then the rules
    // without separators. With an empty source, the single rule oo=1 gives StMa00000001oo=1.
    writeLengthPrefixedField(text, source);
    // Four hex digits hold up to 65535 rules; the largest set below has 24001, written as 5DC1.
    text += TString::fromHex(static_cast<int>(rules.size()), 4, 4);
    std::string all;
    for (const std::string& r : rules)
        all += r;
    // The rules are joined first and appended once, which keeps sets of thousands of rules cheap
    // to build.
    return text + TString(all.c_str(), static_cast<int>(all.size()));
}

// Keeps the logged lines in order, so that a test can compare the whole log of a run.
class RecordingLog : public TDefaultLogListener {
public:
    void log(const TString& text) override { lines.emplace_back(text.c_str()); }
    std::vector<std::string> lines;
};

struct RuleCase {
    const char* name;
    std::vector<std::string> rules;
    // Variables that are not listed start at 0.
    std::map<std::string, int32_t> before; // variable name -> value
    bool cancelled;                        // evaluate's result: the outgoing action does not run
    // Only the variables listed here are checked afterwards.
    std::map<std::string, int32_t> after;
};

int32_t readVar(const TTransEvent& e, const TGlobalTranslateParams& p, const std::string& name)
{
    // Names have exactly two characters. The check is an EXPECT because a fatal googletest
    // assertion can be used only in a function returning void, as writeVar() is.
    int index = variableIndexFromName(name[0], name[1]);
    EXPECT_GE(index, 0) << name;
    return getVariable(index, e.locals, p.globals);
}

void writeVar(TTransEvent& e, TGlobalTranslateParams& p, const std::string& name, int32_t value)
{
    int index = variableIndexFromName(name[0], name[1]);
    ASSERT_GE(index, 0) << name;
    setVariable(index, value, e.locals, p.globals);
}

// Some results traced: the endless loop adds once on its first pass and once after each of 100000
// jumps, giving 100001, and never reaches noexecute. 65536 * 65536 is 2 to the 32nd and wraps to
// 0, while 0x40000000 * 3 wraps to -0x40000000. INT_MIN / -1 would overflow in plain C++, so the
// rules define it as INT_MIN. A numeric target is a variable index: 5 is tt and 10 is ga, the
// first global. With two labels of one name, a goto continues behind the last.
const RuleCase kRuleCases[] = {
    {"no rules", {}, {}, false, {}},
    {"assign then noexecute", {"oo=pp+1", "noexecute"}, {{"pp", 4}}, true, {{"oo", 5}}},
    {"execute ends before noexecute", {"execute", "noexecute"}, {}, false, {}},
    {"skip when condition holds", {"if(pp>5)skip", "qq=1", "rr=2"}, {{"pp", 6}}, false, {{"qq", 0}, {"rr", 2}}},
    {"no skip when condition fails", {"if(pp>5)skip", "qq=1", "rr=2"}, {{"pp", 5}}, false, {{"qq", 1}, {"rr", 2}}},
    {"skip two", {"sk2ip", "oo=1", "pp=2", "qq=3"}, {}, false, {{"oo", 0}, {"pp", 0}, {"qq", 3}}},
    {"skip past the end", {"oo=1", "sk2ip"}, {}, false, {{"oo", 1}}},
    {"endless loop stops after 100000 jumps",
     {"label0001a", "oo=oo+1", "goto0001a", "noexecute"},
     {},
     false,
     {{"oo", 100001}}},
    {"goto without label ends the rules", {"goto0001b", "oo=1", "noexecute"}, {}, false, {{"oo", 0}}},
    {"goto lands behind the last label of its name",
     {"goto0001a", "label0001a", "oo=1", "label0001a", "pp=2"},
     {},
     false,
     {{"oo", 0}, {"pp", 2}}},
    {"conditional goto", {"if(oo<pp)goto0004done", "qq=1", "label0004done"}, {{"pp", 1}}, false, {{"qq", 0}}},
    {"conditional goto not taken", {"if(oo<pp)goto0004done", "qq=1", "label0004done"}, {}, false, {{"qq", 1}}},
    {"division by zero", {"oo=7/0"}, {{"oo", 5}}, false, {{"oo", 0}}},
    {"division truncates toward zero", {"oo=-7/2", "pp=7/-2"}, {}, false, {{"oo", -3}, {"pp", -3}}},
    {"smallest value divided by -1", {"oo=-2147483648/-1"}, {}, false, {{"oo", INT_MIN}}},
    {"hexadecimal constants", {"oo=$10+0x10"}, {}, false, {{"oo", 32}}},
    {"addition wraps", {"oo=2147483647+1"}, {}, false, {{"oo", INT_MIN}}},
    {"subtraction wraps", {"oo=-2147483648-1"}, {}, false, {{"oo", INT_MAX}}},
    {"multiplication wraps", {"oo=ga*ga", "pp=gb*3"}, {{"ga", 65536}, {"gb", 0x40000000}}, false,
     {{"oo", 0}, {"pp", 0x40000000 * -1}}},
    {"bitwise operators", {"oo=12|3", "pp=12&10", "qq=12^10", "rr=-1^0"}, {}, false,
     {{"oo", 15}, {"pp", 8}, {"qq", 6}, {"rr", -1}}},
    {"globals and locals", {"ga=ga+oo", "z9=GA", "yy=z9-1"}, {{"ga", 10}, {"oo", 5}}, false,
     {{"ga", 15}, {"z9", 15}, {"yy", 14}}},
    {"a numeric target names the variable", {"5=pp", "10=qq"}, {{"pp", 9}, {"qq", 1}}, false,
     {{"tt", 9}, {"ga", 1}}},
    {"if= assigns the global named if", {"if=5"}, {}, false, {{"if", 5}}},
    {"older form ends the rules", {"ifpp==1ex", "noexecute"}, {{"pp", 1}}, false, {}},
    {"older form passes", {"ifpp==1ex", "noexecute"}, {{"pp", 0}}, true, {}},
    {"older form noexecute", {"ifpp<3no", "oo=1"}, {{"pp", 2}}, true, {{"oo", 0}}},
    {"older form skip", {"ifpp>=3sn", "oo=1", "qq=2"}, {{"pp", 3}}, false, {{"oo", 0}, {"qq", 2}}},
    {"condition without closing parenthesis", {"if(pp!=0oo=1"}, {{"pp", 2}}, false, {{"oo", 1}}},
    {"conditional noexecute", {"if(pp==0)noexecute"}, {{"pp", 0}}, true, {}},
    {"conditional noexecute not taken", {"if(pp==0)noexecute"}, {{"pp", 1}}, false, {}},
    {"every comparison", {"if(pp<=2)oo=1", "if(pp>=2)qq=1", "if(pp<2)rr=1", "if(pp>2)ss=1", "if(pp!=2)tt=1",
                          "if(pp==2)uu=1"},
     {{"pp", 2}}, false, {{"oo", 1}, {"qq", 1}, {"rr", 0}, {"ss", 0}, {"tt", 0}, {"uu", 1}}},
    {"signed comparison", {"if(pp<0)oo=1"}, {{"pp", INT_MIN}}, false, {{"oo", 1}}},
};

} // namespace

TEST(TransStepMath, rulesGiveTheirResults)
{
    for (const RuleCase& c : kRuleCases) {
        SCOPED_TRACE(c.name);
        TTransStepMath rules;
        TString text = option(c.rules);
        // parse() returns the number of characters it used, which must be the whole option here.
        ASSERT_NO_THROW(EXPECT_EQ(rules.parse(text), text.length()));
        ASSERT_EQ(rules.count(), static_cast<int>(c.rules.size()));

        // New variables for each case, so that nothing written by an earlier rule set is seen.
        TGlobalTranslateParams params;
        TTransEvent event;
        event.params = &params;
        for (const auto& kv : c.before)
            writeVar(event, params, kv.first, kv.second);
        EXPECT_EQ(rules.evaluate(event), c.cancelled);
        for (const auto& kv : c.after)
            EXPECT_EQ(readVar(event, params, kv.first), kv.second) << kv.first;
    }
}

TEST(TransStepMath, emptyOptionUsesTwelveCharacters)
{
    TTransStepMath rules;
    // Tag, source length and count take four characters each, and Actv01 is left for the caller.
    EXPECT_EQ(rules.parse("StMa00000000Actv01"), 12);
    EXPECT_EQ(rules.count(), 0);
    // 4 + 4 + 3 + 4 = 15 characters. The same object is used again, so this also shows that a
    // second parse replaces the source text.
    EXPECT_EQ(rules.parse("stma0003a=b0000"), 15); // the tag ignores case
    EXPECT_EQ(rules.getSourceText(), "a=b");
}

TEST(TransStepMath, parseStopsRightAfterTheRules)
{
    TTransStepMath rules;
    TString text = option({"if(pp==0)noexecute", "oo=pp+1", "label0004done"}, "if pp == 0 then noexecute");
    // The following option must stay untouched, because the options reader goes on from the
    // returned position.
    EXPECT_EQ(rules.parse(text + "Stop01"), text.length());
    EXPECT_EQ(rules.getSourceText(), "if pp == 0 then noexecute");
    ASSERT_EQ(rules.count(), 3);
    // A conditional rule has the kind of its statement; the condition is kept next to it in the
    // comparison.
    EXPECT_EQ(rules.entryAt(0)->kind, kRuleNoExecute);
    EXPECT_EQ(rules.entryAt(0)->comparison, kCompareEqual);
    EXPECT_EQ(rules.entryAt(1)->kind, kRuleAdd);
    EXPECT_EQ(rules.entryAt(2)->kind, kRuleLabel);
    EXPECT_EQ(rules.entryAt(2)->label, "done");
    EXPECT_EQ(rules.entryAt(2)->line, -1);
    // An index behind the last rule gives null.
    EXPECT_EQ(rules.entryAt(3), nullptr);
}

TEST(TransStepMath, corruptOptionsThrowAndLeaveNoRules)
{
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "corrupt rule"},
        {"StMa", "corrupt rule"},
        {"StMa000", "corrupt rule"},
        {"XtMa00000000", "corrupt rule"},
        {"StMa0000", "corrupt rule"},      // the count is missing
        {"StMa000000", "corrupt rule"},    // the count is cut short
        {"StMa0000ZZZZ", "corrupt rule"},
        {"StMa0000-001", "corrupt rule"},
        {"StMa00000001", "corrupt rule"},  // one rule announced, none there
        {"StMa00000002oo=1", "corrupt rule"},
        {"StMa00000001oo", "corrupt rule"},
        {"StMa00000001oo=", "corrupt rule"},
        {"StMa00000001oo=pp+", "corrupt rule"},
        {"StMa00000001oo:pp", "corrupt rule"},
        {"StMa00000001370=1", "corrupt rule"},
        {"StMa00000001-1=1", "corrupt rule"},
        {"StMa00000001goto00", "corrupt rule"},
        {"StMa00000001goto0009ab", "corrupt rule"},
        {"StMa00000001label", "corrupt rule"},
        {"StMa00000001if(oo<", "corrupt rule"},
        {"StMa00000001if(oo", "corrupt rule"},
        {"StMa00000001ifoo<1", "corrupt rule"},
        {"StMa00000001ifoo<1xx", "corrupt rule"},
        {"StMa0000FFFFoo=1", "corrupt rule"},
        {"StMa00000001\x01\x02\xff", "corrupt rule"},
        {"StMa0005ab", "Wrong string format"},
        {"StMaZZZZ0000", "Wrong string format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TTransStepMath rules;
        // A valid rule is loaded first, so that the count of 0 at the end proves the old rules
        // were dropped by the failed parse.
        rules.parse(option({"oo=1"}));
        try {
            rules.parse(c.text);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.getMessage(), c.message);
        }
        EXPECT_EQ(rules.count(), 0);
    }
}

TEST(TransStepMath, parseLineReportsCharactersUsed)
{
    const struct {
        const char* text;
        int position;
        int used;
        int32_t kind;
    } cases[] = {
        {"oo=pp+1", 1, 7, kRuleAdd},
        {"xxoo=pp+1", 3, 7, kRuleAdd},
        {"if(pp==0)noexecute", 1, 18, kRuleNoExecute},
        {"if(qq>=10)goto0004done", 1, 22, kRuleGoto},
        {"label0004done", 1, 13, kRuleLabel},
        {"ifpp<3sn", 1, 8, kRuleSkip},
        {"ifpp<3execute", 1, 8, kRuleExecute}, // the older code is just "ex"
        {"skipoo=1", 1, 4, kRuleSkip},
        {"sk2ip", 1, 5, kRuleSkipTwo},
        {"oo=5oo=6", 1, 4, kRuleAssign},
        {"oo=pp", 1, 5, kRuleAssign},
        {"", 1, 0, kRuleAssign},
        {"oo=1", 9, 0, kRuleAssign},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TTransStepMathEntry entry;
        EXPECT_EQ(TTransStepMath::parseLine(entry, c.text, c.position), c.used);
        // When nothing was read the kind says nothing, so it is not compared.
        if (c.used > 0) {
            EXPECT_EQ(entry.kind, c.kind);
        }
    }
}

TEST(TransStepMath, descriptions)
{
    const struct {
        const char* rule;
        const char* text;
    } cases[] = {
        {"oo=pp+1", "oo=pp+1"},
        {"if(pp==1)oo=pp+1", "if pp==1 then oo=pp+1"},
        {"GA=-5", "ga=-5"},
        {"oo=pp^$10", "oo=pp^16"},
        {"goto0004done", "Goto \"done\""},
        {"label0002ab", "Label \"ab\""},
        {"skip", "skip next rule"},
        {"sk2ip", "skip next 2 rules"},
        {"execute", "exit rules, execute Outgoing Action"},
        {"noexecute", "exit rules, skip Outgoing Action"},
        {"ifpp<3sn", "if pp<3 then skip next rule"},
        {"if(ga!=z9)noexecute", "if ga!=z9 then exit rules, skip Outgoing Action"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        TTransStepMathEntry entry;
        ASSERT_GT(TTransStepMath::parseLine(entry, c.rule, 1), 0);
        EXPECT_EQ(entry.describe(), c.text);
    }
    TTransStepMathEntry odd;
    // A kind without a statement of its own must give a text and not fail.
    odd.kind = 14;
    EXPECT_EQ(odd.describeStatement(), "invalid");
}

TEST(TransStepMath, ruleLogLines)
{
    TGlobalTranslateParams params;
    RecordingLog log;
    // Both are needed for rule lines: a listener to receive them and the switch that turns them
    // on.
    params.logListener = &log;
    params.logRulesEnabled = 1;
    TTransEvent event;
    event.params = &params;
    event.presetIndex = 3;
    event.translatorIndex = 7;
    // This is pp, so the first condition holds and the later pp==2 does not.
    event.locals[1] = 1;

    TTransStepMath rules;
    rules.parse(option({"if(pp==1)oo=pp+1", "qq=4", "goto0001a", "label0001a", "if(pp==2)skip", "noexecute"}));
    EXPECT_TRUE(rules.evaluate(event));
    // A satisfied condition gets a line of its own before the result of its expression. The label
    // and the condition that fails write nothing, so six rules give five lines.
    const std::vector<std::string> expected = {
        "RULE 03.07:0: condition satisfied: if pp==1 then oo=pp+1",
        "RULE 03.07:0: expression: (if pp==1 then oo=pp+1) = 2",
        "RULE 03.07:0: assignment: (qq=4) = 4",
        "RULE 03.07:0: Goto \"a\"",
        "RULE 03.07:0: exit rules, skip Outgoing Action",
    };
    EXPECT_EQ(log.lines, expected);

    log.lines.clear();
    rules.parse(option({"goto0001b"}));
    // A missing label ends the rules but does not cancel the outgoing action; only noexecute does
    // that.
    EXPECT_FALSE(rules.evaluate(event));
    EXPECT_EQ(log.lines, std::vector<std::string>{"RULE 03.07:0: Error: Cannot find jump destination: \"b\""});

    log.lines.clear();
    rules.parse(option({"label0001a", "goto0001a"}));
    EXPECT_FALSE(rules.evaluate(event));
    ASSERT_FALSE(log.lines.empty());
    // Just the last line is compared, since the jumps before the limit are logged as well.
    EXPECT_EQ(log.lines.back(), "RULE 03.07:0: Infinite Loop detected!");

    // Without the switch nothing is written, and the result is the same.
    log.lines.clear();
    params.logRulesEnabled = 0;
    rules.parse(option({"goto0001b"}));
    EXPECT_FALSE(rules.evaluate(event));
    EXPECT_TRUE(log.lines.empty());
}

TEST(TransStepMath, twoLabelsOfOneNameCountTwoJumps)
{
    // Each goto finds both labels, so the limit is reached after half as many runs.
    TTransStepMath rules;
    // Each goto counts 2 towards the limit of 100000, so 50000 jumps are made; with the first
    // pass, oo reaches 50001.
    rules.parse(option({"label0001a", "label0001a", "oo=oo+1", "goto0001a"}));
    TGlobalTranslateParams params;
    TTransEvent event;
    event.params = &params;
    EXPECT_FALSE(rules.evaluate(event));
    EXPECT_EQ(event.locals[0], 50001);
}

TEST(TransStepMath, evaluatesWithoutParams)
{
    TTransStepMath rules;
    // ga reads as 0, so oo becomes 2. The assignment to ga is dropped and the run still goes on to
    // noexecute.
    rules.parse(option({"oo=ga+2", "ga=9", "noexecute"}));
    TTransEvent event; // no params: globals read 0 and are not written
    EXPECT_TRUE(rules.evaluate(event));
    EXPECT_EQ(event.locals[0], 2);
}

TEST(TransStepMath, manyThreadsEvaluateTheSameRules)
{
    TTransStepMath rules;
    // Counts pp up until it equals oo and doubles it: thread 3 starts with oo = 13 and must end
    // with qq = 26. The rules use locals only, so the shared globals do not mix the threads'
    // results.
    rules.parse(option({"label0001l", "pp=pp+1", "if(pp<oo)goto0001l", "qq=pp*2"}));
    TGlobalTranslateParams params;
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // moves.
    std::vector<int32_t> results(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // captured by reference and outlives them thanks to the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                // A new event in each round gives pp = 0 again. All running state sits in the
                // event, which is what lets threads share one rule set.
                TTransEvent event;
                event.params = &params;
                event.locals[0] = 10 + t;
                rules.evaluate(event);
                results[static_cast<size_t>(t)] = event.locals[2];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(results[static_cast<size_t>(t)], 2 * (10 + t));
}

TEST(TransStepMath, largeRuleSetsParseAndRun)
{
    // Many rules in one option; each read must only look at its own characters.
    std::vector<std::string> rules;
    for (int i = 0; i < 20000; ++i)
        rules.push_back("oo=oo+1");
    // Adds 2000 forward jumps, each to its own label right behind it. That stays far below the
    // jump limit, so the run must reach the closing noexecute.
    for (int i = 0; i < 2000; ++i) {
        std::string label = std::to_string(1000 + i); // four characters
        rules.push_back("goto0004" + label);
        rules.push_back("label0004" + label);
    }
    rules.push_back("noexecute");
    TString text = option(rules);
    TTransStepMath parsed;
    ASSERT_EQ(parsed.parse(text), text.length());
    TGlobalTranslateParams params;
    TTransEvent event;
    event.params = &params;
    EXPECT_TRUE(parsed.evaluate(event));
    EXPECT_EQ(event.locals[0], 20000);
}

TEST(TransStepMath, scrambledOptionsEitherParseOrThrow)
{
    // Texts made of the pieces rules are built from, in random order: every
    // one must end in rules or in an Exception, and rules must run to an end.
    const char* const pieces[] = {"if(", "if", ")", "oo", "pp", "ga", "=", "+", "-", "*", "/", "|", "&", "^",
                                  "<=", "==", "!=", ">=", "<", ">", "goto", "label", "0001a", "0000", "0004",
                                  "FFFF", "skip", "sk2ip", "execute", "noexecute", "sn", "ex", "no", "1", "-7",
                                  "$1F", "0x", "2147483647", "\xff", " ", "Z"};
    // Fixed, so that the same 600 texts are tried in every run.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    int parsed = 0;
    for (int round = 0; round < 600; ++round) {
        std::string body;
        const int n = 1 + static_cast<int>(next() % 12);
        for (int k = 0; k < n; ++k)
            body += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
        // The announced count of 1 to 3 is independent of the body, so a text may hold too few
        // rules or have characters left over.
        TString text = TString("StMa0000") + TString::fromHex(1 + static_cast<int>(next() % 3), 4, 4) + body.c_str();
        TTransStepMath rules;
        try {
            int used = rules.parse(text);
            // Leftover characters are allowed, but a parse must never claim more than the text
            // has.
            EXPECT_LE(used, text.length());
            ++parsed;
        } catch (const Exception&) {
            EXPECT_EQ(rules.count(), 0);
            continue;
        }
        TGlobalTranslateParams params;
        TTransEvent event;
        event.params = &params;
        // The result does not matter here. What counts is that the call returns, even when the
        // random rules form a loop.
        rules.evaluate(event);
    }
    // Makes sure that some texts were accepted; otherwise evaluate() would not have been tried at
    // all.
    EXPECT_GT(parsed, 0);
}
