#pragma once

// The reply framing of the processors said as plainly as it can be: a fresh
// search over the whole buffer after every block, no resumed searches and
// no bound on the buffer. The framing tests and the framing fuzzer check the
// processors' incremental search against it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace testsupport {

class FramingModel {
public:
    // A completed reply: its status text (no NUL) and its data line.
    struct Reply {
        std::string_view status;
        std::string data;
    };

    // successPrompt completes a "COMMAND SUCCESSFUL", failurePrompt a
    // "COMMAND FAILED" (the 507-KTE has one prompt for both).
    FramingModel(std::string successPrompt, std::string failurePrompt)
        : successPrompt_(std::move(successPrompt)), failurePrompt_(std::move(failurePrompt)) {}

    // Adds a block; a reply it completes empties the buffer.
    std::optional<Reply> feed(std::string_view block) {
        buffer_ += block;
        std::string_view status = "COMMAND SUCCESSFUL";
        std::size_t p = search(status);
        if (p == std::string::npos || search(successPrompt_) == std::string::npos) {
            status = "COMMAND FAILED";
            p = search(status);
            if (p == std::string::npos || search(failurePrompt_) == std::string::npos)
                return std::nullopt;
        }
        // The data line follows the first CR LF from the status on; without
        // one it starts at the status.
        std::size_t line = p;
        for (std::size_t i = p; i + 1 < buffer_.size(); ++i) {
            if (buffer_[i] == '\r' && buffer_[i + 1] == '\n') {
                line = i + 2;
                break;
            }
        }
        std::size_t end = buffer_.find('\r', line);
        if (end == std::string::npos) end = buffer_.size();
        Reply reply{status, buffer_.substr(line, end - line)};
        buffer_.clear();
        return reply;
    }

    // The bytes waiting for a reply to complete.
    const std::string& buffer() const { return buffer_; }

private:
    // The single pass of the device protocol: on a mismatch the count falls
    // back to 1 or 0, never to a shorter partial match.
    std::size_t search(std::string_view pattern) const {
        std::size_t k = 0;
        for (std::size_t i = 0; i < buffer_.size(); ++i) {
            const char b = buffer_[i];
            if (b == pattern[k]) {
                ++k;
            } else {
                k = (b == pattern[0]) ? 1 : 0;
            }
            if (k == pattern.size()) return i + 1 - k;
        }
        return std::string::npos;
    }

    std::string successPrompt_;
    std::string failurePrompt_;
    std::string buffer_;
};

}  // namespace testsupport
