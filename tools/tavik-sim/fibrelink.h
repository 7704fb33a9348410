#pragma once

#include <array>

#include "registerspace.h"
#include "sfpeeprom.h"

namespace sim {

// The fibre between the two ends of a board pair: each end's SFP module
// (A0 and A2 pages) and the link bits and link-loss counter of its FPGA
// status page. Taking the link down makes both receivers lose light and
// both FPGAs report the link faulty; bringing it up restores them.
class FibreLink {
public:
    // FPGA status register 0x06: the link is valid while bit 3 is clear
    // and up while bit 4 is set.
    static constexpr int RegLinkStatus = 0x06;
    static constexpr std::uint8_t LinkInvalid = 0x08;
    static constexpr std::uint8_t LinkUp = 0x10;
    // Link losses since the last statistics reset, 32 bits, low byte first.
    static constexpr int RegLinkLosses = 0x14;

    struct End {
        int sfpA0;
        int sfpA2;
        int fpgaStatus;
        SfpProfile sfp;
    };

    FibreLink(End nearEnd, End farEnd);

    // Writes both SFP modules and the link bits into the registers.
    void install(RegisterSpace& space) const;
    void setUp(RegisterSpace& space, bool up);
    bool up() const { return up_; }

    // Another module, or the same one measuring something else, in one
    // end's cage (0 near, 1 far): its identification page and its live
    // diagnostics take the profile's values; the levels, the calibration
    // and what the host controls stay.
    const SfpProfile& sfp(std::size_t end) const { return sfps_[end].profile(); }
    void setSfp(RegisterSpace& space, std::size_t end, const SfpProfile& profile);

private:
    std::array<End, 2> ends_;
    std::array<SfpEeprom, 2> sfps_;
    bool up_ = true;
};

}  // namespace sim
