/*
 * Splits a command line into trimmed text, a verb and its arguments, and parses hexadecimal fields
 * on demand. Only spaces and tabs count as blanks, so runs of them separate fields and leading or
 * trailing ones vanish from text().
 */
#include "commandline.h"

namespace sim {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

CommandLine::CommandLine(std::string_view line) {
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && isBlank(line[begin])) ++begin;
    while (end > begin && isBlank(line[end - 1])) --end;
    text_ = std::string(line.substr(begin, end - begin));

    std::vector<std::string> fields;
    std::size_t pos = 0;
    while (pos < text_.size()) {
        while (pos < text_.size() && isBlank(text_[pos])) ++pos;
        const std::size_t start = pos;
        while (pos < text_.size() && !isBlank(text_[pos])) ++pos;
        if (pos > start) fields.emplace_back(text_.substr(start, pos - start));
    }
    // An empty or all-blank line leaves both verb and arguments empty.
    if (!fields.empty()) {
        verb_ = std::move(fields.front());
        arguments_.assign(std::make_move_iterator(fields.begin() + 1),
                          std::make_move_iterator(fields.end()));
    }
}

std::optional<unsigned> CommandLine::hexArgument(std::size_t index, unsigned maxDigits) const {
    if (index >= arguments_.size()) return std::nullopt;
    return parseHex(arguments_[index], maxDigits);
}

std::optional<unsigned> CommandLine::parseHex(std::string_view digits, unsigned maxDigits) {
    // An empty field fails, as do too many digits and maxDigits above 8, since nine hex digits
    // could exceed 32 bits. For example "1A" with maxDigits 2 gives 0x1A, while "100" fails.
    if (digits.empty() || digits.size() > maxDigits || maxDigits > 8) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        const int digit = hexDigit(c);
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<unsigned>(digit);
    }
    return value;
}

std::optional<std::vector<std::uint8_t>> CommandLine::parseByteList(std::string_view field) {
    // The full stop is required and one comma before it is dropped, so "34,12,." reads as
    // 0x34,0x12. "34,,." and "." fail because they leave an empty byte field.
    if (field.empty() || field.back() != '.') return std::nullopt;
    field.remove_suffix(1);
    if (!field.empty() && field.back() == ',') field.remove_suffix(1);
    if (field.empty()) return std::nullopt;

    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
    while (true) {
        const std::size_t comma = field.find(',', pos);
        const auto digits =
            field.substr(pos, comma == std::string_view::npos ? field.npos : comma - pos);
        const auto value = parseHex(digits, 2);
        if (!value) return std::nullopt;
        // parseHex with two digits keeps each value at most 0xFF, so the narrowing cast loses
        // nothing.
        bytes.push_back(static_cast<std::uint8_t>(*value));
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return bytes;
}

}  // namespace sim
