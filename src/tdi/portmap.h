#pragma once

// The port map: which "COM<n>" numbers exist and which device node each
// one stands for. Two sources feed it:
//  - the port directory, whose entries COM<n> (symlinks or device nodes)
//    are published by the board simulator, the tests, or a user who pins
//    an adapter to a number by hand;
//  - the system's serial adapters (ttyUSB, ttyACM, and ttyS with a real
//    UART behind it), each given a number that sticks to the adapter
//    across replugs through a small map file in the user's config folder.
// Scanning never opens a device: opening a tty raises its modem lines,
// which resets some boards.

#include <string>
#include <vector>

namespace tdi {

struct PortMapConfig {
    std::string portDir;         // where COM<n> entries are published
    bool systemAdapters = true;  // include the system's serial adapters
    std::string mapFile;         // remembered numbers of system adapters

    // TAVIK_PORT_DIR, else $XDG_RUNTIME_DIR/tavik/ports, else
    // /tmp/tavik-<uid>/ports; the map file lives in the user's config
    // folder; TAVIK_SYSTEM_PORTS=0 leaves the system adapters out.
    static PortMapConfig fromEnvironment();
};

// The port directory of this process's environment (not created).
std::string portDirectory();

// Creates the port directory (and its parents) with mode 0700 if missing.
// Returns false and leaves a message in error when that is not possible.
bool ensurePortDirectory(const std::string& dir, std::string* error = nullptr);

// "COM3" -> 3; anything else (including COM0 and COM255) -> -1.
int portNumber(const std::string& name);

class PortMap {
public:
    explicit PortMap(PortMapConfig config = PortMapConfig::fromEnvironment());

    // Numbers whose device is present now: ascending, no duplicates.
    std::vector<int> scan();

    // The real device node behind a port name. "COM<n>" goes through the
    // map; any other name is taken as a path. Empty when the port is
    // unknown. Symlinks are resolved so that every program locks the same
    // node whichever link it was handed.
    std::string resolve(const std::string& name);

    const PortMapConfig& config() const { return config_; }

private:
    struct Adapter {
        std::string identity;  // by-id link, else the device path
        std::string devnode;
    };
    std::vector<Adapter> systemAdapters() const;
    std::vector<std::pair<int, std::string>> loadNumbers() const;
    void saveNumbers(const std::vector<std::pair<int, std::string>>& numbers) const;
    std::vector<std::pair<int, std::string>> assignNumbers(const std::vector<Adapter>& adapters,
                                                           const std::vector<int>& dirPorts);

    PortMapConfig config_;
};

}  // namespace tdi
