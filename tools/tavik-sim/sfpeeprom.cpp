/*
 * Builds the two SFF-8472 pages of an SFP module, A0 and A2, from an SfpProfile given in physical
 * units. The constructor fills A0 and then A2, and the last step of A2 writes the live
 * diagnostics. Later, setReceiving() rewrites only the live bytes 96-117, and copyLiveTo() copies
 * them into a board's RegisterSpace while keeping the host's control bits. With external
 * calibration, every measured value and threshold becomes a raw word by inverting calibrated =
 * slope * raw + offset. A2 then carries the constants a reader needs to undo that.
 */
#include "sfpeeprom.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

namespace {

// ---- A0 byte offsets (SFF-8472 serial ID) ----
constexpr int A0Identifier = 0;
constexpr int A0ExtIdentifier = 1;
constexpr int A0Connector = 2;
constexpr int A0EthernetCodes = 6;
constexpr int A0Encoding = 11;
constexpr int A0BitRate = 12;
constexpr int A0LengthKm = 14;
constexpr int A0Length100m = 15;
constexpr int A0VendorName = 20;
constexpr int A0VendorPn = 40;
constexpr int A0VendorRev = 56;
constexpr int A0Wavelength = 60;
constexpr int A0CcBase = 63;
constexpr int A0Options = 64;
constexpr int A0VendorSn = 68;
constexpr int A0DateCode = 84;
constexpr int A0DiagnosticType = 92;
constexpr int A0EnhancedOptions = 93;
constexpr int A0Compliance = 94;
constexpr int A0CcExt = 95;

// ---- A2 byte offsets (SFF-8472 diagnostics) ----
constexpr int A2Thresholds = 0;  // 5 quantities x (high alarm, low alarm, high warn, low warn)
// Each float takes four bytes: Rx_PWR(4) at 56, (3) at 60, (2) at 64, (1) at 68 and (0) at 72.
constexpr int A2RxPwr4 = 56;     // five big-endian floats, Rx_PWR(4) .. Rx_PWR(0)
// Four slope and offset word pairs start here: Tx_I at 76, Tx_PWR at 80, T at 84 and V at 88.
constexpr int A2TxISlope = 76;
constexpr int A2CcDmi = 95;
constexpr int A2Temperature = 96;
constexpr int A2Status = 110;
constexpr int A2AlarmFlags = 112;
constexpr int A2WarningFlags = 116;

constexpr std::uint8_t DiagImplemented = 0x40;
constexpr std::uint8_t DiagInternal = 0x20;
constexpr std::uint8_t DiagExternal = 0x10;
constexpr std::uint8_t DiagAveragePower = 0x08;
constexpr std::uint8_t StatusRxLos = 0x02;
constexpr std::uint8_t HostControlBits = 0x48;  // soft TX disable, soft rate select
// The second flag byte is 113 for alarms and 117 for warnings.
constexpr std::uint8_t RxPowerLowFlag = 0x40;   // in the second flag byte

// External calibration constants: calibrated = slope * raw + offset. The
// slopes are unsigned 8.8 fixed point, the offsets signed 16-bit in the
// quantity's own units. Chosen away from 1 and 0 so that a reader that
// skips the calibration shows visibly wrong values.
constexpr double TxISlope = 2.0;
constexpr double TxIOffset = 0;
constexpr double TxPwrSlope = 1.25;
constexpr double TxPwrOffset = 12;
constexpr double TSlope = 1.0;
constexpr double TOffset = 512;  // 2 degrees C in 1/256 units
constexpr double VSlope = 1.0;
constexpr double VOffset = 100;  // 10 mV in 100 uV units
constexpr float RxPwr1 = 0.75f;  // Rx_PWR(2..4) are 0: a straight line
constexpr float RxPwr0 = 3.0f;

// Sums bytes first to last inclusive, and the final cast keeps the sum modulo 256.
std::uint8_t checksum(const RegisterSpace::Page& page, int first, int last) {
    unsigned sum = 0;
    for (int i = first; i <= last; ++i) sum += page[static_cast<std::size_t>(i)];
    return static_cast<std::uint8_t>(sum);
}

void putText(RegisterSpace::Page& page, int reg, const std::string& text, int width) {
    for (int i = 0; i < width; ++i) {
        const auto index = static_cast<std::size_t>(i);
        page[static_cast<std::size_t>(reg + i)] =
            index < text.size() ? static_cast<std::uint8_t>(text[index]) : ' ';
    }
}

void putBe16(RegisterSpace::Page& page, int reg, std::uint16_t value) {
    page[static_cast<std::size_t>(reg)] = static_cast<std::uint8_t>(value >> 8);
    page[static_cast<std::size_t>(reg + 1)] = static_cast<std::uint8_t>(value);
}

void putFloat(RegisterSpace::Page& page, int reg, float value) {
    std::uint32_t bits = 0;
    static_assert(sizeof bits == sizeof value);
    std::memcpy(&bits, &value, sizeof bits);
    putBe16(page, reg, static_cast<std::uint16_t>(bits >> 16));
    putBe16(page, reg + 2, static_cast<std::uint16_t>(bits));
}

// Rounds to the nearest whole number and saturates, so a negative value stores 0 and anything
// above 65535 stores 65535.
std::uint16_t unsignedWord(double value) {
    return static_cast<std::uint16_t>(std::clamp(std::lround(value), 0L, 65535L));
}

// Rounds, saturates to the int16 range and stores the two's complement pattern; -40 C times 256
// gives -10240, stored as 0xD800.
std::uint16_t signedWord(double value) {
    return static_cast<std::uint16_t>(
        static_cast<std::int16_t>(std::clamp(std::lround(value), -32768L, 32767L)));
}

// Power in units of 0.1 uW, as SFF-8472 counts it.
double tenthMicroWatts(double dbm) {
    // -3 dBm gives 10^-0.3 * 10000, about 5011.9, which is roughly 0.50 mW.
    return std::pow(10.0, dbm / 10.0) * 10000.0;
}

}  // namespace

// Both pages depend only on profile_, which the initializer list fills before either builder runs.
SfpEeprom::SfpEeprom(SfpProfile profile) : profile_(std::move(profile)) {
    buildA0();
    buildA2();
}

// The third call covers 125 registers, 123 through 247.
void SfpEeprom::markWritable(RegisterSpace& space, int a2Page) {
    space.setWritable(a2Page, A2Status, 1);
    space.setWritable(a2Page, 118, 1);
    space.setWritable(a2Page, 123, 125);
}

void SfpEeprom::setReceiving(bool receiving) {
    writeLive(receiving);
}

void SfpEeprom::copyLiveTo(RegisterSpace& space, int a2Page) const {
    for (int reg = LiveFirst; reg < LiveFirst + LiveCount; ++reg) {
        std::uint8_t value = a2_[static_cast<std::size_t>(reg)];
        // Bits 0x48 come from the board's register and the rest from the module. A host-set 0x40
        // combined with a module status of 0x02 is copied as 0x42.
        if (reg == A2Status)
            value = static_cast<std::uint8_t>((value & ~HostControlBits) |
                                              (space.get(a2Page, reg) & HostControlBits));
        space.set(a2Page, reg, value);
    }
}

// ---- identification ----

void SfpEeprom::buildA0() {
    // CC_BASE covers only bytes 0-62, so every field below it must be written before that checksum
    // is taken.
    a0_.fill(0);
    a0_[A0Identifier] = 0x03;     // SFP or SFP+
    a0_[A0ExtIdentifier] = 0x04;  // serial ID module definition
    a0_[A0Connector] = 0x07;      // LC
    a0_[A0EthernetCodes] = 0x02;  // 1000BASE-LX
    a0_[A0Encoding] = 0x01;       // 8B/10B
    a0_[A0BitRate] = 0x0D;        // 1.3 GBd in units of 100 MBd
    a0_[A0LengthKm] = 10;
    a0_[A0Length100m] = 100;
    putText(a0_, A0VendorName, profile_.vendorName, 16);
    putText(a0_, A0VendorPn, profile_.partNumber, 16);
    putText(a0_, A0VendorRev, profile_.revision, 4);
    // Stored big-endian, so 1310 nm becomes 05 1E.
    putBe16(a0_, A0Wavelength, static_cast<std::uint16_t>(profile_.wavelengthNm));
    a0_[A0CcBase] = checksum(a0_, 0, A0CcBase - 1);

    // Written after CC_BASE because byte 65 falls in the 64-94 range that CC_EXT sums.
    a0_[A0Options + 1] = 0x1A;  // TX_DISABLE, TX_FAULT and LOS pins implemented
    putText(a0_, A0VendorSn, profile_.serialNumber, 16);
    putText(a0_, A0DateCode, profile_.dateCode, 8);
    a0_[A0DiagnosticType] =
        DiagImplemented | DiagAveragePower |
        (profile_.calibration == SfpCalibration::Internal ? DiagInternal : DiagExternal);
    a0_[A0EnhancedOptions] = 0xF0;  // flags, soft TX disable, soft TX fault, soft RX LOS
    a0_[A0Compliance] = 0x08;       // SFF-8472 rev 12.3
    a0_[A0CcExt] = checksum(a0_, A0Options, A0CcExt - 1);
}

// ---- diagnostics ----

std::uint16_t SfpEeprom::rawTemperature(double celsius) const {
    // The unit is 1/256 C. With external calibration, 34.5 C gives 8832, minus offset 512 gives
    // raw 8320, and a reader's 1.0 * 8320 + 512 restores 8832.
    const double value = celsius * 256.0;
    if (profile_.calibration == SfpCalibration::Internal) return signedWord(value);
    return signedWord((value - TOffset) / TSlope);
}

std::uint16_t SfpEeprom::rawSupply(double volts) const {
    // The unit is 100 uV: 3.30 V gives 33000, or 32900 raw after the external offset of 100.
    const double value = volts * 10000.0;
    if (profile_.calibration == SfpCalibration::Internal) return unsignedWord(value);
    return unsignedWord((value - VOffset) / VSlope);
}

std::uint16_t SfpEeprom::rawBias(double milliAmps) const {
    const double value = milliAmps * 500.0;  // 2 uA units
    if (profile_.calibration == SfpCalibration::Internal) return unsignedWord(value);
    // 6.0 mA gives 3000, or 1500 raw after dividing by the slope of 2.
    return unsignedWord((value - TxIOffset) / TxISlope);
}

std::uint16_t SfpEeprom::rawTxPower(double dbm) const {
    const double value = tenthMicroWatts(dbm);
    if (profile_.calibration == SfpCalibration::Internal) return unsignedWord(value);
    // -3 dBm gives 5011.9; the external raw value is (5011.9 - 12) / 1.25, about 4000.
    return unsignedWord((value - TxPwrOffset) / TxPwrSlope);
}

std::uint16_t SfpEeprom::rawRxPower(double dbm) const {
    const double value = tenthMicroWatts(dbm);
    if (profile_.calibration == SfpCalibration::Internal) return unsignedWord(value);
    // Only Rx_PWR(1) and Rx_PWR(0) take part. -5 dBm gives 3162.3, the raw value is (3162.3 - 3) /
    // 0.75, about 4212, and a reader's 0.75 * 4212 + 3 gives 3162 back.
    return unsignedWord((value - RxPwr0) / RxPwr1);
}

void SfpEeprom::put16(int reg, std::uint16_t value) {
    putBe16(a2_, reg, value);
}

void SfpEeprom::buildA2() {
    a2_.fill(0);
    // Thresholds are stored like the live values: raw when the module is
    // externally calibrated, so they go through the same conversion.
    struct Limits {
        double highAlarm, lowAlarm, highWarning, lowWarning;
    };
    // convert is a pointer to one of the raw members, so each threshold is encoded exactly like
    // the live value it is compared with. Each quantity takes four words, eight bytes in all.
    auto putLimits = [this](int reg, Limits limits, auto convert) {
        put16(reg, (this->*convert)(limits.highAlarm));
        put16(reg + 2, (this->*convert)(limits.lowAlarm));
        put16(reg + 4, (this->*convert)(limits.highWarning));
        put16(reg + 6, (this->*convert)(limits.lowWarning));
    };
    // Temperature fills bytes 0-7, supply 8-15, bias 16-23, transmit power 24-31 and receive power
    // 32-39.
    putLimits(A2Thresholds + 0, {85.0, -40.0, 80.0, -35.0}, &SfpEeprom::rawTemperature);
    putLimits(A2Thresholds + 8, {3.6, 3.0, 3.5, 3.1}, &SfpEeprom::rawSupply);
    putLimits(A2Thresholds + 16, {80.0, 2.0, 70.0, 3.0}, &SfpEeprom::rawBias);
    putLimits(A2Thresholds + 24, {2.0, -11.0, 1.0, -10.0}, &SfpEeprom::rawTxPower);
    putLimits(A2Thresholds + 32, {0.0, -22.0, -1.0, -20.0}, &SfpEeprom::rawRxPower);

    // With internal calibration, bytes 56-91 stay zero.
    if (profile_.calibration == SfpCalibration::External) {
        putFloat(a2_, A2RxPwr4 + 12, RxPwr1);
        putFloat(a2_, A2RxPwr4 + 16, RxPwr0);
        const double slopes[] = {TxISlope, TxIOffset, TxPwrSlope, TxPwrOffset,
                                 TSlope,   TOffset,   VSlope,     VOffset};
        for (int i = 0; i < 4; ++i) {
            // Slopes become 8.8 fixed point (2.0 gives 512, 1.25 gives 320, 1.0 gives 256).
            // Offsets go in unchanged as signed words: 0, 12, 512 and 100.
            put16(A2TxISlope + 4 * i, unsignedWord(slopes[2 * i] * 256.0));
            put16(A2TxISlope + 4 * i + 2, signedWord(slopes[2 * i + 1]));
        }
    }
    // The checksum covers bytes 0-94 only, so live bytes written afterwards, now or by
    // setReceiving(), never invalidate it.
    a2_[A2CcDmi] = checksum(a2_, 0, A2CcDmi - 1);
    writeLive(true);
}

void SfpEeprom::writeLive(bool receiving) {
    // Zeroing the range first clears any LOS bit and flags left from an earlier call, so switching
    // back to receiving drops them.
    std::fill(a2_.begin() + LiveFirst, a2_.begin() + LiveFirst + LiveCount, 0);
    put16(A2Temperature, rawTemperature(profile_.temperatureC));
    put16(A2Temperature + 2, rawSupply(profile_.supplyV));
    put16(A2Temperature + 4, rawBias(profile_.biasMilliA));
    put16(A2Temperature + 6, rawTxPower(profile_.txPowerDbm));
    // Without light the receive power word reads 0.
    put16(A2Temperature + 8, receiving ? rawRxPower(profile_.rxPowerDbm) : 0);
    if (!receiving) {
        a2_[A2Status] |= StatusRxLos;
        a2_[A2AlarmFlags + 1] |= RxPowerLowFlag;
        a2_[A2WarningFlags + 1] |= RxPowerLowFlag;
    }
}

}  // namespace sim
