/*
 * Answers requests for the console's own device, which keeps no parameters: setting a property
 * either adds a generic device or changes the console state through the controller singleton, and
 * reading one copies out the process-wide port list. Parameter calls and decoded items are
 * accepted and ignored with ResultOk.
 */
#include "console/statedevice.h"

#include "console/devicecontroller.h"
#include "console/portlist.h"

namespace console {

StateDevice::StateDevice() : CommonDevice(StateDeviceId, StateDeviceType) {}

tdi::UInt32 StateDevice::setParam(tdi::UInt32, tdi::UInt32, void*) {
    return ResultOk;
}

tdi::UInt32 StateDevice::getParam(tdi::UInt32, tdi::UInt32, void*) {
    return ResultOk;
}

tdi::UInt32 StateDevice::setProperty(tdi::UInt32 id, tdi::UInt32 size, void* value) {
    // A null value fails before the id is checked, so even an unknown id returns
    // ResultBadArgument.
    if (!value) return ResultBadArgument;
    switch (id) {
        case PropAddDevice:
            if (size != sizeof(AddDeviceRequest)) return ResultOk;
            return DeviceController::instance().addDevice(*static_cast<AddDeviceRequest*>(value));
        case PropConsoleState:
            if (size != sizeof(std::uint32_t)) return ResultOk;
            return DeviceController::instance().setState(*static_cast<std::uint32_t*>(value));
        default:
            return ResultUnhandledId;
    }
}

tdi::UInt32 StateDevice::getProperty(tdi::UInt32 id, tdi::UInt32 size, void* value) {
    if (!value) return ResultBadArgument;
    if (id != PropPortList) return ResultUnhandledId;
    // The size check is the only check that the caller's pointer holds a port vector.
    if (size == sizeof(std::vector<PortEntry>))
        *static_cast<std::vector<PortEntry>*>(value) = portListCopy();
    return ResultOk;
}

tdi::UInt32 StateDevice::onDecoded(Processor::IDataProcessor*, Processor::EProcessorDecodedType,
                                   unsigned, const void*) {
    return ResultOk;
}

}  // namespace console
