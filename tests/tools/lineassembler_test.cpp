// Cutting the byte stream from the host into command lines.

#include "lineassembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using sim::LineAssembler;

struct LineCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;  // "!" prefix: flagged overlong
};

class Lines : public ::testing::TestWithParam<LineCase> {};

TEST_P(Lines, Split) {
    // The cap is 8 bytes. A longer line is cut to its first 8, flagged, and the rest up to its
    // line end is discarded, as "1234567890abcdef" yields "!12345678" and then "ok". CR, LF and
    // CRLF each end a line, and a CRLF split over two reads counts once. LF then CR is two ends,
    // the empty second line being dropped. An overlong line of blanks is still reported.
    LineAssembler assembler(8);
    std::vector<std::string> got;
    for (const std::string& chunk : GetParam().chunks) {
        for (const auto& line : assembler.feed(chunk.data(), chunk.size()))
            got.push_back((line.overlong ? "!" : "") + line.text);
    }
    EXPECT_EQ(got, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Lines,
    ::testing::Values(
        LineCase{"CrLf", {"v 42\r\n"}, {"v 42"}},
        LineCase{"EachEnding", {"a\rb\nc\r\nd"}, {"a", "b", "c"}},
        LineCase{"CrLfSplitAcrossReads", {"a\r", "\nb\r\n"}, {"a", "b"}},
        LineCase{"LfCrIsTwoEnds", {"a\n\rb\r"}, {"a", "b"}},
        LineCase{"EmptyLinesDropped", {"\r\n\r\n", "\n\r", "\r\n"}, {}},
        LineCase{"Incomplete", {"abc", "def"}, {}},
        LineCase{"AcrossReads", {"ab", "cd\r", "\n"}, {"abcd"}},
        LineCase{"BinaryKept", {std::string("\0\xff\r", 3)}, {std::string("\0\xff", 2)}},
        LineCase{"Cap", {"12345678\r"}, {"12345678"}},
        LineCase{"Overlong", {"123456789\r\n"}, {"!12345678"}},
        LineCase{"OverlongThenNormal", {"1234567890abc", "def\r\nok\r\n"}, {"!12345678", "ok"}},
        LineCase{"OverlongOfBlanks", {std::string(20, ' ') + "\n"}, {"!        "}}),
    [](const auto& info) { return std::string(info.param.name); });
