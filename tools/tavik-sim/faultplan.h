#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "faulttrigger.h"

namespace sim {

// The ways the simulated board misbehaves. Silent and Vanish are spells
// (a stretch of time without answers, or without a port at all); the
// others spoil the reply to one command. Split spoils nothing but the
// timing: the reply trickles out one byte per write, as from a slow or
// buffering adapter, so the host must frame it from many small reads.
enum class Fault { Silent, Late, Garbage, NoPrompt, Drop, Vanish, Split };
constexpr std::size_t FaultCount = 7;
using FaultSet = std::bitset<FaultCount>;

const char* faultName(Fault fault);
std::optional<Fault> faultFromName(std::string_view name);
inline bool isSpell(Fault fault) {
    return fault == Fault::Silent || fault == Fault::Vanish;
}
inline bool has(const FaultSet& set, Fault fault) {
    return set.test(static_cast<std::size_t>(fault));
}

// Decides which faults strike: rules from the command line (triggers
// counted in commands or on the clock), plus faults armed at run time for
// the next commands. It only decides; the I/O loop carries them out. The
// clock is handed in as milliseconds since the start, so the plan runs
// the same under a test as under the real loop.
class FaultPlan {
public:
    explicit FaultPlan(std::uint64_t seed = 0) : rng_(seed) {}

    void addRule(Fault fault, FaultTrigger trigger);
    bool hasRandomRules() const;

    // The next count commands suffer the fault.
    void arm(Fault fault, unsigned count = 1);
    void disarm();

    // The faults that strike the command numbered n (from 1).
    FaultSet onCommand(std::uint64_t n);

    // Moves the plan's clock on. Reply faults whose moment has come are
    // armed for the next command; the spells whose moment has come are
    // returned for the caller to start.
    FaultSet advanceClock(std::int64_t elapsedMs);
    // When advanceClock next has something to do.
    std::optional<std::int64_t> nextMoment() const;

private:
    struct Rule {
        Fault fault;
        FaultTrigger trigger;
    };
    std::vector<Rule> rules_;
    std::array<unsigned, FaultCount> armed_{};
    std::mt19937_64 rng_;
    std::int64_t clockMs_ = -1;
};

}  // namespace sim
