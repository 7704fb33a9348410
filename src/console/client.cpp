#include "client.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "modules/modulemanager.h"

namespace gui {

using namespace console;

// ---- owned copies of records ---------------------------------------------

namespace {

template <class Record>
std::shared_ptr<void> copyOf(tdi::UInt32 size, const void* value) {
    if (size != sizeof(Record)) return nullptr;
    return std::make_shared<Record>(*static_cast<const Record*>(value));
}

// Plain bytes, for requests whose record has no structure the client knows
// (parameters, processor control).
std::shared_ptr<void> copyBytes(tdi::UInt32 size, const void* value) {
    auto bytes = std::make_shared<std::vector<char>>(size);
    if (size) std::memcpy(bytes->data(), value, size);
    return std::shared_ptr<void>(bytes, bytes->data());
}

// A device output with the bytes it points at: the processor reuses its
// buffer as soon as the raise returns, long before the widget thread reads.
struct OwnedOutput {
    DeviceOutputMessage message;
    std::vector<char> bytes;
};

std::shared_ptr<void> copyOutput(tdi::UInt32 size, const void* value) {
    if (size != sizeof(DeviceOutputMessage)) return nullptr;
    auto owned = std::make_shared<OwnedOutput>();
    owned->message = *static_cast<const DeviceOutputMessage*>(value);
    const char* data = owned->message.data;
    if (data) {
        // Text items are NUL-terminated and their length is the string's.
        const std::size_t n = owned->message.isData ? owned->message.length : std::strlen(data);
        owned->bytes.assign(data, data + n);
    }
    owned->bytes.push_back('\0');
    owned->message.data = owned->bytes.data();
    return std::shared_ptr<void>(owned, &owned->message);
}

}  // namespace

std::shared_ptr<void> copyRequest(tdi::UInt32 propertyId, tdi::UInt32 size, const void* value) {
    if (!value) return nullptr;
    switch (propertyId) {
        case PropAddDevice:
            return copyOf<AddDeviceRequest>(size, value);
        case PropConsoleState:
            return copyOf<tdi::UInt32>(size, value);
        case PropOpenPort:
            return copyOf<PortSettings>(size, value);
        case PropSelectPort:
        case PropWriteText:
            return copyOf<std::string>(size, value);
        case PropClosePort:
            // Any record will do; the modules send their port name.
            if (size == sizeof(std::string)) return copyOf<std::string>(size, value);
            return copyBytes(size, value);
        case PropBaudRate:
            return copyOf<std::int32_t>(size, value);
        default:
            return copyBytes(size, value);
    }
}

std::shared_ptr<void> copyMessage(tdi::UInt32 msgType, tdi::UInt32 size, const void* value) {
    if (!value) return nullptr;
    switch (msgType) {
        case MsgState:
            return copyOf<StateMessage>(size, value);
        case MsgDeviceAdded:
            return copyOf<DeviceAddedMessage>(size, value);
        case MsgModuleAdded:
            return copyOf<std::int32_t>(size, value);
        case MsgDeviceOutput:
            return copyOutput(size, value);
        case MsgPortList:
            return copyOf<PortListMessage>(size, value);
        case MsgPortStatus:
            return copyOf<PortStatusMessage>(size, value);
        default:
            return nullptr;
    }
}

// ---- construction ----------------------------------------------------------

Client::Client(QThread* thread, QObject* parent) : QObject(parent) {
    moveToThread(thread);
    command_ = CommandStop;
    console::connectClient([this](int device, int msgType, unsigned size, const char* value) {
        onMessage(device, msgType, static_cast<int>(size),
                  const_cast<void*>(static_cast<const void*>(value)));
    });
    std::shared_ptr<ModuleManager> manager = moduleManager();
    connectRequests(manager.get());
    connect(manager.get(), &ModuleManager::moduleAdded, this, &Client::onModuleAdded);
    registerManager();
}

Client::~Client() {
    QMutexLocker lock(&mutex_);
    devices_.clear();
}

void Client::registerManager() {
    std::shared_ptr<ModuleManager> manager = moduleManager();
    QMutexLocker lock(&mutex_);
    devices_[manager->deviceId()] = manager;
}

// Requests are copied right where they are emitted, then queued to the
// console thread with their copy: the emitter may change or drop its record
// the moment the signal returns (two modules added in one go, a baud rate
// changed twice).
void Client::connectRequests(ClientDevice* device) {
    connect(
        device, &ClientDevice::setParam, this,
        [this](tdi::UInt16 id, tdi::UInt32 param, tdi::UInt32 size, void* value) {
            std::shared_ptr<void> copy = value ? copyBytes(size, value) : nullptr;
            QMetaObject::invokeMethod(
                this, [this, id, param, size, copy] { onSetParam(id, param, size, copy.get()); },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    connect(
        device, &ClientDevice::setProperty, this,
        [this](tdi::UInt16 id, tdi::UInt32 property, tdi::UInt32 size, void* value) {
            std::shared_ptr<void> copy = copyRequest(property, size, value);
            if (value && !copy) return;  // a record of the wrong size: refused below anyway
            QMetaObject::invokeMethod(
                this,
                [this, id, property, size, copy] { onSetProperty(id, property, size, copy.get()); },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    // A get fills the caller's own record: nothing to copy, and the caller
    // keeps it until it is filled.
    connect(device, &ClientDevice::getProperty, this, &Client::onGetProperty, Qt::QueuedConnection);
}

// ---- console commands ------------------------------------------------------

void Client::sendCommand(tdi::UInt32 command) {
    command_ = command;
    // The console reads the command during the call; a local copy keeps
    // the widget thread's start/stop and the console thread's reset apart.
    tdi::UInt32 value = command;
    console::setProperty(StateDeviceId, PropConsoleState, sizeof value, &value);
}

void Client::startConsole() {
    sendCommand(CommandStart);
}

void Client::stopConsole() {
    sendCommand(CommandStop);
}

void Client::onNewProject() {
    sendCommand(CommandReset);
    {
        QMutexLocker lock(&mutex_);
        devices_.clear();
    }
    registerManager();
}

// ---- requests, on the console thread ----------------------------------------

void Client::onSetParam(tdi::UInt16 deviceID, tdi::UInt32 paramId, tdi::UInt32 size, void* value) {
    console::setParam(deviceID, paramId, size, value);
}

void Client::onSetProperty(tdi::UInt16 deviceID, tdi::UInt32 propertyId, tdi::UInt32 size,
                           void* value) {
    console::setProperty(deviceID, propertyId, size, value);
}

void Client::onGetProperty(tdi::UInt16 deviceID, tdi::UInt32 propertyId, tdi::UInt32 size,
                           void* value) {
    console::getProperty(deviceID, propertyId, size, value);
}

void Client::onModuleAdded(ModuleBasePtr modulePtr) {
    if (!modulePtr) return;
    {
        QMutexLocker lock(&mutex_);
        devices_[modulePtr->deviceId()] = modulePtr;
        // Registered again: its requests must still go down once each.
        disconnect(modulePtr.get(), nullptr, this, nullptr);
        connectRequests(modulePtr.get());
    }
    // Announced only now that the module is reachable.
    std::int32_t id = modulePtr->deviceId();
    onMessage(StateDeviceId, MsgModuleAdded, sizeof id, &id);
}

// ---- messages, on the raising thread ----------------------------------------

void Client::onMessage(int device, int msgType, int size, void* const value) {
    std::shared_ptr<ClientDevice> target;
    {
        QMutexLocker lock(&mutex_);
        const auto it = devices_.find(static_cast<tdi::UInt16>(device));
        if (it == devices_.end()) return;
        target = it->second;
    }
    // Copied here, while the raiser still holds its record unchanged.
    std::shared_ptr<void> copy =
        copyMessage(static_cast<tdi::UInt32>(msgType), static_cast<tdi::UInt32>(size), value);
    if (!copy) return;
    const auto type = static_cast<tdi::UInt32>(msgType);
    const auto bytes = static_cast<tdi::UInt32>(size);
    // Direct when raised on the receiver's own thread, queued otherwise. The
    // functor holds the receiver, so it is released on the receiver's
    // thread once the message is handled.
    ClientDevice* receiver = target.get();
    QMetaObject::invokeMethod(
        receiver,
        [target = std::move(target), type, bytes, copy] {
            target->onMessage(type, bytes, copy.get());
        },
        Qt::AutoConnection);
}

}  // namespace gui
