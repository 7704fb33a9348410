#pragma once

#include <string>
#include <vector>

namespace sim {

class Board;

// The control channel's "sfp" command on a 507-KTE:
//   sfp near|far rx|tx|temp|vcc|bias VALUE    a live value, in dBm, C, V, mA
//   sfp near|far vendor|part|serial TEXT      the module's identification
// The words after "sfp". Empty on success, else why not.
std::string applySfpControl(Board& board, const std::vector<std::string>& args);

}  // namespace sim
