#pragma once

// Reads a data line the way the pages do: byte i is the two hexadecimal
// digits at character 3i, followed by one separator.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

inline std::optional<std::vector<std::uint8_t>> bytesOf(const std::string& line) {
    if (line.size() % 3 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < line.size(); i += 3) {
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;  // the board writes upper case only
        };
        const int high = digit(line[i]);
        const int low = digit(line[i + 1]);
        if (high < 0 || low < 0 || line[i + 2] != ' ') return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

}  // namespace simtest
