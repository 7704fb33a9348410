/*
 * Carries out the control channel's sfp command. It checks that the board is a 507-KTE, copies
 * that side's current SFP profile, changes one field and hands the whole profile back through
 * setSfp(). Every rejected input returns its message before setSfp() is reached, so the board
 * stays as it was.
 */
#include "sfpcontrol.h"

#include <cmath>
#include <cstdlib>

#include "board507kte.h"

namespace sim {

namespace {

bool parseValue(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The whole text must be consumed and the result must be finite, so '3.3V', 'nan' and 'inf'
    // are refused. strtod still accepts leading blanks and hexadecimal forms.
    return end == text.c_str() + text.size() && std::isfinite(value);
}

}  // namespace

std::string applySfpControl(Board& board, const std::vector<std::string>& args) {
    auto* kte = dynamic_cast<Board507Kte*>(&board);
    if (kte == nullptr) return "sfp applies to the 507-KTE only";
    if (args.size() != 3 || (args[0] != "near" && args[0] != "far"))
        return "sfp takes near|far, a quantity or field, and a value";
    const auto side = args[0] == "near" ? StackText::Side::Near : StackText::Side::Far;
    SfpProfile profile = kte->sfp(side);
    const std::string& what = args[1];
    const std::string& text = args[2];
    if (what == "vendor" || what == "part" || what == "serial") {
        // 16 matches the width that SfpEeprom gives each of these three A0 fields.
        if (text.size() > 16) return "sfp " + what + ": at most 16 characters";
        (what == "vendor" ? profile.vendorName
         : what == "part" ? profile.partNumber
                          : profile.serialNumber) = text;
    } else {
        double value = 0;
        if (!parseValue(text, value)) return "sfp " + what + ": '" + text + "' is not a number";
        if (what == "rx")
            profile.rxPowerDbm = value;
        else if (what == "tx")
            profile.txPowerDbm = value;
        else if (what == "temp")
            profile.temperatureC = value;
        else if (what == "vcc")
            profile.supplyV = value;
        else if (what == "bias")
            profile.biasMilliA = value;
        else
            return "sfp: '" + what + "' is none of rx, tx, temp, vcc, bias, vendor, part, serial";
    }
    // Values are not range-checked here; the whole modified profile replaces the old one in a
    // single call.
    kte->setSfp(side, profile);
    return {};
}

}  // namespace sim
