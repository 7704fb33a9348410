#pragma once

// A private port directory for one test: TAVIK_PORT_DIR points at it and
// the system's own adapters are left out, so a test sees only its ports.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "tdi/portpublication.h"

namespace testsupport {

class TempPortDir {
public:
    TempPortDir() {
        char dir[] = "/tmp/tavik-ports-XXXXXX";
        if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp");
        path_ = dir;
        setenv("TAVIK_PORT_DIR", path_.c_str(), 1);
        setenv("TAVIK_SYSTEM_PORTS", "0", 1);
    }
    ~TempPortDir() {
        std::string cmd = "rm -rf '" + path_ + "'";
        if (std::system(cmd.c_str()) != 0) { /* leftovers in /tmp are harmless */
        }
        unsetenv("TAVIK_PORT_DIR");
    }
    TempPortDir(const TempPortDir&) = delete;
    TempPortDir& operator=(const TempPortDir&) = delete;

    const std::string& path() const { return path_; }
    std::string entry(int n) const { return path_ + "/COM" + std::to_string(n); }
    // Publishes `target` as COM<n> the way every publisher does: under the
    // entry's lock, held until unlink(n) or the end of the test.
    void link(int n, const std::string& target) {
        auto publication = std::make_unique<tdi::PortPublication>(path_);
        std::string error;
        if (!publication->publish(n, target, &error)) throw std::runtime_error(error);
        published_[n] = std::move(publication);
    }
    // A bare link with no publisher behind it: what a publisher that was
    // killed leaves, or a link made by hand.
    void linkBare(int n, const std::string& target) const {
        if (symlink(target.c_str(), entry(n).c_str()) != 0) throw std::runtime_error("symlink");
    }
    void unlink(int n) {
        published_.erase(n);
        ::unlink(entry(n).c_str());
    }

private:
    std::string path_;
    std::map<int, std::unique_ptr<tdi::PortPublication>> published_;
};

}  // namespace testsupport
