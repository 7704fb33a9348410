#pragma once

#include <atomic>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/mutex.hpp>
#include <memory>
#include <vector>

#include "console/console.h"
#include "console/idevice.h"
#include "console/thread.h"
#include "console/wakeevent.h"

namespace tdi {
class CommManager;
}

namespace console {

class StateDevice;

// The console's engine room: owns the devices, polls them on its worker
// (at least every 100 ms), turns state commands into the worker's work and
// raises every console message through one signal. One instance per
// process, created during static initialisation; its worker runs from the
// start command to the stop command.
class DeviceController : public Thread {
public:
    using MessageSignal =
        boost::signals2::signal<void(int deviceId, int msgType, unsigned size, const char* value)>;

    static DeviceController& instance();
    ~DeviceController() override;

    // ---- the console entry points
    tdi::UInt32 connectClient(MessageHandler handler);
    tdi::UInt32 setParam(tdi::UInt16 deviceId, tdi::UInt32 id, tdi::UInt32 size, void* value);
    tdi::UInt32 setProperty(tdi::UInt16 deviceId, tdi::UInt32 id, tdi::UInt32 size, void* value);
    tdi::UInt32 getProperty(tdi::UInt16 deviceId, tdi::UInt32 id, tdi::UInt32 size, void* value);

    // ---- used by the devices
    tdi::UInt32 setState(tdi::UInt32 command);
    tdi::UInt32 addDevice(const AddDeviceRequest& request);
    // Stamps the header and emits the message synchronously on the calling
    // thread; nothing while the console is stopped or resetting.
    void raise(IDevice& device, MessageHeader& header, tdi::UInt32 msgType, tdi::UInt32 size,
               const void* value);
    void deleteDevices(bool keepStateDevice);
    // The port watcher's handler; true when the list is not empty.
    bool onPortsChanged(const std::vector<int>& portNumbers);
    // False when the transport could not be created.
    bool transportHandle(tdi::CommManager** out) const;
    // A device has work for the worker's next pass (a port that failed
    // under it): that pass runs now rather than at the end of its wait.
    void wakeUp();

protected:
    void run() override;

private:
    DeviceController();

    std::shared_ptr<IDevice> findDevice(tdi::UInt16 deviceId);
    void closePendingPorts(tdi::UInt16 except);
    // Changes the state; true when it differed. With stateMutex_ held.
    bool changeState(tdi::UInt32 state);
    void publishState(tdi::UInt32 state);
    void finishReset();

    std::atomic<bool> running_{false};
    std::atomic<bool> portsChanged_{false};
    tdi::CommManager* transport_ = nullptr;
    bool transportReady_ = false;  // set in the constructor only
    std::atomic<tdi::UInt32> state_{StateReady};
    // Serialises the state commands, which come from the widget thread
    // (start, stop), the console thread (reset) and the worker (end of a
    // reset). Never held while a message is raised.
    boost::mutex stateMutex_;
    // Serialises start commands against each other while one of them waits
    // for the worker of an earlier start to end.
    boost::mutex startMutex_;
    // Held from the end of a reset until its ready state is raised, and by
    // the port watch from its look at the state until its list is raised,
    // so a list never overtakes the ready state it follows. The receivers
    // only copy and queue, so raising under it cannot call back here.
    boost::mutex announceMutex_;

    std::shared_ptr<StateDevice> stateDevice_;
    // The device-list lock guards the list only; requests and polls work on
    // copies of the shared pointers outside it, so a device that a reset or
    // stop removes lives until its last user lets go.
    boost::mutex devicesMutex_;
    std::vector<std::shared_ptr<IDevice>> devices_;

    MessageSignal messageSignal_;
    boost::mutex connectionMutex_;
    boost::signals2::connection connection_;
    std::atomic<bool> clientConnected_{false};

    WakeEvent wake_;
};

}  // namespace console
