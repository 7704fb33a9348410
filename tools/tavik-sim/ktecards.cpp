/*
 * Builds and maintains the register pages of every expansion card on both ends, using the stack
 * text to decide which card sits at each slot and position. build writes each fitted card's
 * header, counters and default settings, then, in a second pass, derives each card's status from
 * its own settings and those of the same card at the other end. afterWrite maps a written page
 * back to a card position through locate, applies any statistics resets, and refreshes the status
 * of both ends' cards at that position. settingsLocks lists the settings pages with their unlock
 * codes. Positions count from 0 while the stack text numbers cards from 1.
 */
#include "ktecards.h"

#include "board507kte.h"

namespace sim {

namespace {

using Side = StackText::Side;
using Slot = StackText::Slot;
using Card = StackText::Card;

Side otherSide(Side side) {
    return side == Side::Near ? Side::Far : Side::Near;
}

// EX speed modes: 0 auto (negotiates 1000 full), 1 10 half, 2 10 full,
// 3 100 half, 4 100 full, 5 1000 full. Status: bits 1-0 speed, bit 4 full.
std::uint8_t exSpeedStatus(std::uint8_t mode) {
    // Status for a speed mode, bits 1-0 being 0 for 10, 1 for 100 and 2 for 1000: mode 4 gives
    // 0x11 (100, full duplex); modes 0 and 5, and any value outside 0-5, fall to 0x12 (1000,
    // full).
    switch (mode) {
        case 1:
            return 0x00;
        case 2:
            return 0x10;
        case 3:
            return 0x01;
        case 4:
            return 0x11;
        default:
            return 0x12;
    }
}

// VDX channels 1-3 have a camera attached at the source end; 4 has none.
constexpr std::uint8_t VideoSources = 0x07;

// Contact inputs as wired on each end.
constexpr std::uint8_t NearContacts = 0x05;
// The near DX's relays follow the far end's inputs and the other way round, so with no inversion
// the near relays show 0x02 and the far ones 0x05.
constexpr std::uint8_t FarContacts = 0x02;

}  // namespace

KteCards::KteCards(const StackText& stack, EndPages nearPages, EndPages farPages)
    : stack_(stack), near_(nearPages), far_(farPages) {}

KteCards::Card KteCards::card(const Position& p) const {
    return stack_.card(p.side, p.slot, p.index + 1);
}

// Scans the near pages, then the far ones, positions 0-3; a DX page counts as a settings page
// because its settings half lives there. The first match decides: *where is filled in even when no
// card is fitted there, but then the result is false. A page matching nothing also gives false.
bool KteCards::locate(int page, Position* where, bool* settingsPage) const {
    for (Side side : {Side::Near, Side::Far}) {
        const EndPages& p = pages(side);
        for (int i = 0; i < 4; ++i) {
            const auto u = static_cast<std::size_t>(i);
            if (page == p.cardStatus[u] || page == p.cardSettings[u]) {
                *where = {side, Slot::MediumSpeed, i};
                *settingsPage = page == p.cardSettings[u];
            } else if (page == p.dxStatus[u]) {
                *where = {side, Slot::LowSpeed, i};
                *settingsPage = true;
            } else {
                continue;
            }
            return card(*where) != Card::None;
        }
    }
    return false;
}

// One entry per fitted card. EX and VDX settings pages take the board's code and keep their
// statistics resets open; DX pages take the DX code and have no resets. A near EX at position 0
// and a near DX at position 1 give two entries.
std::vector<KteCards::SettingsLock> KteCards::settingsLocks() const {
    std::vector<SettingsLock> locks;
    for (Side side : {Side::Near, Side::Far}) {
        for (int i = 0; i < 4; ++i) {
            const auto u = static_cast<std::size_t>(i);
            if (stack_.card(side, Slot::MediumSpeed, i + 1) != Card::None)
                locks.push_back({pages(side).cardSettings[u], Board507Kte::UnlockCodeBoard, true});
            if (stack_.card(side, Slot::LowSpeed, i + 1) != Card::None)
                locks.push_back({pages(side).dxStatus[u], Board507Kte::UnlockCodeDx, false});
        }
    }
    return locks;
}

// ---- building ----

void KteCards::build(RegisterSpace& r) const {
    // First pass: headers, counters and settings of every fitted card.
    for (Side side : {Side::Near, Side::Far}) {
        for (int i = 0; i < 4; ++i) {
            const Card medium = stack_.card(side, Slot::MediumSpeed, i + 1);
            if (medium != Card::None) buildMediumSpeed(r, side, i, medium);
            if (stack_.card(side, Slot::LowSpeed, i + 1) != Card::None) buildDx(r, side, i);
        }
    }
    // Status bits depend on both ends' settings, so only now.
    for (Side side : {Side::Near, Side::Far}) {
        for (Slot slot : {Slot::MediumSpeed, Slot::LowSpeed}) {
            for (int i = 0; i < 4; ++i) {
                const Position p{side, slot, i};
                if (card(p) != Card::None) updateStatus(r, p);
            }
        }
    }
}

namespace {

// Every card gets the same firmware, hardware and error values; only the temperature and config
// bit 0 depend on the end. A near DX gets 0x01 in the config register, a near EX or VDX 0x00, and
// the far end is the reverse.
void fillHeader(RegisterSpace& r, int page, Card card, bool far) {
    r.set(page, KteCards::RegCardPresent, 0x01);
    r.set(page, KteCards::RegPartCode, static_cast<std::uint8_t>(StackText::partCode(card)));
    r.set(page, KteCards::RegFirmware, 0x12);
    r.set(page, KteCards::RegHardware, 0x02);
    r.set(page, KteCards::RegTemperature, far ? 38 : 41);
    // EX and VDX set bit 0 on the remote end, DX on the console end.
    const bool bit0 = card == Card::DX ? !far : far;
    r.set(page, KteCards::RegCardConfig, bit0 ? 0x01 : 0x00);
    r.setLe32(page, KteCards::RegCardErrors, 2);
}

}  // namespace

// Any card other than EX takes the VDX branch; build calls this only for fitted cards. The EX
// defaults enable the port with link pass-through on, so its copper port comes up only when the
// far EX is enabled too.
void KteCards::buildMediumSpeed(RegisterSpace& r, Side side, int index, Card card) const {
    const bool far = side == Side::Far;
    const auto u = static_cast<std::size_t>(index);
    const int status = pages(side).cardStatus[u];
    const int settings = pages(side).cardSettings[u];
    fillHeader(r, status, card, far);

    if (card == Card::EX) {
        r.setLe32(status, RegExFramesIn, far ? 1790034 : 1843211);
        r.setLe32(status, RegExFramesOut, far ? 1843198 : 1790021);
        r.setLe32(status, RegExFramesDropped, far ? 9 : 14);
        r.set(settings, RegExEnable, 0x01);
        r.set(settings, RegExSpeedMode, 0x00);
        r.set(settings, RegExFlowControl, 0x01);
        r.set(settings, RegExLinkPass, 0x01);
        r.setLe16(settings, RegExMaxFrame, 1518);
        r.setLe16(settings, RegExVlan, 0);
        r.set(settings, RegExPriority, 0);
    } else {
        r.setLe32(status, RegVdxLockLosses, 1);
        r.set(settings, RegVdxEnable, 0x0F);
        r.set(settings, RegVdxStandardSet, 0x00);
        r.set(settings, RegVdxDirection, 0x00);
        r.setBytes(settings, RegVdxGain, {0x00, 0x00, 0x0F, 0xFB});  // +1.5 dB, -0.5 dB
    }
    r.set(settings, RegUnlock, 0x00);
    // The whole 60-byte settings range, which holds the lock at 0x06 and the own-end reset at
    // 0x07, is writable; the other-end reset at 0x87 lies beyond it and is opened separately.
    r.setWritable(settings, 0x00, CardSettingsBytes);
    r.setWritable(settings, RegResetOtherStatistics, 1);
}

void KteCards::buildDx(RegisterSpace& r, Side side, int index) const {
    const bool far = side == Side::Far;
    // The single page carries both the status half and the settings half.
    const int page = pages(side).dxStatus[static_cast<std::size_t>(index)];
    fillHeader(r, page, Card::DX, far);
    r.set(page, RegDxInputs, far ? FarContacts : NearContacts);
    r.setLe32(page, RegDxCharsIn, far ? 51877 : 48213);
    // The second character counter, for channel 2, is four bytes after the first.
    r.setLe32(page, RegDxCharsIn + 4, far ? 998 : 1022);

    // Channel 1: RS-232 at 9600 8N1; channel 2: RS-485 two-wire at 19200
    // 8E1 with a 5 ms turnaround.
    r.setBytes(page, RegDxSerial1, {0x01, 0x00, 0x03, 0x01, 0x00, 0x00});
    r.setBytes(page, RegDxSerial2, {0x01, 0x02, 0x04, 0x09, 0x05, 0x00});
    r.set(page, RegDxInputInvert, 0x00);
    r.set(page, RegDxFailSafe, 0x00);
    r.set(page, RegDxDebounce, 10);

    r.set(page, RegUnlock, 0x00);
    // Only the lock register and the settings half are writable; the status half stays read-only.
    r.setWritable(page, RegUnlock, 1);
    r.setWritable(page, DxSettingsFirst, DxSettingsBytes);
}

// ---- status that follows the settings ----

void KteCards::updateStatus(RegisterSpace& r, const Position& p) const {
    const auto u = static_cast<std::size_t>(p.index);
    const Position other{otherSide(p.side), p.slot, p.index};
    const Card own = card(p);
    // The other end counts only when it holds the same kind of card at the same slot and position.
    const bool twin = card(other) == own;

    if (own == Card::EX) {
        const int status = pages(p.side).cardStatus[u];
        const int settings = pages(p.side).cardSettings[u];
        const int otherSettings = pages(other.side).cardSettings[u];
        // Example: both ends enabled with pass-through on gives link 0x03 and the mode's speed;
        // with the far end disabled, farUp is false, the copper port drops, and both link and
        // speed read 0.
        const bool enabled = r.get(settings, RegExEnable) & 0x01;
        const bool farUp = twin && (r.get(otherSettings, RegExEnable) & 0x01);
        // Link pass-through drops the copper port while the far port is down.
        const bool passDown = (r.get(settings, RegExLinkPass) & 0x01) && !farUp;
        const bool copperUp = enabled && !passDown;
        r.set(status, RegExLink,
              static_cast<std::uint8_t>((copperUp ? 0x01 : 0) | (farUp ? 0x02 : 0)));
        r.set(status, RegExSpeed, copperUp ? exSpeedStatus(r.get(settings, RegExSpeedMode)) : 0);
    } else if (own == Card::VDX) {
        const int status = pages(p.side).cardStatus[u];
        const int settings = pages(p.side).cardSettings[u];
        // Both ends must pass a channel for it to lock.
        std::uint8_t enabled = r.get(settings, RegVdxEnable) & 0x0F;
        if (twin) enabled &= r.get(pages(other.side).cardSettings[u], RegVdxEnable);
        else enabled = 0;
        const std::uint8_t locked = enabled & VideoSources;
        r.set(status, RegVdxLocked, locked);
        const std::uint8_t wanted = r.get(settings, RegVdxStandardSet);
        for (int ch = 0; ch < 4; ++ch) {
            // A locked channel reports NTSC (2) only when 2 is requested; auto, PAL or any other
            // value reports PAL (1).
            const std::uint8_t standard = (locked >> ch) & 1 ? (wanted == 2 ? 2 : 1) : 0;
            r.set(status, RegVdxStandard + ch, standard);
        }
    } else if (own == Card::DX) {
        const int page = pages(p.side).dxStatus[u];
        const int otherPage = pages(other.side).dxStatus[u];
        std::uint8_t active = 0;
        if (twin) {
            // A serial channel is active only when its enable bit is set on both ends.
            if (r.get(page, RegDxSerial1 + DxSerEnable) & r.get(otherPage, RegDxSerial1) & 0x01)
                active |= 0x01;
            if (r.get(page, RegDxSerial2 + DxSerEnable) & r.get(otherPage, RegDxSerial2) & 0x01)
                active |= 0x02;
        }
        r.set(page, RegDxSerialActive, active);
        // The relays follow the other end's contacts (as that end reads
        // them, inversion applied); with no DX there, the fail-safe state.
        const std::uint8_t outputs =
            twin ? (r.get(otherPage, RegDxInputs) ^ r.get(otherPage, RegDxInputInvert))
                 : r.get(page, RegDxFailSafe);
        r.set(page, RegDxOutputs, outputs & 0x0F);
    }
}

// ---- writes ----

bool KteCards::afterWrite(RegisterSpace& r, int page, int first, int count) const {
    Position p{};
    bool settings = false;
    if (!locate(page, &p, &settings)) return false;
    // Resets act only on medium-speed settings pages and only when the written value has bit 0
    // set; a DX page write at 0x07 resets nothing. The reset register keeps the value that was
    // written.
    for (int reg = first; reg < first + count; ++reg) {
        if (p.slot == Slot::MediumSpeed && settings &&
            (reg == RegResetOwnStatistics || reg == RegResetOtherStatistics) &&
            (r.get(page, reg) & 0x01))
            resetStatistics(r, p, reg);
    }
    // Settings of one end can change the status of both.
    updateStatus(r, p);
    // The write may change the status of the other end too, for example the far-port bit or the
    // locked channels.
    const Position other{otherSide(p.side), p.slot, p.index};
    if (card(other) != Card::None) updateStatus(r, other);
    return true;
}

// 0x07 clears this end's card and 0x87 the card at the same position on the other end; if no card
// is fitted there, nothing changes. Any card that is not EX is cleared as a VDX.
void KteCards::resetStatistics(RegisterSpace& r, const Position& p, int reg) const {
    const Position target{reg == RegResetOwnStatistics ? p.side : otherSide(p.side), p.slot,
                          p.index};
    const Card c = card(target);
    if (c == Card::None) return;
    const int status = pages(target.side).cardStatus[static_cast<std::size_t>(target.index)];
    r.setLe32(status, RegCardErrors, 0);
    if (c == Card::EX) {
        r.setLe32(status, RegExFramesIn, 0);
        r.setLe32(status, RegExFramesOut, 0);
        r.setLe32(status, RegExFramesDropped, 0);
    } else {
        r.setLe32(status, RegVdxLockLosses, 0);
    }
}

}  // namespace sim
