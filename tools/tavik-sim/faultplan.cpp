/*
 * Keeps the fault rules and run-time arms and turns command numbers and clock readings into the
 * faults that strike. Command-counted rules are checked in onCommand. Clock rules are checked in
 * advanceClock, which arms reply faults so the next onCommand reports them and returns spells
 * directly to the caller.
 */
#include "faultplan.h"

namespace sim {

namespace {

// The order must match the Fault enumeration, since a fault's value indexes this array.
constexpr const char* Names[FaultCount] = {"silent", "late",   "garbage", "noprompt",
                                           "drop",   "vanish", "split"};

}  // namespace

const char* faultName(Fault fault) {
    return Names[static_cast<std::size_t>(fault)];
}

std::optional<Fault> faultFromName(std::string_view name) {
    for (std::size_t i = 0; i < FaultCount; ++i) {
        if (name == Names[i]) return static_cast<Fault>(i);
    }
    return std::nullopt;
}

void FaultPlan::addRule(Fault fault, FaultTrigger trigger) {
    rules_.push_back({fault, std::move(trigger)});
}

bool FaultPlan::hasRandomRules() const {
    for (const Rule& rule : rules_) {
        if (rule.trigger.kind() == FaultTrigger::Kind::Probability) return true;
    }
    return false;
}

void FaultPlan::arm(Fault fault, unsigned count) {
    // Arms add up: arming Late twice with count 1 makes the next two commands late.
    armed_[static_cast<std::size_t>(fault)] += count;
}

void FaultPlan::disarm() {
    armed_.fill(0);
}

FaultSet FaultPlan::onCommand(std::uint64_t n) {
    FaultSet hits;
    for (const Rule& rule : rules_) {
        // Every rule is asked on every command, whether or not its fault
        // has struck already, so that a seed replays the same run.
        if (rule.trigger.countsCommands() && rule.trigger.firesAt(n, rng_))
            hits.set(static_cast<std::size_t>(rule.fault));
    }
    // Each armed fault spends one arm per command even when a rule also hit it, so the fault shows
    // once in the set but its arms still run down.
    for (std::size_t i = 0; i < FaultCount; ++i) {
        if (armed_[i] > 0) {
            --armed_[i];
            hits.set(i);
        }
    }
    return hits;
}

FaultSet FaultPlan::advanceClock(std::int64_t elapsedMs) {
    FaultSet spells;
    // clockMs_ starts at -1, so the first call with 0 or more counts moments from the start; an
    // unchanged or earlier time does nothing.
    if (elapsedMs <= clockMs_) return spells;
    for (const Rule& rule : rules_) {
        const std::uint64_t moments = rule.trigger.momentsIn(clockMs_, elapsedMs);
        if (moments == 0) continue;
        // A spell is reported once however many of its moments passed.
        if (isSpell(rule.fault))
            spells.set(static_cast<std::size_t>(rule.fault));
        else
            arm(rule.fault, static_cast<unsigned>(moments));
    }
    clockMs_ = elapsedMs;
    return spells;
}

std::optional<std::int64_t> FaultPlan::nextMoment() const {
    std::optional<std::int64_t> next;
    for (const Rule& rule : rules_) {
        const auto moment = rule.trigger.nextMomentAfter(clockMs_);
        if (moment && (!next || *moment < *next)) next = moment;
    }
    return next;
}

}  // namespace sim
