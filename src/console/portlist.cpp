#include "console/portlist.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

namespace console {

namespace {

struct PortListStore {
    boost::mutex mutex;
    std::vector<PortEntry> ports;
};

// Never destroyed: the controller reads and replaces the list up to the end
// of its own destruction at process exit, in no fixed order with other
// static objects.
PortListStore& store() {
    static PortListStore* const instance = new PortListStore;
    return *instance;
}

}  // namespace

std::string portName(int number) {
    // Not Boost.Format: it narrows characters through std::ctype<char>,
    // whose cache libstdc++ fills lazily, and the port watcher's thread and
    // the console's threads format names at the same time.
    return "COM" + std::to_string(number);
}

std::vector<PortEntry> portListCopy() {
    PortListStore& s = store();
    boost::lock_guard<boost::mutex> lock(s.mutex);
    return s.ports;
}

void replacePortList(std::vector<PortEntry> ports) {
    PortListStore& s = store();
    boost::lock_guard<boost::mutex> lock(s.mutex);
    s.ports.swap(ports);
    // The old list is freed after the lock is released, with `ports`.
}

bool findPort(const std::string& name, PortEntry* entry) {
    PortListStore& s = store();
    boost::lock_guard<boost::mutex> lock(s.mutex);
    for (const PortEntry& e : s.ports) {
        if (e.name == name) {
            if (entry) *entry = e;
            return true;
        }
    }
    return false;
}

}  // namespace console
