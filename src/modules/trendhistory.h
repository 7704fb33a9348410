#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// The link-health history of one module: samples of a fixed number of
// values (what each value is belongs to the pages, which send and plot
// them) with link-fault bits, and events (board status, the SFP's alarm
// levels, a board that changed) to mark on the plot.
//
// Bounded in memory whatever the running time: the newest hour is kept at
// one point a second (samples of the same second merge), the six hours
// before it at one point per 10 s, the week before that at one point per
// minute; older points and events are dropped. A merged point keeps the
// mean, minimum and maximum of each value, so a short dip stays visible in
// the older, coarser parts. At most kCapacity points, kEventCapacity events.
//
// Widget thread only (owned by its module); no locks.
class TrendHistory {
public:
    static constexpr int kValues = 12;
    using Values = std::array<float, kValues>;  // NaN: not known

    struct Tier {
        std::int64_t bucketMs;
        std::int64_t spanMs;  // how far back from the newest point it reaches
    };
    static const std::array<Tier, 3> kTiers;
    static const std::size_t kCapacity;
    static constexpr std::size_t kEventCapacity = 4096;

    struct Point {
        std::int64_t t = 0;  // start of the bucket, ms since the epoch
        std::uint32_t count = 0;
        std::uint8_t faults = 0;  // the bits of every sample merged in
        Values mean{};
        Values min{};
        Values max{};
    };

    struct Event {
        std::int64_t t = 0;
        QString kind;
        QString text;
    };

    // A sample at t (ms since the epoch). One older than the newest point
    // (a clock set back) merges into the newest point.
    void addSample(std::int64_t t, std::uint8_t faults, const Values& values);
    void addEvent(std::int64_t t, const QString& kind, const QString& text);

    // Points and events from `since` on (every point whose bucket ends
    // after it), oldest first.
    [[nodiscard]] std::vector<Point> points(std::int64_t since = 0) const;
    [[nodiscard]] std::vector<Event> events(std::int64_t since = 0) const;
    [[nodiscard]] std::size_t pointCount() const;

    // The pages' form: {"points": [[t, faults, count, 12 means (and, for
    // count > 1, 12 minima and 12 maxima)], ...], "events": [[t, kind,
    // text], ...]}, values with 4 decimals, null for unknown.
    [[nodiscard]] QString toJson(std::int64_t since = 0) const;
    // A sample in the pages' form {"t": ms, "faults": n, "v": [12 values or
    // null]}; false (and nothing added) when it is not one.
    bool addSampleJson(const QString& json);

    // What the points and events take, in bytes (their storage, not the
    // containers' bookkeeping).
    [[nodiscard]] std::size_t memoryBytes() const;

private:
    static void merge(Point& into, const Point& from);
    static Point pointOf(std::int64_t t, std::uint8_t faults, const Values& values);
    void age();
    void dropOldEvents();

    // tiers_[0] finest and newest; each ascending by t.
    std::array<std::deque<Point>, 3> tiers_;
    std::deque<Event> events_;
};
