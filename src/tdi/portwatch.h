#pragma once

#include <atomic>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <vector>

#include "portmap.h"

struct udev;
struct udev_monitor;

namespace tdi {

// Receives each scanned list: event 0 for an arrival and for the start-up
// scans, 1 for a removal, 537 for any other device change. Returns true
// when satisfied, which ends the start-up scans. Runs on the watcher
// thread; it must copy what it keeps.
using PortsHandler = boost::function<bool(int reserved, int event, const std::vector<int>& ports)>;

enum PortEvent : int { PortArrived = 0, PortRemoved = 1, PortChanged = 537 };

// Watches for serial adapters coming and going: a libudev monitor on the
// tty subsystem (which reports a port once udev has created its links and
// set its permissions), an inotify watch on the port directory, and an
// eventfd as the stop signal, all waited on by one thread with poll.
class PortWatch : boost::noncopyable {
public:
    struct Options {
        PortMapConfig map = PortMapConfig::fromEnvironment();
        int startupScans = 9;
        std::chrono::milliseconds startupInterval{1000};
        // Changes closer together than this lead to one scan: a replugged
        // adapter or a burst of udev actions.
        std::chrono::milliseconds settle{200};
        bool useUdev = true;
    };

    PortWatch();
    explicit PortWatch(Options options);
    ~PortWatch();  // stops and joins

    // Starts the watcher thread once; later calls do nothing at all (the
    // handler given to them is dropped).
    void start(PortsHandler handler);
    // Final: the watch cannot be started again.
    void stop();
    bool running() const { return running_.load(); }

    // One scan followed by one call of the handler; false without handler.
    bool scan(int reserved, int event);

    // Asks the watcher thread for a scan after the usual settle time, as if
    // a change had been seen: for when the owner learns of a change first
    // (a port that failed under it) and wants an up-to-date list. Any thread.
    void requestScan();

private:
    void threadMain();
    void openSources();
    void closeSources();
    bool drainInotify();
    int drainUdev();  // the last event code, or -1 for none of interest
    void addDirectoryWatch();

    Options options_;
    PortMap map_;
    PortsHandler handler_;
    std::atomic<bool> running_{false};
    bool startedOnce_ = false;
    bool detached_ = false;
    boost::mutex startMutex_;
    boost::thread thread_;

    int stopFd_ = -1;
    int kickFd_ = -1;  // requestScan
    int inotifyFd_ = -1;
    int dirWatch_ = -1;
    int pendingEvent_ = PortArrived;  // watcher thread only
    ::udev* udev_ = nullptr;
    ::udev_monitor* monitor_ = nullptr;
};

// The process-wide watch used by the console engine.
void startPortWatch(PortsHandler handler);
void stopPortWatch();
bool scanPorts(int reserved, int event);
void requestPortScan();

}  // namespace tdi
