// The transport manager's entry points and result codes.

#include "commmanager.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/thread/thread.hpp>
#include <csignal>
#include <fstream>
#include <string>

#include "ptypair.h"
#include "tempportdir.h"
#include "waiter.h"
#include "withoutfileaccessoverride.h"

using testsupport::PtyPair;
using testsupport::TempPortDir;
using testsupport::Waiter;

namespace {

// Creates and starts a manager. The checks are EXPECT rather than ASSERT, so a failed create still
// returns, possibly with a null pointer, and the calling test goes on to report its own failures.
tdi::CommManager* manager() {
    tdi::CommManager* m = nullptr;
    EXPECT_EQ(tdi::createCommManager(&m), tdi::Ok);
    EXPECT_EQ(tdi::startCommManager(m), tdi::Ok);
    return m;
}

// Counts occurrences rather than lines. The search resumes one character past each match, so
// overlapping matches count too: "aaa" searched for "aa" gives 2. The needles used here are whole
// log phrases, which appear once per log line.
int countLines(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Holds a port the way another program would: its own process, its own
// exclusive lock. Gone when destroyed.
class OtherProcessHolding {
public:
    // The child opens the device, tries a non-blocking exclusive flock, and reports '1' or '0'
    // through the ready pipe. It then blocks on the release pipe until the parent closes its end.
    // The constructor returns only after that report, so holding() is settled before any test step
    // runs.
    explicit OtherProcessHolding(const std::string& device) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("pipe");
        // In the child branch, each process closes the pipe ends it does not use. If the child
        // kept its copy of release's write end, its read would never see end-of-file and the
        // destructor's waitpid would hang.
        pid_ = fork();
        if (pid_ == 0) {
            ::close(release[1]);
            ::close(ready[0]);
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
            const char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(release[0], &c, 1);
            // _exit skips the test framework's atexit handlers and stdio flushing, which belong to
            // the parent process.
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // The parent has closed its copy of ready's write end. If the child dies before reporting,
        // the read returns end-of-file, ok stays '0', and holding() is false.
        release_ = release[1];
        char ok = '0';
        (void)!::read(ready[0], &ok, 1);
        ::close(ready[0]);
        holding_ = ok == '1';
    }
    // Closing release gives the child end-of-file, so it exits and its lock goes with it. waitpid
    // reaps the child, so the port is free again when the destructor returns.
    ~OtherProcessHolding() {
        ::close(release_);
        waitpid(pid_, nullptr, 0);
    }
    bool holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool holding_ = false;
};

struct Received {
    std::string data;
};

// Each call in the table is evaluated when the array is built, in order. A null manager gives
// InvalidArgument. A valid manager with a null channel gives UnknownChannel instead.
TEST(CommManager, NullArgumentsAreRefused) {
    tdi::CommManager* m = manager();
    tdi::IAsynComm* channel = nullptr;
    EXPECT_EQ(static_cast<unsigned>(tdi::createCommManager(nullptr)), tdi::InvalidArgument);
    const struct {
        const char* call;
        int result;
        unsigned expected;
    } cases[] = {
        {"openChannel(null manager)",
         tdi::openChannel(nullptr, "COM1", 115200, 1, 0, 0, {}, {}, {}, &channel),
         tdi::InvalidArgument},
        {"openChannel(null out)", tdi::openChannel(m, "COM1", 115200, 1, 0, 0, {}, {}, {}, nullptr),
         tdi::InvalidArgument},
        {"closeChannel(null manager)", tdi::closeChannel(nullptr, &channel), tdi::InvalidArgument},
        {"closeChannel(null channel)", tdi::closeChannel(m, nullptr), tdi::UnknownChannel},
        {"writeChannel(null manager)", tdi::writeChannel(nullptr, channel, "x", 1),
         tdi::InvalidArgument},
        {"writeChannel(null channel)", tdi::writeChannel(m, nullptr, "x", 1), tdi::UnknownChannel},
        {"setChannelBaudRate(null manager)", tdi::setChannelBaudRate(nullptr, channel, 9600),
         tdi::InvalidArgument},
        {"setChannelBaudRate(null channel)", tdi::setChannelBaudRate(m, nullptr, 9600),
         tdi::UnknownChannel},
        {"startCommManager(null)", tdi::startCommManager(nullptr), tdi::InvalidArgument},
        {"stopCommManager(null)", tdi::stopCommManager(nullptr), tdi::InvalidArgument},
        {"muteChannels(null)", tdi::muteChannels(nullptr, true), tdi::InvalidArgument},
    };
    // The streamed call name identifies which table row failed.
    for (const auto& c : cases) EXPECT_EQ(static_cast<unsigned>(c.result), c.expected) << c.call;
    // The openChannel call with a null manager must not have written through the out pointer.
    EXPECT_EQ(channel, nullptr);
}

TEST(CommManager, OpenWriteChangeRateAndCloseAPort) {
    TempPortDir ports;
    PtyPair pty;
    // Link 4 makes the name "COM4" resolve to the pty's slave end in the temporary port directory.
    ports.link(4, pty.slavePath());
    tdi::CommManager* m = manager();

    Waiter<Received> received;
    tdi::IAsynComm* channel = nullptr;
    ASSERT_EQ(tdi::openChannel(
                  m, "COM4", 115200, 4, 0, 0,
                  [&](int context, std::vector<char>& b, std::size_t n) {
                      // The context given to openChannel (4) comes back in each read callback. A
                      // mismatch appends a marker, so the equality wait below fails.
                      received.update([&](Received& r) {
                          r.data.append(b.data(), n);
                          if (context != 4) r.data += "<wrong context>";
                      });
                  },
                  {}, {}, &channel),
              tdi::Ok);
    ASSERT_NE(channel, nullptr);

    ASSERT_EQ(tdi::writeChannel(m, channel, "i\r\n", 3), tdi::Ok);
    EXPECT_EQ(pty.receive(3), "i\r\n");
    pty.send("Model507>");
    EXPECT_TRUE(received.waitFor([](const Received& r) { return r.data == "Model507>"; }));

    EXPECT_EQ(tdi::setChannelBaudRate(m, channel, 9600), tdi::Ok);
    ASSERT_EQ(tdi::muteChannels(m, true), tdi::Ok);
    ASSERT_EQ(tdi::muteChannels(m, false), tdi::Ok);

    // closeChannel nulls only the caller's pointer. Here the stale copy is kept to check that
    // later calls reject it with UnknownChannel, while closing it again returns Ok and still nulls
    // the pointer.
    tdi::IAsynComm* stale = channel;
    EXPECT_EQ(tdi::closeChannel(m, &channel), tdi::Ok);
    EXPECT_EQ(channel, nullptr);
    EXPECT_EQ(static_cast<unsigned>(tdi::writeChannel(m, stale, "x", 1)), tdi::UnknownChannel);
    EXPECT_EQ(static_cast<unsigned>(tdi::setChannelBaudRate(m, stale, 9600)), tdi::UnknownChannel);
    tdi::IAsynComm* unknown = stale;
    EXPECT_EQ(tdi::closeChannel(m, &unknown), tdi::Ok);
    EXPECT_EQ(unknown, nullptr);
}

// No link exists for COM250. The result is PortNotFound, and exactly one log line shows that no
// retries were made.
TEST(CommManager, MissingPortIsNotFoundAfterOneAttempt) {
    TempPortDir ports;
    tdi::CommManager* m = manager();
    tdi::IAsynComm* channel = nullptr;
    testing::internal::CaptureStdout();
    const int result = tdi::openChannel(m, "COM250", 115200, 250, 0, 0, {}, {}, {}, &channel);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(static_cast<unsigned>(result), tdi::PortNotFound);
    EXPECT_EQ(channel, nullptr);
    EXPECT_EQ(countLines(log, "error : Serial port open() failed...ComPort Name=COM250, e="), 1)
        << log;
    EXPECT_NE(log.find(". Error Code =2\n"), std::string::npos) << log;
}

// An exclusive lock held by another process gives PortBusy. The three log lines counted below are
// the three attempts.
TEST(CommManager, PortHeldByAnotherProcessIsBusyAfterThreeAttempts) {
    TempPortDir ports;
    PtyPair pty;
    ports.link(5, pty.slavePath());
    OtherProcessHolding other(pty.slavePath());
    ASSERT_TRUE(other.holding());
    tdi::CommManager* m = manager();

    // A write to another port must not wait for the busy port's retries.
    PtyPair freePty;
    ports.link(6, freePty.slavePath());
    tdi::IAsynComm* freeChannel = nullptr;
    ASSERT_EQ(tdi::openChannel(m, "COM6", 115200, 6, 0, 0, {}, {}, {}, &freeChannel), tdi::Ok);

    Waiter<bool> openReturned;
    tdi::IAsynComm* channel = nullptr;
    int result = 0;
    testing::internal::CaptureStdout();
    Waiter<bool> openerStarted;
    // openChannel blocks through its retries, so it runs on its own thread. The two Waiters let
    // the main thread know when the open has started and whether it has returned.
    boost::thread opener([&] {
        openerStarted.update([](bool& b) { b = true; });
        result = tdi::openChannel(m, "COM5", 115200, 5, 0, 0, {}, {}, {}, &channel);
        openReturned.update([](bool& b) { b = true; });
    });
    ASSERT_TRUE(openerStarted.waitFor([](bool b) { return b; }));
    // Into the retries (the first attempt comes after one second).
    boost::this_thread::sleep_for(boost::chrono::milliseconds(1500));
    ASSERT_EQ(tdi::writeChannel(m, freeChannel, "t\r\n", 3), tdi::Ok);
    EXPECT_EQ(freePty.receive(3), "t\r\n");
    // The write to COM6 has completed while the COM5 open is still pending. Had the write waited
    // for the busy port, openReturned would already be true.
    EXPECT_FALSE(openReturned.snapshot()) << "the write waited for the busy port's retries";
    opener.join();
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_EQ(static_cast<unsigned>(result), tdi::PortBusy);
    EXPECT_EQ(channel, nullptr);
    EXPECT_EQ(countLines(log, "ComPort Name=COM5, e="), 3) << log;
    EXPECT_NE(log.find(". Error Code =5\n"), std::string::npos) << log;
    tdi::closeChannel(m, &freeChannel);
}

// A port the user may not open: access denied, like a busy port, and the
// log says in plain words what to do: join the group that owns the device
// node, which takes effect at the next login.
TEST(CommManager, PortWithoutPermissionNamesTheGroupToJoin) {
    TempPortDir ports;
    PtyPair pty;
    ports.link(7, pty.slavePath());
    const group* dialout = getgrnam("dialout");
    ASSERT_NE(dialout, nullptr) << "Debian has the group dialout";
    // Owner may do nothing, group may read and write: denied to a user
    // outside the group, as root is once its override is dropped.
    ASSERT_EQ(chown(pty.slavePath().c_str(), getuid(), dialout->gr_gid), 0);
    // chown gives the node the current user as owner and dialout as group. Mode 0060 then grants
    // read-write to the group only, so the owner, not being in dialout, is refused.
    ASSERT_EQ(chmod(pty.slavePath().c_str(), 0060), 0);
    tdi::CommManager* m = manager();

    tdi::IAsynComm* channel = nullptr;
    int result = 0;
    // Preset so the checks below prove that openChannel replaced the text.
    std::string problem = "left from before";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        // The guard lasts only for the open. Mode checks apply inside the block, and whatever the
        // guard changes is restored before the captured output is read.
        testsupport::WithoutFileAccessOverride modesApply;
        ASSERT_FALSE(modesApply.failed());
        result = tdi::openChannel(m, "COM7", 115200, 7, 0, 0, {}, {}, {}, &channel, &problem);
    }
    const std::string log = testing::internal::GetCapturedStdout();
    const std::string advice = testing::internal::GetCapturedStderr();

    // A permission failure is reported with the same result and error code as a busy port. Only
    // the advice on stderr tells the two apart.
    EXPECT_EQ(static_cast<unsigned>(result), tdi::PortBusy);
    EXPECT_EQ(channel, nullptr);
    EXPECT_NE(log.find(". Error Code =5\n"), std::string::npos) << log;
    EXPECT_NE(advice.find("COM7: permission denied on " + pty.slavePath()), std::string::npos)
        << advice;
    EXPECT_NE(advice.find("Add your user to the group 'dialout'"), std::string::npos) << advice;
    EXPECT_NE(advice.find("membership takes effect at the next login"), std::string::npos)
        << advice;
    // The same words for the user, without the log's prefix.
    EXPECT_NE(advice.find("tdi: " + problem + "\n"), std::string::npos) << problem;
    // rfind with a start position of 0 only matches at the front, so this checks that problem
    // starts with the port name and reason.
    EXPECT_EQ(problem.rfind("COM7: permission denied", 0), 0u) << problem;
}

// Two other processes have the port open (as a simulator keeps its end
// open), one of them locks it: the words for the user name that one.
TEST(CommManager, BusyPortNamesTheProcessHoldingItsLock) {
    TempPortDir ports;
    PtyPair pty;
    ports.link(7, pty.slavePath());
    const char* const node = pty.slavePath().c_str();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Children do only what is safe after fork in a threaded process.
    const auto child = [&](bool lock) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(node, O_RDWR | O_NOCTTY);
            if (fd < 0 || (lock && flock(fd, LOCK_EX) != 0)) _exit(1);
            const char one = 1;
            if (write(ready[1], &one, 1) != 1) _exit(1);
            for (;;) pause();
        }
        if (pid < 0) return pid;
        char got = 0;
        EXPECT_EQ(read(ready[0], &got, 1), 1);
        return pid;
    };
    // The unlocked opener comes first, so the message must pick out the locker, not merely the
    // first process that has the node open.
    const pid_t opener = child(false);
    const pid_t locker = child(true);
    ASSERT_GT(opener, 0);
    ASSERT_GT(locker, 0);

    tdi::IAsynComm* channel = nullptr;
    std::string problem;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result =
        tdi::openChannel(manager(), "COM7", 115200, 7, 0, 0, {}, {}, {}, &channel, &problem);
    // The output is captured only to keep the run quiet and is thrown away.
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // The children loop on pause(), so they must be killed and then reaped.
    kill(opener, SIGKILL);
    kill(locker, SIGKILL);
    waitpid(opener, nullptr, 0);
    waitpid(locker, nullptr, 0);
    close(ready[0]);
    close(ready[1]);

    EXPECT_EQ(static_cast<unsigned>(result), tdi::PortBusy);
    // The children are forks of the test binary, so the process name in the message is the test
    // program's.
    EXPECT_EQ(problem, "COM7 is in use by process " + std::to_string(locker) +
                           " (tdi-tests). Close that program or choose another port.");
}

// A plain file that is not a terminal makes openChannel return Ok with no channel. The single log
// line shows no retries, and the null channel is then refused with UnknownChannel.
TEST(CommManager, OtherOpenFailureIsSuccessWithoutAChannel) {
    TempPortDir ports;
    const std::string notATty = ports.path() + "/plain-file";
    std::ofstream(notATty) << "not a serial port";
    ports.link(7, notATty);
    tdi::CommManager* m = manager();
    tdi::IAsynComm* channel = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(tdi::openChannel(m, "COM7", 115200, 7, 0, 0, {}, {}, {}, &channel), tdi::Ok);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(channel, nullptr);
    EXPECT_EQ(countLines(log, "ComPort Name=COM7"), 1) << log;
    EXPECT_EQ(static_cast<unsigned>(tdi::writeChannel(m, channel, "x", 1)), tdi::UnknownChannel);
}

TEST(CommManager, PipeChannelOpensWithRateZeroAndRefusesRateChanges) {
    TempPortDir ports;
    const std::string socketPath = ports.path() + "/pipe.sock";
    tdi::CommManager* m = manager();
    tdi::IAsynComm* server = nullptr;
    // A path with rate 0 opens a pipe channel. The first open at socketPath is the one the test
    // calls server, and a second open at the same path gives the one it calls client.
    ASSERT_EQ(tdi::openChannel(m, socketPath.c_str(), 0, 0, 0, 0, {}, {}, {}, &server), tdi::Ok);
    ASSERT_NE(server, nullptr);
    Waiter<Received> atServer;
    tdi::IAsynComm* client = nullptr;
    ASSERT_EQ(tdi::openChannel(m, socketPath.c_str(), 0, 1, 0, 0, {}, {}, {}, &client), tdi::Ok);
    ASSERT_NE(client, nullptr);
    // A rate change fails with OptionsFailed on both ends of a pipe channel.
    EXPECT_EQ(static_cast<unsigned>(tdi::setChannelBaudRate(m, server, 9600)), tdi::OptionsFailed);
    EXPECT_EQ(static_cast<unsigned>(tdi::setChannelBaudRate(m, client, 9600)), tdi::OptionsFailed);
    tdi::closeChannel(m, &client);
    tdi::closeChannel(m, &server);
}

}  // namespace

namespace {

// A reset mutes every channel (which lets the I/O thread run out of work),
// closes them all and unmutes: ports opened afterwards must still deliver.
TEST(CommManager, ChannelsOpenedAfterMuteAndUnmuteStillDeliver) {
    TempPortDir ports;
    PtyPair first, second;
    ports.link(3, first.slavePath());
    ports.link(4, second.slavePath());
    tdi::CommManager* m = manager();

    tdi::IAsynComm* channel = nullptr;
    // The order open, mute, close, unmute repeats a reset. The new channel on COM4 below must
    // still carry both a write and a read afterwards.
    ASSERT_EQ(tdi::openChannel(m, "COM3", 115200, 3, 0, 0, {}, {}, {}, &channel), tdi::Ok);
    ASSERT_EQ(tdi::muteChannels(m, true), tdi::Ok);
    ASSERT_EQ(tdi::closeChannel(m, &channel), tdi::Ok);
    ASSERT_EQ(tdi::muteChannels(m, false), tdi::Ok);

    Waiter<Received> received;
    ASSERT_EQ(tdi::openChannel(
                  m, "COM4", 115200, 4, 0, 0,
                  [&](int, std::vector<char>& b, std::size_t n) {
                      received.update([&](Received& r) { r.data.append(b.data(), n); });
                  },
                  {}, {}, &channel),
              tdi::Ok);
    ASSERT_EQ(tdi::writeChannel(m, channel, "i\r\n", 3), tdi::Ok);
    // Reading the bytes on the pty and then seeing the reply in the callback proves both
    // directions work after the reset.
    EXPECT_EQ(second.receive(3), "i\r\n");
    second.send("Model507>");
    EXPECT_TRUE(received.waitFor([](const Received& r) { return r.data == "Model507>"; }));
    tdi::closeChannel(m, &channel);
}

}  // namespace
