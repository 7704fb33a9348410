#include "portwatch.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

namespace tdi {

using Clock = std::chrono::steady_clock;

PortWatch::PortWatch() : PortWatch(Options()) {}

PortWatch::PortWatch(Options options) : options_(std::move(options)), map_(options_.map) {}

PortWatch::~PortWatch() {
    stop();
    // A thread detached by a stop from its own handler may still poll them.
    if (!thread_.joinable() && !detached_) {
        if (stopFd_ >= 0) close(stopFd_);
        if (kickFd_ >= 0) close(kickFd_);
    }
}

void PortWatch::start(PortsHandler handler) {
    boost::mutex::scoped_lock lock(startMutex_);
    if (startedOnce_) return;
    startedOnce_ = true;
    handler_ = std::move(handler);
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    kickFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0 || kickFd_ < 0) {
        std::cerr << "tdi: port watch: eventfd failed: " << std::strerror(errno) << std::endl;
        return;
    }
    running_.store(true);
    thread_ = boost::thread([this] { threadMain(); });
}

void PortWatch::stop() {
    boost::mutex::scoped_lock lock(startMutex_);
    if (!running_.exchange(false)) {
        if (thread_.joinable() && thread_.get_id() != boost::this_thread::get_id()) thread_.join();
        return;
    }
    const std::uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) < 0) { /* the flag alone ends the loop */
    }
    if (thread_.get_id() == boost::this_thread::get_id()) {
        thread_.detach();  // stopped from its own handler: it ends on return
        detached_ = true;
    } else if (thread_.joinable())
        thread_.join();
}

void PortWatch::requestScan() {
    if (!running_.load() || kickFd_ < 0) return;
    const std::uint64_t one = 1;
    if (write(kickFd_, &one, sizeof one) < 0) { /* a kick is already pending */
    }
}

bool PortWatch::scan(int reserved, int event) {
    const std::vector<int> list = map_.scan();
    return handler_ ? handler_(reserved, event, list) : false;
}

// ---- event sources -------------------------------------------------------

void PortWatch::openSources() {
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    addDirectoryWatch();
    if (!options_.useUdev || !options_.map.systemAdapters) return;
    // Without a udev daemon (containers, CI) the monitor opens but never
    // delivers anything; the port directory still works.
    udev_ = udev_new();
    if (udev_) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_) {
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr);
        if (udev_monitor_enable_receiving(monitor_) < 0) {
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
    }
}

void PortWatch::closeSources() {
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
    monitor_ = nullptr;
    udev_ = nullptr;
    if (inotifyFd_ >= 0) close(inotifyFd_);
    inotifyFd_ = -1;
    dirWatch_ = -1;
    // The stop eventfd stays: stop() may still be writing to it. It is
    // closed with the object.
}

void PortWatch::addDirectoryWatch() {
    if (inotifyFd_ < 0 || dirWatch_ >= 0) return;
    // Created if missing, so that the first simulator or hand-made link is
    // seen; a directory that cannot be made is retried later.
    if (!ensurePortDirectory(options_.map.portDir)) return;
    dirWatch_ = inotify_add_watch(inotifyFd_, options_.map.portDir.c_str(),
                                  IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
}

bool PortWatch::drainInotify() {
    bool any = false;
    int last = -1;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(inotifyFd_, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
            at += sizeof(inotify_event) + ev->len;
            if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                // The directory itself went away: watch again once it is back.
                inotify_rm_watch(inotifyFd_, dirWatch_);
                dirWatch_ = -1;
                last = PortRemoved;
                continue;
            }
            if (ev->len == 0 || portNumber(ev->name) < 0) continue;
            last = (ev->mask & (IN_CREATE | IN_MOVED_TO)) ? PortArrived : PortRemoved;
        }
    }
    if (last >= 0) {
        pendingEvent_ = last;
        any = true;
    }
    return any;
}

int PortWatch::drainUdev() {
    int last = -1;
    while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
        const char* action = udev_device_get_action(dev);
        const std::string a = action ? action : "";
        last = a == "add" ? PortArrived : a == "remove" ? PortRemoved : PortChanged;
        udev_device_unref(dev);
    }
    return last;
}

// ---- the watcher thread --------------------------------------------------

void PortWatch::threadMain() {
    openSources();

    bool pending = false;
    Clock::time_point firstEvent, deadline;
    // Called whenever a source is readable; remembers the last event and
    // (re)arms the settle deadline.
    auto collect = [&](const pollfd* fds, nfds_t count) {
        for (nfds_t i = 1; i < count; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            bool got = false;
            if (fds[i].fd == kickFd_) {
                std::uint64_t count = 0;
                got = read(kickFd_, &count, sizeof count) > 0;
                if (got) pendingEvent_ = PortChanged;
            } else if (fds[i].fd == inotifyFd_)
                got = drainInotify();
            else if (monitor_ && fds[i].fd == udev_monitor_get_fd(monitor_)) {
                const int e = drainUdev();
                if (e >= 0) {
                    pendingEvent_ = e;
                    got = true;
                }
            }
            if (!got) continue;
            const Clock::time_point now = Clock::now();
            if (!pending) firstEvent = now;
            pending = true;
            // Trailing settle, capped so a stream of changes still scans.
            deadline = std::min(now + options_.settle, firstEvent + 5 * options_.settle);
        }
    };
    auto pollOnce = [&](int timeoutMs) -> bool {
        pollfd fds[4];
        nfds_t count = 0;
        fds[count++] = {stopFd_, POLLIN, 0};
        fds[count++] = {kickFd_, POLLIN, 0};
        if (inotifyFd_ >= 0) fds[count++] = {inotifyFd_, POLLIN, 0};
        if (monitor_) fds[count++] = {udev_monitor_get_fd(monitor_), POLLIN, 0};
        const int r = poll(fds, count, timeoutMs);
        if (r < 0 && errno != EINTR) return false;
        if (r > 0 && (fds[0].revents & POLLIN)) return false;
        if (r > 0) collect(fds, count);
        return running_.load();
    };
    auto msUntil = [](Clock::time_point t) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now());
        return static_cast<int>(std::max<long long>(0, left.count()));
    };

    // Start-up scans: one a second until the handler accepts a list. Changes
    // seen meanwhile are covered by the next of these scans.
    bool alive = true;
    for (int round = 0; alive && round < options_.startupScans; ++round) {
        const Clock::time_point end = Clock::now() + options_.startupInterval;
        while (alive && Clock::now() < end) alive = pollOnce(msUntil(end));
        if (!alive) break;
        pending = false;
        if (scan(0, PortArrived)) break;
        alive = running_.load();
    }

    // Change-driven scans.
    while (alive) {
        int timeout = -1;
        if (pending)
            timeout = msUntil(deadline);
        else if (dirWatch_ < 0)
            timeout = 1000;  // waiting for the directory to return
        alive = pollOnce(timeout);
        if (!alive) break;
        if (dirWatch_ < 0) {
            addDirectoryWatch();
            if (dirWatch_ >= 0 && !pending) {
                // Back again: whatever it holds now is news.
                pending = true;
                pendingEvent_ = PortArrived;
                firstEvent = deadline = Clock::now();
            }
        }
        if (pending && Clock::now() >= deadline) {
            pending = false;
            scan(0, pendingEvent_);
        }
    }
    closeSources();
}

// ---- the process-wide watch ----------------------------------------------

namespace {

// Never destroyed: the console's controller stops the watch from its own
// destructor at process exit, which may come after a function-local static
// here would already be gone.
PortWatch& processWatch() {
    static PortWatch* const watch = new PortWatch;
    return *watch;
}

}  // namespace

void startPortWatch(PortsHandler handler) {
    processWatch().start(std::move(handler));
}

void stopPortWatch() {
    processWatch().stop();
}

bool scanPorts(int reserved, int event) {
    return processWatch().scan(reserved, event);
}

void requestPortScan() {
    processWatch().requestScan();
}

}  // namespace tdi
