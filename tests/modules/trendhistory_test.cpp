// The link-health history: how samples merge into points as they age, what
// the bound on its size is, and the text the pages read.

#include "modules/trendhistory.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <limits>

namespace ModulesTest {
namespace {

// Times are in milliseconds, matching the bucket sizes and the timestamps passed to addSample.
constexpr std::int64_t kS = 1000;
constexpr std::int64_t kMin = 60 * kS;
constexpr std::int64_t kH = 60 * kMin;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Fills every value slot with the same number, so any index can be checked in the assertions.
TrendHistory::Values all(float v) {
    TrendHistory::Values values;
    values.fill(v);
    return values;
}

struct AgeCase {
    const char* name;
    std::int64_t age;       // of a sample, behind the newest one
    std::int64_t bucketMs;  // the point it must be in by then
};

// Samples every 2 s for 8 h: the point holding a sample of a given age
// spans the bucket of that age's tier.
TEST(TrendHistory, OlderSamplesLandInCoarserBuckets) {
    TrendHistory h;
    const std::int64_t start = 1'700'000'000'000;
    const std::int64_t end = start + 8 * kH;
    for (std::int64_t t = start; t <= end; t += 2 * kS) h.addSample(t, 0, all(1.0f));
    const auto points = h.points();
    // The cases expect 1 s points up to about an hour of age, 10 s points at two hours, and 1 min
    // points at six and a half hours. A point is counted as holding time t only if its start is
    // aligned to the bucket size and t lies inside it.
    const AgeCase cases[] = {
        {"a minute old", kMin, kS},
        {"59 minutes old", 59 * kMin, kS},
        {"two hours old", 2 * kH, 10 * kS},
        {"six and a half hours old", 6 * kH + 30 * kMin, kMin},
    };
    for (const AgeCase& c : cases) {
        const std::int64_t t = end - c.age;
        const auto it =
            std::find_if(points.begin(), points.end(), [&](const TrendHistory::Point& p) {
                return p.t <= t && t < p.t + c.bucketMs && p.t % c.bucketMs == 0;
            });
        EXPECT_NE(it, points.end()) << c.name << ": no point of " << c.bucketMs << " ms holds it";
    }
    for (std::size_t i = 1; i < points.size(); ++i)
        ASSERT_LT(points[i - 1].t, points[i].t) << "points out of order at " << i;
}

TEST(TrendHistory, MergedPointsKeepMeanMinimumMaximumAndAnyFault) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, std::uint8_t>> samples;  // one second apart in one bucket
        std::int64_t step;
        float mean, min, max;
        std::uint8_t faults;
        std::uint32_t count;
    };
    // The mean of 1, 2 and 6 is 3, and the mean of -5, -25 and -5 is -35/3. NaN values are left
    // out of the mean, minimum and maximum but still raise count to 3. Every case stays within one
    // second from 10 s, so it yields a single point.
    const Case cases[] = {
        {"three in one second", {{1, 0}, {2, 0}, {6, 0}}, 100, 3, 1, 6, 0, 3},
        {"a dip and a fault", {{-5, 0}, {-25, 1}, {-5, 0}}, 300, -35.0f / 3, -25, -5, 1, 3},
        {"unknown values do not count", {{kNaN, 0}, {4, 2}, {kNaN, 0}}, 300, 4, 4, 4, 2, 3},
    };
    for (const Case& c : cases) {
        TrendHistory h;
        std::int64_t t = 10 * kS;
        for (const auto& [v, f] : c.samples) {
            h.addSample(t, f, all(v));
            t += c.step;
        }
        const auto points = h.points();
        ASSERT_EQ(points.size(), 1u) << c.name;
        const auto& p = points.front();
        EXPECT_NEAR(p.mean[3], c.mean, 1e-5) << c.name;
        EXPECT_EQ(p.min[3], c.min) << c.name;
        EXPECT_EQ(p.max[3], c.max) << c.name;
        EXPECT_EQ(p.faults, c.faults) << c.name;
        EXPECT_EQ(p.count, c.count) << c.name;
    }
}

// Two weeks at one sample a second: the points never exceed the bound, and
// nothing older than the last tier's span is kept.
TEST(TrendHistory, StaysWithinItsBoundForWeeks) {
    TrendHistory h;
    const std::int64_t start = 1'700'000'000'000;
    const std::int64_t end = start + 14 * 24 * kH;
    std::size_t most = 0;
    // Fourteen days at one sample a second is 1,209,601 samples. The point count is sampled and a
    // "board" event added on each hour boundary, 337 events in all, yet at most 7 × 24 + 1 are
    // expected to remain.
    for (std::int64_t t = start; t <= end; t += kS) {
        h.addSample(t, 0, all(0.5f));
        if (t % kH == 0) {
            most = std::max(most, h.pointCount());
            h.addEvent(t, QStringLiteral("board"), QStringLiteral("2"));
        }
    }
    EXPECT_LE(most, TrendHistory::kCapacity);
    const auto points = h.points();
    // The oldest point may start up to a minute before the last tier's span because buckets are
    // aligned.
    EXPECT_GE(points.front().t, end - TrendHistory::kTiers.back().spanMs - kMin);
    EXPECT_LE(h.events().size(), 7u * 24 + 1) << "events older than the points are dropped";
}

TEST(TrendHistory, SamplesFromAClockSetBackMergeIntoTheNewestPoint) {
    TrendHistory h;
    // A sample 50 s before the previous one merges into the newest point instead of being placed
    // earlier: the count becomes 2 and the mean (1 + 3) / 2 = 2.
    h.addSample(100 * kS, 0, all(1));
    h.addSample(50 * kS, 0, all(3));
    const auto points = h.points();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].count, 2u);
    EXPECT_FLOAT_EQ(points[0].mean[0], 2);
}

TEST(TrendHistory, TheLastLevelsBeforeTheOldestPointStay) {
    TrendHistory h;
    // Events come at 0 s ("limits") and 5 s ("board"), and the only sample is at 2 h. Only the
    // limits event is expected to remain.
    h.addEvent(0, QStringLiteral("limits"), QStringLiteral("{\"old\":1}"));
    h.addEvent(5 * kS, QStringLiteral("board"), QStringLiteral("3"));
    h.addSample(2 * kH, 0, all(1));
    const auto events = h.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, QStringLiteral("limits"));
}

TEST(TrendHistory, JsonInAndOut) {
    TrendHistory h;
    struct In {
        const char* name;
        const char* json;
        bool taken;
    };
    // The samples at 1000 and 1500 ms fall in the same second and merge: the mean of -5.25 and
    // -4.75 is -5 and the faults stay 1. Eleven values, a missing time and non-JSON text are all
    // refused.
    const In inputs[] = {
        {"a sample",
         R"({"t":1000,"faults":1,"v":[-3,-5.25,34.5,3.3,6,null,null,null,null,null,2.25,null]})",
         true},
        {"the same second",
         R"({"t":1500,"faults":0,"v":[-3,-4.75,34.5,3.3,6,null,null,null,null,null,2.25,null]})",
         true},
        {"eleven values", R"({"t":2000,"v":[1,2,3,4,5,6,7,8,9,10,11]})", false},
        {"no time", R"({"v":[1,2,3,4,5,6,7,8,9,10,11,12]})", false},
        {"not JSON", "v 39 00 0100", false},
    };
    for (const In& in : inputs)
        EXPECT_EQ(h.addSampleJson(QString::fromUtf8(in.json)), in.taken) << in.name;
    h.addEvent(1200, QStringLiteral("change"), QStringLiteral("A different board \"x\""));

    const QJsonObject o = QJsonDocument::fromJson(h.toJson(0).toUtf8()).object();
    const QJsonArray points = o.value("points").toArray();
    ASSERT_EQ(points.size(), 1);
    const QJsonArray p = points[0].toArray();
    // Each point is laid out as time, faults and count, then kValues means, kValues minima and
    // kValues maxima. Offset 3 + 1 is the second mean, 3 + 12 + 1 its minimum and 3 + 24 + 1 its
    // maximum.
    ASSERT_EQ(p.size(), 3 + 3 * TrendHistory::kValues)
        << "a merged point carries minima and maxima";
    EXPECT_EQ(p[0].toDouble(), 1000);
    EXPECT_EQ(p[1].toInt(), 1);
    EXPECT_EQ(p[2].toInt(), 2);
    EXPECT_DOUBLE_EQ(p[3 + 1].toDouble(), -5);
    EXPECT_TRUE(p[3 + 5].isNull());
    EXPECT_DOUBLE_EQ(p[3 + 12 + 1].toDouble(), -5.25);
    EXPECT_DOUBLE_EQ(p[3 + 24 + 1].toDouble(), -4.75);
    const QJsonArray e = o.value("events").toArray()[0].toArray();
    EXPECT_EQ(e[1].toString(), QStringLiteral("change"));
    EXPECT_EQ(e[2].toString(), QStringLiteral("A different board \"x\""));

    // Asking from 5000 excludes the only point, which is at 1000.
    EXPECT_EQ(
        QJsonDocument::fromJson(h.toJson(5000).toUtf8()).object().value("points").toArray().size(),
        0)
        << "nothing after the time asked for";
}

}  // namespace
}  // namespace ModulesTest
