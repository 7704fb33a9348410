#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "boardfactory.h"
#include "faultplan.h"

namespace sim {

// Everything the command line decides.
struct SimOptions {
    enum class GarbageMode { Instead, Before };

    int port = 0;  // 0: the lowest number free in the port directory
    BoardConfig board;
    unsigned baud = 0;  // 0: no pacing
    bool echo = true;
    bool verbose = false;
    bool turnaround = false;
    bool exitWithParent = false;  // end (as on SIGTERM) when the parent process dies  // report the
                                  // client's turnaround at exit
    std::optional<std::uint64_t> seed;
    std::string controlPath;

    unsigned lateMs = 3000;
    unsigned garbageBytes = 24;
    GarbageMode garbageMode = GarbageMode::Instead;
    unsigned silentMs = 5000;
    unsigned vanishMs = 3000;  // 0: until told to return
    unsigned splitGapUs = 1000;  // between the single-byte writes of a split reply
    std::vector<std::pair<Fault, FaultTrigger>> faultRules;

    // nullopt when the program should stop at once, with exitCode set:
    // 0 after --help (printed on out), 2 after a usage error (on err).
    static std::optional<SimOptions> parse(int argc, const char* const* argv, std::ostream& out,
                                           std::ostream& err, int& exitCode);
};

}  // namespace sim
