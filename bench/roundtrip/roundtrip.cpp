// Command round trips over a pseudo-terminal to the simulator: through the
// transport and a reply processor, beside the simplest possible loop
// (blocking write, read until the prompt) on the same simulator; then the
// rate reached at 115200 baud against what the line allows.
//
//   bench-roundtrip [COMMANDS]      (default 2000)
//
// Prints figures only; nothing here passes or fails on time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "replyclient.h"
#include "simplestloop.h"
#include "simprocess.h"
#include "tempportdir.h"

namespace {

using Clock = std::chrono::steady_clock;
// The one command every round trip sends; a transport reply counts as lost unless it carries 768
// bytes of data, the 256 registers at three characters each.
const std::string Command = "v 42 00 0100\r\n";

// Round-trip figures for one run: commands per second, median and 99th-percentile time in
// milliseconds, and how many replies were missing or the wrong size.
struct Figures {
    double perSecond = 0;
    double medianMs = 0;
    double p99Ms = 0;
    int lost = 0;
};

// Takes the times by value, so sorting them leaves the caller's vector alone; the rate is samples
// over the run's whole wall time, loop overhead included.
Figures summarise(std::vector<double> ms, double seconds, int lost) {
    Figures f;
    f.lost = lost;
    // With no samples, every figure but `lost` stays zero.
    if (ms.empty()) return f;
    std::sort(ms.begin(), ms.end());
    f.perSecond = ms.size() / seconds;
    // The median is the element at size / 2, the upper of the two middle values for an even count:
    // 2000 samples give index 1000.
    f.medianMs = ms[ms.size() / 2];
    // 2000 samples give index 1980; 10 give 10 * 99 / 100 = 9, the largest; the min keeps any
    // count inside the vector.
    f.p99Ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    return f;
}

void print(const char* what, const Figures& f) {
    std::printf("  %-34s %9.1f cmd/s  median %7.3f ms  p99 %7.3f ms%s\n", what, f.perSecond,
                f.medianMs, f.p99Ms, f.lost ? "  (replies missing!)" : "");
}

// Exits the program if the port will not open; the 20 warm-up commands stay out of both the times
// and the byte count, since `before` is read after them.
Figures throughTransport(const std::string& port, int count, std::size_t* bytesPerReply) {
    ReplyClient client;
    if (!client.open(port, 115200, 0)) {
        std::fprintf(stderr, "bench-roundtrip: %s\n", client.error().c_str());
        std::exit(1);
    }
    for (int i = 0; i < 20; ++i) client.execute(Command);  // warm-up
    const std::size_t before = client.bytesReceived();
    std::vector<double> ms;
    int lost = 0;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        const ReplyClient::Reply reply = client.execute(Command);
        const auto t1 = Clock::now();
        // A lost reply's time is still recorded, so it still counts toward the rate and
        // percentiles.
        if (!reply.answered || reply.data.size() != 768) ++lost;
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Counts everything received per command, echo and prompt included, truncated by integer
    // division; `count` is at least 10, so it never divides by zero.
    if (bytesPerReply) *bytesPerReply = (client.bytesReceived() - before) / count;
    return summarise(ms, seconds, lost);
}

// The simplest loop there is: blocking write, read until the prompt.
Figures simplest(const std::string& device, int count, std::size_t* bytesPerReply) {
    SimplestLoop loop;
    if (!loop.open(device)) {
        std::perror("bench-roundtrip: open");
        std::exit(1);
    }
    const SimplestLoop::Figures f = loop.run({Command}, count);
    // Guards against a run with no replies before dividing.
    if (bytesPerReply) *bytesPerReply = f.replies ? f.bytes / f.replies : 0;
    return summarise(f.ms, f.seconds, f.lost);
}

}  // namespace

int main(int argc, char** argv) {
    // A missing or non-numeric argument gives atoi's 0, which the floor lifts to 10.
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    testsupport::TempPortDir ports;

    std::printf("Round trips of \"v 42 00 0100\" (a 256-register read), %d commands\n", count);
    {
        // Each block holds its own simulator; here the transport opens it by the name COM7 and
        // then the simplest loop opens its slave path, one after the other.
        simtest::SimProcess sim({"--port", "7"});
        if (!sim.waitReady()) {
            std::fprintf(stderr, "bench-roundtrip: the simulator did not start\n");
            return 1;
        }
        std::size_t bytes = 0;
        const Figures ours = throughTransport("COM7", count, &bytes);
        std::size_t plainBytes = 0;
        const Figures plain = simplest(sim.slavePath(), count, &plainBytes);
        std::printf("pacing off:\n");
        print("transport + processor", ours);
        print("blocking write, read to prompt", plain);
        std::printf("  ratio (transport / simplest)       %9.3f\n",
                    plain.perSecond > 0 ? ours.perSecond / plain.perSecond : 0.0);
        std::printf("  bytes per reply                    %9zu (simplest loop: %zu)\n", bytes,
                    plainBytes);
    }
    {
        simtest::SimProcess sim({"--port", "8", "--baud", "115200"});
        if (!sim.waitReady()) {
            std::fprintf(stderr, "bench-roundtrip: the simulator did not start\n");
            return 1;
        }
        // A tenth of the commands, at least 10, since each one waits on the slow line.
        const int paced = std::max(10, count / 10);
        std::size_t bytes = 0;
        const Figures ours = throughTransport("COM8", paced, &bytes);
        // Ten bit times per byte (start bit, eight data bits, stop bit): a reply of 830 bytes
        // gives 115200 / 8300, about 13.9 commands per second.
        const double limit = bytes ? 115200.0 / (10.0 * bytes) : 0.0;
        std::printf("paced at 115200 baud, %d commands:\n", paced);
        print("transport + processor", ours);
        std::printf("  line-rate limit (%zu bytes x 10 bits / 115200) %9.1f cmd/s\n", bytes, limit);
        std::printf("  achieved / limit                   %9.3f\n",
                    limit > 0 ? ours.perSecond / limit : 0.0);
    }
    return 0;
}
