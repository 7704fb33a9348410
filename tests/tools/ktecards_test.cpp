// The 507-KTE expansion cards as the host sees them over the serial
// commands: the settings locks, status that follows the settings of both
// ends, and the statistics resets.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "boardfactory.h"
#include "hexline.h"

using namespace sim;

namespace {

// Near MS1 EX, MS2 VDX, LS1 and LS2 DX; the far end the same.
constexpr const char* Stack = "1200330012003300";

std::unique_ptr<Board> makeKte(const char* stack = Stack) {
    BoardConfig config;
    config.stack = *StackText::parse(stack);
    return createBoard(config);
}

bool run(Board& board, const std::string& line) {
    return board.execute(line).ok;
}

int reg(Board& board, int page, int r) {
    char command[32];
    std::snprintf(command, sizeof command, "v %02X %02X 0001", page, r);
    const Reply reply = board.execute(command);
    EXPECT_TRUE(reply.ok) << command;
    const auto bytes = simtest::bytesOf(reply.data);
    return bytes && bytes->size() == 1 ? (*bytes)[0] : -1;
}

std::uint32_t le32(Board& board, int page, int r) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint32_t>(reg(board, page, r + i));
    return v;
}

}  // namespace

// ---- locks ----

struct LockCase {
    const char* name;
    int page;          // the card page that holds the settings and the lock
    int settingsReg;   // a settings register on it
    const char* code;  // its unlock code
    const char* otherCode;
};

class CardLock : public ::testing::TestWithParam<LockCase> {};

TEST_P(CardLock, SettingsNeedTheCardsOwnCode) {
    const LockCase& c = GetParam();
    auto board = makeKte();
    char write[32], unlock[32], wrongUnlock[32], lock[32];
    std::snprintf(write, sizeof write, "w %02X 01 00 %02X", c.page, c.settingsReg);
    std::snprintf(unlock, sizeof unlock, "w %02X 01 %s 06", c.page, c.code);
    std::snprintf(wrongUnlock, sizeof wrongUnlock, "w %02X 01 %s 06", c.page, c.otherCode);
    std::snprintf(lock, sizeof lock, "w %02X 01 00 06", c.page);
    const int before = reg(*board, c.page, c.settingsReg);
    ASSERT_NE(before, 0) << "the write must be visible";

    EXPECT_FALSE(run(*board, write)) << "locked from the start";
    EXPECT_TRUE(run(*board, wrongUnlock)) << "the lock register always takes a write";
    EXPECT_FALSE(run(*board, write)) << "the other kind's code does not open it";
    EXPECT_EQ(reg(*board, c.page, c.settingsReg), before);

    EXPECT_TRUE(run(*board, unlock));
    EXPECT_TRUE(run(*board, write));
    EXPECT_EQ(reg(*board, c.page, c.settingsReg), 0);

    EXPECT_TRUE(run(*board, lock));
    std::snprintf(write, sizeof write, "w %02X 01 01 %02X", c.page, c.settingsReg);
    EXPECT_FALSE(run(*board, write)) << "locked again after 00";
}

INSTANTIATE_TEST_SUITE_P(
    Table, CardLock,
    ::testing::Values(LockCase{"NearEx", 0x4B, 0x00, "B5", "D3"},
                      LockCase{"FarVdx", 0x6D, 0x00, "B5", "D3"},
                      // A DX keeps its settings on its only page, from 0x80.
                      LockCase{"NearDx", 0x46, 0x80, "D3", "B5"},
                      LockCase{"FarDxLastChannel", 0x67, 0x88, "D3", "B5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CardLock, DxStatusHalfAndAbsentCardsRefuseWrites) {
    auto board = makeKte();
    ASSERT_TRUE(run(*board, "w 46 01 D3 06"));
    EXPECT_FALSE(run(*board, "w 46 01 00 0B")) << "contact inputs are read-only";
    EXPECT_FALSE(run(*board, "w 46 01 00 E4")) << "past the 100 settings bytes";
    EXPECT_TRUE(run(*board, "x 46 03 E1 01,02,03.")) << "the last settings bytes";
    EXPECT_FALSE(run(*board, "w 48 01 D3 06")) << "no card at LS3";
    EXPECT_FALSE(run(*board, "w 4F 01 B5 06")) << "no card at MS3";
}

TEST(CardLock, StatisticsResetNeedsNoUnlock) {
    auto board = makeKte();
    ASSERT_NE(le32(*board, 0x4A, 0x14), 0u);
    ASSERT_TRUE(run(*board, "w 4B 01 01 07"));
    EXPECT_EQ(le32(*board, 0x4A, 0x10), 0u) << "CRC errors";
    EXPECT_EQ(le32(*board, 0x4A, 0x14), 0u) << "frames in";
    EXPECT_EQ(le32(*board, 0x4A, 0x18), 0u) << "frames out";
    EXPECT_EQ(le32(*board, 0x4A, 0x1C), 0u) << "frames dropped";
    EXPECT_NE(le32(*board, 0x6A, 0x14), 0u) << "the far EX keeps its count";

    ASSERT_TRUE(run(*board, "w 4D 01 01 87"));
    EXPECT_EQ(le32(*board, 0x6C, 0x14), 0u) << "far VDX lock losses";
    EXPECT_NE(le32(*board, 0x4C, 0x14), 0u) << "near VDX keeps its lock losses";
}

// ---- status following the settings ----

struct FollowCase {
    const char* name;
    const char* stack;
    std::vector<std::string> writes;  // unlocked first by the test's lines
    int page;
    int reg;
    int expected;
};

class CardStatus : public ::testing::TestWithParam<FollowCase> {};

TEST_P(CardStatus, FollowsTheSettingsOfBothEnds) {
    const FollowCase& c = GetParam();
    auto board = makeKte(c.stack);
    for (const std::string& line : c.writes) ASSERT_TRUE(run(*board, line)) << line;
    EXPECT_EQ(reg(*board, c.page, c.reg), c.expected)
        << "page " << std::hex << c.page << " register " << c.reg;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CardStatus,
    ::testing::Values(
        // EX: copper and far port up, 1000 full duplex on auto.
        FollowCase{"ExAtStart", Stack, {}, 0x4A, 0x0A, 0x03},
        FollowCase{"ExAutoSpeed", Stack, {}, 0x4A, 0x0B, 0x12},
        FollowCase{"ExForced100Half", Stack, {"w 4B 01 B5 06", "w 4B 01 03 01"}, 0x4A, 0x0B, 0x01},
        // The far port off: the near card sees it down and, with link
        // pass-through on, drops its own copper link too.
        FollowCase{"ExFarDisabled", Stack, {"w 6B 01 B5 06", "w 6B 01 00 00"}, 0x4A, 0x0A, 0x00},
        FollowCase{"ExFarDisabledNoPass",
                   Stack,
                   {"w 6B 01 B5 06", "w 6B 01 00 00", "w 4B 01 B5 06", "w 4B 01 00 03"},
                   0x4A,
                   0x0A,
                   0x01},
        FollowCase{"ExWithoutFarCard", "1000000000000000", {}, 0x4A, 0x0A, 0x00},
        // VDX: channels 1-3 have sources; a channel locks only when both
        // ends pass it.
        FollowCase{"VdxAtStart", Stack, {}, 0x4C, 0x0A, 0x07},
        FollowCase{"VdxFarChannel2Off", Stack, {"w 6D 01 B5 06", "w 6D 01 0D 00"}, 0x4C, 0x0A, 0x05},
        FollowCase{"VdxNtscForced", Stack, {"w 4D 01 B5 06", "w 4D 01 02 01"}, 0x4C, 0x0C, 0x02},
        FollowCase{"VdxAutoPal", Stack, {}, 0x6C, 0x0D, 0x01},
        FollowCase{"VdxNoSourceOn4", Stack, {}, 0x4C, 0x0F, 0x00},
        // DX: both serial channels pass data; off at one end stops it at both.
        FollowCase{"DxAtStart", Stack, {}, 0x47, 0x0A, 0x03},
        FollowCase{"DxFarSerial2Off", Stack, {"w 67 01 D3 06", "w 67 01 00 88"}, 0x47, 0x0A, 0x01},
        // The relays follow the other end's contacts, as that end reads them.
        FollowCase{"DxRelaysFollowFarInputs", Stack, {}, 0x46, 0x0C, 0x02},
        FollowCase{"DxRelaysFollowNearInputs", Stack, {}, 0x66, 0x0C, 0x05},
        FollowCase{"DxFarInverts", Stack, {"w 66 01 D3 06", "w 66 01 0F 90"}, 0x46, 0x0C, 0x0D},
        FollowCase{"DxFailSafeWithoutFarCard",
                   "0000300000000000",
                   {"w 46 01 D3 06", "w 46 01 09 91"},
                   0x46,
                   0x0C,
                   0x09}),
    [](const auto& info) { return std::string(info.param.name); });

// Every register the card pages decode holds a plausible value from the
// start: the counters count, the temperatures are room-like, the far end
// is set up as the far end.
TEST(CardStatus, StartValuesArePlausible) {
    auto board = makeKte();
    for (int page : {0x4A, 0x4C, 0x46, 0x47, 0x6A, 0x6C, 0x66, 0x67}) {
        EXPECT_EQ(reg(*board, page, 0x00), 1) << std::hex << page;
        const int t = reg(*board, page, 0x04);
        EXPECT_GE(t, 20) << std::hex << page;
        EXPECT_LE(t, 60) << std::hex << page;
        EXPECT_EQ(reg(*board, page, 0x02), 0x12) << "firmware 1.2";
    }
    EXPECT_GT(le32(*board, 0x4A, 0x14), 1000u) << "EX frames in";
    EXPECT_GT(le32(*board, 0x46, 0x14), 1000u) << "DX characters in";
    EXPECT_EQ(reg(*board, 0x47, 0x83), 0x01) << "DX serial 1 8N1";
    EXPECT_EQ(reg(*board, 0x47, 0x8B), 0x09) << "DX serial 2 8E1";
    EXPECT_EQ(reg(*board, 0x4B, 0x04) | reg(*board, 0x4B, 0x05) << 8, 1518) << "EX frame size";
}
