/*
 * Keeps a bounded, time-ordered trend of measurement samples and timestamped events, in
 * milliseconds, and writes them as JSON for the pages. Samples enter through addSample or
 * addSampleJson and become one-second points in the first tier. After each new point, age moves
 * points older than a tier's span into the next, coarser tier, merging them by weighted mean, min
 * and max, until the last tier drops them. Events are capped in number and trimmed against the
 * oldest remaining point. points, events and toJson read everything from a given time on.
 */
#include "modules/trendhistory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

std::int64_t bucketStart(std::int64_t t, std::int64_t bucketMs) {
    // Floor, also before the epoch.
    const std::int64_t q = t / bucketMs;
    // Division truncates toward zero, so a negative remainder steps the quotient down: t = -1500
    // with 1000 ms buckets gives q = -1 and remainder -500, so the start is -2000 rather than
    // -1000.
    return (t % bucketMs < 0 ? q - 1 : q) * bucketMs;
}

// A value as the pages read it: 4 decimals are finer than any quantity
// plotted, and keep the text short.
void appendValue(QString& out, float v) {
    // NaN marks a value unknown for that sample and is written as JSON null.
    if (std::isnan(v)) {
        out += QStringLiteral("null");
        return;
    }
    // 1.25 prints as "1.2500" and trims to "1.25"; 3 gives "3.0000", then "3.", then "3"; -0.00001
    // rounds to "-0.0000" and ends as "-0", which becomes "0".
    QString text = QString::number(static_cast<double>(v), 'f', 4);
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    if (text == QLatin1String("-0")) text = QStringLiteral("0");
    out += text;
}

void appendValues(QString& out, const TrendHistory::Values& values) {
    for (float v : values) {
        // Each value is preceded by a comma because the caller has already written the leading
        // fields of the array.
        out += QLatin1Char(',');
        appendValue(out, v);
    }
}

}  // namespace

// 1 s buckets kept for an hour, 10 s buckets for 6 hours, 1 min buckets for 7 days; age moves
// points from each tier to the next in this order.
const std::array<TrendHistory::Tier, 3> TrendHistory::kTiers{{
    {kSecond, kHour},
    {10 * kSecond, 6 * kHour},
    {kMinute, 7 * kDay},
}};

// One point per bucket over each tier's span, and one more per tier for
// the bucket that straddles its edge.
const std::size_t TrendHistory::kCapacity = [] {
    std::size_t n = 0;
    // 3600 + 1, 2160 + 1 and 10080 + 1, so 15843 points in all.
    for (const Tier& tier : kTiers) n += static_cast<std::size_t>(tier.spanMs / tier.bucketMs) + 1;
    return n;
}();

TrendHistory::Point TrendHistory::pointOf(std::int64_t t, std::uint8_t faults,
                                          const Values& values) {
    Point p;
    p.t = t;
    // A new point holds one sample, so its min and max equal its value.
    p.count = 1;
    p.faults = faults;
    p.mean = values;
    p.min = values;
    p.max = values;
    return p;
}

// Means weighted by the samples each side holds; a value unknown on one
// side takes the other's.
void TrendHistory::merge(Point& into, const Point& from) {
    const double a = into.count;
    const double b = from.count;
    for (int i = 0; i < kValues; ++i) {
        const float x = into.mean[i];
        const float y = from.mean[i];
        if (std::isnan(y)) continue;
        if (std::isnan(x)) {
            into.mean[i] = y;
            into.min[i] = from.min[i];
            into.max[i] = from.max[i];
            continue;
        }
        // A mean of 10 over 2 samples merged with 4 over 1 sample gives (20 + 4) / 3 = 8.
        into.mean[i] = static_cast<float>((x * a + y * b) / (a + b));
        into.min[i] = std::min(into.min[i], from.min[i]);
        into.max[i] = std::max(into.max[i], from.max[i]);
    }
    into.count += from.count;
    into.faults |= from.faults;
}

void TrendHistory::addSample(std::int64_t t, std::uint8_t faults, const Values& values) {
    std::deque<Point>& newest = tiers_[0];
    Point sample = pointOf(bucketStart(t, kTiers[0].bucketMs), faults, values);
    // A sample in the same second as the newest point, or with an earlier time, is folded into the
    // newest point, so tier 0 stays strictly increasing.
    if (!newest.empty() && sample.t <= newest.back().t) {
        merge(newest.back(), sample);
        return;
    }
    newest.push_back(sample);
    age();
}

// Points past a tier's span go, merged into buckets of the next tier, or
// away after the last.
void TrendHistory::age() {
    // Ages count from the newest first-tier point, not from the clock; age runs only right after a
    // push, so tier 0 is not empty here.
    const std::int64_t now = tiers_[0].back().t;
    for (std::size_t i = 0; i < tiers_.size(); ++i) {
        std::deque<Point>& tier = tiers_[i];
        const std::int64_t edge = now - kTiers[i].spanMs;
        while (!tier.empty() && tier.front().t < edge) {
            Point old = tier.front();
            tier.pop_front();
            if (i + 1 == tiers_.size()) continue;
            std::deque<Point>& next = tiers_[i + 1];
            // Re-floored to the next tier's bucket, so consecutive 1 s points land in one 10 s
            // bucket and merge there.
            old.t = bucketStart(old.t, kTiers[i + 1].bucketMs);
            if (!next.empty() && next.back().t >= old.t)
                merge(next.back(), old);
            else
                next.push_back(old);
        }
    }
    dropOldEvents();
}

void TrendHistory::addEvent(std::int64_t t, const QString& kind, const QString& text) {
    events_.push_back({t, kind, text});
    while (events_.size() > kEventCapacity) events_.pop_front();
    dropOldEvents();
}

// Events before the oldest point mark nothing; the last SFP levels before
// it still say which bands apply, so the newest of those stays.
void TrendHistory::dropOldEvents() {
    std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
    for (const auto& tier : tiers_)
        if (!tier.empty()) oldest = std::min(oldest, tier.front().t);
    if (events_.empty() || events_.front().t >= oldest) return;
    const auto before =
        std::find_if(events_.begin(), events_.end(), [&](const Event& e) { return e.t >= oldest; });
    const auto limits =
        std::find_if(std::make_reverse_iterator(before), events_.rend(),
                     [](const Event& e) { return e.kind == QLatin1String("limits"); });
    std::deque<Event> kept;
    if (limits != events_.rend()) kept.push_back(*limits);
    kept.insert(kept.end(), before, events_.end());
    events_.swap(kept);
}

std::vector<TrendHistory::Point> TrendHistory::points(std::int64_t since) const {
    std::vector<Point> out;
    // Walks from the coarsest tier to the finest, so the result runs from old to new.
    for (std::size_t i = tiers_.size(); i-- > 0;) {
        for (const Point& p : tiers_[i])
            if (p.t + kTiers[i].bucketMs > since) out.push_back(p);
    }
    return out;
}

std::vector<TrendHistory::Event> TrendHistory::events(std::int64_t since) const {
    std::vector<Event> out;
    for (const Event& e : events_)
        if (e.t >= since) out.push_back(e);
    return out;
}

std::size_t TrendHistory::pointCount() const {
    std::size_t n = 0;
    for (const auto& tier : tiers_) n += tier.size();
    return n;
}

std::size_t TrendHistory::memoryBytes() const {
    std::size_t bytes = pointCount() * sizeof(Point);
    for (const Event& e : events_)
        bytes += sizeof(Event) + static_cast<std::size_t>(e.kind.size() + e.text.size()) * 2;
    return bytes;
}

QString TrendHistory::toJson(std::int64_t since) const {
    QString out = QStringLiteral("{\"points\":[");
    bool first = true;
    for (const Point& p : points(since)) {
        if (!first) out += QLatin1Char(',');
        first = false;
        // Each point becomes [t, faults, count, means...]; the mins and maxes follow only when the
        // point merges several samples, because for a single sample they equal the mean.
        out += QLatin1Char('[') + QString::number(p.t) + QLatin1Char(',') +
               QString::number(p.faults) + QLatin1Char(',') + QString::number(p.count);
        appendValues(out, p.mean);
        if (p.count > 1) {
            appendValues(out, p.min);
            appendValues(out, p.max);
        }
        out += QLatin1Char(']');
    }
    out += QStringLiteral("],\"events\":");
    QJsonArray events;
    for (const Event& e : this->events(since))
        events.append(QJsonArray{static_cast<double>(e.t), e.kind, e.text});
    out += QString::fromUtf8(QJsonDocument(events).toJson(QJsonDocument::Compact));
    out += QLatin1Char('}');
    return out;
}

bool TrendHistory::addSampleJson(const QString& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    // A document that is not an object gives an empty object here, so the check below rejects it.
    const QJsonObject o = doc.object();
    const QJsonArray v = o.value(QLatin1String("v")).toArray();
    const QJsonValue t = o.value(QLatin1String("t"));
    // Returns false without touching the history unless t is a number and v has exactly kValues
    // entries.
    if (!doc.isObject() || !t.isDouble() || v.size() != kValues) return false;
    Values values;
    for (int i = 0; i < kValues; ++i) {
        const QJsonValue x = v.at(i);
        // Non-numeric or non-finite entries become NaN, unknown for this sample.
        values[i] = x.isDouble() && std::isfinite(x.toDouble())
                        ? static_cast<float>(x.toDouble())
                        : std::numeric_limits<float>::quiet_NaN();
    }
    const int faults = o.value(QLatin1String("faults")).toInt(0);
    // Only the low 8 bits of faults are kept, and t is truncated to whole milliseconds.
    addSample(static_cast<std::int64_t>(t.toDouble()), static_cast<std::uint8_t>(faults & 0xFF),
              values);
    return true;
}
