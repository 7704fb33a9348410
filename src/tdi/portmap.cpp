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
#include <sstream>

namespace tdi {

// ---- configuration -------------------------------------------------------

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string configHome() {
    std::string dir = env("XDG_CONFIG_HOME");
    if (dir.empty()) {
        const std::string home = env("HOME");
        dir = (home.empty() ? "/tmp" : home) + "/.config";
    }
    return dir;
}

bool makeDirs(const std::string& path, mode_t mode) {
    std::string partial;
    std::stringstream parts(path);
    std::string part;
    if (!path.empty() && path[0] == '/') partial = "/";
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        partial += part;
        if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
        partial += "/";
    }
    return true;
}

std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf)) return buf;
    return {};
}

bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

}  // namespace

PortMapConfig PortMapConfig::fromEnvironment() {
    PortMapConfig config;
    config.portDir = portDirectory();
    config.systemAdapters = env("TAVIK_SYSTEM_PORTS") != "0";
    config.mapFile = configHome() + "/tavik/com-ports";
    return config;
}

std::string portDirectory() {
    std::string dir = env("TAVIK_PORT_DIR");
    if (!dir.empty()) return dir;
    const std::string runtime = env("XDG_RUNTIME_DIR");
    if (!runtime.empty()) return runtime + "/tavik/ports";
    return "/tmp/tavik-" + std::to_string(getuid()) + "/ports";
}

bool ensurePortDirectory(const std::string& dir, std::string* error) {
    if (makeDirs(dir, 0700)) return true;
    if (error) *error = "cannot create the port directory " + dir + ": " + std::strerror(errno);
    return false;
}

int portNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 6 || !startsWith(name, "COM")) return -1;
    const std::string digits = name.substr(3);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits[0] == '0') return -1;
    const int n = std::stoi(digits);
    return n >= 1 && n <= 254 ? n : -1;
}

// ---- the port map --------------------------------------------------------

PortMap::PortMap(PortMapConfig config) : config_(std::move(config)) {}

namespace {

// Port-directory entries whose target exists, by number.
std::vector<std::pair<int, std::string>> directoryPorts(const std::string& dir) {
    std::vector<std::pair<int, std::string>> ports;
    DIR* d = opendir(dir.c_str());
    if (!d) return ports;
    while (dirent* entry = readdir(d)) {
        const int n = portNumber(entry->d_name);
        if (n < 0) continue;
        const std::string path = dir + "/" + entry->d_name;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) ports.emplace_back(n, path);
    }
    closedir(d);
    return ports;
}

// A ttyS line exists for every possible legacy UART; only those whose
// kernel type is not PORT_UNKNOWN (0) have hardware behind them.
bool isRealUart(udev_device* dev) {
    const char* type = udev_device_get_sysattr_value(dev, "type");
    return type && std::strcmp(type, "0") != 0;
}

}  // namespace

std::vector<PortMap::Adapter> PortMap::systemAdapters() const {
    std::vector<Adapter> adapters;
    if (!config_.systemAdapters) return adapters;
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
        const bool wanted = node && (startsWith(name, "ttyUSB") || startsWith(name, "ttyACM") ||
                                     (startsWith(name, "ttyS") && isRealUart(dev)));
        if (wanted) {
            Adapter adapter{node, node};
            udev_list_entry* link;
            udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(dev)) {
                const std::string path = udev_list_entry_get_name(link);
                if (startsWith(path, "/dev/serial/by-id/")) {
                    adapter.identity = path;
                    break;
                }
            }
            adapters.push_back(adapter);
        }
        udev_device_unref(dev);
    }
    udev_enumerate_unref(en);
    udev_unref(u);
    return adapters;
}

std::vector<std::pair<int, std::string>> PortMap::loadNumbers() const {
    std::vector<std::pair<int, std::string>> numbers;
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
    if (rename(temp.c_str(), config_.mapFile.c_str()) != 0) unlink(temp.c_str());
}

std::vector<std::pair<int, std::string>> PortMap::assignNumbers(
    const std::vector<Adapter>& adapters, const std::vector<int>& dirPorts) {
    auto numbers = loadNumbers();
    std::vector<std::pair<int, std::string>> present;
    bool changed = false;
    for (const Adapter& adapter : adapters) {
        auto known = std::find_if(numbers.begin(), numbers.end(),
                                  [&](const auto& e) { return e.second == adapter.identity; });
        if (known == numbers.end()) {
            int n = 1;
            auto used = [&](int k) {
                return std::find(dirPorts.begin(), dirPorts.end(), k) != dirPorts.end() ||
                       std::any_of(numbers.begin(), numbers.end(),
                                   [k](const auto& e) { return e.first == k; });
            };
            while (n <= 254 && used(n)) ++n;
            if (n > 254) continue;
            numbers.emplace_back(n, adapter.identity);
            known = numbers.end() - 1;
            changed = true;
        }
        present.emplace_back(known->first, adapter.devnode);
    }
    if (changed) saveNumbers(numbers);
    return present;
}

std::vector<int> PortMap::scan() {
    std::vector<int> ports;
    for (const auto& entry : directoryPorts(config_.portDir)) ports.push_back(entry.first);
    const std::vector<int> dirPorts = ports;
    for (const auto& entry : assignNumbers(systemAdapters(), dirPorts))
        ports.push_back(entry.first);
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

std::string PortMap::resolve(const std::string& name) {
    const int n = portNumber(name);
    if (n < 0) {
        const std::string real = realPath(name);
        return real.empty() ? name : real;
    }
    const std::string entry = config_.portDir + "/" + name;
    struct stat st {};
    if (lstat(entry.c_str(), &st) == 0) {
        // A dangling link still names the port: opening it then reports
        // "not found", which is the truth.
        const std::string real = realPath(entry);
        return real.empty() ? entry : real;
    }
    std::vector<int> dirPorts;
    for (const auto& e : directoryPorts(config_.portDir)) dirPorts.push_back(e.first);
    for (const auto& [number, devnode] : assignNumbers(systemAdapters(), dirPorts)) {
        if (number == n) {
            const std::string real = realPath(devnode);
            return real.empty() ? devnode : real;
        }
    }
    return {};
}

}  // namespace tdi
