/*
 * Splits serial bytes into lines; the partial line and its overlong flag carry over in the members
 * from one feed call to the next.
 */
#include "lineassembler.h"

namespace sim {

std::vector<LineAssembler::Line> LineAssembler::feed(const char* data, std::size_t length) {
    std::vector<Line> lines;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            // An empty line is kept only if it was flagged overlong.
            if (!current_.empty() || overlong_) lines.push_back({std::move(current_), overlong_});
            current_.clear();
            overlong_ = false;
        } else if (current_.size() < maxLength_) {
            current_ += c;
        } else {
            overlong_ = true;
        }
    }
    return lines;
}

void LineAssembler::reset() {
    current_.clear();
    overlong_ = false;
}

}  // namespace sim
