#include "portpublication.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

namespace tdi {

namespace {

constexpr int MaxPort = 254;
// The kernel's major numbers for pseudo-terminal slaves (UNIX98_PTY_SLAVE_MAJOR
// and the seven after it).
constexpr unsigned PtySlaveMajorFirst = 136;
constexpr unsigned PtySlaveMajorLast = 143;

std::string entryPath(const std::string& dir, int number) {
    return dir + "/COM" + std::to_string(number);
}

std::string linkText(const std::string& path) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

bool sameFile(int fd, const std::string& path) {
    struct stat open {
    }, named{};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// A link that leads (or led, for a dangling one) to a pseudo-terminal.
bool linksToPseudoTerminal(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    if (::stat(path.c_str(), &st) == 0) return isPseudoTerminal(path);
    return linkText(path).rfind("/dev/pts/", 0) == 0;
}

}  // namespace

std::string publicationLockPath(const std::string& dir, int number) {
    return entryPath(dir, number) + ".lock";
}

bool publisherHolds(const std::string& dir, int number) {
    const int fd =
        ::open(publicationLockPath(dir, number).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // lets go of our shared lock, if we got it
    return held;
}

bool isPseudoTerminal(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return m >= PtySlaveMajorFirst && m <= PtySlaveMajorLast;
}

std::string PortPublication::path() const {
    return entryPath(dir_, number_);
}

// Takes the lock of COM<number>, then the entry: a missing entry is made,
// a stale one replaced. Leaves lockFd_ set only on success.
PortPublication::Claim PortPublication::claim(int number, const std::string& target, int* err) {
    const std::string lockPath = publicationLockPath(dir_, number);
    int fd = -1;
    for (int attempt = 0; attempt < 20 && fd < 0; ++attempt) {
        fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            *err = errno;
            return Claim::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            fd = -1;
            if (e != EWOULDBLOCK) {
                *err = e;
                return Claim::Failed;
            }
            // Readers take the lock in shared mode for an instant; a
            // publisher holds it for good. Only the latter is worth giving
            // up for.
            if (attempt >= 4) return Claim::Held;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // A publisher that was withdrawing may have removed the file we
        // opened: a lock on a file no longer in the directory counts for
        // nothing.
        if (!sameFile(fd, lockPath)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return Claim::Held;

    const std::string path = entryPath(dir_, number);
    auto release = [&] {
        ::unlink(lockPath.c_str());
        ::close(fd);
    };
    if (::symlink(target.c_str(), path.c_str()) != 0) {
        if (errno != EEXIST) {
            *err = errno;
            release();
            return Claim::Failed;
        }
        // With the lock ours, a link to a pseudo-terminal has no publisher
        // left: replace it. Anything else there is somebody's pin.
        if (!linksToPseudoTerminal(path)) {
            release();
            return Claim::Held;
        }
        ::unlink(path.c_str());
        if (::symlink(target.c_str(), path.c_str()) != 0) {
            *err = errno;
            release();
            return Claim::Failed;
        }
    }
    number_ = number;
    target_ = target;
    lockFd_ = fd;
    return Claim::Taken;
}

bool PortPublication::publish(int number, const std::string& target, std::string* error,
                              const std::vector<std::pair<int, std::string>>& reserved) {
    withdraw();
    auto keeper = [&](int n) {
        const auto it = std::find_if(reserved.begin(), reserved.end(),
                                     [n](const auto& r) { return r.first == n; });
        return it == reserved.end() ? std::string() : it->second;
    };
    int err = 0;
    if (number > 0) {
        const std::string keptFor = keeper(number);
        if (!keptFor.empty()) {
            if (error)
                *error = "COM" + std::to_string(number) + " is kept for the adapter " + keptFor +
                         "; choose another number";
            return false;
        }
        const Claim c = claim(number, target, &err);
        if (c == Claim::Taken) return true;
        if (error)
            *error = entryPath(dir_, number) + ": " +
                     (c == Claim::Held ? std::string("in use") : std::strerror(err));
        return false;
    }
    for (int n = 1; n <= MaxPort; ++n) {
        if (!keeper(n).empty()) continue;
        const Claim c = claim(n, target, &err);
        if (c == Claim::Taken) return true;
        if (c == Claim::Failed) {
            if (error) *error = entryPath(dir_, n) + ": " + std::strerror(err);
            return false;
        }
    }
    if (error) *error = "no free port number in " + dir_;
    return false;
}

void PortPublication::withdraw() {
    if (lockFd_ < 0) return;
    // The link first, while the lock still says it is ours.
    const std::string path = entryPath(dir_, number_);
    if (linkText(path) == target_) ::unlink(path.c_str());
    const std::string lockPath = publicationLockPath(dir_, number_);
    if (sameFile(lockFd_, lockPath)) ::unlink(lockPath.c_str());
    ::close(lockFd_);
    lockFd_ = -1;
    target_.clear();
}

}  // namespace tdi
