/*
 * Creates or reuses a named pipe and collects complete command lines from it without blocking.
 */
#include "controlfifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

ControlFifo::~ControlFifo() {
    close();
}

bool ControlFifo::open(const std::string& path, std::string* error) {
    close();
    auto fail = [&](const std::string& step) {
        if (error) *error = path + ": " + step + ": " + std::strerror(errno);
        close();
        return false;
    };
    path_ = path;
    // An existing path is used only if it already is a FIFO; created_ stays false then, so close
    // leaves that FIFO in place.
    if (::mkfifo(path.c_str(), 0600) == 0) {
        created_ = true;
    } else {
        struct stat st {};
        if (errno != EEXIST || ::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
            return fail("mkfifo");
    }
    // The read end is opened first, because a non-blocking open of the write end fails while no
    // reader has the FIFO open.
    readFd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (readFd_ < 0) return fail("open");
    keepOpenFd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (keepOpenFd_ < 0) return fail("open");
    return true;
}

void ControlFifo::close() {
    if (readFd_ >= 0) ::close(readFd_);
    if (keepOpenFd_ >= 0) ::close(keepOpenFd_);
    if (created_) ::unlink(path_.c_str());
    readFd_ = -1;
    keepOpenFd_ = -1;
    created_ = false;
    lines_.reset();
}

std::vector<std::string> ControlFifo::readLines() {
    std::vector<std::string> result;
    if (readFd_ < 0) return result;
    char buffer[1024];
    while (true) {
        const ssize_t n = ::read(readFd_, buffer, sizeof buffer);
        // A return of 0 or -1 ends the loop, for example the EAGAIN of a drained pipe.
        if (n <= 0) break;
        for (auto& line : lines_.feed(buffer, static_cast<std::size_t>(n))) {
            // Lines the assembler marks as overlong are dropped rather than passed on.
            if (!line.overlong) result.push_back(std::move(line.text));
        }
    }
    return result;
}

}  // namespace sim
