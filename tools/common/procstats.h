#pragma once

// What the benchmarks read about their own process: CPU time, resident
// memory and the CPU time of each thread, by name.

#include <cstddef>
#include <map>
#include <string>

namespace procstats {

// CPU time of the whole process (all threads, user and system), seconds.
double processCpuSeconds();

// Resident set size in bytes, from /proc/self/statm.
std::size_t residentBytes();

// Run time of each thread of this process in nanoseconds, from
// /proc/self/task/*/schedstat, summed by thread name (the 15 characters
// the kernel keeps). Threads that ended are not counted.
std::map<std::string, double> threadCpuNs();

}  // namespace procstats
