// A 507-KTE module runs its default refresh cycle against the simulator
// through the whole program stack (module, client, console thread,
// controller, transport, framing). Prints replies per second, the
// program's turnaround (last byte of a reply to first byte of the next
// command, measured by the simulator on its side of the line), the native
// CPU time per reply, and the same command list in the simplest possible
// loop (blocking write, read until the prompt); the resident memory over a
// long refresh; then, at 115200 and at 921600 baud, the rate reached
// against what the line allows, the program's turnaround, and the share
// of one core the program spends meanwhile, thread by thread. Lines that
// begin with "summary" carry the figures for scripts/bench.
//
//   bench-refresh [REPLIES] [--seconds N] [--paced N]
//
// REPLIES (default 2000) for the comparison with pacing off, N seconds
// (default 10) of the memory run, N replies (default 280, about 20 s) at
// 115200 baud and eight times as many at 921600 baud.
//
// Prints figures only; nothing here passes or fails on time.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <boost/property_tree/ptree.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/metatypes.h"
#include "console/client.h"
#include "console/consolethread.h"
#include "modules/modulebase.h"
#include "modules/modulemanager.h"
#include "procstats.h"
#include "simplestloop.h"
#include "simprocess.h"
#include "tempportdir.h"

namespace {

std::vector<std::string> defaultList() {
    std::vector<std::string> list;
    for (int n = 38; n <= 77; ++n) list.push_back("v " + std::to_string(n) + " 00 0100\r\n");
    return list;
}

bool waitBoard(const ModuleBasePtr& module, EBoardStatus status) {
    QElapsedTimer clock;
    clock.start();
    while (module->currentBoardStatus() != status && clock.elapsed() < 30000) QTest::qWait(10);
    return module->currentBoardStatus() == status;
}

struct Run {
    int replies = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    std::map<std::string, double> threadNs;  // CPU of each thread during the run
    double perSecond() const { return seconds > 0 ? replies / seconds : 0.0; }
    double cpuPerReplyUs() const { return replies ? cpuSeconds / replies * 1e6 : 0.0; }
    double coreShare() const { return seconds > 0 ? cpuSeconds / seconds : 0.0; }
};

// Counts the module's data replies for as long as it lives.
class ReplyCounter {
public:
    explicit ReplyCounter(const ModuleBasePtr& module) {
        connection_ = QObject::connect(module.get(), &ModuleBase::datarecvd, [this] { ++count; });
    }
    ~ReplyCounter() { QObject::disconnect(connection_); }
    int count = 0;

private:
    QMetaObject::Connection connection_;
};

// Runs the module's default cycle until `done` says so, after a warm-up of
// one pass over the list (then `warm` is called). `tick` is called about
// once a second.
template <class Done, class Tick>
Run refresh(const ModuleBasePtr& module, Done done, Tick tick,
            const std::function<void()>& warm = {}) {
    ReplyCounter counter(module);
    module->onStartDataRefresh({});
    while (counter.count < 40) QTest::qWait(1);
    if (warm) warm();
    counter.count = 0;
    const auto threads0 = procstats::threadCpuNs();
    const double cpu0 = procstats::processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    qint64 nextTick = 1000;
    // Only wakes the loop below now and then. (processEvents with a time
    // limit would not wait at all: it polls, and the poll's CPU would be
    // counted as the program's.)
    QTimer wake;
    wake.start(200);
    while (!done(counter.count, clock.elapsed())) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (clock.elapsed() >= nextTick) {
            tick(counter.count, clock.elapsed());
            nextTick += 1000;
        }
    }
    Run run;
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.cpuSeconds = procstats::processCpuSeconds() - cpu0;
    run.replies = counter.count;
    for (const auto& [name, ns] : procstats::threadCpuNs()) {
        const auto before = threads0.find(name);
        run.threadNs[name] = ns - (before != threads0.end() ? before->second : 0.0);
    }
    module->onStopDataRefresh();
    QTest::qWait(100);
    return run;
}

Run refreshReplies(const ModuleBasePtr& module, int replies) {
    return refresh(
        module, [replies](int count, qint64) { return count >= replies; }, [](int, qint64) {});
}

void printThreads(const Run& run) {
    std::printf("  CPU by thread (us per reply):");
    for (const auto& [name, ns] : run.threadNs) {
        if (ns / 1e3 / std::max(1, run.replies) < 0.05) continue;
        std::printf("  %s %.1f", name.c_str(), ns / 1e3 / std::max(1, run.replies));
    }
    std::printf("\n");
}

std::string turnaround(simtest::SimProcess& sim) {
    sim.signal(SIGTERM);
    std::string line;
    if (!sim.waitLine(simtest::SimProcess::Stream::Out, "turnaround", &line)) return "(none)";
    return line.substr(line.find("turnaround"));
}

// A simulator paced at a line rate, with a control FIFO through which its
// turnaround count is restarted after the warm-up and read at the end.
struct PacedSim {
    PacedSim(int port, unsigned baud, const std::string& dir)
        : baud(baud), control(dir + "/sim-" + std::to_string(port) + ".ctl"),
          sim(std::vector<std::string>{"--port", std::to_string(port), "--baud",
                                       std::to_string(baud), "--turnaround", "--control",
                                       control}) {}
    // The turnaround line for the replies since the last call.
    std::string turnaround() {
        std::ofstream(control) << "turnaround" << std::endl;
        std::string line;
        if (!sim.waitLine(simtest::SimProcess::Stream::Out, "tavik-sim: turnaround", &line))
            return "(none)";
        return line.substr(line.find("turnaround"));
    }
    unsigned baud;
    std::string control;
    simtest::SimProcess sim;
};

// "... median 424 us, p99 12143 us" -> 424 and 12143.
void parseTurnaround(const std::string& line, long* median, long* p99) {
    *median = *p99 = -1;
    std::sscanf(line.c_str(), "turnaround %*d replies, median %ld us, p99 %ld us", median, p99);
}

// The refresh against a paced board: replies per second against what the
// line allows, the native CPU, the turnaround without the warm-up.
void pacedRun(const ModuleBasePtr& module, PacedSim& paced, int replies, double bytesPerReply) {
    module->onSetSerialPort(QString::fromStdString(paced.sim.portName()));
    if (!waitBoard(module, EBoardStatus::Connected)) {
        std::fprintf(stderr, "bench-refresh: the module did not connect on %s\n",
                     paced.sim.portName().c_str());
        std::exit(1);
    }
    const Run run = refresh(
        module, [replies](int count, qint64) { return count >= replies; }, [](int, qint64) {},
        [&paced] { paced.turnaround(); });
    const std::string turn = paced.turnaround();
    const double limit = bytesPerReply > 0 ? paced.baud / (10.0 * bytesPerReply) : 0.0;
    const double ratio = limit > 0 ? run.perSecond() / limit : 0.0;
    long median = -1, p99 = -1;
    parseTurnaround(turn, &median, &p99);
    std::printf("paced at %u baud, %d replies:\n", paced.baud, replies);
    std::printf("  program                            %9.2f replies/s  CPU %7.1f us/reply\n",
                run.perSecond(), run.cpuPerReplyUs());
    std::printf("  line-rate limit                    %9.2f replies/s\n", limit);
    std::printf("  achieved / limit                   %9.4f   (target >= 0.99)\n", ratio);
    std::printf("  native CPU, share of one core      %9.4f%s\n", run.coreShare(),
                paced.baud == 115200 ? "   (target < 0.02)" : "");
    printThreads(run);
    std::printf("  program turnaround, seen by the simulator: %s   (target p99 < 3000 us)\n",
                turn.c_str());
    std::printf("summary paced%u ratio=%.4f cpu=%.4f median_us=%ld p99_us=%ld\n", paced.baud,
                ratio, run.coreShare(), median, p99);
}

// Resident memory over `seconds` of refresh on the fast line: a line a
// second at first, then the start, the peak and the end.
void memoryRun(const ModuleBasePtr& module, int seconds) {
    std::printf("resident memory over %d s of refresh (pacing off):\n", seconds);
    const std::size_t start = procstats::residentBytes();
    std::size_t peak = start;
    int repliesAtEnd = 0;
    const Run run = refresh(
        module, [seconds](int, qint64 ms) { return ms >= seconds * 1000LL; },
        [&](int count, qint64 ms) {
            const std::size_t now = procstats::residentBytes();
            peak = std::max(peak, now);
            repliesAtEnd = count;
            if (ms <= 5000 || ms % 10000 < 1000)
                std::printf("  %4lld s  %8d replies  RSS %8.1f KiB\n",
                            static_cast<long long>(ms / 1000), count, now / 1024.0);
        });
    const std::size_t end = procstats::residentBytes();
    peak = std::max(peak, end);
    (void)repliesAtEnd;
    const double growth = double(end) - double(start);
    std::printf("  replies %d; RSS start %.1f KiB, peak %.1f KiB, end %.1f KiB\n", run.replies,
                start / 1024.0, peak / 1024.0, end / 1024.0);
    std::printf("  growth end - start %+.1f KiB (%+.4f KiB per 1000 replies), end / start %.4f\n",
                growth / 1024.0, run.replies ? growth / 1024.0 / run.replies * 1000.0 : 0.0,
                start ? double(end) / start : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int replies = 2000;
    int seconds = 10;
    int pacedReplies115200 = 280;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(0, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--paced") == 0 && i + 1 < argc) {
            pacedReplies115200 = std::max(40, std::atoi(argv[++i]));
        } else {
            replies = std::max(50, std::atoi(argv[i]));
        }
    }
    registerMetaTypes();
    testsupport::TempPortDir ports;
    auto fast = std::make_unique<simtest::SimProcess>(
        std::vector<std::string>{"--port", "7", "--turnaround"});
    auto paced = std::make_unique<PacedSim>(8, 115200, ports.path());
    auto fastLine = std::make_unique<PacedSim>(10, 921600, ports.path());
    // The simplest loop gets a simulator of its own: two readers on one
    // pseudo-terminal would split its replies between them.
    auto plainSim = std::make_unique<simtest::SimProcess>(std::vector<std::string>{"--port", "9"});
    if (!fast->waitReady() || !paced->sim.waitReady() || !fastLine->sim.waitReady() ||
        !plainSim->waitReady()) {
        std::fprintf(stderr, "bench-refresh: the simulator did not start\n");
        return 1;
    }

    gui::ConsoleThread thread;
    thread.start();
    setModuleManager(std::make_shared<ModuleManager>(QString::fromStdString(ports.path())));
    auto* client = new gui::Client(&thread);
    QSignalSpy ready(moduleManager().get(), &ModuleManager::consoleReady);
    client->startConsole();
    if (ready.isEmpty()) ready.wait(10000);

    boost::property_tree::ptree project;
    boost::property_tree::ptree element;
    element.put("type", 4);
    element.put("id", 0);
    element.put("settings.port", "COM7");
    project.add_child("modules.module", element);
    (void)moduleManager()->loadProject(project);
    while (moduleManager()->modules().empty()) QTest::qWait(10);
    ModuleBasePtr module = moduleManager()->modules().front();
    if (!waitBoard(module, EBoardStatus::Connected)) {
        std::fprintf(stderr, "bench-refresh: the module did not connect\n");
        return 1;
    }

    std::printf("Default refresh cycle of a 507-KTE module (40 page reads), %d replies\n", replies);
    // Side by side: the program's cycle and the simplest loop, twice each,
    // alternating, so that a busy moment of the machine hits both alike.
    SimplestLoop loop;
    if (!loop.open(plainSim->slavePath())) {
        std::perror("bench-refresh: simplest loop");
        return 1;
    }
    Run ours;
    SimplestLoop::Figures plain;
    for (int round = 0; round < 2; ++round) {
        const Run r = refreshReplies(module, replies / 2);
        const SimplestLoop::Figures p = loop.run(defaultList(), replies / 2);
        ours.replies += r.replies;
        ours.seconds += r.seconds;
        ours.cpuSeconds += r.cpuSeconds;
        for (const auto& [name, ns] : r.threadNs) ours.threadNs[name] += ns;
        plain.replies += p.replies;
        plain.lost += p.lost;
        plain.seconds += p.seconds;
        plain.bytes += p.bytes;
    }
    std::printf("pacing off (for information; the four threads of the design explain the ratio):\n");
    std::printf("  program (module .. transport)      %9.1f replies/s  CPU %7.1f us/reply\n",
                ours.perSecond(), ours.cpuPerReplyUs());
    std::printf("  simplest loop                      %9.1f replies/s%s\n", plain.perSecond(),
                plain.lost ? "  (replies missing!)" : "");
    std::printf("  ratio (program / simplest)         %9.3f\n",
                plain.perSecond() > 0 ? ours.perSecond() / plain.perSecond() : 0.0);
    std::printf("  mean bytes per reply               %9.1f\n", plain.bytesPerReply());
    printThreads(ours);
    if (seconds > 0) memoryRun(module, seconds);
    const std::string fastTurn = turnaround(*fast);
    std::printf("  program turnaround, seen by the simulator: %s\n", fastTurn.c_str());
    long fastMedian = -1, fastP99 = -1;
    parseTurnaround(fastTurn, &fastMedian, &fastP99);
    std::printf("summary unpaced ratio=%.4f replies_per_s=%.1f cpu_us_per_reply=%.1f median_us=%ld "
                "p99_us=%ld\n",
                plain.perSecond() > 0 ? ours.perSecond() / plain.perSecond() : 0.0,
                ours.perSecond(), ours.cpuPerReplyUs(), fastMedian, fastP99);

    // About 20 s of the refresh at each rate.
    pacedRun(module, *paced, std::max(40, pacedReplies115200), plain.bytesPerReply());
    pacedRun(module, *fastLine, std::max(40, pacedReplies115200 * 8), plain.bytesPerReply());

    client->stopConsole();
    thread.quit();
    thread.wait(5000);
    delete client;
    moduleManager()->removeAllModules();
    module.reset();
    setModuleManager(nullptr);
    return 0;
}
