/*
 * Simulates the XFP converter, whose identify reply is a fixed block of bytes. The block carries
 * firmware and hardware revision, a status byte, live module values scaled into 16-bit big-endian
 * fields, and vendor and serial text. It is built again on each call from constants and linkUp(),
 * so losing light shows at once as a loss bit, zero receive power and low-power flags. executeOwn
 * answers "z", leaves "i" to the shared identify and fails every other verb, v, w and x included.
 */
#include "board507xfp.h"

#include <cmath>
#include <string>

namespace sim {

namespace {

// The module's live values in physical units.
constexpr double TemperatureC = 38.2;
constexpr double BiasMilliA = 35.0;
constexpr double TxPowerDbm = -1.2;
constexpr double RxPowerDbm = -8.4;
constexpr double SupplyV = 3.30;

// Byte offsets in the identification block; each 16-bit value takes its offset and the byte after
// it.
constexpr int OffsetStatus = 4;
constexpr int OffsetTemperature = 5;
constexpr int OffsetBias = 7;
constexpr int OffsetTxPower = 9;
constexpr int OffsetRxPower = 11;
constexpr int OffsetSupply = 13;
constexpr int OffsetAlarms = 15;
constexpr int OffsetWarnings = 16;
constexpr int OffsetVendor = 31;
constexpr int OffsetSerial = 47;

void put16(std::vector<std::uint8_t>& bytes, int offset, long value) {
    const auto word = static_cast<std::uint16_t>(value);
    bytes[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(word >> 8);
    bytes[static_cast<std::size_t>(offset + 1)] = static_cast<std::uint8_t>(word);
}

// Writes exactly 16 bytes, padding with blanks and cutting longer text, so the vector must reach
// offset plus 16.
void putText(std::vector<std::uint8_t>& bytes, int offset, const std::string& text) {
    for (std::size_t i = 0; i < 16; ++i)
        bytes[static_cast<std::size_t>(offset) + i] =
            i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

// Converts dBm to milliwatts, then to units of 0.1 µW: -1.2 dBm is about 0.7586 mW, giving 7586,
// and -8.4 dBm gives 1445.
long tenthMicroWatts(double dbm) {
    return std::lround(std::pow(10.0, dbm / 10.0) * 10000.0);
}

}  // namespace

Board507Xfp::Board507Xfp() = default;

std::vector<std::uint8_t> Board507Xfp::identificationBytes() const {
    std::vector<std::uint8_t> bytes(IdentificationBytes, 0);
    bytes[0] = ProductCode;
    bytes[1] = 1;  // firmware 1.7
    bytes[2] = 7;
    bytes[3] = 2;  // hardware revision
    const bool light = linkUp();
    std::uint8_t status = StatusFitted | StatusReady | StatusHostLink;
    if (!light) status |= StatusLos;
    bytes[OffsetStatus] = status;
    // Temperature is in 1/256 °C (38.2 gives 9779), bias in 2 µA steps (35 mA gives 17500) and
    // supply in 100 µV steps (3.30 V gives 33000).
    put16(bytes, OffsetTemperature, std::lround(TemperatureC * 256.0));
    put16(bytes, OffsetBias, std::lround(BiasMilliA * 500.0));
    put16(bytes, OffsetTxPower, tenthMicroWatts(TxPowerDbm));
    put16(bytes, OffsetRxPower, light ? tenthMicroWatts(RxPowerDbm) : 0);
    put16(bytes, OffsetSupply, std::lround(SupplyV * 10000.0));
    if (!light) {
        bytes[OffsetAlarms] = FlagRxPowerLow;
        bytes[OffsetWarnings] = FlagRxPowerLow;
    }
    putText(bytes, OffsetVendor, "SIMOPTIC");
    putText(bytes, OffsetSerial, "XO25040311");
    return bytes;
}

std::string Board507Xfp::identification() const {
    const auto bytes = identificationBytes();
    return hexBytes(bytes.data(), bytes.size());
}

std::optional<Reply> Board507Xfp::executeOwn(const CommandLine& command) {
    if (command.verb() == "z" && command.argumentCount() == 0) {
        const std::uint8_t bytes[] = {ProductCode, XfpIdentifier};
        return Reply::success(hexBytes(bytes, sizeof bytes));
    }
    if (command.verb() == "i") return std::nullopt;  // the shared identify
    return Reply::failed();
}

}  // namespace sim
