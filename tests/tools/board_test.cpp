// The board model without a pseudo-terminal: command lines in, replies out.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "board507kte.h"
#include "board517qlm.h"
#include "boardfactory.h"
#include "hexline.h"
#include "sfpcontrol.h"

using namespace sim;
using simtest::bytesOf;

namespace {

// StackText::parse's result is dereferenced without a check, so only stack text that parses may be
// passed here.
std::unique_ptr<Board> makeBoard(BoardType type, const char* stack = StackText::Default,
                                 SfpCalibration farCalibration = SfpCalibration::Internal) {
    BoardConfig config;
    config.type = type;
    config.stack = *StackText::parse(stack);
    config.farCalibration = farCalibration;
    return createBoard(config);
}

// Concatenates text times times; zero or fewer gives "".
std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Reads registers through the serial command, as the host would.
std::vector<std::uint8_t> readBytes(Board& board, int page, int start, int count) {
    // Sends a read as "v PP SS CCCC" with every field in hex; for example, page 0x42, start 0 and
    // count 256 give "v 42 00 0100". The checks are EXPECTs, so when the reply does not parse the
    // caller carries on with an empty vector.
    char command[32];
    std::snprintf(command, sizeof command, "v %02X %02X %04X", page, start, count);
    const Reply reply = board.execute(command);
    EXPECT_TRUE(reply.ok) << command;
    const auto bytes = bytesOf(reply.data);
    EXPECT_TRUE(bytes) << command << " gave a malformed data line: " << reply.data;
    return bytes.value_or(std::vector<std::uint8_t>{});
}

}  // namespace

// ---- commands ----

struct CommandCase {
    const char* name;
    BoardType type;
    std::vector<std::string> before;  // run first, results not checked
    std::string command;
    // ok is compared exactly. data, dataPrefix and dataLength are further checks, and an empty
    // prefix matches any data.
    bool ok;
    std::optional<std::string> data;  // whole data line, when given
    std::string dataPrefix;           // else: how it starts
    std::optional<std::size_t> dataLength;
};

// Prints only the case name, so gtest names the case in failures instead of dumping its fields.
std::ostream& operator<<(std::ostream& os, const CommandCase& c) {
    return os << c.name;
}

class BoardCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(BoardCommands, Answer) {
    const CommandCase& c = GetParam();
    auto board = makeBoard(c.type);
    for (const auto& line : c.before) board->execute(line);
    const Reply reply = board->execute(c.command);
    EXPECT_EQ(reply.ok, c.ok) << "command '" << c.command << "' data '" << reply.data << "'";
    if (c.data) {
        EXPECT_EQ(reply.data, *c.data) << "command '" << c.command << "'";
    }
    // compare over prefix.size() characters returns 0 only when data starts with the prefix, so an
    // empty prefix always passes.
    EXPECT_EQ(reply.data.compare(0, c.dataPrefix.size(), c.dataPrefix), 0)
        << "command '" << c.command << "' data '" << reply.data << "' expected to start with '"
        << c.dataPrefix << "'";
    if (c.dataLength) {
        EXPECT_EQ(reply.data.size(), *c.dataLength) << "command '" << c.command << "'";
    }
    // Every failure must come with an empty data line, whatever the case itself expects.
    if (!reply.ok) {
        EXPECT_EQ(reply.data, "") << "a failed command has an empty data line";
    }
}

const BoardType KTE = BoardType::Kte507;
const BoardType QLM = BoardType::Qlm517;
const std::string Ident507 = "507-KTE";

// A reply gives three characters per byte, two hex digits and a space, so WholePage and QlmRead
// expect 256 × 3 = 768 characters; the 517-QLM read's count has three hex digits, so 100 means
// 256. Cases with a before list check a write by reading it back. For example, QlmWriteSingle
// writes 5A at 0x30 and reads 0x2F to 0x31, expecting 00 5A 00, which shows the neighbouring
// registers untouched.
INSTANTIATE_TEST_SUITE_P(
    Table, BoardCommands,
    ::testing::Values(
        // Start commands and identification.
        CommandCase{"KteStart", KTE, {}, "EZWBB_XCZLSGFVTTN_AXCSW", true, {}, Ident507, {}},
        CommandCase{"KteIdentify", KTE, {}, "i", true, {}, Ident507, {}},
        CommandCase{
            "KteStartIsCaseSensitive", KTE, {}, "ezwbb_xczlsgfvttn_axcsw", false, "", "", {}},
        CommandCase{"QlmStart", QLM, {}, "n 63 01 1986", true, {}, "517-QLM", {}},
        CommandCase{"QlmWrongKey", QLM, {}, "n 63 01 1987", false, "", "", {}},
        CommandCase{"QlmRefusesKteStart", QLM, {}, "EZWBB_XCZLSGFVTTN_AXCSW", false, "", "", {}},
        // Reads: every field hexadecimal, byte i at character 3i.
        CommandCase{"FpgaRevision", KTE, {}, "v 42 02 0001", true, "A5 ", "", {}},
        CommandCase{"WholePage", KTE, {}, "v 42 00 0100", true, {}, "5A 00 A5 ", 768u},
        // "38" is page 0x38 (the SFP A0 page, identifier 03), not 38 decimal.
        CommandCase{"PageFieldIsHex", KTE, {}, "v 38 00 0001", true, "03 ", "", {}},
        CommandCase{"LowerCaseHex", KTE, {}, "v 4a 01 0001", true, "16 ", "", {}},
        CommandCase{
            "UnusedPageReadsZeros", KTE, {}, "v 77 00 0100", true, repeat("00 ", 256), "", {}},
        CommandCase{"LastRegisterOfLastPage", KTE, {}, "v 7F FF 0001", true, "00 ", "", {}},
        CommandCase{"PageBeyond7F", KTE, {}, "v 80 00 0001", false, "", "", {}},
        CommandCase{"ReadPastPageEnd", KTE, {}, "v 42 FF 0002", false, "", "", {}},
        CommandCase{"ReadNothing", KTE, {}, "v 42 00 0000", false, "", "", {}},
        CommandCase{"ReadMissingCount", KTE, {}, "v 42 00", false, "", "", {}},
        CommandCase{"ReadExtraField", KTE, {}, "v 42 00 0100 00", false, "", "", {}},
        CommandCase{"ReadNotHex", KTE, {}, "v 4G 00 0001", false, "", "", {}},
        CommandCase{"ReadPageTooWide", KTE, {}, "v 042 00 0001", false, "", "", {}},
        CommandCase{"QlmRead", QLM, {}, "mf00r 00 00 42 00 100", true, {}, "5B 00 31 ", 768u},
        CommandCase{"QlmIdentificationPage",
                    QLM,
                    {},
                    "mf00r 00 00 08 00 7",
                    true,
                    "35 31 37 2D 51 4C 4D ",
                    "",
                    {}},
        CommandCase{"QlmReadsV", QLM, {}, "v 42 02 0001", true, "31 ", "", {}},
        CommandCase{"QlmPageBeyond7F", QLM, {}, "mf00r 00 00 80 00 100", false, "", "", {}},
        CommandCase{"QlmOtherBus", QLM, {}, "mf00r 01 00 08 00 100", false, "", "", {}},
        CommandCase{"QlmReadMissingCount", QLM, {}, "mf00r 00 00 08 00", false, "", "", {}},
        // Single writes: "w PP 01 VV RR", value before register.
        CommandCase{"SingleWrite",
                    KTE,
                    {"w 43 01 B5 06", "w 40 01 5A 20"},
                    "v 40 20 0001",
                    true,
                    "5A ",
                    "",
                    {}},
        CommandCase{"SingleWriteAcknowledged", KTE, {}, "w 43 01 AA 06", true, "", "", {}},
        CommandCase{"SingleWriteCountNotOne", KTE, {}, "w 40 02 5A 20", false, "", "", {}},
        CommandCase{"SingleWriteValueTooWide", KTE, {}, "w 40 01 15A 20", false, "", "", {}},
        CommandCase{"StatusPageRefusesWrite", KTE, {}, "w 42 01 00 02", false, "", "", {}},
        CommandCase{"RefusedWriteChangesNothing",
                    KTE,
                    {"w 42 01 00 02"},
                    "v 42 02 0001",
                    true,
                    "A5 ",
                    "",
                    {}},
        CommandCase{"SfpIdentificationReadOnly", KTE, {}, "w 38 01 00 00", false, "", "", {}},
        CommandCase{
            "SfpUserEepromWritable", KTE, {"w 39 01 C3 80"}, "v 39 80 0001", true, "C3 ", "", {}},
        CommandCase{"SfpSoftTxDisableReported",
                    KTE,
                    {"w 39 01 40 6E"},
                    "v 39 6E 0001",
                    true,
                    "C0 ",
                    "",
                    {}},
        CommandCase{
            "CardSettingsWritable", KTE, {"w 4B 01 01 06"}, "v 4B 06 0001", true, "01 ", "", {}},
        CommandCase{"AbsentCardRefusesWrite", KTE, {}, "w 4F 01 01 06", false, "", "", {}},
        CommandCase{"QlmConfigWritable",
                    QLM,
                    {"w 40 01 7E 30"},
                    "mf00r 00 00 40 30 1",
                    true,
                    "7E ",
                    "",
                    {}},
        // The 517-QLM's own write: the read's fields, then the bytes.
        CommandCase{"QlmWriteSingle",
                    QLM,
                    {"mf00w 00 00 40 30 001 5A."},
                    "mf00r 00 00 40 2F 3",
                    true,
                    "00 5A 00 ",
                    "",
                    {}},
        CommandCase{"QlmWriteBlockRemoteEnd",
                    QLM,
                    {"mf00w 00 00 63 10 003 01,02,03."},
                    "mf00r 00 00 63 10 3",
                    true,
                    "01 02 03 ",
                    "",
                    {}},
        CommandCase{"QlmWriteToPageEnd",
                    QLM,
                    {"mf00w 00 00 40 FE 002 AA,BB."},
                    "mf00r 00 00 40 FE 2",
                    true,
                    "AA BB ",
                    "",
                    {}},
        CommandCase{"QlmWriteAcknowledged", QLM, {}, "mf00w 00 00 43 20 001 07.", true, "", "", {}},
        CommandCase{"QlmWriteStatusPage", QLM, {}, "mf00w 00 00 42 06 001 00.", false, "", "", {}},
        CommandCase{"QlmWriteCountMismatch", QLM, {}, "mf00w 00 00 40 30 002 5A.", false, "", "", {}},
        CommandCase{"QlmWritePastPageEnd", QLM, {}, "mf00w 00 00 40 FF 002 01,02.", false, "", "", {}},
        CommandCase{"QlmWriteOtherBus", QLM, {}, "mf00w 01 00 40 30 001 5A.", false, "", "", {}},
        CommandCase{"QlmWriteNoFullStop", QLM, {}, "mf00w 00 00 40 30 001 5A", false, "", "", {}},
        CommandCase{"QlmWriteNoBytes", QLM, {}, "mf00w 00 00 40 30 001", false, "", "", {}},
        // Block writes: "x PP CC SS b1,b2,...,bn." into consecutive registers,
        // so a 16-bit value sent low byte first reads back little-endian.
        CommandCase{"BlockWrite16BitLowByteFirst",
                    KTE,
                    {"w 43 01 B5 06", "x 40 02 10 34,12."},
                    "v 40 10 0002",
                    true,
                    "34 12 ",
                    "",
                    {}},
        CommandCase{"BlockWriteCommaBeforeStop",
                    KTE,
                    {"w 43 01 B5 06", "x 40 03 20 01,02,03,."},
                    "v 40 20 0003",
                    true,
                    "01 02 03 ",
                    "",
                    {}},
        CommandCase{
            "BlockWriteUnpaddedPage", KTE, {"x 43 01 30 7."}, "v 43 30 0001", true, "07 ", "", {}},
        CommandCase{"BlockWriteCountMismatch", KTE, {}, "x 40 03 10 34,12.", false, "", "", {}},
        CommandCase{"BlockWriteNoFullStop", KTE, {}, "x 40 02 10 34,12", false, "", "", {}},
        CommandCase{"BlockWritePastPageEnd", KTE, {}, "x 40 02 FF 34,12.", false, "", "", {}},
        CommandCase{"BlockWriteByteTooWide", KTE, {}, "x 40 02 10 134,12.", false, "", "", {}},
        CommandCase{"BlockWriteEmptyByte", KTE, {}, "x 40 02 10 34,,12.", false, "", "", {}},
        CommandCase{"BlockWriteNoBytes", KTE, {}, "x 40 00 10 .", false, "", "", {}},
        CommandCase{"BlockWriteIntoStatusPage", KTE, {}, "x 42 01 06 00.", false, "", "", {}},
        // A2 byte 110 is writable, 111 is not: the write is refused whole.
        CommandCase{"PartlyReadOnlyBlockWriteRefusedWhole",
                    KTE,
                    {"x 39 02 6E 11,22."},
                    "v 39 6E 0002",
                    true,
                    "00 00 ",
                    "",
                    {}},
        // Converter commands fail on a chassis: that is how the pages tell
        // the hardware apart.
        CommandCase{"ZOnChassis", KTE, {}, "z", false, "", "", {}},
        CommandCase{"TOnChassis", KTE, {}, "t", false, "", "", {}},
        CommandCase{"UOnChassis", KTE, {}, "u 77,02.", false, "", "", {}},
        // Garbage.
        CommandCase{"Empty", KTE, {}, "", false, "", "", {}},
        CommandCase{"Blanks", KTE, {}, "   \t ", false, "", "", {}},
        CommandCase{"BinaryBytes", KTE, {}, std::string("\xff\xfe\x00\x01", 4), false, "", "", {}},
        CommandCase{"NulInsideRead",
                    KTE,
                    {},
                    std::string("v 42 00 01\0"
                                "0",
                                12),
                    false,
                    "",
                    "",
                    {}},
        CommandCase{"VeryLongLine", KTE, {}, "v " + std::string(100000, '4'), false, "", "", {}},
        CommandCase{"QlmGarbage", QLM, {}, "mf00r mf00r mf00r mf00r mf00r", false, "", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Random lines drawn mostly from the characters commands are made of, so
// that many get deep into the parsers. Every reply must be well formed.
TEST(BoardGarbage, RandomLinesGetWellFormedReplies) {
    // Building the string with an explicit length keeps the embedded NUL and 0xFF bytes and drops
    // only the terminator; building it from the pointer alone would stop at the first NUL.
    static const char chars[] = "vwxinmf0r 0123456789ABCDEFabcdef,.,.  \t\0\xff-";
    const std::string alphabet(chars, sizeof chars - 1);
    for (BoardType type : {KTE, QLM}) {
        auto board = makeBoard(type);
        // A fixed seed for each board type makes every run send the same 20000 lines, so a failing
        // line can be repeated.
        std::mt19937 rng(1234);
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        // Lengths run from 0 to 40, so empty lines are among the inputs.
        std::uniform_int_distribution<int> length(0, 40);
        for (int i = 0; i < 20000; ++i) {
            std::string line;
            const int n = length(rng);
            for (int k = 0; k < n; ++k) line += alphabet[pick(rng)];
            Reply reply;
            ASSERT_NO_THROW(reply = board->execute(line)) << "line '" << line << "'";
            if (!reply.ok) {
                ASSERT_EQ(reply.data, "") << "line '" << line << "'";
            } else if (line.find_first_of("vm") == line.find_first_not_of(" \t")) {
                ASSERT_TRUE(bytesOf(reply.data)) << "line '" << line << "' data " << reply.data;
            }
        }
    }
}

// ---- the 507-KTE register model ----

// Every stack position's card status page identifies the card the stack
// text puts there, and its configuration bit says which end it is set
// up for: EX and VDX set bit 0 on the remote end, DX on the console end.
TEST(Board507Kte, CardsFollowTheStackText) {
    // The stack text has one character per position, 16 in all. In this table, 0 leaves a position
    // empty, and 1, 2 and 3 give part codes 0x16, 0x17 and 0x18.
    const char* stack = "2100030312003300";
    struct Position {
        int statusPage;
        int partCode;
        int configBit;  // -1: no card
    };
    // near MS1-4, near LS1-4, far MS1-4, far LS1-4
    const Position expected[16] = {
        {0x4A, 0x17, 0}, {0x4C, 0x16, 0}, {0x4E, 0, -1}, {0x50, 0, -1},
        {0x46, 0, -1},   {0x47, 0x18, 1}, {0x48, 0, -1}, {0x49, 0x18, 1},
        {0x6A, 0x16, 1}, {0x6C, 0x17, 1}, {0x6E, 0, -1}, {0x70, 0, -1},
        {0x66, 0x18, 0}, {0x67, 0x18, 0}, {0x68, 0, -1}, {0x69, 0, -1},
    };
    // Near MS status pages step by 2 and near LS pages by 1; each far page is the near one plus
    // 0x20.
    auto board = makeBoard(KTE, stack);
    for (int i = 0; i < 16; ++i) {
        const Position& p = expected[i];
        const auto bytes = readBytes(*board, p.statusPage, 0x00, 0x10);
        // This is asserted before indexing, because a failed read returns an empty vector.
        ASSERT_EQ(bytes.size(), 16u);
        EXPECT_EQ(bytes[0x01], p.partCode)
            << "position " << i << " page " << std::hex << p.statusPage;
        if (p.configBit >= 0) {
            EXPECT_EQ(bytes[0x09] & 1, p.configBit) << "position " << i;
        } else {
            // An empty position reads all 16 registers as zero.
            EXPECT_EQ(bytes, std::vector<std::uint8_t>(16, 0)) << "empty position " << i;
        }
    }
}

TEST(Board507Kte, EndsAreConfiguredConsoleAndRemoteWithoutAx) {
    auto board = makeBoard(KTE);
    const auto nearConfig = readBytes(*board, 0x40, 0x00, 0x10);
    const auto farConfig = readBytes(*board, 0x60, 0x00, 0x10);
    // Bit 0 of register 0x01 must be 0 on the near configuration page 0x40 and 1 on the far one,
    // 0x60.
    EXPECT_EQ(nearConfig[0x01] & 1, 0) << "near end configured as console";
    EXPECT_EQ(farConfig[0x01] & 1, 1) << "far end configured as remote";
    // Each low nibble must be 0x0F, with all four bits set.
    EXPECT_EQ(nearConfig[0x0E] & 0x0F, 0x0F) << "no near LS card configured as an AX";
    EXPECT_EQ(nearConfig[0x0F] & 0x0F, 0x0F) << "no far LS card configured as an AX";
    // Register 0x01 of page 0x43 reads 01, the value the reset sequence below writes there first.
    EXPECT_EQ(readBytes(*board, 0x43, 0x01, 1)[0], 0x01) << "settings valid";
}

TEST(Board507Kte, LinkUpAndDown) {
    auto board = makeBoard(KTE);
    // On both status pages, 0x42 near and 0x62 far, register 0x06 needs bit 3 clear and bit 4 set,
    // and register 0x02 holds A5, as the FpgaRevision case also reads.
    for (int page : {0x42, 0x62}) {
        const std::uint8_t bits = readBytes(*board, page, 0x06, 1)[0];
        EXPECT_EQ(bits & 0x08, 0) << "page " << std::hex << page << ": link valid (bit 3 clear)";
        EXPECT_EQ(bits & 0x10, 0x10) << "page " << std::hex << page << ": link up (bit 4 set)";
        EXPECT_EQ(readBytes(*board, page, 0x02, 1)[0], 0xA5);
    }
    // The link-loss counter is a little-endian 32-bit value at 0x14 on the near status page, read
    // straight from the register model rather than over the serial command.
    const std::uint32_t lossesBefore = board->registers().getLe32(0x42, 0x14);

    board->setLinkUp(false);
    EXPECT_EQ(readBytes(*board, 0x42, 0x06, 1)[0] & 0x10, 0) << "near end reports the link faulty";
    EXPECT_EQ(board->registers().getLe32(0x42, 0x14), lossesBefore + 1) << "link loss counted";
    // This reads registers 96 to 117 of the near A2 page; the indices below subtract 96, so 104 -
    // 96 is the receive power's high byte.
    const auto nearA2 = readBytes(*board, 0x39, 96, 22);
    EXPECT_EQ(nearA2[104 - 96] << 8 | nearA2[105 - 96], 0) << "no receive power";
    EXPECT_EQ(nearA2[110 - 96] & 0x02, 0x02) << "RX_LOS";
    // While the link is down, both the far status page and the far SFP page read back as 256 zeros
    // rather than failing.
    EXPECT_EQ(readBytes(*board, 0x62, 0x00, 0x100), std::vector<std::uint8_t>(256, 0))
        << "far FPGA unreachable";
    EXPECT_EQ(readBytes(*board, 0x58, 0x00, 0x100), std::vector<std::uint8_t>(256, 0))
        << "far SFP unreachable";
    EXPECT_FALSE(board->execute("w 60 01 01 20").ok) << "far writes fail without a link";

    board->setLinkUp(true);
    EXPECT_EQ(readBytes(*board, 0x62, 0x02, 1)[0], 0xA5);
    // Under the mask 0x18 the value must be exactly 0x10 again: bit 3 clear and bit 4 set.
    EXPECT_EQ(readBytes(*board, 0x42, 0x06, 1)[0] & 0x18, 0x10);
    EXPECT_EQ(readBytes(*board, 0x39, 110, 1)[0] & 0x02, 0) << "light again";
    EXPECT_NE(readBytes(*board, 0x39, 104, 2), std::vector<std::uint8_t>(2, 0));
}

// The pages' reset sequence: settings valid, then 00, 01, 00 to the
// statistics register of the control page (0x07 own end, 0x87 other end)
// or of a card's settings page.
struct ResetCase {
    const char* name;
    int controlPage;
    int controlRegister;
    int clearedPage;
    int keptPage;
    int counter;
};

std::ostream& operator<<(std::ostream& os, const ResetCase& c) {
    return os << c.name;
}

class StatisticsReset : public ::testing::TestWithParam<ResetCase> {};

// The counter to be cleared must start nonzero, or a reset could not be seen. The other end's
// counter is saved so the test can check it survives.
TEST_P(StatisticsReset, ClearsTheCountersOfOneEnd) {
    const ResetCase& c = GetParam();
    auto board = makeBoard(KTE);
    const auto kept = readBytes(*board, c.keptPage, c.counter, 4);
    ASSERT_NE(readBytes(*board, c.clearedPage, c.counter, 4), std::vector<std::uint8_t>(4, 0))
        << "a reset must be visible";
    ASSERT_NE(kept, std::vector<std::uint8_t>(4, 0));

    char command[32];
    // The settings-valid write comes first, then 00, 01, 00 to the control register. For example,
    // ConsoleRemote sends w 43 01 00 87, w 43 01 01 87 and w 43 01 00 87, then expects page 0x62
    // cleared and 0x42 kept.
    ASSERT_TRUE(board->execute("w 43 01 01 01").ok);
    for (int value : {0, 1, 0}) {
        std::snprintf(command, sizeof command, "w %02X 01 %02X %02X", c.controlPage, value,
                      c.controlRegister);
        ASSERT_TRUE(board->execute(command).ok) << command;
    }
    EXPECT_EQ(readBytes(*board, c.clearedPage, c.counter, 4), std::vector<std::uint8_t>(4, 0));
    EXPECT_EQ(readBytes(*board, c.keptPage, c.counter, 4), kept);
}

// Register 0x07 clears the writing end's own page and 0x87 the other end's. The card rows use
// settings page 0x4B with status pages 0x4A near and 0x6A far, and LinkLosses checks the counter
// at 0x14 instead of 0x10.
INSTANTIATE_TEST_SUITE_P(Table, StatisticsReset,
                         ::testing::Values(ResetCase{"ConsoleOwn", 0x43, 0x07, 0x42, 0x62, 0x10},
                                           ResetCase{"ConsoleRemote", 0x43, 0x87, 0x62, 0x42, 0x10},
                                           ResetCase{"RemoteOwn", 0x63, 0x07, 0x62, 0x42, 0x10},
                                           ResetCase{"LinkLosses", 0x43, 0x07, 0x42, 0x62, 0x14},
                                           ResetCase{"CardOwn", 0x4B, 0x07, 0x4A, 0x6A, 0x10},
                                           ResetCase{"CardRemote", 0x4B, 0x87, 0x6A, 0x4A, 0x10}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- optics as the stack view computes them ----

namespace {

// SFF-8472 power in dBm from an A0/A2 pair read over the serial line,
// following the diagnostics type byte; written from the standard, not
// from the simulator.
struct Optics {
    double txDbm;
    double rxDbm;
};

// Packs four bytes, most significant first, into 32 bits and copies them into a float, reading
// them as an IEEE single. The caller must leave reg + 3 inside a2.
float floatAt(const std::vector<std::uint8_t>& a2, int reg) {
    const std::uint32_t bits = static_cast<std::uint32_t>(a2[reg]) << 24 |
                               static_cast<std::uint32_t>(a2[reg + 1]) << 16 |
                               static_cast<std::uint32_t>(a2[reg + 2]) << 8 | a2[reg + 3];
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

Optics opticsOf(Board& board, int a0Page, int a2Page) {
    const auto a0 = readBytes(board, a0Page, 0, 256);
    const auto a2 = readBytes(board, a2Page, 0, 256);
    // Bit 0x20 of A0 byte 92 selects internal calibration; otherwise the constants stored in A2
    // apply.
    const bool internal = a0[92] & 0x20;
    // Raw powers are 16-bit big-endian values, receive at 104 and 105 and transmit at 102 and 103,
    // in units of 0.1 uW, hence the 0.0001 mW factor. For example, a raw 3162 gives 0.3162 mW,
    // which is -5.0 dBm.
    const double rxRaw = a2[104] << 8 | a2[105];
    const double txRaw = a2[102] << 8 | a2[103];
    double rxMw;
    double slope = 1;
    double offset = 0;
    if (internal) {
        rxMw = rxRaw * 0.0001;
    } else {
        // Under external calibration, receive power is a fourth-order polynomial in the raw value,
        // with float coefficients at 56, 60, 64, 68 and 72, highest power first.
        rxMw =
            0.0001 * (floatAt(a2, 56) * std::pow(rxRaw, 4) + floatAt(a2, 60) * std::pow(rxRaw, 3) +
                      floatAt(a2, 64) * rxRaw * rxRaw + floatAt(a2, 68) * rxRaw + floatAt(a2, 72));
        // The transmit slope is unsigned 8.8 fixed point, so bytes 01 00 give 1.0. The offset is a
        // signed 16-bit value, so FF FF gives -1. With internal calibration they stay at 1 and 0.
        slope = a2[80] + a2[81] / 256.0;
        offset = static_cast<std::int16_t>(a2[82] << 8 | a2[83]);
    }
    const double txMw = (slope * txRaw + offset) * 0.0001;
    // dBm is 10·log10 of the power in mW; a power of zero would give minus infinity.
    return {10 * std::log10(txMw), 10 * std::log10(rxMw)};
}

}  // namespace

struct OpticsCase {
    const char* name;
    SfpCalibration farCalibration;
};

class LinkOptics : public ::testing::TestWithParam<OpticsCase> {};

TEST_P(LinkOptics, LossesOfBothDirections) {
    auto board = makeBoard(KTE, StackText::Default, GetParam().farCalibration);
    const Optics nearEnd = opticsOf(*board, 0x38, 0x39);
    const Optics farEnd = opticsOf(*board, 0x58, 0x59);
    EXPECT_NEAR(nearEnd.txDbm, -3.0, 0.05);
    EXPECT_NEAR(nearEnd.rxDbm, -5.0, 0.05);
    EXPECT_NEAR(nearEnd.txDbm - farEnd.rxDbm, 2.3, 0.05) << "outbound loss";
    EXPECT_NEAR(farEnd.txDbm - nearEnd.rxDbm, 2.2, 0.05) << "inbound loss";
}

// Only the far end's calibration changes, and both cases expect the same powers, so the far
// module's external constants must yield the same values the internal case gives.
INSTANTIATE_TEST_SUITE_P(Table, LinkOptics,
                         ::testing::Values(OpticsCase{"BothInternal", SfpCalibration::Internal},
                                           OpticsCase{"FarExternal", SfpCalibration::External}),
                         [](const auto& info) { return std::string(info.param.name); });

// The control channel's sfp command: a live value in physical units lands
// in A2 as the module's calibration stores it; the identification in A0;
// nonsense changes nothing.
TEST(SfpControl, LiveValuesAndIdentificationOfOneEnd) {
    // Each case names the registers to read before and after. For example, 50 C lands at A2 byte
    // 96 as 0x32 in the high byte and 0x00 in the low one, and the serial is padded with spaces.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool ok;
        int page, reg, count;
        std::vector<std::uint8_t> expected;  // empty: unchanged
    };
    // -20.5 dBm = 10^-2.05 mW = 89.1 units of 0.1 uW -> 0x0059.
    const Case cases[] = {
        {"near receive power", {"near", "rx", "-20.5"}, true, 0x39, 104, 2, {0x00, 0x59}},
        {"far temperature 50 C", {"far", "temp", "50"}, true, 0x59, 96, 2, {0x32, 0x00}},
        {"far serial",
         {"far", "serial", "SO99"},
         true,
         0x58,
         68,
         6,
         {'S', 'O', '9', '9', ' ', ' '}},
        {"a side that is none", {"middle", "rx", "-3"}, false, 0x39, 104, 2, {}},
        {"not a number", {"near", "rx", "low"}, false, 0x39, 104, 2, {}},
        {"no such field", {"near", "colour", "red"}, false, 0x39, 104, 2, {}},
    };
    // Each case gets a fresh board, so one case's write cannot show in the next. Success is judged
    // by applySfpControl returning an empty result.
    for (const Case& c : cases) {
        auto board = makeBoard(BoardType::Kte507);
        const auto before = readBytes(*board, c.page, c.reg, c.count);
        EXPECT_EQ(applySfpControl(*board, c.args).empty(), c.ok) << c.name;
        const auto after = readBytes(*board, c.page, c.reg, c.count);
        EXPECT_EQ(after, c.expected.empty() ? before : c.expected) << c.name;
    }
    // A board of another type must refuse the same command, returning a non-empty result.
    auto converter = makeBoard(BoardType::Xfp507);
    EXPECT_FALSE(applySfpControl(*converter, {"near", "rx", "-3"}).empty())
        << "only the 507-KTE has these SFPs";
}
