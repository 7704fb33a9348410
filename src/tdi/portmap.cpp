/*
 * Builds the COM-number table from two sources: the COM<n> entries of the port directory, and the
 * system's serial adapters from udev or a supplied source. build() reads the directory, drops
 * stale pseudo-terminal links and second pins to one device, and refuses entries under numbers
 * remembered for adapters. It then lists each unpinned adapter under its remembered number or the
 * lowest free one, and writes new numbers to the map file. scan() and resolve() each call build()
 * afresh, so every call rereads the directory, the adapters and the map file. note() gathers the
 * messages of the latest build and prints each distinct line only once per PortMap.
 */
#include "portmap.h"

#include <dirent.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "portpublication.h"

namespace tdi {

// ---- configuration -------------------------------------------------------

namespace {

std::string env(const char* name) {
    // An unset variable and an empty one look the same to every caller.
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string configHome() {
    std::string dir = env("XDG_CONFIG_HOME");
    if (dir.empty()) {
        const std::string home = env("HOME");
        // With neither variable set the config folder becomes /tmp/.config.
        dir = (home.empty() ? "/tmp" : home) + "/.config";
    }
    return dir;
}

// Works like mkdir -p: for "/a/b" it tries "/a", then "/a/b". A component that already exists
// counts as success. Empty components from doubled or trailing slashes are skipped. On failure
// errno is left for the caller's message, and mode applies only to folders made here.
bool makeDirs(const std::string& path, mode_t mode) {
    std::string partial;
    std::stringstream parts(path);
    std::string part;
    // Keeps an absolute path absolute; a relative one is built from the working directory.
    if (!path.empty() && path[0] == '/') partial = "/";
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        partial += part;
        if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
        partial += "/";
    }
    return true;
}

// Empty when the path cannot be resolved, for example a missing file or a dangling link; callers
// take empty to mean "not there".
std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf)) return buf;
    return {};
}

bool startsWith(const std::string& s, const char* prefix) {
    // rfind from position 0 can only match at the start, so this tests the prefix without
    // searching the rest.
    return s.rfind(prefix, 0) == 0;
}

std::string fallbackRoot() {
    // One folder per user, e.g. uid 1000 gives /tmp/tavik-1000.
    return "/tmp/tavik-" + std::to_string(getuid());
}

std::string linkText(const std::string& path) {
    char buffer[PATH_MAX];
    // Reads the link without following it, so a dangling link still yields its text; the result is
    // empty for a non-link or on error.
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// Two names for one device: the same device number for device nodes, the
// same file otherwise.
bool sameDevice(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // stat follows links, so a by-id link and /dev/ttyUSB0 compare as one device node. A name that
    // cannot be stat'd never matches, so an absent device equals nothing.
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

PortMapConfig PortMapConfig::fromEnvironment() {
    PortMapConfig config;
    config.portDir = portDirectory();
    // Only the exact value "0" turns the adapters off; unset or any other value keeps them.
    config.systemAdapters = env("TAVIK_SYSTEM_PORTS") != "0";
    config.mapFile = configHome() + "/tavik/com-ports";
    return config;
}

std::string portDirectory() {
    std::string dir = env("TAVIK_PORT_DIR");
    if (!dir.empty()) return dir;
    const std::string runtime = env("XDG_RUNTIME_DIR");
    if (!runtime.empty()) return runtime + "/tavik/ports";
    return fallbackRoot() + "/ports";
}

std::string checkPrivateFolder(const std::string& folder) {
    struct stat st {};
    // lstat rather than stat: a symlink in place of the folder is reported as "not a folder"
    // instead of being followed.
    if (lstat(folder.c_str(), &st) != 0) return {};  // not there yet: we make it, 0700
    std::string why;
    if (!S_ISDIR(st.st_mode))
        why = "is not a folder";
    else if (st.st_uid != getuid())
        why = "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        why = "can be changed by other users";
    if (why.empty()) return {};
    return "The port folder " + folder + " " + why +
           ", so COM ports published there are ignored: somebody else could plant them. "
           "Remove it (rm -r " +
           folder +
           ") and start again, or set XDG_RUNTIME_DIR or TAVIK_PORT_DIR to a folder of your own.";
}

std::string checkPortDirectory(const std::string& dir) {
    const std::string root = fallbackRoot();
    // The check applies only when dir is exactly the fallback path. The parent root is checked
    // first, so the message names the outermost problem.
    if (dir != root + "/ports") return {};
    std::string problem = checkPrivateFolder(root);
    if (problem.empty()) problem = checkPrivateFolder(dir);
    return problem;
}

bool ensurePortDirectory(const std::string& dir, std::string* error) {
    // Checked before creation so that makeDirs does not build inside someone else's folder. For
    // any directory other than the fallback both checks are empty, and only creation can fail.
    std::string problem = checkPortDirectory(dir);
    if (problem.empty() && !makeDirs(dir, 0700))
        problem = "cannot create the port directory " + dir + ": " + std::strerror(errno);
    // Made now, or found: either way it must be ours alone.
    if (problem.empty()) problem = checkPortDirectory(dir);
    if (problem.empty()) return true;
    if (error) *error = problem;
    return false;
}

int portNumber(const std::string& name) {
    // The length check (COM plus one to three digits) keeps stoi from overflowing, and it makes
    // digits nonempty, so digits[0] is valid.
    if (name.size() < 4 || name.size() > 6 || !startsWith(name, "COM")) return -1;
    const std::string digits = name.substr(3);
    // Leading zeros are refused, so "COM07" gives -1 and the spelling of a number stays unique.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits[0] == '0') return -1;
    const int n = std::stoi(digits);
    // E.g. "COM254" gives 254, "COM255" gives -1, and "COM1000" is already too long.
    return n >= 1 && n <= 254 ? n : -1;
}

// ---- the sources ---------------------------------------------------------

PortMap::PortMap(PortMapConfig config) : config_(std::move(config)) {}

namespace {

// A ttyS line exists for every possible legacy UART; only those whose
// kernel type is not PORT_UNKNOWN (0) have hardware behind them.
bool isRealUart(udev_device* dev) {
    const char* type = udev_device_get_sysattr_value(dev, "type");
    // A missing type attribute is treated as no hardware.
    return type && std::strcmp(type, "0") != 0;
}

// Returns an empty list when no udev context can be made. Each device object is unreferenced after
// use, and so are the enumeration and the context.
std::vector<SystemAdapter> udevAdapters() {
    std::vector<SystemAdapter> adapters;
    udev* u = udev_new();
    if (!u) return adapters;
    udev_enumerate* en = udev_enumerate_new(u);
    udev_enumerate_add_match_subsystem(en, "tty");
    udev_enumerate_scan_devices(en);
    udev_list_entry* item;
    udev_list_entry_foreach(item, udev_enumerate_get_list_entry(en)) {
        udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(item));
        if (!dev) continue;
        const char* node = udev_device_get_devnode(dev);
        const char* sysname = udev_device_get_sysname(dev);
        const std::string name = sysname ? sysname : "";
        // Only devices that have a device node and a wanted name are listed.
        const bool wanted = node && (startsWith(name, "ttyUSB") || startsWith(name, "ttyACM") ||
                                     (startsWith(name, "ttyS") && isRealUart(dev)));
        if (wanted) {
            SystemAdapter adapter;
            adapter.devnode = node;
            udev_list_entry* link;
            udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(dev)) {
                const std::string path = udev_list_entry_get_name(link);
                // Only the first link of each kind, in udev's order, is kept.
                if (adapter.byId.empty() && startsWith(path, "/dev/serial/by-id/"))
                    adapter.byId = path;
                if (adapter.byPath.empty() && startsWith(path, "/dev/serial/by-path/"))
                    adapter.byPath = path;
            }
            adapters.push_back(adapter);
        }
        udev_device_unref(dev);
    }
    udev_enumerate_unref(en);
    udev_unref(u);
    return adapters;
}

// The identity an adapter's number is remembered under: its by-id name,
// which survives replugging into another socket. Adapters without a serial
// number all present the same by-id name; two of them at once are told
// apart by the USB socket they sit in (by-path) instead.
std::vector<std::string> identities(const std::vector<SystemAdapter>& adapters) {
    // result[i] is the identity of adapters[i]. Example: two adapters both named by-id X are
    // "shared", so each falls back to its by-path link, or to its devnode if that link is missing
    // too.
    std::vector<std::string> result;
    for (const SystemAdapter& a : adapters) {
        const bool shared =
            !a.byId.empty() && std::count_if(adapters.begin(), adapters.end(),
                                             [&](const auto& b) { return b.byId == a.byId; }) > 1;
        if (!a.byId.empty() && !shared)
            result.push_back(a.byId);
        else if (!a.byPath.empty())
            result.push_back(a.byPath);
        else
            result.push_back(a.devnode);
    }
    return result;
}

}  // namespace

std::vector<SystemAdapter> PortMap::systemAdapters() const {
    if (!config_.systemAdapters) return {};
    // A supplied source takes precedence over udev.
    return config_.adapterSource ? config_.adapterSource() : udevAdapters();
}

// Reads lines of the form "COM<n> <identity>". The header line and malformed lines fail portNumber
// or the extraction and are skipped. A missing file yields no numbers, and so does turning
// adapters off, in which case no number is reserved. Duplicate numbers are kept, in file order.
std::vector<std::pair<int, std::string>> PortMap::rememberedNumbers() const {
    std::vector<std::pair<int, std::string>> numbers;
    if (!config_.systemAdapters) return numbers;
    std::ifstream in(config_.mapFile);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string com, identity;
        if (!(fields >> com >> identity)) continue;
        const int n = portNumber(com);
        if (n > 0) numbers.emplace_back(n, identity);
    }
    return numbers;
}

void PortMap::saveNumbers(const std::vector<std::pair<int, std::string>>& numbers) const {
    // The folder is everything before the last slash of the map file.
    const std::string dir = config_.mapFile.substr(0, config_.mapFile.rfind('/'));
    if (!makeDirs(dir, 0700)) return;
    // Written aside and renamed over, so a crash never leaves half a map.
    const std::string temp = config_.mapFile + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temp, std::ios::trunc);
        out << "# COM numbers of this user's serial adapters: COM<n> <identity>\n";
        for (const auto& [n, identity] : numbers) out << "COM" << n << ' ' << identity << '\n';
        if (!out.flush()) {
            unlink(temp.c_str());
            return;
        }
    }
    // rename replaces the old map in one step; if it fails, the temporary file is removed.
    if (rename(temp.c_str(), config_.mapFile.c_str()) != 0) unlink(temp.c_str());
}

void PortMap::note(const std::string& line) {
    // notes_ holds every line of the current build, while logged_ persists across builds, so
    // stderr sees each distinct line once per PortMap.
    notes_.push_back(line);
    if (std::find(logged_.begin(), logged_.end(), line) != logged_.end()) return;
    logged_.push_back(line);
    std::cerr << "tdi: " << line << std::endl;
}

// ---- the table -------------------------------------------------------------

std::vector<PortMap::Port> PortMap::build() {
    // Cleared so that lastNotes() reflects only this build.
    notes_.clear();
    std::vector<Port> ports;

    // The port directory's entries.
    const std::string& dir = config_.portDir;
    const std::string problem = checkPortDirectory(dir);
    if (!problem.empty()) note(problem);
    // When the fallback folder is not private, its entries are ignored: d stays null and the loop
    // never runs.
    DIR* d = problem.empty() ? opendir(dir.c_str()) : nullptr;
    while (d) {
        const dirent* entry = readdir(d);
        if (!entry) break;
        const int n = portNumber(entry->d_name);
        // Entries whose names are not COM<n> are skipped, including the lock files and "." and
        // "..".
        if (n < 0) continue;
        const std::string path = dir + "/" + entry->d_name;
        struct stat st {};
        // lstat so that a link is inspected rather than followed.
        if (lstat(path.c_str(), &st) != 0) continue;
        Port port;
        port.number = n;
        if (S_ISLNK(st.st_mode)) {
            const std::string real = realPath(path);
            // A dangling link is classified by its text, since there is no node left to stat.
            const bool pty =
                real.empty() ? startsWith(linkText(path), "/dev/pts/") : isPseudoTerminal(real);
            if (pty) {
                // A pseudo-terminal counts only while its publisher is there:
                // the same /dev/pts/N may belong to somebody else by now.
                if (real.empty() || !publisherHolds(dir, n)) {
                    note(std::string(entry->d_name) + " -> " + linkText(path) +
                         ": its publisher is gone; the entry is ignored");
                    continue;
                }
                port.published = true;
            }
            // A dangling pin keeps its number for the adapter that comes back.
            port.device = real.empty() ? path : real;
            port.present = !real.empty();
        } else {
            // An entry that is not a link, such as a device node placed directly, stands for
            // itself and is present.
            port.device = path;
            port.present = true;
        }
        ports.push_back(port);
    }
    if (d) closedir(d);
    // Sorting first makes the duplicate pass keep the lowest number: if COM2 and COM5 both lead to
    // /dev/ttyUSB0, COM5 is dropped.
    std::sort(ports.begin(), ports.end(),
              [](const Port& a, const Port& b) { return a.number < b.number; });

    // One device, one entry: a second pin to the same adapter is dropped.
    for (auto it = ports.begin(); it != ports.end();) {
        // Only earlier entries are compared, and an absent entry never matches anything.
        const auto first = std::find_if(ports.begin(), it, [&](const Port& p) {
            return p.present && it->present && sameDevice(p.device, it->device);
        });
        if (first != it) {
            note("COM" + std::to_string(it->number) + " leads to the same device as COM" +
                 std::to_string(first->number) + "; only COM" + std::to_string(first->number) +
                 " is listed");
            it = ports.erase(it);
        } else {
            ++it;
        }
    }

    // Numbers remembered for adapters belong to them alone.
    const std::vector<SystemAdapter> adapters = systemAdapters();
    const std::vector<std::string> ids = identities(adapters);
    auto numbers = rememberedNumbers();
    // Example: the map keeps COM3 for identity X. An entry COM3 leading to another adapter is
    // refused, and one leading to X's node is kept. A dangling COM3 pin is refused as well,
    // because it is not present.
    for (auto it = ports.begin(); it != ports.end();) {
        const auto kept = std::find_if(numbers.begin(), numbers.end(),
                                       [&](const auto& e) { return e.first == it->number; });
        bool refuse = kept != numbers.end();
        if (refuse && it->present) {
            // A pin to that very adapter is welcome.
            for (std::size_t i = 0; i < adapters.size(); ++i)
                if (ids[i] == kept->second && sameDevice(adapters[i].devnode, it->device))
                    refuse = false;
        }
        if (refuse) {
            note("COM" + std::to_string(it->number) + " is kept for the adapter " + kept->second +
                 " (" + config_.mapFile + "); the port-directory entry COM" +
                 std::to_string(it->number) + " -> " + it->device + " is ignored");
            it = ports.erase(it);
        } else {
            ++it;
        }
    }

    // The system's adapters, each under its remembered number or the lowest
    // one nobody uses.
    bool changed = false;
    auto used = [&](int k) {
        // Counts every entry left in ports, dangling pins included, so their numbers are never
        // handed out.
        return std::any_of(ports.begin(), ports.end(),
                           [k](const Port& p) { return p.number == k; });
    };
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const SystemAdapter& adapter = adapters[i];
        const bool pinned = std::any_of(ports.begin(), ports.end(), [&](const Port& p) {
            return p.present && sameDevice(p.device, adapter.devnode);
        });
        // A pinned adapter is not listed a second time, and no number is assigned or saved for it.
        if (pinned) continue;  // listed under its pin
        auto known = std::find_if(numbers.begin(), numbers.end(),
                                  [&](const auto& e) { return e.second == ids[i]; });
        // An earlier adapter in this loop has taken the number. The duplicate line is erased, so
        // the file written below no longer lists it.
        if (known != numbers.end() && used(known->first)) {
            // Two identities under one number (a map file edited by hand):
            // the later one gets a number of its own.
            note("COM" + std::to_string(known->first) + " is remembered twice; " + ids[i] +
                 " gets another number");
            numbers.erase(known);
            known = numbers.end();
        }
        if (known == numbers.end()) {
            // Lowest number from 1 that no port uses and no identity remembers, so absent adapters
            // keep their numbers. Example: COM1 and COM2 listed, COM3 remembered for an unplugged
            // adapter: n becomes 4.
            int n = 1;
            while (n <= 254 &&
                   (used(n) || std::any_of(numbers.begin(), numbers.end(),
                                           [n](const auto& e) { return e.first == n; })))
                ++n;
            // No number is left, so the adapter is neither listed nor remembered.
            if (n > 254) continue;
            numbers.emplace_back(n, ids[i]);
            known = numbers.end() - 1;
            changed = true;
        }
        Port port;
        port.number = known->first;
        const std::string real = realPath(adapter.devnode);
        // The resolved node is stored, as for directory links, so sameDevice and resolve see the
        // same path.
        port.device = real.empty() ? adapter.devnode : real;
        port.present = true;
        ports.push_back(port);
    }
    // The map is written only when a new number was assigned.
    if (changed) saveNumbers(numbers);
    // Adapters were appended after the directory entries, so the table is sorted again.
    std::sort(ports.begin(), ports.end(),
              [](const Port& a, const Port& b) { return a.number < b.number; });
    return ports;
}

std::vector<int> PortMap::scan() {
    std::vector<int> list;
    for (const Port& port : build())
        if (port.present) list.push_back(port.number);
    // The list is already sorted, so unique drops any equal neighbours; dangling pins were skipped
    // by the present test.
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

std::string PortMap::resolve(const std::string& name, bool* published) {
    if (published) *published = false;
    const int n = portNumber(name);
    if (n < 0) {
        // Any other name is resolved as a path, or returned unchanged when it cannot be.
        const std::string real = realPath(name);
        return real.empty() ? name : real;
    }
    // Stale and refused entries are absent from build(), so their numbers resolve to empty.
    for (const Port& port : build()) {
        if (port.number != n) continue;
        if (published) *published = port.published;
        // A dangling pin still names the port: opening it then reports
        // "not found", which is the truth.
        return port.device;
    }
    return {};
}

bool PortMap::stillPublished(const std::string& name) const {
    const int n = portNumber(name);
    // Non-COM names are never published. Only the lock is checked, not the link itself, and a
    // fallback folder that is not private counts as unpublished.
    return n > 0 && checkPortDirectory(config_.portDir).empty() &&
           publisherHolds(config_.portDir, n);
}

}  // namespace tdi
