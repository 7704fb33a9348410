/*
 * Gives each console device its id, its type and an atomic time of last activity, and sends the
 * messages it raises to the one DeviceController.
 */
#include "console/commondevice.h"

#include "console/devicecontroller.h"
#include "console/messagetime.h"

namespace console {

CommonDevice::CommonDevice(tdi::UInt16 id, int type)
    : id_(id), type_(type), lastActivity_(messageTime()) {}

tdi::UInt32 CommonDevice::onEvent(tdi::UInt32, tdi::UInt32, tdi::UInt32, void*) {
    return ResultOk;
}

void CommonDevice::raise(IDevice& device, MessageHeader& header, tdi::UInt32 msgType,
                         tdi::UInt32 size, const void* value) {
    // The controller stamps the header's size, time and device id, and drops the message while the
    // console is stopped or resetting.
    DeviceController::instance().raise(device, header, msgType, size, value);
}

void CommonDevice::touch(double now) {
    lastActivity_.store(now);
}

}  // namespace console
