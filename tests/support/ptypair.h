#pragma once

// A pseudo-terminal pair for tests: the slave side stands in for a serial
// port, the test plays the module on the master side.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

namespace testsupport {

class PtyPair {
public:
    PtyPair() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave_ = ptsname(master_);
        termios tio{};
        tcgetattr(master_, &tio);
        cfmakeraw(&tio);
        tcsetattr(master_, TCSANOW, &tio);
        // Keep one slave descriptor open so the master never sees a hang-up
        // between the channel's open and close.
        keeper_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (keeper_ >= 0) {
            tcgetattr(keeper_, &tio);
            cfmakeraw(&tio);
            tcsetattr(keeper_, TCSANOW, &tio);
        }
    }
    ~PtyPair() {
        if (keeper_ >= 0) ::close(keeper_);
        if (master_ >= 0) ::close(master_);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // The adapter is pulled: the channel's side sees end of file or EIO.
    void closeMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    const std::string& slavePath() const { return slave_; }
    int master() const { return master_; }
    // A second descriptor of the slave side, for line control in tests.
    int keeper() const { return keeper_; }
    // Bytes waiting in the slave's input queue (not yet read by the channel).
    int pendingInput() const {
        int n = 0;
        ioctl(keeper_, FIONREAD, &n);
        return n;
    }

    void send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n < 0) throw std::runtime_error("pty write failed");
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads from the master until `count` bytes came or `timeout` passed.
    std::string receive(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (out.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[8192];
            const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    int master_ = -1;
    int keeper_ = -1;
    std::string slave_;
};

}  // namespace testsupport
