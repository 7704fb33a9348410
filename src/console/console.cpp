/*
 * Free functions that pass each request unchanged to the process-wide DeviceController, which
 * looks up the device by its id.
 */
#include "console/console.h"

#include "console/devicecontroller.h"

namespace console {

tdi::UInt32 connectClient(MessageHandler handler) {
    // Replaces any earlier client; an empty handler returns ResultBadArgument.
    return DeviceController::instance().connectClient(std::move(handler));
}

tdi::UInt32 setParam(tdi::UInt16 deviceId, tdi::UInt32 id, tdi::UInt32 size, void* value) {
    // Returns ResultNoDevice when no device has the id.
    return DeviceController::instance().setParam(deviceId, id, size, value);
}

tdi::UInt32 setProperty(tdi::UInt16 deviceId, tdi::UInt32 id, tdi::UInt32 size, void* value) {
    return DeviceController::instance().setProperty(deviceId, id, size, value);
}

tdi::UInt32 getProperty(tdi::UInt16 deviceId, tdi::UInt32 id, tdi::UInt32 size, void* value) {
    return DeviceController::instance().getProperty(deviceId, id, size, value);
}

}  // namespace console
