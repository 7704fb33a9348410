/*
 * Maps POSIX and Boost error codes onto the SystemError codes and turns a failed port open into
 * advice for a person. describeOpenFailure picks its message by errno: it reads the node's group
 * for a permission error and calls findPortHolder for a busy port. findPortHolder first looks for
 * a whole-file lock in /proc/locks, then walks the open descriptors of every process it may read.
 */
#include "systemerror.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tdi {

// Several errnos fold into one code, so callers can no longer tell them apart; any value not
// listed passes through unchanged.
int systemErrorCode(int e) {
    switch (e) {
        case 0:
            return 0;
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return ErrorNotFound;
        case EBUSY:
        case EACCES:
        case EWOULDBLOCK:
        case EPERM:
            return ErrorAccessDenied;
        case EPIPE:
        case ECONNRESET:
            return ErrorBrokenPipe;
        case ENOTCONN:
            return ErrorNoData;
        case ECANCELED:
            return ErrorOperationAborted;
        default:
            return e;
    }
}

int systemErrorCode(const boost::system::error_code& ec) {
    if (!ec) return 0;
    // Asio's eof is tested before the category check because it is not in the system category and
    // would otherwise come back as its raw value.
    if (ec == boost::asio::error::operation_aborted) return ErrorOperationAborted;
    if (ec == boost::asio::error::eof) return ErrorBrokenPipe;
    if (ec.category() == boost::system::system_category() ||
        ec.category() == boost::system::generic_category())
        return systemErrorCode(ec.value());
    // A code of any other category keeps its own value, which is not an errno.
    return ec.value();
}

namespace {

// Gives the group's name, its numeric gid when no group entry exists, or empty when stat fails.
std::string groupOf(const std::string& device) {
    struct stat st {};
    if (stat(device.c_str(), &st) != 0) return {};
    if (const group* g = getgrgid(st.st_gid)) return g->gr_name;
    return std::to_string(st.st_gid);
}

// An unresolvable path is kept as given, so it is still compared literally.
std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf)) return buf;
    return path;
}

std::string describeProcess(const std::string& pid) {
    std::string comm;
    std::ifstream in("/proc/" + pid + "/comm");
    std::getline(in, comm);
    // An unreadable comm file leaves just the pid, as "4242" rather than "4242 (minicom)".
    return pid + (comm.empty() ? "" : " (" + comm + ")");
}

// The process holding a whole-file lock on the device node, from the
// kernel's list of locks: the one that keeps us out, where several
// processes merely have the port open.
std::string lockHolder(const std::string& device, const std::string& self) {
    struct stat st {};
    if (stat(device.c_str(), &st) != 0) return {};
    char key[64];
    // Built in the same major:minor:inode form, with hexadecimal numbers, that /proc/locks uses
    // for the file.
    std::snprintf(key, sizeof key, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 4242 00:19:5 0 EOF"; waiters have "->".
        std::istringstream fields(line);
        std::string number, type, mode, access, pid, node;
        fields >> number >> type >> mode >> access >> pid >> node;
        // A waiter line has "->" in the second field, so its type reads "->" and this test skips
        // it.
        if (type != "FLOCK" || node != key || pid == self) continue;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        return describeProcess(pid);
    }
    return {};
}

}  // namespace

std::string findPortHolder(const std::string& device) {
    // Our own pid is excluded so the caller never reports itself.
    const std::string self = std::to_string(getpid());
    const std::string locker = lockHolder(device, self);
    if (!locker.empty()) return locker;
    // Descriptor links in /proc hold resolved paths, so a symlinked device must be resolved before
    // comparing.
    const std::string target = realPath(device);
    DIR* proc = opendir("/proc");
    if (!proc) return {};
    std::string holder;
    while (dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (pid == self) continue;
        const std::string fdDir = "/proc/" + pid + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (!fds) continue;  // another user's process: not ours to look into
        while (dirent* fd = readdir(fds)) {
            char link[PATH_MAX];
            const std::string path = fdDir + "/" + fd->d_name;
            // One byte is kept free because readlink does not terminate the string.
            const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
            if (n <= 0) continue;
            link[n] = '\0';
            if (target == link) {
                holder = describeProcess(pid);
                break;
            }
        }
        closedir(fds);
        // The first match in readdir order wins; with several holders which one is named is not
        // fixed.
        if (!holder.empty()) break;
    }
    closedir(proc);
    return holder;
}

std::string describeOpenFailure(const std::string& name, const std::string& device,
                                const boost::system::error_code& ec) {
    // Errors of any other category leave e at 0 and reach the generic message.
    const int e = ec.category() == boost::system::system_category() ? ec.value() : 0;
    const std::string dev = device.empty() ? name : device;
    if (e == EACCES || e == EPERM) {
        std::string group = groupOf(dev);
        // The group name is guessed when the node cannot be stat'ed.
        if (group.empty()) group = "dialout";
        return name + ": permission denied on " + dev + ". Add your user to the group '" + group +
               "' (sudo usermod -aG " + group +
               " $USER); membership takes effect at the next login.";
    }
    if (e == EBUSY || e == EWOULDBLOCK) {
        const std::string holder = findPortHolder(dev);
        return name + " is in use by " +
               (holder.empty() ? "another program" : "process " + holder) +
               ". Close that program or choose another port.";
    }
    if (e == ENOENT || e == ENXIO || e == ENODEV)
        return name + " was not found. Check that the adapter is plugged in.";
    return name + ": " + ec.message();
}

}  // namespace tdi
