// The real tavik-sim executable on a pseudo-terminal, in a private port
// directory per test. Every wait is for an event (a line from the
// program, bytes or a hang-up on the port) with a generous bound.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hexline.h"
#include "ptypair.h"
#include "simclient.h"
#include "simprocess.h"
#include "tempportdir.h"

using simtest::SimClient;
using simtest::SimProcess;
using testsupport::TempPortDir;
using Stream = SimProcess::Stream;
using Clock = std::chrono::steady_clock;

namespace {

// lstat does not follow links, so a dangling port entry still counts as present.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// readlink does not add a terminator, so its length is used; a failure, or a path that is no link,
// yields an empty string.
std::string linkTarget(const std::string& path) {
    char buffer[256];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// A simulator started in its own port directory, with a control FIFO.
class SimFixture : public ::testing::Test {
protected:
    // The caller's arguments get the control FIFO and --verbose appended; stderr is printed if the
    // simulator never gets ready, and the client then opens the entry the simulator published.
    void start(std::vector<std::string> args = {}) {
        args.push_back("--control");
        args.push_back(controlPath());
        args.push_back("--verbose");
        sim_ = std::make_unique<SimProcess>(args);
        ASSERT_TRUE(sim_->waitReady()) << sim_->allOutput(Stream::Err);
        client_ = std::make_unique<SimClient>(portPath());
        ASSERT_TRUE(client_->isOpen()) << portPath();
    }

    std::string controlPath() const { return dir_.path() + "/control"; }
    // Valid only after start, because the name comes from the running simulator.
    std::string portPath() const { return dir_.path() + "/" + sim_->portName(); }

    // Writes a control line and waits until the simulator has applied it.
    void control(const std::string& line) {
        // Opening a FIFO for writing blocks until a reader has it open, so this is only called
        // after start has returned.
        FILE* fifo = std::fopen(controlPath().c_str(), "w");
        ASSERT_NE(fifo, nullptr);
        std::fputs((line + "\n").c_str(), fifo);
        std::fclose(fifo);
        // Waiting for the echo on stdout ensures the change is applied before the next command
        // goes out on the port.
        ASSERT_TRUE(sim_->waitLine(Stream::Out, "control: " + line))
            << "no acknowledgement of '" << line << "':\n"
            << sim_->allOutput(Stream::Out);
    }

    // Members are destroyed in reverse order, so the client closes first, then the simulator
    // stops, and only then does the port directory go.
    TempPortDir dir_;
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<SimClient> client_;
};

// C1 reads one byte of page 42 at 02 and its reply R1 carries A5, the same byte WholePageRead
// finds at offset 2; C2 reads page 40 at 01, which answers 00.
const std::string C1 = "v 42 02 0001";
const std::string C2 = "v 40 01 0001";
const std::string R1 = "COMMAND SUCCESSFUL\r\nA5 \r\n";
const std::string R2 = "COMMAND SUCCESSFUL\r\n00 \r\n";
const std::string Prompt = "Model507>";

}  // namespace

// ---- settings lock, as the settings pages drive it ----

TEST_F(SimFixture, SettingsLockOnTheLine) {
    start();
    // A write succeeds with an empty data line between the status and the prompt.
    const std::string ok = "COMMAND SUCCESSFUL\r\n\r\n" + Prompt;
    const std::string failed = "COMMAND FAILED\r\n\r\n" + Prompt;
    EXPECT_EQ(client_->transact("w 40 01 07 04"), "w 40 01 07 04\r\n" + failed) << "locked";
    EXPECT_EQ(client_->transact("w 43 01 B5 06"), "w 43 01 B5 06\r\n" + ok);
    EXPECT_EQ(client_->transact("w 43 01 01 01"), "w 43 01 01 01\r\n" + ok);
    // After the unlock, x writes F4 and 01 to page 60 from register 08, and the read that follows
    // shows both.
    EXPECT_EQ(client_->transact("x 60 02 08 F4,01."), "x 60 02 08 F4,01.\r\n" + ok)
        << "the far end's EEPROM opens with the same lock";
    EXPECT_EQ(client_->transact("v 60 08 0002"),
              "v 60 08 0002\r\nCOMMAND SUCCESSFUL\r\nF4 01 \r\n" + Prompt);
    EXPECT_EQ(client_->transact("w 43 01 00 06"), "w 43 01 00 06\r\n" + ok);
    // Once 00 is written to the lock register the far end's EEPROM is closed again, and the next
    // read still shows F4.
    EXPECT_EQ(client_->transact("w 60 01 00 08"), "w 60 01 00 08\r\n" + failed) << "locked again";
    EXPECT_EQ(client_->transact("v 60 08 0001"),
              "v 60 08 0001\r\nCOMMAND SUCCESSFUL\r\nF4 \r\n" + Prompt)
        << "a refused write changes nothing";
}

TEST_F(SimFixture, OlderFpgaHasNoSettingsLock) {
    start();
    // Register 02 of page 42 reads A5 by default (see R1); with A4 there, writes to page 40 need
    // no unlock.
    control("set 42 02 A4");
    EXPECT_EQ(client_->transact("w 40 01 07 04"),
              "w 40 01 07 04\r\nCOMMAND SUCCESSFUL\r\n\r\n" + Prompt);
}

// ---- framing ----

struct FramingCase {
    const char* name;
    // Extra simulator arguments; sent is written raw, so line endings can differ from transact's
    // CR LF.
    std::vector<std::string> args;
    std::string sent;
    std::string prompt;
    // The whole expected input up to and including the prompt.
    std::string reply;
};

class Framing : public SimFixture, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(Framing, ReplyOnTheLine) {
    const FramingCase& c = GetParam();
    start(c.args);
    client_->send(c.sent);
    EXPECT_EQ(client_->readUntil(c.prompt), c.reply);
}

// Whatever ended the line, the echo comes back with CR LF; with echo off only the reply and prompt
// arrive, and type 517 uses other prompts.
INSTANTIATE_TEST_SUITE_P(
    Table, Framing,
    ::testing::Values(
        FramingCase{"Echo", {}, C1 + "\r\n", Prompt, C1 + "\r\n" + R1 + Prompt},
        FramingCase{"NoEcho", {"--echo", "off"}, C1 + "\r\n", Prompt, R1 + Prompt},
        FramingCase{"CrOnly", {}, C1 + "\r", Prompt, C1 + "\r\n" + R1 + Prompt},
        FramingCase{"LfOnly", {}, C1 + "\n", Prompt, C1 + "\r\n" + R1 + Prompt},
        FramingCase{"Failed", {}, "bogus\r\n", Prompt, "bogus\r\nCOMMAND FAILED\r\n\r\n" + Prompt},
        FramingCase{"QlmSuccess",
                    {"--type", "517"},
                    "mf00r 00 00 42 02 1\r\n",
                    "diag_mf00>",
                    "mf00r 00 00 42 02 1\r\nCOMMAND SUCCESSFUL\r\n31 \r\ndiag_mf00>"},
        FramingCase{"QlmFailed",
                    {"--type", "517"},
                    "bogus\r\n",
                    "Model517_DEM>",
                    "bogus\r\nCOMMAND FAILED\r\n\r\nModel517_DEM>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimFixture, WholePageRead) {
    start();
    // Count 0100 asks for 256 bytes, the whole page.
    const std::string reply = client_->transact("v 42 00 0100");
    const std::string head = "v 42 00 0100\r\nCOMMAND SUCCESSFUL\r\n";
    ASSERT_EQ(reply.compare(0, head.size(), head), 0) << reply;
    // The data line ends at the first CR after the status line.
    const std::size_t end = reply.find('\r', head.size());
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(reply.substr(end), "\r\n" + Prompt);
    const auto bytes = simtest::bytesOf(reply.substr(head.size(), end - head.size()));
    ASSERT_TRUE(bytes) << reply;
    ASSERT_EQ(bytes->size(), 256u);
    EXPECT_EQ((*bytes)[2], 0xA5);
    // Only the two bits under mask 0x18 are checked.
    EXPECT_EQ((*bytes)[6] & 0x18, 0x10) << "link valid and up";
}

// The form used is w page count value register, and x page count register values separated by
// commas and ended with a dot; the reads give the values back at 20 and at 10 and 11.
TEST_F(SimFixture, WritesTakeEffect) {
    start();
    // The configuration EEPROM is behind the board's settings lock.
    EXPECT_EQ(client_->transact("w 43 01 B5 06"),
              "w 43 01 B5 06\r\nCOMMAND SUCCESSFUL\r\n\r\n" + Prompt);
    EXPECT_EQ(client_->transact("w 40 01 5A 20"),
              "w 40 01 5A 20\r\nCOMMAND SUCCESSFUL\r\n\r\n" + Prompt);
    EXPECT_EQ(client_->transact("x 40 02 10 34,12."),
              "x 40 02 10 34,12.\r\nCOMMAND SUCCESSFUL\r\n\r\n" + Prompt);
    EXPECT_EQ(client_->transact("v 40 10 0002"),
              "v 40 10 0002\r\nCOMMAND SUCCESSFUL\r\n34 12 \r\n" + Prompt);
    EXPECT_EQ(client_->transact("v 40 20 0001"),
              "v 40 20 0001\r\nCOMMAND SUCCESSFUL\r\n5A \r\n" + Prompt);
}

// Line noise, overlong lines and NUL bytes leave the board answering.
TEST_F(SimFixture, SurvivesLineNoise) {
    start();
    std::string noise;
    // The multiplier is odd, so each run of 256 bytes holds every byte value, NUL, CR and LF
    // included.
    for (int i = 0; i < 70000; ++i) noise += static_cast<char>((i * 7919) & 0xFF);
    client_->send(noise + "\r\n" + C1 + "\r\n");
    // Whatever the noise produced comes first; then the reply to C1.
    const std::string tail = C1 + "\r\n" + R1 + Prompt;
    const std::string in = client_->readUntil(tail);
    // Only the tail is compared; when less came than the tail, the whole input is shown in the
    // failure.
    EXPECT_EQ(in.size() >= tail.size() ? in.substr(in.size() - tail.size()) : in, tail);
}

// ---- the port directory ----

struct NumberCase {
    const char* name;
    std::vector<int> live;         // pins to /dev/null beforehand
    std::vector<int> danglingPin;  // pins whose adapter is away
    std::vector<int> stalePty;     // left by a publisher that was killed: dangling
    std::vector<int> stranger;    // left by a killed publisher: the terminal is somebody else's now
    std::vector<int> remembered;  // numbers kept for the user's adapters
    std::vector<std::string> args;
    // Name the simulator must pick for its own entry.
    std::string expected;
};

// TearDown resets the environment remember changes, so later tests in this process do not see a
// config folder.
class Numbering : public SimFixture, public ::testing::WithParamInterface<NumberCase> {
protected:
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        setenv("TAVIK_SYSTEM_PORTS", "0", 1);
    }
    // The adapters' numbers live in the config folder, which only matters
    // while system adapters are in use.
    void remember(const std::vector<int>& numbers) {
        const std::string config = dir_.path() + "/config";
        // Fails if the folder already exists, so remember is called at most once per test.
        ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((config + "/tavik").c_str(), 0700), 0);
        FILE* map = std::fopen((config + "/tavik/com-ports").c_str(), "w");
        ASSERT_NE(map, nullptr);
        // One line per number, naming a by-id path under which that adapter is kept.
        for (int n : numbers) std::fprintf(map, "COM%d /dev/serial/by-id/usb-Test_%d-if00\n", n, n);
        std::fclose(map);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("TAVIK_SYSTEM_PORTS", "1", 1);
    }
    // A live terminal that this test owns, so an entry pointing at it is neither dangling nor the
    // simulator's.
    testsupport::PtyPair strangers_;
};

TEST_P(Numbering, PublishesItsPort) {
    const NumberCase& c = GetParam();
    // All entries exist before start, so the simulator finds them when it chooses its number.
    for (int n : c.live) dir_.link(n, "/dev/null");
    for (int n : c.danglingPin) dir_.linkBare(n, "/dev/ttyUSB-tavik-sim-test");
    for (int n : c.stalePty) dir_.linkBare(n, "/dev/pts/999999");
    for (int n : c.stranger) dir_.linkBare(n, strangers_.slavePath());
    if (!c.remembered.empty()) remember(c.remembered);
    start(c.args);
    EXPECT_EQ(sim_->portName(), c.expected);
    // The published entry must point at the simulator's own terminal.
    EXPECT_EQ(linkTarget(portPath()), sim_->slavePath());
    for (int n : c.live)
        EXPECT_EQ(linkTarget(dir_.entry(n)), "/dev/null") << "COM" << n << " left alone";
    for (int n : c.danglingPin)
        EXPECT_EQ(linkTarget(dir_.entry(n)), "/dev/ttyUSB-tavik-sim-test")
            << "COM" << n << " keeps its number for the adapter";
}

// LowestFree takes the first gap in 1, 2, 4, which is 3; a dangling pin keeps its number, so with
// 1 live and 2 pinned the result is COM3; 254 is accepted, while BadOptions refuses 0 and 255.
INSTANTIATE_TEST_SUITE_P(
    Table, Numbering,
    ::testing::Values(NumberCase{"Empty", {}, {}, {}, {}, {}, {}, "COM1"},
                      NumberCase{"LowestFree", {1, 2, 4}, {}, {}, {}, {}, {}, "COM3"},
                      NumberCase{"DanglingPtyReused", {1}, {}, {2}, {}, {}, {}, "COM2"},
                      NumberCase{"StrangersTerminalReused", {1}, {}, {}, {2}, {}, {}, "COM2"},
                      NumberCase{"DanglingPinKept", {1}, {2}, {}, {}, {}, {}, "COM3"},
                      NumberCase{"RememberedNumbersSkipped", {}, {}, {}, {}, {1, 2}, {}, "COM3"},
                      NumberCase{"Chosen", {1}, {}, {}, {}, {}, {"--port", "7"}, "COM7"},
                      NumberCase{"Highest", {}, {}, {}, {}, {}, {"--port", "254"}, "COM254"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimFixture, TakenPortRefused) {
    dir_.link(3, "/dev/null");
    // Run directly instead of through start, since the simulator is expected to quit before it
    // publishes anything.
    SimProcess sim({"--port", "3"});
    EXPECT_EQ(sim.waitExit(), 1);
    EXPECT_NE(sim.allOutput(Stream::Err).find("COM3"), std::string::npos)
        << sim.allOutput(Stream::Err);
    // The taken entry still points where it did.
    EXPECT_EQ(linkTarget(dir_.entry(3)), "/dev/null");
}

// A client that dies with the port open leaves the terminal's exclusive
// flag set; the simulator clears it, but never under a live client.
TEST_F(SimFixture, ExclusiveHoldOfAClientThatDiedIsReleased) {
    start();
    // Opens the port only to read the exclusive flag, giving -1 if the open or the query fails.
    auto exclusive = [this] {
        const int fd = ::open(portPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        int flag = -1;
        if (fd >= 0) ::ioctl(fd, TIOCGEXCL, &flag);
        if (fd >= 0) ::close(fd);
        return flag;
    };
    // The child takes an flock and the exclusive flag, then either waits in pause until killed or
    // exits; it exits with 1 if any step fails.
    auto holdUntilDeath = [this](bool keepAlive) {
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(portPath().c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::ioctl(fd, TIOCEXCL) != 0) ::_exit(1);
            if (keepAlive) ::pause();
            ::_exit(0);  // dies without clearing the flag
        }
        return child;
    };

    const pid_t live = holdUntilDeath(true);
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (exclusive() != 1 && Clock::now() < until) ::usleep(10000);
    ASSERT_EQ(exclusive(), 1);
    // Three of the simulator's checks go by while the client lives.
    ::usleep(1500000);
    EXPECT_EQ(exclusive(), 1) << "the flag of a live client stays";
    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (exclusive() != 0 && Clock::now() < deadline) ::usleep(10000);
    EXPECT_EQ(exclusive(), 0) << "released once the client died";
}

// Uses the Numbering fixture so its TearDown undoes the environment remember sets.
TEST_F(Numbering, RememberedPortRefusedNamingItsAdapter) {
    remember({3});
    SimProcess sim({"--port", "3"});
    EXPECT_EQ(sim.waitExit(), 1);
    EXPECT_NE(sim.allOutput(Stream::Err)
                  .find("COM3 is kept for the adapter "
                        "/dev/serial/by-id/usb-Test_3-if00"),
              std::string::npos)
        << sim.allOutput(Stream::Err);
    // No entry for COM3 is created when the number is kept for an adapter.
    EXPECT_FALSE(exists(dir_.entry(3)));
}

class Stopping : public SimFixture, public ::testing::WithParamInterface<int> {};

TEST_P(Stopping, RemovesOnlyItsOwnEntry) {
    // With COM1 taken the simulator publishes COM2, and COM1 must outlive it.
    dir_.link(1, "/dev/null");
    start();
    ASSERT_EQ(sim_->portName(), "COM2");
    sim_->signal(GetParam());
    // Each of the three signals ends the run with status 0.
    EXPECT_EQ(sim_->waitExit(), 0);
    EXPECT_FALSE(exists(dir_.entry(2)));
    EXPECT_FALSE(exists(controlPath())) << "control FIFO removed";
    EXPECT_EQ(linkTarget(dir_.entry(1)), "/dev/null");
    // The client opened in start must see the port hang up.
    EXPECT_TRUE(client_->waitHangUp()) << "the open port hangs up";
}

INSTANTIATE_TEST_SUITE_P(Signals, Stopping, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(strsignal(info.param)); });

struct BadOptionsCase {
    const char* name;
    std::vector<std::string> args;
};

class BadOptions : public SimFixture, public ::testing::WithParamInterface<BadOptionsCase> {};

TEST_P(BadOptions, RefusedBeforeAnythingIsPublished) {
    SimProcess sim(GetParam().args);
    // Status 2 for bad options, apart from the 1 used for refused ports.
    EXPECT_EQ(sim.waitExit(), 2);
    EXPECT_NE(sim.allOutput(Stream::Err).find("tavik-sim: "), std::string::npos);
    // Nothing is published under COM1, the first number a start would take.
    EXPECT_FALSE(exists(dir_.entry(1)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadOptions,
    ::testing::Values(
        BadOptionsCase{"ShortStack", {"--stack", "123"}},
        BadOptionsCase{"DxInMediumSpeedSlot", {"--stack", "3000000000000000"}},
        BadOptionsCase{"ExInLowSpeedSlot", {"--stack", "0000100000000000"}},
        BadOptionsCase{"StackDigit", {"--stack", "1200330012003304"}},
        BadOptionsCase{"StackOn517", {"--type", "517", "--stack", "1200330012003300"}},
        BadOptionsCase{"Type", {"--type", "999"}}, BadOptionsCase{"PortZero", {"--port", "0"}},
        BadOptionsCase{"Port255", {"--port", "255"}}, BadOptionsCase{"Echo", {"--echo", "maybe"}},
        BadOptionsCase{"Trigger", {"--drop", "every=0"}},
        BadOptionsCase{"SplitGap", {"--split-gap-us", "0"}},
        BadOptionsCase{"Calibration", {"--sfp-cal", "both"}},
        BadOptionsCase{"Unknown", {"--colour", "red"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- faults on demand ----

// One spoiled reply, then a good one: `before` is everything that came
// ahead of the good reply's echo.
struct SpoilCase {
    const char* name;
    std::vector<std::string> args;
    // Control line that arms the fault; empty when the arguments arm it instead.
    std::string control;
    // Receives everything that came before the good reply's echo.
    std::function<void(const std::string& before)> check;
};

class SpoiledReply : public SimFixture, public ::testing::WithParamInterface<SpoilCase> {};

TEST_P(SpoiledReply, ThenTheNextIsGood) {
    start(GetParam().args);
    if (!GetParam().control.empty()) control(GetParam().control);
    // Both commands are sent at once, so the spoiled reply for C1 and the good one for C2 arrive
    // in one stream.
    client_->send(C1 + "\r\n" + C2 + "\r\n");
    const std::string in = client_->readUntil(C2 + "\r\n" + R2 + Prompt);
    // rfind takes the last echo of C2, the one followed by the good reply.
    const std::size_t at = in.rfind(C2 + "\r\n");
    ASSERT_NE(at, std::string::npos) << in;
    EXPECT_EQ(in.substr(at), C2 + "\r\n" + R2 + Prompt);
    GetParam().check(in.substr(0, at));
}

// A dropped command leaves nothing, not even an echo; without a prompt the echo and reply still
// come; garbage is exactly the number of bytes asked for, either in place of the reply or ahead of
// a whole one.
INSTANTIATE_TEST_SUITE_P(
    Table, SpoiledReply,
    ::testing::Values(
        SpoilCase{"Drop", {}, "drop", [](const std::string& before) { EXPECT_EQ(before, ""); }},
        SpoilCase{"NoPrompt",
                  {},
                  "noprompt",
                  [](const std::string& before) { EXPECT_EQ(before, C1 + "\r\n" + R1); }},
        SpoilCase{"GarbageInstead",
                  {"--garbage-bytes", "40", "--seed", "7"},
                  "garbage",
                  [](const std::string& before) {
                      EXPECT_EQ(before.size(), 40u);
                      EXPECT_EQ(before.find("COMMAND"), std::string::npos);
                  }},
        SpoilCase{"GarbageBefore",
                  {"--garbage-bytes", "40", "--garbage-mode", "before", "--seed", "7"},
                  "garbage",
                  [](const std::string& before) {
                      ASSERT_EQ(before.size(), 40 + (C1 + "\r\n" + R1 + Prompt).size());
                      EXPECT_EQ(before.substr(40), C1 + "\r\n" + R1 + Prompt);
                  }},
        SpoilCase{"GarbageFromTheCommandLine",
                  {"--garbage", "at=1", "--garbage-bytes", "3", "--seed", "1"},
                  "",
                  [](const std::string& before) { EXPECT_EQ(before.size(), 3u); }},
        SpoilCase{"NoPromptFromTheCommandLine",
                  {"--no-prompt", "every=100", "--no-prompt", "at=1"},
                  "",
                  [](const std::string& before) { EXPECT_EQ(before, C1 + "\r\n" + R1); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Drop rules from the command line: which of four commands are answered.
struct ScheduleCase {
    const char* name;
    std::string rule;
    // Command numbers among the first three that must be echoed.
    std::vector<int> answered;  // among commands 1-3; command 4 always is
};

class DropSchedule : public SimFixture, public ::testing::WithParamInterface<ScheduleCase> {};

TEST_P(DropSchedule, AnswersTheOthers) {
    start({"--drop", GetParam().rule});
    const std::string commands[4] = {"v 42 00 0001", "v 42 01 0001", "v 42 02 0001",
                                     "v 42 03 0001"};
    // All four go out at once, and the wait is for the fourth reply.
    for (const auto& c : commands) client_->send(c + "\r\n");
    const std::string last = commands[3] + "\r\nCOMMAND SUCCESSFUL\r\n00 \r\n" + Prompt;
    const std::string in = client_->readUntil(last);
    ASSERT_NE(in.find(last), std::string::npos) << in;
    std::vector<int> answered;
    for (int i = 0; i < 3; ++i) {
        // A dropped command has no echo, so finding the echo means the command was answered.
        if (in.find(commands[i] + "\r\n") != std::string::npos) answered.push_back(i + 1);
    }
    EXPECT_EQ(answered, GetParam().answered) << GetParam().rule;
}

// at=2 drops the second, every=3 drops the third and at=1,3 drops the first and third.
INSTANTIATE_TEST_SUITE_P(Table, DropSchedule,
                         ::testing::Values(ScheduleCase{"At", "at=2", {1, 3}},
                                           ScheduleCase{"Every", "every=3", {1, 2}},
                                           ScheduleCase{"AtSeveral", "at=1,3", {2}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimFixture, LateReply) {
    start({"--late-ms", "1500"});
    // The control line arms the delay set by --late-ms for the next reply.
    control("late");
    const auto sent = Clock::now();
    const std::string reply = client_->transact(C1);
    const auto elapsed = Clock::now() - sent;
    EXPECT_EQ(reply, C1 + "\r\n" + R1 + Prompt);
    // The simulator cannot answer before its delay, however fast the
    // machine: a lower bound only.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
}

// A split reply is the same bytes, one write each, a gap apart: it cannot
// come faster than the gaps add up to, and it frames like any other.
TEST_F(SimFixture, SplitReply) {
    start({"--split-gap-us", "2000"});
    // A whole-page reply is 256 values of three characters each, 768, plus 14 of echo, 20 of
    // status, 2 of CR LF and 9 of prompt, 813 in all, above the 800 checked.
    const std::string whole = client_->transact("v 42 00 0100");
    ASSERT_GT(whole.size(), 800u);
    control("split");
    const auto sent = Clock::now();
    const std::string split = client_->transact("v 42 00 0100");
    const auto elapsed = Clock::now() - sent;
    EXPECT_EQ(split, whole);
    // n one-byte writes leave n - 1 gaps; for 813 bytes that is 812 * 2000 microseconds, about
    // 1.62 s.
    EXPECT_GE(elapsed, std::chrono::microseconds((whole.size() - 1) * 2000)) << whole.size();
    // The split applies to one reply only; the next one comes whole.
    EXPECT_EQ(client_->transact("v 42 00 0100"), whole);
}

TEST_F(SimFixture, SilentSpell) {
    start();
    control("silent on");
    client_->send(C1 + "\r\n");
    // Waits for the log line so that silent off cannot arrive before C1 has been taken in.
    ASSERT_TRUE(sim_->waitLine(Stream::Err, "< " + C1 + " : silent"))
        << sim_->allOutput(Stream::Err);
    control("silent off");
    // transact compares exactly, so any byte left over from C1 would fail this.
    EXPECT_EQ(client_->transact(C2), C2 + "\r\n" + R2 + Prompt) << "nothing of the ignored command";
}

TEST_F(SimFixture, SilentSpellBySignal) {
    start();
    // The same signal starts and ends the spell.
    sim_->signal(SIGUSR2);
    // The spell starts when the signal is handled; the log shows when.
    ASSERT_TRUE(sim_->waitLine(Stream::Err, "silent until SIGUSR2"));
    client_->send(C1 + "\r\n");
    ASSERT_TRUE(sim_->waitLine(Stream::Err, "< " + C1 + " : silent"));
    sim_->signal(SIGUSR2);
    ASSERT_TRUE(sim_->waitLine(Stream::Err, "silent spell over"));
    EXPECT_EQ(client_->transact(C2), C2 + "\r\n" + R2 + Prompt);
}

// The adapter is pulled and plugged in again: the entry goes, open
// descriptors hang up, and a new terminal comes back under the same name.
class Vanishing;

// vanish and comeBack act on the fixture; an empty comeBack leaves it to the simulator to return
// by itself.
struct VanishCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(Vanishing&)> vanish;
    std::function<void(Vanishing&)> comeBack;
};

// The lambdas in the table are not members, so these public wrappers give them the fixture's
// protected helpers.
class Vanishing : public SimFixture, public ::testing::WithParamInterface<VanishCase> {
public:
    void send(const std::string& command) { client_->send(command + "\r\n"); }
    void controlLine(const std::string& line) { control(line); }
    void signal(int sig) { sim_->signal(sig); }
};

TEST_P(Vanishing, AndReturning) {
    start(GetParam().args);
    const std::string name = sim_->portName();
    const std::string entry = portPath();
    ASSERT_EQ(client_->transact(C1), C1 + "\r\n" + R1 + Prompt);

    GetParam().vanish(*this);
    // The stdout line shows the simulator has taken the port away before its entry and the old
    // client are checked.
    ASSERT_TRUE(sim_->waitLine(Stream::Out, name + " vanished")) << sim_->allOutput(Stream::Out);
    EXPECT_FALSE(exists(entry));
    EXPECT_TRUE(client_->waitHangUp());

    GetParam().comeBack(*this);
    std::string back;
    // The announcement line is kept because it names, in parentheses, the terminal the entry now
    // points to.
    ASSERT_TRUE(sim_->waitLine(Stream::Out, name + " back", &back)) << sim_->allOutput(Stream::Out);
    const std::string target = linkTarget(entry);
    EXPECT_NE(back.find("(" + target + ")"), std::string::npos) << back;
    // The old descriptor is hung up, so a new client is opened on the same entry.
    SimClient again(entry);
    ASSERT_TRUE(again.isOpen());
    EXPECT_EQ(again.transact(C1), C1 + "\r\n" + R1 + Prompt);
}

// TimedControl returns after 300 ms by itself; ScheduledByCommand vanishes at the second command,
// here C2, for 300 ms.
INSTANTIATE_TEST_SUITE_P(
    Table, Vanishing,
    ::testing::Values(VanishCase{"Control",
                                 {},
                                 [](Vanishing& t) { t.controlLine("vanish"); },
                                 [](Vanishing& t) { t.controlLine("return"); }},
                      VanishCase{"Signal",
                                 {},
                                 [](Vanishing& t) { t.signal(SIGUSR1); },
                                 [](Vanishing& t) { t.signal(SIGUSR1); }},
                      VanishCase{"TimedControl",
                                 {},
                                 [](Vanishing& t) { t.controlLine("vanish 300"); },
                                 [](Vanishing&) {}},
                      VanishCase{"ScheduledByCommand",
                                 {"--vanish", "at=2", "--vanish-ms", "300"},
                                 [](Vanishing& t) { t.send(C2); },
                                 [](Vanishing&) {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the control channel changes the board ----

struct ControlCase {
    const char* name;
    std::string control;
    std::string command;
    std::string reply;
};

class ControlLine : public SimFixture, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlLine, ChangesWhatTheBoardSays) {
    start();
    control(GetParam().control);
    EXPECT_EQ(client_->transact(GetParam().command), GetParam().reply);
}

// set writes B0 and B1 from register 02 of page 42 and the read shows both; with the link down,
// page 62 at 02 reads 00 and page 42 at 06 reads 08.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlLine,
    ::testing::Values(ControlCase{"SetReadOnlyRegister", "set 42 02 B0 B1", "v 42 02 0002",
                                  "v 42 02 0002\r\nCOMMAND SUCCESSFUL\r\nB0 B1 \r\n" + Prompt},
                      ControlCase{"LinkDownFarEndUnreachable", "link down", "v 62 02 0001",
                                  "v 62 02 0001\r\nCOMMAND SUCCESSFUL\r\n00 \r\n" + Prompt},
                      ControlCase{"LinkDownNearEndFaulty", "link down", "v 42 06 0001",
                                  "v 42 06 0001\r\nCOMMAND SUCCESSFUL\r\n08 \r\n" + Prompt},
                      ControlCase{"EchoOff", "echo off", C1, R1 + Prompt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimFixture, BadControlLineIsReported) {
    start();
    FILE* fifo = std::fopen(controlPath().c_str(), "w");
    ASSERT_NE(fifo, nullptr);
    // Two bad lines in a single write; each must be reported on its own.
    std::fputs("set 80 00 01\nfly away\n", fifo);
    std::fclose(fifo);
    EXPECT_TRUE(sim_->waitLine(Stream::Out, "control error: set"));
    EXPECT_TRUE(sim_->waitLine(Stream::Out, "control error: unknown control command 'fly away'"));
    // The port keeps answering after control errors.
    EXPECT_EQ(client_->transact(C1), C1 + "\r\n" + R1 + Prompt);
}

// At 9600 baud a byte takes 10 bit times: the reply cannot be faster.
TEST_F(SimFixture, PacedOutput) {
    start({"--baud", "9600"});
    const auto sent = Clock::now();
    const std::string reply = client_->transact("v 42 00 0100");
    const auto elapsed = Clock::now() - sent;
    ASSERT_GT(reply.size(), 800u);
    // Ten bit times per byte at 9600 baud, for one byte less than the reply: 813 bytes give 812 *
    // 10 * 1000000 / 9600 = 845833 microseconds.
    const auto minimum = std::chrono::microseconds((reply.size() - 1) * 10 * 1000000 / 9600);
    EXPECT_GE(elapsed, minimum) << reply.size() << " bytes";
}
