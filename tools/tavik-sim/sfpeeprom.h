#pragma once

#include <string>

#include "registerspace.h"

namespace sim {

// How an SFP reports its diagnostics (SFF-8472, byte 92 of A0): already
// in physical units (internal), or as raw A/D values that the reader
// converts with the calibration constants in A2 bytes 56-91 (external).
enum class SfpCalibration { Internal, External };

// What an SFP module is and what it measures, in physical units.
struct SfpProfile {
    std::string vendorName = "SIMOPTIC";
    std::string partNumber = "SFP-LX-1310-S";
    std::string revision = "A1";
    std::string serialNumber = "SO25010001";
    std::string dateCode = "250110";
    int wavelengthNm = 1310;
    double temperatureC = 34.5;
    double supplyV = 3.30;
    double biasMilliA = 6.0;
    double txPowerDbm = -3.0;
    double rxPowerDbm = -5.0;
    SfpCalibration calibration = SfpCalibration::Internal;
};

// The two pages of an SFP module as SFF-8472 lays them out: A0 with the
// serial identification, A2 with the alarm and warning thresholds, the
// calibration constants and the live diagnostics. Checksums (A0 bytes 63
// and 95, A2 byte 95) are correct, as a reader may verify them.
class SfpEeprom {
public:
    explicit SfpEeprom(SfpProfile profile);

    const RegisterSpace::Page& a0() const { return a0_; }
    const RegisterSpace::Page& a2() const { return a2_; }
    const SfpProfile& profile() const { return profile_; }

    // Light on the receiver or not. Without light the module reports loss
    // of signal (byte 110 bit 1), no receive power and the receive power
    // low alarm and warning flags. Only A2 bytes 96-117 change.
    void setReceiving(bool receiving);

    // Copies A2 bytes 96-117 into a board's registers, keeping the bits of
    // byte 110 that the host controls (soft TX disable, soft rate select).
    void copyLiveTo(RegisterSpace& space, int a2Page) const;

    // A2 registers a host may write: soft control byte 110, extended
    // control 118, the password and page select bytes 123-127 and the
    // user EEPROM 128-247.
    static void markWritable(RegisterSpace& space, int a2Page);

    static constexpr int LiveFirst = 96;
    static constexpr int LiveCount = 22;

private:
    void buildA0();
    void buildA2();
    void writeLive(bool receiving);
    std::uint16_t rawTemperature(double celsius) const;
    std::uint16_t rawSupply(double volts) const;
    std::uint16_t rawBias(double milliAmps) const;
    std::uint16_t rawTxPower(double dbm) const;
    std::uint16_t rawRxPower(double dbm) const;
    void put16(int reg, std::uint16_t value);

    SfpProfile profile_;
    RegisterSpace::Page a0_{};
    RegisterSpace::Page a2_{};
};

}  // namespace sim
