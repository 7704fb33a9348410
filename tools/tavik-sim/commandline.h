#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// One command line as the board sees it: fields separated by blanks, the
// first being the verb. Numbers are parsed on demand and always as
// hexadecimal, because that is how the board reads every numeric field;
// a sender that writes a page number in decimal ("v 38 ...") therefore
// addresses page 0x38.
class CommandLine {
public:
    explicit CommandLine(std::string_view line);

    const std::string& text() const { return text_; }
    const std::string& verb() const { return verb_; }
    std::size_t argumentCount() const { return arguments_.size(); }
    const std::string& argument(std::size_t index) const { return arguments_.at(index); }

    // The argument as a hexadecimal number of 1 to maxDigits digits.
    std::optional<unsigned> hexArgument(std::size_t index, unsigned maxDigits) const;

    static std::optional<unsigned> parseHex(std::string_view digits, unsigned maxDigits);

    // The data field of a block write: bytes of one or two hexadecimal
    // digits separated by commas and ended by a full stop ("34,12."). A
    // comma before the full stop is tolerated ("34,12,.").
    static std::optional<std::vector<std::uint8_t>> parseByteList(std::string_view field);

private:
    std::string text_;
    std::string verb_;
    std::vector<std::string> arguments_;
};

}  // namespace sim
