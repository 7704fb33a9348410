#pragma once

// The port map: which "COM<n>" numbers exist and which device node each
// one stands for. Two sources feed it:
//  - the port directory, whose entries COM<n> are published by the board
//    simulator and the tests (links to pseudo-terminals, which count only
//    while their publisher holds the entry's lock, see portpublication.h),
//    or made by a user who pins a real adapter to a number by hand;
//  - the system's serial adapters (ttyUSB, ttyACM, and ttyS with a real
//    UART behind it), each given a number that sticks to the adapter
//    across replugs through a small map file in the user's config folder.
// One number reaches one device, and one device has one number:
//  - a number remembered for an adapter is that adapter's for as long as
//    it is remembered; a port-directory entry under it is refused (unless
//    it is a pin to that very adapter);
//  - an adapter pinned in the port directory is listed under its pin only;
//  - a stale entry (a link to a pseudo-terminal without its publisher)
//    neither lists nor reserves its number; a dangling pin reserves its
//    number for the adapter that will come back.
// Scanning never opens a device: opening a tty raises its modem lines,
// which resets some boards.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tdi {

// A serial adapter as the system lists it.
struct SystemAdapter {
    std::string devnode;  // /dev/ttyUSB0
    std::string byId;     // its /dev/serial/by-id/ link, if udev made one
    std::string byPath;   // its /dev/serial/by-path/ link (USB topology), if any
};

struct PortMapConfig {
    std::string portDir;         // where COM<n> entries are published
    bool systemAdapters = true;  // include the system's serial adapters
    std::string mapFile;         // remembered numbers of system adapters
    // Where the system adapters come from; empty: udev. Tests hand in
    // fixtures.
    std::function<std::vector<SystemAdapter>()> adapterSource;

    // TAVIK_PORT_DIR, else $XDG_RUNTIME_DIR/tavik/ports, else
    // /tmp/tavik-<uid>/ports; the map file lives in the user's config
    // folder; TAVIK_SYSTEM_PORTS=0 leaves the system adapters out.
    static PortMapConfig fromEnvironment();
};

// The port directory of this process's environment (not created).
std::string portDirectory();

// Creates the port directory (and its parents) with mode 0700 if missing.
// The fallback under /tmp is checked as well (checkPortDirectory). Returns
// false and leaves a message in error when the directory cannot be used.
bool ensurePortDirectory(const std::string& dir, std::string* error = nullptr);

// For the fallback directory under /tmp, which anybody could have made
// before us: empty when it and its parent are ours and writable by nobody
// else, else a message naming the folder and what to do. Any other
// directory was chosen by the user or lies in a private folder: empty.
std::string checkPortDirectory(const std::string& dir);
// Empty when `folder` is missing, or is a folder (not a link) of this user
// that nobody else can write to; else the message above for it.
std::string checkPrivateFolder(const std::string& folder);

// "COM3" -> 3; anything else (including COM0 and COM255) -> -1.
int portNumber(const std::string& name);

class PortMap {
public:
    explicit PortMap(PortMapConfig config = PortMapConfig::fromEnvironment());

    // Numbers whose device is present now: ascending, no duplicates.
    std::vector<int> scan();

    // The real device node behind a port name. "COM<n>" goes through the
    // map; any other name is taken as a path. Empty when the port is
    // unknown (or refused). Symlinks are resolved so that every program
    // locks the same node whichever link it was handed. *published, if
    // given, is set when the node is a pseudo-terminal published in the
    // port directory: the opener must check its publisher again once the
    // node is open (stillPublished).
    std::string resolve(const std::string& name, bool* published = nullptr);

    // True while the publisher of COM<n> in the port directory holds it.
    bool stillPublished(const std::string& name) const;

    // The numbers remembered for system adapters, with their identities.
    std::vector<std::pair<int, std::string>> rememberedNumbers() const;

    const PortMapConfig& config() const { return config_; }

    // The lines a scan logged (refused and stale entries), for tests.
    const std::vector<std::string>& lastNotes() const { return notes_; }

private:
    struct Port {
        int number = 0;
        std::string device;      // resolved node; for a dangling pin, the entry
        bool present = false;    // listed by a scan
        bool published = false;  // a pseudo-terminal behind a publisher's lock
    };
    std::vector<Port> build();
    std::vector<SystemAdapter> systemAdapters() const;
    void saveNumbers(const std::vector<std::pair<int, std::string>>& numbers) const;
    void note(const std::string& line);

    PortMapConfig config_;
    std::vector<std::string> notes_;
    // Lines already logged, so a stale entry is not reported at every scan.
    std::vector<std::string> logged_;
};

}  // namespace tdi
