/*
 * Builds the items that tests compare against processor output and renders them for failure
 * messages. status and data wrap text as StatusText or ReplyData items, and copyItem copies a raw
 * buffer. escaped and PrintTo turn the bytes into a quoted, C-style escaped string, shortening
 * long ones.
 */
#include "testitems.h"

#include <cstdio>

namespace ProcessorTest {

Item status(std::string_view text) {
    std::string bytes(text);
    // The NUL is appended so that status("OK") holds 3 bytes and equals a StatusText item copied
    // together with its terminator.
    bytes.push_back('\0');
    return Item{Processor::StatusText, bytes};
}

Item data(std::string_view line) {
    return Item{Processor::ReplyData, std::string(line)};
}

Item copyItem(Processor::EProcessorDecodedType type, const void* data, unsigned size) {
    return Item{type, std::string(static_cast<const char*>(data), size)};
}

namespace {
void escapeInto(std::string& out, std::string_view bytes) {
    for (const char c : bytes) {
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                // The cast keeps bytes above 0x7f, which are negative where char is signed, in the
                // range 0x80..0xff, so they print as \x80 to \xff; 8 chars fit "\x", two digits
                // and the NUL.
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
                    out += hex;
                } else {
                    out += c;
                }
        }
    }
}
}  // namespace

std::string escaped(std::string_view bytes, std::size_t limit) {
    std::string out = "\"";
    // With the default limit of 160 and 400 bytes, the output keeps the first 80 and last 80 bytes
    // around "...(400 bytes)..."; an odd limit such as 161 still keeps 80 + 80.
    if (bytes.size() <= limit) {
        escapeInto(out, bytes);
    } else {
        escapeInto(out, bytes.substr(0, limit / 2));
        out += "\"...(" + std::to_string(bytes.size()) + " bytes)...\"";
        escapeInto(out, bytes.substr(bytes.size() - limit / 2));
    }
    return out + "\"";
}

void PrintTo(const Item& item, std::ostream* os) {
    *os << (item.type == Processor::StatusText ? "StatusText" : "ReplyData") << '('
        << escaped(item.bytes) << ", " << item.bytes.size() << ')';
}

}  // namespace ProcessorTest
