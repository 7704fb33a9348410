#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// When a fault happens, as written on the command line:
//   p=X           each command, with probability X (0..1)
//   every=N       commands N, 2N, 3N, ...
//   at=N[,N...]   those commands (counted from 1)
//   time=MS[,MS...]  those moments, in ms after the start
//   period=MS     every MS ms after the start
// Commands count every non-empty line received.
class FaultTrigger {
public:
    enum class Kind { Probability, Every, At, Time, Period };

    static std::optional<FaultTrigger> parse(std::string_view text, std::string* error = nullptr);

    Kind kind() const { return kind_; }
    bool countsCommands() const { return kind_ <= Kind::At; }

    // Whether the trigger fires for command n. A probability trigger takes
    // one number from rng on every call, fired or not, so that a seed
    // replays the same run.
    bool firesAt(std::uint64_t command, std::mt19937_64& rng) const;

    // How many of the trigger's moments lie in (fromMs, toMs].
    std::uint64_t momentsIn(std::int64_t fromMs, std::int64_t toMs) const;
    // The first moment after afterMs, if any.
    std::optional<std::int64_t> nextMomentAfter(std::int64_t afterMs) const;

private:
    FaultTrigger() = default;

    Kind kind_ = Kind::Every;
    double probability_ = 0;
    std::uint64_t step_ = 0;             // every, period
    std::vector<std::uint64_t> values_;  // at, time (sorted)
};

}  // namespace sim
