/*
 * Maps board names to types and back, and builds the board a configuration asks for. typeFromName
 * lowercases its input before comparing, so any case matches. createBoard passes each board only
 * the settings it takes: stack and both calibrations to the 507-KTE, cage fitting and calibrations
 * to the 507-KTV2, nothing to the 517-QLM and 507-XFP.
 */
#include "boardfactory.h"

#include <algorithm>
#include <cctype>

#include "board507kte.h"
#include "board507ktv2.h"
#include "board507xfp.h"
#include "board517qlm.h"

namespace sim {

std::optional<BoardType> typeFromName(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "507" || lower == "507-kte") return BoardType::Kte507;
    if (lower == "517" || lower == "517-qlm") return BoardType::Qlm517;
    if (lower == "ktv2" || lower == "507-ktv2") return BoardType::Ktv2507;
    if (lower == "xfp" || lower == "507-xfp") return BoardType::Xfp507;
    return std::nullopt;
}

std::string typeName(BoardType type) {
    switch (type) {
        case BoardType::Kte507:
            return "507-KTE";
        case BoardType::Qlm517:
            return "517-QLM";
        case BoardType::Ktv2507:
            return "507-KTV2";
        case BoardType::Xfp507:
            return "507-XFP";
    }
    // Reached only with a value outside the named enumerators, such as one cast from an integer;
    // the switch covers every named type.
    return "?";
}

std::unique_ptr<Board> createBoard(const BoardConfig& config) {
    switch (config.type) {
        case BoardType::Kte507:
            return std::make_unique<Board507Kte>(config.stack, config.nearCalibration,
                                                 config.farCalibration);
        case BoardType::Qlm517:
            return std::make_unique<Board517Qlm>();
        case BoardType::Ktv2507:
            return std::make_unique<Board507Ktv2>(Board507Ktv2::Cages{
                config.cageAFitted, config.cageBFitted, config.nearCalibration,
                config.farCalibration});
        case BoardType::Xfp507:
            return std::make_unique<Board507Xfp>();
    }
    // As in typeName, only a value outside the named enumerators gets here, and the caller
    // receives a null pointer.
    return nullptr;
}

}  // namespace sim
