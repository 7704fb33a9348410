/*
 * Parses a trigger written as key=value and answers whether it fires for a command, or how often
 * it fires in a span of the clock. Command triggers (p, every, at) are asked through firesAt.
 * Clock triggers (time, period) are asked through momentsIn and nextMomentAfter. Each query yields
 * false, 0 or nothing for the other group.
 */
#include "faulttrigger.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace sim {

namespace {

std::optional<std::uint64_t> parseCount(std::string_view text) {
    // At most 18 decimal digits keeps the value below 10^18, inside 64 bits, so the loop cannot
    // overflow.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// An empty item fails, so "3,,5" and a trailing comma are refused; duplicates are kept.
std::optional<std::vector<std::uint64_t>> parseList(std::string_view text) {
    std::vector<std::uint64_t> values;
    std::size_t pos = 0;
    while (true) {
        const std::size_t comma = text.find(',', pos);
        const auto value =
            parseCount(text.substr(pos, comma == text.npos ? text.npos : comma - pos));
        if (!value) return std::nullopt;
        values.push_back(*value);
        if (comma == text.npos) break;
        pos = comma + 1;
    }
    // Sorting lets firesAt use binary search and nextMomentAfter take the first larger entry.
    std::sort(values.begin(), values.end());
    return values;
}

}  // namespace

std::optional<FaultTrigger> FaultTrigger::parse(std::string_view text, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<FaultTrigger> {
        if (error) *error = "'" + std::string(text) + "': " + why;
        return std::nullopt;
    };
    const std::size_t eq = text.find('=');
    if (eq == text.npos) return fail("expected p=X, every=N, at=N,..., time=MS,... or period=MS");
    const std::string_view key = text.substr(0, eq);
    const std::string_view value = text.substr(eq + 1);

    FaultTrigger trigger;
    if (key == "p") {
        const std::string number(value);
        char* end = nullptr;
        errno = 0;
        // strtod must consume the whole value and report no range error; the negated range test
        // also rejects NaN, since every comparison with NaN is false.
        const double p = std::strtod(number.c_str(), &end);
        if (number.empty() || end != number.c_str() + number.size() || errno != 0 ||
            !(p >= 0.0 && p <= 1.0))
            return fail("the probability must be a number from 0 to 1");
        trigger.kind_ = Kind::Probability;
        trigger.probability_ = p;
    } else if (key == "every" || key == "period") {
        const auto step = parseCount(value);
        // A step of 0 is refused because firesAt and momentsIn both divide by it.
        if (!step || *step == 0) return fail("needs a whole number above 0");
        trigger.kind_ = key == "every" ? Kind::Every : Kind::Period;
        trigger.step_ = *step;
    } else if (key == "at" || key == "time") {
        const auto values = parseList(value);
        if (!values) return fail("needs whole numbers separated by commas");
        // parseList never returns an empty list, and after sorting front() is the smallest, so a 0
        // anywhere in an at list fails; time=0 is allowed.
        if (key == "at" && values->front() == 0) return fail("commands count from 1");
        trigger.kind_ = key == "at" ? Kind::At : Kind::Time;
        trigger.values_ = *values;
    } else {
        return fail("unknown trigger '" + std::string(key) + "'");
    }
    return trigger;
}

bool FaultTrigger::firesAt(std::uint64_t command, std::mt19937_64& rng) const {
    switch (kind_) {
        case Kind::Probability:
            // A draw from [0,1) is always below 1, so p=1 fires on every command and p=0 on none.
            return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < probability_;
        case Kind::Every:
            // every=3 fires for commands 3, 6, 9 and so on.
            return command % step_ == 0;
        case Kind::At:
            return std::binary_search(values_.begin(), values_.end(), command);
        case Kind::Time:
        case Kind::Period:
            break;
    }
    return false;
}

std::uint64_t FaultTrigger::momentsIn(std::int64_t fromMs, std::int64_t toMs) const {
    // A negative toMs also yields 0, so a span that ends before the start counts nothing.
    if (toMs <= fromMs || toMs < 0) return 0;
    if (kind_ == Kind::Time) {
        return static_cast<std::uint64_t>(
            std::count_if(values_.begin(), values_.end(), [&](std::uint64_t t) {
                const auto moment = static_cast<std::int64_t>(t);
                return moment > fromMs && moment <= toMs;
            }));
    }
    if (kind_ == Kind::Period) {
        // Moments step, 2 step, ...: those up to toMs minus those up to fromMs.
        const auto step = static_cast<std::int64_t>(step_);
        // From -1 to 250 with step 100: upTo is 2 and before is 0, counting moments 100 and 200.
        // From 250 to 300: 3 minus 2 gives moment 300. Moment 0 is never counted.
        const std::int64_t upTo = toMs / step;
        const std::int64_t before = fromMs < 0 ? 0 : fromMs / step;
        return static_cast<std::uint64_t>(upTo - before);
    }
    return 0;
}

std::optional<std::int64_t> FaultTrigger::nextMomentAfter(std::int64_t afterMs) const {
    if (kind_ == Kind::Time) {
        // values_ is sorted, so the first larger entry is the earliest such moment.
        for (std::uint64_t t : values_) {
            if (static_cast<std::int64_t>(t) > afterMs) return static_cast<std::int64_t>(t);
        }
        return std::nullopt;
    }
    if (kind_ == Kind::Period) {
        const auto step = static_cast<std::int64_t>(step_);
        // With step 100, after 250 gives 300 and after 300 gives 400; before the start the first
        // moment is step, not 0.
        return afterMs < 0 ? step : (afterMs / step + 1) * step;
    }
    return std::nullopt;
}

}  // namespace sim
