/*
 * Opens a simulated serial port as a raw, non-blocking terminal and talks to it through
 * deadline-bounded loops. Every wait goes through poll with the time left until a deadline, so no
 * call blocks past its bound, and send gives up once Patience has run out in total. readUntil
 * gathers whatever arrives until the text ends with a prompt, transact joins send and readUntil
 * for one command, and waitHangUp drains input until the port reports that it was closed. A failed
 * open leaves fd_ at -1, which isOpen reports; the other methods assume an open port.
 */
#include "simclient.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace simtest {

namespace {

using Clock = std::chrono::steady_clock;

// Clamps to zero once the deadline has passed, so poll returns at once instead of getting a
// negative timeout, which would make it wait forever.
int millisecondsLeft(Clock::time_point deadline) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

SimClient::SimClient(const std::string& path) {
    // Non-blocking, so read and write return EAGAIN instead of stalling past a deadline; O_NOCTTY
    // keeps the terminal from becoming this process's controlling terminal.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios tio{};
    // Raw mode passes CR, LF and every other byte through unchanged; if the attributes cannot be
    // read, the port is used as it is.
    if (::tcgetattr(fd_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
}

SimClient::~SimClient() {
    if (fd_ >= 0) ::close(fd_);
}

void SimClient::send(const std::string& bytes) {
    std::size_t done = 0;
    const auto deadline = Clock::now() + Patience;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw std::runtime_error("write to the simulated port failed");
        pollfd p{fd_, POLLOUT, 0};
        if (Clock::now() >= deadline)
            throw std::runtime_error("the simulated port takes no more bytes");
        ::poll(&p, 1, millisecondsLeft(deadline));
    }
}

std::string SimClient::readUntil(const std::string& end, std::chrono::milliseconds timeout) {
    std::string in;
    const auto deadline = Clock::now() + timeout;
    while (!endsWith(in, end)) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, millisecondsLeft(deadline));
        // Zero means the time is up and a negative value means poll failed; either way the caller
        // gets what has come so far and compares it.
        if (ready <= 0) break;
        // One byte at a time near the end would be exact but slow; the
        // board sends nothing after a prompt until it gets a command, so
        // reading in blocks cannot swallow the next reply.
        char buffer[4096];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0)
            in.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return in;
}

std::string SimClient::transact(const std::string& command, const std::string& prompt) {
    send(command + "\r\n");
    return readUntil(prompt);
}

bool SimClient::waitHangUp(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, millisecondsLeft(deadline));
        if (ready <= 0) return false;
        if (p.revents & (POLLHUP | POLLERR)) return true;
        char buffer[256];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // End of file or EIO from the read also count as the other end having closed; any data
        // read here is thrown away.
        if (n == 0 || (n < 0 && errno == EIO)) return true;
    }
}

}  // namespace simtest
