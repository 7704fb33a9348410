// When faults strike: triggers counted in commands or on the clock, and
// faults armed at run time.

#include "faultplan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sim;

namespace {

// Joins the names of the set faults with commas and no spaces, in index order up to FaultCount
// rather than the order they were added or armed. That is why the armed Late and Garbage read back
// as "late,garbage". An empty set gives "".
std::string names(const FaultSet& set) {
    std::string out;
    for (std::size_t i = 0; i < FaultCount; ++i) {
        if (set.test(i))
            out += std::string(out.empty() ? "" : ",") + faultName(static_cast<Fault>(i));
    }
    return out;
}

}  // namespace

struct ParseCase {
    const char* text;
    bool valid;
};

class TriggerParse : public ::testing::TestWithParam<ParseCase> {};

// A rejected trigger must come back empty and also leave a message in error. The message is
// printed with the text whenever the outcome differs from the table.
TEST_P(TriggerParse, AcceptsOnlyWellFormedTriggers) {
    std::string error;
    const auto trigger = FaultTrigger::parse(GetParam().text, &error);
    EXPECT_EQ(trigger.has_value(), GetParam().valid) << "'" << GetParam().text << "': " << error;
    if (!GetParam().valid) {
        EXPECT_FALSE(error.empty());
    }
}

// p must be a number from 0 to 1 that uses the whole text, so "0.5x" and "nan" fail. every and
// period must be positive, at takes positive numbers with no empty items, and time takes a list
// that may include 0. A missing "=", an unknown key or empty text is refused.
INSTANTIATE_TEST_SUITE_P(Table, TriggerParse,
                         ::testing::Values(ParseCase{"p=0", true}, ParseCase{"p=0.25", true},
                                           ParseCase{"p=1", true}, ParseCase{"p=1.5", false},
                                           ParseCase{"p=-0.1", false}, ParseCase{"p=", false},
                                           ParseCase{"p=abc", false}, ParseCase{"p=0.5x", false},
                                           ParseCase{"p=nan", false}, ParseCase{"every=3", true},
                                           ParseCase{"every=0", false},
                                           ParseCase{"every=-2", false}, ParseCase{"at=2,5", true},
                                           ParseCase{"at=0", false}, ParseCase{"at=2,,5", false},
                                           ParseCase{"at=", false}, ParseCase{"time=0,100", true},
                                           ParseCase{"period=250", true},
                                           ParseCase{"period=0", false}, ParseCase{"every", false},
                                           ParseCase{"often=3", false}, ParseCase{"", false}));

// fired lists the command numbers on which Drop was reported, in ascending order.
struct CommandTriggerCase {
    const char* trigger;
    std::vector<int> fired;  // among commands 1..10
};

class CommandTriggers : public ::testing::TestWithParam<CommandTriggerCase> {};

TEST_P(CommandTriggers, FireOnTheirCommands) {
    // The seed is fixed so every run is the same. p=0 and p=1 give the same result under any seed.
    FaultPlan plan(42);
    // "at=7,2" fires on 2 and 7 whatever order the text gives. "at=11" lies past the ten commands.
    // A time trigger runs on the clock, so command numbers alone never fire it.
    plan.addRule(Fault::Drop, *FaultTrigger::parse(GetParam().trigger));
    std::vector<int> fired;
    for (int n = 1; n <= 10; ++n) {
        if (has(plan.onCommand(static_cast<std::uint64_t>(n)), Fault::Drop)) fired.push_back(n);
    }
    EXPECT_EQ(fired, GetParam().fired) << GetParam().trigger;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandTriggers,
    ::testing::Values(CommandTriggerCase{"every=3", {3, 6, 9}},
                      CommandTriggerCase{"at=7,2", {2, 7}}, CommandTriggerCase{"at=11", {}},
                      CommandTriggerCase{"p=0", {}},
                      CommandTriggerCase{"p=1", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                      CommandTriggerCase{"time=0", {}}));

TEST(FaultPlan, SameSeedSameRun) {
    // Two probabilistic rules over 200 commands give a trace such as "late;;drop;...". Its entries
    // are separated by ";" so empty commands still take a place.
    auto run = [](std::uint64_t seed) {
        FaultPlan plan(seed);
        plan.addRule(Fault::Late, *FaultTrigger::parse("p=0.3"));
        plan.addRule(Fault::Drop, *FaultTrigger::parse("p=0.1"));
        std::string trace;
        for (std::uint64_t n = 1; n <= 200; ++n) trace += names(plan.onCommand(n)) + ";";
        return trace;
    };
    EXPECT_EQ(run(7), run(7));
    // Seeds 7 and 8 must differ somewhere in the 200 commands, so the seed must actually drive the
    // draws.
    EXPECT_NE(run(7), run(8));
}

TEST(FaultPlan, ArmedFaultsStrikeTheNextCommands) {
    FaultPlan plan;
    // Command 1 gets the armed Late and Garbage. Command 2 gets Late's second strike plus the at=2
    // rule. arm without a count strikes one command only.
    plan.addRule(Fault::NoPrompt, *FaultTrigger::parse("at=2"));
    plan.arm(Fault::Late, 2);
    plan.arm(Fault::Garbage);
    EXPECT_EQ(names(plan.onCommand(1)), "late,garbage");
    EXPECT_EQ(names(plan.onCommand(2)), "late,noprompt");
    EXPECT_EQ(names(plan.onCommand(3)), "");
    plan.arm(Fault::Drop, 5);
    // disarm drops the pending Drop before it ever strikes, so command 4 is clean.
    plan.disarm();
    EXPECT_EQ(names(plan.onCommand(4)), "");
}

// The clock, in ms since the start: reply faults due by then are armed for
// the next command, spells are handed back to be started.
TEST(FaultPlan, ClockTriggers) {
    FaultPlan plan;
    // Drop is due at 0, 100 and 110 ms. Silent is due every 300 ms, first at 300.
    plan.addRule(Fault::Drop, *FaultTrigger::parse("time=0,100,110"));
    plan.addRule(Fault::Silent, *FaultTrigger::parse("period=300"));

    struct Step {
        std::int64_t ms;
        const char* spells;
        const char* nextCommand;
        std::int64_t nextMoment;
    };
    // At 299 ms the 110 ms Drop is armed and the next moment becomes 300. At 1250 ms the missed
    // periods 600, 900 and 1200 come back as a single Silent. The next moment is then 1500, the
    // first multiple of 300 past 1250.
    const Step steps[] = {
        {0, "", "drop", 100},   {50, "", "", 100},        {100, "", "drop", 110},
        {299, "", "drop", 300}, {300, "silent", "", 600}, {1250, "silent", "", 1500},
    };
    // Each step issues a fresh command number, so an armed fault is taken by exactly that step's
    // command.
    std::uint64_t command = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(names(plan.advanceClock(s.ms)), s.spells) << "at " << s.ms << " ms";
        EXPECT_EQ(names(plan.onCommand(++command)), s.nextCommand)
            << "command after " << s.ms << " ms";
        EXPECT_EQ(plan.nextMoment(), s.nextMoment) << "at " << s.ms << " ms";
    }
}

TEST(FaultPlan, ClockNeverGoesBack) {
    FaultPlan plan;
    plan.addRule(Fault::Vanish, *FaultTrigger::parse("time=100"));
    // The 100 ms fault is handed back at 150 ms. Turning the clock back to 120 or repeating 150
    // does not hand it back again. With no moments left, nextMoment reports none.
    EXPECT_EQ(names(plan.advanceClock(150)), "vanish");
    EXPECT_EQ(names(plan.advanceClock(120)), "");
    EXPECT_EQ(names(plan.advanceClock(150)), "");
    EXPECT_FALSE(plan.nextMoment());
}
