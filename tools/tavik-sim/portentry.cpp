#include "portentry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

constexpr int MaxPort = 254;

std::string entryPath(const std::string& directory, int number) {
    return directory + "/COM" + std::to_string(number);
}

bool danglingLink(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

std::string PortEntry::path() const {
    return entryPath(directory_, number_);
}

bool PortEntry::link(int number, const std::string& target, int* err) {
    const std::string path = entryPath(directory_, number);
    if (::symlink(target.c_str(), path.c_str()) == 0) {
        number_ = number;
        target_ = target;
        return true;
    }
    if (errno == EEXIST && danglingLink(path)) {
        // Stale: the simulator that made it died without cleaning up. The
        // unlink may race with another simulator doing the same; whoever
        // creates the new link first wins, the other sees EEXIST.
        ::unlink(path.c_str());
        if (::symlink(target.c_str(), path.c_str()) == 0) {
            number_ = number;
            target_ = target;
            return true;
        }
    }
    *err = errno;
    return false;
}

bool PortEntry::publish(int number, const std::string& target, std::string* error) {
    withdraw();
    int err = 0;
    if (number > 0) {
        if (link(number, target, &err)) return true;
        if (error)
            *error = entryPath(directory_, number) + ": " +
                     (err == EEXIST ? std::string("in use") : std::strerror(err));
        return false;
    }
    // Lowest free number; symlink() itself is the test, so two simulators
    // starting together never end up on the same name.
    for (int n = 1; n <= MaxPort; ++n) {
        if (link(n, target, &err)) return true;
        if (err != EEXIST) {
            if (error) *error = entryPath(directory_, n) + ": " + std::strerror(err);
            return false;
        }
    }
    if (error) *error = "no free port number in " + directory_;
    return false;
}

void PortEntry::withdraw() {
    if (target_.empty()) return;
    const std::string path = entryPath(directory_, number_);
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n >= 0 && std::string(buffer, static_cast<std::size_t>(n)) == target_)
        ::unlink(path.c_str());
    target_.clear();
}

}  // namespace sim
