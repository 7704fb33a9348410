/*
 * Reads this process's own resource use on Linux: CPU seconds from the process CPU-time clock,
 * resident memory in bytes from /proc/self/statm pages, and CPU nanoseconds per thread name from
 * each task's schedstat. The functions share no state; each gives zero or an empty map when its
 * source cannot be read.
 */
#include "procstats.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

namespace procstats {

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::map<std::string, double> threadCpuNs() {
    std::map<std::string, double> byName;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return byName;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        double ns = 0;
        std::ifstream comm(base + "/comm");
        std::getline(comm, name);
        std::ifstream sched(base + "/schedstat");
        // A thread whose schedstat cannot be read is skipped; threads that share a name are summed
        // into one entry.
        if (!(sched >> ns)) continue;
        byName[name] += ns;
    }
    closedir(dir);
    return byName;
}

}  // namespace procstats
