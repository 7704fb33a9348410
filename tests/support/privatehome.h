#pragma once

// A private home for a test program: settings, data, cache and the runtime
// folder all live in a fresh temporary folder, so neither the user's
// settings nor their projects and documents are touched.

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace testsupport {

// Creates the folder (named after `prefix`), points HOME and the XDG
// variables into it and returns its path; exits the program when it cannot.
inline std::string makePrivateHome(const std::string& prefix) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    const std::string home = pattern;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    // Qt insists on a runtime folder that only the user can enter.
    const std::string runtime = home + "/runtime";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    return home;
}

}  // namespace testsupport
