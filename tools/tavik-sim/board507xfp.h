#pragma once

#include <cstdint>
#include <vector>

#include "board.h"

namespace sim {

// The 507-XFP media converter: one XFP cage (10G optics) behind a
// converter that keeps the module's live values itself. It has no
// register pages; it answers two commands of its own:
//   i   63 bytes:
//         0     product code 0x58
//         1-2   firmware major.minor, 3 hardware revision
//         4     bits: 0 XFP fitted, 1 receiver loss of signal, 2 transmit
//               fault, 3 module ready, 4 host-side link up
//         5-6   module temperature, signed, 1/256 degrees C (INF-8077i)
//         7-8   laser bias, 2 uA units
//         9-10  transmit power, 0.1 uW units
//         11-12 receive power, 0.1 uW units
//         13-14 module supply, 100 uV units
//               (all 16-bit values big endian, as the module stores them)
//         15    alarm flags, 16 warning flags, each: 7 temperature high,
//               6 temperature low, 5 bias high, 4 bias low, 3 transmit
//               power high, 2 transmit power low, 1 receive power high,
//               0 receive power low
//         17-30 reserved (0)
//         31-46 module vendor name, 47-62 module serial number (ASCII,
//               blank padded)
//   z   2 bytes: 0 product code 0x58, 1 the fitted module's identifier
//       (INF-8077i byte 128: 0x06 for an XFP, 0x00 with the cage empty).
//       Only this converter answers z, which is how the pages tell it
//       from a 507-KTE or 507-KTV2.
// Everything else, register reads included, fails. The link (control
// "link down") is the fibre into the XFP: without it the receiver reports
// loss of signal, no power and the receive power low alarm and warning.
class Board507Xfp : public Board {
public:
    static constexpr const char* Prompt = "Model507>";
    static constexpr std::uint8_t ProductCode = 0x58;
    static constexpr std::uint8_t XfpIdentifier = 0x06;
    static constexpr int IdentificationBytes = 63;

    static constexpr std::uint8_t StatusFitted = 0x01;
    static constexpr std::uint8_t StatusLos = 0x02;
    static constexpr std::uint8_t StatusTxFault = 0x04;
    static constexpr std::uint8_t StatusReady = 0x08;
    static constexpr std::uint8_t StatusHostLink = 0x10;
    static constexpr std::uint8_t FlagRxPowerLow = 0x01;

    Board507Xfp();

    std::string model() const override { return "507-XFP"; }
    std::string successPrompt() const override { return Prompt; }
    std::string failurePrompt() const override { return Prompt; }
    std::vector<std::uint8_t> identificationBytes() const;

protected:
    std::optional<Reply> executeOwn(const CommandLine& command) override;
    std::string identification() const override;
};

}  // namespace sim
