#pragma once

// The console's entry points. Requests are addressed to a device by its
// identifier and return a ConsoleResult; messages reach the one connected
// client through its handler, synchronously on the thread that raised them.
// The record a message points to is valid only during the handler call: a
// receiver that reads it later must copy it there.

#include <boost/function.hpp>

#include "consoletypes.h"

namespace console {

using MessageHandler =
    boost::function<void(int deviceId, int msgType, unsigned size, const char* value)>;

tdi::UInt32 connectClient(MessageHandler handler);
tdi::UInt32 setParam(tdi::UInt16 deviceId, tdi::UInt32 id, tdi::UInt32 size, void* value);
tdi::UInt32 setProperty(tdi::UInt16 deviceId, tdi::UInt32 id, tdi::UInt32 size, void* value);
tdi::UInt32 getProperty(tdi::UInt16 deviceId, tdi::UInt32 id, tdi::UInt32 size, void* value);

} // namespace console
