// The link-health history of one module over two weeks of samples, one a
// second (a page refreshing the SFPs sends at most that many): after each
// span, the points kept, the memory they take, the text the trends page
// reads and how long that text takes to make, and the time one sample
// takes to add.
//
//   bench-trends
//
// Prints figures only; nothing here passes or fails on time.

#include <QElapsedTimer>
#include <cmath>
#include <cstdio>

#include "modules/trendhistory.h"

int main() {
    constexpr std::int64_t kS = 1000;
    constexpr std::int64_t kH = 3600 * kS;
    const std::int64_t start = 1'700'000'000'000;
    const std::int64_t marks[] = {kH, 6 * kH, 24 * kH, 2 * 24 * kH, 7 * 24 * kH, 14 * 24 * kH};

    TrendHistory history;
    TrendHistory::Values values;
    std::int64_t t = start;
    double addNs = 0;
    std::int64_t added = 0;
    std::printf("%-10s %8s %12s %14s %10s\n", "running", "points", "memory", "page text",
                "text ms");
    for (std::int64_t mark : marks) {
        QElapsedTimer timer;
        timer.start();
        std::int64_t n = 0;
        for (; t < start + mark; t += kS, ++n) {
            const double x = static_cast<double>(t - start) / kH;
            for (int i = 0; i < TrendHistory::kValues; ++i)
                values[i] = static_cast<float>(-5 + std::sin(x + i));
            history.addSample(t, 0, values);
            if (t % (10 * 60 * kS) == 0)
                history.addEvent(t, QStringLiteral("board"), QStringLiteral("2"));
        }
        addNs += static_cast<double>(timer.nsecsElapsed());
        added += n;
        timer.restart();
        const QString json = history.toJson(0);
        const double textMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        std::printf("%7.0f h  %8zu %9.0f KiB %11.0f KiB %10.1f\n", static_cast<double>(mark) / kH,
                    history.pointCount(), static_cast<double>(history.memoryBytes()) / 1024,
                    static_cast<double>(json.toUtf8().size()) / 1024, textMs);
    }
    std::printf("adding a sample: %.2f us on average over %lld samples\n",
                addNs / static_cast<double>(added) / 1000, static_cast<long long>(added));
    std::printf("bound: %zu points of %zu bytes = %.0f KiB, whatever the running time\n",
                TrendHistory::kCapacity, sizeof(TrendHistory::Point),
                static_cast<double>(TrendHistory::kCapacity * sizeof(TrendHistory::Point)) / 1024);
    return 0;
}
