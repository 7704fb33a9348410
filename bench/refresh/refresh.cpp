// A 507-KTE module runs its default refresh cycle against the simulator
// through the whole program stack (module, client, console thread,
// controller, transport, framing). Prints replies per second, the
// program's turnaround (last byte of a reply to first byte of the next
// command, measured by the simulator on its side of the line), the native
// CPU time per reply, and the same command list in the simplest possible
// loop (blocking write, read until the prompt); then the rate reached at
// 115200 baud against what the line allows.
//
//   bench-refresh [REPLIES]      (default 2000)
//
// Prints figures only; nothing here passes or fails on time.

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <boost/property_tree/ptree.hpp>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/metatypes.h"
#include "console/client.h"
#include "console/consolethread.h"
#include "modules/modulebase.h"
#include "modules/modulemanager.h"
#include "simprocess.h"
#include "tempportdir.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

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
    double perSecond = 0;
    double cpuPerReplyUs = 0;
};

// Runs the module's default cycle for `replies` replies after a warm-up.
Run refresh(const ModuleBasePtr& module, int replies) {
    int count = 0;
    QMetaObject::Connection counting =
        QObject::connect(module.get(), &ModuleBase::datarecvd, [&count] { ++count; });
    module->onStartDataRefresh({});
    while (count < 40) QTest::qWait(1);
    count = 0;
    const double cpu0 = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    while (count < replies) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds() - cpu0;
    module->onStopDataRefresh();
    QObject::disconnect(counting);
    QTest::qWait(100);
    return {count / seconds, cpu / count * 1e6};
}

// The simplest loop there is, on the same list: blocking write, read until
// the prompt. Returns replies per second and the mean bytes of a reply.
std::pair<double, double> simplest(const std::string& device, int replies) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return {0, 0};
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    const std::vector<std::string> list = defaultList();
    std::size_t bytes = 0;
    QElapsedTimer clock;
    clock.start();
    int done = 0;
    for (; done < replies; ++done) {
        const std::string& command = list[done % list.size()];
        if (::write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size()))
            break;
        std::string got;
        char buf[4096];
        while (got.find("Model507>") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2500) <= 0) break;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        bytes += got.size();
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    ::close(fd);
    return {done / seconds, done ? double(bytes) / done : 0.0};
}

std::string turnaround(simtest::SimProcess& sim) {
    sim.signal(SIGTERM);
    std::string line;
    if (!sim.waitLine(simtest::SimProcess::Stream::Out, "turnaround", &line)) return "(none)";
    return line.substr(line.find("turnaround"));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int replies = argc > 1 ? std::max(50, std::atoi(argv[1])) : 2000;
    registerMetaTypes();
    testsupport::TempPortDir ports;
    auto fast = std::make_unique<simtest::SimProcess>(
        std::vector<std::string>{"--port", "7", "--turnaround"});
    auto paced = std::make_unique<simtest::SimProcess>(
        std::vector<std::string>{"--port", "8", "--baud", "115200", "--turnaround"});
    // The simplest loop gets a simulator of its own: two readers on one
    // pseudo-terminal would split its replies between them.
    auto plainSim = std::make_unique<simtest::SimProcess>(std::vector<std::string>{"--port", "9"});
    if (!fast->waitReady() || !paced->waitReady() || !plainSim->waitReady()) {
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
    const Run ours = refresh(module, replies);
    const auto plain = simplest(plainSim->slavePath(), replies);
    std::printf("pacing off:\n");
    std::printf("  program (module .. transport)      %9.1f replies/s  CPU %7.1f us/reply\n",
                ours.perSecond, ours.cpuPerReplyUs);
    std::printf("  simplest loop                      %9.1f replies/s\n", plain.first);
    std::printf("  ratio (program / simplest)         %9.3f\n",
                plain.first > 0 ? ours.perSecond / plain.first : 0.0);
    std::printf("  mean bytes per reply               %9.1f\n", plain.second);
    std::printf("  program turnaround, seen by the simulator: %s\n", turnaround(*fast).c_str());

    module->onSetSerialPort("COM8");
    if (!waitBoard(module, EBoardStatus::Connected)) {
        std::fprintf(stderr, "bench-refresh: the module did not reconnect on COM8\n");
        return 1;
    }
    const int pacedReplies = std::max(40, replies / 20);
    const Run slow = refresh(module, pacedReplies);
    const double limit = plain.second > 0 ? 115200.0 / (10.0 * plain.second) : 0.0;
    std::printf("paced at 115200 baud, %d replies:\n", pacedReplies);
    std::printf("  program                            %9.2f replies/s  CPU %7.1f us/reply\n",
                slow.perSecond, slow.cpuPerReplyUs);
    std::printf("  line-rate limit                    %9.2f replies/s\n", limit);
    std::printf("  achieved / limit                   %9.3f\n",
                limit > 0 ? slow.perSecond / limit : 0.0);
    std::printf("  program turnaround, seen by the simulator: %s\n", turnaround(*paced).c_str());

    client->stopConsole();
    thread.quit();
    thread.wait(5000);
    delete client;
    moduleManager()->removeAllModules();
    module.reset();
    setModuleManager(nullptr);
    return 0;
}
