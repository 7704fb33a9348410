#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "board.h"
#include "sfpeeprom.h"
#include "stacktext.h"

namespace sim {

// The personalities the simulator can play. A new one (a media converter,
// say) gets an entry here, a name in typeFromName and a Board subclass.
enum class BoardType { Kte507, Qlm517, Ktv2507, Xfp507 };

struct BoardConfig {
    BoardType type = BoardType::Kte507;
    StackText stack = *StackText::parse(StackText::Default);
    SfpCalibration nearCalibration = SfpCalibration::Internal;
    SfpCalibration farCalibration = SfpCalibration::Internal;
    // 507-KTV2: whether its SFP cages A and B hold a module (A takes the
    // near calibration, B the far one).
    bool cageAFitted = true;
    bool cageBFitted = true;
};

// "507", "507-KTE", "517", "517-QLM", "ktv2", "507-KTV2", "xfp", "507-XFP"
// (case-insensitive).
std::optional<BoardType> typeFromName(std::string_view name);
std::string typeName(BoardType type);

std::unique_ptr<Board> createBoard(const BoardConfig& config);

}  // namespace sim
