#pragma once

#include "console/commondevice.h"

namespace console {

// The console's own device (0xFFFF): console state commands, new generic
// devices and the port list. Its messages come from the controller.
class StateDevice : public CommonDevice {
public:
    StateDevice();

    int poll() override { return 0; }
    tdi::UInt32 setParam(tdi::UInt32 id, tdi::UInt32 size, void* value) override;
    tdi::UInt32 getParam(tdi::UInt32 id, tdi::UInt32 size, void* value) override;
    tdi::UInt32 setProperty(tdi::UInt32 id, tdi::UInt32 size, void* value) override;
    tdi::UInt32 getProperty(tdi::UInt32 id, tdi::UInt32 size, void* value) override;
    tdi::UInt32 onDecoded(Processor::IDataProcessor* processor,
                          Processor::EProcessorDecodedType decodedType, unsigned length,
                          const void* data) override;
};

}  // namespace console
