// Settings locks: which pages refuse serial writes until unlocked, and how
// the lock register opens and closes them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board507kte.h"
#include "boardfactory.h"
#include "pagelocks.h"

using namespace sim;

namespace {

const std::string Unlock = "w 43 01 B5 06";
const std::string Lock = "w 43 01 00 06";

std::unique_ptr<Board> kte() {
    BoardConfig config;
    config.type = BoardType::Kte507;
    config.stack = *StackText::parse(StackText::Default);
    return createBoard(config);
}

struct LockCase {
    const char* name;
    std::vector<std::string> before;
    std::string write;
    bool ok;
};

std::ostream& operator<<(std::ostream& os, const LockCase& c) {
    return os << c.name;
}

class BoardLock : public ::testing::TestWithParam<LockCase> {};

TEST_P(BoardLock, Write) {
    const LockCase& c = GetParam();
    auto board = kte();
    for (const auto& line : c.before)
        ASSERT_TRUE(board->execute(line).ok) << "setting up with '" << line << "'";
    EXPECT_EQ(board->execute(c.write).ok, c.ok) << "'" << c.write << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoardLock,
    ::testing::Values(
        // Guarded pages of both ends, locked from power-up.
        LockCase{"NearConfigLocked", {}, "w 40 01 07 04", false},
        LockCase{"FarConfigLocked", {}, "w 60 01 07 04", false},
        LockCase{"NearIdentLocked", {}, "w 41 01 03 20", false},
        LockCase{"FarIdentLocked", {}, "w 61 01 03 20", false},
        LockCase{"ExpansionSettingsMsLocked", {}, "w 3B 01 01 00", false},
        LockCase{"ExpansionSettingsLsFarLocked", {}, "w 74 01 01 00", false},
        LockCase{"BlockWriteLocked", {}, "x 40 02 08 F4,01.", false},
        // The unlock code opens all of them.
        LockCase{"NearConfigUnlocked", {Unlock}, "w 40 01 07 04", true},
        LockCase{"FarConfigUnlocked", {Unlock}, "w 60 01 07 04", true},
        LockCase{"ExpansionSettingsUnlocked", {Unlock}, "w 73 01 01 00", true},
        LockCase{"BlockWriteUnlocked", {Unlock}, "x 40 02 08 F4,01.", true},
        LockCase{"UnlockStaysOpen", {Unlock, "w 40 01 07 04"}, "w 40 01 06 04", true},
        // Another code, or 0x00, leaves or makes it locked.
        LockCase{"WrongCode", {"w 43 01 B4 06"}, "w 40 01 07 04", false},
        LockCase{"DxCodeIsNotTheBoardCode", {"w 43 01 D3 06"}, "w 40 01 07 04", false},
        LockCase{"LockedAgain", {Unlock, Lock}, "w 40 01 07 04", false},
        LockCase{"FarControlRegisterIsNoLock", {"w 63 01 B5 06"}, "w 60 01 07 04", false},
        // The control page itself stays open: the settings-valid flag and the
        // statistics resets are written without unlocking.
        LockCase{"SettingsValidWithoutUnlock", {}, "w 43 01 01 01", true},
        LockCase{"StatisticsResetWithoutUnlock", {}, "w 43 01 01 07", true},
        LockCase{"FarStatisticsResetWithoutUnlock", {}, "w 43 01 01 87", true},
        // SFP user areas are not board settings.
        LockCase{"SfpSoftControlOpen", {}, "w 39 01 40 6E", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardLock, RefusedWriteChangesNothing) {
    auto board = kte();
    const std::uint8_t before = board->registers().get(0x40, 0x04);
    EXPECT_FALSE(board->execute("w 40 01 3C 04").ok);
    EXPECT_EQ(board->registers().get(0x40, 0x04), before);
}

TEST(BoardLock, OlderFpgaRevisionHasNoLock) {
    auto board = kte();
    board->registers().set(0x42, Board507Kte::RegFpgaRevision, 0xA4);
    EXPECT_TRUE(board->execute("w 40 01 07 04").ok);
    board->registers().set(0x42, Board507Kte::RegFpgaRevision, 0xA5);
    EXPECT_FALSE(board->execute("w 40 01 06 04").ok);
}

// The generic table, as a card page uses it: the lock register on the page
// itself and the named registers stay writable.
TEST(PageLocks, OpenRegistersAndOwnLockRegister) {
    PageLocks locks;
    locks.protect(0x4B, {0x4B, 0x06, 0xB5}, {0x07, 0x87});
    struct Case {
        int first, count;
        bool needs;
    };
    const Case cases[] = {
        {0x06, 1, false},  // the lock register itself
        {0x07, 1, false},  // statistics reset
        {0x87, 1, false},
        {0x00, 1, true},
        {0x06, 2, false},  // 06 and 07, both open
        {0x05, 2, true},   // 05 is guarded
        {0x3B, 1, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(locks.needsLock(0x4B, c.first, c.count), c.needs)
            << "first " << std::hex << c.first << " count " << c.count;
    EXPECT_FALSE(locks.needsLock(0x4D, 0x00, 1)) << "unprotected page";

    RegisterSpace space;
    const PageLock& lock = *locks.lockOf(0x4B);
    EXPECT_FALSE(PageLocks::isOpen(space, lock));
    space.set(0x4B, 0x06, 0xB5);
    EXPECT_TRUE(PageLocks::isOpen(space, lock));
}

}  // namespace
