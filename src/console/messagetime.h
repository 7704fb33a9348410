#pragma once

namespace console {

// Now, as the message headers carry it: local wall-clock time in seconds
// since 1980-01-01 00:00:00, with microsecond resolution.
double messageTime();

}  // namespace console
