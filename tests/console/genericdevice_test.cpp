// Generic devices against the board simulator: opening a listed port,
// framed replies, refused names, ports leaving the list, port selection.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "console/receivering.h"
#include "consolefixture.h"
#include "processor/processorregistry.h"
#include "ptypair.h"
#include "simprocess.h"

using namespace console;
using consoletest::ConsoleTest;
using consoletest::Log;
using consoletest::Message;
using consoletest::ofType;
using consoletest::portListed;
using consoletest::portStatus;
using consoletest::portUnlisted;
using simtest::SimProcess;

namespace {

const std::string ReadCommand = "v 42 00 0100\r\n";  // 256 registers of page 0

std::string com(int port) {
    return "COM" + std::to_string(port);
}

class SimulatorTest : public ConsoleTest {
protected:
    std::unique_ptr<SimProcess> startSim(int port, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--port", std::to_string(port), "--verbose"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<SimProcess>(args);
        EXPECT_TRUE(sim->waitReady()) << sim->allOutput(SimProcess::Stream::Err);
        EXPECT_EQ(sim->portName(), com(port));
        EXPECT_GE(recorder().waitFor(portListed(port)), 0) << com(port) << " never listed";
        return sim;
    }

    // A new generic device with `port` open; its identifier.
    tdi::UInt16 openDevice(int port) {
        const std::size_t from = recorder().count();
        EXPECT_EQ(addDevice(-1), ResultOk);
        const long added = recorder().waitFor(ofType(MsgDeviceAdded, StateDeviceId), from);
        EXPECT_GE(added, 0);
        if (added < 0) return 0xFFFE;
        const auto id = static_cast<tdi::UInt16>(recorder().snapshot()[added].addedId);
        EXPECT_EQ(openPort(id, com(port)), ResultOk) << com(port);
        EXPECT_GE(recorder().waitFor(portStatus(id, true, com(port)), from), 0)
            << "device " << id << " never reported " << com(port) << " open";
        return id;
    }

    struct Reply {
        long text = -1;  // indices in the log
        long data = -1;
    };

    // Sends the read command and waits for its status text, then its data.
    Reply readRegisters(tdi::UInt16 id) {
        const std::size_t from = recorder().count();
        EXPECT_EQ(setText(id, PropWriteText, ReadCommand), ResultOk);
        const auto output = [id](std::uint8_t isData) {
            return [id, isData](const Message& m) {
                return m.type == MsgDeviceOutput && m.device == id && m.isData == isData;
            };
        };
        Reply reply;
        reply.text = recorder().waitFor(output(0), from);
        reply.data = recorder().waitFor(output(1), from);
        EXPECT_GE(reply.text, 0) << "no status text from device " << id;
        EXPECT_GT(reply.data, reply.text) << "no data after the status text from device " << id;
        if (reply.text >= 0) {
            EXPECT_EQ(recorder().snapshot()[reply.text].bytes, "COMMAND SUCCESSFUL");
        }
        return reply;
    }

    // Port status messages of one device at or after `from`.
    std::vector<Message> statusesOf(tdi::UInt16 id, std::size_t from) {
        std::vector<Message> out;
        const Log log = recorder().snapshot();
        for (std::size_t i = from; i < log.size(); ++i)
            if (log[i].type == MsgPortStatus && log[i].device == id) out.push_back(log[i]);
        return out;
    }

    static tdi::UInt32 closePort(tdi::UInt16 id) {
        int any = 0;
        return setProperty(id, PropClosePort, sizeof any, &any);
    }
};

}  // namespace

TEST_F(SimulatorTest, OpensAListedPortAndRaisesEachReplyAsTextThenData) {
    start();
    const auto sim = startSim(7);
    std::vector<PortEntry> list;
    ASSERT_EQ(portList(&list), ResultOk);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "COM7");
    EXPECT_EQ(list[0].number, 7);

    ASSERT_EQ(addDevice(-1), ResultOk);  // so the device under test is not 0
    const tdi::UInt16 id = openDevice(7);
    ASSERT_EQ(id, 1);
    const Reply read = readRegisters(id);
    ASSERT_GE(read.text, 0);
    ASSERT_GT(read.data, read.text);

    const Log log = recorder().snapshot();
    const Message& text = log[read.text];
    EXPECT_TRUE(text.sizeMatches);
    EXPECT_EQ(text.header.kind, 1);
    EXPECT_EQ(text.header.deviceId, id);

    const Message& reply = log[read.data];
    EXPECT_TRUE(reply.sizeMatches);
    EXPECT_EQ(reply.header.kind, 2);
    EXPECT_EQ(reply.header.deviceId, id);
    // One line: 256 registers as two hex digits and a separator each.
    ASSERT_EQ(reply.bytes.size(), 768u);
    for (std::size_t i = 0; i < reply.bytes.size(); i += 3) {
        ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(reply.bytes[i])) &&
                    std::isxdigit(static_cast<unsigned char>(reply.bytes[i + 1])) &&
                    reply.bytes[i + 2] == ' ')
            << "register " << i / 3 << ": " << reply.bytes.substr(i, 3);
    }
}

TEST_F(SimulatorTest, RefusesAnUnlistedPortAndKeepsTheOpenOne) {
    start();
    const auto sim7 = startSim(7);
    const auto sim9 = startSim(9);
    const tdi::UInt16 device = openDevice(7);
    const tdi::UInt16 witness = openDevice(9);

    const std::size_t from = recorder().count();
    EXPECT_EQ(openPort(device, "COM5"), ResultBadArgument);
    // The witness is polled after the device in every pass: by the time it
    // reports its own close, two passes have seen the device.
    ASSERT_EQ(closePort(witness), ResultOk);
    ASSERT_GE(recorder().waitFor(portStatus(witness, false, ""), from), 0);
    EXPECT_TRUE(statusesOf(device, from).empty());
    EXPECT_GT(readRegisters(device).data, 0);
}

TEST_F(SimulatorTest, ClosesAPortThatLeavesTheListAndReopensItWhenSelected) {
    start();
    std::unique_ptr<SimProcess> sims[2] = {startSim(7), startSim(8)};
    // An entry unlinked while its terminal lives on is closed once the list
    // says so. A terminal that hangs up is closed at once, whatever the
    // list says, with the reason in words.
    const struct {
        const char* how;
        int port;
        std::function<void(SimProcess&)> leave;
        bool deviceGone;
    } cases[] = {
        {"its entry is unlinked", 7, [this](SimProcess&) { portDir().unlink(7); }, false},
        {"the simulator vanishes", 8,
         [](SimProcess& sim) {
             sim.signal(SIGUSR1);
             EXPECT_TRUE(sim.waitLine(SimProcess::Stream::Out, "COM8 vanished"));
         },
         true},
    };
    tdi::UInt16 ids[2];
    for (int i = 0; i < 2; ++i) ids[i] = openDevice(cases[i].port);

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].how);
        const std::size_t from = recorder().count();
        cases[i].leave(*sims[i]);
        const long unlisted = recorder().waitFor(portUnlisted(cases[i].port), from);
        ASSERT_GE(unlisted, 0);
        const long closed = recorder().waitFor(portStatus(ids[i], false, ""), from);
        ASSERT_GE(closed, 0);
        const std::vector<Message> statuses = statusesOf(ids[i], from);
        ASSERT_EQ(statuses.size(), 1u);
        if (cases[i].deviceGone) {
            EXPECT_NE(statuses[0].problem.find(com(cases[i].port) + " was removed"),
                      std::string::npos)
                << statuses[0].problem;
        } else {
            EXPECT_GT(closed, unlisted);
            EXPECT_EQ(statuses[0].problem, "");
        }
    }

    // The simulator comes back with a new pseudo-terminal under the same
    // name; selecting the name reopens the port with the stored settings.
    const std::size_t from = recorder().count();
    sims[1]->signal(SIGUSR1);
    ASSERT_TRUE(sims[1]->waitLine(SimProcess::Stream::Out, "COM8 back"));
    ASSERT_GE(recorder().waitFor(portListed(8), from), 0);
    EXPECT_EQ(setText(ids[1], PropSelectPort, "COM8"), ResultOk);
    ASSERT_GE(recorder().waitFor(portStatus(ids[1], true, "COM8"), from), 0);
    EXPECT_GT(readRegisters(ids[1]).data, 0);
}

TEST_F(SimulatorTest, SelectingTheCurrentPortCancelsThePendingAction) {
    start();
    const auto sim7 = startSim(7);
    const auto sim9 = startSim(9);
    const tdi::UInt16 device = openDevice(7);
    const tdi::UInt16 witness = openDevice(9);

    // While paused no pass runs, so both requests are pending together.
    ASSERT_EQ(command(CommandPause), ResultOk);
    ASSERT_EQ(closePort(device), ResultOk);
    EXPECT_EQ(setText(device, PropSelectPort, "COM7"), ResultOk);
    ASSERT_EQ(closePort(witness), ResultOk);
    // COM7 now names the other simulator's terminal (replaced in one step,
    // so the name never leaves the list): a reopen or a close would show.
    const std::string temporary = portDir().path() + "/relink";
    ASSERT_EQ(symlink(sim9->slavePath().c_str(), temporary.c_str()), 0);
    ASSERT_EQ(rename(temporary.c_str(), portDir().entry(7).c_str()), 0);
    const std::size_t from = recorder().count();
    ASSERT_EQ(command(CommandResume), ResultOk);

    // The witness is polled after the device in every pass: by the time it
    // reports its own close, two passes have seen the device.
    ASSERT_GE(recorder().waitFor(portStatus(witness, false, ""), from), 0);
    EXPECT_TRUE(statusesOf(device, from).empty());
    EXPECT_GT(readRegisters(device).data, 0);
    EXPECT_TRUE(sim7->waitLine(SimProcess::Stream::Err, "COM7 < v 42 00 0100"));
}

// A project opened again: the old module's device is told to close its
// port, and a new device opens the same port before any pass has run.
TEST_F(SimulatorTest, APendingCloseGivesWayToAnotherDevicesOpen) {
    start();
    const auto sim7 = startSim(7);
    const tdi::UInt16 old = openDevice(7);
    std::size_t from = recorder().count();
    ASSERT_EQ(addDevice(-1), ResultOk);
    const long added = recorder().waitFor(ofType(MsgDeviceAdded, StateDeviceId), from);
    ASSERT_GE(added, 0);
    const auto fresh = static_cast<tdi::UInt16>(recorder().snapshot()[added].addedId);

    ASSERT_EQ(command(CommandPause), ResultOk);
    ASSERT_EQ(closePort(old), ResultOk);
    from = recorder().count();
    EXPECT_EQ(openPort(fresh, "COM7"), ResultOk);
    ASSERT_EQ(command(CommandResume), ResultOk);

    ASSERT_GE(recorder().waitFor(portStatus(fresh, true, "COM7"), from), 0);
    ASSERT_GE(recorder().waitFor(portStatus(old, false, ""), from), 0);
    EXPECT_GT(readRegisters(fresh).data, 0);
}

// A port another program holds does not open; the device says so, naming
// the holder, and says nothing more while it stays so. A later open that
// works clears the reason.
TEST_F(SimulatorTest, APortHeldElsewhereIsReportedWithItsHolder) {
    start();
    const auto sim = startSim(7);
    const int held = ::open(sim->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    std::size_t from = recorder().count();
    ASSERT_EQ(addDevice(-1), ResultOk);
    const long added = recorder().waitFor(ofType(MsgDeviceAdded, StateDeviceId), from);
    ASSERT_GE(added, 0);
    const auto id = static_cast<tdi::UInt16>(recorder().snapshot()[added].addedId);

    from = recorder().count();
    openPort(id, "COM7");
    ASSERT_GE(recorder().waitFor(portStatus(id, false, "COM7"), from), 0);
    std::vector<Message> statuses = statusesOf(id, from);
    ASSERT_EQ(statuses.size(), 1u);
    // The simulator keeps its end open too, so either process may be named.
    EXPECT_TRUE(std::regex_match(
        statuses[0].problem,
        std::regex(
            R"(COM7 is in use by process \d+ \(.+\)\. Close that program or choose another port\.)")))
        << statuses[0].problem;

    ::close(held);
    from = recorder().count();
    EXPECT_EQ(openPort(id, "COM7"), ResultOk);
    ASSERT_GE(recorder().waitFor(portStatus(id, true, "COM7"), from), 0);
    statuses = statusesOf(id, from);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().problem, "");
}

TEST_F(SimulatorTest, SelectingAnotherListedPortReopensThereWithTheStoredSettings) {
    start();
    const auto sim7 = startSim(7);
    const auto sim8 = startSim(8);
    const tdi::UInt16 device = openDevice(7);

    const std::size_t from = recorder().count();
    EXPECT_EQ(setText(device, PropSelectPort, "COM8"), ResultOk);
    ASSERT_GE(recorder().waitFor(portStatus(device, true, "COM8"), from), 0);
    EXPECT_EQ(statusesOf(device, from).size(), 1u);
    // The same processor frames the replies of the new port.
    EXPECT_GT(readRegisters(device).data, 0);
    EXPECT_TRUE(sim8->waitLine(SimProcess::Stream::Err, "COM8 < v 42 00 0100"));
}

// The processors' worker stalls while the board streams far more than the
// receive ring holds. Nothing queued is overwritten: the reply before the
// flood comes through intact, the one the flood cut short fails as lost,
// and the next one is framed as if nothing had happened.
TEST_F(SimulatorTest, AStalledFramingNeverLosesQueuedBytesAndFailsTheCutReply) {
    start();
    testsupport::PtyPair board;
    portDir().link(3, board.slavePath());
    ASSERT_GE(recorder().waitFor(portListed(3)), 0);
    const tdi::UInt16 id = openDevice(3);

    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    Processor::ProcessorRegistry::instance().post([&] {
        std::unique_lock<std::mutex> lock(gate);
        opened.wait(lock, [&] { return open; });
    });
    const std::size_t from = recorder().count();
    board.send("v 42 00 0001\r\nCOMMAND SUCCESSFUL\r\n01 \r\nModel507>");
    // More than the ring's slots and overflow take together, in lines as
    // a board sends them: the port hands bytes over a line at a time.
    const std::size_t flood = ReceiveRing::Slots * 4096 + ReceiveRing::MaxOverflowBytes + (1 << 20);
    const std::string line = std::string(1022, 'x') + "\r\n";
    std::string lines;
    while (lines.size() < flood) lines += line;
    board.send("v 42 00 0100\r\nCOMMAND SUCCESSFUL\r\n" + lines);
    // Every byte has been read by the device, and most of it is waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (board.pendingInput() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(board.pendingInput(), 0);
    {
        std::lock_guard<std::mutex> lock(gate);
        open = true;
    }
    opened.notify_all();
    // Whatever was queued has been framed once this runs.
    std::promise<void> drained;
    Processor::ProcessorRegistry::instance().post([&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    board.send("\r\nModel507>");  // the end of the flooded reply
    board.send("v 42 00 0001\r\nCOMMAND SUCCESSFUL\r\n02 \r\nModel507>");
    const auto output = [id](std::uint8_t kind) {
        return [id, kind](const Message& m) {
            return m.type == MsgDeviceOutput && m.device == id && m.header.kind == kind;
        };
    };
    const long first = recorder().waitFor(output(2), from);
    const long lost = recorder().waitFor(output(3), from);
    ASSERT_GE(first, 0);
    ASSERT_GT(lost, first) << "the flooded reply was not reported lost";
    const long next = recorder().waitFor(output(2), lost);
    ASSERT_GT(next, lost);
    const Log log = recorder().snapshot();
    EXPECT_EQ(log[first].bytes, "01 ");
    EXPECT_EQ(log[next].bytes, "02 ");
    for (long i = first + 1; i < next; ++i)
        EXPECT_FALSE(log[i].type == MsgDeviceOutput && log[i].header.kind == 2)
            << "a reply framed out of the flood: " << log[i].bytes.substr(0, 40);
}
