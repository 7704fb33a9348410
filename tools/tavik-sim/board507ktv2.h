#pragma once

#include <chrono>
#include <optional>

#include "board.h"
#include "sfpeeprom.h"

namespace sim {

// The 507-KTV2 media converter: two SFP cages, A (the fibre towards the
// far end) and B (the local optics), and a converter EEPROM, all on I2C
// buses behind a multiplexer at address 0x77. The pages are the bus
// addresses: cage A at 0x50 (A0) and 0x51 (A2), cage B at 0x58 (B0) and
// 0x59 (B2) on multiplexer channel 1 (mask 0x02), the converter EEPROM at
// 0x57 on channel 0 (mask 0x01). A read or write reaches a device only
// while its channel is selected, so the host sends "u 77,02." or
// "u 77,01." before each access; an address nobody acknowledges (a cage
// left empty, a channel not selected, no device there) fails with an
// empty data line.
//
// Commands of its own (each reply's data as hexadecimal bytes, the form
// every read uses):
//   i          identification, 7 bytes:
//                0 product code 0x72, 1-2 firmware major.minor,
//                3 hardware revision, 4-6 serial number (24 bits, big endian)
//   t          converter status, 12 bytes:
//                0-3 up time in seconds (32 bits, big endian)
//                4-5 supply voltage in 10 mV (16 bits, big endian)
//                6   board temperature in degrees C (signed)
//                7   cage bits: 0 A fitted, 1 B fitted, 2 A loss of signal,
//                    3 B loss of signal, 4 A transmit fault, 5 B transmit fault
//                8   path bits: 0 A receiver locked, 1 B receiver locked,
//                    2 traffic forwarded (both locked)
//                9   loss-of-signal events on A since power-up (saturates at 255)
//                10  the same on B
//                11  checksum: the low byte of the sum of bytes 0-10
//   u AA,VV.   write VV to the I2C device AA of the main bus; only the
//              multiplexer (0x77) is there: VV is its channel mask
// It fails "z" (only the XFP converter answers that) and the 507-KTE's
// start command, as a converter would.
class Board507Ktv2 : public Board {
public:
    static constexpr const char* Prompt = "Model507>";

    static constexpr int PageCageA0 = 0x50;
    static constexpr int PageCageA2 = 0x51;
    static constexpr int PageEeprom = 0x57;
    static constexpr int PageCageB0 = 0x58;
    static constexpr int PageCageB2 = 0x59;

    static constexpr int MuxAddress = 0x77;
    static constexpr std::uint8_t ChannelEeprom = 0x01;
    static constexpr std::uint8_t ChannelCages = 0x02;

    static constexpr std::uint8_t ProductCode = 0x72;
    static constexpr std::uint8_t FirmwareMajor = 2;
    static constexpr std::uint8_t FirmwareMinor = 3;
    static constexpr std::uint8_t HardwareRevision = 4;
    static constexpr std::uint32_t SerialNumber = 250117;
    static constexpr int IdentificationBytes = 7;
    static constexpr int StatusBytes = 12;

    // t byte 7 and byte 8.
    static constexpr std::uint8_t CageAFitted = 0x01;
    static constexpr std::uint8_t CageBFitted = 0x02;
    static constexpr std::uint8_t CageALos = 0x04;
    static constexpr std::uint8_t CageBLos = 0x08;
    static constexpr std::uint8_t PathALocked = 0x01;
    static constexpr std::uint8_t PathBLocked = 0x02;
    static constexpr std::uint8_t PathForwarding = 0x04;

    // Converter EEPROM (0x57): model text 0x00-0x0F, serial text
    // 0x10-0x1F, hardware revision 0x20, build date BCD yy mm dd
    // 0x21-0x23; configuration 0x30-0x3F and the user area 0x80-0xFF are
    // writable.
    static constexpr int RegConfig = 0x30;  // bit 0 link-fault pass-through,
                                            // bit 1 A laser on, bit 2 B laser on
    static constexpr int ConfigFirst = 0x30;
    static constexpr int ConfigCount = 0x10;
    static constexpr int UserFirst = 0x80;

    struct Cages {
        bool aFitted = true;
        bool bFitted = true;
        SfpCalibration aCalibration = SfpCalibration::Internal;
        SfpCalibration bCalibration = SfpCalibration::Internal;
    };

    explicit Board507Ktv2(Cages cages);

    std::string model() const override { return "507-KTV2"; }
    std::string successPrompt() const override { return Prompt; }
    std::string failurePrompt() const override { return Prompt; }
    // The fibre on cage A: without it cage A reports loss of signal.
    void setLinkUp(bool up) override;

    std::uint8_t muxChannels() const { return mux_; }
    std::vector<std::uint8_t> statusBytes() const;

protected:
    std::optional<Reply> executeOwn(const CommandLine& command) override;
    std::string identification() const override;

private:
    // Whether the device at this address acknowledges on the bus selected
    // now.
    bool answers(int page) const;
    Reply muxWrite(const CommandLine& command);

    Cages cages_;
    SfpEeprom cageA_;
    SfpEeprom cageB_;
    std::uint8_t mux_ = 0;  // the multiplexer powers up with no channel
    unsigned losEventsA_ = 0;
    std::chrono::steady_clock::time_point poweredUp_;
};

}  // namespace sim
