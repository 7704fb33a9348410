#pragma once

#include <QCoreApplication>
#include <QStringList>
#include <boost/property_tree/ptree_fwd.hpp>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "console/clientdevice.h"
#include "console/consoletypes.h"
#include "modules/modulebase.h"
#include "modules/moduledescriptor.h"

// The one object that knows all modules. Registered under the state
// device's id, it hears the console's state, new devices and port lists;
// it creates a module for every device the console adds, keeps the
// selection, hands every module the port list, and writes the modules into
// the project tree and requests them again from it.
class ModuleManager : public ClientDevice {
    Q_OBJECT
public:
    // Reads the descriptor file in `appDir` (the executable's directory in
    // the program).
    explicit ModuleManager(const QString& appDir = QCoreApplication::applicationDirPath());
    ~ModuleManager() override;

    [[nodiscard]] const ModuleDescriptor::List& descriptors() const { return descriptors_; }
    [[nodiscard]] const std::list<ModuleBasePtr>& modules() const { return modules_; }
    // Empty when none is selected.
    [[nodiscard]] ModuleBasePtr selectedModule() const { return selectedModule_; }

    // The modules part of the project element. loadProject lets the
    // property tree's errors through ("No such node" for a missing modules
    // element, a bad or missing type or id); requests made before the
    // error stay made. It is true when at least one device was requested.
    [[nodiscard]] bool saveProject(boost::property_tree::ptree& tree) const;
    [[nodiscard]] bool loadProject(const boost::property_tree::ptree& tree);
    // What loadProject would make of the project element, worked out
    // without touching anything: empty when it can load it, else the reason
    // in words for the user (no modules element, a module whose type or id
    // is missing or not a number, a baud rate no port can use, no module of
    // a type this program knows).
    [[nodiscard]] QString checkProject(const boost::property_tree::ptree& tree) const;

    void removeAllModules();

    // ---- a console reset (a new project starts) ----
    //
    // The console's reset destroys every device; a device requested while
    // it runs is destroyed with the rest and never announced. So from
    // beginConsoleReset until the console reports ready again, device
    // requests are kept here and sent once it is, and device announcements
    // still on their way from before the reset are dropped (their devices
    // are gone).
    //
    // Called before a new project's modules are requested. Requests of the
    // project being replaced, sent or still held, are forgotten. True when
    // the caller must now reset the console: only when a device was
    // requested since the start or the last reset (a reset under way, or
    // one finished whose news is still on its way, needs no second one).
    [[nodiscard]] bool beginConsoleReset();
    [[nodiscard]] bool hasRequestedDevices() const { return devicesRequested_; }
    // True while modules requested are yet to be made: during a reset, and
    // until the console has answered every request sent.
    [[nodiscard]] bool expectingModules() const;
    // True until every module of the last loadProject has been made.
    [[nodiscard]] bool loadingProject() const { return !pendingElements.empty(); }

signals:
    void consoleReady();
    void moduleAdded(ModuleBasePtr modulePtr);
    void moduleRemoved(ModuleBasePtr modulePtr);
    void moduleSelected(ModuleBasePtr modulePtr);

public slots:
    void onMessage(tdi::UInt32 msgType, tdi::UInt32 size, void* value) override;
    void AddModule(std::shared_ptr<ModuleDescriptor> moduleDescriptor);
    void SelectModule(ModuleBasePtr modulePtr);
    void RemoveModule(ModuleBasePtr modulePtr);

private:
    struct DeviceRequest {
        int deviceId;
        int deviceType;
        void* param;
    };

    void requestDevice(int deviceId, int deviceType, void* param);
    void sendRequest(const DeviceRequest& request);
    void createModule(const console::DeviceAddedMessage& message);
    void consoleIsReady();
    [[nodiscard]] std::shared_ptr<ModuleDescriptor> firstDescriptor(int deviceType) const;
    void updateAllPorts();

    std::list<ModuleBasePtr> modules_;    // in creation order
    ModuleDescriptor::List descriptors_;  // in file order
    ModuleBasePtr selectedModule_;
    QStringList portNames;  // "<None>", then the last port list sorted
    std::vector<console::PortEntry> portEntries;

    // Module elements sent with device requests, keyed by the pointer that
    // travels as `param`: owned here from the request until the console
    // answers, or until the manager goes if it never does.
    std::map<const void*, std::unique_ptr<boost::property_tree::ptree>> pendingElements;

    bool resetting_ = false;                   // a console reset is under way
    std::vector<DeviceRequest> heldRequests_;  // made during the reset, in order
    int unanswered_ = 0;                       // requests sent, not yet answered
    bool devicesRequested_ = false;            // since the start or the last reset
};

// The process-wide module manager: main creates it before the client and
// sets it here; tests install their own. Null until set.
[[nodiscard]] std::shared_ptr<ModuleManager> moduleManager();
void setModuleManager(std::shared_ptr<ModuleManager> manager);
