#pragma once

#include <string>
#include <vector>

#include "lineassembler.h"

namespace sim {

// A named pipe through which a test or a developer steers the simulator
// at run time, one command per line. The simulator holds a write end of
// its own open, so the read end never reports end-of-file when a writer
// goes away: otherwise poll() would signal a hang-up forever after the
// first "echo ... > fifo".
class ControlFifo {
public:
    ControlFifo() = default;
    ~ControlFifo();
    ControlFifo(const ControlFifo&) = delete;
    ControlFifo& operator=(const ControlFifo&) = delete;

    [[nodiscard]] bool open(const std::string& path, std::string* error);
    // Closes it and removes the FIFO, if this object created it.
    void close();

    int fd() const { return readFd_; }
    // The complete lines that can be read now, without blocking.
    std::vector<std::string> readLines();

private:
    std::string path_;
    bool created_ = false;
    int readFd_ = -1;
    int keepOpenFd_ = -1;
    LineAssembler lines_{1024};
};

}  // namespace sim
