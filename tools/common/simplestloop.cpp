/*
 * Measures a bare round trip to a module through a terminal device. open() makes the device raw,
 * once() writes one command and reads until the prompt shows up, and run() times a series of
 * once() calls after unmeasured warm-up ones. got_ is cleared at the start of each command.
 */
#include "simplestloop.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

bool SimplestLoop::open(const std::string& device) {
    close();
    // O_NOCTTY stops the device from becoming the controlling terminal; cfmakeraw turns off echo
    // and line editing so bytes pass unchanged.
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return false;
    termios tio{};
    ::tcgetattr(fd_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd_, TCSANOW, &tio);
    return true;
}

void SimplestLoop::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

SimplestLoop::~SimplestLoop() {
    close();
}

bool SimplestLoop::once(const std::string& command, const std::string& prompt,
                        std::size_t* bytes) {
    // A short write counts as a lost command.
    if (::write(fd_, command.data(), command.size()) != static_cast<ssize_t>(command.size()))
        return false;
    got_.clear();
    char buf[4096];
    // Only the tail can complete the prompt: no rescan of what was read.
    std::size_t from = 0;
    while (got_.find(prompt, from) == std::string::npos) {
        // For example, with the 9-character prompt "Model507>" and 20 bytes read, the next search
        // starts at 12, the earliest place where a prompt split across reads can begin.
        from = got_.size() >= prompt.size() ? got_.size() - prompt.size() + 1 : 0;
        pollfd p{fd_, POLLIN, 0};
        // No data within 2500 ms, a poll error, end of file or a read error all end the command as
        // lost.
        if (::poll(&p, 1, 2500) <= 0) return false;
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) return false;
        got_.append(buf, static_cast<std::size_t>(n));
    }
    *bytes += got_.size();
    return true;
}

SimplestLoop::Figures SimplestLoop::run(const std::vector<std::string>& commands, int count,
                                        int warmUp, const std::string& prompt) {
    using Clock = std::chrono::steady_clock;
    Figures f;
    if (fd_ < 0 || commands.empty()) return f;
    std::size_t ignored = 0;
    // Warm-up takes commands from index 0 in the same rotation; its byte count is thrown away.
    for (int i = 0; i < warmUp; ++i) once(commands[i % commands.size()], prompt, &ignored);
    f.ms.reserve(static_cast<std::size_t>(count));
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (once(commands[i % commands.size()], prompt, &f.bytes))
            ++f.replies;
        else
            ++f.lost;
        // Lost commands are timed as well, so each one adds about 2500 ms to ms.
        f.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return f;
}
