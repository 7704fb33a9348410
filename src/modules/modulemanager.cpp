#include "modules/modulemanager.h"

#include <QDebug>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <boost/property_tree/ptree.hpp>
#include <cstdint>

#include "modules/module507kte.h"
#include "modules/module517qlm.h"
#include "modules/modulesettings.h"

namespace {

namespace pt = boost::property_tree;

std::shared_ptr<ModuleManager>& managerHolder() {
    static std::shared_ptr<ModuleManager> holder;
    return holder;
}

// The client holds modules on the console thread and may drop the last
// reference there. A module owns timers, which only its own thread may
// stop, so such a last release hands the deletion to that thread.
template <class Module>
ModuleBasePtr makeModule(std::shared_ptr<ModuleDescriptor> descriptor, tdi::UInt16 deviceId) {
    return ModuleBasePtr(new Module(std::move(descriptor), deviceId), [](ModuleBase* module) {
        if (module->thread() == QThread::currentThread()) {
            delete module;
        } else {
            module->deleteLater();
        }
    });
}

// The device types a module is made of (a 517-QLM and a 507-KTE). A
// device of any other type would have no module, and the console makes
// none of most of them: it is never asked for one.
bool isModuleType(int deviceType) {
    return deviceType == 3 || deviceType == 4;
}

}  // namespace

std::shared_ptr<ModuleManager> moduleManager() {
    return std::atomic_load(&managerHolder());
}

void setModuleManager(std::shared_ptr<ModuleManager> manager) {
    std::atomic_store(&managerHolder(), std::move(manager));
}

ModuleManager::ModuleManager(const QString& appDir) : ClientDevice(console::StateDeviceId) {
    ModuleDescriptor::loadDescriptors(descriptors_, appDir);
}

ModuleManager::~ModuleManager() = default;

// ---- console messages -------------------------------------------------------

void ModuleManager::onMessage(tdi::UInt32 msgType, tdi::UInt32 size, void* value) {
    if (value == nullptr) {
        return;
    }
    // Every record is the delivery's copy, valid during this call only, and
    // is read only when its size is the one its type declares.
    switch (msgType) {
        case console::MsgState:
            if (size == sizeof(console::StateMessage)) {
                const auto state = static_cast<const console::StateMessage*>(value)->state;
                if (state == console::StateReady || state == console::StateStarted) {
                    consoleIsReady();
                }
            }
            break;
        case console::MsgDeviceAdded:
            if (size == sizeof(console::DeviceAddedMessage)) {
                const auto& message = *static_cast<const console::DeviceAddedMessage*>(value);
                if (resetting_) {
                    // Raised before the reset began: the reset destroys its
                    // device, so no module may come of it.
                    qDebug().noquote() << "ModuleManager: device" << message.deviceId
                                       << "of the project before the reset ignored";
                    break;
                }
                if (unanswered_ > 0) --unanswered_;
                createModule(message);
            }
            break;
        case console::MsgModuleAdded:
            if (size == sizeof(std::int32_t)) {
                const auto deviceId = *static_cast<const std::int32_t*>(value);
                for (const auto& module : modules_) {
                    if (module->deviceId() == deviceId) {
                        module->updatePorts(portNames);
                        break;
                    }
                }
            }
            break;
        case console::MsgPortList:
            // A vector of unchecked size would be read past its record.
            if (size == sizeof(console::PortListMessage)) {
                portEntries = static_cast<const console::PortListMessage*>(value)->ports;
                portNames.clear();
                for (const auto& entry : portEntries) {
                    portNames.append(QString::fromStdString(entry.name));
                }
                // Text order, as the user knows it: COM1, COM10, COM3.
                portNames.sort(Qt::CaseInsensitive);
                portNames.prepend(QStringLiteral("<None>"));
                updateAllPorts();
            }
            break;
        default:
            break;
    }
}

void ModuleManager::updateAllPorts() {
    // Over a copy: a module's signals may lead to a module being removed.
    const auto modules = modules_;
    for (const auto& module : modules) {
        module->updatePorts(portNames);
    }
}

void ModuleManager::consoleIsReady() {
    if (resetting_) {
        // The devices are gone; what was asked for meanwhile goes now, in
        // the order it was asked for, before anyone hears that the console
        // is ready (and would otherwise take the project for empty).
        resetting_ = false;
        std::vector<DeviceRequest> held;
        held.swap(heldRequests_);
        for (const DeviceRequest& request : held) sendRequest(request);
    }
    emit consoleReady();
}

std::shared_ptr<ModuleDescriptor> ModuleManager::firstDescriptor(int deviceType) const {
    for (const auto& descriptor : descriptors_) {
        if (descriptor->deviceType == deviceType) {
            return descriptor;
        }
    }
    return nullptr;
}

void ModuleManager::createModule(const console::DeviceAddedMessage& message) {
    const auto deviceId = static_cast<tdi::UInt16>(message.deviceId & 0xFFFFu);
    ModuleBasePtr module;
    switch (message.deviceType) {
        case 3:
            if (auto descriptor = firstDescriptor(3)) {
                module = makeModule<Module517QLM>(std::move(descriptor), deviceId);
            }
            break;
        case 4:
            if (auto descriptor = firstDescriptor(4)) {
                module = makeModule<Module507KTE>(std::move(descriptor), deviceId);
            }
            break;
        default:
            qDebug().noquote() << "ModuleManager::onMessage() - unrecognised device type"
                               << message.deviceType;
            break;
    }

    // The element travelled with the request as a bare pointer. Only one
    // this manager sent (and still holds) is read and then freed, whether
    // or not a module came of it; anything else is not ours to touch.
    if (message.param != nullptr) {
        const auto pending = pendingElements.find(message.param);
        if (pending != pendingElements.end()) {
            const std::unique_ptr<pt::ptree> element = std::move(pending->second);
            pendingElements.erase(pending);
            if (module) {
                module->loadSettings(*element);
            }
        } else {
            qDebug().noquote() << "ModuleManager::onMessage() - ignoring settings it did not send";
        }
    }

    if (module) {
        modules_.push_back(module);
        emit moduleAdded(module);
    }
    if (!selectedModule_) {
        SelectModule(module);
    }
}

// ---- requests ---------------------------------------------------------------

void ModuleManager::requestDevice(int deviceId, int deviceType, void* param) {
    if (resetting_) {
        heldRequests_.push_back({deviceId, deviceType, param});
        return;
    }
    sendRequest({deviceId, deviceType, param});
}

void ModuleManager::sendRequest(const DeviceRequest& held) {
    // A fresh record per request: the client copies it during the emit, and
    // two requests made in one go must not share one record.
    console::AddDeviceRequest request;
    request.deviceId = held.deviceId;
    request.deviceType = held.deviceType;
    request.param = held.param;
    devicesRequested_ = true;
    ++unanswered_;
    emit setProperty(console::StateDeviceId, console::PropAddDevice, sizeof(request), &request);
}

bool ModuleManager::beginConsoleReset() {
    // Their elements would otherwise stay here for good: requests held are
    // never sent, and requests sent before a reset are never answered.
    heldRequests_.clear();
    pendingElements.clear();
    if (!devicesRequested_) return false;
    resetting_ = true;
    unanswered_ = 0;
    devicesRequested_ = false;
    return true;
}

bool ModuleManager::expectingModules() const {
    return resetting_ || !heldRequests_.empty() || unanswered_ > 0;
}

void ModuleManager::AddModule(std::shared_ptr<ModuleDescriptor> moduleDescriptor) {
    if (!moduleDescriptor) {
        return;
    }
    if (!isModuleType(moduleDescriptor->deviceType)) {
        qDebug().noquote() << "ModuleManager::AddModule() - no module is made of device type"
                           << moduleDescriptor->deviceType;
        return;
    }
    requestDevice(-1, moduleDescriptor->deviceType, nullptr);
}

// ---- selection and removal --------------------------------------------------

void ModuleManager::SelectModule(ModuleBasePtr modulePtr) {
    if (modulePtr == selectedModule_) {
        return;
    }
    selectedModule_ = modulePtr;
    emit moduleSelected(modulePtr);
}

void ModuleManager::RemoveModule(ModuleBasePtr modulePtr) {
    const auto found = std::find(modules_.begin(), modules_.end(), modulePtr);
    if (found == modules_.end()) {
        return;
    }
    if (modulePtr == selectedModule_) {
        SelectModule(nullptr);
    }
    modules_.erase(found);
    emit moduleRemoved(modulePtr);
    // The client keeps the module registered: without this its port stayed
    // open (a project opened again found its own port busy) and its refresh
    // went on talking to the board.
    modulePtr->releasePort();
}

void ModuleManager::removeAllModules() {
    const auto modules = modules_;
    for (const auto& module : modules) {
        RemoveModule(module);
    }
}

// ---- the project ------------------------------------------------------------

bool ModuleManager::saveProject(pt::ptree& tree) const {
    auto& modulesElement = tree.add_child("modules", pt::ptree());
    for (const auto& module : modules_) {
        auto& element = modulesElement.add_child("module", pt::ptree());
        element.put("type", module->descriptor()->deviceType);
        element.put("id", module->deviceId());
        module->saveSettings(element);
    }
    return true;
}

bool ModuleManager::loadProject(const pt::ptree& tree) {
    // get_child and get<> throw the property tree's errors, which the
    // caller reports as a failed load.
    const pt::ptree& modulesElement = tree.get_child("modules");
    bool requested = false;
    for (const auto& [key, element] : modulesElement) {
        if (key != "module") {
            continue;
        }
        const auto type = element.get<unsigned>("type");
        const auto id = element.get<int>("id");
        for (const auto& descriptor : descriptors_) {
            if (!isModuleType(descriptor->deviceType) ||
                static_cast<unsigned>(descriptor->deviceType) != type) {
                continue;
            }
            // Each request carries its own copy, held here until answered.
            auto copy = std::make_unique<pt::ptree>(element);
            void* param = copy.get();
            pendingElements.emplace(param, std::move(copy));
            requestDevice(id, descriptor->deviceType, param);
            requested = true;
        }
    }
    return requested;
}

QString ModuleManager::checkProject(const pt::ptree& tree) const {
    const auto modulesElement = tree.get_child_optional("modules");
    if (!modulesElement) {
        return QStringLiteral("The file lists no modules (it has no \"modules\" element).");
    }
    int number = 0;
    bool known = false;
    for (const auto& [key, element] : *modulesElement) {
        if (key != "module") {
            continue;
        }
        ++number;
        const auto type = element.get_optional<unsigned>("type");
        if (!type) {
            return QStringLiteral("Module %1 has no valid type.").arg(number);
        }
        // The console numbers its devices below the state device's 0xFFFF.
        const auto id = element.get_optional<int>("id");
        if (!id || *id < 0 || *id >= console::StateDeviceId) {
            return QStringLiteral("Module %1 has no valid id.").arg(number);
        }
        if (const auto baud = element.get_child_optional("settings.baudrate")) {
            const auto rate = baud->get_value_optional<int>();
            if (!rate || !ModuleSettings::isSupportedBaudRate(*rate)) {
                const QString text = QString::fromStdString(baud->data());
                return QStringLiteral(
                           "Module %1 has the baud rate \"%2\", which no serial port can use.")
                    .arg(number)
                    .arg(text);
            }
        }
        for (const auto& descriptor : descriptors_) {
            if (isModuleType(descriptor->deviceType) &&
                static_cast<unsigned>(descriptor->deviceType) == *type) {
                known = true;
            }
        }
    }
    if (number == 0) return QStringLiteral("The file lists no modules.");
    if (!known) return QStringLiteral("The file holds no module of a type this program knows.");
    return QString();
}
