// tavik-sim: a stand-in for a board on a serial line. See --help.

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "simoptions.h"
#include "simulator.h"
#include "tdi/portmap.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    auto options = sim::SimOptions::parse(argc, argv, std::cout, std::cerr, exitCode);
    if (!options) return exitCode;
    if (options->exitWithParent) {
        // A test that crashes never reaches the code that stops its
        // simulator; the kernel's SIGTERM on the parent's death does.
        const pid_t parent = getppid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) return 0;  // the parent is already gone
    }

    const std::string directory = tdi::portDirectory();
    std::string error;
    if (!tdi::ensurePortDirectory(directory, &error)) {
        std::cerr << "tavik-sim: port directory " << directory << ": " << error << std::endl;
        return 1;
    }
    sim::Simulator simulator(std::move(*options), directory);
    return simulator.run();
}
