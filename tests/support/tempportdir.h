#pragma once

// A private port directory for one test: TAVIK_PORT_DIR points at it and
// the system's own adapters are left out, so a test sees only its ports.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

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
    void link(int n, const std::string& target) const {
        if (symlink(target.c_str(), entry(n).c_str()) != 0) throw std::runtime_error("symlink");
    }
    void unlink(int n) const { ::unlink(entry(n).c_str()); }

private:
    std::string path_;
};

}  // namespace testsupport
