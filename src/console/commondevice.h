#pragma once

#include <atomic>

#include "console/idevice.h"

namespace console {

// What every console device shares: its identifier and type, the time of
// its last activity, and the way up to the controller's message signal.
class CommonDevice : public IDevice {
public:
    CommonDevice(tdi::UInt16 id, int type);

    tdi::UInt16 getId() const override { return id_; }
    int getType() const override { return type_; }
    void onPortsChanged() override {}

    // No caller; kept so that every device answers the same operations.
    virtual tdi::UInt32 onEvent(tdi::UInt32 a, tdi::UInt32 b, tdi::UInt32 c, void* d);
    // Hands a message to the controller. The record behind `value` (whose
    // first member is `header`) only has to live until this returns.
    virtual void raise(IDevice& device, MessageHeader& header, tdi::UInt32 msgType,
                       tdi::UInt32 size, const void* value);

    // Seconds since 1980-01-01 local time, like the message time stamps.
    double lastActivity() const { return lastActivity_.load(); }

protected:
    // Written on the transport's I/O thread for every received block, so it
    // is atomic rather than behind a lock that thread might have to wait on.
    void touch(double now);

private:
    const tdi::UInt16 id_;
    const int type_;
    std::atomic<double> lastActivity_;
};

}  // namespace console
