#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

// Cuts the bytes arriving on the serial line into command lines. A line
// ends at "\r\n", or at a lone "\r" or "\n" (a terminal sends either).
// Every CR and LF ends a line and empty lines are dropped, so the LF of a
// CR LF pair, even one split across two reads, simply ends an empty line.
// Dropping them matters: a board that answered a stray line end with a
// prompt would plant a prompt in the host's receive buffer, where it
// completes the next reply too early.
// A line longer than the cap keeps its first maxLength bytes and is
// flagged, so that it fails instead of being read as a shorter command.
class LineAssembler {
public:
    struct Line {
        std::string text;
        bool overlong = false;
    };

    explicit LineAssembler(std::size_t maxLength = 256) : maxLength_(maxLength) {}

    std::vector<Line> feed(const char* data, std::size_t length);
    void reset();

private:
    std::size_t maxLength_;
    std::string current_;
    bool overlong_ = false;
};

}  // namespace sim
