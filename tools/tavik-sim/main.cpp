// tavik-sim: a stand-in for a board on a serial line. See --help.

#include <iostream>

#include "simoptions.h"
#include "simulator.h"
#include "tdi/portmap.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    auto options = sim::SimOptions::parse(argc, argv, std::cout, std::cerr, exitCode);
    if (!options) return exitCode;

    const std::string directory = tdi::portDirectory();
    std::string error;
    if (!tdi::ensurePortDirectory(directory, &error)) {
        std::cerr << "tavik-sim: port directory " << directory << ": " << error << std::endl;
        return 1;
    }
    sim::Simulator simulator(std::move(*options), directory);
    return simulator.run();
}
