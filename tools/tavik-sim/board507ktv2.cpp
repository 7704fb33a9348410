/*
 * Simulates the media converter. The constructor fills the pages of each fitted cage from an
 * SfpEeprom model and writes the converter EEPROM, opening only its configuration and user ranges
 * to writes. executeOwn handles "t" (status bytes) and "u" (multiplexer mask) itself. For v, w and
 * x it checks answers(), which reads the mask that "u" last stored in mux_, and fails an address
 * that does not answer before the shared commands see it. setLinkUp and statusBytes both follow
 * cage A's light through linkUp() and count its losses in losEventsA_.
 */
#include "board507ktv2.h"

#include <algorithm>

namespace sim {

namespace {

// Cage A carries the long-haul fibre, cage B the local multimode patch.
SfpProfile cageAProfile(SfpCalibration calibration) {
    // Only the serial number and calibration are set; every other live and identity value stays at
    // the SfpProfile defaults.
    SfpProfile profile;
    profile.serialNumber = "SO25030201";
    profile.calibration = calibration;
    return profile;
}

SfpProfile cageBProfile(SfpCalibration calibration) {
    SfpProfile profile;
    profile.partNumber = "SFP-SX-850-M";
    profile.serialNumber = "SO25030202";
    profile.wavelengthNm = 850;
    profile.temperatureC = 39.0;
    profile.supplyV = 3.31;
    profile.biasMilliA = 7.2;
    profile.txPowerDbm = -5.5;
    profile.rxPowerDbm = -7.1;
    profile.calibration = calibration;
    return profile;
}

// SFF-8472 A0 bytes that tell a short-wave multimode module from the
// long-wave one the EEPROM model builds: compliance, lengths, checksum.
void makeShortWave(RegisterSpace& r, int a0) {
    r.set(a0, 6, 0x01);   // 1000BASE-SX
    r.set(a0, 14, 0);     // no single-mode reach
    r.set(a0, 15, 0);
    r.set(a0, 16, 55);    // 550 m on 50 um fibre, in 10 m units
    r.set(a0, 17, 27);    // 270 m on 62.5 um fibre
    // Byte 63 is the low byte of the sum of bytes 0-62, as SFF-8472 defines it; a sum of 0x1234
    // stores 0x34.
    unsigned sum = 0;
    for (int i = 0; i < 63; ++i) sum += r.get(a0, i);
    r.set(a0, 63, static_cast<std::uint8_t>(sum));
}

}  // namespace

Board507Ktv2::Board507Ktv2(Cages cages)
    : cages_(cages),
      cageA_(cageAProfile(cages.aCalibration)),
      cageB_(cageBProfile(cages.bCalibration)),
      poweredUp_(std::chrono::steady_clock::now()) {
    RegisterSpace& r = registers();
    // An empty cage leaves its pages blank: nothing answers there anyway.
    if (cages_.aFitted) {
        // An empty cage's pages stay blank, so the answers() check is what fails accesses to them.
        r.setPage(PageCageA0, cageA_.a0());
        r.setPage(PageCageA2, cageA_.a2());
        SfpEeprom::markWritable(r, PageCageA2);
    }
    if (cages_.bFitted) {
        r.setPage(PageCageB0, cageB_.a0());
        r.setPage(PageCageB2, cageB_.a2());
        // setPage replaces the whole page, so these edits must come after it to survive and to be
        // covered by the new checksum.
        makeShortWave(r, PageCageB0);
        SfpEeprom::markWritable(r, PageCageB2);
    }

    r.setText(PageEeprom, 0x00, "507-KTV2", 16);
    r.setText(PageEeprom, 0x10, "KTV25030117", 16);
    r.set(PageEeprom, 0x20, HardwareRevision);
    r.setBytes(PageEeprom, 0x21, {0x25, 0x03, 0x11});  // BCD yy mm dd
    r.set(PageEeprom, RegConfig, 0x07);  // pass-through on, both lasers on
    // The identification bytes 0x00-0x23 are not opened here, so serial writes to them are
    // refused.
    r.setWritable(PageEeprom, ConfigFirst, ConfigCount);
    r.setWritable(PageEeprom, UserFirst, RegisterSpace::PageSize - UserFirst);
}

void Board507Ktv2::setLinkUp(bool up) {
    // Returning early on an unchanged state keeps a repeated "down" from counting a second loss
    // event.
    if (up == linkUp()) return;
    Board::setLinkUp(up);
    if (!up) ++losEventsA_;
    // The cage A model follows the link even when the cage is empty; only a fitted cage's page
    // gets the new live bytes.
    cageA_.setReceiving(up);
    if (cages_.aFitted) cageA_.copyLiveTo(registers(), PageCageA2);
}

std::string Board507Ktv2::identification() const {
    // The serial number 250117 is 0x03D105, so bytes 4-6 are 03 D1 05 and the full reply reads "72
    // 02 03 04 03 D1 05 ".
    const std::uint8_t bytes[IdentificationBytes] = {
        ProductCode,
        FirmwareMajor,
        FirmwareMinor,
        HardwareRevision,
        static_cast<std::uint8_t>(SerialNumber >> 16),
        static_cast<std::uint8_t>(SerialNumber >> 8),
        static_cast<std::uint8_t>(SerialNumber),
    };
    return hexBytes(bytes, IdentificationBytes);
}

std::vector<std::uint8_t> Board507Ktv2::statusBytes() const {
    const auto upSeconds = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                         poweredUp_)
            .count());
    constexpr std::uint16_t supply = 1202;  // 12.02 V
    constexpr std::int8_t temperature = 41;

    // The loss-of-signal inputs are pulled up: an empty cage reports no
    // light as well.
    const bool aLight = cages_.aFitted && linkUp();
    // Cage B's light depends only on being fitted, so its loss count (byte 10) is always 0.
    const bool bLight = cages_.bFitted;
    std::uint8_t cageBits = 0;
    if (cages_.aFitted) cageBits |= CageAFitted;
    if (cages_.bFitted) cageBits |= CageBFitted;
    if (!aLight) cageBits |= CageALos;
    if (!bLight) cageBits |= CageBLos;
    std::uint8_t pathBits = 0;
    if (aLight) pathBits |= PathALocked;
    if (bLight) pathBits |= PathBLocked;
    if (aLight && bLight) pathBits |= PathForwarding;

    // With both cages fitted and the link down: cage bits 0x07 (A, B, A loss) and path bits 0x02
    // (B locked only, no forwarding).
    std::vector<std::uint8_t> bytes = {
        static_cast<std::uint8_t>(upSeconds >> 24),
        static_cast<std::uint8_t>(upSeconds >> 16),
        static_cast<std::uint8_t>(upSeconds >> 8),
        static_cast<std::uint8_t>(upSeconds),
        static_cast<std::uint8_t>(supply >> 8),
        static_cast<std::uint8_t>(supply),
        static_cast<std::uint8_t>(temperature),
        cageBits,
        pathBits,
        static_cast<std::uint8_t>(std::min(losEventsA_, 255u)),
        0,
    };
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    // Appending the checksum makes the 12 bytes of StatusBytes.
    bytes.push_back(static_cast<std::uint8_t>(sum));
    return bytes;
}

bool Board507Ktv2::answers(int page) const {
    switch (page) {
        case PageCageA0:
        case PageCageA2:
            // The mask is tested bit by bit, so a mask of 0x03 lets the cages and the EEPROM
            // answer together.
            return cages_.aFitted && (mux_ & ChannelCages);
        case PageCageB0:
        case PageCageB2:
            return cages_.bFitted && (mux_ & ChannelCages);
        case PageEeprom:
            return (mux_ & ChannelEeprom) != 0;
        default:
            return false;
    }
}

std::optional<Reply> Board507Ktv2::executeOwn(const CommandLine& command) {
    const std::string& verb = command.verb();
    if (verb == "t" && command.argumentCount() == 0) {
        const auto bytes = statusBytes();
        return Reply::success(hexBytes(bytes.data(), bytes.size()));
    }
    // Every "u" is decided here, malformed or not, and never reaches the shared code.
    if (verb == "u") return muxWrite(command);
    if (verb == "v" || verb == "w" || verb == "x") {
        // A malformed command is the shared code's to refuse; a well-formed
        // one for an address that does not acknowledge fails here.
        if (command.argumentCount() < 1) return std::nullopt;
        // A first argument that does not read as a page is left for the shared code to refuse.
        const auto page = command.hexArgument(0, 2);
        if (page && !answers(static_cast<int>(*page))) return Reply::failed();
    }
    return std::nullopt;
}

// u AA,VV.
Reply Board507Ktv2::muxWrite(const CommandLine& command) {
    // "u 77,02." parses to {0x77, 0x02} and replaces the whole mask, so the EEPROM channel is then
    // deselected; any failure leaves mux_ unchanged.
    if (command.argumentCount() != 1) return Reply::failed();
    const auto bytes = CommandLine::parseByteList(command.argument(0));
    if (!bytes || bytes->size() != 2 || (*bytes)[0] != MuxAddress) return Reply::failed();
    mux_ = (*bytes)[1];
    return Reply::success();
}

}  // namespace sim
