#pragma once

#include <array>

#include "board.h"
#include "fibrelink.h"
#include "ktecards.h"
#include "stacktext.h"

namespace sim {

// The 507-KTE chassis pair: a console (near) and a remote (far) board
// joined by fibre, each with two expansion slots of four card positions.
// The far end's pages are the near end's plus 0x20, except the expansion
// settings pages (0x3B/0x3C near, 0x73/0x74 far).
class Board507Kte : public Board {
public:
    static constexpr const char* StartCommand = "EZWBB_XCZLSGFVTTN_AXCSW";
    static constexpr const char* Prompt = "Model507>";

    struct EndPages {
        int sfpA0, sfpA2;
        int eeprom6;  // configuration
        int eeprom7;  // identification
        int fpgaStatus, fpgaControl, phy;
        std::array<int, 4> dxStatus;      // low-speed slot
        std::array<int, 4> cardStatus;    // medium-speed slot, EX and VDX
        std::array<int, 4> cardSettings;  // medium-speed slot
        std::array<int, 2> expansionSettings;
    };
    static const EndPages& pages(StackText::Side side);

    // ---- FPGA status (0x42 / 0x62), read-only ----
    static constexpr int RegFpgaId = 0x00;
    static constexpr int RegFpgaRevision = 0x02;
    static constexpr std::uint8_t FpgaRevision = 0xA5;
    static constexpr int RegVideoStatus = 0x07;
    static constexpr int RegCrcErrors = 0x10;  // 32 bits, low byte first
    // RegLinkStatus 0x06 and RegLinkLosses 0x14: see FibreLink.

    // ---- FPGA control (0x43 / 0x63) ----
    static constexpr int RegSettingsValid = 0x01;
    static constexpr int RegUnlock = 0x06;
    static constexpr int RegResetOwnStatistics = 0x07;    // bit 0
    static constexpr int RegResetOtherStatistics = 0x87;  // bit 0: the other end's

    // ---- settings locks ----
    // One-byte unlock codes. The hardware's register documentation is not
    // available, so these are this project's own values; the pages use the
    // same ones (html/scripts/settings-write.js, whose tests compare them).
    static constexpr std::uint8_t UnlockCodeBoard = 0xB5;  // board, EX and VDX cards
    static constexpr std::uint8_t UnlockCodeDx = 0xD3;     // DX cards
    // FPGA revisions before A5 have no settings locks at all.
    static constexpr std::uint8_t FirstLockingRevision = 0xA5;
    // The board lock: the console end's FPGA control register 0x06. It
    // guards the configuration and identification EEPROMs of both ends
    // and the expansion settings pages, not the FPGA control pages, which
    // carry the lock itself, the settings-valid flag and the statistics
    // resets (written without unlocking).
    static PageLock boardLock();

    // ---- configuration EEPROM (0x40 / 0x60) ----
    static constexpr int RegConfigEnd = 0x01;  // bit 0: 0 console, 1 remote
    static constexpr int RegLinkAlarmDelay = 0x08;  // ms, 16 bits, low byte first
    static constexpr int RegNearNotAx = 0x0E;  // bit n-1 set: LS card n is not an AX
    static constexpr int RegFarNotAx = 0x0F;

    // ---- expansion cards: see KteCards ----
    static constexpr int RegCardPresent = KteCards::RegCardPresent;
    static constexpr int RegPartCode = KteCards::RegPartCode;
    static constexpr int RegCardConfig = KteCards::RegCardConfig;
    static constexpr int RegCardErrors = KteCards::RegCardErrors;
    static constexpr int CardSettingsBytes = KteCards::CardSettingsBytes;

    Board507Kte(const StackText& stack, SfpCalibration nearCalibration,
                SfpCalibration farCalibration);

    std::string model() const override { return "507-KTE"; }
    std::string successPrompt() const override { return Prompt; }
    std::string failurePrompt() const override { return Prompt; }
    void setLinkUp(bool up) override;

    const StackText& stack() const { return stack_; }

    // For the control channel: one end's SFP module as it is, and changed
    // (its live values or its identification; see FibreLink::setSfp).
    const SfpProfile& sfp(StackText::Side side) const;
    void setSfp(StackText::Side side, const SfpProfile& profile);

protected:
    std::optional<Reply> executeOwn(const CommandLine& command) override;
    std::string identification() const override;
    bool farPage(int page) const override { return page >= 0x58; }
    void afterWrite(int page, int first, int count) override;
    bool lockEnforced(const PageLock& lock) const override;

private:
    void buildEnd(StackText::Side side);
    void protectBoardSettings();
    void followSfpControl(int page, int first, int count);
    void resetStatistics(int page, int reg);

    StackText stack_;
    FibreLink link_;
    KteCards cards_;
};

}  // namespace sim
