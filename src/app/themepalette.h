#pragma once

#include <QPalette>
#include <QString>

// The colour themes of the application: "Ocean" (deep blue) and "night"
// (dark grey), matched without regard to case. Any other name gives Qt's
// default palette.
[[nodiscard]] QPalette themePalette(const QString& theme);
