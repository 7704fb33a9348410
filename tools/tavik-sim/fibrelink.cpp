/*
 * Keeps the two SFP modules of a fibre link and mirrors their EEPROM pages and link state into the
 * register space. install lays out both ends. setUp then switches receiving on or off in both
 * modules, refreshes their live A2 values and updates the link status bits, counting each loss.
 */
#include "fibrelink.h"

namespace sim {

FibreLink::FibreLink(End nearEnd, End farEnd)
    : ends_{std::move(nearEnd), std::move(farEnd)},
      sfps_{SfpEeprom(ends_[0].sfp), SfpEeprom(ends_[1].sfp)} {}

void FibreLink::install(RegisterSpace& space) const {
    for (std::size_t i = 0; i < ends_.size(); ++i) {
        const End& end = ends_[i];
        space.setPage(end.sfpA0, sfps_[i].a0());
        space.setPage(end.sfpA2, sfps_[i].a2());
        SfpEeprom::markWritable(space, end.sfpA2);
        // install writes the status byte whole, replacing any other bits in that register, while
        // setUp later changes only the up and invalid bits.
        space.set(end.fpgaStatus, RegLinkStatus, up_ ? LinkUp : LinkInvalid);
    }
}

void FibreLink::setUp(RegisterSpace& space, bool up) {
    // Repeating the current state returns early, so a second setUp(false) does not count another
    // loss.
    if (up == up_) return;
    up_ = up;
    for (std::size_t i = 0; i < ends_.size(); ++i) {
        const End& end = ends_[i];
        sfps_[i].setReceiving(up);
        sfps_[i].copyLiveTo(space, end.sfpA2);
        std::uint8_t bits = space.get(end.fpgaStatus, RegLinkStatus);
        bits = up ? static_cast<std::uint8_t>((bits & ~LinkInvalid) | LinkUp)
                  : static_cast<std::uint8_t>((bits & ~LinkUp) | LinkInvalid);
        space.set(end.fpgaStatus, RegLinkStatus, bits);
        if (!up) {
            // Each end keeps losses as a 32-bit little-endian counter, raised on every change from
            // up to down.
            space.setLe32(end.fpgaStatus, RegLinkLosses,
                          space.getLe32(end.fpgaStatus, RegLinkLosses) + 1);
        }
    }
}

void FibreLink::setSfp(RegisterSpace& space, std::size_t end, const SfpProfile& profile) {
    // The new module keeps the old one's calibration and receives only while the link is up; A0 is
    // replaced whole, A2 gets its live values through copyLiveTo.
    SfpProfile kept = profile;
    kept.calibration = sfps_[end].profile().calibration;
    sfps_[end] = SfpEeprom(kept);
    sfps_[end].setReceiving(up_);
    space.setPage(ends_[end].sfpA0, sfps_[end].a0());
    sfps_[end].copyLiveTo(space, ends_[end].sfpA2);
}

}  // namespace sim
