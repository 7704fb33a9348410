#include "console/devicecontroller.h"

#include <algorithm>
#include <boost/chrono/duration.hpp>
#include <boost/thread/lock_guard.hpp>
#include <iostream>

#include "console/genericdevice.h"
#include "console/messagetime.h"
#include "console/portlist.h"
#include "console/statedevice.h"
#include "processor/processorregistry.h"
#include "tdi/commmanager.h"
#include "tdi/portwatch.h"

namespace console {

// ---- the one instance --------------------------------------------------------

DeviceController& DeviceController::instance() {
    static DeviceController controller;
    return controller;
}

namespace {
// Built during static initialisation, before main, like the design has it:
// the client connects to an engine that already exists.
[[maybe_unused]] DeviceController& controllerAtStart = DeviceController::instance();
}  // namespace

DeviceController::DeviceController() : Thread("DeviceController") {
    // Statics are destroyed in the reverse order of their construction, so
    // whatever this constructor builds first outlives the controller. The
    // processor registry must: the devices destroyed at exit unregister
    // their processors there. The transport's lock is built by
    // createCommManager below for the same reason; the transport itself, the
    // port watch and the port list are never destroyed.
    Processor::ProcessorRegistry::instance();
    transportReady_ = tdi::createCommManager(&transport_) == tdi::Ok && transport_ != nullptr;
    stateDevice_ = std::make_shared<StateDevice>();
    devices_.push_back(stateDevice_);
}

DeviceController::~DeviceController() {
    // At process exit, normally after the stop command. Without one the
    // worker is told to stop here; its stop message would be suppressed
    // anyway, so none is raised.
    {
        boost::lock_guard<boost::mutex> lock(stateMutex_);
        if (running_.exchange(false)) changeState(StateStopped);
    }
    // The worker goes first, so nothing polls the devices destroyed below.
    wake_.signal();
    stop(100);
    deleteDevices(false);
    if (transportReady_) tdi::stopCommManager(transport_);
    // Joins the watcher thread: no port-list handler runs after this.
    tdi::stopPortWatch();
    boost::lock_guard<boost::mutex> lock(connectionMutex_);
    connection_.disconnect();
}

// ---- entry points ------------------------------------------------------------

tdi::UInt32 DeviceController::connectClient(MessageHandler handler) {
    if (!handler) return ResultBadArgument;
    boost::lock_guard<boost::mutex> lock(connectionMutex_);
    // One client at a time: an earlier one may be gone, and its handler with
    // it, so it is disconnected rather than left on the signal.
    connection_.disconnect();
    connection_ = messageSignal_.connect(std::move(handler));
    clientConnected_.store(true);
    return ResultOk;
}

std::shared_ptr<IDevice> DeviceController::findDevice(tdi::UInt16 deviceId) {
    boost::lock_guard<boost::mutex> lock(devicesMutex_);
    for (const std::shared_ptr<IDevice>& device : devices_) {
        if (device->getId() == deviceId) return device;
    }
    return {};
}

tdi::UInt32 DeviceController::setParam(tdi::UInt16 deviceId, tdi::UInt32 id, tdi::UInt32 size,
                                       void* value) {
    const std::shared_ptr<IDevice> device = findDevice(deviceId);
    return device ? device->setParam(id, size, value) : ResultNoDevice;
}

tdi::UInt32 DeviceController::setProperty(tdi::UInt16 deviceId, tdi::UInt32 id, tdi::UInt32 size,
                                          void* value) {
    const std::shared_ptr<IDevice> device = findDevice(deviceId);
    if (!device) return ResultNoDevice;
    // An open happens here and now, a close at the worker's next pass. A
    // module removed from the project closes its port just before the new
    // project's module opens the same one, and the exclusive lock would
    // refuse that open: closes already asked for are carried out first.
    if (id == PropOpenPort) closePendingPorts(deviceId);
    return device->setProperty(id, size, value);
}

void DeviceController::closePendingPorts(tdi::UInt16 except) {
    std::vector<std::shared_ptr<IDevice>> devices;
    {
        boost::lock_guard<boost::mutex> lock(devicesMutex_);
        devices = devices_;
    }
    // Each device takes only its own lock, with the list's released.
    for (const std::shared_ptr<IDevice>& device : devices) {
        if (device->getId() == except) continue;
        if (const auto generic = std::dynamic_pointer_cast<GenericDevice>(device))
            generic->closeIfPending();
    }
}

tdi::UInt32 DeviceController::getProperty(tdi::UInt16 deviceId, tdi::UInt32 id, tdi::UInt32 size,
                                          void* value) {
    const std::shared_ptr<IDevice> device = findDevice(deviceId);
    return device ? device->getProperty(id, size, value) : ResultNoDevice;
}

void DeviceController::wakeUp() {
    wake_.signal();
}

bool DeviceController::transportHandle(tdi::CommManager** out) const {
    if (!transportReady_) return false;
    if (out) *out = transport_;
    return true;
}

// ---- state -------------------------------------------------------------------

bool DeviceController::changeState(tdi::UInt32 state) {
    if (state_.load() == state) return false;
    state_.store(state);
    return true;
}

void DeviceController::publishState(tdi::UInt32 state) {
    // A record of its own for every message: the start command publishes on
    // the widget thread while the worker may publish the end of a reset.
    StateMessage message;
    message.state = state;
    raise(*stateDevice_, message.header, MsgState, sizeof message, &message);
}

tdi::UInt32 DeviceController::setState(tdi::UInt32 command) {
    const auto mute = [this](bool on) {
        if (transportReady_) tdi::muteChannels(transport_, on);
    };
    bool changed = false;
    switch (command) {
        case CommandStart: {
            boost::lock_guard<boost::mutex> starting(startMutex_);
            if (running_.load()) return ResultOk;
            // The worker of an earlier start leaves its loop by itself now
            // that running_ is clear; it must be gone before running_ is set
            // again, or it would carry on beside the new one.
            join();
            {
                boost::lock_guard<boost::mutex> lock(stateMutex_);
                if (running_.exchange(true)) return ResultOk;
                changed = changeState(StateStarted);
            }
            if (changed) publishState(StateStarted);
            try {
                start();
            } catch (const boost::thread_resource_error& e) {
                std::cout << "DeviceController: the worker thread could not be started: "
                          << e.what() << std::endl;
                running_.store(false);
            }
            return ResultOk;
        }
        case CommandStop: {
            {
                boost::lock_guard<boost::mutex> lock(stateMutex_);
                if (!running_.exchange(false)) return ResultOk;
                changed = changeState(StateStopped);
            }
            if (changed) publishState(StateStopped);  // suppressed: the state is 2
            mute(true);
            wake_.signal();  // the loop ends now, not at the end of its wait
            return ResultOk;
        }
        case CommandPause:
        case CommandResume: {
            {
                boost::lock_guard<boost::mutex> lock(stateMutex_);
                if (!running_.load()) return ResultOk;
                changed = changeState(command == CommandPause ? StatePaused : StateResumed);
            }
            if (changed) publishState(command == CommandPause ? StatePaused : StateResumed);
            mute(command == CommandPause);
            if (command == CommandResume) portsChanged_.store(true);
            return ResultOk;
        }
        case CommandReset: {
            {
                boost::lock_guard<boost::mutex> lock(stateMutex_);
                changed = changeState(StateResetting);
            }
            if (changed) publishState(StateResetting);  // suppressed: the state is 5
            return ResultOk;
        }
        default:
            return ResultOk;
    }
}

void DeviceController::finishReset() {
    // Ready is announced before any port list that the watch finds once the
    // reset has ended: a list checked against the new state waits here.
    boost::lock_guard<boost::mutex> announcing(announceMutex_);
    {
        boost::lock_guard<boost::mutex> lock(stateMutex_);
        // A stop that came during the reset's pause stands: only a reset
        // still under way returns the console to ready.
        if (state_.load() != StateResetting) return;
        changeState(StateReady);
    }
    publishState(StateReady);
}

// ---- messages ----------------------------------------------------------------

void DeviceController::raise(IDevice& device, MessageHeader& header, tdi::UInt32 msgType,
                             tdi::UInt32 size, const void* value) {
    const tdi::UInt32 state = state_.load();
    if (state == StateStopped || state == StateResetting) return;
    if (clientConnected_.load()) {
        header.size = size;
        header.time = messageTime();
        if (header.deviceId == 0) header.deviceId = device.getId();
        try {
            messageSignal_(device.getId(), static_cast<int>(msgType), size,
                           static_cast<const char*>(value));
        } catch (const std::exception& e) {
            // Messages are raised on the worker and on the transport's and
            // processors' threads; a failing receiver must not end them.
            std::cerr << "console: a message handler failed: " << e.what() << std::endl;
        }
    }
    wake_.signal();
}

// ---- devices -----------------------------------------------------------------

tdi::UInt32 DeviceController::addDevice(const AddDeviceRequest& request) {
    switch (request.deviceType) {
        case 0:
        case 1:
        case 3:
        case 4:
            break;
        default:
            // No device for a type the console cannot serve, and no message:
            // a device-added message makes the module manager build a
            // module, which would then talk to a device that does not exist.
            return ResultBadArgument;
    }

    long candidate = request.deviceId == -1 ? 0 : request.deviceId;
    std::shared_ptr<GenericDevice> device;
    {
        boost::lock_guard<boost::mutex> lock(devicesMutex_);
        for (const std::shared_ptr<IDevice>& existing : devices_) {
            const tdi::UInt16 id = existing->getId();
            if (id != StateDeviceId && id >= candidate) candidate = id + 1;
        }
        // 0xFFFF is the state device's; an identifier past it would wrap.
        if (candidate < 0 || candidate >= StateDeviceId) return ResultBadArgument;
        device = GenericDevice::create(static_cast<tdi::UInt16>(candidate));
        devices_.push_back(device);
    }

    // Built here rather than kept as a member: requests from the console
    // thread and the start command on the widget thread must not share it.
    DeviceAddedMessage message;
    message.deviceId = static_cast<std::uint32_t>(candidate);
    message.deviceType = request.deviceType;
    message.param = request.param;
    raise(*stateDevice_, message.header, MsgDeviceAdded, sizeof message, &message);
    return ResultOk;
}

void DeviceController::deleteDevices(bool keepStateDevice) {
    std::vector<std::shared_ptr<IDevice>> removed;
    {
        boost::lock_guard<boost::mutex> lock(devicesMutex_);
        removed.swap(devices_);
        const bool hadStateDevice =
            std::find(removed.begin(), removed.end(), stateDevice_) != removed.end();
        if (keepStateDevice && hadStateDevice) devices_.push_back(stateDevice_);
    }
    // The list's references go here, outside its lock (a device closes its
    // channel and destroys its processor as it goes). A device that a
    // request or a poll still holds goes when that one lets go.
    removed.clear();
}

bool DeviceController::onPortsChanged(const std::vector<int>& portNumbers) {
    std::vector<PortEntry> ports;
    ports.reserve(portNumbers.size());
    for (const int number : portNumbers) {
        PortEntry entry;
        entry.name = portName(number);
        entry.number = number;
        ports.push_back(std::move(entry));
    }

    // Without the state device (after a stop) the list is left as it was.
    const bool haveStateDevice = findDevice(StateDeviceId) != nullptr;
    if (haveStateDevice) replacePortList(ports);
    // Set before the message wakes the worker, so that the pass it wakes
    // already checks the devices' ports against the new list.
    portsChanged_.store(true);
    boost::lock_guard<boost::mutex> announcing(announceMutex_);
    const tdi::UInt32 state = state_.load();
    if (haveStateDevice && state != StateStopped && state != StateResetting) {
        PortListMessage message;
        message.ports = std::move(ports);
        raise(*stateDevice_, message.header, MsgPortList, sizeof message, &message);
    }
    return !portNumbers.empty();
}

// ---- the worker --------------------------------------------------------------

void DeviceController::run() {
    tdi::startPortWatch(
        [this](int, int, const std::vector<int>& ports) { return onPortsChanged(ports); });
    if (transportReady_ && tdi::startCommManager(transport_) != tdi::Ok)
        std::cerr << "DeviceController: Failed to open Hal device" << std::endl;

    const auto mute = [this](bool on) {
        if (transportReady_) tdi::muteChannels(transport_, on);
    };
    while (running_.load()) {
        wake_.wait(100);
        const bool portsChanged = portsChanged_.exchange(false);
        const tdi::UInt32 state = state_.load();
        if (state == StatePaused) continue;
        if (state == StateResetting) {
            mute(true);
            boost::this_thread::sleep_for(boost::chrono::milliseconds(1000));
            deleteDevices(true);
            portsChanged_.store(true);
            mute(false);
            finishReset();
            continue;
        }
        std::vector<std::shared_ptr<IDevice>> devices;
        {
            boost::lock_guard<boost::mutex> lock(devicesMutex_);
            devices = devices_;
        }
        for (const std::shared_ptr<IDevice>& device : devices) {
            device->poll();
            if (portsChanged) device->onPortsChanged();
        }
    }
    deleteDevices(false);
    wake_.signal();
}

}  // namespace console
