#pragma once

#include "console/consoletypes.h"
#include "processor/idataprocessor.h"

namespace console {

// A console device: the state device (0xFFFF) or a generic (serial) device.
// The controller polls every device once per loop pass on its worker; the
// request operations come from the console thread (and the widget thread
// for the start and stop commands). Results are ConsoleResult codes.
class IDevice {
public:
    virtual ~IDevice() = default;

    virtual tdi::UInt16 getId() const = 0;
    virtual int poll() = 0;
    // 1 generic device, 2 state device.
    virtual int getType() const = 0;
    virtual tdi::UInt32 setParam(tdi::UInt32 id, tdi::UInt32 size, void* value) = 0;
    virtual tdi::UInt32 getParam(tdi::UInt32 id, tdi::UInt32 size, void* value) = 0;
    virtual tdi::UInt32 setProperty(tdi::UInt32 id, tdi::UInt32 size, void* value) = 0;
    virtual tdi::UInt32 getProperty(tdi::UInt32 id, tdi::UInt32 size, void* value) = 0;
    // An item of the device's response processor, on the processors' worker.
    virtual tdi::UInt32 onDecoded(Processor::IDataProcessor* processor,
                                  Processor::EProcessorDecodedType decodedType, unsigned length,
                                  const void* data) = 0;
    // The serial port list changed.
    virtual void onPortsChanged() = 0;
};

enum DeviceType : int { GenericDeviceType = 1, StateDeviceType = 2 };

}  // namespace console
