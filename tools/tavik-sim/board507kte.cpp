#include "board507kte.h"

namespace sim {

namespace {

using Side = StackText::Side;
using Slot = StackText::Slot;
using Card = StackText::Card;

const Board507Kte::EndPages NearPages{0x38,
                                      0x39,
                                      0x40,
                                      0x41,
                                      0x42,
                                      0x43,
                                      0x44,
                                      {0x46, 0x47, 0x48, 0x49},
                                      {0x4A, 0x4C, 0x4E, 0x50},
                                      {0x4B, 0x4D, 0x4F, 0x51},
                                      {0x3B, 0x3C}};
const Board507Kte::EndPages FarPages{0x58,
                                     0x59,
                                     0x60,
                                     0x61,
                                     0x62,
                                     0x63,
                                     0x64,
                                     {0x66, 0x67, 0x68, 0x69},
                                     {0x6A, 0x6C, 0x6E, 0x70},
                                     {0x6B, 0x6D, 0x6F, 0x71},
                                     {0x73, 0x74}};

Side otherSide(Side side) {
    return side == Side::Near ? Side::Far : Side::Near;
}

SfpProfile sfpProfile(Side side, SfpCalibration calibration) {
    SfpProfile profile;
    profile.calibration = calibration;
    if (side == Side::Far) {
        // A slightly different module at the far end, so that the two
        // directions of the link show different losses.
        profile.serialNumber = "SO25010002";
        profile.temperatureC = 36.2;
        profile.supplyV = 3.28;
        profile.biasMilliA = 6.4;
        profile.txPowerDbm = -2.8;
        profile.rxPowerDbm = -5.3;
    }
    return profile;
}

FibreLink::End linkEnd(Side side, SfpCalibration calibration) {
    const auto& p = Board507Kte::pages(side);
    return {p.sfpA0, p.sfpA2, p.fpgaStatus, sfpProfile(side, calibration)};
}

KteCards::EndPages cardPages(Side side) {
    const auto& p = Board507Kte::pages(side);
    return {p.dxStatus, p.cardStatus, p.cardSettings};
}

}  // namespace

const Board507Kte::EndPages& Board507Kte::pages(StackText::Side side) {
    return side == Side::Near ? NearPages : FarPages;
}

Board507Kte::Board507Kte(const StackText& stack, SfpCalibration nearCalibration,
                         SfpCalibration farCalibration)
    : stack_(stack),
      link_(linkEnd(Side::Near, nearCalibration), linkEnd(Side::Far, farCalibration)),
      cards_(stack, cardPages(Side::Near), cardPages(Side::Far)) {
    buildEnd(Side::Near);
    buildEnd(Side::Far);
    protectBoardSettings();
    cards_.build(registers());
    for (const KteCards::SettingsLock& l : cards_.settingsLocks()) {
        const PageLock lock{l.page, KteCards::RegUnlock, l.code};
        if (l.statisticsResets)
            protectPage(l.page, lock,
                        {KteCards::RegUnlock, KteCards::RegResetOwnStatistics,
                         KteCards::RegResetOtherStatistics});
        else
            protectPage(l.page, lock, {KteCards::RegUnlock});
    }
    link_.install(registers());
}

void Board507Kte::setLinkUp(bool up) {
    Board::setLinkUp(up);
    link_.setUp(registers(), up);
    // The live bytes came back from the modules' profiles; the TX disable
    // state must still follow what the host asked for.
    for (Side side : {Side::Near, Side::Far}) followSfpControl(pages(side).sfpA2, 110, 1);
}

const SfpProfile& Board507Kte::sfp(StackText::Side side) const {
    return link_.sfp(static_cast<std::size_t>(side));
}

void Board507Kte::setSfp(StackText::Side side, const SfpProfile& profile) {
    link_.setSfp(registers(), static_cast<std::size_t>(side), profile);
    followSfpControl(pages(side).sfpA2, 110, 1);
}

std::optional<Reply> Board507Kte::executeOwn(const CommandLine& command) {
    if (command.verb() == StartCommand && command.argumentCount() == 0)
        return Reply::success(identification());
    // z, t and u belong to the media converters; this board fails them,
    // which is how the pages tell a chassis from a converter.
    return std::nullopt;
}

std::string Board507Kte::identification() const {
    return "507-KTE FPGA A5 STACK " + stack_.text();
}

// ---- register model ----

void Board507Kte::buildEnd(Side side) {
    RegisterSpace& r = registers();
    const EndPages& p = pages(side);
    const bool far = side == Side::Far;

    // Configuration EEPROM: the end's role, video and serial set-up, the
    // AX flags of the low-speed cards (all four "not an AX" on both ends)
    // and a unit name. Registers 0x00-0x45 form the configuration block.
    r.set(p.eeprom6, 0x00, 0x01);  // layout version
    r.set(p.eeprom6, RegConfigEnd, far ? 0x01 : 0x00);
    r.set(p.eeprom6, 0x02, 0x0F);  // video inputs 1-4 enabled
    r.set(p.eeprom6, 0x04, 0x07);  // serial rate code: 115200
    r.set(p.eeprom6, 0x05, 0x01);  // Ethernet auto-negotiation
    r.setLe16(p.eeprom6, RegLinkAlarmDelay, 250);
    r.set(p.eeprom6, RegNearNotAx, 0x0F);
    r.set(p.eeprom6, RegFarNotAx, 0x0F);
    r.setText(p.eeprom6, 0x10, far ? "REMOTE" : "CONSOLE", 16);
    r.setWritable(p.eeprom6, 0x00, RegisterSpace::PageSize);

    // Identification EEPROM.
    r.setText(p.eeprom7, 0x00, "507-KTE", 16);
    r.setText(p.eeprom7, 0x10, far ? "KTE25010043" : "KTE25010042", 16);
    r.set(p.eeprom7, 0x20, 0x03);                     // hardware revision
    r.setBytes(p.eeprom7, 0x21, {0x25, 0x01, 0x10});  // build date, BCD yy mm dd
    r.setWritable(p.eeprom7, 0x00, RegisterSpace::PageSize);

    // FPGA status: identity, revision, video lock bits and counters that
    // are not zero, so that a statistics reset shows.
    r.set(p.fpgaStatus, RegFpgaId, 0x5A);
    r.set(p.fpgaStatus, 0x01, far ? 0x01 : 0x00);
    r.set(p.fpgaStatus, RegFpgaRevision, FpgaRevision);
    r.set(p.fpgaStatus, RegVideoStatus, 0x0F);
    r.setLe32(p.fpgaStatus, RegCrcErrors, far ? 3 : 7);
    r.setLe32(p.fpgaStatus, FibreLink::RegLinkLosses, 1);

    // FPGA control: settings valid, locked.
    r.set(p.fpgaControl, RegSettingsValid, 0x01);
    r.set(p.fpgaControl, RegUnlock, 0x00);
    r.setWritable(p.fpgaControl, 0x00, RegisterSpace::PageSize);

    // Ethernet PHY: IEEE 802.3 clause 22 registers, two bytes each, high
    // byte first: control, status (link up, negotiation done), identifier.
    r.setBe16(p.phy, 0x00, 0x1140);
    r.setBe16(p.phy, 0x02, 0x796D);
    r.setBe16(p.phy, 0x04, 0x0022);
    r.setBe16(p.phy, 0x06, 0x1622);
    r.setBe16(p.phy, 0x08, 0x01E1);
    r.setBe16(p.phy, 0x0A, 0xC5E1);

    // The expansion settings page of a slot exists while a card sits in it.
    bool mediumSpeedFitted = false;
    bool lowSpeedFitted = false;
    for (int c = 1; c <= StackText::CardsPerSlot; ++c) {
        mediumSpeedFitted |= stack_.card(side, Slot::MediumSpeed, c) != Card::None;
        lowSpeedFitted |= stack_.card(side, Slot::LowSpeed, c) != Card::None;
    }
    if (mediumSpeedFitted) r.setWritable(p.expansionSettings[0], 0x00, RegisterSpace::PageSize);
    if (lowSpeedFitted) r.setWritable(p.expansionSettings[1], 0x00, RegisterSpace::PageSize);
}

// ---- settings locks ----

PageLock Board507Kte::boardLock() {
    return {NearPages.fpgaControl, RegUnlock, UnlockCodeBoard};
}

void Board507Kte::protectBoardSettings() {
    for (Side side : {Side::Near, Side::Far}) {
        const EndPages& p = pages(side);
        protectPage(p.eeprom6, boardLock());
        protectPage(p.eeprom7, boardLock());
        for (int page : p.expansionSettings) protectPage(page, boardLock());
    }
}

bool Board507Kte::lockEnforced(const PageLock&) const {
    return registers().get(NearPages.fpgaStatus, RegFpgaRevision) >= FirstLockingRevision;
}

// ---- behaviour on writes ----

// SFF-8472 A2 byte 110: the module reports its TX disable state (bit 7)
// following the host's soft TX disable (bit 6).
void Board507Kte::followSfpControl(int page, int first, int count) {
    constexpr int StatusControl = 110;
    for (Side side : {Side::Near, Side::Far}) {
        if (page != pages(side).sfpA2 || first > StatusControl || first + count <= StatusControl)
            continue;
        RegisterSpace& r = registers();
        const std::uint8_t v = r.get(page, StatusControl);
        r.set(page, StatusControl,
              static_cast<std::uint8_t>((v & 0x7F) | ((v & 0x40) ? 0x80 : 0x00)));
    }
}

void Board507Kte::afterWrite(int page, int first, int count) {
    followSfpControl(page, first, count);
    if (cards_.afterWrite(registers(), page, first, count)) return;
    for (int reg = first; reg < first + count; ++reg) {
        if ((reg == RegResetOwnStatistics || reg == RegResetOtherStatistics) &&
            (registers().get(page, reg) & 0x01))
            resetStatistics(page, reg);
    }
}

void Board507Kte::resetStatistics(int page, int reg) {
    RegisterSpace& r = registers();
    for (Side side : {Side::Near, Side::Far}) {
        const EndPages& own = pages(side);
        const EndPages& target = pages(reg == RegResetOwnStatistics ? side : otherSide(side));
        if (page == own.fpgaControl) {
            r.setLe32(target.fpgaStatus, RegCrcErrors, 0);
            r.setLe32(target.fpgaStatus, FibreLink::RegLinkLosses, 0);
            return;
        }
    }
}

}  // namespace sim
