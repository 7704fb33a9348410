#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "registerspace.h"
#include "stacktext.h"

namespace sim {

// The expansion cards of a 507-KTE pair: EX (Ethernet) and VDX (video) in
// the medium-speed slot, DX (serial and contact channels) in the
// low-speed slot, on both ends. Builds their registers from the stack text
// and keeps each card's status in step with its settings.
//
// Where the settings live:
//   EX, VDX  their own settings page (0x4B, 0x4D, 0x4F, 0x51; far +0x20),
//            60 bytes from 0x00. Register 0x06 there is the page's lock,
//            0x07 and 0x87 the statistics resets of this end's card and of
//            the other end's card at the same position.
//   DX       a DX card has one page only (0x46-0x49; far +0x20): status in
//            the lower half, the 100 settings bytes at 0x80-0xE3. Register
//            0x06 of that page is the lock of the settings half.
// A settings page is locked until its unlock code is written to register
// 0x06; writing anything else there (the pages write 0x00) locks it again.
class KteCards {
public:
    using Side = StackText::Side;
    using Slot = StackText::Slot;
    using Card = StackText::Card;

    struct EndPages {
        std::array<int, 4> dxStatus;      // low-speed slot, status and settings
        std::array<int, 4> cardStatus;    // medium-speed slot, EX and VDX
        std::array<int, 4> cardSettings;  // medium-speed slot
    };

    // ---- every card status page (read-only but for the DX lock) ----
    static constexpr int RegCardPresent = 0x00;
    static constexpr int RegPartCode = 0x01;
    static constexpr int RegFirmware = 0x02;     // major in the high nibble
    static constexpr int RegHardware = 0x03;     // board revision number
    static constexpr int RegTemperature = 0x04;  // signed, whole degrees C
    static constexpr int RegCardConfig = 0x09;   // bit 0: EX/VDX remote, DX console
    static constexpr int RegCardErrors = 0x10;   // 32 bits, low byte first

    // ---- locks and statistics resets ----
    static constexpr int RegUnlock = 0x06;
    // The unlock codes are the board's (Board507Kte::UnlockCodeBoard for EX
    // and VDX, UnlockCodeDx for DX), kept in one place with the pages'.
    static constexpr int RegResetOwnStatistics = 0x07;       // bit 0
    static constexpr int RegResetOtherStatistics = 0x87;     // bit 0

    static constexpr int CardSettingsBytes = 60;
    static constexpr int DxSettingsFirst = 0x80;
    static constexpr int DxSettingsBytes = 100;

    // ---- EX status ----
    static constexpr int RegExLink = 0x0A;   // bit 0 copper port up, bit 1 far port up
    static constexpr int RegExSpeed = 0x0B;  // bits 1-0: 10/100/1000, bit 4 full duplex
    static constexpr int RegExFramesIn = 0x14;
    static constexpr int RegExFramesOut = 0x18;
    static constexpr int RegExFramesDropped = 0x1C;
    // ---- EX settings ----
    static constexpr int RegExEnable = 0x00;      // bit 0
    static constexpr int RegExSpeedMode = 0x01;   // 0 auto, 1-5 see speedOf
    static constexpr int RegExFlowControl = 0x02; // bit 0
    static constexpr int RegExLinkPass = 0x03;    // bit 0: drop copper when far is down
    static constexpr int RegExMaxFrame = 0x04;    // 16 bits, low byte first
    static constexpr int RegExVlan = 0x08;        // 16 bits, low byte first; 0 untagged
    static constexpr int RegExPriority = 0x0A;    // 0-7

    // ---- VDX status ----
    static constexpr int RegVdxLocked = 0x0A;    // bit n: channel n+1 locked
    static constexpr int RegVdxStandard = 0x0C;  // 0x0C-0x0F: 0 none, 1 PAL, 2 NTSC
    static constexpr int RegVdxLockLosses = 0x14;
    // ---- VDX settings ----
    static constexpr int RegVdxEnable = 0x00;     // bits 0-3
    static constexpr int RegVdxStandardSet = 0x01; // 0 auto, 1 PAL, 2 NTSC
    static constexpr int RegVdxDirection = 0x02;  // bit n set: far to near
    static constexpr int RegVdxGain = 0x08;       // 0x08-0x0B signed, 0.1 dB

    // ---- DX status ----
    static constexpr int RegDxSerialActive = 0x0A;  // bits 0-1
    static constexpr int RegDxInputs = 0x0B;        // bits 0-3: contact closed
    static constexpr int RegDxOutputs = 0x0C;       // bits 0-3: relay energised
    static constexpr int RegDxCharsIn = 0x14;       // 0x14 channel 1, 0x18 channel 2
    // ---- DX settings (offsets from the start of a serial channel block) ----
    static constexpr int RegDxSerial1 = 0x80;
    static constexpr int RegDxSerial2 = 0x88;
    static constexpr int DxSerEnable = 0;      // bit 0
    static constexpr int DxSerInterface = 1;   // 0 RS-232, 1 RS-422, 2 RS-485 2-wire, 3 4-wire
    static constexpr int DxSerBaud = 2;        // 0-7: 1200 to 115200
    static constexpr int DxSerFormat = 3;      // bit 0 8 data bits, bits 3-2 parity, bit 4 2 stop
    static constexpr int DxSerTurnaround = 4;  // 16 bits, low byte first, ms
    static constexpr int RegDxInputInvert = 0x90;
    static constexpr int RegDxFailSafe = 0x91;
    static constexpr int RegDxDebounce = 0x92;  // ms

    KteCards(const StackText& stack, EndPages nearPages, EndPages farPages);

    void build(RegisterSpace& r) const;

    // The card pages that refuse settings writes until unlocked: the lock
    // is register 0x06 of the same page, which stays writable, as do the
    // statistics resets where the page has them.
    struct SettingsLock {
        int page;
        std::uint8_t code;
        bool statisticsResets;
    };
    [[nodiscard]] std::vector<SettingsLock> settingsLocks() const;

    // After a serial write: resets and status that follows the settings.
    // True when the page belongs to a card.
    bool afterWrite(RegisterSpace& r, int page, int first, int count) const;

private:
    struct Position {
        Side side;
        Slot slot;
        int index;  // 0-3
    };
    bool locate(int page, Position* where, bool* settingsPage) const;
    const EndPages& pages(Side side) const { return side == Side::Near ? near_ : far_; }
    Card card(const Position& p) const;

    void buildMediumSpeed(RegisterSpace& r, Side side, int index, Card card) const;
    void buildDx(RegisterSpace& r, Side side, int index) const;
    void updateStatus(RegisterSpace& r, const Position& p) const;
    void resetStatistics(RegisterSpace& r, const Position& p, int reg) const;

    StackText stack_;
    EndPages near_;
    EndPages far_;
};

}  // namespace sim
