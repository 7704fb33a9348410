// SFP pages checked against SFF-8472 as a reader of the standard would
// decode them, for both kinds of calibration.

#include "sfpeeprom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace sim;

namespace {

using Page = RegisterSpace::Page;

// Reads the big-endian 16-bit field at reg and reg+1; bytes 05 1E give 0x051E = 1310, the
// wavelength checked below.
unsigned be16(const Page& p, int reg) {
    return static_cast<unsigned>(p[reg] << 8 | p[reg + 1]);
}

// Joins four big-endian bytes into a float by copying the bit pattern, the form the external
// receive-power coefficients take; memcpy avoids the aliasing a pointer cast would break.
float beFloat(const Page& p, int reg) {
    const std::uint32_t bits = static_cast<std::uint32_t>(be16(p, reg)) << 16 | be16(p, reg + 2);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Takes width bytes as they stand, padding included, so the expected strings carry their trailing
// spaces.
std::string text(const Page& p, int reg, int width) {
    return std::string(reinterpret_cast<const char*>(p.data()) + reg,
                       static_cast<std::size_t>(width));
}

// Calibrated value of a 16-bit field: raw when internal, slope/offset
// (A2 bytes given) when external.
struct Decoder {
    // Both pages are held by reference, so a Decoder must not outlive the pages it was built on.
    const Page& a0;
    const Page& a2;

    // Bit 0x20 of A0 byte 92 selects internal calibration; the table expects 0x68, which has it
    // set, and 0x58, which does not.
    bool internal() const { return a0[92] & 0x20; }

    // Internal values are already in the field's unit; external ones use the slope as an unsigned
    // 8.8 number and the offset as signed 16 bits, so slope bytes 01 80 scale by 1.5.
    double linear(unsigned raw, int slopeReg, int offsetReg) const {
        if (internal()) return raw;
        const double slope = a2[slopeReg] + a2[slopeReg + 1] / 256.0;
        const double offset = static_cast<std::int16_t>(be16(a2, offsetReg));
        return slope * raw + offset;
    }
    // Signed, 1/256 degree per step, so 34.5 degrees is raw 8832; under external calibration the
    // slope at 84 and offset at 86 apply before that division.
    double temperatureC(int reg) const {
        const auto raw = static_cast<std::int16_t>(be16(a2, reg));
        if (internal()) return raw / 256.0;
        const double slope = a2[84] + a2[85] / 256.0;
        return (slope * raw + static_cast<std::int16_t>(be16(a2, 86))) / 256.0;
    }
    // Units of 100 microvolts: 3.30 V is raw 33000.
    double supplyV(int reg) const { return linear(be16(a2, reg), 88, 90) / 10000.0; }
    // Units of 2 microamps: 6 mA is raw 3000.
    double biasMilliA(int reg) const { return linear(be16(a2, reg), 76, 78) * 0.002; }
    // Units of 0.1 microwatt against 1 mW: about 5012 gives 10*log10(0.5012) = -3.0 dBm.
    double txDbm(int reg) const { return 10 * std::log10(linear(be16(a2, reg), 80, 82) * 0.0001); }
    // External receive power is a fourth-order polynomial in the raw value, with coefficients
    // running from the highest power at 56 down to the constant at 72, and it yields the same 0.1
    // microwatt units.
    double rxDbm(int reg) const {
        const double raw = be16(a2, reg);
        double tenths = raw;
        if (!internal()) {
            tenths = beFloat(a2, 56) * std::pow(raw, 4) + beFloat(a2, 60) * std::pow(raw, 3) +
                     beFloat(a2, 64) * raw * raw + beFloat(a2, 68) * raw + beFloat(a2, 72);
        }
        return 10 * std::log10(tenths * 0.0001);
    }
};

// Low byte of the sum of bytes first through last, inclusive, which is the form each checksum byte
// must match.
unsigned sum(const Page& p, int first, int last) {
    unsigned s = 0;
    for (int i = first; i <= last; ++i) s += p[i];
    return s & 0xFF;
}

}  // namespace

// Pairs a calibration choice with the byte 92 value the pages must report for it.
struct CalibrationCase {
    const char* name;
    SfpCalibration calibration;
    int diagnosticsType;  // A0 byte 92
};

class SfpPages : public ::testing::TestWithParam<CalibrationCase> {};

// Only the calibration differs from the default profile; the pages are decoded here independently
// of the generator, covering identity text, the three checksums, live values and thresholds.
TEST_P(SfpPages, DecodeToTheProfile) {
    SfpProfile profile;
    profile.calibration = GetParam().calibration;
    const SfpEeprom sfp(profile);
    const Page& a0 = sfp.a0();
    const Page& a2 = sfp.a2();

    EXPECT_EQ(a0[0], 0x03) << "identifier: SFP";
    EXPECT_EQ(a0[92], GetParam().diagnosticsType);
    EXPECT_EQ(text(a0, 20, 16), "SIMOPTIC        ");
    EXPECT_EQ(text(a0, 40, 16), "SFP-LX-1310-S   ");
    EXPECT_EQ(text(a0, 68, 16), "SO25010001      ");
    EXPECT_EQ(be16(a0, 60), 1310u) << "wavelength";
    EXPECT_EQ(a0[63], sum(a0, 0, 62)) << "CC_BASE";
    EXPECT_EQ(a0[95], sum(a0, 64, 94)) << "CC_EXT";
    EXPECT_EQ(a2[95], sum(a2, 0, 94)) << "CC_DMI";

    const Decoder d{a0, a2};
    EXPECT_NEAR(d.temperatureC(96), 34.5, 0.01);
    EXPECT_NEAR(d.supplyV(98), 3.30, 0.001);
    EXPECT_NEAR(d.biasMilliA(100), 6.0, 0.01);
    EXPECT_NEAR(d.txDbm(102), -3.0, 0.01);
    EXPECT_NEAR(d.rxDbm(104), -5.0, 0.01);

    // Thresholds in the same units as the live values, high alarm >= high
    // warning > value > low warning >= low alarm.
    EXPECT_NEAR(d.temperatureC(0), 85.0, 0.01);
    EXPECT_NEAR(d.temperatureC(2), -40.0, 0.01);
    EXPECT_NEAR(d.supplyV(8), 3.6, 0.001);
    EXPECT_NEAR(d.biasMilliA(16), 80.0, 0.01);
    EXPECT_NEAR(d.txDbm(24), 2.0, 0.01);
    EXPECT_NEAR(d.txDbm(26), -11.0, 0.01);
    EXPECT_NEAR(d.rxDbm(32), 0.0, 0.01);
    EXPECT_NEAR(d.rxDbm(34), -22.0, 0.05);
    EXPECT_GT(d.rxDbm(104), d.rxDbm(38)) << "receive power above its low warning";
    EXPECT_LT(d.txDbm(102), d.txDbm(28)) << "transmit power below its high warning";
    EXPECT_EQ(a2[112] | a2[113] | a2[116] | a2[117], 0) << "no alarm or warning flag";
    EXPECT_EQ(a2[110] & 0x02, 0) << "no RX_LOS";
}

TEST_P(SfpPages, LossOfLight) {
    SfpProfile profile;
    profile.calibration = GetParam().calibration;
    SfpEeprom sfp(profile);
    // A value copy, not a reference, so it keeps the page as it was before light is lost.
    const Page checksummed = sfp.a2();
    sfp.setReceiving(false);
    const Page& a2 = sfp.a2();
    const Decoder d{sfp.a0(), a2};

    EXPECT_EQ(a2[110] & 0x02, 0x02) << "RX_LOS";
    EXPECT_EQ(a2[113] & 0x40, 0x40) << "RX power low alarm";
    EXPECT_EQ(a2[117] & 0x40, 0x40) << "RX power low warning";
    EXPECT_LT(d.rxDbm(104), d.rxDbm(34)) << "receive power below the low alarm";
    EXPECT_NEAR(d.txDbm(102), -3.0, 0.01) << "transmitter unaffected";
    // Only bytes 0 to 95 are compared, the span whose checksum sits at 95; live values and flags
    // from 96 on may change.
    EXPECT_TRUE(std::equal(a2.begin(), a2.begin() + 96, checksummed.begin()))
        << "thresholds and calibration unchanged";

    sfp.setReceiving(true);
    // Restoring light must bring back every byte, flags included.
    EXPECT_EQ(sfp.a2(), checksummed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SfpPages,
    ::testing::Values(CalibrationCase{"Internal", SfpCalibration::Internal, 0x68},
                      CalibrationCase{"External", SfpCalibration::External, 0x58}),
    [](const auto& info) { return std::string(info.param.name); });

// Host control bits of byte 110 survive the live updates.
TEST(SfpLiveCopy, KeepsSoftTxDisable) {
    const SfpEeprom sfp(SfpProfile{});
    RegisterSpace space;
    space.setPage(0x39, sfp.a2());
    // Only bit 0x40 of byte 110 is set in the host's copy, and the refresh of live values must
    // leave it there.
    space.set(0x39, 110, 0x40);
    sfp.copyLiveTo(space, 0x39);
    EXPECT_EQ(space.get(0x39, 110), 0x40);
}
